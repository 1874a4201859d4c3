#pragma once
// RSA key pairs of a publisher: loading, the checks a publication key must pass, the key id the
// launcher logs, generation and PKCS#1 v1.5 SHA-256 signing (libcrypto).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "update/signature.h"

namespace vrn_publish {

// One loaded key (private or public only). Move-only; frees itself.
struct RsaKey {
  void* pkey = nullptr;  // EVP_PKEY*
  RsaKey() = default;
  RsaKey(const RsaKey&) = delete;
  RsaKey& operator=(const RsaKey&) = delete;
  RsaKey(RsaKey&& other) noexcept : pkey(other.pkey) { other.pkey = nullptr; }
  ~RsaKey();
};

// Reads a PEM private key (PKCS#8 or traditional RSA). False with a message naming the file.
bool LoadPrivateKey(const std::string& path, RsaKey& key, std::string& error);
// Reads a PEM public key (SubjectPublicKeyInfo); a private key PEM is accepted too.
bool LoadPublicKey(const std::string& path, RsaKey& key, std::string& error);

// The launcher trusts only RSA-3072 keys with exponent 65537. On success `modulus` holds the 384
// modulus bytes, big-endian; otherwise `error` says what the key is instead.
bool PublicationModulus(const RsaKey& key, std::array<uint8_t, SignatureSize>& modulus, std::string& error);

// The key id: the first 8 lower-case hex digits of SHA-256 over the big-endian modulus.
std::string KeyIdOf(const std::array<uint8_t, SignatureSize>& modulus);

// The key in the launcher's own form, so its own check can verify what was signed here.
TrustedKey AsTrustedKey(const std::array<uint8_t, SignatureSize>& modulus);

// RSASSA-PKCS1-v1_5 with SHA-256 over the exact bytes of `data`.
bool SignPkcs1Sha256(const RsaKey& key, std::string_view data, std::string& signature, std::string& error);

// A new RSA-3072 key pair with exponent 65537.
bool GenerateRsa3072(RsaKey& key, std::string& error);

// PEM text: the private key as unencrypted PKCS#8, the public key as SubjectPublicKeyInfo.
bool PrivateKeyPem(const RsaKey& key, std::string& pem);
bool PublicKeyPem(const RsaKey& key, std::string& pem);

}  // namespace vrn_publish
