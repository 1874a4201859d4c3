#include "patch_maker.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
// ZSTD_getCParams (the level's own parameters for a size) is exported by the shared library but
// declared only in its advanced section.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <utility>
#include <vector>

#include "base/format.h"
#include "file_ops.h"
#include "platform/crypto.h"
#include "update/patch_format.h"
#include "zst.h"

namespace vrn_publish {

namespace {
// Bit k of the gear hash h = (h << 1) + Gear[byte] depends on the last k + 1 bytes only: bits
// 37-47 see the last 38 to 48 bytes, and all 64 bits see the last 64. An anchor is where those 11
// bits are zero; the whole hash there is its fingerprint.
constexpr uint64_t AnchorMask = uint64_t{0x7FF} << 37;
constexpr size_t FingerprintBytes = 64;
// Runs of one byte or a short pattern would make anchors at nearly every position (their hash
// repeats); a least distance between anchors bounds the index at one entry per 512 bytes.
constexpr size_t AnchorGap = 512;
// A fingerprint found this often in OLD is repeated content (padding, tables) and says nothing
// about where the segment's content moved.
constexpr size_t MostPlacesPerFingerprint = 4;
constexpr size_t OutputChunk = 1 << 20;

constexpr std::array<uint64_t, 256> MakeGear() {
  // splitmix64 from a fixed seed: any well-mixed table works, but it must never change, or
  // republished patches would change their bytes.
  std::array<uint64_t, 256> table{};
  uint64_t state = 0x5652'4e50'6765'6172ull;
  for (uint64_t& value : table) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    value = z ^ (z >> 31);
  }
  return table;
}
constexpr std::array<uint64_t, 256> Gear = MakeGear();

// Calls take(position, fingerprint) for each anchor of data[0, size), in order; `position` is
// the offset just after the bytes the fingerprint covers.
template <typename Take>
void ForEachAnchor(const unsigned char* data, size_t size, Take&& take) {
  uint64_t h = 0;
  size_t allowed = FingerprintBytes;
  for (size_t i = 0; i < size; ++i) {
    h = (h << 1) + Gear[data[i]];
    if (i + 1 >= allowed && (h & AnchorMask) == 0) {
      take(i + 1, h);
      allowed = i + 1 + AnchorGap;
    }
  }
}

struct Anchor {
  uint64_t fingerprint;
  uint64_t position;
  bool operator<(const Anchor& o) const {
    return fingerprint != o.fingerprint ? fingerprint < o.fingerprint : position < o.position;
  }
};

struct Mapping {
  const unsigned char* data = nullptr;
  size_t size = 0;
  Mapping() = default;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (data) ::munmap(const_cast<unsigned char*>(data), size);
  }
};

bool MapOld(const std::string& path, Mapping& map, std::string& error) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st{};
  if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0) {
    error = SystemError(path);
    return false;
  }
  map.size = static_cast<size_t>(st.st_size);
  if (map.size == 0) return true;  // nothing to map; every slice is empty
  void* p = ::mmap(nullptr, map.size, PROT_READ, MAP_PRIVATE, fd.fd, 0);
  if (p == MAP_FAILED) {
    error = SystemError(path);
    return false;
  }
  map.data = static_cast<const unsigned char*>(p);
  return true;
}

// How far the segment's content moved from NEW to OLD (old position - new position), by the votes
// of its anchors; 0 when none of them is found in OLD. Ties go to the smaller move.
int64_t SegmentShift(const std::vector<Anchor>& old_index, const unsigned char* segment, size_t size,
                     uint64_t segment_start) {
  std::map<int64_t, uint64_t> votes;
  ForEachAnchor(segment, size, [&](size_t position, uint64_t fingerprint) {
    auto range = std::equal_range(old_index.begin(), old_index.end(), Anchor{fingerprint, 0},
                                  [](const Anchor& a, const Anchor& b) { return a.fingerprint < b.fingerprint; });
    if (range.first == range.second || static_cast<size_t>(range.second - range.first) > MostPlacesPerFingerprint) {
      return;
    }
    const int64_t new_position = static_cast<int64_t>(segment_start + position);
    for (auto it = range.first; it != range.second; ++it) ++votes[static_cast<int64_t>(it->position) - new_position];
  });
  int64_t best = 0;
  uint64_t best_votes = 0;
  for (const auto& [shift, count] : votes) {
    const uint64_t magnitude = static_cast<uint64_t>(shift < 0 ? -shift : shift);
    const uint64_t best_magnitude = static_cast<uint64_t>(best < 0 ? -best : best);
    if (count > best_votes || (count == best_votes && magnitude < best_magnitude)) {
      best = shift;
      best_votes = count;
    }
  }
  return best;
}

// The slice of OLD for a segment: as long as allowed, centred on where the segment's content lies
// in OLD, moved inside OLD when it would reach past an end.
void ChooseSlice(uint64_t old_size, uint64_t segment_start, uint64_t segment_size, int64_t shift, uint64_t& offset,
                 uint64_t& length) {
  length = std::min(PatchSliceLimit, old_size);
  const int64_t centre = static_cast<int64_t>(segment_start + segment_size / 2) + shift;
  const int64_t start = centre - static_cast<int64_t>(length / 2);
  const int64_t last_start = static_cast<int64_t>(old_size - length);
  offset = static_cast<uint64_t>(std::clamp<int64_t>(start, 0, last_start));
}

// The smallest window that reaches from the segment's last byte back to the slice's first.
int WindowLogFor(uint64_t reach) {
  int log = 10;  // zstd's smallest window
  while (log < MaxWindowLog && (uint64_t{1} << log) < reach) ++log;
  return log;
}

// The optimal parsers of the highest levels (btopt and above) search a binary tree that reaches
// back 2^(chainLog - 1) bytes; the level's own chain log (24 at level 19) leaves most of a 32 MiB
// slice out of reach, and long-distance matching does not make up for it: a patch measured twice
// as large as at level 3. Their tree is made to reach the whole window (memory: 4 bytes per
// 2^chainLog, 512 MiB for the largest window).
int ChainLogFor(int level, uint64_t slice_length, uint64_t segment_size, int window_log) {
  const ZSTD_compressionParameters p = ZSTD_getCParams(level, segment_size, static_cast<size_t>(slice_length));
  const int own = static_cast<int>(p.chainLog);
  return p.strategy >= ZSTD_btopt ? std::max(own, window_log + 1) : own;
}

struct Output {
  int fd;
  Sha256 hash;
  uint64_t written = 0;
};

bool Emit(Output& out, const char* data, size_t size, std::string& error) {
  if (!WriteAllFd(out.fd, data, size)) {
    error = SystemError("the patch being written");
    return false;
  }
  Sha256Update(out.hash, data, size);
  out.written += size;
  return true;
}

// One segment: the skippable frame naming its slice, then its zstd frame made with the slice as
// prefix. One thread and explicit parameters keep the bytes the same from run to run.
bool WriteSegment(ZSTD_CCtx* cctx, int level, const unsigned char* slice, uint64_t slice_offset, uint64_t slice_length,
                  const char* segment, size_t segment_size, std::vector<char>& buffer, Output& out,
                  std::string& error) {
  const std::string header = EncodePatchHeader(PatchSegmentHeader{slice_offset, slice_length, segment_size});
  if (!Emit(out, header.data(), header.size(), error)) return false;

  auto ok = [](size_t r) { return !ZSTD_isError(r); };
  const int window_log = WindowLogFor(slice_length + segment_size);
  if (!ok(ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters)) ||
      !ok(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level)) ||
      !ok(ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, window_log)) ||
      !ok(ZSTD_CCtx_setParameter(cctx, ZSTD_c_chainLog,
                                 ChainLogFor(level, slice_length, segment_size, window_log))) ||
      !ok(ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1)) ||
      !ok(ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 1)) ||
      !ok(ZSTD_CCtx_setParameter(cctx, ZSTD_c_nbWorkers, 0)) ||
      !ok(ZSTD_CCtx_setPledgedSrcSize(cctx, segment_size)) ||
      (slice_length > 0 && !ok(ZSTD_CCtx_refPrefix(cctx, slice + slice_offset, slice_length)))) {
    error = "cannot set up zstd compression for a patch";
    return false;
  }
  ZSTD_inBuffer in{segment, segment_size, 0};
  for (;;) {
    ZSTD_outBuffer o{buffer.data(), buffer.size(), 0};
    const size_t left = ZSTD_compressStream2(cctx, &o, &in, ZSTD_e_end);
    if (ZSTD_isError(left)) {
      error = std::string("zstd: ") + ZSTD_getErrorName(left);
      return false;
    }
    if (o.pos > 0 && !Emit(out, buffer.data(), o.pos, error)) return false;
    if (left == 0) return true;
  }
}

// Reads up to `size` bytes, fewer only at the end of the file.
bool ReadFull(int fd, char* data, size_t size, size_t& got) {
  got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}
}  // namespace

bool WritePatch(const std::string& old_file, const std::string& new_file, uint64_t new_size, int level, int out_fd,
                PatchMade& made, std::string& error) {
  Mapping old_map;
  if (!MapOld(old_file, old_map, error)) return false;
  Fd in(::open(new_file.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) {
    error = SystemError(new_file);
    return false;
  }
  std::vector<Anchor> old_index;
  ForEachAnchor(old_map.data, old_map.size,
                [&](size_t position, uint64_t fingerprint) { old_index.push_back({fingerprint, position}); });
  std::sort(old_index.begin(), old_index.end());

  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  if (!cctx) {
    error = "cannot set up zstd compression for a patch";
    return false;
  }
  Output out{out_fd, {}, 0};
  Sha256Begin(out.hash);
  std::vector<char> segment(static_cast<size_t>(std::min(PatchSegmentLimit, std::max<uint64_t>(new_size, 1))));
  std::vector<char> buffer(OutputChunk);
  uint64_t done = 0, segments = 0;
  bool ok = true;
  while (ok && done < new_size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(PatchSegmentLimit, new_size - done));
    size_t got = 0;
    if (!ReadFull(in.fd, segment.data(), want, got)) {
      error = SystemError(new_file);
      ok = false;
    } else if (got != want) {
      error = new_file + ": the file changed while its patch was being made";
      ok = false;
    } else {
      const int64_t shift =
          SegmentShift(old_index, reinterpret_cast<const unsigned char*>(segment.data()), got, done);
      uint64_t slice_offset = 0, slice_length = 0;
      ChooseSlice(old_map.size, done, got, shift, slice_offset, slice_length);
      ok = WriteSegment(cctx, level, old_map.data, slice_offset, slice_length, segment.data(), got, buffer, out, error);
      done += got;
      ++segments;
    }
  }
  ZSTD_freeCCtx(cctx);
  if (!ok) return false;
  char extra = 0;
  size_t got = 0;
  if (!ReadFull(in.fd, &extra, 1, got) || got != 0) {
    error = new_file + ": the file changed while its patch was being made";
    return false;
  }
  Sha256Digest digest{};
  if (!Sha256Finish(out.hash, digest)) {
    error = "SHA-256 unavailable";
    return false;
  }
  made.size = out.written;
  made.sha256 = HexLower(digest.data(), digest.size());
  made.segments = segments;
  return true;
}

}  // namespace vrn_publish
