#pragma once
// Patches: the new content of a large file made from its old content and a small download. The
// manifest names each patch with a line "petic OLDSHA NEWSHA PZSHA PZSIZE": the content whose
// SHA-256 is NEWSHA can be made from the content OLDSHA with the patch stored, like every other
// compressed file, at "f/<PZSHA>.zst" (PZSIZE bytes). It is downloaded, resumed and checked
// exactly as a ".zst"; only its last step differs, and that step reads the old file without ever
// writing it.
//
// The patch format, version 1. NEW is cut into segments of at most PatchSegmentLimit bytes; each
// segment is made from a slice of OLD of at most PatchSliceLimit bytes that holds what the
// segment shares with OLD (the publisher finds where its content lies: inserted bytes earlier in
// the file shift it). A patch is the segments in order, each one two frames, all integers
// little-endian:
//
//   1. a zstd skippable frame: magic 0x184D2A5E (4 bytes), payload size 28 (4 bytes), then
//        "VRNP"          4 bytes
//        slice_offset    8 bytes   where the slice starts in OLD
//        slice_length    8 bytes   its length, 0 to PatchSliceLimit
//        segment_size    8 bytes   the bytes of NEW this segment makes, 1 to PatchSegmentLimit
//   2. one zstd frame whose content is exactly those segment_size bytes, compressed with the
//      slice as its prefix (ZSTD_CCtx_refPrefix; the decoder gives the same slice to
//      ZSTD_DCtx_refPrefix) and a window of at most 2^27 bytes.
//
// NEW is the segments' contents one after the other; the patch ends with the last segment's
// frame. A patch of an empty NEW has no segment. Two frames per segment keep the whole patch a
// valid zstd stream, and let the decoder check every slice before it touches OLD.
//
// The decoder treats a patch as untrusted bytes even though the manifest's signature covers it:
// every slice must lie inside OLD, every segment within its limit and within what NEW has left,
// every frame must end exactly where its segment does, and its window stays within 2^27 bytes.
// Its memory: one segment's output (PatchSegmentLimit), the decompressor's own tables and a read
// buffer; OLD is read through a read-only mapping, which costs address space, not memory.
#include <cstdint>
#include <string>

#include "update/decompress.h"
#include "update/manifest.h"

inline constexpr uint32_t PatchFrameMagic = 0x184D2A5E;
inline constexpr uint64_t PatchSegmentLimit = uint64_t{16} << 20;
inline constexpr uint64_t PatchSliceLimit = uint64_t{32} << 20;
// The skippable frame before each segment: magic, payload size, then the 28 bytes of payload.
inline constexpr size_t PatchHeaderSize = 8 + 28;

// A download that comes as a patch: `patch` makes its content from the file `old_file`, whose
// content was found to be the patch's old one. No patch: the whole ".zst".
struct PatchRoute {
  const ManifestPatch* patch = nullptr;
  std::wstring old_file;
};

// Applies the patch in `patch_file` (complete, its hash already checked) to `old_file` and writes
// the result to `target` + ".tmp" with ordinary writes; checks that it is exactly entry.size
// bytes with SHA-256 entry.sha256, flushes it and moves it onto `target`, as DecompressAndVerify
// does. `old_file` is only read. False on any failure or a stop, with the reason logged and the
// temporary file gone; `target` then does not exist.
bool ApplyPatch(const std::wstring& patch_file, const std::wstring& old_file, const std::wstring& target,
                const ManifestEntry& entry, DownloadMemory& memory);
