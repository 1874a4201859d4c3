// Only libcrypto calls; no rule of the launcher lives here.
#include "platform/crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

bool OpenSha256Provider() {
  Sha256Provider = EVP_sha256();
  return Sha256Provider != nullptr;
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state)); }

bool Sha256Begin(Sha256& h) {
  // Drops a hash still in progress, so one object can begin again at any time; freeing null does
  // nothing.
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(h.state));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Stored before the digest is initialised, so the destructor frees the context even when that
  // step fails.
  h.state = ctx;
  return ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
}

bool Sha256Update(Sha256& h, const void* data, size_t size) {
  // False before Sha256Begin and after Sha256Finish, when state is null.
  return h.state && EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(h.state), data, size) == 1;
}

bool Sha256Finish(Sha256& h, Sha256Digest& digest) {
  unsigned int len = 0;
  bool ok = h.state && EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(h.state), digest.data(), &len) == 1 && len == 32;
  // A finished hash takes no more data, as with CNG: the next use must begin again.
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(h.state));
  h.state = nullptr;
  return ok;
}

namespace {
// Each verification builds and frees its own key and context objects.
struct RsaObjects {
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  OSSL_PARAM_BLD* builder = nullptr;
  OSSL_PARAM* params = nullptr;
  EVP_PKEY_CTX* import = nullptr;
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* verify = nullptr;
  RsaObjects() = default;
  RsaObjects(const RsaObjects&) = delete;
  RsaObjects& operator=(const RsaObjects&) = delete;
  // Every free function here accepts null, so the verification can return at any step and release
  // just what it had built.
  ~RsaObjects() {
    EVP_PKEY_CTX_free(verify);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(import);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    BN_free(e);
    BN_free(n);
  }
};
}  // namespace

// Builds a public key from the big-endian modulus and exponent, then checks the signature against
// a digest the caller has already computed. False covers a key that cannot be built as well as a
// signature that does not match.
bool RsaVerifyPkcs1Sha256(const uint8_t* modulus, size_t modulus_size, const uint8_t* exponent,
                          size_t exponent_size, const Sha256Digest& digest, std::string_view signature) {
  // Keeps both sizes well inside int, which BN_bin2bn takes.
  if (modulus_size > 0x10000 || exponent_size > 0x10000) return false;
  RsaObjects o;
  o.n = BN_bin2bn(modulus, static_cast<int>(modulus_size), nullptr);
  o.e = BN_bin2bn(exponent, static_cast<int>(exponent_size), nullptr);
  o.builder = OSSL_PARAM_BLD_new();
  if (!o.n || !o.e || !o.builder) return false;
  // The builder refers to n and e until OSSL_PARAM_BLD_to_param copies them, so they must stay
  // alive until then.
  if (OSSL_PARAM_BLD_push_BN(o.builder, OSSL_PKEY_PARAM_RSA_N, o.n) != 1 ||
      OSSL_PARAM_BLD_push_BN(o.builder, OSSL_PKEY_PARAM_RSA_E, o.e) != 1)
    return false;
  o.params = OSSL_PARAM_BLD_to_param(o.builder);
  o.import = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  if (!o.params || !o.import || EVP_PKEY_fromdata_init(o.import) != 1 ||
      EVP_PKEY_fromdata(o.import, &o.key, EVP_PKEY_PUBLIC_KEY, o.params) != 1)
    return false;
  o.verify = EVP_PKEY_CTX_new_from_pkey(nullptr, o.key, nullptr);
  if (!o.verify || EVP_PKEY_verify_init(o.verify) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(o.verify, RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(o.verify, EVP_sha256()) != 1)
    return false;
  // Compared with 1 because an error may come back as a negative number, which would count as
  // true.
  return EVP_PKEY_verify(o.verify, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         digest.data(), digest.size()) == 1;
}
