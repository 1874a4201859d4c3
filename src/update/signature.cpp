#include "update/signature.h"

#include "base/format.h"
#include "platform/crypto.h"

// The key values are a deployment setting: cmake/trusted_keys.cmake writes this file from the
// PEM public keys the build was configured with.
#include "trusted_keys.inc"

bool VerifyWithKey(std::string_view data, std::string_view signature, const TrustedKey& key) {
  // A hex or Base64 text, a truncated download or an empty file never reaches the key.
  if (signature.size() != key.modulus.size()) return false;
  Sha256Digest digest{};
  if (!Sha256Of(data, digest)) return false;
  return RsaVerifyPkcs1Sha256(key.modulus.data(), key.modulus.size(), key.exponent.data(), key.exponent.size(),
                              digest, signature);
}

int VerifyManifestSignature(std::string_view data, std::string_view signature) {
  if (VerifyWithKey(data, signature, TrustedKeys[0])) return 1;
  if (VerifyWithKey(data, signature, TrustedKeys[1])) return 2;
  return 0;
}

const wchar_t* TrustedKeyId(int result) { return result == 1 ? TrustedKeys[0].key_id : TrustedKeys[1].key_id; }

std::string HashNamedSignaturePath(std::string_view text) {
  Sha256Digest digest{};
  if (!Sha256Of(text, digest)) return "";
  return std::string(HashNamedSignatureFolder) + "/" + HexLower(digest.data(), digest.size()) + ".sig";
}
