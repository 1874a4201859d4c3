// Only CNG (BCrypt) calls; no rule of the launcher lives here.
#include "platform/crypto.h"

#include "platform/win32/win32.h"

#include <bcrypt.h>

#include <cstring>
#include <vector>

namespace {
// Computes SHA-256 digests piece by piece and checks RSA PKCS#1 signatures over such digests. A
// hash runs in a fixed order: Sha256Begin, any number of Sha256Update calls, then Sha256Finish,
// with the CNG handle kept between them in a HashState that hangs on the caller's Sha256. Hashes
// share one provider handle, which OpenSha256Provider publishes and nothing here closes; a
// signature check opens and releases its own.
BCRYPT_ALG_HANDLE Provider() { return const_cast<void*>(Sha256Provider); }

struct HashState {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

// One verification's own RSA provider and key, released on every path.
struct RsaVerifier {
  BCRYPT_ALG_HANDLE provider = nullptr;
  BCRYPT_KEY_HANDLE key = nullptr;
  RsaVerifier() = default;
  RsaVerifier(const RsaVerifier&) = delete;
  RsaVerifier& operator=(const RsaVerifier&) = delete;
  ~RsaVerifier() {
    // The key goes first, since it was imported into the provider closed next.
    if (key) BCryptDestroyKey(key);
    if (provider) BCryptCloseAlgorithmProvider(provider, 0);
  }
};
}  // namespace

bool OpenSha256Provider() {
  // Opened once, even when tools or tests hash from several threads before start-up would have.
  static const bool opened = [] {
    BCRYPT_ALG_HANDLE provider = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return false;
    Sha256Provider = provider;
    return true;
  }();
  // The first answer stands for the whole process: a failed opening is not tried again.
  return opened;
}

// Also releases a hash abandoned between Sha256Begin and Sha256Finish.
Sha256::~Sha256() {
  auto* s = static_cast<HashState*>(state);
  if (s && s->hash) BCryptDestroyHash(s->hash);
  delete s;
}

bool Sha256Begin(Sha256& h) {
  auto* s = static_cast<HashState*>(h.state);
  if (!s) h.state = s = new HashState;
  if (s->hash) BCryptDestroyHash(s->hash);
  // Cleared before the next step that can fail, so that after a false return Sha256Update and
  // Sha256Finish refuse instead of using a destroyed handle.
  s->hash = nullptr;
  // Tests and tools may hash before start-up opened the shared provider.
  if (!OpenSha256Provider()) return false;
  return BCRYPT_SUCCESS(BCryptCreateHash(Provider(), &s->hash, nullptr, 0, nullptr, 0, 0));
}

bool Sha256Update(Sha256& h, const void* data, size_t size) {
  auto* s = static_cast<HashState*>(h.state);
  if (!s || !s->hash) return false;
  const auto* p = static_cast<const UCHAR*>(data);
  while (size > 0) {
    // CNG takes a 32-bit length, so data goes in pieces of at most 1 GiB: 2.5 GiB becomes 1, 1 and
    // 0.5.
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
  // A finished hash takes no more data, so the handle goes whether or not the digest came out; the
  // next digest needs Sha256Begin.
  BCryptDestroyHash(s->hash);
  s->hash = nullptr;
  return ok;
}

bool RsaVerifyPkcs1Sha256(const uint8_t* modulus, size_t modulus_size, const uint8_t* exponent,
                          size_t exponent_size, const Sha256Digest& digest, std::string_view signature) {
  if (modulus_size > 0x10000 || exponent_size > 0x10000 || signature.size() > 0x10000) return false;
  // BCRYPT_RSAKEY_BLOB header, then the public exponent, then the modulus (both big-endian).
  BCRYPT_RSAKEY_BLOB header{};
  header.Magic = BCRYPT_RSAPUBLIC_MAGIC;
  // Counted from whole bytes: a 256-byte modulus gives 2048 bits and, with a 3-byte exponent, a
  // blob of 24 + 3 + 256 = 283 bytes.
  header.BitLength = static_cast<ULONG>(modulus_size * 8);
  header.cbPublicExp = static_cast<ULONG>(exponent_size);
  header.cbModulus = static_cast<ULONG>(modulus_size);
  header.cbPrime1 = 0;
  header.cbPrime2 = 0;
  static_assert(sizeof(header) == 24);
  std::vector<UCHAR> blob(sizeof(header) + exponent_size + modulus_size);
  std::memcpy(blob.data(), &header, sizeof(header));
  std::memcpy(blob.data() + sizeof(header), exponent, exponent_size);
  std::memcpy(blob.data() + sizeof(header) + exponent_size, modulus, modulus_size);

  RsaVerifier v;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&v.provider, BCRYPT_RSA_ALGORITHM, nullptr, 0))) return false;
  if (!BCRYPT_SUCCESS(BCryptImportKeyPair(v.provider, nullptr, BCRYPT_RSAPUBLIC_BLOB, &v.key, blob.data(),
                                          static_cast<ULONG>(blob.size()), 0)))
    return false;
  // The padding names the hash because a PKCS#1 signature encodes the algorithm's identifier
  // beside the digest.
  BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
  NTSTATUS status = BCryptVerifySignature(
      v.key, &padding, const_cast<UCHAR*>(digest.data()), static_cast<ULONG>(digest.size()),
      reinterpret_cast<UCHAR*>(const_cast<char*>(signature.data())), static_cast<ULONG>(signature.size()),
      BCRYPT_PAD_PKCS1);
  return status == 0;  // STATUS_SUCCESS; every other status is a refusal
}
