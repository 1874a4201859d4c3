#pragma once
// Cryptographic services: SHA-256 on one process-wide provider.
// Windows: CNG (BCrypt) with the "SHA256" provider opened once at start-up. Linux: libcrypto.
#include <array>
#include <cstdint>
#include <string_view>

using Sha256Digest = std::array<uint8_t, 32>;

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
