// CryptoAPI stand-in on libcrypto. Handles are numbers into one table guarded by one mutex;
// every call holds it for its whole length, so the RC4 state of a key is never touched by
// two threads at once.
#include "platform/CryptoApi.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Text.h"

namespace plat::crypt {
namespace {

struct Algorithm {
  ALG_ID id;
  DWORD bits;  // default key length, or the hash or signature length
  const char* name;
};

// The algorithm lists as the Windows providers enumerate them.
constexpr Algorithm kBaseAlgorithms[] = {
    {CALG_RC2, 40, "RC2"},        {CALG_RC4, 40, "RC4"},         {CALG_DES, 56, "DES"},
    {CALG_SHA1, 160, "SHA-1"},    {CALG_MD2, 128, "MD2"},        {CALG_MD4, 128, "MD4"},
    {CALG_MD5, 128, "MD5"},       {CALG_SSL3_SHAMD5, 288, "SSL3 SHAMD5"}, {CALG_MAC, 0, "MAC"},
    {CALG_RSA_SIGN, 512, "RSA_SIGN"}, {CALG_RSA_KEYX, 512, "RSA_KEYX"}, {CALG_HMAC, 0, "HMAC"},
};
constexpr Algorithm kEnhancedAlgorithms[] = {
    {CALG_RC2, 128, "RC2"},       {CALG_RC4, 128, "RC4"},        {CALG_DES, 56, "DES"},
    {CALG_3DES_112, 112, "3DES TWO KEY"}, {CALG_3DES, 168, "3DES"}, {CALG_SHA1, 160, "SHA-1"},
    {CALG_MD2, 128, "MD2"},       {CALG_MD4, 128, "MD4"},        {CALG_MD5, 128, "MD5"},
    {CALG_SSL3_SHAMD5, 288, "SSL3 SHAMD5"}, {CALG_MAC, 0, "MAC"}, {CALG_RSA_SIGN, 1024, "RSA_SIGN"},
    {CALG_RSA_KEYX, 1024, "RSA_KEYX"}, {CALG_HMAC, 0, "HMAC"},
};

struct Provider {
  const char16_t* name;
  DWORD type;
  const Algorithm* algorithms;
  size_t count;
  DWORD maxKeyBits;  // longest RC2/RC4 key the provider makes
};

const Provider kProviders[] = {
    {u"Microsoft Base Cryptographic Provider v1.0", PROV_RSA_FULL, kBaseAlgorithms, std::size(kBaseAlgorithms), 56},
    {u"Microsoft Enhanced Cryptographic Provider v1.0", PROV_RSA_FULL, kEnhancedAlgorithms,
     std::size(kEnhancedAlgorithms), 128},
    {u"Microsoft Strong Cryptographic Provider", PROV_RSA_FULL, kEnhancedAlgorithms, std::size(kEnhancedAlgorithms),
     128},
};
// Index into kProviders: the Strong provider, whose RC2 and RC4 keys are 128 bits when no length
// is asked for.
constexpr size_t kDefaultProvider = 2;  // of PROV_RSA_FULL

// Kept for each thread, so a failure on one thread does not overwrite the code another is about to
// read.
thread_local DWORD t_lastError = 0;

BOOL Fail(DWORD error) {
  t_lastError = error;
  return 0;
}
// Like Windows, success leaves the last error as it was.
BOOL Succeed() { return 1; }

// Our own library context, so loading the legacy provider changes nothing for other users
// of libcrypto in the process.
struct Library {
  OSSL_LIB_CTX* context = nullptr;
  EVP_CIPHER* rc4 = nullptr;
  EVP_MD* md5 = nullptr;
};

// Built once, on first use, and kept for the life of the process. Loading a provider explicitly
// turns off OpenSSL's automatic default one, so both are loaded by name: MD5 comes from default,
// RC4 from legacy. A failed step leaves a null pointer, which the callers test before use.
const Library& Lib() {
  static const Library library = [] {
    Library lib;
    lib.context = OSSL_LIB_CTX_new();
    if (!lib.context) return lib;
    OSSL_PROVIDER_load(lib.context, "default");
    OSSL_PROVIDER_load(lib.context, "legacy");
    lib.rc4 = EVP_CIPHER_fetch(lib.context, "RC4", nullptr);
    lib.md5 = EVP_MD_fetch(lib.context, "MD5", nullptr);
    return lib;
  }();
  return library;
}

struct Context {
  const Provider* provider;
  size_t nextAlgorithm = 0;
};

struct Hash {
  ALG_ID algorithm = 0;
  EVP_MD_CTX* md = nullptr;
  bool finished = false;
  uint8_t value[16] = {};
  ~Hash() { EVP_MD_CTX_free(md); }
  // Computes the digest once and keeps it in value, because EVP_DigestFinal_ex may not be called
  // again on the same context without a new init. Later calls find the stored 16 bytes, so the
  // value can be read repeatedly and also used to derive keys.
  bool Finish() {
    if (finished) return true;
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(md, value, &length) != 1 || length != sizeof value) return false;
    finished = true;
    return true;
  }
};

struct Key {
  ALG_ID algorithm = 0;
  DWORD bits = 0;
  // The cipher key bytes; for RC4 always 16, whatever bits says.
  std::vector<uint8_t> material;
  EVP_CIPHER_CTX* stream = nullptr;  // the running RC4 keystream, made on first use
  ~Key() { EVP_CIPHER_CTX_free(stream); }
};

struct Table {
  std::mutex mutex;
  // One counter serves all three maps, so a context's number is not also a hash's or a key's. It
  // starts above 0, the value left in the caller's handle when a call fails, and released numbers
  // are not given out again.
  uintptr_t next = 0x1000;
  std::map<uintptr_t, std::unique_ptr<Context>> contexts;
  std::map<uintptr_t, std::unique_ptr<Hash>> hashes;
  std::map<uintptr_t, std::unique_ptr<Key>> keys;
};

Table& Handles() {
  static Table* table = new Table;  // lives until the process ends: handles may be released late
  return *table;
}

// The pointer is good only while the caller holds the table's mutex, since another thread may
// erase the entry after that.
template <class T>
T* Find(std::map<uintptr_t, std::unique_ptr<T>>& map, uintptr_t handle) {
  auto it = map.find(handle);
  return it == map.end() ? nullptr : it->second.get();
}

const Algorithm* FindAlgorithm(const Provider& provider, ALG_ID id) {
  for (size_t i = 0; i < provider.count; ++i) {
    if (provider.algorithms[i].id == id) return &provider.algorithms[i];
  }
  return nullptr;
}

// The size protocol shared by the calls that return data. A null data asks for the size and
// succeeds; a short buffer gets the size and ERROR_MORE_DATA with nothing copied. For a 16-byte
// digest and *dataLength 10, the caller gets 16 back, can enlarge its buffer and call again.
BOOL CopyOut(const void* source, DWORD size, BYTE* data, DWORD* dataLength) {
  if (!dataLength) return Fail(ERROR_INVALID_PARAMETER);
  if (!data) {
    *dataLength = size;
    return Succeed();
  }
  if (*dataLength < size) {
    *dataLength = size;
    return Fail(ERROR_MORE_DATA);
  }
  std::memcpy(data, source, size);
  *dataLength = size;
  return Succeed();
}

BOOL CopyName(const char16_t* name, char16_t* out, DWORD* bytes) {
  if (!bytes) return Fail(ERROR_INVALID_PARAMETER);
  // Lengths are in bytes and count the terminator: a three-letter name needs (3 + 1) * 2 = 8.
  DWORD size = static_cast<DWORD>((WideLength(name) + 1) * sizeof(char16_t));
  return CopyOut(name, size, reinterpret_cast<BYTE*>(out), bytes);
}

// RC4 over the key's running keystream, in place.
BOOL RunStream(uintptr_t keyHandle, uintptr_t hash, BOOL final, BYTE* data, DWORD* dataLength, DWORD bufferLength) {
  Table& table = Handles();
  std::lock_guard lock(table.mutex);
  Key* key = Find(table.keys, keyHandle);
  if (!key) return Fail(NTE_BAD_KEY);
  if (hash != 0) return Fail(NTE_BAD_HASH);
  if (!dataLength || (*dataLength && !data)) return Fail(ERROR_INVALID_PARAMETER);
  if (key->algorithm != CALG_RC4) return Fail(NTE_BAD_ALGID);
  // RC4 output is as long as its input, so the buffer needs no room for padding and *dataLength
  // stays as it was.
  if (*dataLength > bufferLength) return Fail(ERROR_MORE_DATA);
  // The context stays with the key between calls, so data passed in pieces continues the keystream
  // where the last piece ended.
  if (!key->stream) {
    const Library& lib = Lib();
    if (!lib.rc4) return Fail(NTE_BAD_ALGID);
    key->stream = EVP_CIPHER_CTX_new();
    // The order matters: choose the cipher, set the key length, then give the key, which is read
    // at that length.
    if (!key->stream || EVP_EncryptInit_ex2(key->stream, lib.rc4, nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_key_length(key->stream, static_cast<int>(key->material.size())) != 1 ||
        EVP_EncryptInit_ex2(key->stream, nullptr, key->material.data(), nullptr, nullptr) != 1) {
      // Clearing the pointer afterwards lets a later call try afresh and keeps ~Key from freeing
      // the context twice.
      EVP_CIPHER_CTX_free(key->stream);
      key->stream = nullptr;
      return Fail(NTE_FAIL);
    }
  }
  if (*dataLength) {
    int out = 0;
    // RC4 XORs data with the keystream, so this one call serves both encryption and decryption,
    // and writing over the input is allowed.
    if (EVP_EncryptUpdate(key->stream, data, &out, data, static_cast<int>(*dataLength)) != 1 ||
        static_cast<DWORD>(out) != *dataLength) {
      return Fail(NTE_FAIL);
    }
  }
  if (final) {
    // The keystream ends here; the next call starts it anew from the key.
    EVP_CIPHER_CTX_free(key->stream);
    key->stream = nullptr;
  }
  return Succeed();
}

}  // namespace

// Callers count index up from 0 until ERROR_NO_MORE_ITEMS. The type is written before the name is
// copied, so a size query with a null name already yields it.
BOOL CryptEnumProvidersW(DWORD index, DWORD* reserved, DWORD flags, DWORD* providerType, char16_t* name,
                         DWORD* nameBytes) {
  if (reserved || flags || !providerType) return Fail(ERROR_INVALID_PARAMETER);
  if (index >= std::size(kProviders)) return Fail(ERROR_NO_MORE_ITEMS);
  *providerType = kProviders[index].type;
  return CopyName(kProviders[index].name, name, nameBytes);
}

BOOL CryptGetDefaultProviderW(DWORD providerType, DWORD* reserved, DWORD flags, char16_t* name, DWORD* nameBytes) {
  if (reserved) return Fail(ERROR_INVALID_PARAMETER);
  (void)flags;
  if (providerType != PROV_RSA_FULL) return Fail(NTE_PROV_TYPE_NOT_DEF);
  return CopyName(kProviders[kDefaultProvider].name, name, nameBytes);
}

BOOL CryptAcquireContextW(HCRYPTPROV* provider, const char16_t* container, const char16_t* providerName,
                          DWORD providerType, DWORD flags) {
  (void)container;
  (void)flags;
  if (!provider) return Fail(ERROR_INVALID_PARAMETER);
  *provider = 0;
  const Provider* found = nullptr;
  // Without a name the type alone decides, and just PROV_RSA_FULL has a default. With a name, both
  // the name, compared without case, and the type must match.
  if (!providerName || !*providerName) {
    if (providerType != PROV_RSA_FULL) return Fail(NTE_PROV_TYPE_NOT_DEF);
    found = &kProviders[kDefaultProvider];
  } else {
    for (const Provider& p : kProviders) {
      if (CompareNoCase(std::u16string_view(p.name), std::u16string_view(providerName)) == 0) found = &p;
    }
    if (!found) return Fail(NTE_KEYSET_NOT_DEF);
    if (found->type != providerType) return Fail(NTE_PROV_TYPE_NO_MATCH);
  }
  Table& table = Handles();
  std::lock_guard lock(table.mutex);
  uintptr_t handle = table.next++;
  table.contexts[handle] = std::make_unique<Context>(Context{found});
  *provider = handle;
  return Succeed();
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags) {
  if (flags) return Fail(NTE_BAD_FLAGS);
  Table& table = Handles();
  std::lock_guard lock(table.mutex);
  if (!table.contexts.erase(provider)) return Fail(ERROR_INVALID_HANDLE);
  return Succeed();
}

BOOL CryptGetProvParam(HCRYPTPROV provider, DWORD param, BYTE* data, DWORD* dataLength, DWORD flags) {
  Table& table = Handles();
  std::lock_guard lock(table.mutex);
  Context* context = Find(table.contexts, provider);
  if (!context) return Fail(ERROR_INVALID_HANDLE);
  if (param == PP_NAME) {
    std::string name = Utf16ToUtf8(context->provider->name);
    return CopyOut(name.c_str(), static_cast<DWORD>(name.size() + 1), data, dataLength);
  }
  if (param != PP_ENUMALGS) return Fail(NTE_BAD_TYPE);
  size_t index = (flags & CRYPT_FIRST) ? 0 : context->nextAlgorithm;
  if (index >= context->provider->count) return Fail(ERROR_NO_MORE_ITEMS);
  const Algorithm& a = context->provider->algorithms[index];
  PROV_ENUMALGS entry{};
  entry.aiAlgid = a.id;
  entry.dwBitLen = a.bits;
  entry.dwNameLen = static_cast<DWORD>(std::strlen(a.name) + 1);
  // The entry starts zeroed, so the bytes after the name are 0. The name must fit szName with its
  // terminator; the longest here, 3DES TWO KEY, takes 13 bytes.
  std::memcpy(entry.szName, a.name, entry.dwNameLen);
  if (!CopyOut(&entry, sizeof entry, data, dataLength)) return 0;
  // Move on only when an entry was really delivered: a size query or a short buffer must not skip
  // an algorithm.
  if (data) context->nextAlgorithm = index + 1;
  return 1;
}

BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash) {
  if (!hash) return Fail(ERROR_INVALID_PARAMETER);
  *hash = 0;
  if (key || flags) return Fail(NTE_BAD_FLAGS);
  if (algorithm != CALG_MD5) return Fail(NTE_BAD_ALGID);
  const Library& lib = Lib();
  Table& table = Handles();
  std::lock_guard lock(table.mutex);
  if (!Find(table.contexts, provider)) return Fail(ERROR_INVALID_HANDLE);
  // Owned by the unique_ptr until it enters the table, so a failure below frees the digest context
  // through ~Hash.
  auto h = std::make_unique<Hash>();
  h->algorithm = algorithm;
  h->md = EVP_MD_CTX_new();
  if (!lib.md5 || !h->md || EVP_DigestInit_ex(h->md, lib.md5, nullptr) != 1) return Fail(NTE_FAIL);
  uintptr_t handle = table.next++;
  table.hashes[handle] = std::move(h);
  *hash = handle;
  return Succeed();
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags) {
  if (flags) return Fail(NTE_BAD_FLAGS);
  Table& table = Handles();
  std::lock_guard lock(table.mutex);
  Hash* h = Find(table.hashes, hash);
  if (!h) return Fail(NTE_BAD_HASH);
  if (h->finished) return Fail(NTE_BAD_HASH);  // a finished hash takes no more data
  if (length && !data) return Fail(ERROR_INVALID_PARAMETER);
  if (length && EVP_DigestUpdate(h->md, data, length) != 1) return Fail(NTE_FAIL);
  return Succeed();
}

BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* dataLength, DWORD flags) {
  if (flags) return Fail(NTE_BAD_FLAGS);
  Table& table = Handles();
  std::lock_guard lock(table.mutex);
  Hash* h = Find(table.hashes, hash);
  if (!h) return Fail(NTE_BAD_HASH);
  DWORD word = 0;
  switch (param) {
    case HP_ALGID:
      word = h->algorithm;
      return CopyOut(&word, sizeof word, data, dataLength);
    case HP_HASHSIZE:
      word = sizeof h->value;
      return CopyOut(&word, sizeof word, data, dataLength);
    case HP_HASHVAL:
      // Asking for the value ends the hash, even when data is null and only the size is wanted;
      // HP_HASHSIZE answers 16 without ending it.
      if (!h->Finish()) return Fail(NTE_FAIL);
      return CopyOut(h->value, sizeof h->value, data, dataLength);
    default:
      return Fail(NTE_BAD_TYPE);
  }
}

BOOL CryptDestroyHash(HCRYPTHASH hash) {
  Table& table = Handles();
  std::lock_guard lock(table.mutex);
  if (!table.hashes.erase(hash)) return Fail(NTE_BAD_HASH);
  return Succeed();
}

// Turns a hash's digest into a key: checks the handles, the algorithm and the length, ends the
// hash, then takes the key from the start of the digest. The same hashed data, algorithm and
// length therefore give the same key. Nothing is added to the table unless every check passes.
BOOL CryptDeriveKey(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTHASH baseData, DWORD flags, HCRYPTKEY* key) {
  if (!key) return Fail(ERROR_INVALID_PARAMETER);
  *key = 0;
  Table& table = Handles();
  std::lock_guard lock(table.mutex);
  Context* context = Find(table.contexts, provider);
  if (!context) return Fail(ERROR_INVALID_HANDLE);
  Hash* h = Find(table.hashes, baseData);
  if (!h) return Fail(NTE_BAD_HASH);
  const Algorithm* a = FindAlgorithm(*context->provider, algorithm);
  // Being in the provider's list is not enough: CALG_MD5 is listed too, but its class is hash, not
  // encryption.
  if (!a || GetAlgClass(algorithm) != ALG_CLASS_DATA_ENCRYPT) return Fail(NTE_BAD_ALGID);
  // The upper 16 bits of flags carry the wanted length: 0x00280000 asks for 40 bits, and 0 there
  // takes the provider's default.
  DWORD bits = flags >> 16;
  if (bits == 0) bits = a->bits;
  bool variable = algorithm == CALG_RC2 || algorithm == CALG_RC4;
  // RC2 and RC4 take whole bytes from 40 bits up to the provider's limit, so 48 passes and 44 does
  // not; with the Base provider 64 is refused as above 56. Other ciphers accept just their listed
  // length.
  if (variable ? (bits < 40 || bits > context->provider->maxKeyBits || bits % 8) : bits != a->bits) {
    return Fail(NTE_BAD_FLAGS);
  }
  if (!h->Finish()) return Fail(NTE_FAIL);
  auto k = std::make_unique<Key>();
  k->algorithm = algorithm;
  k->bits = bits;
  // 40 bits take 5 digest bytes, which the resize below fills up with 11 zeros for RC4; 128 bits
  // take all 16.
  size_t keyBytes = bits / 8 < sizeof h->value ? bits / 8 : sizeof h->value;
  k->material.assign(h->value, h->value + keyBytes);
  // A short RC4 key is completed to 16 bytes with zero salt; CRYPT_CREATE_SALT adds nothing here.
  if (variable) k->material.resize(16, 0);
  uintptr_t handle = table.next++;
  table.keys[handle] = std::move(k);
  *key = handle;
  return Succeed();
}

BOOL CryptDestroyKey(HCRYPTKEY key) {
  Table& table = Handles();
  std::lock_guard lock(table.mutex);
  if (!table.keys.erase(key)) return Fail(NTE_BAD_KEY);
  return Succeed();
}

BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* dataLength, DWORD flags) {
  if (flags) return Fail(NTE_BAD_FLAGS);
  Table& table = Handles();
  std::lock_guard lock(table.mutex);
  Key* k = Find(table.keys, key);
  if (!k) return Fail(NTE_BAD_KEY);
  DWORD word = 0;
  switch (param) {
    case KP_BLOCKLEN:
      // In bits: RC4 is a stream cipher and has no block, while RC2, DES and 3DES work on 64-bit
      // blocks.
      word = k->algorithm == CALG_RC4 ? 0 : 64;
      break;
    case KP_KEYLEN:
      // The length asked for, not the padded one: 40 for a 5-byte RC4 key held as 16 bytes.
      word = k->bits;
      break;
    default:
      return Fail(NTE_BAD_TYPE);
  }
  return CopyOut(&word, sizeof word, data, dataLength);
}

BOOL CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* dataLength,
                  DWORD bufferLength) {
  if (flags) return Fail(NTE_BAD_FLAGS);
  return RunStream(key, hash, final, data, dataLength, bufferLength);
}

BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* dataLength) {
  if (flags) return Fail(NTE_BAD_FLAGS);
  // There is no separate buffer size here, so the data length stands in for it and the room check
  // passes. A null dataLength becomes 0 and is refused in RunStream.
  return RunStream(key, hash, final, data, dataLength, dataLength ? *dataLength : 0);
}

DWORD GetCryptError() { return t_lastError; }
void SetCryptError(DWORD error) { t_lastError = error; }

std::u16string CryptErrorText(DWORD error) {
  struct Entry {
    DWORD code;
    const char16_t* text;
  } static const kTexts[] = {
      {0, u"The operation completed successfully."},
      {ERROR_INVALID_HANDLE, u"The handle is invalid."},
      {ERROR_INVALID_PARAMETER, u"The parameter is incorrect."},
      {ERROR_MORE_DATA, u"More data is available."},
      {ERROR_NO_MORE_ITEMS, u"No more data is available."},
      {NTE_BAD_HASH, u"Invalid hash."},
      {NTE_BAD_KEY, u"Bad Key."},
      {NTE_BAD_LEN, u"Bad Length."},
      {NTE_BAD_DATA, u"Bad Data."},
      {NTE_BAD_ALGID, u"Invalid algorithm specified."},
      {NTE_BAD_FLAGS, u"Invalid flags specified."},
      {NTE_BAD_TYPE, u"Invalid type specified."},
      {NTE_PROV_TYPE_NOT_DEF, u"Provider type not defined."},
      {NTE_KEYSET_NOT_DEF, u"The requested provider does not exist."},
      {NTE_PROV_TYPE_NO_MATCH, u"The requested provider type does not match the provider."},
      {NTE_FAIL, u"An internal error occurred."},
  };
  for (const Entry& e : kTexts) {
    // The texts end in a line break, as Windows' own message texts do.
    if (e.code == error) return std::u16string(e.text) + u"\r\n";
  }
  return u"Unknown error.\r\n";
}

}  // namespace plat::crypt
