// libFuzzer target: ApplyPatch, which turns downloaded patch bytes and an old game file into a
// verified file, on arbitrary patches against one fixed old file. By the input's choice the patch
// is its own bytes, checked against an expected size and hash it gives (almost never right), or a
// well-formed patch of content it gives: cut into segments, each stored raw or compressed with
// its slice of the old file as prefix, the slices anywhere (inside the old file or not), and then
// maybe damaged. Besides crashes and sanitizer reports, it stops when:
//  - the call succeeds but the target is not exactly entry.size bytes with SHA-256 entry.sha256;
//  - an undamaged, well-formed patch whose slices all lie in the old file is refused;
//  - it fails and a file stands under the target name or the temporary name;
//  - the old file changed.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/format.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/unicode.h"
#include "update/patch.h"
#include "update/patch_format.h"

namespace {
void Require(bool condition) {
  if (!condition) std::abort();
}

std::string Sha256Hex(const std::string& bytes) {
  Sha256Digest d{};
  Require(Sha256Of(bytes, d));
  return HexLower(d.data(), d.size());
}

std::string LittleEndian(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

std::string ReadAll(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

void WriteAllTo(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  Require(f != nullptr);
  Require(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  std::fclose(f);
}

// The folder, the old file and its bytes, made once per process.
struct Setting {
  std::string folder, old_file, patch_file, target;
  std::string old_content;
};

const Setting& TheSetting() {
  static Setting s = [] {
    Setting m;
    m.folder = (std::filesystem::temp_directory_path() / ("vrn-fuzz-patch-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(m.folder);
    m.old_file = m.folder + "/vechi.pak";
    m.patch_file = m.folder + "/petic.zst";
    m.target = m.folder + "/nou.nou";
    m.old_content.resize(65536);
    uint64_t x = 88172645463325252ull;
    for (size_t i = 0; i < m.old_content.size(); ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      m.old_content[i] = static_cast<char>(i % 7 == 0 ? x : i / 64);
    }
    WriteAllTo(m.old_file, m.old_content);
    OpenSha256Provider();
    return m;
  }();
  return s;
}

// One segment of content, compressed against its slice (or stored raw when the input says).
std::string Frame(FuzzedDataProvider& input, const std::string& content, const Setting& s, uint64_t offset,
                  uint64_t length) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, input.ConsumeIntegralInRange(1, 6));
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, input.ConsumeBool() ? 1 : 0);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, input.ConsumeBool() ? 1 : 0);
  // A slice that lies outside the old file cannot be given to the compressor: it compresses
  // without one, and the decoder must refuse the header anyway.
  const bool inside = offset <= s.old_content.size() && length <= s.old_content.size() - offset;
  if (inside && length > 0) ZSTD_CCtx_refPrefix(cctx, s.old_content.data() + offset, length);
  std::string out(ZSTD_compressBound(content.size()), '\0');
  const size_t n = ZSTD_compress2(cctx, out.data(), out.size(), content.data(), content.size());
  ZSTD_freeCCtx(cctx);
  Require(!ZSTD_isError(n));
  out.resize(n);
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Setting& s = TheSetting();
  FuzzedDataProvider input(data, size);
  std::string patch;
  ManifestEntry entry;
  entry.path = "Data/arhiva.pak";
  bool must_accept = false;
  if (input.ConsumeBool()) {  // the input's own bytes
    entry.size = input.ConsumeIntegralInRange<uint64_t>(0, 1 << 20);
    entry.sha256 = std::string(64, 'a');
    patch = input.ConsumeRemainingBytesAsString();
  } else {  // a well-formed patch of content the input gives
    const std::string content = input.ConsumeRandomLengthString(1 << 16);
    entry.size = content.size();
    entry.sha256 = Sha256Hex(content);
    bool slices_inside = true;
    size_t at = 0;
    while (at < content.size()) {
      const size_t n = input.ConsumeIntegralInRange<size_t>(1, content.size() - at);
      const uint64_t offset = input.ConsumeIntegralInRange<uint64_t>(0, s.old_content.size() + 16);
      const uint64_t length = input.ConsumeIntegralInRange<uint64_t>(0, s.old_content.size() + 16);
      slices_inside = slices_inside && offset <= s.old_content.size() && length <= s.old_content.size() - offset;
      patch += LittleEndian(PatchFrameMagic, 4) + LittleEndian(28, 4) + "VRNP" + LittleEndian(offset, 8) +
               LittleEndian(length, 8) + LittleEndian(n, 8);
      patch += Frame(input, content.substr(at, n), s, offset, length);
      at += n;
    }
    switch (input.ConsumeIntegralInRange(0, 3)) {
      case 1:
        if (!patch.empty()) patch.resize(input.ConsumeIntegralInRange<size_t>(0, patch.size() - 1));
        break;
      case 2:
        if (!patch.empty()) {
          patch[input.ConsumeIntegralInRange<size_t>(0, patch.size() - 1)] ^=
              static_cast<char>(input.ConsumeIntegralInRange(1, 255));
        }
        break;
      default:
        must_accept = slices_inside;
        break;
    }
  }
  WriteAllTo(s.patch_file, patch);
  static DownloadMemory memory;
  const PatchResult result =
      ApplyPatch(FromUtf8(s.patch_file), FromUtf8(s.old_file), FromUtf8(s.target), entry, memory);
  Require(result == PatchResult::Made || result == PatchResult::PatchFault);
  const bool ok = result == PatchResult::Made;

  Require(ReadAll(s.old_file) == s.old_content);
  Require(!std::filesystem::exists(s.target + ".tmp"));
  if (!ok) {
    Require(!std::filesystem::exists(s.target));
    Require(!must_accept);
    return 0;
  }
  const std::string written = ReadAll(s.target);
  Require(written.size() == entry.size && Sha256Hex(written) == entry.sha256);
  std::filesystem::remove(s.target);
  return 0;
}
