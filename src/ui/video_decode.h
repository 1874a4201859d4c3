#pragma once
// From the MP4 stored in the executable to frames of 32-bit RGB pixels at the client size, for
// the playback thread.
//
// Three ways are tried, in this order, each logging why the next one was needed: decoding on the
// graphics card, its video processor converting and scaling to the client size; decoding in
// software, still scaled by the decoder; the video at its own size, the window scaling every
// frame. All of it runs on the video thread.
//
// Reading a frame:
//   ReadFrameFormat at the first sample and whenever the reader reports a new type;
//   hardware: StageHardwareFrame for each sample into alternating slots, ReadStagingTexture of
//             the other slot one frame later, so that mapping never waits for a copy in flight;
//   software: CopySoftwareFrame for each sample.
// Each returns an empty text on success, else the text that names the failing step.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/video.h"

// The video's system calls; tests put a stand-in frame source here.
struct VideoCallTable {
  bool (*query_animation)(bool& on);  // whether the system wants animations inside windows
  bool (*load_libraries)();
  VideoResult (*start_library)();
  void (*stop_library)();
  DecoderHandle* (*new_handle)();
  VideoResult (*create_device)(DecoderHandle* decoder, std::wstring& adapter_name);
  VideoResult (*open_reader)(DecoderHandle* decoder, int resource_id, bool use_device, uint32_t width, uint32_t height);
  bool (*read_frame_type)(DecoderHandle* decoder, RawFrameType& type);
  VideoResult (*read_sample)(DecoderHandle* decoder, SampleRead& read);
  void (*release_sample)(VideoSample* sample);
  VideoResult (*seek_to_start)(DecoderHandle* decoder);
  VideoResult (*lock_sample)(VideoSample* sample, const uint8_t*& data, uint32_t& length);
  void (*unlock_sample)(VideoSample* sample);
  VideoResult (*stage_sample)(DecoderHandle* decoder, VideoSample* sample, int slot, uint32_t width, uint32_t rows);
  VideoResult (*map_staging)(DecoderHandle* decoder, int slot, const uint8_t*& data, uint32_t& row_pitch);
  void (*unmap_staging)(DecoderHandle* decoder, int slot);
  void (*release_staging)(DecoderHandle* decoder);
  void (*close_handle)(DecoderHandle* decoder);
  // Tells the window that SharedFrame holds a new frame, or none any more.
  void (*frame_ready)();
};
extern VideoCallTable VideoCalls;  // the platform's calls unless a test replaced them
VideoCallTable SystemVideoCalls();

inline constexpr int VideoResource = 102;
inline constexpr int64_t DefaultFrameDuration = 333333;  // 1/30 s in 100 ns units
inline constexpr uint32_t MaxFrameSide = 16384;

struct VideoDecoder {
  DecoderHandle* handle = nullptr;
  bool hardware = false;  // frames arrive as textures on the graphics card
  std::wstring adapter_name;
};

struct FrameFormat {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t stride = 0;           // bytes between rows of a software frame; negative: bottom-up
  uint32_t visible_height = 0;  // the top rows that are shown
  int64_t frame_duration = DefaultFrameDuration;
};

// The text that names a failed step ("" for success); `scaled` tells a refused output type
// apart.
std::wstring VideoErrorText(const VideoResult& result, bool scaled);

// Sets up the device and the reader along the three ways; true with `decoder` ready, false with
// the last way's error text (and nothing left open).
bool OpenDecoder(VideoDecoder& decoder, std::wstring& error);

// The frame layout from the output type's attributes: stride default width × 4; the display
// aperture's height when it is within 1..height; the duration from a frame rate with both parts
// non-zero, else `duration`, and 1/30 s whenever the result is outside 100 ns..1 s. False when
// the frame size is missing, 0 or beyond MaxFrameSide.
bool FrameFormatFrom(const RawFrameType& type, int64_t duration, FrameFormat& format);
std::wstring ReadFrameFormat(const VideoDecoder& decoder, int64_t duration, FrameFormat& format);

// Copies the visible rows of a software frame (`length` bytes at `data`) into `buffer` (`size`
// bytes, to hold width × visible height × 4, rows from the top), turning a bottom-up frame
// upright. False when the data is shorter than its format says, its rows are narrower than the
// width, or the buffer is too small.
bool CopyFrameRows(const uint8_t* data, uint32_t length, const FrameFormat& format, uint8_t* buffer, size_t size);

std::wstring StageHardwareFrame(VideoDecoder& decoder, VideoSample* sample, int slot, const FrameFormat& format);
std::wstring ReadStagingTexture(VideoDecoder& decoder, int slot, const FrameFormat& format, std::vector<uint8_t>& buffer);
std::wstring CopySoftwareFrame(VideoSample* sample, const FrameFormat& format, std::vector<uint8_t>& buffer);
void CloseDecoder(VideoDecoder& decoder);
