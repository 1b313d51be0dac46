#pragma once
// CCryptoProvider: the process-wide cipher service. It offers the ciphers of the Windows
// providers (through the CryptoAPI stand-in) and the own "AES-128M" cipher, presented as the
// provider "Pyrel Labs AES-128 Modified Cryptographic Provider", under one set of operations:
// a table of 100 cipher slots, enciphering and deciphering in place, the 1,024-byte head of
// every enciphered file, and deciphering of whole files.
//
// Slot 0 serves head verification and deciphering; slots 1 to 99 hold registrations for
// enciphering. Each slot has its own key (the own cipher included); algorithm queries use a
// scratch context of their own. Steps and failures go to the debugger output only.
//
// Threads: any thread; one lock guards the table, held for each call. A slot's key keeps
// its stream state between calls, so one slot serves one enciphered stream at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CryptoApi.h"
#include "platform/Types.h"
#include "runtime/ResultCodes.h"
#include "runtime/Units.h"

class Aes128Cipher;

// The own provider and its one algorithm.
inline constexpr std::u16string_view kOwnProviderName = u"Pyrel Labs AES-128 Modified Cryptographic Provider";
inline constexpr std::u16string_view kOwnAlgorithmName = u"AES-128M";
constexpr ULONG kOwnProviderType = 0x4145534D;
constexpr ULONG kOwnAlgorithmId = 14;
constexpr ULONG kUnknownProviderType = 0xFFFFFFFFu;

inline constexpr std::u16string_view kBaseProviderName = u"Microsoft Base Cryptographic Provider";
inline constexpr std::u16string_view kEnhancedProviderName = u"Microsoft Enhanced Cryptographic Provider";
inline constexpr std::u16string_view kStrongProviderName = u"Microsoft Strong Cryptographic Provider";

// The cipher choices of data and backup projects.
enum class CipherAlgorithmId : ULONG {
  Rc2 = 0,      // Base provider, 40 bits
  Rc4 = 1,      // Enhanced provider, 128 bits
  TripleDes = 2,  // Strong provider, 168 bits
  Aes128M = 3,  // own provider, 128 bits
};

struct CipherChoice {
  std::u16string_view provider;
  std::u16string_view algorithm;
  ULONG keyBits;
};
// The provider, algorithm and key bits of a choice; false for an unknown id.
bool LookUpCipherChoice(ULONG id, CipherChoice* out);

struct CipherAlgorithmInfo {
  ULONG size = 40;
  std::u16string providerName;
  std::u16string algorithmName;
  ULONG algorithmId = 0;
  ULONG keyBits = 0;
  ULONG hashAlgorithm = 0;
  bool first = true;  // start a new enumeration of the provider's algorithms
  ULONG providerType = kUnknownProviderType;
  ULONG providerNameCapacity = MAX_PATH;   // characters, terminator included
  ULONG algorithmNameCapacity = MAX_PATH;  // characters, terminator included
};

struct CipherRegistration {
  ULONG size = 16;
  std::u16string password;
  const CipherAlgorithmInfo* algorithm = nullptr;  // non-owning; the service copies it
  ULONG slot = 0;  // 0: the service chooses and writes the slot here
};

// How much of an enciphered file after its head is data: a file written whole (head and
// data), or one written through the crypto data stream (head, data, zero bytes; the recorded
// size is the data length plus 1,280).
enum class CipherFileForm { Whole, Stream };

// The cipher service's result codes (CRYPT_E_...) are in runtime/ResultCodes.h.

constexpr size_t kEncryptedHeadSize = 1024;
constexpr size_t kStreamSizeRaise = 1280;  // head plus room for rounding, added by the data stream

class CCryptoProvider {
 public:
  static constexpr size_t kSlotCount = 100;
  using DebugSink = std::function<void(std::u16string_view)>;

  // The process-wide service, made on first use.
  static CCryptoProvider& Instance();

  // Without the CryptoAPI library only the own provider works; without its enumeration
  // entry the system providers are reached through the default provider only.
  explicit CCryptoProvider(bool libraryLoaded = true, bool enumerationAvailable = true);
  ~CCryptoProvider();
  CCryptoProvider(const CCryptoProvider&) = delete;
  CCryptoProvider& operator=(const CCryptoProvider&) = delete;

  // Debugger output; nothing is written without a sink.
  void SetDebugSink(DebugSink sink);

  // Usable provider names, each followed by a zero, the list ended by an empty entry.
  HRESULT GetProviderList(std::u16string* list);
  HRESULT RegisterCipher(CipherRegistration* registration);
  HRESULT SelectSlot(ULONG slot);
  HRESULT UnregisterCipher(ULONG slot);
  // Next data-encryption algorithm of info's provider (restarted when info.first is set):
  // 0 described, 1 none left, other codes failures.
  HRESULT DescribeAlgorithm(CipherAlgorithmInfo* info, bool byName, bool release);
  HRESULT AcquireContext(const std::u16string& providerName, ULONG* providerType, ULONG slot);
  HRESULT DeriveKey(const std::u16string& password, ULONG algorithmId, ULONG slot);

  // Enciphers in place with the current slot (or the given one).
  HRESULT Encrypt(BYTE* buffer, ULONG* length, ULONG capacity, bool final);
  HRESULT EncryptWithSlot(ULONG slot, BYTE* buffer, ULONG* length, ULONG capacity, bool final);
  // Deciphers in place with slot 0 (or the given one).
  HRESULT Decrypt(BYTE* buffer, ULONG* length, bool final);
  HRESULT DecryptWithSlot(ULONG slot, BYTE* buffer, ULONG* length, bool final);

  // Builds the head for the current slot (or the given one); the key is left ready for the
  // data that follows it.
  HRESULT MakeHeader(BYTE* head, ULONG* size);
  HRESULT MakeHeaderForSlot(ULONG slot, BYTE* head, ULONG* size);
  // Prepares slot 0 from a head and a password and checks the password.
  HRESULT VerifyHeader(const std::u16string& password, const BYTE* head, ULONG* size, CipherAlgorithmInfo* out);
  // Checks the password against the file's head (Windows-form paths); with a destination the
  // deciphered content replaces it (written to a private temporary file, then renamed).
  HRESULT DecryptFile(const std::u16string& password, const std::u16string& source,
                      const std::u16string* destination, CipherFileForm form = CipherFileForm::Whole);
  // Deciphers an enciphered file's bytes held in memory; plain receives the content.
  HRESULT DecryptBuffer(const std::u16string& password, const std::vector<uint8_t>& file, std::vector<uint8_t>* plain,
                        CipherFileForm form = CipherFileForm::Whole);
  HRESULT GetDefaultProviderName(std::u16string* name);

  bool Ready() const { return m_ready; }
  LONG CurrentSlot() const { return m_current; }

 private:
  struct Slot;
  HRESULT RegisterLocked(CipherRegistration* registration);
  void ClearSlot(Slot& slot);
  HRESULT AcquireInto(Slot& slot, const std::u16string& providerName, ULONG* providerType);
  HRESULT DeriveInto(Slot& slot, const std::u16string& password, ULONG algorithmId);
  HRESULT EncryptSlot(Slot& slot, BYTE* buffer, ULONG* length, ULONG capacity, bool final);
  HRESULT DecryptSlot(Slot& slot, BYTE* buffer, ULONG* length, bool final);
  HRESULT MakeHeaderLocked(Slot& slot, BYTE* head, ULONG* size);
  HRESULT DescribeLocked(CipherAlgorithmInfo* info, bool byName, bool release);
  HRESULT VerifyLocked(const std::u16string& password, const BYTE* head, size_t size, CipherAlgorithmInfo* out);
  HRESULT DecipherBodyLocked(const BYTE* data, size_t length, bool final, std::vector<uint8_t>* plain);
  HRESULT DefaultNameLocked(std::u16string* name);
  Slot* SlotAt(ULONG index);
  void Debug(std::u16string_view text);
  void DebugError(DWORD error);
  bool IsOwn(const Slot& slot) const;

  std::recursive_mutex m_lock;
  bool m_libraryLoaded;
  bool m_enumerationAvailable;
  bool m_ready = false;
  LONG m_current = -1;
  ULONG m_providerTypeScratch = 0;
  std::vector<std::unique_ptr<Slot>> m_slots;
  std::unique_ptr<Slot> m_query;  // scratch slot of DescribeAlgorithm
  DebugSink m_debug;
};
