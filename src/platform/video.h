#pragma once
// Video decoding with the system's media library (Windows: Media Foundation's source reader over
// the MP4 stored in the executable, on the graphics card through Direct3D 11 where it can).
//
// OS calls only: which path is tried when, every size rule and every text belong to the caller.
// A call that can fail returns a VideoResult naming the step that failed and the system's result
// code where it has one (0 otherwise); out-parameters are valid only when the step is None. A
// failed call leaves nothing half-made behind except what it says.
//
// All calls for one decoder run on one thread, between StartMediaLibrary and StopMediaLibrary
// on that thread. The headless Linux launcher has no decoder: LoadVideoLibraries() is false.
#include <cstdint>
#include <string>

enum class VideoStep : uint8_t {
  None,              // success
  Startup,           // the media library did not start (code)
  NoDirect3D,        // the Direct3D 11 library is missing
  Direct3DDevice,    // the Direct3D 11 device or its DXGI device manager (code)
  NoResource,        // the executable has no video resource, or an empty one
  Memory,            // the memory block for the resource's copy
  ComStream,         // the COM stream over that block
  ByteStream,        // the media byte stream over the COM stream (code)
  Attributes,        // the reader's attribute store
  SourceReader,      // the source reader (code)
  MediaType,         // the requested output type could not be made
  OutputRefused,     // the decoder refused the requested output type (code)
  ReadSample,        // reading a sample failed (code)
  Seek,              // setting the position back to 0 failed (code)
  NotOnCard,         // a hardware frame is not a Direct3D 11 texture
  TextureSize,       // a hardware frame's texture is smaller than the frame
  StagingTexture,    // the CPU-readable copy texture could not be made
  Map,               // the copy texture could not be mapped for reading
  ContiguousBuffer,  // a software frame's data as one buffer
  Lock,              // locking that buffer
};

struct VideoResult {
  VideoStep step = VideoStep::None;
  uint32_t code = 0;
  bool ok() const { return step == VideoStep::None; }
};

// The backend's decoder: device, its immediate context, device manager, source reader and two
// staging slots, each present or not. Made by NewDecoderHandle, freed by CloseDecoderHandle.
struct DecoderHandle;
// A decoded sample, until ReleaseVideoSample.
struct VideoSample;

// Loads the media libraries from the system folder only; they stay loaded for the process. False
// when either is missing. Nothing else of the media library is called before this succeeds.
bool LoadVideoLibraries();
// For the calling thread: COM as a multithreaded apartment, then the media library (Windows:
// MFStartup, lite, without the network sockets). Step Startup on failure.
VideoResult StartMediaLibrary();
// Undoes StartMediaLibrary on the calling thread (the media library only when it had started).
void StopMediaLibrary();

DecoderHandle* NewDecoderHandle();
// The hardware attempt's device: loads d3d11.dll from the system folder (NoDirect3D), creates a
// device on the default adapter (hardware driver, BGRA and video support) with multithread
// protection, and a DXGI device manager reset to it (Direct3DDevice with the code).
// `adapter_name` is the adapter's description, empty when it cannot be read.
VideoResult CreateVideoDevice(DecoderHandle* decoder, std::wstring& adapter_name);
// A source reader over data resource `resource_id` (RCDATA, an MP4) with advanced video
// processing, reading only the first video stream, set to 32-bit RGB output of width × height
// (both 0: the video's own size). With `use_device`, the reader decodes through the device of
// CreateVideoDevice (hardware transforms) and the device's immediate context is taken. On
// failure the reader is not kept; the device is.
VideoResult OpenVideoReader(DecoderHandle* decoder, int resource_id, bool use_device, uint32_t width, uint32_t height);

// The current output type's attributes as stored, each with whether it could be read.
struct RawFrameType {
  bool has_frame_size = false;
  uint64_t frame_size = 0;  // width in the high 32 bits, height in the low 32 bits
  bool has_stride = false;
  uint32_t stride = 0;      // the default stride as stored (a negative value in two's complement)
  bool has_aperture = false;
  int32_t aperture_height = 0;  // the minimum display aperture's area height
  bool has_frame_rate = false;
  uint64_t frame_rate = 0;  // numerator in the high 32 bits, denominator in the low 32 bits
};
// False when the current output type of the stream cannot be had at all.
bool ReadRawFrameType(DecoderHandle* decoder, RawFrameType& type);

struct SampleRead {
  bool end_of_stream = false;
  bool type_changed = false;  // the current output type changed before this sample
  int64_t timestamp = 0;      // 100 ns units
  VideoSample* sample = nullptr;  // may be null (a stream tick, a gap, the end)
};
// Reads the next sample of the stream synchronously (ReadSample with the code).
VideoResult ReadVideoSample(DecoderHandle* decoder, SampleRead& read);
void ReleaseVideoSample(VideoSample* sample);  // null is allowed
// Sets the reader's position back to 0 (Seek with the code).
VideoResult SeekVideoToStart(DecoderHandle* decoder);

// A software frame's bytes as one buffer, locked until UnlockVideoSample (ContiguousBuffer,
// Lock).
VideoResult LockVideoSample(VideoSample* sample, const uint8_t*& data, uint32_t& length);
void UnlockVideoSample(VideoSample* sample);

// Copies a hardware frame's texture into staging slot `slot` (0 or 1), making the slot's
// CPU-readable texture first when it has none (NotOnCard; TextureSize when the frame's texture
// is narrower than `width`, lower than `rows` or not 32-bit RGB; StagingTexture), and starts the copy at once
// without waiting for it.
VideoResult StageVideoSample(DecoderHandle* decoder, VideoSample* sample, int slot, uint32_t width, uint32_t rows);
// Maps staging slot `slot` for reading (Map) until UnmapStagingSlot.
VideoResult MapStagingSlot(DecoderHandle* decoder, int slot, const uint8_t*& data, uint32_t& row_pitch);
void UnmapStagingSlot(DecoderHandle* decoder, int slot);
// Empties both staging slots (after a change of format).
void ReleaseStagingSlots(DecoderHandle* decoder);

// Releases the staging textures, the context, the reader, the device manager and the device, in
// this order, and frees the handle. Null is allowed.
void CloseDecoderHandle(DecoderHandle* decoder);
