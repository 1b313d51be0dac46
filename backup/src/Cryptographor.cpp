// The enciphering helper of data and backup projects, and the hidden-name scheme.
#include "backup/Cryptographor.h"

#include "backup/CryptoDataStream.h"
#include "engine/EngineLayoutTree.h"
#include "platform/FileApi.h"
#include "platform/Files.h"
#include "platform/Format.h"
#include "runtime/AttributeIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/Log.h"
#include "runtime/MakeObject.h"
#include "runtime/ReadAttribute.h"
#include "runtime/Units.h"

namespace {

// Provider names in the order a text is tested for them, with their cipher choices.
constexpr struct {
  std::u16string_view name;
  CipherAlgorithmId id;
} kProviderOrder[] = {
    {kOwnProviderName, CipherAlgorithmId::Aes128M},
    {kStrongProviderName, CipherAlgorithmId::TripleDes},
    {kBaseProviderName, CipherAlgorithmId::Rc2},
    {kEnhancedProviderName, CipherAlgorithmId::Rc4},
};

// A missing attribute reads as empty text, so callers cannot tell an unset name or path from an
// empty one.
std::u16string GetText(IAttributeContainer* node, ULONG id) { return ReadString(node, id).value_or(u""); }

}  // namespace

CCryptographor::CCryptographor(CCryptoProvider& provider) : m_provider(provider) {
  // The list is fetched once, here; while the flag is false, SelectAlgorithm refuses every id.
  m_haveProviderList = m_provider.GetProviderList(&m_providerList) == BO_OK;
}

// Uses Reset and not Finish, so a cipher still registered is released without the final cipher
// call.
CCryptographor::~CCryptographor() { Reset(); }

// Takes over only the password and the cipher choice. The source, the head and the registered slot
// are not shared, so this object must start its own cipher afterwards.
void CCryptographor::CopySettingsFrom(const CCryptographor& other) {
  Reset();
  m_password = other.m_password;
  m_providerName = other.m_providerName;
  m_algorithmName = other.m_algorithmName;
  m_keyBits = other.m_keyBits;
}

// Looks up the choice for the id and accepts it only if an installed provider's name contains the
// choice's provider name. On failure the earlier choice stays as it was.
bool CCryptographor::SelectAlgorithm(ULONG id) {
  if (!m_haveProviderList) return false;
  CipherChoice choice;
  if (!LookUpCipherChoice(id, &choice)) return false;
  std::u16string_view list(m_providerList);
  // The list holds names separated by NUL characters and ends at an empty name or at the end of
  // the text. For "A\0B\0\0" the scan reads "A" at 0 and "B" at 2, then stops at 4, where start
  // equals end.
  for (size_t start = 0; start < list.size();) {
    size_t end = list.find(u'\0', start);
    if (end == std::u16string_view::npos) end = list.size();
    if (end == start) break;
    if (list.substr(start, end - start).find(choice.provider) != std::u16string_view::npos) {
      m_providerName = choice.provider;
      m_algorithmName = choice.algorithm;
      m_keyBits = choice.keyBits;
      return true;
    }
    start = end + 1;
  }
  return false;
}

bool CCryptographor::SelectProviderByName(std::u16string_view name) {
  for (const auto& entry : kProviderOrder) {
    // The first table entry found in the text decides. If its algorithm is refused, the later
    // entries are not tried.
    if (name.find(entry.name) != std::u16string_view::npos) return SelectAlgorithm(static_cast<ULONG>(entry.id));
  }
  return false;
}

// Registers a cipher from the stored choice and password and builds the matching head in m_head.
// Every failure path goes through Reset, which also closes a source the caller has opened.
bool CCryptographor::PrepareCipher() {
  // Find the provider's algorithm with the chosen name and key bits; with none, no cipher.
  m_algorithm = CipherAlgorithmInfo{};
  m_algorithm.providerName = m_providerName;
  m_algorithm.providerNameCapacity = MAX_PATH;
  m_algorithm.algorithmNameCapacity = MAX_PATH;
  // The first flag makes the provider begin its enumeration; it is cleared after the first answer
  // so that the next calls move on.
  m_algorithm.first = true;
  bool found = false;
  while (m_provider.DescribeAlgorithm(&m_algorithm, false, false) == BO_OK) {
    m_algorithm.first = false;
    // Both must match, since one algorithm name can be offered with several key lengths.
    if (m_algorithm.keyBits == m_keyBits && m_algorithm.algorithmName == m_algorithmName) {
      found = true;
      break;
    }
  }
  if (!found) {
    Reset();
    return false;
  }
  m_registration = CipherRegistration{};
  m_registration.password = m_password;
  // The registration points at the member m_algorithm, not at a local, so the description outlives
  // this call. Reset clears the two together.
  m_registration.algorithm = &m_algorithm;
  if (m_provider.RegisterCipher(&m_registration) != BO_OK) {
    // No slot was obtained, so it is zeroed before Reset, which would otherwise unregister
    // whatever number was left there.
    m_registration.slot = 0;
    Reset();
    return false;
  }
  m_head.assign(kEncryptedHeadSize, 0);
  m_headSent = 0;
  ULONG size = kEncryptedHeadSize;
  if (m_provider.MakeHeaderForSlot(m_registration.slot, m_head.data(), &size) != BO_OK) {
    Reset();
    return false;
  }
  return true;
}

// Prepares Read to deliver the head and then the enciphered bytes from start up to, but not
// including, end. An empty range is accepted and gives the head alone.
bool CCryptographor::StartEncryptFile(const std::u16string& path, ULONGLONG start, ULONGLONG end) {
  // The offset is logged as two 32-bit halves, low half first: 0x100000800 appears as 0x800:0x1.
  LogLevel2(u"CCryptographor::StartEncryptFile(%s:0x%x:0x%x)\n", path, static_cast<ULONG>(start),
            static_cast<ULONG>(start >> 32));
  // Must come before Open, because Reset closes m_source; it also ends any earlier cipher, even
  // when this start then fails.
  Reset();
  if (end < start) return false;
  if (m_source.Open(path) != 0) return false;
  m_start = start;
  m_remaining = end - start;
  m_done = 0;
  if (m_source.Seek(static_cast<int64_t>(start), plat::SeekOrigin::Begin) != 0 || !PrepareCipher()) {
    Reset();
    return false;
  }
  return true;
}

// Starts a cipher without a source file: the caller receives the head at once and passes its data
// through Write.
bool CCryptographor::StartEncrypt(BYTE* head, ULONG capacity, ULONG* size) {
  LogLevel2(u"CCryptographor::StartEncrypt()\n");
  Reset();
  if (!head || !size || capacity < kEncryptedHeadSize) return false;
  // With an empty range, a later Read delivers nothing.
  m_start = m_remaining = m_done = 0;
  if (!PrepareCipher()) return false;
  std::copy(m_head.begin(), m_head.end(), head);
  *size = kEncryptedHeadSize;
  // The head is already with the caller, so it is dropped here to keep Read from delivering it
  // again.
  m_head.clear();
  return true;
}

// Fills the buffer with what is left of the head, then with enciphered source data. BO_OK with
// zero delivered marks the end when capacity is not zero. A range of 5000 bytes read with
// 2048-byte buffers, once the head is out, gives 2048, 2048, 904 and then 0.
HRESULT CCryptographor::Read(BYTE* buffer, ULONG capacity, ULONG* delivered) {
  if (!delivered || (capacity && !buffer)) return BO_E_BUSY;
  *delivered = 0;
  if (!Active()) return BO_E_BUSY;
  if (!m_head.empty()) {
    // A buffer smaller than the head gets only a part of it; m_headSent remembers where the next
    // call goes on.
    size_t n = std::min<size_t>(capacity, m_head.size() - m_headSent);
    std::copy_n(m_head.begin() + static_cast<long>(m_headSent), n, buffer);
    m_headSent += n;
    *delivered = static_cast<ULONG>(n);
    if (m_headSent < m_head.size()) return BO_OK;  // the rest of the head goes with the next buffer
    m_head.clear();
  }
  if (m_done >= m_remaining || !m_source.IsOpen()) return BO_OK;
  ULONG room = capacity - *delivered;
  // The minimum is taken in 64 bits, so a remainder over 4 GiB is not cut before it is compared
  // with the room.
  ULONG want = static_cast<ULONG>(std::min<ULONGLONG>(room, m_remaining - m_done));
  if (want == 0) return BO_OK;
  BYTE* data = buffer + *delivered;
  if (m_source.ReadFull(data, want) != 0) return BO_E_BUSY;  // the source is shorter than its range
  ULONG length = want;
  // The data is enciphered in place, and the buffer's room for it is given as exactly want bytes.
  // The final flag stays false even for the last piece; Finish makes the final call.
  if (m_provider.EncryptWithSlot(m_registration.slot, data, &length, want, false) != BO_OK) return BO_E_BUSY;
  *delivered += length;
  // Progress counts source bytes, while delivered counts the bytes the cipher returned.
  m_done += want;
  return BO_OK;
}

// Enciphers the caller's buffer in place. The length is also passed as the capacity, so there is
// no room for the output to grow.
HRESULT CCryptographor::Write(BYTE* buffer, ULONG* outLength, ULONG length) {
  if (!outLength || !Active()) return BO_E_BUSY;
  ULONG n = length;
  if (m_provider.EncryptWithSlot(m_registration.slot, buffer, &n, length, false) != BO_OK) return BO_E_BUSY;
  *outLength = n;
  return BO_OK;
}

// Makes the final cipher call with no data, then releases everything. The result of that call is
// not reported.
void CCryptographor::Finish() {
  if (Active()) {
    ULONG none = 0;
    m_provider.EncryptWithSlot(m_registration.slot, nullptr, &none, 0, true);
  }
  Reset();
}

void CCryptographor::Close() { Finish(); }

void CCryptographor::Reset() {
  m_source.Close();
  m_head.clear();
  m_headSent = 0;
  // Has to run before the registration is cleared, since the slot number is lost then. Slot 0
  // means nothing is registered.
  if (m_registration.slot != 0) m_provider.UnregisterCipher(m_registration.slot);
  m_registration = CipherRegistration{};
  m_algorithm = CipherAlgorithmInfo{};
}

// Builds the head followed by the enciphered data in a local vector, and hands it over only on
// success, so a failure leaves the caller's vector unchanged.
bool CCryptographor::EncryptBuffer(std::u16string_view providerName, const std::u16string& password,
                                   const std::vector<uint8_t>& plain, std::vector<uint8_t>* enciphered) {
  if (!enciphered || !SelectProviderByName(providerName)) return false;
  // Keeps head plus data within a 32-bit length.
  if (plain.size() > 0xFFFFFFFFu - kEncryptedHeadSize) return false;
  m_password = password;
  // Reset leaves the password and the cipher choice alone, so both are still there for
  // PrepareCipher.
  Reset();
  if (!PrepareCipher()) return false;
  std::vector<uint8_t> out(m_head);
  out.insert(out.end(), plain.begin(), plain.end());
  m_head.clear();
  ULONG length = 0;
  // Empty input skips Write and yields the head alone. Otherwise the enciphered length must equal
  // the plain length, or the result is dropped.
  bool ok = plain.empty() ||
            (Write(out.data() + kEncryptedHeadSize, &length, static_cast<ULONG>(plain.size())) == BO_OK &&
             length == plain.size());
  Close();
  if (!ok) return false;
  *enciphered = std::move(out);
  return true;
}

bool CCryptographor::EncryptFileToFile(std::u16string_view providerName, const std::u16string& password,
                                       const std::u16string& source, const std::u16string& destination) {
  if (!SelectProviderByName(providerName)) return false;
  m_password = password;
  plat::FileInfo info;
  if (plat::GetFileInfoW(source, &info) != 0 || info.isFolder) return false;
  // The size limit lets the whole output, head included, fit the 32-bit capacity of a single Read.
  if (info.size > 0xFFFFFFFFu - 2 * kEncryptedHeadSize) return false;
  if (!StartEncryptFile(source, 0, info.size)) return false;
  std::vector<uint8_t> buffer(info.size + kEncryptedHeadSize);
  ULONG delivered = 0;
  // One call must deliver head and data together. A 1000-byte source needs kEncryptedHeadSize +
  // 1000 bytes, and a smaller count is a failure.
  bool ok = Read(buffer.data(), static_cast<ULONG>(buffer.size()), &delivered) == BO_OK && delivered == buffer.size();
  Close();
  return ok && plat::WriteWholeFileW(destination, buffer.data(), delivered) == 0;
}

bool CCryptographor::DecryptFile(const std::u16string& password, const std::u16string& source,
                                 const std::u16string& destination, CipherFileForm form) {
  // Works from the password argument and the provider alone; the stored password and a cipher
  // already started here are not used.
  return m_provider.DecryptFile(password, source, &destination, form) == BO_OK;
}

bool CCryptographor::DecryptBuffer(const std::u16string& password, const std::vector<uint8_t>& enciphered,
                                   std::vector<uint8_t>* plain, CipherFileForm form) {
  return m_provider.DecryptBuffer(password, enciphered, plain, form) == BO_OK;
}

bool CCryptographor::AttachEncryptStream(IAttributeContainer* node, ULONG kind) {
  if (!node) return false;
  // Folders and imported files count as success and keep their attributes and size.
  if (kind == kNodeKindFolder) return true;
  if (node->GetBool(ATTR_FILE_IS_IMPORTED)) return true;
  const ULONGLONG size = node->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT);
  // A fragment starts at its block address times the block size, while fragment number 0 starts at
  // the beginning of the file. Widening before the multiplication keeps offsets beyond 4 GiB
  // intact.
  const ULONGLONG start =
      node->GetLong(ATTR_FILE_FRAGMENT_NUMBER) != 0 ? ULONGLONG(node->GetLong(ATTR_ADDRESS_IN_BLOCKS)) * kDataBlockBytes : 0;
  InterfacePtr<CCryptoDataStream> stream;
  // The range uses the size before the raise below. Attach only once per node, or the raised size
  // would be taken for the source length.
  HRESULT hr = MakeObject<CCryptoDataStream>(stream.Put(), *this, GetText(node, ATTR_LONG_PATH_NAME), start,
                                               start + size);
  if (hr != BO_OK || !stream) return false;
  // The node keeps the stream alive for as long as the engine may read it.
  if (node->AddInterface(IDataStream::kIid, stream.Get(), true) != BO_OK) return false;
  if (node->SetPtr(ATTR_DATA_STREAM_POINTER, stream.Get()) != BO_OK) return false;
  return node->SetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT, size + kStreamSizeRaise) == BO_OK;
}

// Number 12 gives D0000012 for a folder and F0000012, with or without the extension, for a file.
// Folders ignore keepName, and for files keepName wins over noExtension.
std::u16string CCryptographor::HiddenName(ULONG kind, ULONG number, std::u16string_view longName, bool keepName,
                                          bool noExtension) {
  if (kind == kNodeKindFolder) return plat::FormatW(u"D%07d", number);
  if (keepName) {
    // Only the last extension is replaced: "a.tar.gz" keeps "a.tar" as its stem.
    size_t dot = longName.rfind(u'.');
    std::u16string stem(dot == std::u16string_view::npos ? longName : longName.substr(0, dot));
    return plat::FormatW(u"%s.%s", stem, std::u16string(kCryptExtension));
  }
  if (noExtension) return plat::FormatW(u"F%07d", number);
  return plat::FormatW(u"F%07d.%s", number, std::u16string(kCryptExtension));
}

bool CCryptographor::MakeHiddenName(IAttributeContainer* node, ULONG kind, ULONG number, std::u16string* name,
                                    bool keepName, bool noExtension) {
  if (!node) return false;
  std::u16string hidden =
      HiddenName(kind, number, keepName ? GetText(node, ATTR_LONG_NAME) : std::u16string(), keepName, noExtension);
  // Both names get the same text, and the attributes are set to hidden alone, not merged with
  // earlier bits. Steps that succeeded before a failure are not undone.
  if (node->SetString(ATTR_LONG_NAME, hidden.c_str()) != BO_OK || node->SetString(ATTR_SHORT_NAME, hidden.c_str()) != BO_OK ||
      node->SetLong(ATTR_ATTRIBUTES, plat::FILE_ATTRIBUTE_HIDDEN) != BO_OK) {
    return false;
  }
  if (name) *name = hidden;
  return true;
}

bool CCryptographor::AppendCryptExtension(IAttributeContainer* node, std::u16string* name) {
  if (!node) return false;
  // Adds to the full name, so "photo.jpg" keeps its ".jpg" in front of the new extension, unlike
  // HiddenName with keepName.
  std::u16string renamed = GetText(node, ATTR_LONG_NAME) + u"." + std::u16string(kCryptExtension);
  if (node->SetString(ATTR_LONG_NAME, renamed.c_str()) != BO_OK || node->SetString(ATTR_SHORT_NAME, renamed.c_str()) != BO_OK) {
    return false;
  }
  if (name) *name = renamed;
  return true;
}
