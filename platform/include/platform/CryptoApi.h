#pragma once
// The CryptoAPI stand-in, on OpenSSL's libcrypto: the three Windows RSA_FULL providers with
// their algorithm lists, MD5 hashing, CryptDeriveKey as the Enhanced provider does it for
// RC4 (the key is the MD5 bytes; CRYPT_CREATE_SALT adds nothing at 128 bits) and RC4 from
// OpenSSL's legacy provider, loaded into a private library context. A key keeps one RC4
// keystream across successive CryptEncrypt/CryptDecrypt calls; a call with the final flag
// set ends it, so the next call starts the keystream anew. RC2, DES and 3DES are listed and
// give keys with their block length, but enciphering and deciphering with them is refused
// with NTE_BAD_ALGID ("algorithm not available").
//
// Calls answer TRUE or FALSE like their Windows namesakes and leave the reason for GetCryptError
// (per thread). Handles may be used from any thread, one thread at a time per handle.
#include <cstdint>
#include <string>

#include "platform/Types.h"
#include "platform/WinErrors.h"

namespace plat::crypt {

using HCRYPTPROV = uintptr_t;
using HCRYPTKEY = uintptr_t;
using HCRYPTHASH = uintptr_t;
using ALG_ID = uint32_t;

constexpr DWORD PROV_RSA_FULL = 1;

constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000u;
constexpr DWORD CRYPT_FIRST = 1;
constexpr DWORD CRYPT_CREATE_SALT = 4;

constexpr DWORD PP_ENUMALGS = 1;
constexpr DWORD PP_NAME = 4;
constexpr DWORD KP_BLOCKLEN = 8;
constexpr DWORD KP_KEYLEN = 9;
constexpr DWORD HP_ALGID = 1;
constexpr DWORD HP_HASHVAL = 2;
constexpr DWORD HP_HASHSIZE = 4;

constexpr ALG_ID ALG_CLASS_MASK = 0xE000;
constexpr ALG_ID ALG_CLASS_SIGNATURE = 0x2000;
constexpr ALG_ID ALG_CLASS_DATA_ENCRYPT = 0x6000;
constexpr ALG_ID ALG_CLASS_HASH = 0x8000;
constexpr ALG_ID ALG_CLASS_KEY_EXCHANGE = 0xA000;
constexpr ALG_ID GetAlgClass(ALG_ID id) { return id & ALG_CLASS_MASK; }

constexpr ALG_ID CALG_MD2 = 0x8001;
constexpr ALG_ID CALG_MD4 = 0x8002;
constexpr ALG_ID CALG_MD5 = 0x8003;
constexpr ALG_ID CALG_SHA1 = 0x8004;
constexpr ALG_ID CALG_MAC = 0x8005;
constexpr ALG_ID CALG_SSL3_SHAMD5 = 0x8008;
constexpr ALG_ID CALG_HMAC = 0x8009;
constexpr ALG_ID CALG_RSA_SIGN = 0x2400;
constexpr ALG_ID CALG_RSA_KEYX = 0xA400;
constexpr ALG_ID CALG_DES = 0x6601;
constexpr ALG_ID CALG_RC2 = 0x6602;
constexpr ALG_ID CALG_3DES = 0x6603;
constexpr ALG_ID CALG_3DES_112 = 0x6609;
constexpr ALG_ID CALG_RC4 = 0x6801;

// Reasons left for GetCryptError, with the Windows values.
using plat::ERROR_INVALID_HANDLE;
using plat::ERROR_INVALID_PARAMETER;
using plat::ERROR_MORE_DATA;
using plat::ERROR_NO_MORE_ITEMS;
constexpr DWORD NTE_BAD_HASH = 0x80090002u;
constexpr DWORD NTE_BAD_KEY = 0x80090003u;
constexpr DWORD NTE_BAD_LEN = 0x80090004u;
constexpr DWORD NTE_BAD_DATA = 0x80090005u;
constexpr DWORD NTE_BAD_ALGID = 0x80090008u;  // algorithm not available
constexpr DWORD NTE_BAD_FLAGS = 0x80090009u;
constexpr DWORD NTE_BAD_TYPE = 0x8009000Au;
constexpr DWORD NTE_PROV_TYPE_NOT_DEF = 0x80090017u;
constexpr DWORD NTE_KEYSET_NOT_DEF = 0x80090019u;
constexpr DWORD NTE_PROV_TYPE_NO_MATCH = 0x8009001Bu;
constexpr DWORD NTE_FAIL = 0x80090020u;

struct PROV_ENUMALGS {
  ALG_ID aiAlgid;
  DWORD dwBitLen;
  DWORD dwNameLen;  // bytes of szName with its terminator
  char szName[20];
};

// Provider names by index in the Windows registry order; sizes are in bytes, terminator
// included. FALSE with ERROR_NO_MORE_ITEMS past the last, ERROR_MORE_DATA (size set) when
// the buffer is too small; a null name asks for the size.
BOOL CryptEnumProvidersW(DWORD index, DWORD* reserved, DWORD flags, DWORD* providerType, char16_t* name,
                         DWORD* nameBytes);
BOOL CryptGetDefaultProviderW(DWORD providerType, DWORD* reserved, DWORD flags, char16_t* name, DWORD* nameBytes);

// A null provider name takes the default provider of the type. Names compare without regard
// to case. Containers are not kept: every context is a verification context.
BOOL CryptAcquireContextW(HCRYPTPROV* provider, const char16_t* container, const char16_t* providerName,
                          DWORD providerType, DWORD flags);
BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags);
// PP_ENUMALGS (PROV_ENUMALGS, CRYPT_FIRST restarts) and PP_NAME (narrow name).
BOOL CryptGetProvParam(HCRYPTPROV provider, DWORD param, BYTE* data, DWORD* dataLength, DWORD flags);

// Hashes: CALG_MD5 only.
BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash);
BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags);
BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* dataLength, DWORD flags);
BOOL CryptDestroyHash(HCRYPTHASH hash);

// Session keys from a hash: the key length in bits is the high word of flags, 0 for the
// provider's default length of the algorithm. The key bytes are the first bytes of the
// hash value (RC4 keys shorter than 128 bits are filled with zero salt to 16 bytes).
BOOL CryptDeriveKey(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTHASH baseData, DWORD flags, HCRYPTKEY* key);
BOOL CryptDestroyKey(HCRYPTKEY key);
// KP_BLOCKLEN (bits; 0 for a stream cipher) and KP_KEYLEN (bits), as 32-bit values.
BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* dataLength, DWORD flags);

// In place. The hash handle must be 0 (hashing while enciphering is not offered).
BOOL CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* dataLength,
                  DWORD bufferLength);
BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* dataLength);

DWORD GetCryptError();
void SetCryptError(DWORD error);
// The system's text for an error of these calls, ended by CR LF as FormatMessage gives it.
std::u16string CryptErrorText(DWORD error);

}  // namespace plat::crypt
