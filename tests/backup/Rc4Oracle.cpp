/*
 * Computes MD5 and RC4 through OpenSSL and chains them, so that the digest of a password becomes
 * the cipher key.
 */
#include "Rc4Oracle.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <stdexcept>

namespace oracle {

std::vector<uint8_t> Md5(const std::string& data) {
  std::vector<uint8_t> out(16);
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("md5");
  }
  return out;
}

std::vector<uint8_t> Rc4(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data) {
  // The context and the cipher are made on the first call and kept for the rest of the run.
  static OSSL_LIB_CTX* context = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    OSSL_PROVIDER_load(c, "legacy");
    return c;
  }();
  static EVP_CIPHER* rc4 = EVP_CIPHER_fetch(context, "RC4", nullptr);
  if (!rc4) throw std::runtime_error("no RC4 in the legacy provider");
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The cipher is chosen without a key first, because the key length has to be set before the key
  // bytes are read.
  EVP_EncryptInit_ex2(ctx, rc4, nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size()));
  EVP_EncryptInit_ex2(ctx, nullptr, key.data(), nullptr, nullptr);
  std::vector<uint8_t> out(data.size());
  int length = 0;
  // Empty input skips the call and gives an empty result.
  if (!data.empty()) EVP_EncryptUpdate(ctx, out.data(), &length, data.data(), static_cast<int>(data.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

}  // namespace oracle

namespace oracle {

std::vector<uint8_t> Rc4Md5(const std::string& narrowPassword, const std::vector<uint8_t>& data) {
  return Rc4(Md5(narrowPassword), data);
}

}  // namespace oracle
