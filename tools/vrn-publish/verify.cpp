#include "verify.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
// ZSTD_getFrameHeader (a frame's window) is exported by the shared library but declared only in
// its advanced section.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <cstdio>
#include <map>

#include "base/format.h"
#include "base/texts.h"
#include "file_ops.h"
#include "platform/unicode.h"
#include "progress.h"
#include "rsa_key.h"
#include "server_folder.h"
#include "update/manifest.h"
#include "update/patch_format.h"
#include "update/signature.h"
#include "zst.h"

namespace vrn_publish {

namespace {
// What can be checked of a patch without its old content: segments within their limits, each
// a header and one frame that holds exactly its segment with a window the launcher accepts, and
// together exactly `new_size` bytes. Empty when all holds.
std::string PatchShapeProblem(const std::string& path, uint64_t new_size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    std::string error = SystemError(path);
    if (fd >= 0) ::close(fd);
    return error;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  void* map = size > 0 ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
  ::close(fd);
  if (map == MAP_FAILED) return SystemError(path);
  const unsigned char* bytes = static_cast<const unsigned char*>(map);
  std::string problem;
  uint64_t made = 0;
  for (size_t at = 0, segment = 1; problem.empty() && at < size; ++segment) {
    const std::string where = "segment " + std::to_string(segment) + ": ";
    PatchSegmentHeader segment_header;
    const PatchHeaderFault parsed = ParsePatchHeader(bytes + at, size - at, segment_header);
    if (parsed == PatchHeaderFault::Short || parsed == PatchHeaderFault::NotAHeader) {
      problem = where + "no patch header";
      break;
    }
    const uint64_t slice_length = segment_header.slice_length, segment_size = segment_header.segment_size;
    at += PatchHeaderSize;
    ZSTD_frameHeader header{};
    const size_t frame = ZSTD_findFrameCompressedSize(bytes + at, size - at);
    if (parsed != PatchHeaderFault::None) {
      problem = where + "slice of " + std::to_string(slice_length) + " bytes for " + std::to_string(segment_size);
    } else if (ZSTD_isError(frame) || ZSTD_getFrameHeader(&header, bytes + at, size - at) != 0 ||
               header.frameType != ZSTD_frame) {
      problem = where + "no whole zstd frame after its header";
    } else if (header.frameContentSize != segment_size) {
      problem = where + "its frame does not say it holds " + std::to_string(segment_size) + " bytes";
    } else if (header.windowSize > (uint64_t{1} << MaxWindowLog)) {
      problem = where + "its frame needs a window of " + std::to_string(header.windowSize) + " bytes";
    } else {
      at += frame;
      made += segment_size;
    }
  }
  if (map) ::munmap(map, size);
  if (problem.empty() && made != new_size) {
    problem = "makes " + std::to_string(made) + " bytes, the content it names has " + std::to_string(new_size);
  }
  return problem;
}

// The patch file of one line: present, with the size and SHA-256 the line gives, and of the shape
// of a patch to `new_size` bytes.
std::string PatchFileProblem(ZstWork& work, const std::string& path, const ManifestPatch& line, uint64_t new_size) {
  if (!PathExists(path)) return "missing";
  std::string got_sha, error;
  uint64_t got_size = 0;
  if (!HashFile(work, path, got_sha, got_size, error)) return error;
  if (got_size != line.zst_size) {
    return "size " + std::to_string(got_size) + ", the manifest says " + std::to_string(line.zst_size);
  }
  if (got_sha != line.zst_sha256) return "SHA-256 " + got_sha + " does not match its name";
  return PatchShapeProblem(path, new_size);
}
}  // namespace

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
            " bytes; the launcher would say: " + ToUtf8(Text(TextId::SignatureInvalid)) + ")");
  }

  // The same signature under the manifest's hash, which launchers fetch first. A folder without
  // any (published by an older tool) is served as it always was: launchers fall back on
  // manifest.txt.sig, which is told, not counted as a problem.
  std::string note;
  const std::string named_path = HashNamedSignaturePathIn(server_dir, text);
  const std::string named_shown = HashNamedSignaturePath(text);
  if (!PathExists(SignatureFolderIn(server_dir))) {
    note = std::string("note: no ") + HashNamedSignatureFolder +
           "/ folder (published by an older tool): launchers use manifest.txt.sig alone";
  } else if (!PathExists(named_path)) {
    problem(named_shown + ": missing (the signature of this manifest under its hash, which launchers fetch first)");
  } else {
    std::string named;
    if (!ReadFileBytes(named_path, SignatureFileLimit, named, error)) {
      problem(error);
    } else {
      bool verified = false;
      for (size_t i = 0; i < moduli.size() && !verified; ++i) verified = VerifyWithKey(text, named, AsTrustedKey(moduli[i]));
      if (!verified) {
        problem(named_shown + ": the signature does not verify with any given key (" + std::to_string(named.size()) +
                " bytes; the launcher falls back on manifest.txt.sig)");
      }
    }
  }

  Manifest manifest;
  std::wstring parse_error;
  if (!ParseManifest(text, manifest, parse_error)) {
    // The launcher's own text, from its table: what a player would be shown for this manifest.
    problem(manifest_path + ": " + ToUtf8(FormatText(Text(TextId::ManifestInvalid), parse_error)));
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

  // The patch lines: launchers download a patch like a ".zst" and apply it to a content they
  // have. The parser keeps only those whose new content a file has; the others are a
  // publisher's mistake, though harmless to players.
  size_t written_lines = 0;
  for (const std::string& line : SplitText(text, '\n', false)) written_lines += line.rfind("petic ", 0) == 0;
  if (written_lines > manifest.patches.size()) {
    const size_t dropped = written_lines - manifest.patches.size();
    problem(std::to_string(dropped) + " patch line" + (dropped == 1 ? " makes a content" : "s make contents") +
            " that no file of the manifest has; the launcher drops " + (dropped == 1 ? "it" : "them"));
  }
  uint64_t patch_total = 0;
  done = 0;
  for (const ManifestPatch& p : manifest.patches) {
    const std::string shown = std::string(ContentFolderName) + "/" + p.zst_sha256 + ".zst (patch to " +
                              p.new_sha256.substr(0, 8) + ")";
    ShowProgress(progress, "checking patch " + std::to_string(++done) + "/" + std::to_string(manifest.patches.size()));
    patch_total += p.zst_size;
    uint64_t new_size = 0;
    for (const ManifestEntry& e : manifest.files) {
      if (e.sha256 == p.new_sha256) new_size = e.size;
    }
    const std::string trouble = PatchFileProblem(work, ContentPathIn(server_dir, p.zst_sha256), p, new_size);
    if (!trouble.empty()) problem(shown + ": " + trouble);
  }
  EndProgress(progress);

  if (problems > 0) {
    std::fprintf(stderr, "vrn-publish: %zu problem%s in %s\n", problems, problems == 1 ? "" : "s", server_dir.c_str());
    return 1;
  }
  if (!note.empty()) std::printf("%s\n", note.c_str());
  std::printf("ok: version %s, sequence %llu, %zu files, %zu .zst files (%llu bytes, %llu bytes decompressed), "
              "%zu patches (%llu bytes), signed with --pub #%zu (key %s)\n",
              manifest.version.c_str(), static_cast<unsigned long long>(manifest.sequence), manifest.files.size(),
              contents.size(), static_cast<unsigned long long>(packed_total),
              static_cast<unsigned long long>(plain_total), manifest.patches.size(),
              static_cast<unsigned long long>(patch_total), verified_by, KeyIdOf(moduli[verified_by - 1]).c_str());
  return 0;
}

}  // namespace vrn_publish
