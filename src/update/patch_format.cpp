#include "update/patch_format.h"

#include <cstring>

namespace {
constexpr char Tag[4] = {'V', 'R', 'N', 'P'};

void PutLittleEndian(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint64_t LittleEndian(const unsigned char* p, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}
}  // namespace

std::string EncodePatchHeader(const PatchSegmentHeader& header) {
  std::string out;
  out.reserve(PatchHeaderSize);
  PutLittleEndian(out, PatchFrameMagic, 4);
  PutLittleEndian(out, PatchHeaderSize - 8, 4);
  out.append(Tag, sizeof Tag);
  PutLittleEndian(out, header.slice_offset, 8);
  PutLittleEndian(out, header.slice_length, 8);
  PutLittleEndian(out, header.segment_size, 8);
  return out;
}

PatchHeaderFault ParsePatchHeader(const void* data, size_t size, PatchSegmentHeader& header) {
  if (size < PatchHeaderSize) return PatchHeaderFault::Short;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  if (LittleEndian(p, 4) != PatchFrameMagic || LittleEndian(p + 4, 4) != PatchHeaderSize - 8 ||
      std::memcmp(p + 8, Tag, sizeof Tag) != 0) {
    return PatchHeaderFault::NotAHeader;
  }
  header.slice_offset = LittleEndian(p + 12, 8);
  header.slice_length = LittleEndian(p + 20, 8);
  header.segment_size = LittleEndian(p + 28, 8);
  if (header.slice_length > PatchSliceLimit) return PatchHeaderFault::Slice;
  if (header.segment_size == 0 || header.segment_size > PatchSegmentLimit) return PatchHeaderFault::Segment;
  return PatchHeaderFault::None;
}
