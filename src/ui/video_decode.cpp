/*
 * Turns the embedded video into top-down rows of 4-byte pixels in a caller's buffer, reaching the
 * platform through the VideoCalls table. OpenDecoder sets up a VideoDecoder, ReadFrameFormat then
 * derives the layout that the copying functions rely on, and CloseDecoder ends its use. A hardware
 * frame takes two calls with a staging slot in between; a software frame is locked, copied and
 * unlocked in one. Platform failures travel as a VideoResult until they become a text, and an
 * empty text means success.
 */
#include "ui/video_decode.h"

#include <cstring>

#include "base/format.h"
#include "base/log.h"
#include "base/options.h"
#include "platform/window.h"

// Entries match the members of VideoCallTable by position alone. Some neighbours in type, such as
// release_sample and unlock_sample, or release_staging and close_handle, share a signature, so
// swapping them would still compile.
VideoCallTable SystemVideoCalls() {
  return {QueryClientAreaAnimation, LoadVideoLibraries,  StartMediaLibrary, StopMediaLibrary,  NewDecoderHandle, CreateVideoDevice,
          OpenVideoReader,     ReadRawFrameType,  ReadVideoSample,   ReleaseVideoSample, SeekVideoToStart,
          LockVideoSample,     UnlockVideoSample, StageVideoSample,  MapStagingSlot,   UnmapStagingSlot,
          ReleaseStagingSlots, CloseDecoderHandle, PostVideoFrame};
}

VideoCallTable VideoCalls = SystemVideoCalls();

std::wstring VideoErrorText(const VideoResult& r, bool scaled) {
  switch (r.step) {
    case VideoStep::None: return L"";
    case VideoStep::Startup: return L"MFStartup";
    case VideoStep::NoDirect3D: return L"d3d11.dll lipseste";
    case VideoStep::Direct3DDevice: return FormatText(L"D3D11 0x%08lX", r.code);
    case VideoStep::NoResource: return L"resursa video lipseste";
    case VideoStep::Memory: return L"memorie";
    case VideoStep::ComStream: return L"CreateStreamOnHGlobal";
    case VideoStep::ByteStream: return FormatText(L"MFCreateMFByteStreamOnStream 0x%08lX", r.code);
    case VideoStep::Attributes: return L"MFCreateAttributes";
    case VideoStep::SourceReader: return FormatText(L"MFCreateSourceReaderFromByteStream 0x%08lX", r.code);
    case VideoStep::MediaType: return L"MFCreateMediaType";
    case VideoStep::OutputRefused:
      return FormatText(L"decodorul H.264 refuza RGB32%ls (0x%08lX)", scaled ? L" scalat" : L"", r.code);
    case VideoStep::ReadSample: return FormatText(L"ReadSample 0x%08lX", r.code);
    case VideoStep::Seek: return FormatText(L"SetCurrentPosition 0x%08lX", r.code);
    case VideoStep::NotOnCard: return L"cadrul nu e pe placa video";
    case VideoStep::TextureSize: return L"marimea texturii";
    case VideoStep::StagingTexture: return L"textura staging";
    case VideoStep::Map: return L"Map";
    case VideoStep::ContiguousBuffer: return L"ConvertToContiguousBuffer";
    case VideoStep::Lock: return L"Lock";
  }
  return L"?";
}

bool OpenDecoder(VideoDecoder& decoder, std::wstring& error) {
  // Clears the hardware flag and adapter name of an earlier use. An earlier handle is overwritten,
  // not closed, so CloseDecoder has to come first.
  decoder = VideoDecoder();
  decoder.handle = VideoCalls.new_handle();
  if (!decoder.handle) {
    error = L"memorie";
    return false;
  }
  const uint32_t width = static_cast<uint32_t>(ClientWidth), height = static_cast<uint32_t>(ClientHeight);

  VideoResult r = VideoCalls.create_device(decoder.handle, decoder.adapter_name);
  // Skipped when the device failed, so `r` still holds the first failure for the log below.
  if (r.ok()) r = VideoCalls.open_reader(decoder.handle, VideoResource, true, width, height);
  if (r.ok()) {
    decoder.hardware = true;
    Log(L"video: decodare pe placa video (%ls), %dx%d", decoder.adapter_name, ClientWidth, ClientHeight);
    return true;
  }
  Log(L"video: decodare software (placa video: %ls)", VideoErrorText(r, true));

  r = VideoCalls.open_reader(decoder.handle, VideoResource, false, width, height);
  if (r.ok()) return true;
  Log(L"video: %ls => scaleaza fereastra (mai lent)", VideoErrorText(r, true));

  // Size 0 × 0 leaves the video unscaled, hence `scaled` is false in the error text below.
  r = VideoCalls.open_reader(decoder.handle, VideoResource, false, 0, 0);
  if (r.ok()) return true;
  error = VideoErrorText(r, false);
  // The attempts share one handle, so it is closed only after the last of them has failed.
  CloseDecoder(decoder);
  return false;
}

bool FrameFormatFrom(const RawFrameType& type, int64_t duration, FrameFormat& format) {
  // The size packs the width in the high half and the height in the low: 0x0000078000000438 is
  // 1920 × 1080.
  const uint32_t width = static_cast<uint32_t>(type.frame_size >> 32);
  const uint32_t height = static_cast<uint32_t>(type.frame_size);
  // A side beyond any real video's is a broken decoder; its buffer would not even be allocated.
  if (!type.has_frame_size || width == 0 || height == 0 || width > MaxFrameSide || height > MaxFrameSide) return false;
  // Filled apart and assigned at the end, so a refused type leaves the caller's `format` as it
  // was.
  FrameFormat f;
  f.width = width;
  f.height = height;
  // The signed cast keeps a bottom-up stride negative: 0xFFFFE200 becomes -7680, which is 1920
  // pixels of 4 bytes.
  f.stride = type.has_stride ? static_cast<int32_t>(type.stride) : static_cast<int32_t>(width * 4);
  f.visible_height = height;
  // Only the height is taken: a decoder that pads the frame (1080 rows coded as 1088) pads at
  // the bottom.
  if (type.has_aperture && type.aperture_height > 0 && static_cast<uint32_t>(type.aperture_height) <= height) {
    f.visible_height = static_cast<uint32_t>(type.aperture_height);
  }
  const uint32_t numerator = static_cast<uint32_t>(type.frame_rate >> 32);
  const uint32_t denominator = static_cast<uint32_t>(type.frame_rate);
  f.frame_duration = duration;
  if (type.has_frame_rate && numerator != 0 && denominator != 0) {
    // Widened before multiplying, since the product outgrows 32 bits: 30000/1001 frames per second
    // gives 1001 × 10000000 / 30000 = 333666 units.
    f.frame_duration = static_cast<int64_t>(denominator) * 10000000 / static_cast<int64_t>(numerator);
  }
  // Also catches a rate so high that the division gives 0, and an unusable `duration` from the
  // caller.
  if (f.frame_duration < 1 || f.frame_duration > 10000000) f.frame_duration = DefaultFrameDuration;
  format = f;
  return true;
}

std::wstring ReadFrameFormat(const VideoDecoder& decoder, int64_t duration, FrameFormat& format) {
  RawFrameType type;
  if (!VideoCalls.read_frame_type(decoder.handle, type) || !FrameFormatFrom(type, duration, format)) {
    return L"tipul cadrului";
  }
  return L"";
}

bool CopyFrameRows(const uint8_t* data, uint32_t length, const FrameFormat& format, uint8_t* buffer, size_t size) {
  // Widened before the sign changes, because the lowest 32-bit value has no positive counterpart
  // in 32 bits.
  const uint64_t pitch = format.stride < 0 ? -static_cast<int64_t>(format.stride) : format.stride;
  const uint64_t row = static_cast<uint64_t>(format.width) * 4;
  // The data must cover the full height, not just the visible rows, because a bottom-up frame
  // keeps its top rows at the end. With a stride of 7680 and 1088 rows that is 8355840 bytes.
  if (pitch * format.height > length || pitch < row || row * format.visible_height > size) return false;
  for (uint32_t i = 0; i < format.visible_height; ++i) {
    // `data` is the lowest address in both directions. Bottom-up with height 1088 and 1080 visible
    // rows, output row 0 comes from source row 1087 and row 1079 from source row 8, so the padding
    // in rows 0 to 7 is left out.
    const uint32_t source = format.stride >= 0 ? i : format.height - 1 - i;
    std::memcpy(buffer + i * row, data + source * pitch, row);
  }
  return true;
}

// Asks for the visible rows only, as many as ReadStagingTexture later takes from the slot.
std::wstring StageHardwareFrame(VideoDecoder& decoder, VideoSample* sample, int slot, const FrameFormat& format) {
  return VideoErrorText(
      VideoCalls.stage_sample(decoder.handle, sample, slot, format.width, format.visible_height), true);
}

std::wstring ReadStagingTexture(VideoDecoder& decoder, int slot, const FrameFormat& format,
                                std::vector<uint8_t>& buffer) {
  const uint8_t* data = nullptr;
  uint32_t pitch = 0;
  const VideoResult r = VideoCalls.map_staging(decoder.handle, slot, data, pitch);
  if (!r.ok()) return L"Map";
  const size_t row = static_cast<size_t>(format.width) * 4;
  // The slot is mapped by now, so this exit has to unmap it as well. The buffer is not grown here:
  // the caller sizes it for the format beforehand.
  if (!data || pitch < row || buffer.size() < row * format.visible_height) {
    VideoCalls.unmap_staging(decoder.handle, slot);
    return L"Map";
  }
  // Copied row by row because the mapped pitch may be wider than the packed rows of the buffer.
  for (uint32_t i = 0; i < format.visible_height; ++i) std::memcpy(buffer.data() + i * row, data + i * static_cast<size_t>(pitch), row);
  VideoCalls.unmap_staging(decoder.handle, slot);
  return L"";
}

std::wstring CopySoftwareFrame(VideoSample* sample, const FrameFormat& format, std::vector<uint8_t>& buffer) {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  const VideoResult r = VideoCalls.lock_sample(sample, data, length);
  if (!r.ok()) return VideoErrorText(r, true);
  // The outcome is kept in a variable so that the sample is unlocked whether or not the copy
  // succeeded; null data counts as a wrong size.
  const bool copied = data && CopyFrameRows(data, length, format, buffer.data(), buffer.size());
  VideoCalls.unlock_sample(sample);
  return copied ? L"" : L"marimea cadrului";
}

// Only the handle is cleared; `hardware` and `adapter_name` keep their values until the next
// OpenDecoder.
void CloseDecoder(VideoDecoder& decoder) {
  VideoCalls.close_handle(decoder.handle);
  decoder.handle = nullptr;
}
