#pragma once
// The background video: a thread of its own decodes the clip stored in the executable and hands
// its frames to the window, paced by their timestamps, looping without a seam, asleep while the
// window is minimised. Whenever the video does not play (switched off, unsupported or failed) the
// still picture stays, and the log holds one line ending in "=> primul cadru".
//
// The window thread talks to the video thread only through the two events (a stop, and whether
// the window is visible); the video thread talks to the window only through SharedFrame and the
// posted frame message. Every wait of the video thread also watches the stop event, so a stop
// takes effect within one frame or one sample read.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sync.h"

extern WaitObject* VideoStopEvent;     // signalled: the thread is to end
extern WaitObject* VideoVisibleEvent;  // not signalled while the window is minimised

// Statistics for the closing line. The counters below FramesShown belong to the video thread
// and are read only once it has ended.
extern bool HardwareDecoding;
extern std::atomic<uint64_t> FramesShown;
extern double DecodeMsTotal;      // from each sample request to its frame being ready
extern int64_t FirstPresentTime;  // PreciseNow of the first hand-over, 0 before
extern int64_t PausedTotal;       // 100 ns spent minimised after the first frame
extern uint64_t ProcessCpuAtVideoStart;
// Frames handed over later than one frame duration after they were due: what the player sees as
// a stutter; for measuring, not logged.
extern std::atomic<uint64_t> FramesLate;

// The clock and the waits of the playback; tests let time run as fast as the waits ask.
struct VideoClockTable {
  int64_t (*now)();
  WaitObject* (*create_timer)(bool high_resolution);
  bool (*arm_timer)(WaitObject* timer, int64_t delay);
  int (*wait_any)(WaitObject* const* objects, int count, uint32_t timeout_ms);
};
extern VideoClockTable VideoClock;
VideoClockTable SystemVideoClock();

// The playback clock of one thread (100 ns units on VideoClock.now) and its frame buffer.
struct PlaybackClock {
  int64_t origin = 0;          // when timestamp 0 of the current pass is due
  int64_t last_timestamp = 0;  // of the last frame handed over in this pass
  int64_t frame_duration = 333333;
  bool first_frame = true;     // no frame handed over yet
  bool wait_failed = false;    // the system could not carry out a wait: playback ends with a text
  WaitObject* timer = nullptr;
  std::vector<uint8_t> buffer;  // the frame being prepared: width × visible height × 4 bytes
  uint32_t width = 0;
  uint32_t visible_height = 0;
};

// On the window thread once the window and its timer exist: starts the thread unless the video
// is switched off ("--auto", "--fara-video", animations off in the system) or the media library
// is missing.
void StartVideo();
// On the window thread when the window is destroyed: stops the thread, waiting up to 3 s, and
// logs the statistics when it ended in time.
void StopVideo();
// The window was minimised (true) or shown at any other size.
void OnWindowSized(bool minimised);

void VideoThreadMain();
// Plays until stopped (empty result) or failed (the failure's text).
std::wstring PlayVideo();
// Waits until the frame in clock.buffer with timestamp `ts` is due and hands it over; false when
// a stop was asked for during the wait (nothing handed over).
bool PresentFrame(PlaybackClock& clock, int64_t ts);
