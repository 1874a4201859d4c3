#pragma once
// Cryptographic services: SHA-256 on one process-wide provider, RSA signature verification.
// Windows: CNG (BCrypt) with the "SHA256" provider opened once at start-up. Linux: libcrypto.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

using Sha256Digest = std::array<uint8_t, 32>;

// The shared SHA-256 provider (Windows: the CNG algorithm handle; Linux: libcrypto's EVP_MD);
// null until OpenSha256Provider.
extern const void* Sha256Provider;

// Opens the shared provider; called once during start-up, before any thread starts. Hashing
// objects are separate per call, so hashing may then run on several threads at once.
bool OpenSha256Provider();

// An incremental SHA-256 computation. Begin, any number of Update calls, then Finish.
struct Sha256 {
  void* state = nullptr;
  Sha256() = default;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();
};
bool Sha256Begin(Sha256& h);
bool Sha256Update(Sha256& h, const void* data, size_t size);
bool Sha256Finish(Sha256& h, Sha256Digest& digest);

// Hashes one buffer in one piece.
bool Sha256Of(std::string_view bytes, Sha256Digest& digest);

// True when `signature` is a valid RSASSA-PKCS1-v1_5 signature with SHA-256 of `digest` under the
// RSA public key (modulus, exponent; both big-endian). Anything else (other padding or hash
// algorithm, wrong length, a failing call) gives false. Every call uses its own provider and key
// objects, so it may run on several threads at once.
bool RsaVerifyPkcs1Sha256(const uint8_t* modulus, size_t modulus_size, const uint8_t* exponent,
                          size_t exponent_size, const Sha256Digest& digest, std::string_view signature);
