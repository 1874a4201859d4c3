#include "ui/video.h"

#include <mutex>

#include "base/log.h"
#include "base/options.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/window.h"
#include "ui/compose.h"
#include "ui/video_decode.h"

WaitObject* VideoStopEvent = nullptr;
WaitObject* VideoVisibleEvent = nullptr;
bool HardwareDecoding = false;
std::atomic<uint64_t> FramesShown{0};
double DecodeMsTotal = 0;
int64_t FirstPresentTime = 0;
int64_t PausedTotal = 0;
uint64_t ProcessCpuAtVideoStart = 0;
std::atomic<uint64_t> FramesLate{0};

VideoClockTable SystemVideoClock() { return {PreciseNow, CreatePacingTimer, ArmTimer, WaitForAny}; }
VideoClockTable VideoClock = SystemVideoClock();

namespace {
// The thread is detached; it signals VideoThreadEnded as its last act, so that StopVideo can wait
// for it with a limit and abandon it after that.
bool VideoThreadStarted = false;
WaitObject* VideoThreadEnded = nullptr;
uint64_t VideoThreadCpu = 0;  // the thread's own processor time, taken as it ends

constexpr int64_t ReanchorAfter = 5000000;  // a frame half a second late re-anchors the clock
constexpr uint32_t StopWaitMs = 3000;

bool IsSignalled(WaitObject* object) { return VideoClock.wait_any(&object, 1, 0) == 0; }

// Ends playback as a failure does (its text, the still picture back, the log line); looping on
// a wait that fails would spin a core.
const wchar_t WaitFailedText[] = L"asteptare esuata";

// True when the stop was asked for, or the look at it failed (then noted in `clock`).
bool StopRequested(PlaybackClock& clock) {
  WaitObject* stop = VideoStopEvent;
  const int woke = VideoClock.wait_any(&stop, 1, 0);
  if (woke == WaitFailed) clock.wait_failed = true;
  return woke != WaitTimedOut;
}

double Seconds(int64_t ticks) { return static_cast<double>(ticks) / 10000000.0; }

// Releases a sample on every path out of a turn.
struct HeldSample {
  VideoSample* sample = nullptr;
  ~HeldSample() { VideoCalls.release_sample(sample); }
};

void CloseVideoEvents() {
  for (WaitObject** event : {&VideoStopEvent, &VideoVisibleEvent, &VideoThreadEnded}) {
    CloseWaitObject(*event);
    *event = nullptr;
  }
}
}  // namespace

bool PresentFrame(PlaybackClock& clock, int64_t ts) {
  if (clock.first_frame) {
    clock.origin = VideoClock.now() - ts;
    clock.first_frame = false;
    FirstPresentTime = VideoClock.now();
  }
  const int64_t due = clock.origin + ts;
  if (VideoClock.now() - due > ReanchorAfter) {
    // Late frames are not caught up: this one shows at once and the clock starts again from it.
    clock.origin = VideoClock.now() - ts;
  } else {
    const int64_t remaining = due - VideoClock.now();
    WaitObject* stop = VideoStopEvent;
    int woke;
    if (remaining <= 0) {
      woke = VideoClock.wait_any(&stop, 1, 0);
    } else if (clock.timer && VideoClock.arm_timer(clock.timer, remaining)) {
      WaitObject* both[2] = {stop, clock.timer};
      woke = VideoClock.wait_any(both, 2, WaitForever);
    } else {
      const int64_t ms = (remaining + 9999) / 10000;
      // Never as long as "for ever": a timestamp far ahead still ends its wait some day.
      woke = VideoClock.wait_any(&stop, 1, ms < WaitForever ? static_cast<uint32_t>(ms) : WaitForever - 1);
    }
    if (woke == WaitFailed) clock.wait_failed = true;
    if (woke == 0 || woke == WaitFailed) return false;
  }
  if (VideoClock.now() - due > clock.frame_duration) ++FramesLate;
  clock.last_timestamp = ts;
  {
    std::lock_guard<std::mutex> lock(VideoFrameLock);
    SharedFrame.pixels.swap(clock.buffer);
    SharedFrame.width = clock.width;
    SharedFrame.height = clock.visible_height;
    SharedFrame.ready = true;
  }
  const size_t size = static_cast<size_t>(clock.width) * clock.visible_height * 4;
  if (clock.buffer.size() != size) clock.buffer.assign(size, 0);
  ++FramesShown;
  VideoCalls.frame_ready();
  return true;
}

std::wstring PlayVideo() {
  VideoDecoder decoder;
  std::wstring result;
  if (!OpenDecoder(decoder, result)) return result;
  HardwareDecoding = decoder.hardware;

  PlaybackClock clock;
  clock.timer = VideoClock.create_timer(true);
  if (!clock.timer) clock.timer = VideoClock.create_timer(false);
  clock.origin = VideoClock.now();
  FrameFormat format;
  bool have_format = false;
  int write_slot = 0;
  bool pending = false;
  int64_t pending_ts = 0;
  bool type_changed = false;  // reported with a read that brought no sample: kept for the next
  // Frames shown in this pass: a pass without any (a seek that silently failed, a decoder that
  // gives nothing more) would otherwise loop at once, for ever, on one core.
  uint64_t pass_frames = 0;
  auto present = [&](int64_t ts) {
    if (!PresentFrame(clock, ts)) return false;
    ++pass_frames;
    return true;
  };

  bool go_on = !StopRequested(clock);
  while (go_on) {
    if (!IsSignalled(VideoVisibleEvent)) {
      const int64_t t = VideoClock.now();
      WaitObject* both[2] = {VideoStopEvent, VideoVisibleEvent};
      const int woke = VideoClock.wait_any(both, 2, WaitForever);
      // Time minimised before the first frame is not time the video played through; a window
      // closed while minimised ends a pause too.
      if (!clock.first_frame && woke != WaitFailed) PausedTotal += VideoClock.now() - t;
      if (woke == WaitFailed) clock.wait_failed = true;
      if (woke != 1) break;
      // Go on from the frame after the last one instead of racing to catch up.
      clock.origin = VideoClock.now() - clock.last_timestamp;
    }

    const int64_t t_read = VideoClock.now();
    SampleRead read;
    const VideoResult r = VideoCalls.read_sample(decoder.handle, read);
    HeldSample held{read.sample};
    if (!r.ok()) {
      result = VideoErrorText(r, true);
      break;
    }

    if (read.end_of_stream) {
      if (decoder.hardware && pending) {
        pending = false;
        result = ReadStagingTexture(decoder, 1 - write_slot, format, clock.buffer);
        if (!result.empty() || !present(pending_ts)) break;
      }
      if (pass_frames == 0) {
        result = L"videoclip fara cadre";
        break;
      }
      const VideoResult seek = VideoCalls.seek_to_start(decoder.handle);
      if (!seek.ok()) {
        result = VideoErrorText(seek, true);
        break;
      }
      // The next pass's first frame is due one frame after this pass's last: no pause, no jump.
      clock.origin += clock.last_timestamp + clock.frame_duration;
      clock.last_timestamp = 0;
      pass_frames = 0;
    } else if (!read.sample) {
      type_changed = type_changed || read.type_changed;
    } else {
      if (!have_format || type_changed || read.type_changed) {
        type_changed = false;
        result = ReadFrameFormat(decoder, clock.frame_duration, format);
        if (!result.empty()) break;
        have_format = true;
        clock.frame_duration = format.frame_duration;
        clock.width = format.width;
        clock.visible_height = format.visible_height;
        clock.buffer.assign(static_cast<size_t>(format.width) * format.visible_height * 4, 0);
        if (decoder.hardware) {
          VideoCalls.release_staging(decoder.handle);
          pending = false;
        }
      }
      if (decoder.hardware) {
        result = StageHardwareFrame(decoder, read.sample, write_slot, format);
        if (!result.empty()) break;
        const int64_t previous_ts = pending_ts;
        pending_ts = read.timestamp;
        write_slot = 1 - write_slot;
        if (!pending) {
          // The newest frame waits one turn in its slot, so that reading it back never stalls
          // on a copy the graphics card has not finished.
          pending = true;
        } else {
          result = ReadStagingTexture(decoder, write_slot, format, clock.buffer);
          if (!result.empty()) break;
          DecodeMsTotal += static_cast<double>(VideoClock.now() - t_read) / 10000.0;
          if (!present(previous_ts)) break;
        }
      } else {
        result = CopySoftwareFrame(read.sample, format, clock.buffer);
        if (!result.empty()) break;
        DecodeMsTotal += static_cast<double>(VideoClock.now() - t_read) / 10000.0;
        if (!present(read.timestamp)) break;
      }
    }
    go_on = !StopRequested(clock);
  }

  CloseWaitObject(clock.timer);
  CloseDecoder(decoder);
  if (result.empty() && clock.wait_failed) result = WaitFailedText;
  return result;
}

void VideoThreadMain() {
  std::wstring error;
  if (!VideoCalls.start_library().ok()) {
    error = L"MFStartup";
  } else {
    error = PlayVideo();
  }
  VideoCalls.stop_library();
  if (!error.empty()) {
    Log(L"video: %ls => primul cadru", error);
    {
      std::lock_guard<std::mutex> lock(VideoFrameLock);
      SharedFrame.ready = false;
    }
    VideoCalls.frame_ready();  // the next paint shows the still picture again
  }
  uint64_t cpu = 0;
  VideoThreadCpu = ThreadCpuTime(cpu) ? cpu : 0;
  SignalEvent(VideoThreadEnded);
}

void StartVideo() {
  std::wstring reason;
  bool animations = true;
  if (LaunchOptions.AutoMode) {
    reason = L"--auto";
  } else if (LaunchOptions.NoVideo) {
    reason = L"--fara-video";
  } else if (VideoCalls.query_animation(animations) && !animations) {
    reason = L"Efectele de animatie din Windows sunt oprite";
  } else if (!VideoCalls.load_libraries()) {
    reason = L"Media Foundation lipseste (Windows N fara Media Feature Pack?)";
  }
  if (!reason.empty()) {
    Log(L"video: %ls => primul cadru", reason);
    return;
  }

  VideoStopEvent = CreateManualEvent(false);
  VideoVisibleEvent = CreateManualEvent(!MainWindowMinimised());
  VideoThreadEnded = CreateManualEvent(false);
  uint64_t cpu = 0;
  ProcessCpuAtVideoStart = ProcessCpuTime(cpu) ? cpu : 0;
  if (VideoStopEvent && VideoVisibleEvent && VideoThreadEnded) {
    VideoThreadStarted = StartThread(VideoThreadMain);
  }
  if (VideoThreadStarted) {
    Log(L"video: pornit");
  } else {
    Log(L"video: firul nu a pornit => primul cadru");
    CloseVideoEvents();
  }
}

void StopVideo() {
  if (!VideoThreadStarted) return;
  VideoThreadStarted = false;
  SignalEvent(VideoStopEvent);
  WaitObject* ended = VideoThreadEnded;
  // A thread that does not end in time is abandoned with its events; the process ends soon.
  if (VideoClock.wait_any(&ended, 1, StopWaitMs) != 0) return;

  const uint64_t frames = FramesShown.load();
  uint64_t cpu_now = 0;
  const uint64_t process_cpu = ProcessCpuTime(cpu_now) ? cpu_now : 0;
  const double played = FirstPresentTime != 0 ? Seconds(VideoClock.now() - PausedTotal - FirstPresentTime) : 0;
  const double rate = played > 0 ? static_cast<double>(frames) / played : 0;
  Log(L"video (%ls): %llu cadre afisate (%.1f pe secunda, fara pauze); decodare %.2f ms/cadru, compunere %.2f "
      L"ms/cadru; stratul interfetei refacut de %llu ori (%.2f ms); procesor de la pornirea videoului: firul video "
      L"%.2f s, tot procesul %.2f s",
      HardwareDecoding ? L"placa video" : L"software", frames, rate, frames ? DecodeMsTotal / static_cast<double>(frames) : 0.0,
      ComposeCount ? ComposeMsTotal / static_cast<double>(ComposeCount) : 0.0, LayerRebuilds,
      LayerRebuilds ? LayerMsTotal / static_cast<double>(LayerRebuilds) : 0.0, Seconds(static_cast<int64_t>(VideoThreadCpu)),
      Seconds(static_cast<int64_t>(process_cpu) - static_cast<int64_t>(ProcessCpuAtVideoStart)));
  CloseVideoEvents();
}

void OnWindowSized(bool minimised) {
  if (!VideoVisibleEvent) return;
  if (minimised) {
    ClearEvent(VideoVisibleEvent);
  } else {
    SignalEvent(VideoVisibleEvent);
  }
}
