// Only libcrypto calls; no rule of the launcher lives here.
#include "app/platform/crypto.h"

#include <openssl/evp.h>

bool OpenSha256Provider() { return EVP_sha256() != nullptr; }

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state)); }

bool Sha256Begin(Sha256& h) {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(h.state));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  h.state = ctx;
  return ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
}

bool Sha256Update(Sha256& h, const void* data, size_t size) {
  return h.state && EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(h.state), data, size) == 1;
}

bool Sha256Finish(Sha256& h, Sha256Digest& digest) {
  unsigned int len = 0;
  return h.state && EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(h.state), digest.data(), &len) == 1 && len == 32;
}

bool Sha256Of(std::string_view bytes, Sha256Digest& digest) {
  Sha256 h;
  return Sha256Begin(h) && Sha256Update(h, bytes.data(), bytes.size()) && Sha256Finish(h, digest);
}
