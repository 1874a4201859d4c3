#include "support/synthetic_video.h"

#include <cstring>

SyntheticVideo Synthetic;

namespace {
// The decoder's current state; one decoder at a time.
struct Source {
  bool open = false;
  bool hardware = false;
  uint32_t width = 0, height = 0;  // of a frame as delivered (without padding)
  int index = 0;                   // next frame of the pass
  int pass = 0;
  bool size_changed = false;
  bool announce_change = false;
  std::vector<uint8_t> frame;      // the locked software frame
  std::vector<uint8_t> drawn;      // a frame as drawn, before it is laid out; kept so that
                                   // drawing allocates nothing
  std::vector<uint8_t> slots[2];   // the graphics card's staging copies
  uint32_t slot_pitch = 0;
} S;

DecoderHandle* Handle() { return reinterpret_cast<DecoderHandle*>(&S); }

bool SkyRow(uint32_t y, uint32_t height) { return y < height * 2 / 5; }

uint32_t FrameWidth() { return S.size_changed ? 640 : S.width; }
uint32_t FrameHeight() { return S.size_changed ? 400 : S.height; }

// Renders frame `index` top-down into `out` with `pitch` bytes per row, padding rows included.
void Render(int index, std::vector<uint8_t>& out, uint32_t pitch) {
  const uint32_t w = FrameWidth(), h = FrameHeight(), rows = h + Synthetic.padding_rows;
  out.resize(static_cast<size_t>(pitch) * rows);  // bytes past a row's end keep whatever they held
  // Rows differ only between sky, ground and padding: each kind is drawn once, then copied, so
  // that making a frame costs about what copying it does.
  std::vector<uint8_t> kinds[3];
  const uint32_t first_row[3] = {0, h - 1, h};
  for (int k = 0; k < 3; ++k) {
    kinds[k].resize(static_cast<size_t>(w) * 4);
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t c = k < 2 ? SyntheticColour(index, x, first_row[k], w, h) : SyntheticPadding;
      uint8_t* p = kinds[k].data() + x * 4;
      p[0] = c & 0xFF;
      p[1] = (c >> 8) & 0xFF;
      p[2] = (c >> 16) & 0xFF;
      p[3] = 0x5A;  // the fourth byte means nothing
    }
  }
  for (uint32_t y = 0; y < rows; ++y) {
    const int k = y >= h ? 2 : SkyRow(y, h) ? 0 : 1;
    std::memcpy(out.data() + static_cast<size_t>(y) * pitch, kinds[k].data(), kinds[k].size());
  }
}

bool QueryAnimation(bool& on) {
  on = Synthetic.animations_on;
  return true;
}
bool LoadLibraries() { return Synthetic.libraries_present; }
VideoResult StartLibrary() { return Synthetic.library_starts ? VideoResult() : VideoResult{VideoStep::Startup, 0x80004005}; }
void StopLibrary() {}
DecoderHandle* NewHandle() {
  S = Source();
  return Handle();
}
VideoResult CreateDevice(DecoderHandle*, std::wstring& adapter) {
  if (!Synthetic.device_available) return {VideoStep::NoDirect3D, 0};
  adapter = L"Placa de test";
  return {};
}
VideoResult OpenReader(DecoderHandle*, int resource_id, bool use_device, uint32_t width, uint32_t height) {
  Synthetic.open_attempts.push_back((use_device ? L"device " : L"software ") + std::to_wstring(width) + L"x" +
                                    std::to_wstring(height));
  if (resource_id != VideoResource) return {VideoStep::NoResource, 0};
  const bool scaled = width != 0;
  if (!Synthetic.any_output || (scaled && !Synthetic.scaled_output)) return {VideoStep::OutputRefused, 0xC00D5212};
  S.open = true;
  S.hardware = use_device;
  S.width = scaled ? width : Synthetic.width;
  S.height = scaled ? height : Synthetic.height;
  ++Synthetic.opens;
  return {};
}
bool ReadFrameType(DecoderHandle*, RawFrameType& type) {
  if (Synthetic.type_unreadable) return false;
  const uint32_t w = FrameWidth(), h = FrameHeight() + Synthetic.padding_rows;
  type.has_frame_size = true;
  type.frame_size = (static_cast<uint64_t>(w) << 32) | h;
  type.has_stride = true;
  type.stride = static_cast<uint32_t>(Synthetic.bottom_up ? -static_cast<int32_t>(w * 4) : static_cast<int32_t>(w * 4));
  type.has_aperture = Synthetic.padding_rows > 0;
  type.aperture_height = static_cast<int32_t>(FrameHeight());
  type.has_frame_rate = Synthetic.has_frame_rate;
  type.frame_rate = Synthetic.frame_rate;
  return true;
}
VideoResult ReadSample(DecoderHandle*, SampleRead& read) {
  const int number = Synthetic.reads++;
  if (Synthetic.on_read) Synthetic.on_read(number);
  if (number == Synthetic.fail_read_at) return {VideoStep::ReadSample, 0x80004005};
  // A playback that keeps reading an empty stream would never end a test: fail it visibly instead.
  if (number >= 100000) return {VideoStep::ReadSample, 0xDEADDEAD};
  read = SampleRead();
  if (S.pass >= Synthetic.passes_with_frames || S.index >= Synthetic.frames_per_pass) {
    read.end_of_stream = true;
    return {};
  }
  if (S.pass == 0 && S.index == Synthetic.change_size_at) {
    S.size_changed = true;
    read.type_changed = true;
  }
  read.timestamp = S.index * Synthetic.frame_step;
  read.sample = reinterpret_cast<VideoSample*>(static_cast<intptr_t>(S.index + 1));
  ++Synthetic.samples_given;
  ++S.index;
  return {};
}
void ReleaseSample(VideoSample* sample) {
  if (sample) ++Synthetic.samples_released;
}
VideoResult SeekToStart(DecoderHandle*) {
  ++Synthetic.seeks;
  if (S.pass == Synthetic.fail_seek_at_pass) return {VideoStep::Seek, 0x80004005};
  ++S.pass;
  Synthetic.passes = S.pass;
  S.index = 0;
  return {};
}
int SampleIndex(VideoSample* sample) { return static_cast<int>(reinterpret_cast<intptr_t>(sample)) - 1; }
VideoResult LockSample(VideoSample* sample, const uint8_t*& data, uint32_t& length) {
  const uint32_t w = FrameWidth(), h = FrameHeight() + Synthetic.padding_rows;
  std::vector<uint8_t>& top_down = S.drawn;
  Render(SampleIndex(sample), top_down, w * 4);
  S.frame.resize(top_down.size());
  for (uint32_t y = 0; y < h; ++y) {
    const uint32_t to = Synthetic.bottom_up ? h - 1 - y : y;  // a bottom-up image stores its last row first
    std::memcpy(S.frame.data() + static_cast<size_t>(to) * w * 4, top_down.data() + static_cast<size_t>(y) * w * 4, w * 4);
  }
  data = S.frame.data();
  length = static_cast<uint32_t>(S.frame.size()) - (Synthetic.short_frames ? w * 4 : 0);
  ++Synthetic.locks;
  return {};
}
void UnlockSample(VideoSample*) { ++Synthetic.unlocks; }
VideoResult StageSample(DecoderHandle*, VideoSample* sample, int slot, uint32_t, uint32_t) {
  // A texture's rows are wider than the frame, as on real graphics cards.
  S.slot_pitch = FrameWidth() * 4 + 64;
  Render(SampleIndex(sample), S.slots[slot], S.slot_pitch);
  ++Synthetic.staged;
  return {};
}
VideoResult MapStaging(DecoderHandle*, int slot, const uint8_t*& data, uint32_t& pitch) {
  if (S.slots[slot].empty() || Synthetic.map_fails) return {VideoStep::Map, 0x887A0005};
  data = S.slots[slot].data();
  pitch = S.slot_pitch;
  ++Synthetic.maps;
  return {};
}
void UnmapStaging(DecoderHandle*, int) { ++Synthetic.unmaps; }
void ReleaseStaging(DecoderHandle*) {
  S.slots[0].clear();
  S.slots[1].clear();
}
void CloseHandle(DecoderHandle*) {
  ++Synthetic.closes;
  S.open = false;
}
}  // namespace

uint32_t SyntheticColour(int index, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  const uint32_t bar = width / 20 > 0 ? width / 20 : 1;
  if (x / bar == static_cast<uint32_t>(index) % 20) return SyntheticBar;
  return SkyRow(y, height) ? SyntheticSky : SyntheticGround;
}

VideoCallTable SyntheticVideoCalls() {
  VideoCallTable t = SystemVideoCalls();
  t.query_animation = QueryAnimation;
  t.load_libraries = LoadLibraries;
  t.start_library = StartLibrary;
  t.stop_library = StopLibrary;
  t.new_handle = NewHandle;
  t.create_device = CreateDevice;
  t.open_reader = OpenReader;
  t.read_frame_type = ReadFrameType;
  t.read_sample = ReadSample;
  t.release_sample = ReleaseSample;
  t.seek_to_start = SeekToStart;
  t.lock_sample = LockSample;
  t.unlock_sample = UnlockSample;
  t.stage_sample = StageSample;
  t.map_staging = MapStaging;
  t.unmap_staging = UnmapStaging;
  t.release_staging = ReleaseStaging;
  t.close_handle = CloseHandle;
  return t;
}
