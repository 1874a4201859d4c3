// The background video's playback and decoding rules, driven by a stand-in frame source and a
// clock that runs exactly as fast as the waits ask.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <regex>

#include "base/options.h"
#include "platform/sync.h"
#include "support/synthetic_video.h"
#include "support/test_support.h"
#include "ui/compose.h"
#include "ui/video.h"
#include "ui/video_decode.h"

namespace {
// Times are counted in units of 100 ns: FakeWaitAny turns one millisecond into 10000 of them, so a
// second is 10000000.
constexpr int64_t Second = 10000000;
// A thirtieth of a second rounded down: 10000000 / 30 = 333333. Expected times are multiples of
// this rounded value, so three frames last 999999, not 1000000.
constexpr int64_t Frame = 333333;

// One entry per call of RecordFrame. When no picture was ready at that moment, the index is -1 and
// both sizes are 0.
struct HandOver {
  int64_t at;
  int index;  // the frame's number within its pass (mod 20), read from its bar
  uint32_t width, height;
};

// The fake clock and what was waited for. Timers are real events that are never signalled, so
// that a real wait sees the stop and visibility events as they are; playback closes them.
struct FakeTime {
  // Atomic because in the tests that call StartVideo the clock is moved on by a playback thread.
  // It moves only where a fake wait or a test's own hook adds to it.
  std::atomic<int64_t> now{1000 * Second};
  // Which kinds of timer FakeCreateTimer grants. With both false, playback has to pace itself by
  // timeouts in whole milliseconds.
  bool high_resolution = true, plain = true;
  // One entry per request, refused ones included, so the order of the fallbacks can be checked.
  std::vector<bool> timers_asked;
  std::vector<WaitObject*> timers;
  // The delay last given to FakeArm. The next pacing wait adds it to the clock in place of a timer
  // firing.
  int64_t armed = 0;
  std::vector<int64_t> timer_delays;
  // Finite timeouts that ran out on the fake clock, in milliseconds. Polls with a timeout of 0 are
  // not recorded.
  std::vector<uint32_t> timeouts;
  bool real_timeouts = false;  // finite waits really wait (for a real thread's end)
  bool abandon = false;        // ...and then report that the time ran out
  // Runs inside a wait that would otherwise last for ever. It has to signal something the wait is
  // for, or the wait is reported as failed. Being a plain function pointer, it takes only lambdas
  // without captures.
  void (*on_pause)() = nullptr;
  int stop_in_wait_after = -1;  // signal the stop during the pacing wait after this many frames
  // Guards `handed`, which the playback thread fills. The tests read the list without it, once
  // playback has ended.
  std::mutex lock;
  std::vector<HandOver> handed;
  // Compared for equality with a count that starts at 1, so -1 never matches and a set value
  // matches exactly once.
  int stop_after = -1;      // signal the stop once this many frames were handed over
  WaitObject* reached = nullptr;  // signalled once `reach` frames were handed over
  int reach = -1;
  int minimise_after = -1;  // minimise the window once this many frames were handed over
} T;

int64_t FakeNow() { return T.now.load(); }
WaitObject* FakeCreateTimer(bool high_resolution) {
  T.timers_asked.push_back(high_resolution);
  // A refused kind gives null, which is how playback learns that it must try the next way.
  if (high_resolution ? !T.high_resolution : !T.plain) return nullptr;
  WaitObject* timer = CreateManualEvent(false);
  T.timers.push_back(timer);
  return timer;
}
// Only notes the delay and leaves the event unsignalled. FakeWaitAny later decides that the timer
// has fired.
bool FakeArm(WaitObject*, int64_t delay) {
  T.armed = delay;
  return true;
}
bool IsTimer(WaitObject* object) { return std::find(T.timers.begin(), T.timers.end(), object) != T.timers.end(); }

// Stands in for every wait of playback and answers like the real one: the index of a signalled
// object, WaitTimedOut or WaitFailed. Objects that are really signalled win. Otherwise the kind of
// wait decides how far the clock moves: by the armed delay, by the timeout, or by whatever
// on_pause adds.
int FakeWaitAny(WaitObject* const* objects, int count, uint32_t timeout_ms) {
  // A wait on two objects with a timer second is the wait for a frame's due time. The pause also
  // waits on two, but its second object is VideoVisibleEvent.
  const bool pacing = count == 2 && IsTimer(objects[1]);
  // The second form is pacing without a timer: the stop event alone, with a timeout. The same
  // object with a timeout of 0 is the stop test between frames and must not set off the stop here.
  if (pacing || (count == 1 && objects[0] == VideoStopEvent && timeout_ms != 0)) {
    // Signalled before the real wait below, so this very call returns the stop event's index and
    // the pending frame is not shown.
    if (T.stop_in_wait_after >= 0 && static_cast<int>(FramesShown.load()) == T.stop_in_wait_after) SignalEvent(VideoStopEvent);
  }
  // A real thread's end is waited for much longer than asked, so that a slow machine does not
  // look like a stuck thread.
  const int real = WaitForAny(objects, count, T.real_timeouts && timeout_ms != WaitForever && timeout_ms != 0 ? 60000 : 0);
  // With `abandon` set, the object really was signalled and only the answer is changed, so a
  // thread waited for has in truth ended. Polls and endless waits still answer truthfully,
  // otherwise playback itself would miss its stop.
  if (real >= 0) return T.abandon && timeout_ms != 0 && timeout_ms != WaitForever ? WaitTimedOut : real;
  if (pacing) {
    // The timer fires exactly on time: the clock jumps by the armed delay and index 1, the timer's
    // place, is returned.
    T.now += T.armed;
    T.timer_delays.push_back(T.armed);
    return 1;
  }
  // A poll that finds nothing takes no time on the fake clock. With real timeouts the time has
  // really been waited, so the clock stays as it is too.
  if (timeout_ms == 0 || T.real_timeouts) return WaitTimedOut;
  if (timeout_ms != WaitForever) {
    T.timeouts.push_back(timeout_ms);
    // Milliseconds to clock units: a timeout of 34 moves the clock by 340000.
    T.now += static_cast<int64_t>(timeout_ms) * 10000;
    return WaitTimedOut;
  }
  // What is left is an endless wait with nothing signalled, as when the window is minimised. The
  // hook plays the outside world, then the objects are looked at once more.
  if (T.on_pause) T.on_pause();
  const int after = WaitForAny(objects, count, 0);
  return after >= 0 ? after : WaitFailed;  // never hang a test
}

// Finds the frame number from the picture itself, by the first pixel of the bar's colour in the
// top row. At 800 pixels each of the 20 places is 40 wide, so a bar starting at x = 120 gives 3.
// No bar gives -1. A frame with pixels must be at least 20 wide for the division.
int BarIndex(const VideoFrame& f) {
  const uint32_t bar = f.width / 20;
  for (uint32_t x = 0; x < f.width; ++x) {
    const uint8_t* p = f.pixels.data() + x * 4;
    // Pixels are stored blue, green, red, so the bytes are put together in reverse to compare with
    // a 0xRRGGBB colour. The fourth byte is ignored.
    if ((static_cast<uint32_t>(p[2]) << 16 | p[1] << 8 | p[0]) == SyntheticBar) return static_cast<int>(x / bar);
  }
  return -1;
}

// Installed as playback's frame_ready call, so it runs on whichever thread plays. It locks
// VideoFrameLock itself, so its caller must not hold that mutex: a std::mutex cannot be taken
// twice by one thread.
void RecordFrame() {
  std::lock_guard<std::mutex> guard(T.lock);
  int index = -1;
  uint32_t width = 0, height = 0;
  {
    std::lock_guard<std::mutex> frame_lock(VideoFrameLock);
    // Playback also calls this after a failure, when there is no picture to show. Such a call is
    // still recorded, as index -1.
    if (SharedFrame.ready) {
      index = BarIndex(SharedFrame);
      width = SharedFrame.width;
      height = SharedFrame.height;
    }
  }
  T.handed.push_back({T.now.load(), index, width, height});
  const int n = static_cast<int>(T.handed.size());
  // The triggers run after the entry is stored, so a thread woken by them finds the frame already
  // in the list. The stop takes effect at playback's next look at the event.
  if (n == T.stop_after) SignalEvent(VideoStopEvent);
  if (n == T.reach) SignalEvent(T.reached);
  if (n == T.minimise_after) OnWindowSized(true);
}

// Every row of the shared frame as the stand-in drew it: sky above 40 %, ground below, the bar
// at its place, and never a padding row.
::testing::AssertionResult FrameIsUpright(int index) {
  std::lock_guard<std::mutex> lock(VideoFrameLock);
  const VideoFrame& f = SharedFrame;
  for (uint32_t y = 0; y < f.height; ++y) {
    // Every row is checked but only every seventh column, which is enough to catch swapped,
    // shifted or padding rows.
    for (uint32_t x = 0; x < f.width; x += 7) {
      const uint8_t* p = f.pixels.data() + (static_cast<size_t>(y) * f.width + x) * 4;
      const uint32_t got = static_cast<uint32_t>(p[2]) << 16 | p[1] << 8 | p[0];
      const uint32_t want = SyntheticColour(index, x, y, f.width, f.height);
      if (got != want) {
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << std::hex << got << ", not " << want;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Replaces the program's global state of video playback for each test and puts it back afterwards.
// Playback reaches the frame source, the clock and the window size through those globals, so a
// test only sets fields of Synthetic and T before it calls PlayVideo or StartVideo.
class VideoTest : public ::testing::Test {
 protected:
  // These initialisers run when the fixture is built, before SetUp overwrites the globals. Reset
  // does not build a new fixture, so they keep the original values for the last TearDown.
  VideoCallTable saved_calls = VideoCalls;
  VideoClockTable saved_clock = VideoClock;
  Options saved_options = LaunchOptions;
  int saved_width = ClientWidth, saved_height = ClientHeight;

  void SetUp() override {
    Synthetic = SyntheticVideo();
    // FakeTime holds a mutex and an atomic and so cannot be assigned. It is destroyed and built
    // again in place, which requires that no playback thread is still using it.
    T.~FakeTime();
    new (&T) FakeTime();
    VideoCalls = SyntheticVideoCalls();
    // Must follow the line that fills the whole table, which would otherwise overwrite the
    // recorder.
    VideoCalls.frame_ready = RecordFrame;
    VideoClock = {FakeNow, FakeCreateTimer, FakeArm, FakeWaitAny};
    LaunchOptions = Options();
    ClientWidth = 800;
    ClientHeight = 500;
    VideoStopEvent = CreateManualEvent(false);
    // Starts signalled, meaning the window is visible. Left unsignalled, playback would begin with
    // a pause.
    VideoVisibleEvent = CreateManualEvent(true);
    FramesShown = 0;
    FramesLate = 0;
    HardwareDecoding = false;
    DecodeMsTotal = 0;
    FirstPresentTime = 0;
    PausedTotal = 0;
    std::lock_guard<std::mutex> lock(VideoFrameLock);
    SharedFrame = VideoFrame();
  }
  void TearDown() override {
    CloseWaitObject(VideoStopEvent);
    CloseWaitObject(VideoVisibleEvent);
    VideoStopEvent = VideoVisibleEvent = nullptr;
    VideoCalls = saved_calls;
    VideoClock = saved_clock;
    LaunchOptions = saved_options;
    ClientWidth = saved_width;
    ClientHeight = saved_height;
  }

  // A fresh start for the next row of a table.
  void Reset() {
    // TearDown comes first so that the events of the previous row are closed before SetUp creates
    // new ones. Settings made before this call are lost, so each row sets its own afterwards.
    TearDown();
    SetUp();
  }

  // Acquisitions of the frame source undone as often as made.
  static void ExpectBalanced(const char* name) {
    EXPECT_EQ(Synthetic.samples_released, Synthetic.samples_given) << name;
    EXPECT_EQ(Synthetic.unlocks, Synthetic.locks) << name;
    EXPECT_EQ(Synthetic.unmaps, Synthetic.maps) << name;
    EXPECT_EQ(Synthetic.closes, 1) << name;
  }

  // The hand-over times relative to the first.
  std::vector<int64_t> Times() const {
    // Safe on an empty list: front() is reached only inside the loop, so no hand-overs give no
    // times.
    std::vector<int64_t> times;
    for (const HandOver& h : T.handed) times.push_back(h.at - T.handed.front().at);
    return times;
  }
  std::vector<int> Indices() const {
    std::vector<int> indices;
    for (const HandOver& h : T.handed) indices.push_back(h.index);
    return indices;
  }
};
}  // namespace

TEST_F(VideoTest, TheDecoderIsOpenedTheFirstOfThreeWaysThatWorksAndLogsWhyEachFellBack) {
  // `device` and `scaled` switch off one way each, while `any` false refuses RGB32 output
  // altogether, even with `scaled` true. The attempts are listed in the order made, and 0x0 stands
  // for output that is not scaled to the window.
  struct Case {
    const char* name;
    bool device, scaled, any;
    std::vector<std::wstring> attempts;
    bool opened, hardware;
    std::vector<std::string> log;
    std::wstring error;
  } cases[] = {
      {"graphics card", true, true, true, {L"device 800x500"}, true, true,
       {"video: decodare pe placa video (Placa de test), 800x500"}, L""},
      {"no Direct3D", false, true, true, {L"software 800x500"}, true, false,
       {"video: decodare software (placa video: d3d11.dll lipseste)"}, L""},
      {"scaling refused", true, false, true, {L"device 800x500", L"software 800x500", L"software 0x0"}, true, false,
       {"video: decodare software (placa video: decodorul H.264 refuza RGB32 scalat (0xC00D5212))",
        "video: decodorul H.264 refuza RGB32 scalat (0xC00D5212) => scaleaza fereastra (mai lent)"},
       L""},
      {"everything refused", true, true, false, {L"device 800x500", L"software 800x500", L"software 0x0"}, false,
       false,
       {"video: decodare software (placa video: decodorul H.264 refuza RGB32 scalat (0xC00D5212))",
        "video: decodorul H.264 refuza RGB32 scalat (0xC00D5212) => scaleaza fereastra (mai lent)"},
       L"decodorul H.264 refuza RGB32 (0xC00D5212)"},
  };
  for (const Case& c : cases) {
    // Renewed for each row, because the attempts and closes compared below add up.
    Synthetic = SyntheticVideo();
    Synthetic.device_available = c.device;
    Synthetic.scaled_output = c.scaled;
    Synthetic.any_output = c.any;
    LogCapture log;
    VideoDecoder decoder;
    std::wstring error;
    EXPECT_EQ(OpenDecoder(decoder, error), c.opened) << c.name;
    EXPECT_EQ(decoder.hardware, c.hardware) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(Synthetic.open_attempts, c.attempts) << c.name;
    EXPECT_EQ(log.Messages(), c.log) << c.name;
    // Only an opened decoder is the caller's to close. After a failure OpenDecoder has already
    // done it, so the count is 1 either way.
    if (c.opened) CloseDecoder(decoder);
    EXPECT_EQ(Synthetic.closes, 1) << c.name << ": the decoder is closed once, also after a failure";
  }
}

TEST_F(VideoTest, EveryFailedStepHasItsText) {
  // Some texts carry the error code, always as eight hex digits (0x1 becomes 0x00000001). Others
  // name only the step, even when a code is given, as the Startup row shows.
  const std::pair<VideoResult, std::wstring> cases[] = {
      {{VideoStep::Direct3DDevice, 0x887A0004}, L"D3D11 0x887A0004"},
      {{VideoStep::ByteStream, 0x80004005}, L"MFCreateMFByteStreamOnStream 0x80004005"},
      {{VideoStep::SourceReader, 0xC00D36C4}, L"MFCreateSourceReaderFromByteStream 0xC00D36C4"},
      {{VideoStep::ReadSample, 0x1}, L"ReadSample 0x00000001"},
      {{VideoStep::Seek, 0x80004005}, L"SetCurrentPosition 0x80004005"},
      {{VideoStep::NoResource, 0}, L"resursa video lipseste"},
      {{VideoStep::StagingTexture, 0}, L"textura staging"},
      {{VideoStep::ContiguousBuffer, 0}, L"ConvertToContiguousBuffer"},
      {{VideoStep::Startup, 0x80004005}, L"MFStartup"},
      {{VideoStep::NoDirect3D, 0}, L"d3d11.dll lipseste"},
      {{VideoStep::Memory, 0}, L"memorie"},
      {{VideoStep::ComStream, 0x8007000E}, L"CreateStreamOnHGlobal"},
      {{VideoStep::Attributes, 0}, L"MFCreateAttributes"},
      {{VideoStep::MediaType, 0}, L"MFCreateMediaType"},
      {{VideoStep::NotOnCard, 0x80004002}, L"cadrul nu e pe placa video"},
      {{VideoStep::TextureSize, 0}, L"marimea texturii"},
      {{VideoStep::Map, 0x887A0005}, L"Map"},
      {{VideoStep::Lock, 0}, L"Lock"},
  };
  for (const auto& [result, text] : cases) EXPECT_EQ(VideoErrorText(result, true), text);
  // The flag says whether scaled output was asked for. It matters for this step: with false the
  // text lacks the word "scalat" seen in the fallback log lines.
  EXPECT_EQ(VideoErrorText({VideoStep::OutputRefused, 0xC00D5212}, false), L"decodorul H.264 refuza RGB32 (0xC00D5212)");
}

TEST(FrameFormat, SizeStrideApertureAndFrameRateAreReadWithTheirDefaults) {
  auto type = [](uint32_t w, uint32_t h) {
    RawFrameType t;
    t.has_frame_size = true;
    // Width in the upper 32 bits, height in the lower. The frame rate further down is packed the
    // same way, numerator over denominator.
    t.frame_size = static_cast<uint64_t>(w) << 32 | h;
    return t;
  };
  RawFrameType plain = type(800, 500);
  FrameFormat f;
  ASSERT_TRUE(FrameFormatFrom(plain, 400000, f));
  EXPECT_EQ(f.width, 800u);
  EXPECT_EQ(f.height, 500u);
  EXPECT_EQ(f.stride, 3200) << "no stride given: rows of width x 4 bytes";
  EXPECT_EQ(f.visible_height, 500u);
  EXPECT_EQ(f.frame_duration, 400000) << "no frame rate: the duration in force";

  RawFrameType bottom_up = type(960, 608);
  bottom_up.has_stride = true;
  // The stride travels as an unsigned value but is read back as signed. A negative one, here -(960
  // x 4), marks rows stored bottom-up.
  bottom_up.stride = static_cast<uint32_t>(-3840);
  bottom_up.has_aperture = true;
  bottom_up.aperture_height = 600;
  ASSERT_TRUE(FrameFormatFrom(bottom_up, Frame, f));
  EXPECT_EQ(f.stride, -3840);
  EXPECT_EQ(f.visible_height, 600u);

  // An aperture counts only from 1 up to the stored height; 609 is one row more than the 608 there
  // are.
  for (int32_t aperture : {0, -1, 609}) {
    RawFrameType odd = type(960, 608);
    odd.has_aperture = true;
    odd.aperture_height = aperture;
    ASSERT_TRUE(FrameFormatFrom(odd, Frame, f));
    EXPECT_EQ(f.visible_height, 608u) << "aperture " << aperture << " is ignored";
  }

  // The duration is 10000000 x denominator / numerator, rounded down: 30000/1001 gives 333666. A
  // zero in either half keeps the duration in force. The last row's rate would give 10000000 /
  // 20000000 = 0, and the result is then Frame, not the 500000 in force. Frame also steps in when
  // there is neither a rate nor a duration in force.
  const struct {
    bool has;
    uint32_t numerator, denominator;
    int64_t in_force, expected;
  } rates[] = {
      {true, 30, 1, 400000, 333333},   {true, 25, 1, Frame, 400000},     {true, 30000, 1001, Frame, 333666},
      {true, 0, 1, 400000, 400000},    {true, 30, 0, 400000, 400000},    {false, 0, 0, 0, Frame},
      {true, 1, 2, Frame, Frame},      {true, 20000000, 1, 500000, Frame},
  };
  for (const auto& r : rates) {
    RawFrameType t = type(800, 500);
    t.has_frame_rate = r.has;
    t.frame_rate = static_cast<uint64_t>(r.numerator) << 32 | r.denominator;
    ASSERT_TRUE(FrameFormatFrom(t, r.in_force, f));
    EXPECT_EQ(f.frame_duration, r.expected) << r.numerator << "/" << r.denominator << " with " << r.in_force << " in force";
  }

  // No size at all, a side of zero and a side above 16384 are each refused. The check after the
  // loop shows that 16384 itself is still accepted.
  for (RawFrameType bad : {RawFrameType(), type(0, 500), type(800, 0), type(16385, 600), type(960, 0xFFFFFFFF)}) {
    EXPECT_FALSE(FrameFormatFrom(bad, Frame, f)) << (bad.frame_size >> 32) << "x" << (bad.frame_size & 0xFFFFFFFF);
  }
  EXPECT_TRUE(FrameFormatFrom(type(16384, 16384), Frame, f));
}

TEST(FrameFormat, RowsAreCopiedUprightAndOnlyAsFarAsTheyAreVisible) {
  // 2 pixels wide, 3 rows stored, rows padded to 12 bytes; pixel bytes name their row.
  std::vector<uint8_t> data(36, 0xEE);
  // Only the first 8 bytes of each 12-byte row are pixels. The last 4 keep 0xEE, so padding copied
  // by mistake would show up in the result.
  for (int row = 0; row < 3; ++row) std::fill(data.begin() + row * 12, data.begin() + row * 12 + 8, static_cast<uint8_t>('a' + row));
  // Takes the first byte of every 8-byte output row, so a frame reads as one letter per row, from
  // the top down.
  auto rows = [](const std::vector<uint8_t>& buffer) {
    std::string s;
    for (size_t i = 0; i < buffer.size(); i += 8) s += static_cast<char>(buffer[i]);
    return s;
  };
  // In order: width, stored height, stride, visible height, frame duration.
  FrameFormat f{2, 3, 12, 3, Frame};
  std::vector<uint8_t> out(2 * 3 * 4);
  ASSERT_TRUE(CopyFrameRows(data.data(), 36, f, out.data(), out.size()));
  EXPECT_EQ(rows(out), "abc");
  f.stride = -12;  // stored bottom-up: the last stored row is the top
  ASSERT_TRUE(CopyFrameRows(data.data(), 36, f, out.data(), out.size()));
  EXPECT_EQ(rows(out), "cba");
  // Only two of the three stored rows are now visible, so the output needs 2 x 2 x 4 = 16 bytes.
  // The source must still hold all 36, as the 35-byte case below shows.
  f.visible_height = 2;
  out.assign(2 * 2 * 4, 0);
  ASSERT_TRUE(CopyFrameRows(data.data(), 36, f, out.data(), out.size()));
  EXPECT_EQ(rows(out), "cb") << "bottom-up with an aperture: the picture's top rows";
  f.stride = 12;
  ASSERT_TRUE(CopyFrameRows(data.data(), 36, f, out.data(), out.size()));
  EXPECT_EQ(rows(out), "ab");
  EXPECT_FALSE(CopyFrameRows(data.data(), 35, f, out.data(), out.size())) << "shorter than stride x height";
  EXPECT_FALSE(CopyFrameRows(data.data(), 36, f, out.data(), out.size() - 1)) << "a buffer too small";
  // Two pixels need 8 bytes, so a stride of 4 would make the rows overlap.
  f.stride = 4;
  EXPECT_FALSE(CopyFrameRows(data.data(), 36, f, out.data(), out.size())) << "rows narrower than the width";
}

TEST_F(VideoTest, FramesArePacedByTheirTimestampsAndTheLoopHasNoSeam) {
  Synthetic.frames_per_pass = 3;
  // Seven frames at three per pass cross the loop's end twice, hence two seeks, and end on frame 0
  // of the third pass.
  T.stop_after = 7;
  EXPECT_EQ(PlayVideo(), L"");
  EXPECT_EQ(Indices(), (std::vector<int>{0, 1, 2, 0, 1, 2, 0}));
  EXPECT_EQ(Times(), (std::vector<int64_t>{0, Frame, 2 * Frame, 3 * Frame, 4 * Frame, 5 * Frame, 6 * Frame}));
  // Six waits for seven frames, since the first is shown at once. Reading takes no time on the
  // fake clock, so each wait is a full Frame.
  EXPECT_EQ(T.timer_delays, std::vector<int64_t>(6, Frame)) << "each frame waited for on the high-resolution timer";
  EXPECT_EQ(T.timers_asked, std::vector<bool>{true});
  EXPECT_EQ(Synthetic.seeks, 2);
  EXPECT_EQ(FramesShown.load(), 7u);
  EXPECT_EQ(FramesLate.load(), 0u);
  EXPECT_EQ(Synthetic.closes, 1);
  EXPECT_TRUE(FrameIsUpright(0));
}

TEST_F(VideoTest, WithoutTheHighResolutionTimerThePlainOneOrWholeMillisecondsServe) {
  Synthetic.frames_per_pass = 4;
  T.stop_after = 4;
  T.high_resolution = false;
  EXPECT_EQ(PlayVideo(), L"");
  // The plain timer is asked for only after the high-resolution one was refused.
  EXPECT_EQ(T.timers_asked, (std::vector<bool>{true, false}));
  EXPECT_EQ(T.timer_delays, std::vector<int64_t>(3, Frame));

  Reset();
  Synthetic.frames_per_pass = 4;
  T.stop_after = 4;
  T.high_resolution = T.plain = false;
  EXPECT_EQ(PlayVideo(), L"");
  EXPECT_TRUE(T.timer_delays.empty());
  ASSERT_EQ(T.handed.size(), 4u);
  // Whole milliseconds, rounded up: a frame is never early and at most 1 ms late.
  EXPECT_EQ(T.timeouts.front(), 34u);
  const std::vector<int64_t> times = Times();
  for (int k = 1; k < 4; ++k) {
    EXPECT_GE(times[k], k * Frame) << k;
    EXPECT_LT(times[k], k * Frame + 10000) << k;
  }
}

TEST_F(VideoTest, AMinimisedWindowPausesPlaybackWhichGoesOnWithTheNextFrame) {
  Synthetic.frames_per_pass = 10;
  T.minimise_after = 3;
  T.stop_after = 6;
  // The pause lasts ten seconds of fake time, then the restored window signals the visibility
  // event that the wait is looking at.
  T.on_pause = [] {
    T.now += 10 * Second;
    OnWindowSized(false);
  };
  EXPECT_EQ(PlayVideo(), L"");
  EXPECT_EQ(Indices(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  const std::vector<int64_t> times = Times();
  // Frame 2 was shown at 2 x Frame and the pause began there. The schedule moves by the whole
  // pause, so frame 3 still comes one Frame after the window is back.
  EXPECT_EQ(times[3], 2 * Frame + 10 * Second + Frame);
  EXPECT_EQ(times[4] - times[3], Frame) << "no burst after the pause";
  EXPECT_EQ(times[5] - times[4], Frame);
  EXPECT_EQ(PausedTotal, 10 * Second);

  // Closed while minimised: that pause counts too.
  Reset();
  // No stop_after here: the stop comes from the hook, during the pause. Playback never resumes,
  // yet the seven seconds must be in PausedTotal.
  Synthetic.frames_per_pass = 10;
  T.minimise_after = 3;
  T.on_pause = [] {
    T.now += 7 * Second;
    SignalEvent(VideoStopEvent);
  };
  EXPECT_EQ(PlayVideo(), L"");
  EXPECT_EQ(FramesShown.load(), 3u);
  EXPECT_EQ(PausedTotal, 7 * Second);
}

TEST_F(VideoTest, AStartWhileMinimisedWaitsWithoutCountingThatWaitAsAPause) {
  // Clears the visibility event before playback begins, so the first thing PlayVideo meets is the
  // pause.
  OnWindowSized(true);
  T.stop_after = 2;
  T.on_pause = [] {
    T.now += 5 * Second;
    OnWindowSized(false);
  };
  const int64_t start = T.now;
  EXPECT_EQ(PlayVideo(), L"");
  ASSERT_EQ(T.handed.size(), 2u);
  // The first frame appears at the moment the window is restored, and the schedule starts from
  // there.
  EXPECT_EQ(T.handed[0].at, start + 5 * Second);
  EXPECT_EQ(PausedTotal, 0) << "nothing had played before the window was restored";
}

TEST_F(VideoTest, AFrameMoreThanHalfASecondLateShowsAtOnceAndPacingGoesOnFromIt) {
  Synthetic.frames_per_pass = 10;
  // Reads are counted from 0, so the stall hits the read that brings frame 3.
  Synthetic.on_read = [](int read) {
    if (read == 3) T.now += 2 * Second;  // the machine stalls
  };
  T.stop_after = 6;
  EXPECT_EQ(PlayVideo(), L"");
  const std::vector<int64_t> times = Times();
  // Frame 2 was shown at 2 x Frame and the stall adds two seconds. Frame 3, due at 3 x Frame, is
  // thus about 1.97 s late and is shown without a wait. The schedule restarts from it, otherwise
  // the frames after it would all be overdue and rush past.
  EXPECT_EQ(times[3], 2 * Frame + 2 * Second);
  EXPECT_EQ(times[4] - times[3], Frame);
  EXPECT_EQ(times[5] - times[4], Frame);
  EXPECT_EQ(FramesLate.load(), 1u);
}

TEST_F(VideoTest, AStopDuringAPacingWaitEndsPlaybackWithoutHandingTheFrameOver) {
  Synthetic.frames_per_pass = 10;
  // Two frames are out and the third has been read and is waiting for its time when the stop
  // arrives.
  T.stop_in_wait_after = 2;
  EXPECT_EQ(PlayVideo(), L"");
  EXPECT_EQ(FramesShown.load(), 2u);
  EXPECT_EQ(Synthetic.closes, 1);
}

TEST_F(VideoTest, PlaybackEndsWithTheTextOfWhatFailed) {
  // `shown` is the number of frames handed over before playback ended, with three frames in a
  // pass.
  struct Case {
    const char* name;
    void (*set)();
    std::wstring text;
    uint64_t shown;
  } cases[] = {
      {"a read fails", [] { Synthetic.fail_read_at = 2; }, L"ReadSample 0x80004005", 2},
      {"no frame at all", [] { Synthetic.passes_with_frames = 0; }, L"videoclip fara cadre", 0},
      // After a seek that brings nothing back, the loop must not spin: the empty pass ends it.
      {"a pass without frames", [] { Synthetic.passes_with_frames = 1; }, L"videoclip fara cadre", 3},
      {"the seek fails", [] { Synthetic.fail_seek_at_pass = 0; }, L"SetCurrentPosition 0x80004005", 3},
      {"a frame shorter than its format", [] { Synthetic.short_frames = true; }, L"marimea cadrului", 0},
      {"an unreadable frame type", [] { Synthetic.type_unreadable = true; }, L"tipul cadrului", 0},
      {"a staging texture that cannot be mapped",
       [] {
         Synthetic.device_available = true;
         Synthetic.map_fails = true;
       },
       L"Map", 0},
      {"a hardware read failing with a frame pending",
       [] {
         Synthetic.device_available = true;
         // Reads 0 to 2 succeed, but frame 2 is still waiting to be read back when read 3 fails.
         // It is dropped, so two frames are shown, not three.
         Synthetic.fail_read_at = 3;
       },
       L"ReadSample 0x80004005", 2},
  };
  for (const Case& c : cases) {
    // Must come before set(), since it renews the Synthetic fields that the row changes.
    Reset();
    Synthetic.frames_per_pass = 3;
    c.set();
    EXPECT_EQ(PlayVideo(), c.text) << c.name;
    EXPECT_EQ(FramesShown.load(), c.shown) << c.name;
    // A limit on reads rather than an exact number: it fails if playback keeps asking a source
    // that gives nothing more.
    EXPECT_LE(Synthetic.reads, 8) << c.name;
    ExpectBalanced(c.name);
  }
}

TEST_F(VideoTest, HardwareFramesAreReadBackOneTurnLateAndTheLastOneAtTheEndOfThePass) {
  Synthetic.device_available = true;
  Synthetic.frames_per_pass = 3;
  T.stop_after = 5;
  EXPECT_EQ(PlayVideo(), L"");
  EXPECT_TRUE(HardwareDecoding);
  // Each frame is read back when the next one arrives. Frame 2 has no successor in its pass, so it
  // must be fetched at the pass's end or it would be missing here.
  EXPECT_EQ(Indices(), (std::vector<int>{0, 1, 2, 0, 1}));
  // The turn of delay does not show in the times: frames stay one Frame apart, across the loop's
  // end as well.
  EXPECT_EQ(Times(), (std::vector<int64_t>{0, Frame, 2 * Frame, 3 * Frame, 4 * Frame}));
  EXPECT_EQ(Synthetic.staged, 6) << "the frame after the last one shown waits in its slot";
  EXPECT_EQ(T.handed.back().width, 800u);
  EXPECT_TRUE(FrameIsUpright(1)) << "rows taken without the texture's row padding";
}

TEST_F(VideoTest, FrameLayoutsReachTheWindowUprightAndWithoutPadding) {
  // With scaled output the frame has the window's 800x500. Without it the clip's own 960x600
  // arrives, and 8 padding rows make 608 stored rows.
  struct Case {
    const char* name;
    bool device, bottom_up, scaled;
    uint32_t padding;
    uint32_t width, height;
  } cases[] = {
      {"bottom-up software frame", false, true, true, 0, 800, 500},
      {"608 rows with a 600-row aperture", false, false, false, 8, 960, 600},
      {"bottom-up and padded", false, true, false, 8, 960, 600},
      {"padded on the graphics card", true, false, true, 8, 800, 500},
  };
  for (const Case& c : cases) {
    Reset();
    Synthetic.device_available = c.device;
    Synthetic.bottom_up = c.bottom_up;
    Synthetic.scaled_output = c.scaled;
    Synthetic.padding_rows = c.padding;
    T.stop_after = 2;
    EXPECT_EQ(PlayVideo(), L"") << c.name;
    // An assertion, not an expectation, because the lines below read the second entry.
    ASSERT_EQ(T.handed.size(), 2u) << c.name;
    EXPECT_EQ(T.handed[1].width, c.width) << c.name;
    EXPECT_EQ(T.handed[1].height, c.height) << c.name;
    EXPECT_TRUE(FrameIsUpright(1)) << c.name;
    ExpectBalanced(c.name);
  }
}

TEST_F(VideoTest, TheStreamsFrameRateSetsTheStepFromOnePassToTheNext) {
  // Frames within a pass follow their timestamps, one Frame apart whatever the rate says. The rate
  // sets only the gap between a pass's last frame and the next pass's first: 25/1 gives 10000000 /
  // 25 = 400000. A zero or missing rate gives Frame.
  const struct {
    bool has;
    uint64_t rate;
    int64_t gap;
  } cases[] = {{true, 30ull << 32 | 1, Frame}, {true, 25ull << 32 | 1, 400000}, {true, 0ull << 32 | 1, Frame},
               {false, 0, Frame}};
  for (const auto& c : cases) {
    Reset();
    Synthetic.frames_per_pass = 2;
    Synthetic.has_frame_rate = c.has;
    Synthetic.frame_rate = c.rate;
    T.stop_after = 3;
    EXPECT_EQ(PlayVideo(), L"");
    EXPECT_EQ(Times(), (std::vector<int64_t>{0, Frame, Frame + c.gap})) << (c.rate >> 32) << "/" << (c.rate & 0xFFFFFFFF);
  }
}

TEST_F(VideoTest, ANewFrameTypeMidStreamResizesTheFrames) {
  for (bool device : {false, true}) {
    Reset();
    Synthetic.device_available = device;
    Synthetic.frames_per_pass = 5;
    // Frame 2 is the first of the new 640x400 type. In software, frames 0 and 1 have been shown by
    // then. On the graphics card, frame 1 still waits to be read back, so the list goes from 0
    // straight to 2.
    Synthetic.change_size_at = 2;
    T.stop_after = 4;
    EXPECT_EQ(PlayVideo(), L"") << device;
    ASSERT_EQ(T.handed.size(), 4u) << device;
    std::vector<uint32_t> widths;
    for (const HandOver& h : T.handed) widths.push_back(h.width);
    // On the graphics card the frame waiting in its slot when the type changed is dropped.
    EXPECT_EQ(Indices(), (device ? std::vector<int>{0, 2, 3, 4} : std::vector<int>{0, 1, 2, 3})) << device;
    EXPECT_EQ(widths, (device ? std::vector<uint32_t>{800, 640, 640, 640} : std::vector<uint32_t>{800, 800, 640, 640})) << device;
    EXPECT_EQ(T.handed[3].height, 400u) << device;
    EXPECT_TRUE(FrameIsUpright(T.handed[3].index)) << device;
    ExpectBalanced(device ? "graphics card" : "software");
  }
}

// A wait the system cannot carry out ends playback as a failure, instead of spinning through
// frames or freezing the picture without a word.
TEST_F(VideoTest, AFailedWaitEndsPlayback) {
  struct Case {
    const char* name;
    int fail_at;  // which kind of wait fails: 0 the stop test, 1 the pacing wait, 2 the pause
  } cases[] = {{"the stop test", 0}, {"the pacing wait", 1}, {"the pause", 2}};
  // Static so that the lambda below can read it without a capture, which a plain function pointer
  // would not allow.
  static int fail_at;
  for (const Case& c : cases) {
    Reset();
    fail_at = c.fail_at;
    Synthetic.frames_per_pass = 10;
    // Playback waits for the window only while it is minimised, so just the pause case needs this.
    T.minimise_after = c.fail_at == 2 ? 2 : -1;
    // Set after Reset, because SetUp fills the clock table with FakeWaitAny again.
    VideoClock.wait_any = [](WaitObject* const* objects, int count, uint32_t timeout_ms) {
      const bool pacing = count == 2 && IsTimer(objects[1]);
      const bool pause = count == 2 && objects[1] == VideoVisibleEvent;
      const bool stop_test = count == 1 && objects[0] == VideoStopEvent && timeout_ms == 0;
      // The failure begins only after two frames, so playback is under way in every case and the
      // number shown must stay at 2.
      if (FramesShown.load() >= 2 && ((fail_at == 0 && stop_test) || (fail_at == 1 && pacing) || (fail_at == 2 && pause))) {
        return WaitFailed;
      }
      return FakeWaitAny(objects, count, timeout_ms);
    };
    EXPECT_EQ(PlayVideo(), L"asteptare esuata") << c.name;
    EXPECT_EQ(FramesShown.load(), 2u) << c.name;
    // The two shown frames and at most one more that was read before its wait failed.
    EXPECT_LE(Synthetic.reads, 3) << c.name;
    ExpectBalanced(c.name);
  }
}

TEST_F(VideoTest, TheVideoDoesNotStartWhenSwitchedOffOrUnsupported) {
  CloseWaitObject(VideoStopEvent);
  CloseWaitObject(VideoVisibleEvent);
  // StartVideo makes its own events. Nulling the pointers first lets the check below prove that a
  // refused start made none.
  VideoStopEvent = VideoVisibleEvent = nullptr;
  struct Case {
    void (*set)();
    std::string line;
  } cases[] = {
      {[] { LaunchOptions.AutoMode = true; }, "video: --auto => primul cadru"},
      {[] { LaunchOptions.NoVideo = true; }, "video: --fara-video => primul cadru"},
      {[] { Synthetic.animations_on = false; }, "video: Efectele de animatie din Windows sunt oprite => primul cadru"},
      {[] { Synthetic.libraries_present = false; },
       "video: Media Foundation lipseste (Windows N fara Media Feature Pack?) => primul cadru"},
  };
  for (const Case& c : cases) {
    // Options and Synthetic are renewed by hand, since Reset would create the events again.
    LaunchOptions = Options();
    Synthetic = SyntheticVideo();
    c.set();
    LogCapture log;
    StartVideo();
    EXPECT_EQ(VideoStopEvent, nullptr) << c.line;
    // Stopping what never started must add nothing: the log still holds the single line with the
    // reason.
    StopVideo();
    EXPECT_EQ(log.Messages(), std::vector<std::string>{c.line});
    EXPECT_EQ(Synthetic.opens, 0);
  }
}

TEST_F(VideoTest, TheThreadPlaysUntilTheWindowGoesAndThenLogsItsStatistics) {
  CloseWaitObject(VideoStopEvent);
  CloseWaitObject(VideoVisibleEvent);
  VideoStopEvent = VideoVisibleEvent = nullptr;
  // StopVideo waits for the thread with a time limit. On the fake clock that limit would run out
  // at once, while the thread is still ending.
  T.real_timeouts = true;
  Synthetic.frames_per_pass = 5;
  // Chosen to give exact averages in the statistics: 10 ms / 4 = 2.50 for composing and 3 ms / 2 =
  // 1.50 for the layer.
  ComposeCount = 4;
  ComposeMsTotal = 10;
  LayerRebuilds = 2;
  LayerMsTotal = 3;
  T.reached = CreateManualEvent(false);
  T.reach = 12;
  LogCapture log;
  StartVideo();
  ASSERT_NE(VideoStopEvent, nullptr);
  // A real wait, because the frames come from another thread. The 60 seconds only keep a broken
  // run from hanging.
  EXPECT_EQ(WaitForAny(&T.reached, 1, 60000), 0);
  StopVideo();
  CloseWaitObject(T.reached);
  // Read after StopVideo, when the number no longer changes. On the fake clock the thread runs as
  // fast as it can, so there may be many more than 12.
  const uint64_t frames = FramesShown.load();
  ASSERT_GE(frames, 12u);
  std::vector<std::string> lines = log.Messages();
  ASSERT_EQ(lines.size(), 3u);
  // The thread may log its way of decoding before or after the start is logged.
  std::sort(lines.begin(), lines.begin() + 2);
  EXPECT_EQ(lines[0], "video: decodare software (placa video: d3d11.dll lipseste)");
  EXPECT_EQ(lines[1], "video: pornit");
  // Drops the decoder line, so lines[1] is now the statistics line.
  lines.erase(lines.begin());
  // The fake clock moved one frame per frame: the rate is the frames over the time between the
  // first and the last, without the pause.
  const double rate = static_cast<double>(frames) / (static_cast<double>(frames - 1) * Frame / Second);
  char expected[64];
  std::snprintf(expected, sizeof expected, "%llu cadre afisate (%.1f pe secunda, fara pauze)", static_cast<unsigned long long>(frames), rate);
  EXPECT_NE(lines[1].find(std::string("video (software): ") + expected), std::string::npos) << lines[1];
  EXPECT_TRUE(std::regex_search(lines[1], std::regex("; decodare [0-9]+\\.[0-9]{2} ms/cadru, compunere 2\\.50 ms/cadru; stratul "
                                                     "interfetei refacut de 2 ori \\(1\\.50 ms\\); procesor de la pornirea "
                                                     "videoului: firul video [0-9]+\\.[0-9]{2} s, tot procesul [0-9]+\\.[0-9]{2} s$")))
      << lines[1];
  EXPECT_EQ(VideoStopEvent, nullptr);
  StopVideo();  // a second stop does nothing
  EXPECT_EQ(log.Messages().size(), 3u);
}

TEST_F(VideoTest, AFailureOnTheThreadBringsTheStillPictureBackAndAStuckThreadIsAbandoned) {
  CloseWaitObject(VideoStopEvent);
  CloseWaitObject(VideoVisibleEvent);
  VideoStopEvent = VideoVisibleEvent = nullptr;
  T.real_timeouts = true;
  // The thread starts but its first step fails, so the start is logged next to the reason for the
  // still picture.
  Synthetic.library_starts = false;
  {
    std::lock_guard<std::mutex> lock(VideoFrameLock);
    // Set by hand, so that the check below can see the failure clear it.
    SharedFrame.ready = true;
  }
  LogCapture log;
  StartVideo();
  StopVideo();
  std::vector<std::string> lines = log.Messages();
  ASSERT_EQ(lines.size(), 3u);
  std::sort(lines.begin(), lines.begin() + 2);
  EXPECT_EQ(lines[0], "video: MFStartup => primul cadru");
  EXPECT_EQ(lines[1], "video: pornit");
  // rfind from position 0 with a result of 0 tests for a prefix. With no frame shown the rate is
  // 0.0.
  EXPECT_EQ(lines[2].rfind("video (software): 0 cadre afisate (0.0 pe secunda, fara pauze)", 0), 0u) << lines[2];
  EXPECT_FALSE(SharedFrame.ready);
  ASSERT_EQ(T.handed.size(), 1u) << "the window is told to paint the still picture";

  // The same thread, not ending within the 3 s: no statistics.
  Synthetic.library_starts = true;
  // FakeWaitAny still waits for the thread's real end and then claims a timeout. StopVideo thus
  // takes the way of a stuck thread while no thread outlives the test.
  T.abandon = true;
  LogCapture log2;
  StartVideo();
  StopVideo();
  std::vector<std::string> lines2 = log2.Messages();
  std::sort(lines2.begin(), lines2.end());
  EXPECT_EQ(lines2, (std::vector<std::string>{"video: decodare software (placa video: d3d11.dll lipseste)", "video: pornit"}));
}

// The system's own decoder on the clip stored in this program. Wine 8's source reader decodes
// H.264 but refuses 32-bit RGB output, scaled or not, so there every way fails and the still
// picture stays; Windows plays the clip.
TEST(SystemVideoDecoder, OpensTheStoredClipOrSaysWhyEachWayFailed) {
  // Comes before any global is changed, so a skipped test has nothing to put back.
  if (!LoadVideoLibraries()) GTEST_SKIP() << "no media library here (the headless Linux launcher shows no video)";
  const VideoCallTable saved = VideoCalls;
  const int saved_width = ClientWidth, saved_height = ClientHeight;
  // This test does not use the VideoTest fixture, so it saves and restores the globals itself.
  VideoCalls = SystemVideoCalls();
  ClientWidth = 800;
  ClientHeight = 500;
  // The media library must be running before a decoder is opened, and is stopped only after the
  // decoder is closed.
  ASSERT_TRUE(StartMediaLibrary().ok());
  LogCapture log;
  VideoDecoder decoder;
  std::wstring error;
  const bool opened = OpenDecoder(decoder, error);
  const std::vector<std::string> lines = log.Messages();
  if (RunningUnderWine()) {
    EXPECT_FALSE(opened);
    EXPECT_EQ(error, L"decodorul H.264 refuza RGB32 (0xC00D5212)");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "video: decodare software (placa video: decodorul H.264 refuza RGB32 scalat (0xC00D5212))",
                         "video: decodorul H.264 refuza RGB32 scalat (0xC00D5212) => scaleaza fereastra (mai lent)"}));
  } else {
    ASSERT_TRUE(opened) << std::string(error.begin(), error.end());
    FrameFormat format;
    // The duration passed in is what applies if the clip's type names no frame rate.
    EXPECT_EQ(ReadFrameFormat(decoder, DefaultFrameDuration, format), L"");
    // The frames must arrive already at the window's width of 800, which means that the decoder
    // did the scaling.
    EXPECT_EQ(format.width, static_cast<uint32_t>(ClientWidth));
    CloseDecoder(decoder);
  }
  StopMediaLibrary();
  VideoCalls = saved;
  ClientWidth = saved_width;
  ClientHeight = saved_height;
}
