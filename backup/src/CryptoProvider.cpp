// The cipher service: slots, keys, the head of enciphered files and whole-file deciphering.
#include "backup/CryptoProvider.h"

#include <algorithm>
#include <cstring>

#include "backup/Aes128Cipher.h"
#include "platform/FileApi.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "runtime/ScopeGuard.h"
#include "runtime/UniqueHandle.h"

using namespace plat::crypt;

namespace {

// One-argument forms of the platform's release calls, because UniqueHandle takes its release
// function as a template argument.
void ReleaseProvider(HCRYPTPROV provider) { CryptReleaseContext(provider, 0); }
void DestroyKey(HCRYPTKEY key) { CryptDestroyKey(key); }
void DestroyHash(HCRYPTHASH hash) { CryptDestroyHash(hash); }
using ProviderHandle = UniqueHandle<HCRYPTPROV, ReleaseProvider>;
using KeyHandle = UniqueHandle<HCRYPTKEY, DestroyKey>;
using HashHandle = UniqueHandle<HCRYPTHASH, DestroyHash>;

// The 8-byte key table of the head: it scrambles the two name fields and is the check
// constant enciphered at the head's check block. Fixed for good: every enciphered disc and
// password file carries it.
constexpr uint8_t kHeadKey[8] = {0x5B, 0xC7, 0x21, 0x9E, 0x64, 0x0D, 0xF3, 0x38};

constexpr uint8_t kHeadFormat = 8;
constexpr uint8_t kHeadFormatEarly = 0;  // every field one byte earlier
// Offsets for format 8.
constexpr size_t kProviderField = 2;
// The fields lie back to back: 2 + 150 = 152, 152 + 26 = 178, and 178 + 4 = 182. Changing a size
// would shift all later fields and make existing heads unreadable.
constexpr size_t kProviderFieldSize = 150;
constexpr size_t kAlgorithmField = 152;
constexpr size_t kAlgorithmFieldSize = 26;
constexpr size_t kKeyBitsField = 178;
constexpr size_t kCheckField = 182;
constexpr size_t kCheckSize = 8;

constexpr size_t kVerifyReadSize = 4096;
constexpr size_t kMaxPassword = 260;
constexpr size_t kMaxNarrowPassword = 1023;

// The position in this table is the id that LookUpCipherChoice takes, so reordering the entries
// changes what an id selects.
constexpr CipherChoice kChoices[] = {
    {kBaseProviderName, u"RC2", 40},
    {kEnhancedProviderName, u"RC4", 128},
    {kStrongProviderName, u"3DES", 168},
    {kOwnProviderName, kOwnAlgorithmName, 128},
};

// XORs each byte with the key table and its own position, and fills the rest of the field the same
// way, so no plain zeros show. A name is cut to size - 1 characters, 25 for the algorithm field.
void Scramble(BYTE* field, size_t size, std::u16string_view name) {
  for (size_t i = 0; i < size; ++i) {
    // Low byte of each character, zero-terminated (the last position always stays a terminator).
    uint8_t plain = i < name.size() && i + 1 < size ? static_cast<uint8_t>(name[i] & 0xFF) : 0;
    field[i] = plain ^ kHeadKey[i % 8] ^ static_cast<uint8_t>(i % 256);
  }
}

// Applies the same XOR again, which restores the text, and stops at the first zero or at the end
// of the field.
std::u16string Unscramble(const BYTE* field, size_t size) {
  std::u16string name;
  for (size_t i = 0; i < size; ++i) {
    uint8_t plain = field[i] ^ kHeadKey[i % 8] ^ static_cast<uint8_t>(i % 256);
    if (plain == 0) break;
    name.push_back(static_cast<char16_t>(plain));
  }
  return name;
}

bool IsTooShort(const std::u16string& password) { return password.size() < 6; }


}  // namespace

bool LookUpCipherChoice(ULONG id, CipherChoice* out) {
  if (id >= std::size(kChoices) || !out) return false;
  *out = kChoices[id];
  return true;
}

// What one cipher user needs. A slot is either own, with its key in cipher, or holds a platform
// context with a key derived in it. key is declared after context so that it is destroyed first,
// as a key must not outlive its provider. registration points into algorithm, so the two are set
// and cleared together.
struct CCryptoProvider::Slot {
  ProviderHandle context;  // a provider of the platform; empty for the own cipher
  KeyHandle key;           // the key derived in context; empty for the own cipher
  bool own = false;        // the own provider: its key is cipher
  bool HasContext() const { return own || context; }
  bool HasKey() const { return own ? cipher != nullptr : static_cast<bool>(key); }
  std::unique_ptr<CipherRegistration> registration;
  std::unique_ptr<CipherAlgorithmInfo> algorithm;  // the registration's deep copy
  std::unique_ptr<Aes128Cipher> cipher;            // this slot's own-cipher key
};

CCryptoProvider& CCryptoProvider::Instance() {
  // Never destroyed: data streams held by engine nodes may end after static destruction.
  static CCryptoProvider* provider = new CCryptoProvider;
  return *provider;
}

// Enumeration counts as available only if the library is loaded too. m_query is a slot apart from
// the numbered ones, so listing algorithms does not disturb a key in use.
CCryptoProvider::CCryptoProvider(bool libraryLoaded, bool enumerationAvailable)
    : m_libraryLoaded(libraryLoaded), m_enumerationAvailable(libraryLoaded && enumerationAvailable) {
  m_slots.resize(kSlotCount);
  for (auto& s : m_slots) s = std::make_unique<Slot>();
  m_query = std::make_unique<Slot>();
}

CCryptoProvider::~CCryptoProvider() {
  for (auto& s : m_slots) ClearSlot(*s);
  ClearSlot(*m_query);
  m_ready = false;
}

// The sink is called while m_lock is held, from within the provider's methods.
void CCryptoProvider::SetDebugSink(DebugSink sink) {
  std::lock_guard guard(m_lock);
  m_debug = std::move(sink);
}

void CCryptoProvider::Debug(std::u16string_view text) {
  if (m_debug) m_debug(text);
}

void CCryptoProvider::DebugError(DWORD error) { Debug(CryptErrorText(error)); }

bool CCryptoProvider::IsOwn(const Slot& slot) const {
  return slot.own;
}

CCryptoProvider::Slot* CCryptoProvider::SlotAt(ULONG index) {
  return index < kSlotCount ? m_slots[index].get() : nullptr;
}

// The key goes before the context it was derived in. Afterwards the slot counts as free, because
// RegisterLocked looks at registration alone.
void CCryptoProvider::ClearSlot(Slot& slot) {
  slot.key.Reset();
  slot.context.Reset();
  slot.own = false;
  slot.cipher.reset();  // only this slot's key goes: other own-cipher slots keep theirs
  slot.registration.reset();
  slot.algorithm.reset();
}

HRESULT CCryptoProvider::GetDefaultProviderName(std::u16string* name) {
  std::lock_guard guard(m_lock);
  return DefaultNameLocked(name);
}

HRESULT CCryptoProvider::DefaultNameLocked(std::u16string* name) {
  if (!name) return E_INVALIDARG;
  name->clear();
  if (!m_libraryLoaded) return CRYPT_E_NOLIBRARY;
  char16_t buffer[512];
  DWORD bytes = sizeof buffer;
  if (!CryptGetDefaultProviderW(PROV_RSA_FULL, nullptr, 0, buffer, &bytes)) {
    DebugError(GetCryptError());
    return CRYPT_E_NOCONTEXT;
  }
  *name = buffer;
  return BO_OK;
}

// Builds one string of names, each ended by a zero character, with one more zero closing the list.
// Without enumeration it holds just the default provider's name. Otherwise the own provider comes
// first, followed by the enhanced platform providers that can really be opened.
HRESULT CCryptoProvider::GetProviderList(std::u16string* list) {
  std::lock_guard guard(m_lock);
  if (!list) return E_INVALIDARG;
  list->clear();
  if (!m_libraryLoaded) return CRYPT_E_NOLIBRARY;
  if (!m_enumerationAvailable) {
    std::u16string name;
    HRESULT hr = DefaultNameLocked(&name);
    if (hr != BO_OK) return hr;
    *list = name;
    list->push_back(u'\0');
    list->push_back(u'\0');
    return BO_OK;
  }
  *list = kOwnProviderName;
  list->push_back(u'\0');
  // Indexes whose enumeration fails for another reason are passed over; the bound only
  // guards against a provider table that never reports its end.
  for (DWORD index = 0; index < 4096; ++index) {
    DWORD type = 0;
    char16_t name[512];
    DWORD bytes = sizeof name;
    if (!CryptEnumProvidersW(index, nullptr, 0, &type, name, &bytes)) {
      if (GetCryptError() == ERROR_NO_MORE_ITEMS) break;
      continue;
    }
    // A trial run: the provider is listed only if it can be acquired and offers a data cipher. The
    // release argument empties the query slot after each one.
    CipherAlgorithmInfo info;
    info.providerName = name;
    info.providerType = type;
    info.first = true;
    if (DescribeLocked(&info, true, true) != BO_OK) continue;
    std::u16string_view text(name);
    if (text.find(kEnhancedProviderName) != std::u16string_view::npos) {
      *list += plat::FormatW(u"%s (128 bit)", name);
      list->push_back(u'\0');
    }
  }
  list->push_back(u'\0');
  return BO_OK;
}

HRESULT CCryptoProvider::RegisterCipher(CipherRegistration* registration) {
  std::lock_guard guard(m_lock);
  return RegisterLocked(registration);
}

// Stores what is needed to build a key later; no context or key is made here. A requested slot of
// 0 means the first free one from 1 up, and the slot chosen is written back to the caller and
// becomes the current one.
HRESULT CCryptoProvider::RegisterLocked(CipherRegistration* registration) {
  if (!registration || !registration->algorithm) return E_INVALIDARG;
  if (IsTooShort(registration->password)) return CRYPT_E_BADPASSWORD;
  const bool own = registration->algorithm->providerName == kOwnProviderName;
  // Keys of the Windows providers hash the password's narrow form: refuse a password that
  // would lose characters there, since two such passwords would give one key.
  if (!own && !plat::Utf16ToCp1252(registration->password)) return CRYPT_E_BADPASSWORD;

  ULONG index = registration->slot;
  if (index != 0) {
    // The index just past the end reports that no slot is free, while anything larger is a bad
    // slot number.
    if (index >= kSlotCount) return index == kSlotCount ? CRYPT_E_NOFREESLOT : CRYPT_E_BADSLOT;
    if (m_slots[index]->registration) return CRYPT_E_NOFREESLOT;
  } else {
    // Starts at 1 because slot 0 belongs to deciphering: VerifyLocked clears and refills it for
    // each head it checks.
    for (index = 1; index < kSlotCount && m_slots[index]->registration; ++index) {
    }
    if (index == kSlotCount) return CRYPT_E_NOFREESLOT;
  }
  Slot& slot = *m_slots[index];
  ClearSlot(slot);
  slot.algorithm = std::make_unique<CipherAlgorithmInfo>(*registration->algorithm);
  if (own) slot.algorithm->providerType = kOwnProviderType;
  slot.registration = std::make_unique<CipherRegistration>(*registration);
  // The copied registration still points to the caller's algorithm, so it is turned to the slot's
  // own copy; the caller may then discard its data.
  slot.registration->algorithm = slot.algorithm.get();
  slot.registration->slot = index;
  registration->slot = index;
  m_current = static_cast<LONG>(index);
  return BO_OK;
}

// Only a registered slot can become current; a refused call leaves the current slot unchanged.
HRESULT CCryptoProvider::SelectSlot(ULONG slot) {
  std::lock_guard guard(m_lock);
  Slot* s = SlotAt(slot);
  if (!s) return CRYPT_E_BADSLOT;
  if (!s->registration) return CRYPT_E_NOCURRENTSLOT;
  m_current = static_cast<LONG>(slot);
  return BO_OK;
}

HRESULT CCryptoProvider::UnregisterCipher(ULONG slot) {
  std::lock_guard guard(m_lock);
  if (slot == kSlotCount) return CRYPT_E_NOFREESLOT;
  Slot* s = SlotAt(slot);
  if (!s) return CRYPT_E_BADSLOT;
  // Clearing an unused slot is harmless and succeeds.
  ClearSlot(*s);
  if (slot != 0) m_current = -1;
  return BO_OK;
}

HRESULT CCryptoProvider::AcquireContext(const std::u16string& providerName, ULONG* providerType, ULONG slot) {
  std::lock_guard guard(m_lock);
  Slot* s = SlotAt(slot);
  if (!s) return CRYPT_E_BADSLOT;
  return AcquireInto(*s, providerName, providerType);
}

// Opens a provider in the slot and replaces what was there. providerType is read as the wanted
// type and receives the type actually used; a null pointer means unknown. The slot has no key
// afterwards, so DeriveInto has to follow.
HRESULT CCryptoProvider::AcquireInto(Slot& slot, const std::u16string& providerName, ULONG* providerType) {
  ULONG type = providerType ? *providerType : kUnknownProviderType;
  if (IsOwn(slot)) {
    slot.own = false;
    slot.cipher.reset();
  }
  // The own provider is chosen by its name under any type, or by its type when no name is given.
  // It needs no platform library, so this comes before the library check.
  if ((type == kOwnProviderType && (providerName.empty() || providerName == kOwnProviderName)) ||
      providerName == kOwnProviderName) {
    slot.key.Reset();
    slot.context.Reset();
    slot.own = true;
    if (providerType) *providerType = kOwnProviderType;
    return BO_OK;
  }
  if (!m_libraryLoaded) return CRYPT_E_NOCONTEXT;
  std::u16string name = providerName;
  const bool unknownType = type == kUnknownProviderType;
  if (unknownType) type = PROV_RSA_FULL;
  // Registrations name providers without their version suffix: the first system provider
  // whose name begins with the given name supplies the full name (and the type, when unknown).
  if (m_enumerationAvailable && !name.empty()) {
    for (DWORD index = 0; index < 4096; ++index) {
      DWORD enumType = 0;
      char16_t full[512];
      DWORD bytes = sizeof full;
      if (!CryptEnumProvidersW(index, nullptr, 0, &enumType, full, &bytes)) {
        if (GetCryptError() == ERROR_NO_MORE_ITEMS) break;
        continue;
      }
      // Compares with the caller's providerName, not with name, and stops at the first match. If
      // none matches, the name is passed on as given and the platform decides.
      if (std::u16string_view(full).starts_with(providerName)) {
        name = full;
        if (unknownType) type = enumType;
        break;
      }
    }
  }
  // The old key and context go before the new one is requested, so a failure leaves the slot empty
  // and not with the previous provider.
  slot.key.Reset();
  slot.context.Reset();
  ProviderHandle context;
  // CRYPT_VERIFYCONTEXT opens the provider without a stored key container, which is enough because
  // the keys come from passwords.
  if (!CryptAcquireContextW(context.Put(), nullptr, name.empty() ? nullptr : name.c_str(), type, CRYPT_VERIFYCONTEXT)) {
    DebugError(GetCryptError());
    Debug(u"\nError during CryptAcquireContext!\n");
    return CRYPT_E_NOCONTEXT;
  }
  Debug(u"A cryptographic provider has been acquired. \n");
  slot.context = std::move(context);
  // Remembered for DescribeLocked, whose later calls in one enumeration no longer acquire and
  // still have to report the type.
  m_providerTypeScratch = type;
  if (providerType) *providerType = type;
  return BO_OK;
}

HRESULT CCryptoProvider::DeriveKey(const std::u16string& password, ULONG algorithmId, ULONG slot) {
  std::lock_guard guard(m_lock);
  Slot* s = SlotAt(slot);
  if (!s) return CRYPT_E_BADSLOT;
  return DeriveInto(*s, password, algorithmId);
}

// Makes the slot's key from the password. The own cipher takes the characters directly; platform
// providers hash the password's narrow form with MD5 and derive the key from the hash. AcquireInto
// must have run on the slot before.
HRESULT CCryptoProvider::DeriveInto(Slot& slot, const std::u16string& password, ULONG algorithmId) {
  if (IsOwn(slot)) {
    auto cipher = std::make_unique<Aes128Cipher>();
    cipher->SetKey(password.c_str());
    // Must come after SetKey, which puts the round count back to its maximum. Files made with one
    // count cannot be read with another.
    cipher->SetRounds(5);
    slot.cipher = std::move(cipher);
    return BO_OK;
  }
  if (!slot.context) return CRYPT_E_NOCONTEXT;
  auto narrow = plat::Utf16ToCp1252(std::u16string_view(password).substr(0, kMaxNarrowPassword));
  if (!narrow) {
    Debug(u"Error during CryptHashData. \n");
    return CRYPT_E_KEYDERIVATION;
  }
  HashHandle hash;
  if (!CryptCreateHash(slot.context.Get(), CALG_MD5, 0, 0, hash.Put())) {
    DebugError(GetCryptError());
    Debug(u"Error during CryptCreateHash!\n");
    return CRYPT_E_KEYDERIVATION;
  }
  Debug(u"A hash object has been created. \n");
  if (!CryptHashData(hash.Get(), reinterpret_cast<const BYTE*>(narrow->data()), static_cast<DWORD>(narrow->size()), 0)) {
    DebugError(GetCryptError());
    Debug(u"Error during CryptHashData. \n");
    return CRYPT_E_KEYDERIVATION;
  }
  Debug(u"The password has been added to the hash. \n");
  // The old key goes before the derivation, so a failure leaves the slot without a key and not
  // with the key of an earlier password.
  slot.key.Reset();
  KeyHandle key;
  if (!CryptDeriveKey(slot.context.Get(), algorithmId, hash.Get(), CRYPT_CREATE_SALT, key.Put())) {
    DebugError(GetCryptError());
    Debug(u"Error during CryptDeriveKey!\n");
    return CRYPT_E_KEYDERIVATION;
  }
  Debug(u"An encryption key is derived from the password hash. \n");
  slot.key = std::move(key);
  return BO_OK;
}

HRESULT CCryptoProvider::DescribeAlgorithm(CipherAlgorithmInfo* info, bool byName, bool release) {
  std::lock_guard guard(m_lock);
  return DescribeLocked(info, byName, release);
}

// Reports one cipher algorithm per call. With first set it acquires the provider in the query slot
// and gives the first algorithm; later calls clear first and continue in the same context, so they
// need release to be false until the walk is over. BO_E_BUSY means that no algorithm is left.
HRESULT CCryptoProvider::DescribeLocked(CipherAlgorithmInfo* info, bool byName, bool release) {
  if (!info) return E_INVALIDARG;
  Slot& query = *m_query;
  // Runs on every way out, errors included, so a caller that asks for release never leaves a
  // provider open.
  ScopeGuard releaseGuard([&] {
    if (release) ClearSlot(query);
  });

  if (info->first) {
    ULONG type = byName ? info->providerType : kUnknownProviderType;
    HRESULT hr = AcquireInto(query, info->providerName, &type);
    if (hr != BO_OK) return hr;
  } else if (!query.HasContext()) {
    return CRYPT_E_NOCONTEXT;
  }
  if (IsOwn(query)) {
    // One algorithm only: a repeated call reports that none is left, so searches end.
    if (!info->first) return BO_E_BUSY;
    // The capacity counts the terminator: 4 leaves room for three characters, and 0 gives an empty
    // name instead of wrapping below zero.
    info->algorithmName = kOwnAlgorithmName.substr(
        0, std::min<size_t>(kOwnAlgorithmName.size(), info->algorithmNameCapacity ? info->algorithmNameCapacity - 1 : 0));
    info->algorithmId = kOwnAlgorithmId;
    info->keyBits = 128;
    info->hashAlgorithm = 0;
    info->providerType = kOwnProviderType;
    return BO_OK;
  }
  DWORD flags = info->first ? CRYPT_FIRST : 0;
  for (;;) {
    PROV_ENUMALGS entry{};
    DWORD length = sizeof entry;
    if (!CryptGetProvParam(query.context.Get(), PP_ENUMALGS, reinterpret_cast<BYTE*>(&entry), &length, flags)) {
      if (GetCryptError() == ERROR_NO_MORE_ITEMS) return BO_E_BUSY;
      DebugError(GetCryptError());
      return CRYPT_E_ENCRYPT;
    }
    // Cleared after the first entry; otherwise each pass of the loop would start the enumeration
    // again and return the same entry.
    flags = 0;
    // Providers list hashes, signatures and key exchange as well; only data ciphers are of use
    // here.
    if (GetAlgClass(entry.aiAlgid) != ALG_CLASS_DATA_ENCRYPT) continue;
    std::u16string name;
    // Stops at 25 characters, the most the head's 26-byte algorithm field can hold, so the name
    // compares equal when it is read back.
    for (size_t i = 0; i < sizeof entry.szName && entry.szName[i] && name.size() < 25; ++i) {
      name.push_back(static_cast<char16_t>(static_cast<uint8_t>(entry.szName[i])));
    }
    size_t room = info->algorithmNameCapacity ? info->algorithmNameCapacity - 1 : 0;
    info->algorithmName = name.substr(0, room);
    info->algorithmId = entry.aiAlgid;
    info->keyBits = entry.dwBitLen;
    info->hashAlgorithm = CALG_MD5;
    info->providerType = m_providerTypeScratch;
    return BO_OK;
  }
}

HRESULT CCryptoProvider::Encrypt(BYTE* buffer, ULONG* length, ULONG capacity, bool final) {
  std::lock_guard guard(m_lock);
  if (m_current < 0) return CRYPT_E_NOCURRENTSLOT;
  return EncryptSlot(*m_slots[static_cast<size_t>(m_current)], buffer, length, capacity, final);
}

HRESULT CCryptoProvider::EncryptWithSlot(ULONG slot, BYTE* buffer, ULONG* length, ULONG capacity, bool final) {
  std::lock_guard guard(m_lock);
  Slot* s = SlotAt(slot);
  if (!s) return CRYPT_E_BADSLOT;
  return EncryptSlot(*s, buffer, length, capacity, final);
}

// Enciphers in place with the slot's key. For platform ciphers *length is the number of bytes to
// encipher on entry and the resulting number on return, and capacity is the room in the buffer.
HRESULT CCryptoProvider::EncryptSlot(Slot& slot, BYTE* buffer, ULONG* length, ULONG capacity, bool final) {
  if (!slot.registration) return CRYPT_E_BADSLOT;
  if (!slot.HasKey()) return CRYPT_E_NOKEY;
  if (!length || (capacity && !buffer)) return E_INVALIDARG;
  if (IsOwn(slot)) {
    slot.cipher->Encrypt(buffer, buffer, capacity);
    return BO_OK;
  }
  DWORD blockBits = 0, size = sizeof blockBits;
  if (!CryptGetKeyParam(slot.key.Get(), KP_BLOCKLEN, reinterpret_cast<BYTE*>(&blockBits), &size, 0)) {
    DebugError(GetCryptError());
    Debug(u"Error during CryptEncrypt. \n");
    return CRYPT_E_ENCRYPT;
  }
  ULONG block = blockBits / 8;
  // Block ciphers need whole blocks: with 8-byte blocks a length of 13 becomes 16. If the buffer
  // lacks that room, the call ends before enciphering and *length tells how much is needed.
  // MakeHeaderLocked relies on this.
  if (block > 1 && *length % block) {
    ULONG rounded = (*length / block + 1) * block;
    *length = rounded;
    if (rounded > capacity) return CRYPT_E_LENGTH;
  }
  DWORD n = *length;
  if (!CryptEncrypt(slot.key.Get(), 0, 0, 0, buffer, &n, capacity)) {
    DebugError(GetCryptError());
    Debug(u"Error during CryptEncrypt. \n");
    return CRYPT_E_ENCRYPT;
  }
  *length = n;
  if (final) {
    DWORD none = 0;
    if (!CryptEncrypt(slot.key.Get(), 0, 1, 0, nullptr, &none, 0)) {
      DebugError(GetCryptError());
      Debug(u"Error during CryptEncrypt. \n");
      return CRYPT_E_ENCRYPT;
    }
  }
  return BO_OK;
}

// Always works with slot 0, the one a head check fills; the current slot matters for enciphering
// only.
HRESULT CCryptoProvider::Decrypt(BYTE* buffer, ULONG* length, bool final) {
  std::lock_guard guard(m_lock);
  return DecryptSlot(*m_slots[0], buffer, length, final);
}

HRESULT CCryptoProvider::DecryptWithSlot(ULONG slot, BYTE* buffer, ULONG* length, bool final) {
  std::lock_guard guard(m_lock);
  Slot* s = SlotAt(slot);
  if (!s) return CRYPT_E_BADSLOT;
  return DecryptSlot(*s, buffer, length, final);
}

// Deciphers in place. The own cipher accepts any length, while a platform block cipher takes whole
// blocks only, and *length returns the number of plain bytes.
HRESULT CCryptoProvider::DecryptSlot(Slot& slot, BYTE* buffer, ULONG* length, bool final) {
  if (!slot.HasContext()) return CRYPT_E_NOCONTEXT;
  if (!slot.HasKey()) return CRYPT_E_NOKEY;
  if (!length || (*length && !buffer)) return E_INVALIDARG;
  if (IsOwn(slot)) {
    slot.cipher->Decrypt(buffer, buffer, *length);
    return BO_OK;
  }
  DWORD blockBits = 0, size = sizeof blockBits;
  if (!CryptGetKeyParam(slot.key.Get(), KP_BLOCKLEN, reinterpret_cast<BYTE*>(&blockBits), &size, 0)) {
    DebugError(GetCryptError());
    return CRYPT_E_DECRYPT;
  }
  ULONG block = blockBits / 8;
  // Unlike enciphering, an incomplete block is refused outright, with the rounded size in *length.
  // For 8 bytes and a 16-byte block that is 16, and VerifyLocked then repeats the call with 16
  // bytes from the head.
  if (block > 1 && *length % block) {
    *length = (*length / block + 1) * block;
    return CRYPT_E_LENGTH;
  }
  DWORD n = *length;
  if (!CryptDecrypt(slot.key.Get(), 0, 0, 0, buffer, &n)) {
    DebugError(GetCryptError());
    // The count tells the failures apart: unchanged, the data could not be deciphered; changed,
    // the length was at fault.
    if (n == *length) {
      Debug(u"Error during CryptEncrypt. \n");
      return CRYPT_E_DECRYPT;
    }
    return CRYPT_E_LENGTH;
  }
  *length = n;
  if (final) {
    DWORD none = 0;
    if (!CryptDecrypt(slot.key.Get(), 0, 1, 0, nullptr, &none)) {
      DebugError(GetCryptError());
      Debug(u"Error during CryptEncrypt. \n");
      return CRYPT_E_DECRYPT;
    }
  }
  return BO_OK;
}

HRESULT CCryptoProvider::MakeHeader(BYTE* head, ULONG* size) {
  std::lock_guard guard(m_lock);
  if (m_current < 0) return CRYPT_E_NOCURRENTSLOT;
  return MakeHeaderLocked(*m_slots[static_cast<size_t>(m_current)], head, size);
}

HRESULT CCryptoProvider::MakeHeaderForSlot(ULONG slot, BYTE* head, ULONG* size) {
  std::lock_guard guard(m_lock);
  Slot* s = SlotAt(slot);
  if (!s) return CRYPT_E_BADSLOT;
  return MakeHeaderLocked(*s, head, size);
}

// Writes the head and leaves the slot with a key that has just enciphered the check block. With a
// platform cipher the body has to follow through this same slot, since a reader carries on with
// its key from the check block in the same way.
HRESULT CCryptoProvider::MakeHeaderLocked(Slot& slot, BYTE* head, ULONG* size) {
  if (!size || !head) return E_INVALIDARG;
  if (*size < kEncryptedHeadSize) {
    *size = kEncryptedHeadSize;  // the size the caller needs
    return CRYPT_E_LENGTH;
  }
  if (!slot.registration) return CRYPT_E_BADSLOT;
  // A fresh key, so the head's check block starts the key stream.
  slot.key.Reset();
  slot.context.Reset();
  slot.own = false;
  slot.cipher.reset();
  // A copy, so that AcquireInto can write back the type it used without altering the registered
  // algorithm.
  ULONG type = slot.algorithm->providerType;
  HRESULT hr = AcquireInto(slot, slot.algorithm->providerName, &type);
  if (hr != BO_OK) return hr;
  hr = DeriveInto(slot, slot.registration->password, slot.algorithm->algorithmId);
  if (hr != BO_OK) return hr;
  if (!slot.HasKey()) return CRYPT_E_NOKEY;

  std::memset(head, 0, kEncryptedHeadSize);
  head[0] = kHeadFormat;
  std::u16string providerName;
  if (IsOwn(slot)) {
    providerName = kOwnProviderName;
  } else {
    char name[512];
    DWORD length = sizeof name;
    // Asks the provider for its own name instead of using the registered one, which may be only
    // the beginning of it.
    if (!CryptGetProvParam(slot.context.Get(), PP_NAME, reinterpret_cast<BYTE*>(name), &length, 0)) {
      DebugError(GetCryptError());
      return CRYPT_E_ENCRYPT;
    }
    providerName = plat::Utf8ToUtf16(name);
  }
  Scramble(head + kProviderField, kProviderFieldSize, providerName);
  Scramble(head + kAlgorithmField, kAlgorithmFieldSize, slot.algorithm->algorithmName);
  const ULONG bits = slot.algorithm->keyBits;
  // Stored low byte first, independent of the machine: 128 becomes 0x80, 0, 0, 0.
  for (int i = 0; i < 4; ++i) head[kKeyBitsField + i] = static_cast<BYTE>(bits >> (8 * i));

  std::memcpy(head + kCheckField, kHeadKey, kCheckSize);
  ULONG length = kCheckSize;
  hr = EncryptSlot(slot, head + kCheckField, &length, kCheckSize, false);
  // A cipher whose block exceeds 8 bytes reports the size it needs. The second call enciphers that
  // many, 16 for example, taking in the zeroed bytes behind the constant, provided they still lie
  // within the head.
  if (hr == CRYPT_E_LENGTH && kCheckField + length <= kEncryptedHeadSize) {
    ULONG rounded = length;
    hr = EncryptSlot(slot, head + kCheckField, &length, rounded, false);
  }
  if (hr != BO_OK) return hr;
  *size = kEncryptedHeadSize;
  return BO_OK;
}

HRESULT CCryptoProvider::VerifyHeader(const std::u16string& password, const BYTE* head, ULONG* size,
                                      CipherAlgorithmInfo* out) {
  std::lock_guard guard(m_lock);
  if (!head || !size) return E_INVALIDARG;
  if (*size < kEncryptedHeadSize) {
    *size = kEncryptedHeadSize;
    return CRYPT_E_LENGTH;
  }
  return VerifyLocked(password, head, *size, out);
}

// Rebuilds slot 0 from a head and tests the password: read the fields, open the named provider,
// find the named algorithm, derive the key and decipher the check block. On success the slot is
// left ready for the body that follows the head.
HRESULT CCryptoProvider::VerifyLocked(const std::u16string& password, const BYTE* head, size_t size,
                                      CipherAlgorithmInfo* out) {
  Slot& slot = *m_slots[0];
  ClearSlot(slot);
  slot.algorithm = std::make_unique<CipherAlgorithmInfo>();
  slot.registration = std::make_unique<CipherRegistration>();
  slot.registration->password = password.substr(0, kMaxPassword);
  slot.registration->algorithm = slot.algorithm.get();

  if (head[0] != kHeadFormat && head[0] != kHeadFormatEarly) return CRYPT_E_HEADFORMAT;
  // In the early format each field lies one byte lower, so the provider name starts at 1 and the
  // check block at 181.
  const size_t shift = head[0] == kHeadFormat ? 0 : 1;
  std::u16string providerName = Unscramble(head + kProviderField - shift, kProviderFieldSize);
  std::u16string algorithmName = Unscramble(head + kAlgorithmField - shift, kAlgorithmFieldSize);
  ULONG bits = 0;
  for (int i = 0; i < 4; ++i) bits |= ULONG(head[kKeyBitsField - shift + i]) << (8 * i);
  slot.algorithm->providerName = providerName.substr(0, kMaxPassword);
  slot.algorithm->algorithmName = algorithmName.substr(0, 40);

  ULONG type = kUnknownProviderType;
  if (AcquireInto(slot, providerName, &type) != BO_OK) return CRYPT_E_BADSLOT;
  CipherAlgorithmInfo found;
  found.providerName = providerName;
  found.providerType = type;
  found.first = true;
  bool match = false;
  for (;;) {
    HRESULT hr = DescribeLocked(&found, false, false);
    found.first = false;
    if (hr != BO_OK) break;
    // Both name and key size must agree, as a provider may offer one algorithm name with several
    // sizes. No match ends in CRYPT_E_BADSLOT, before the password has been tried.
    if (found.keyBits == bits && found.algorithmName == algorithmName) {
      match = true;
      break;
    }
  }
  // The walk ran with release off to keep its place, so the query slot has to be emptied here.
  ClearSlot(*m_query);
  if (!match) return CRYPT_E_BADSLOT;
  slot.algorithm->algorithmId = found.algorithmId;
  slot.algorithm->keyBits = found.keyBits;
  slot.algorithm->hashAlgorithm = found.hashAlgorithm;
  slot.algorithm->providerType = type;

  HRESULT hr = AcquireInto(slot, providerName, &type);
  if (hr != BO_OK) return hr;
  hr = DeriveInto(slot, slot.registration->password, found.algorithmId);
  if (hr != BO_OK) return hr;

  const size_t check = kCheckField - shift;
  // Larger than the check constant, to have room for the whole first block of a cipher with longer
  // blocks.
  BYTE block[64] = {};
  std::memcpy(block, head + check, kCheckSize);
  ULONG length = kCheckSize;
  HRESULT result = DecryptSlot(slot, block, &length, false);
  // The first attempt learned the block size; now the full block is taken from the head. For 16
  // bytes at offset 182 it reaches to 198, which must not pass the end of the head.
  if (result == CRYPT_E_LENGTH && check + length <= std::min(size, kEncryptedHeadSize) && length <= sizeof block) {
    std::memcpy(block, head + check, length);
    result = DecryptSlot(slot, block, &length, false);
  }

  // Filled before the password is judged, so a caller learns the provider and algorithm even when
  // the password is wrong. The capacities must include a terminator, else the call ends here.
  if (out) {
    if (providerName.size() + 1 > out->providerNameCapacity ||
        algorithmName.size() + 1 > out->algorithmNameCapacity) {
      return E_INVALIDARG;
    }
    out->keyBits = bits;
    out->providerName = providerName;
    out->algorithmName = algorithmName;
  }
  // Compares the 8 constant bytes only; padding from a longer block does not matter.
  if (std::memcmp(block, kHeadKey, kCheckSize) != 0) return CRYPT_E_WRONGPASSWORD;
  m_ready = true;
  return result;
}

// Appends the enciphered bytes to plain and deciphers them where they stand, then trims to the
// count returned. It continues with the key in slot 0, so VerifyLocked must have succeeded just
// before. After a failure plain still holds the added bytes, and the caller has to clear it.
HRESULT CCryptoProvider::DecipherBodyLocked(const BYTE* data, size_t length, bool final, std::vector<uint8_t>* plain) {
  Slot& slot = *m_slots[0];
  size_t start = plain->size();
  plain->insert(plain->end(), data, data + length);
  ULONG n = static_cast<ULONG>(length);
  HRESULT hr = DecryptSlot(slot, plain->data() + start, &n, final);
  if (hr != BO_OK) return CRYPT_E_DECRYPT;
  plain->resize(start + n);
  return BO_OK;
}

HRESULT CCryptoProvider::DecryptBuffer(const std::u16string& password, const std::vector<uint8_t>& file,
                                       std::vector<uint8_t>* plain, CipherFileForm form) {
  std::lock_guard guard(m_lock);
  if (!plain) return E_INVALIDARG;
  plain->clear();
  if (file.size() < kEncryptedHeadSize) return CRYPT_E_DECRYPT;
  if (VerifyLocked(password, file.data(), std::min(file.size(), kVerifyReadSize), nullptr) != BO_OK) {
    return CRYPT_E_DECRYPT;
  }
  size_t dataLength = file.size() - kEncryptedHeadSize;
  // The Stream form takes its data length from the file size less kStreamSizeRaise, not less the
  // head; reading still starts directly behind the head.
  if (form == CipherFileForm::Stream) {
    if (file.size() < kStreamSizeRaise) return CRYPT_E_DECRYPT;
    dataLength = file.size() - kStreamSizeRaise;
  }
  // The cipher calls count in 32 bits, so a longer body is refused here and not cut by the cast in
  // DecipherBodyLocked.
  if (dataLength > 0xFFFFFFFFu) return CRYPT_E_DECRYPT;
  plain->reserve(dataLength);
  HRESULT hr = DecipherBodyLocked(file.data() + kEncryptedHeadSize, dataLength, true, plain);
  // A failed call hands back an empty buffer, never partly deciphered text.
  if (hr != BO_OK) plain->clear();
  return hr;
}

HRESULT CCryptoProvider::DecryptFile(const std::u16string& password, const std::u16string& source,
                                     const std::u16string* destination, CipherFileForm form) {
  std::lock_guard guard(m_lock);
  std::vector<uint8_t> file;
  // The password is checked before anything is written.
  if (plat::ReadWholeFileW(source, &file) != 0 || file.size() < kEncryptedHeadSize) return CRYPT_E_DECRYPT;
  if (VerifyLocked(password, file.data(), std::min(file.size(), kVerifyReadSize), nullptr) != BO_OK) {
    return CRYPT_E_DECRYPT;
  }
  // Without a destination the call is a mere password check and writes nothing.
  if (!destination) return BO_OK;
  std::vector<uint8_t> plain;
  // Checks the head a second time, which gives slot 0 a fresh key, so the body is deciphered from
  // the right point.
  if (DecryptBuffer(password, file, &plain, form) != BO_OK) return CRYPT_E_DECRYPT;
  // A private temporary file renamed into place: the destination is whole or untouched.
  if (plat::WriteWholeFileW(*destination, plain.data(), plain.size(), 0600) != 0) return CRYPT_E_DECRYPT;
  return BO_OK;
}
