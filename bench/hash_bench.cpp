// SHA-256 through the platform layer against libcrypto called directly: the layer must cost
// nothing measurable on the hashing that dominates a verification scan.
#include <openssl/evp.h>

#include <string>

#include "bench.h"
#include "platform/crypto.h"

void HashBench() {
  const std::string data(16 << 20, 'x');
  double ours = BestSeconds(3, 2, [&] {
    Sha256 h;
    Sha256Digest d;
    Sha256Begin(h);
    for (size_t at = 0; at < data.size(); at += 1 << 20) Sha256Update(h, data.data() + at, 1 << 20);
    Sha256Finish(h, d);
    Keep(d);
  });
  double direct = BestSeconds(3, 2, [&] {
    unsigned char d[32];
    unsigned int len = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    for (size_t at = 0; at < data.size(); at += 1 << 20) EVP_DigestUpdate(ctx, data.data() + at, 1 << 20);
    EVP_DigestFinal_ex(ctx, d, &len);
    EVP_MD_CTX_free(ctx);
    Keep(d);
  });
  Report("Sha256 16 MiB in 1 MiB chunks", ours, "EVP_Digest directly", direct,
         std::to_string(data.size() / ours / 1e6).substr(0, 6) + " MB/s");
}
