#pragma once
// CCryptographor: the enciphering helper of a data or backup project. It chooses the cipher,
// enciphers a range of a source file into the stream written to the disc (head first), starts
// enciphering for writers that encipher their own blocks, enciphers and deciphers whole files
// and buffers, and gives layout-tree nodes their hidden names.
//
// Threads: one user at a time (the project's worker thread, or the short-lived objects of the
// password store and the project-file copy). One object serves one enciphered stream at a
// time: every start resets what was active before. Each object has a cipher slot of its own,
// so several objects may have streams open at once.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backup/CryptoProvider.h"
#include "platform/FileApi.h"
#include "runtime/AttributeContainer.h"

// The hidden-name suffix and the kinds of nodes.
inline constexpr std::u16string_view kCryptExtension = u"$cr";
constexpr ULONG kNodeKindFile = 0;
constexpr ULONG kNodeKindFolder = 1;

class CCryptographor {
 public:
  explicit CCryptographor(CCryptoProvider& provider = CCryptoProvider::Instance());
  ~CCryptographor();
  CCryptographor(const CCryptographor&) = delete;
  CCryptographor& operator=(const CCryptographor&) = delete;

  // The choice and password of another object, for a stream of its own (nothing active).
  void CopySettingsFrom(const CCryptographor& other);

  void SetPassword(const std::u16string& password) { m_password = password; }
  const std::u16string& Password() const { return m_password; }
  const std::u16string& ProviderName() const { return m_providerName; }
  const std::u16string& AlgorithmName() const { return m_algorithmName; }
  ULONG KeyBits() const { return m_keyBits; }

  // A choice of the cipher table whose provider the provider list offers.
  bool SelectAlgorithm(ULONG id);
  // The first of the own, Strong, Base and Enhanced provider names that the text contains.
  bool SelectProviderByName(std::u16string_view name);

  // Prepares enciphering of the byte range [start, end) of a file (Windows-form path).
  bool StartEncryptFile(const std::u16string& path, ULONGLONG start, ULONGLONG end);
  // Prepares enciphering of data the caller supplies: the 1,024-byte head goes to head.
  bool StartEncrypt(BYTE* head, ULONG capacity, ULONG* size);
  // Delivers the head (across as many buffers as it takes), then the next enciphered bytes
  // of the range: 0, or 1 when the cipher fails or the source ends before its range. Each
  // call enciphers its data as one piece; for the own cipher, pieces that are multiples of
  // 16 bytes (all but the last) keep the file decipherable as a whole.
  HRESULT Read(BYTE* buffer, ULONG capacity, ULONG* delivered);
  // Enciphers length bytes of buffer in place: 0, or 1 when the cipher fails.
  HRESULT Write(BYTE* buffer, ULONG* outLength, ULONG length);
  void Finish();
  void Close();
  void Reset();
  bool Active() const { return m_registration.slot != 0; }

  // Head and content of source enciphered as one piece; the destination is written whole
  // (temporary file and rename) or not at all.
  bool EncryptFileToFile(std::u16string_view providerName, const std::u16string& password, const std::u16string& source,
                         const std::u16string& destination);
  // The same in memory: no plain text touches the disk.
  bool EncryptBuffer(std::u16string_view providerName, const std::u16string& password,
                     const std::vector<uint8_t>& plain, std::vector<uint8_t>* enciphered);
  bool DecryptFile(const std::u16string& password, const std::u16string& source, const std::u16string& destination,
                   CipherFileForm form = CipherFileForm::Whole);
  bool DecryptBuffer(const std::u16string& password, const std::vector<uint8_t>& enciphered,
                     std::vector<uint8_t>* plain, CipherFileForm form = CipherFileForm::Whole);

  // Gives a file node a CCryptoDataStream over its source range (folders and imported
  // files are left alone); the node holds a reference to the stream.
  bool AttachEncryptStream(IAttributeContainer* node, ULONG kind);
  // "D%07d" for a folder; "F%07d.$cr", "F%07d", or the name up to its last "." with ".$cr"
  // for a file; set as Long Name and Short Name with the hidden attribute.
  bool MakeHiddenName(IAttributeContainer* node, ULONG kind, ULONG number, std::u16string* name, bool keepName,
                      bool noExtension);
  static std::u16string HiddenName(ULONG kind, ULONG number, std::u16string_view longName, bool keepName,
                                   bool noExtension);
  // Long Name + ".$cr" into Long Name and Short Name.
  bool AppendCryptExtension(IAttributeContainer* node, std::u16string* name);

 private:
  bool PrepareCipher();

  CCryptoProvider& m_provider;
  std::u16string m_password;
  std::u16string m_providerName;
  std::u16string m_algorithmName;
  ULONG m_keyBits = 0;
  std::u16string m_providerList;
  bool m_haveProviderList = false;

plat::FileHandle m_source;
  ULONGLONG m_start = 0;
  ULONGLONG m_remaining = 0;
  ULONGLONG m_done = 0;
  std::vector<BYTE> m_head;  // pending head bytes, delivered from m_headSent on
  size_t m_headSent = 0;
  CipherRegistration m_registration;
  CipherAlgorithmInfo m_algorithm;
};
