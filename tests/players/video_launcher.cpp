// The launcher with the stand-in frame source behind its window instead of Media Foundation: how
// playback is seen on screen under Wine, whose decoder refuses the RGB32 output the launcher asks
// for. Everything else is the real launcher (resources, window, update run, log).
//
// Set from the environment:
//   VRN_TEST_VIDEO         the frames' layout, comma-separated: "bottom-up" (rows stored from the
//                          bottom), "padded" (8 padding rows below a display aperture),
//                          "unscaled" (the decoder refuses scaling: 960 × 600 frames that the
//                          window scales); "plain" or nothing for none of them
//   VRN_TEST_VIDEO_FRAMES  frames per pass of the loop (default 480: 16 s at 30 frames a second)
//   VRN_TEST_VIDEO_COUNTS  a file that gets "shown N" and "late M" (FramesShown, FramesLate) when
//                          playback ends
//   VRN_TEST_VIDEO_LIVE    a file rewritten the same way after every frame handed over, for
//                          watching playback from outside while it runs
// An unknown layout word or a frame count that is not a positive number ends the program with 2
// before anything starts: a typo must not pass for a plain run.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/startup.h"
#include "support/synthetic_video.h"
#include "ui/video.h"
#include "ui/video_decode.h"

namespace {
VideoCallTable Frames;  // the frame source's own calls, which the wrappers below pass on to

void WriteCounts(const char* variable) {
  const char* path = std::getenv(variable);
  if (!path || !*path) return;
  char text[64];
  const int n = std::snprintf(text, sizeof text, "shown %llu\nlate %llu\n",
                              static_cast<unsigned long long>(FramesShown.load()),
                              static_cast<unsigned long long>(FramesLate.load()));
  // One write: a reader sees the file empty or whole, never half a number.
  if (std::FILE* f = std::fopen(path, "wb")) {
    std::fwrite(text, 1, static_cast<size_t>(n), f);
    std::fclose(f);
  }
}

void FrameReadyCounted() {
  Frames.frame_ready();
  WriteCounts("VRN_TEST_VIDEO_LIVE");
}

// PlayVideo closes the decoder as its last step, however playback ended.
void CloseHandleCounted(DecoderHandle* decoder) {
  Frames.close_handle(decoder);
  WriteCounts("VRN_TEST_VIDEO_COUNTS");
}

bool Configure() {
  const char* layout = std::getenv("VRN_TEST_VIDEO");
  std::string words = layout ? layout : "";
  words += ',';
  for (size_t start = 0, comma; (comma = words.find(',', start)) != std::string::npos; start = comma + 1) {
    const std::string word = words.substr(start, comma - start);
    if (word.empty() || word == "plain") {
    } else if (word == "bottom-up") {
      Synthetic.bottom_up = true;
    } else if (word == "padded") {
      Synthetic.padding_rows = 8;
    } else if (word == "unscaled") {
      Synthetic.scaled_output = false;
    } else {
      std::fprintf(stderr, "VRN_TEST_VIDEO: unknown layout '%s'\n", word.c_str());
      return false;
    }
  }
  if (const char* frames = std::getenv("VRN_TEST_VIDEO_FRAMES")) {
    char* end = nullptr;
    const long n = std::strtol(frames, &end, 10);
    if (end == frames || *end || n <= 0 || n > 100000) {
      std::fprintf(stderr, "VRN_TEST_VIDEO_FRAMES: not a frame count: '%s'\n", frames);
      return false;
    }
    Synthetic.frames_per_pass = static_cast<int>(n);
  }
  return true;
}
}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show_command) {
  if (!Configure()) return 2;
  Frames = SyntheticVideoCalls();
  VideoCalls = Frames;
  VideoCalls.frame_ready = FrameReadyCounted;
  VideoCalls.close_handle = CloseHandleCounted;
  return LauncherMain(show_command);
}
