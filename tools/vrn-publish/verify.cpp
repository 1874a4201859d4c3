#include "verify.h"

#include <cstdio>
#include <map>

#include "app/platform/unicode.h"
#include "file_ops.h"
#include "progress.h"
#include "rsa_key.h"
#include "server_folder.h"
#include "update/manifest.h"
#include "update/signature.h"
#include "zst.h"

namespace vrn_publish {

int RunVerify(const std::string& server_dir, const std::vector<std::string>& public_keys) {
  Progress progress = StartProgress();
  size_t problems = 0;
  auto problem = [&](const std::string& line) {
    EndProgress(progress);
    std::printf("%s\n", line.c_str());
    ++problems;
  };

  std::vector<std::array<uint8_t, SignatureSize>> moduli;
  for (const std::string& path : public_keys) {
    RsaKey key;
    std::array<uint8_t, SignatureSize> modulus{};
    std::string error;
    if (!LoadPublicKey(path, key, error)) {
      problem(error);
    } else if (!PublicationModulus(key, modulus, error)) {
      problem(path + ": " + error);
    } else {
      moduli.push_back(modulus);
    }
  }

  std::string text, signature, error;
  const std::string manifest_path = ManifestPathIn(server_dir);
  const std::string signature_path = SignaturePathIn(server_dir);
  uint64_t size = 0;
  if (SizeOf(manifest_path, size, error) && size > ManifestFileLimit) {
    problem(manifest_path + ": " + std::to_string(size) +
            " bytes; the launcher refuses a manifest above " + std::to_string(ManifestFileLimit) + " bytes");
    return 1;
  }
  if (!ReadFileBytes(manifest_path, ManifestFileLimit, text, error)) {
    problem(error);
    return 1;
  }
  if (!ReadFileBytes(signature_path, SignatureFileLimit, signature, error)) problem(error);

  size_t verified_by = 0;
  for (size_t i = 0; i < moduli.size() && verified_by == 0; ++i) {
    if (VerifyWithKey(text, signature, AsTrustedKey(moduli[i]))) verified_by = i + 1;
  }
  if (verified_by == 0) {
    problem(signature_path + ": the signature does not verify with any given key (" + std::to_string(signature.size()) +
            " bytes; the launcher would say: Manifestul de pe server nu are o semnătură validă. Nu schimb nimic.)");
  }

  Manifest manifest;
  std::wstring parse_error;
  if (!ParseManifest(text, manifest, parse_error)) {
    problem(manifest_path + ": Manifestul de pe server e invalid (" + ToUtf8(parse_error) + "). Nu schimb nimic.");
    return 1;
  }

  // Every content once; entries that share a ".zst" must agree on what it holds.
  std::map<std::string, const ManifestEntry*> contents;
  std::vector<const ManifestEntry*> entries = {&manifest.launcher};
  for (const ManifestEntry& e : manifest.files) entries.push_back(&e);
  for (const ManifestEntry* e : entries) {
    auto [it, inserted] = contents.emplace(e->zst_sha256, e);
    if (!inserted && (it->second->sha256 != e->sha256 || it->second->size != e->size ||
                      it->second->zst_size != e->zst_size)) {
      problem(e->path + " and " + it->second->path + " name the same .zst file with different contents");
    }
  }
  uint64_t packed_total = 0, plain_total = 0;
  size_t done = 0;
  ZstWork work;
  for (const auto& [zst_sha256, e] : contents) {
    ShowProgress(progress, "checking " + std::to_string(++done) + "/" + std::to_string(contents.size()) + " " + e->path);
    const std::string path = ContentPathIn(server_dir, zst_sha256);
    std::string trouble = CheckStoredContent(work, path, zst_sha256, e->zst_size, e->sha256, e->size);
    if (!trouble.empty()) problem(std::string(ContentFolderName) + "/" + zst_sha256 + ".zst (" + e->path + "): " + trouble);
    packed_total += e->zst_size;
    plain_total += e->size;
  }
  EndProgress(progress);

  if (problems > 0) {
    std::fprintf(stderr, "vrn-publish: %zu problem%s in %s\n", problems, problems == 1 ? "" : "s", server_dir.c_str());
    return 1;
  }
  std::printf("ok: version %s, sequence %llu, %zu files, %zu .zst files (%llu bytes, %llu bytes decompressed), "
              "signed with --pub #%zu (key %s)\n",
              manifest.version.c_str(), static_cast<unsigned long long>(manifest.sequence), manifest.files.size(),
              contents.size(), static_cast<unsigned long long>(packed_total),
              static_cast<unsigned long long>(plain_total), verified_by, KeyIdOf(moduli[verified_by - 1]).c_str());
  return 0;
}

}  // namespace vrn_publish
