#pragma once
// A stand-in frame source for the video's decoder calls (VideoCalls): frames made up in memory
// with timestamps, laid out as a real decoder may deliver them (bottom-up, padded below a display
// aperture, any frame rate), through the software or the graphics-card way.
//
// A frame is a picture a screenshot can check: the top 40 % of rows sky blue, the rest dark green,
// a yellow bar 1/20 of the width wide that moves right by one bar width per frame, and, below a
// display aperture, magenta padding rows that must never show.
#include <cstdint>
#include <string>
#include <vector>

#include "ui/video_decode.h"

struct SyntheticVideo {
  // The video's own size; the decoder delivers the size asked for unless it refuses scaling.
  uint32_t width = 960, height = 600;
  uint32_t padding_rows = 0;  // extra rows below the display aperture
  bool bottom_up = false;
  bool has_frame_rate = true;
  uint64_t frame_rate = (30ull << 32) | 1;
  int frames_per_pass = 480;
  int64_t frame_step = 333333;  // timestamps are index × frame_step
  // The ways the decoder can be opened.
  bool device_available = false;
  bool scaled_output = true;     // false: scaled output is refused, the own size is not
  bool any_output = true;        // false: every output type is refused
  // Failures and oddities while reading.
  int passes_with_frames = 1000000;  // later passes end at once without a frame
  int fail_read_at = -1;             // the read with this number (from 0) fails
  int fail_seek_at_pass = -1;
  int change_size_at = -1;           // from this frame of the first pass on, frames are 640 × 400
  bool short_frames = false;         // the buffer is one row shorter than its format says
  bool type_unreadable = false;      // the output type cannot be read
  bool map_fails = false;            // a staging texture cannot be mapped
  bool library_starts = true;
  bool animations_on = true;
  bool libraries_present = true;
  // Called at every sample read with its number (from 0), e.g. to let a fake clock run.
  void (*on_read)(int read_number) = nullptr;

  // What happened.
  int reads = 0, passes = 0, seeks = 0, opens = 0, closes = 0, staged = 0;
  // Each must be undone as often as it was done.
  int samples_given = 0, samples_released = 0, locks = 0, unlocks = 0, maps = 0, unmaps = 0;
  std::vector<std::wstring> open_attempts;  // "device WxH", "software WxH"
};
extern SyntheticVideo Synthetic;

// The frame source's calls, with every other video call as the system has it.
VideoCallTable SyntheticVideoCalls();

// The colour (0xRRGGBB) of pixel (x, y) of frame `index` in a width × height picture.
uint32_t SyntheticColour(int index, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
inline constexpr uint32_t SyntheticSky = 0x3080C0, SyntheticGround = 0x205020, SyntheticBar = 0xF0D020,
                          SyntheticPadding = 0xFF00FF;
