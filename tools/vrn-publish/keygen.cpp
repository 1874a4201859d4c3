#include "keygen.h"

#include <unistd.h>

#include <cstdio>

#include "file_ops.h"
#include "rsa_key.h"

namespace vrn_publish {

int RunKeygen(const std::string& dir) {
  const std::string private_path = dir + "/vrn-key.pem";
  const std::string public_path = dir + "/vrn-key.pub.pem";
  std::string error;
  for (const std::string& path : {private_path, public_path}) {
    if (PathExists(path)) {
      std::fprintf(stderr, "vrn-publish: %s already exists; a key is never overwritten\n", path.c_str());
      return 1;
    }
  }
  if (!MakeFolder(dir, error)) {
    std::fprintf(stderr, "vrn-publish: %s\n", error.c_str());
    return 1;
  }
  RsaKey key;
  std::array<uint8_t, SignatureSize> modulus{};
  std::string private_pem, public_pem;
  if (!GenerateRsa3072(key, error) || !PublicationModulus(key, modulus, error)) {
    std::fprintf(stderr, "vrn-publish: %s\n", error.c_str());
    return 1;
  }
  if (!PrivateKeyPem(key, private_pem) || !PublicKeyPem(key, public_pem)) {
    std::fprintf(stderr, "vrn-publish: cannot encode the key as PEM\n");
    return 1;
  }
  if (!WriteNewFile(private_path, private_pem, 0600, error)) {
    std::fprintf(stderr, "vrn-publish: %s\n", error.c_str());
    return 1;
  }
  if (!WriteNewFile(public_path, public_pem, 0644, error)) {
    // Half a pair would block the next attempt; leave none.
    ::unlink(private_path.c_str());
    std::fprintf(stderr, "vrn-publish: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "vrn-publish: wrote %s (keep it secret) and %s\n", private_path.c_str(), public_path.c_str());
  std::printf("%s\n", KeyIdOf(modulus).c_str());
  return 0;
}

}  // namespace vrn_publish
