#pragma once
// The ".zst" files of a publication: one zstd frame per content, named by the SHA-256 of the
// compressed bytes. The launcher decompresses with a window of at most 2^27 bytes, so frames are
// made with a window log of at most 27 and checked with the same limit.
#include <cstdint>
#include <string>
#include <vector>

namespace vrn_publish {

inline constexpr int MaxWindowLog = 27;

// Buffers and zstd contexts kept from file to file: setting them up anew for every file costs
// more than compressing a small one.
struct ZstWork {
  void* cctx = nullptr;  // ZSTD_CCtx*
  void* dctx = nullptr;  // ZSTD_DCtx*
  std::vector<char> input, output;
  ZstWork();
  ZstWork(const ZstWork&) = delete;
  ZstWork& operator=(const ZstWork&) = delete;
  ~ZstWork();
};

// SHA-256 (64 lower-case hex digits) and size of a whole file, read in 1 MiB pieces.
bool HashFile(ZstWork& work, const std::string& path, std::string& sha256, uint64_t& size, std::string& error);

// A content stored in the publication's "f" folder.
struct StoredContent {
  std::string zst_sha256;
  uint64_t zst_size = 0;
  bool added = false;  // false when an identical ".zst" was already there; true when written or repaired
};

// Compresses `source` (whose content must still hash to `sha256` and be `size` bytes) at `level`
// into a temporary file in `f_folder`, then flushes it and renames it to "<zst_sha256>.zst",
// unless a file of that name already holds exactly the same bytes (size and SHA-256); one that
// differs is replaced. The caller flushes the folder once after the last one.
bool StoreCompressed(ZstWork& work, const std::string& source, const std::string& sha256, uint64_t size, int level,
                     const std::string& f_folder, StoredContent& out, std::string& error);

// Checks one stored ".zst" file: its size and SHA-256, and that it decompresses with a window of
// at most 2^27 bytes to exactly `size` bytes with SHA-256 `sha256`. Empty result: all holds;
// otherwise the problem in a few words.
std::string CheckStoredContent(ZstWork& work, const std::string& zst_path, const std::string& zst_sha256, uint64_t zst_size,
                               const std::string& sha256, uint64_t size);

// CheckStoredContent that also writes the decompressed bytes to `target` (created or truncated):
// the content of an earlier version, made again from its ".zst" to patch from. On a problem
// `target` is removed.
std::string RebuildContent(ZstWork& work, const std::string& zst_path, const std::string& zst_sha256,
                           uint64_t zst_size, const std::string& sha256, uint64_t size, const std::string& target);

}  // namespace vrn_publish
