#pragma once
// The patch format, version 1, as the publisher writes it and the launcher reads it. NEW is cut
// into segments of at most PatchSegmentLimit bytes; each segment is made from a slice of OLD of
// at most PatchSliceLimit bytes that holds what the segment shares with OLD (the publisher finds
// where its content lies: inserted bytes earlier in the file shift it). A patch is the segments
// in order, each one two frames, all integers little-endian:
//
//   1. a zstd skippable frame, the segment's header: magic 0x184D2A5E (4 bytes), payload size 28
//      (4 bytes), then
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
// Here: the header's one encoder and one parser, for the publisher and the launcher alike.
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr uint32_t PatchFrameMagic = 0x184D2A5E;
inline constexpr uint64_t PatchSegmentLimit = uint64_t{16} << 20;
inline constexpr uint64_t PatchSliceLimit = uint64_t{32} << 20;
// The skippable frame before each segment: magic, payload size, then the 28 bytes of payload.
inline constexpr size_t PatchHeaderSize = 8 + 28;

struct PatchSegmentHeader {
  uint64_t slice_offset = 0;
  uint64_t slice_length = 0;
  uint64_t segment_size = 0;
};

// The PatchHeaderSize bytes that open the segment `header` describes, written as they are given:
// the publisher keeps within the limits, and a test may write a header that does not.
std::string EncodePatchHeader(const PatchSegmentHeader& header);

// What ParsePatchHeader found wrong, in the order it looks.
enum class PatchHeaderFault {
  None,
  Short,       // fewer than PatchHeaderSize bytes
  NotAHeader,  // another magic, payload size or tag
  Slice,       // slice_length over PatchSliceLimit
  Segment,     // segment_size 0 or over PatchSegmentLimit
};

// Reads the header at the start of `data` (`size` bytes available) into `header`. Only what the
// header alone can tell is checked; whether the slice lies inside OLD and the segment within what
// NEW has left is the reader's to check. `header` is filled whenever the fault is None, Slice or
// Segment.
PatchHeaderFault ParsePatchHeader(const void* data, size_t size, PatchSegmentHeader& header);
