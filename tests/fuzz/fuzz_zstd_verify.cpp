// libFuzzer target: DecompressAndVerify, the last check before a download may be applied, on
// arbitrary ".zst" bytes, with the file operations it uses replaced (OsCalls) by files in memory
// that can fail where the input says. The expected size and SHA-256 are, by the input's choice:
// taken from the input (almost never right); those of what a one-shot decoder makes of the bytes;
// or those of content the input gives, compressed here into a valid stream that the input may then
// damage, so that the success path is reached. Besides crashes and sanitizer reports, it stops when:
//  - the call succeeds but the target does not hold exactly entry.size bytes with SHA-256
//    entry.sha256, or differs from what the one-shot decoder made of the same bytes;
//  - a valid stream of the right content, read without faults, is refused;
//  - it fails and a file stands under the target name or the temporary name;
//  - it creates, writes, moves or deletes any file but the target and its temporary file, or
//    changes the source.
#include <fuzzer/FuzzedDataProvider.h>
#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/format.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/os_calls.h"
#include "update/decompress.h"
#include "update/download.h"

namespace {
void Require(bool condition) {
  if (!condition) std::abort();
}

// One-shot decodes larger than this are not used as a reference.
constexpr size_t ReferenceLimit = 4 << 20;

const std::wstring Source = L"/mem/_descarcari/0123.zst.part";
const std::wstring Target = L"/mem/_descarcari/abcd.nou";
const std::wstring Temp = Target + L".tmp";

// The files in memory and their open handles. Handles are numbers no real descriptor reaches, so
// that the real CloseFile, which the table does not cover, only fails on them.
struct OpenFile {
  std::wstring name;
  size_t position = 0;
  bool writable = false;
};
std::map<std::wstring, std::string> Files;
std::map<intptr_t, OpenFile> Handles;
intptr_t NextHandle = 0;
std::set<std::wstring> Changed;  // every name created, written, moved from or to, or deleted

// Faults chosen by the input.
struct Faults {
  bool open_fails = false;
  bool create_fails = false;
  size_t read_fails_at = SIZE_MAX;   // the n-th read call fails
  size_t write_fails_at = SIZE_MAX;  // the n-th write call fails
  bool flush_fails = false;
  MoveResult move = MoveResult::Moved;
  uint32_t short_reads = 0;  // when not 0, reads give at most this many bytes
  bool any() const {
    return open_fails || create_fails || read_fails_at != SIZE_MAX || write_fails_at != SIZE_MAX || flush_fails ||
           move != MoveResult::Moved;
  }
};
Faults Fault;
size_t Reads = 0, WritesDone = 0;

bool Fail(uint32_t code) {
  SetLastErrorCode(code);
  return false;
}

bool MemOpenForReading(const std::wstring& path, Share, bool, File& out) {
  const auto file = Files.find(path);
  if (Fault.open_fails || file == Files.end()) return Fail(ErrorFileNotFound);
  out.handle = NextHandle++;
  Handles[out.handle] = {path, 0, false};
  return true;
}

bool MemCreateForWriting(const std::wstring& path, CreateMode mode, Share, File& out) {
  if (Fault.create_fails) return Fail(ErrorAccessDenied);
  Changed.insert(path);
  if (mode == CreateMode::Always || Files.count(path) == 0) Files[path].clear();
  out.handle = NextHandle++;
  Handles[out.handle] = {path, 0, true};
  return true;
}

bool MemReadSome(File& file, void* buffer, uint32_t size, uint32_t& got) {
  if (Reads++ == Fault.read_fails_at) return Fail(ErrorAccessDenied);
  OpenFile& open = Handles.at(file.handle);
  const std::string& content = Files.at(open.name);
  size_t n = std::min<size_t>(size, content.size() - open.position);
  if (Fault.short_reads != 0) n = std::min<size_t>(n, Fault.short_reads);
  std::memcpy(buffer, content.data() + open.position, n);
  open.position += n;
  got = static_cast<uint32_t>(n);
  return true;
}

bool MemWriteAll(File& file, const void* data, size_t size) {
  if (WritesDone++ == Fault.write_fails_at) return Fail(ErrorDiskFull);
  OpenFile& open = Handles.at(file.handle);
  Require(open.writable);
  Changed.insert(open.name);
  std::string& content = Files.at(open.name);
  content.replace(open.position, size, static_cast<const char*>(data), size);
  open.position += size;
  return true;
}

bool MemFlushFile(File&) { return !Fault.flush_fails || Fail(ErrorDiskFull); }

MoveResult MemMoveReplace(const std::wstring& from, const std::wstring& to, bool) {
  if (Fault.move == MoveResult::NotMoved || Files.count(from) == 0) {
    SetLastErrorCode(ErrorAccessDenied);
    return MoveResult::NotMoved;
  }
  Changed.insert(from);
  Changed.insert(to);
  Files[to] = std::move(Files[from]);
  Files.erase(from);
  if (Fault.move == MoveResult::MovedNotDurable) SetLastErrorCode(ErrorDiskFull);
  return Fault.move;
}

uint32_t MemRemoveFile(const std::wstring& path) {
  Changed.insert(path);
  return Files.erase(path) != 0 ? 0 : ErrorFileNotFound;
}

std::string Sha256Hex(std::string_view bytes) {
  Sha256Digest digest{};
  Require(Sha256Of(bytes, digest));
  return HexLower(digest.data(), digest.size());
}

std::string RandomSha(FuzzedDataProvider& input) {
  static const char Hex[] = "0123456789abcdef";
  std::string text(64, '0');
  for (char& c : text) c = Hex[input.ConsumeIntegral<uint8_t>() & 15];
  return text;
}

// What a one-shot decode makes of `zst`; false when it fails or the output would be too large.
bool ReferenceDecode(const std::string& zst, std::string& out) {
  static std::vector<char> buffer(ReferenceLimit);
  const size_t n = ZSTD_decompress(buffer.data(), buffer.size(), zst.data(), zst.size());
  if (ZSTD_isError(n)) return false;
  out.assign(buffer.data(), n);
  return true;
}

// A valid stream of `content`: one frame or two, with the input's level and options, and now and
// then a skippable frame in front.
std::string Compress(FuzzedDataProvider& input, const std::string& content) {
  static ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, input.ConsumeIntegralInRange(-5, 5));
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, input.ConsumeBool());
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, input.ConsumeBool());
  std::string out;
  if (input.ConsumeBool()) {
    const char skippable[] = {0x50, 0x2a, 0x4d, 0x18, 3, 0, 0, 0, 'v', 'r', 'n'};
    out.append(skippable, sizeof skippable);
  }
  const size_t cut = input.ConsumeBool() ? input.ConsumeIntegralInRange<size_t>(0, content.size()) : content.size();
  for (const std::string_view piece : {std::string_view(content).substr(0, cut), std::string_view(content).substr(cut)}) {
    if (piece.empty() && cut != 0) continue;
    std::string frame(ZSTD_compressBound(piece.size()), '\0');
    const size_t n = ZSTD_compress2(cctx, frame.data(), frame.size(), piece.data(), piece.size());
    Require(!ZSTD_isError(n));
    out.append(frame.data(), n);
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Require(OpenSha256Provider());
  OsCalls.open_for_reading = MemOpenForReading;
  OsCalls.create_for_writing = MemCreateForWriting;
  OsCalls.read_some = MemReadSome;
  OsCalls.write_all = MemWriteAll;
  OsCalls.flush_file = MemFlushFile;
  OsCalls.move_replace = MemMoveReplace;
  OsCalls.remove_file = MemRemoveFile;
  return 0;
}

namespace {
// Everything an input made is dropped before the next one: memory still held at the end of an
// input makes libFuzzer hunt for a leak, which costs more than the input itself.
void Reset() {
  Files = {};
  Handles = {};
  Changed = {};
  NextHandle = intptr_t(1) << 30;
  Reads = WritesDone = 0;
  Fault = Faults();
}

void FuzzOne(FuzzedDataProvider& input);
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  Reset();
  FuzzOne(input);
  Reset();
  return 0;
}

namespace {
void FuzzOne(FuzzedDataProvider& input) {
  if (input.ConsumeIntegralInRange(0, 3) == 0) {
    switch (input.ConsumeIntegralInRange(0, 6)) {
      case 0: Fault.open_fails = true; break;
      case 1: Fault.create_fails = true; break;
      case 2: Fault.read_fails_at = input.ConsumeIntegralInRange<size_t>(0, 3); break;
      case 3: Fault.write_fails_at = input.ConsumeIntegralInRange<size_t>(0, 3); break;
      case 4: Fault.flush_fails = true; break;
      case 5: Fault.move = MoveResult::NotMoved; break;
      default: Fault.move = MoveResult::MovedNotDurable; break;
    }
  }
  if (input.ConsumeBool()) Fault.short_reads = input.ConsumeIntegralInRange<uint32_t>(1, 64);

  ManifestEntry entry;
  entry.path = "data/x.pak";
  std::string zst, content;
  bool must_accept = false;
  bool have_reference = false;
  switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0:  // arbitrary bytes against an arbitrary size and hash
      entry.size = input.ConsumeIntegralInRange<uint64_t>(0, ReferenceLimit);
      entry.sha256 = RandomSha(input);
      zst = input.ConsumeRemainingBytesAsString();
      have_reference = ReferenceDecode(zst, content);
      break;
    case 1:  // arbitrary bytes against what they decode to, when they do
      zst = input.ConsumeRemainingBytesAsString();
      have_reference = ReferenceDecode(zst, content);
      entry.size = have_reference ? content.size() : 0;
      entry.sha256 = have_reference ? Sha256Hex(content) : RandomSha(input);
      break;
    default: {  // a valid stream of the input's content, maybe damaged, maybe against a wrong size
      const int damage = input.ConsumeIntegralInRange(0, 7);
      const uint64_t flipped = input.ConsumeIntegral<uint64_t>();
      const uint8_t mask = input.ConsumeIntegralInRange<uint8_t>(1, 255);
      const int size_error = input.ConsumeIntegralInRange(0, 7) == 0 ? (input.ConsumeBool() ? 1 : -1) : 0;
      content = input.ConsumeRandomLengthString(4096);
      zst = Compress(input, content);
      entry.sha256 = Sha256Hex(content);
      entry.size = content.size() + size_error;
      if (size_error < 0 && content.empty()) entry.size = 1;
      have_reference = true;
      switch (damage) {
        case 1: zst.resize(flipped % zst.size()); break;                 // cut short
        case 2: zst[flipped % zst.size()] ^= static_cast<char>(mask); break;  // one byte changed
        case 3: zst += input.ConsumeRemainingBytesAsString(); break;      // trailing bytes
        default: must_accept = size_error == 0; break;
      }
      if (damage != 0 && damage < 4) have_reference = ReferenceDecode(zst, content);
      break;
    }
  }
  Files[Source] = zst;

  // One decompressor for every input, as one update run keeps one for file after file: what an
  // earlier input left in it must not change how this one ends.
  static DownloadMemory memory;
  const bool ok = DecompressAndVerify(Source, Target, entry, memory) == Decompressed::Made;

  // Only the target and its temporary file were ever touched; the source is as it was.
  for (const std::wstring& name : Changed) Require(name == Target || name == Temp);
  Require(Files.count(Source) == 1 && Files[Source] == zst);
  Require(Files.count(Temp) == 0);
  if (!ok) {
    Require(Files.count(Target) == 0);
    Require(!must_accept || Fault.any());
    return;
  }
  Require(Files.size() == 2);
  const std::string& written = Files[Target];
  Require(written.size() == entry.size && Sha256Hex(written) == entry.sha256);
  if (have_reference) Require(written == content);
}
}  // namespace
