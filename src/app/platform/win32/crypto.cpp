// Only CNG (BCrypt) calls; no rule of the launcher lives here.
#include "app/platform/crypto.h"

#include "app/platform/win32/win32.h"

#include <bcrypt.h>

namespace {
BCRYPT_ALG_HANDLE Sha256Provider = nullptr;

struct HashState {
  BCRYPT_HASH_HANDLE hash = nullptr;
};
}  // namespace

bool OpenSha256Provider() {
  if (Sha256Provider) return true;
  return BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&Sha256Provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0));
}

Sha256::~Sha256() {
  auto* s = static_cast<HashState*>(state);
  if (s && s->hash) BCryptDestroyHash(s->hash);
  delete s;
}

bool Sha256Begin(Sha256& h) {
  auto* s = static_cast<HashState*>(h.state);
  if (!s) h.state = s = new HashState;
  if (s->hash) BCryptDestroyHash(s->hash);
  s->hash = nullptr;
  // Tests and tools may hash before start-up opened the shared provider.
  if (!OpenSha256Provider()) return false;
  return BCRYPT_SUCCESS(BCryptCreateHash(Sha256Provider, &s->hash, nullptr, 0, nullptr, 0, 0));
}

bool Sha256Update(Sha256& h, const void* data, size_t size) {
  auto* s = static_cast<HashState*>(h.state);
  if (!s || !s->hash) return false;
  const auto* p = static_cast<const UCHAR*>(data);
  while (size > 0) {
    ULONG chunk = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    if (!BCRYPT_SUCCESS(BCryptHashData(s->hash, const_cast<UCHAR*>(p), chunk, 0))) return false;
    p += chunk;
    size -= chunk;
  }
  return true;
}

bool Sha256Finish(Sha256& h, Sha256Digest& digest) {
  auto* s = static_cast<HashState*>(h.state);
  if (!s || !s->hash) return false;
  bool ok = BCRYPT_SUCCESS(BCryptFinishHash(s->hash, digest.data(), 32, 0));
  BCryptDestroyHash(s->hash);
  s->hash = nullptr;
  return ok;
}

bool Sha256Of(std::string_view bytes, Sha256Digest& digest) {
  Sha256 h;
  return Sha256Begin(h) && Sha256Update(h, bytes.data(), bytes.size()) && Sha256Finish(h, digest);
}
