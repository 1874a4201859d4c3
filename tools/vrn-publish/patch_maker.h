#pragma once
// Makes a patch, in the format the launcher's ApplyPatch reads (src/update/patch_format.h), that turns
// one content into another: NEW cut into segments of at most PatchSegmentLimit bytes, each one
// compressed with the slice of OLD (at most PatchSliceLimit bytes) where that segment's content
// lies, after the skippable frame that names the slice.
//
// Finding the slice: bytes inserted or removed earlier in the file shift the content that follows,
// so the same offset in OLD is often the wrong place. Both files are cut at content-defined
// anchors (where a rolling hash of the last 48 bytes has 11 chosen bits zero, about one every
// 2 KiB); each anchor is known by a hash of the 64 bytes before it. OLD's anchors are indexed
// once; a segment's own anchors found in OLD vote for how far its content moved, and the slice is
// centred on where the most votes put it.
//
// The same inputs at the same level always give the same bytes (one thread, no time or
// randomness), so a republished patch keeps its name. OLD is read through a read-only mapping and
// NEW one segment at a time: the memory is one segment, OLD's anchor index (16 bytes per anchor,
// at most one per 512 bytes of OLD) and zstd's tables.
#include <cstdint>
#include <string>

namespace vrn_publish {

struct PatchMade {
  uint64_t size = 0;   // bytes written
  std::string sha256;  // of those bytes
  uint64_t segments = 0;
};

// Writes the patch from `old_file` to `new_file` (`new_size` bytes, as hashed before) at zstd
// `level` to `out_fd`. False with `error` on a read, write or zstd failure, or when NEW is not
// `new_size` bytes any more.
bool WritePatch(const std::string& old_file, const std::string& new_file, uint64_t new_size, int level, int out_fd,
                PatchMade& made, std::string& error);

}  // namespace vrn_publish
