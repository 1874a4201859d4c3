// The parts of the cryptographic services that are the same on every platform.
#include "platform/crypto.h"

const void* Sha256Provider = nullptr;

bool Sha256Of(std::string_view bytes, Sha256Digest& digest) {
  Sha256 h;
  return Sha256Begin(h) && Sha256Update(h, bytes.data(), bytes.size()) && Sha256Finish(h, digest);
}
