#include "rsa_key.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>

#include "base/format.h"
#include "platform/crypto.h"

namespace vrn_publish {

namespace {
EVP_PKEY* Pkey(const RsaKey& key) { return static_cast<EVP_PKEY*>(key.pkey); }

std::string OpensslError() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown libcrypto error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

bool ReadPem(const std::string& path, bool want_private, RsaKey& key, std::string& error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = path + ": cannot open the key file";
    return false;
  }
  EVP_PKEY* pkey = nullptr;
  if (want_private) {
    pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  } else {
    pkey = PEM_read_PUBKEY(f, nullptr, nullptr, nullptr);
    if (!pkey) {
      // A private key file holds the public half too.
      ERR_clear_error();
      std::rewind(f);
      pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    }
  }
  std::fclose(f);
  if (!pkey) {
    error = path + ": not a PEM " + (want_private ? "private" : "public") + " key (" + OpensslError() + ")";
    return false;
  }
  EVP_PKEY_free(Pkey(key));
  key.pkey = pkey;
  return true;
}

bool ToPem(const RsaKey& key, bool private_half, std::string& pem) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return false;
  bool ok = private_half ? PEM_write_bio_PrivateKey(bio, Pkey(key), nullptr, nullptr, 0, nullptr, nullptr) == 1
                         : PEM_write_bio_PUBKEY(bio, Pkey(key)) == 1;
  if (ok) {
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    pem.assign(data, static_cast<size_t>(len));
  }
  BIO_free(bio);
  return ok;
}
}  // namespace

RsaKey::~RsaKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey)); }

bool LoadPrivateKey(const std::string& path, RsaKey& key, std::string& error) {
  return ReadPem(path, true, key, error);
}

bool LoadPublicKey(const std::string& path, RsaKey& key, std::string& error) {
  return ReadPem(path, false, key, error);
}

bool PublicationModulus(const RsaKey& key, std::array<uint8_t, SignatureSize>& modulus, std::string& error) {
  EVP_PKEY* pkey = Pkey(key);
  if (!pkey || !EVP_PKEY_is_a(pkey, "RSA")) {
    error = "the key is not an RSA key (the launcher needs RSA-3072, exponent 65537)";
    return false;
  }
  int bits = EVP_PKEY_get_bits(pkey);
  if (bits != 3072) {
    error = "the key is RSA-" + std::to_string(bits) + ", the launcher needs RSA-3072 (exponent 65537)";
    return false;
  }
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  bool ok = EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
            EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e) == 1;
  if (!ok) {
    error = "cannot read the key's modulus and exponent (" + OpensslError() + ")";
  } else if (!BN_is_word(e, 65537)) {
    char* dec = BN_bn2dec(e);
    error = std::string("the key's public exponent is ") + (dec ? dec : "?") + ", the launcher needs 65537";
    OPENSSL_free(dec);
    ok = false;
  } else if (BN_bn2binpad(n, modulus.data(), static_cast<int>(modulus.size())) != static_cast<int>(modulus.size())) {
    error = "the key's modulus does not fit in 384 bytes";
    ok = false;
  }
  BN_free(n);
  BN_free(e);
  return ok;
}

std::string KeyIdOf(const std::array<uint8_t, SignatureSize>& modulus) {
  Sha256Digest digest{};
  if (!Sha256Of(std::string_view(reinterpret_cast<const char*>(modulus.data()), modulus.size()), digest)) return "";
  return HexLower(digest.data(), 4);
}

TrustedKey AsTrustedKey(const std::array<uint8_t, SignatureSize>& modulus) {
  return TrustedKey{modulus, {0x01, 0x00, 0x01}, L""};
}

bool SignPkcs1Sha256(const RsaKey& key, std::string_view data, std::string& signature, std::string& error) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;  // owned by ctx
  size_t len = 0;
  bool ok = ctx && EVP_DigestSignInit(ctx, &pctx, EVP_sha256(), nullptr, Pkey(key)) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  if (ok) {
    signature.assign(len, '\0');
    ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &len,
                        reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    signature.resize(len);
  }
  if (!ok) error = "signing failed (" + OpensslError() + ")";
  EVP_MD_CTX_free(ctx);
  return ok;
}

bool GenerateRsa3072(RsaKey& key, std::string& error) {
  // EVP_PKEY_Q_keygen's RSA default exponent is 65537; PublicationModulus checks it anyway.
  EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(3072));
  if (!pkey) {
    error = "key generation failed (" + OpensslError() + ")";
    return false;
  }
  EVP_PKEY_free(Pkey(key));
  key.pkey = pkey;
  return true;
}

bool PrivateKeyPem(const RsaKey& key, std::string& pem) { return ToPem(key, true, pem); }
bool PublicKeyPem(const RsaKey& key, std::string& pem) { return ToPem(key, false, pem); }

}  // namespace vrn_publish
