#pragma once
// Manifest signatures: RSASSA-PKCS1-v1_5 with SHA-256 under one of two RSA-3072 public keys built
// into the program. Works on raw bytes; the signed file is never normalised before hashing.
// Re-entrant: every call uses its own key and hash objects.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The length of a modulus and of every signature made with it (RSA-3072).
inline constexpr size_t SignatureSize = 384;

struct TrustedKey {
  std::array<uint8_t, SignatureSize> modulus;  // big-endian
  std::array<uint8_t, 3> exponent;             // big-endian: 01 00 01
  const wchar_t* key_id;                       // 8 lower-case hex digits, for the log
};

// The two trusted keys, first and second, chosen when the build is configured.
extern const TrustedKey TrustedKeys[2];

// True when the build was configured with the committed development keys.
extern const bool TrustedKeysAreDevelopmentKeys;

// True when `signature` is a valid PKCS#1 v1.5 SHA-256 signature of `data` under `key`. A
// signature that is not exactly SignatureSize bytes is refused before any cryptography.
bool VerifyWithKey(std::string_view data, std::string_view signature, const TrustedKey& key);

// 1 when the first key verifies, else 2 when the second does, else 0. The second key is tried
// only after the first has failed.
int VerifyManifestSignature(std::string_view data, std::string_view signature);

// The key_id for the log: the first key's for result 1, the second key's otherwise.
const wchar_t* TrustedKeyId(int result);

// The server keeps each manifest's signature also as "semnaturi/<SHA-256 of the manifest's bytes,
// 64 lower-case hex digits>.sig". That name changes with every manifest and the file never does,
// so a cache cannot hold it from another moment than the manifest, as it can hold the one at the
// fixed name "manifest.txt.sig".
inline constexpr char HashNamedSignatureFolder[] = "semnaturi";

// "semnaturi/<sha256>.sig" for the manifest `text`, relative to the server folder; empty when
// the text cannot be hashed.
std::string HashNamedSignaturePath(std::string_view text);
