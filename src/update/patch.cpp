#include "update/patch.h"

// ZSTD_d_stableOutBuffer is in zstd's advanced API: with it the decompressor writes straight into
// the segment's buffer and keeps no window of its own, which a slice of up to 32 MiB would need.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "update/decompress.h"
#include "update/patch_format.h"
#include "update/stop.h"
#include "update/verified_output.h"

namespace {
constexpr size_t ReadSize = 1048576;

uint64_t LittleEndian(const uint8_t* p, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

// The patch file, read in large pieces; what one frame leaves unread stays for the next.
struct PatchInput {
  File file;
  std::vector<char>* buffer = nullptr;
  size_t pos = 0, end = 0;
  bool failed = false;
};

// Makes at least `wanted` bytes (at most the buffer) ready; false at the end of the file (or a
// read failure, which sets `failed`) before that many came.
bool Fill(PatchInput& in, size_t wanted) {
  std::vector<char>& b = *in.buffer;
  if (in.end - in.pos >= wanted) return true;
  std::memmove(b.data(), b.data() + in.pos, in.end - in.pos);
  in.end -= in.pos;
  in.pos = 0;
  while (in.end < wanted) {
    uint32_t got = 0;
    if (!ReadSome(in.file, b.data() + in.end, static_cast<uint32_t>(b.size() - in.end), got)) {
      in.failed = true;
      return false;
    }
    if (got == 0) return false;
    in.end += got;
  }
  return true;
}

// Reads one segment's header and checks it against the old file and what the new one has left.
bool ReadHeader(PatchInput& in, uint64_t old_size, uint64_t left, PatchSegmentHeader& h, const char*& fault) {
  if (!Fill(in, PatchHeaderSize)) {
    fault = in.failed ? "citire" : "antet trunchiat";
    return false;
  }
  const PatchHeaderFault parsed = ParsePatchHeader(in.buffer->data() + in.pos, in.end - in.pos, h);
  in.pos += PatchHeaderSize;
  if (parsed == PatchHeaderFault::NotAHeader || parsed == PatchHeaderFault::Short) {
    fault = "antet";
    return false;
  }
  if (parsed == PatchHeaderFault::Slice || h.slice_offset > old_size || h.slice_length > old_size - h.slice_offset) {
    fault = "felie in afara fisierului vechi";
    return false;
  }
  if (parsed == PatchHeaderFault::Segment || h.segment_size > left) {
    fault = "segment";
    return false;
  }
  return true;
}

// One call of the decompressor, which reads the old file's bytes through its view.
struct DecodeStep {
  ZSTD_DCtx* dctx;
  ZSTD_outBuffer* output;
  ZSTD_inBuffer* input;
  size_t result;
};

void RunDecodeStep(void* context) {
  DecodeStep& step = *static_cast<DecodeStep*>(context);
  step.result = ZSTD_decompressStream(step.dctx, step.output, step.input);
}

const char* const OldFileCut = "fisierul vechi s-a scurtat sau nu se mai poate citi";

// Decompresses one segment's frame into `out`, which it must fill exactly.
bool DecodeSegment(ZSTD_DCtx* dctx, PatchInput& in, const FileView& old, const PatchSegmentHeader& h, char* out,
                   const DownloadHalt* halt, const char*& fault) {
  const uint8_t* const slice = old.data + h.slice_offset;
  if (ZSTD_isError(ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only)) ||
      (h.slice_length > 0 && ZSTD_isError(ZSTD_DCtx_refPrefix(dctx, slice, h.slice_length)))) {
    fault = "zstd";
    return false;
  }
  // Only a frame of today's format: the library also reads frames of its old formats, which take
  // neither the window limit nor the stable output buffer.
  if (!Fill(in, 4) || LittleEndian(reinterpret_cast<const uint8_t*>(in.buffer->data() + in.pos), 4) != ZSTD_MAGICNUMBER) {
    fault = in.failed ? "citire" : "cadru";
    return false;
  }
  // The output buffer stays the same through the frame: the decompressor then uses it as its
  // window and keeps no window of its own.
  ZSTD_outBuffer output{out, static_cast<size_t>(h.segment_size), 0};
  for (;;) {
    if (in.pos == in.end && !Fill(in, 1)) {
      fault = in.failed ? "citire" : "cadru trunchiat";
      return false;
    }
    ZSTD_inBuffer input{in.buffer->data(), in.end, in.pos};
    DecodeStep step{dctx, &output, &input, 0};
    if (!ReadThroughView(old, RunDecodeStep, &step)) {
      fault = OldFileCut;  // another program cut the old file shorter while it was read, or the disk failed
      return false;
    }
    const size_t result = step.result;
    in.pos = input.pos;
    if (ZSTD_isError(result)) {
      Log(L"zstd: %hs", ZSTD_getErrorName(result));
      fault = "zstd";
      return false;
    }
    if (result == 0) break;
    if (StopNow(halt) != StopReason::None) {
      fault = "oprit";
      return false;
    }
  }
  if (output.pos != h.segment_size) {
    fault = "segment scurt";
    return false;
  }
  return true;
}

bool PrepareDecoder(DownloadMemory& memory) {
  // A whole file's decompression may have left a window of several MiB in the decompressor, and
  // output blocks beside it; a patch needs neither, and its segment takes their place.
  if (memory.decoder && ZSTD_sizeof_DCtx(memory.decoder) > (size_t{1} << 20)) {
    ZSTD_freeDCtx(memory.decoder);
    memory.decoder = nullptr;
  }
  std::vector<std::vector<char>>().swap(memory.blocks);
  if (!memory.decoder && !(memory.decoder = ZSTD_createDCtx())) return false;
  if (memory.input.size() != ReadSize) memory.input.resize(ReadSize);
  return !ZSTD_isError(ZSTD_DCtx_reset(memory.decoder, ZSTD_reset_session_and_parameters)) &&
         !ZSTD_isError(ZSTD_DCtx_setParameter(memory.decoder, ZSTD_d_windowLogMax, WindowLogLimit)) &&
         !ZSTD_isError(ZSTD_DCtx_setParameter(memory.decoder, ZSTD_d_stableOutBuffer, 1));
}
}  // namespace

PatchResult ApplyPatch(const std::wstring& patch_file, const std::wstring& old_file, const std::wstring& target,
                       const ManifestEntry& entry, DownloadMemory& memory, const DownloadHalt* halt) {
  FileView old;
  if (!MapForReading(old_file, old)) {
    Log(L"petic %hs: fisierul vechi nu se poate citi (eroare %lu)", entry.path, LastError());
    return PatchResult::PatchFault;
  }
  PatchInput in;
  in.buffer = &memory.input;
  if (!PrepareDecoder(memory)) {
    Log(L"petic %hs: fara memorie pentru decompresie", entry.path);
    return PatchResult::DiskFault;
  }
  VerifiedOutput out;
  if (!OpenForReading(patch_file, Share::Read, true, in.file) || !BeginOutput(target, out)) {
    Log(L"petic %hs: dosarul descarcarilor nu se poate folosi (eroare %lu)", entry.path, LastError());
    return PatchResult::DiskFault;
  }
  std::vector<char> segment;
  uint64_t total = 0;
  const char* fault = nullptr;
  bool write_failed = false;  // with a failed read of the patch, the disk's fault, not the patch's
  while (!fault) {
    if (!Fill(in, 1)) {
      if (in.failed) fault = "citire";
      break;  // the patch ends here
    }
    PatchSegmentHeader h;
    if (!ReadHeader(in, old.size, entry.size - total, h, fault)) break;
    if (segment.size() < h.segment_size) segment.resize(static_cast<size_t>(h.segment_size));
    const bool decoded = DecodeSegment(memory.decoder, in, old, h, segment.data(), halt, fault);
    LetGoOfRange(old, h.slice_offset, h.slice_length);
    if (!decoded) break;
    if (!TakeOutput(out, HashWork, segment.data(), h.segment_size) ||
        !TakeOutput(out, WriteWork, segment.data(), h.segment_size)) {
      fault = "scriere";
      write_failed = true;
      break;
    }
    total += h.segment_size;
    if (StopNow(halt) != StopReason::None) fault = "oprit";
  }
  CloseFile(in.file);
  Unmap(old);
  if (fault == OldFileCut) {  // the decompressor was left in the middle of a call
    ZSTD_freeDCtx(memory.decoder);
    memory.decoder = nullptr;
  }
  if (fault) Log(L"petic %hs: %hs dupa %llu octeti", entry.path, fault, total);
  bool disk_fault = false;
  if (EndOutput(out, !fault, total, true, entry, &disk_fault)) return PatchResult::Made;
  if (StopNow(halt) != StopReason::None) return PatchResult::Stopped;
  return disk_fault || write_failed || in.failed ? PatchResult::DiskFault : PatchResult::PatchFault;
}
