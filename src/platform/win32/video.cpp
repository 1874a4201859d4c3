// Only Media Foundation and Direct3D 11 calls; no rule of the launcher lives here.
//
// Nothing is imported from mfplat, mfreadwrite or d3d11: Windows N editions ship without Media
// Foundation, and the launcher must start there all the same. Every entry point is looked up in
// the library loaded from the system folder at the moment it is needed.
#include "platform/video.h"

#include "platform/win32/win32.h"

#include <objbase.h>
#include <propidl.h>
#include <d3d10.h>
#include <d3d11.h>
#include <dxgi.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <atomic>
#include <cstring>

// Decodes a video embedded in the program into 32-bit RGB frames, on the graphics card or in
// memory. LoadVideoLibraries comes first, then StartMediaLibrary on the thread, an optional
// CreateVideoDevice, and OpenVideoReader. Each ReadVideoSample result is then either locked for
// direct reading or, with a device, copied to a staging slot that is mapped later. The decoder
// handle owns every COM reference stored in it until CloseDecoderHandle, and each step reports
// where it failed along with the system code.
struct DecoderHandle {
  ID3D11Device* device = nullptr;
  // Set only when the reader was opened with the device; StageVideoSample relies on that to tell
  // the two modes apart.
  ID3D11DeviceContext* context = nullptr;
  IMFDXGIDeviceManager* manager = nullptr;
  IMFSourceReader* reader = nullptr;
  // Each is created by the first frame staged into its slot and reused until ReleaseStagingSlots.
  ID3D11Texture2D* staging[2] = {};
};

// Owns one reference to the sample, and a second object while locked; ReleaseVideoSample gives up
// both.
struct VideoSample {
  IMFSample* sample = nullptr;
  IMFMediaBuffer* locked = nullptr;  // between LockVideoSample and UnlockVideoSample
};

namespace {

// Loaded on first use and kept for the life of the process. Two threads that both find null store
// the same handle, since loading a library again returns the same module.
std::atomic<HMODULE> MfPlat{nullptr};
std::atomic<HMODULE> MfReadWrite{nullptr};
std::atomic<HMODULE> D3D11{nullptr};

// Per thread, so that StopMediaLibrary undoes exactly what StartMediaLibrary did on it.
thread_local bool ComStarted = false;
thread_local bool MediaStarted = false;

using MFStartupFn = HRESULT(WINAPI*)(ULONG, DWORD);
using MFShutdownFn = HRESULT(WINAPI*)();
// MinGW's mfidl.h does not declare this one.
using MFCreateMFByteStreamOnStreamFn = HRESULT(WINAPI*)(IStream*, IMFByteStream**);
using MFCreateAttributesFn = HRESULT(WINAPI*)(IMFAttributes**, UINT32);
using MFCreateMediaTypeFn = HRESULT(WINAPI*)(IMFMediaType**);
using MFCreateDXGIDeviceManagerFn = HRESULT(WINAPI*)(UINT*, IMFDXGIDeviceManager**);
using MFCreateSourceReaderFromByteStreamFn = HRESULT(WINAPI*)(IMFByteStream*, IMFAttributes*, IMFSourceReader**);

// Null covers both a library that was not loaded and an export it lacks; callers must test before
// calling.
template <typename Fn>
Fn Entry(const std::atomic<HMODULE>& module, const char* name) {
  HMODULE m = module.load();
  if (!m) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

// What a missing entry point reports in place of the call's own result.
HRESULT MissingEntry() { return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND); }

uint32_t Code(HRESULT hr) { return static_cast<uint32_t>(hr); }

// Takes the pointer by reference and clears it, so releasing the same field twice does nothing the
// second time.
template <typename T>
void ReleaseInto(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

HMODULE LoadSystemLibrary(const wchar_t* name) { return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); }

// The resource's bytes as a COM stream that owns its own copy of them.
VideoResult ResourceStream(int resource_id, IStream** stream) {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(resource_id), MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (!found) return {VideoStep::NoResource, 0};
  const DWORD size = SizeofResource(nullptr, found);
  HGLOBAL loaded = LoadResource(nullptr, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data || size == 0) return {VideoStep::NoResource, 0};
  // CreateStreamOnHGlobal needs a movable block, which is why the bytes are copied instead of
  // wrapping the resource memory.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!block) return {VideoStep::Memory, 0};
  void* copy = GlobalLock(block);
  if (!copy) {
    GlobalFree(block);
    return {VideoStep::Memory, 0};
  }
  memcpy(copy, data, size);
  GlobalUnlock(block);
  // TRUE hands the block to the stream, which frees it on its last release. Only when no stream
  // was made is it freed by hand below.
  const HRESULT hr = CreateStreamOnHGlobal(block, TRUE, stream);
  if (FAILED(hr) || !*stream) {
    GlobalFree(block);
    return {VideoStep::ComStream, Code(hr)};
  }
  return {};
}

VideoResult ReaderAttributes(DecoderHandle* decoder, bool use_device, IMFAttributes** attributes) {
  const auto create = Entry<MFCreateAttributesFn>(MfPlat, "MFCreateAttributes");
  if (!create) return {VideoStep::Attributes, Code(MissingEntry())};
  ComRef<IMFAttributes> a;
  // Room for the three attributes set below.
  HRESULT hr = create(a.out(), 3);
  if (FAILED(hr) || !a.p) return {VideoStep::Attributes, Code(hr)};
  // Lets the reader convert the decoder's output to RGB and scale it; without it SetRgbOutput
  // could not ask for a size of its own.
  hr = a->SetUINT32(MF_SOURCE_READER_ENABLE_ADVANCED_VIDEO_PROCESSING, TRUE);
  // With the device manager set, the decoder can leave frames in textures on that device.
  // StageVideoSample depends on this.
  if (SUCCEEDED(hr) && use_device) hr = a->SetUnknown(MF_SOURCE_READER_D3D_MANAGER, decoder->manager);
  if (SUCCEEDED(hr) && use_device) hr = a->SetUINT32(MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS, TRUE);
  if (FAILED(hr)) return {VideoStep::Attributes, Code(hr)};
  *attributes = a.take();
  return {};
}

VideoResult SetRgbOutput(IMFSourceReader* reader, uint32_t width, uint32_t height) {
  const auto create = Entry<MFCreateMediaTypeFn>(MfPlat, "MFCreateMediaType");
  if (!create) return {VideoStep::MediaType, Code(MissingEntry())};
  ComRef<IMFMediaType> type;
  HRESULT hr = create(type.out());
  if (FAILED(hr) || !type.p) return {VideoStep::MediaType, Code(hr)};
  hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
  // A zero in either dimension leaves the size to the reader. Otherwise width goes in the high
  // half: 1280 x 720 becomes 0x00000500000002D0.
  if (SUCCEEDED(hr) && width != 0 && height != 0) {
    hr = type->SetUINT64(MF_MT_FRAME_SIZE, (static_cast<UINT64>(width) << 32) | height);
  }
  if (FAILED(hr)) return {VideoStep::MediaType, Code(hr)};
  hr = reader->SetCurrentMediaType(static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM), nullptr, type.p);
  // Kept apart from MediaType: here the type was built correctly, but the reader cannot deliver
  // it.
  if (FAILED(hr)) return {VideoStep::OutputRefused, Code(hr)};
  return {};
}

}  // namespace

bool LoadVideoLibraries() {
  if (!MfPlat.load()) MfPlat = LoadSystemLibrary(L"mfplat.dll");
  if (!MfPlat.load()) return false;
  // If this one is missing, mfplat stays loaded and a later call retries only this library.
  if (!MfReadWrite.load()) MfReadWrite = LoadSystemLibrary(L"mfreadwrite.dll");
  return MfReadWrite.load() != nullptr;
}

VideoResult StartMediaLibrary() {
  // Fails on a thread that is already single-threaded, such as one that ran InitThreadCom. COM is
  // usable there anyway, so start-up goes on and the flag keeps StopMediaLibrary from undoing
  // someone else's initialisation.
  ComStarted = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  const auto startup = Entry<MFStartupFn>(MfPlat, "MFStartup");
  const HRESULT hr = startup ? startup(MF_VERSION, MFSTARTUP_LITE) : MissingEntry();
  if (FAILED(hr)) {
    // A failed start leaves nothing to stop: COM is undone here and MediaStarted was never set.
    if (ComStarted) CoUninitialize();
    ComStarted = false;
    return {VideoStep::Startup, Code(hr)};
  }
  MediaStarted = true;
  return {};
}

// Must run on the thread that called StartMediaLibrary, because the flags are per thread. Media
// Foundation is shut down before COM, the reverse of the start, and a second call does nothing.
void StopMediaLibrary() {
  if (MediaStarted) {
    if (const auto shutdown = Entry<MFShutdownFn>(MfPlat, "MFShutdown")) shutdown();
    MediaStarted = false;
  }
  if (ComStarted) CoUninitialize();
  ComStarted = false;
}

DecoderHandle* NewDecoderHandle() { return new DecoderHandle; }

VideoResult CreateVideoDevice(DecoderHandle* decoder, std::wstring& adapter_name) {
  adapter_name.clear();
  if (!D3D11.load()) D3D11 = LoadSystemLibrary(L"d3d11.dll");
  const auto create = Entry<PFN_D3D11_CREATE_DEVICE>(D3D11, "D3D11CreateDevice");
  if (!create) return {VideoStep::NoDirect3D, 0};
  ComRef<ID3D11Device> device;
  // Hardware only, with no software fallback: a machine without a suitable card gets an error, and
  // the reader can still be opened without a device. The immediate context is not taken here but
  // in OpenVideoReader.
  HRESULT hr = create(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr,
                      D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_VIDEO_SUPPORT, nullptr, 0,
                      D3D11_SDK_VERSION, device.out(), nullptr, nullptr);
  if (FAILED(hr) || !device.p) return {VideoStep::Direct3DDevice, Code(hr)};

  ComRef<IDXGIDevice> dxgi;
  ComRef<IDXGIAdapter> adapter;
  DXGI_ADAPTER_DESC desc = {};
  // The name is informative only; if any of these calls fails it stays empty and the device is
  // still used.
  if (SUCCEEDED(device->QueryInterface(__uuidof(IDXGIDevice), dxgi.out_void())) &&
      SUCCEEDED(dxgi->GetAdapter(adapter.out())) && SUCCEEDED(adapter->GetDesc(&desc))) {
    // The array holds 128 characters, so this forces a terminator at index 127 before the text is
    // read as a string.
    desc.Description[sizeof desc.Description / sizeof desc.Description[0] - 1] = L'\0';
    adapter_name = desc.Description;
  }

  // The decoder calls into the device from threads of its own.
  ComRef<ID3D10Multithread> multithread;
  if (SUCCEEDED(device->QueryInterface(__uuidof(ID3D10Multithread), multithread.out_void()))) {
    multithread->SetMultithreadProtected(TRUE);
  }

  const auto create_manager = Entry<MFCreateDXGIDeviceManagerFn>(MfPlat, "MFCreateDXGIDeviceManager");
  ComRef<IMFDXGIDeviceManager> manager;
  UINT token = 0;
  hr = create_manager ? create_manager(&token, manager.out()) : MissingEntry();
  if (SUCCEEDED(hr) && !manager.p) hr = E_POINTER;
  // The manager accepts a device only with the token it gave out when it was created.
  if (SUCCEEDED(hr)) hr = manager->ResetDevice(device.p, token);
  if (FAILED(hr)) return {VideoStep::Direct3DDevice, Code(hr)};

  // Both objects are ready by now, so an earlier failure leaves the handle's previous device and
  // manager in place.
  ReleaseInto(decoder->manager);
  ReleaseInto(decoder->device);
  decoder->device = device.take();
  decoder->manager = manager.take();
  return {};
}

VideoResult OpenVideoReader(DecoderHandle* decoder, int resource_id, bool use_device, uint32_t width,
                            uint32_t height) {
  // Asking for the device without a successful CreateVideoDevice is refused before any work is
  // done.
  if (use_device && (!decoder->device || !decoder->manager)) return {VideoStep::Direct3DDevice, 0};
  ComRef<IStream> stream;
  VideoResult result = ResourceStream(resource_id, stream.out());
  if (!result.ok()) return result;

  const auto byte_stream_on = Entry<MFCreateMFByteStreamOnStreamFn>(MfPlat, "MFCreateMFByteStreamOnStream");
  ComRef<IMFByteStream> bytes;
  HRESULT hr = byte_stream_on ? byte_stream_on(stream.p, bytes.out()) : MissingEntry();
  if (FAILED(hr) || !bytes.p) return {VideoStep::ByteStream, Code(hr)};
  // Without a content type the source resolver has to guess the container from the bytes.
  ComRef<IMFAttributes> stream_attributes;
  // A hint only: if it cannot be set, opening carries on.
  if (SUCCEEDED(bytes->QueryInterface(__uuidof(IMFAttributes), stream_attributes.out_void()))) {
    stream_attributes->SetString(MF_BYTESTREAM_CONTENT_TYPE, L"video/mp4");
  }

  ComRef<IMFAttributes> attributes;
  result = ReaderAttributes(decoder, use_device, attributes.out());
  if (!result.ok()) return result;

  const auto create_reader =
      Entry<MFCreateSourceReaderFromByteStreamFn>(MfReadWrite, "MFCreateSourceReaderFromByteStream");
  ComRef<IMFSourceReader> reader;
  hr = create_reader ? create_reader(bytes.p, attributes.p, reader.out()) : MissingEntry();
  if (FAILED(hr) || !reader.p) return {VideoStep::SourceReader, Code(hr)};

  // A file without a video stream fails below, when its output type is set.
  reader->SetStreamSelection(static_cast<DWORD>(MF_SOURCE_READER_ALL_STREAMS), FALSE);
  // Everything is switched off first, so an audio track is neither decoded nor queued.
  reader->SetStreamSelection(static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM), TRUE);

  result = SetRgbOutput(reader.p, width, height);
  if (!result.ok()) return result;

  // The old reader goes only once the new one is complete, so a failed reopen leaves it usable.
  // The context is cleared too, and stays null without the device.
  ReleaseInto(decoder->context);
  ReleaseInto(decoder->reader);
  decoder->reader = reader.take();
  // GetImmediateContext adds a reference, which the handle now owns.
  if (use_device) decoder->device->GetImmediateContext(&decoder->context);
  return {};
}

// Returns the attributes as stored, without interpreting them. Each has its own flag because a
// media type may lack any of them; false means there was no type to read at all.
bool ReadRawFrameType(DecoderHandle* decoder, RawFrameType& type) {
  type = RawFrameType{};
  if (!decoder || !decoder->reader) return false;
  ComRef<IMFMediaType> current;
  const HRESULT hr =
      decoder->reader->GetCurrentMediaType(static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM), current.out());
  if (FAILED(hr) || !current.p) return false;

  UINT64 value64 = 0;
  // Packed as in SetRgbOutput, with the width in the high 32 bits.
  type.has_frame_size = SUCCEEDED(current->GetUINT64(MF_MT_FRAME_SIZE, &value64));
  if (type.has_frame_size) type.frame_size = value64;
  UINT32 value32 = 0;
  type.has_stride = SUCCEEDED(current->GetUINT32(MF_MT_DEFAULT_STRIDE, &value32));
  // Media Foundation stores a signed number in this unsigned attribute: a bottom-up 1280-pixel
  // image has -5120, read here as 0xFFFFEC00.
  if (type.has_stride) type.stride = value32;
  MFVideoArea area = {};
  UINT32 area_size = 0;
  type.has_aperture =
      SUCCEEDED(current->GetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<UINT8*>(&area), sizeof area,
                                 &area_size)) &&
      area_size == sizeof area;
  if (type.has_aperture) type.aperture_height = static_cast<int32_t>(area.Area.cy);
  value64 = 0;
  // Numerator in the high half, denominator in the low: 30000/1001 is 0x00007530000003E9.
  type.has_frame_rate = SUCCEEDED(current->GetUINT64(MF_MT_FRAME_RATE, &value64));
  if (type.has_frame_rate) type.frame_rate = value64;
  return true;
}

VideoResult ReadVideoSample(DecoderHandle* decoder, SampleRead& read) {
  read = SampleRead{};
  if (!decoder || !decoder->reader) return {VideoStep::ReadSample, Code(E_POINTER)};
  DWORD flags = 0;
  LONGLONG timestamp = 0;
  ComRef<IMFSample> sample;
  // Blocks until the reader has a frame, since no callback was set on it.
  const HRESULT hr = decoder->reader->ReadSample(static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM), 0,
                                                 nullptr, &flags, &timestamp, sample.out());
  if (FAILED(hr)) return {VideoStep::ReadSample, Code(hr)};
  // After this flag the reader takes no more calls; reading on would only spin.
  if (flags & MF_SOURCE_READERF_ERROR) return {VideoStep::ReadSample, Code(E_FAIL)};
  read.end_of_stream = (flags & MF_SOURCE_READERF_ENDOFSTREAM) != 0;
  read.type_changed = (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) != 0;
  read.timestamp = timestamp;
  // Success does not promise a frame: at the end of the stream, or at a gap, there is none and
  // read.sample keeps its default. Otherwise the caller owns the new object and must pass it to
  // ReleaseVideoSample.
  if (sample.p) read.sample = new VideoSample{sample.take(), nullptr};
  return {};
}

void ReleaseVideoSample(VideoSample* sample) {
  if (!sample) return;
  // The buffer must be unlocked before the last references to it go.
  UnlockVideoSample(sample);
  ReleaseInto(sample->sample);
  delete sample;
}

VideoResult SeekVideoToStart(DecoderHandle* decoder) {
  if (!decoder || !decoder->reader) return {VideoStep::Seek, Code(E_POINTER)};
  PROPVARIANT position;
  PropVariantInit(&position);
  // GUID_NULL below selects 100 ns units, which have to be given as VT_I8. Such a value owns no
  // memory, so it needs no clearing.
  position.vt = VT_I8;
  position.hVal.QuadPart = 0;
  const HRESULT hr = decoder->reader->SetCurrentPosition(GUID_NULL, position);
  if (FAILED(hr)) return {VideoStep::Seek, Code(hr)};
  return {};
}

VideoResult LockVideoSample(VideoSample* sample, const uint8_t*& data, uint32_t& length) {
  data = nullptr;
  length = 0;
  if (!sample || !sample->sample) return {VideoStep::ContiguousBuffer, Code(E_POINTER)};
  // Ends an earlier lock first, so repeated calls stay balanced and only the newest pointer is
  // valid.
  UnlockVideoSample(sample);
  ComRef<IMFMediaBuffer> buffer;
  // Gives one buffer for the whole frame, joining several into a new one if needed.
  HRESULT hr = sample->sample->ConvertToContiguousBuffer(buffer.out());
  if (FAILED(hr) || !buffer.p) return {VideoStep::ContiguousBuffer, Code(hr)};
  BYTE* bytes = nullptr;
  DWORD current = 0;
  hr = buffer->Lock(&bytes, nullptr, &current);
  if (FAILED(hr)) return {VideoStep::Lock, Code(hr)};
  if (!bytes) {
    buffer->Unlock();
    return {VideoStep::Lock, Code(E_POINTER)};
  }
  // Held because data points into this buffer: the pointer is good only until UnlockVideoSample or
  // ReleaseVideoSample.
  sample->locked = buffer.take();
  data = bytes;
  length = current;
  return {};
}

// Does nothing on a sample that is not locked, so other functions call it without checking.
void UnlockVideoSample(VideoSample* sample) {
  if (!sample || !sample->locked) return;
  sample->locked->Unlock();
  ReleaseInto(sample->locked);
}

VideoResult StageVideoSample(DecoderHandle* decoder, VideoSample* sample, int slot, uint32_t width,
                             uint32_t rows) {
  if (!decoder || !decoder->device || !decoder->context || !sample || !sample->sample) {
    return {VideoStep::NotOnCard, 0};
  }
  if (slot != 0 && slot != 1) return {VideoStep::StagingTexture, Code(E_INVALIDARG)};
  ComRef<IMFMediaBuffer> buffer;
  ComRef<IMFDXGIBuffer> dxgi;
  ComRef<ID3D11Texture2D> texture;
  UINT subresource = 0;
  HRESULT hr = sample->sample->GetBufferByIndex(0, buffer.out());
  // A frame in ordinary memory has no IMFDXGIBuffer. It ends as NotOnCard, which tells the caller
  // to use LockVideoSample instead.
  if (SUCCEEDED(hr)) hr = buffer->QueryInterface(__uuidof(IMFDXGIBuffer), dxgi.out_void());
  if (SUCCEEDED(hr)) hr = dxgi->GetResource(__uuidof(ID3D11Texture2D), texture.out_void());
  // Decoders often keep many frames in one texture array; the index says which slice is this
  // frame.
  if (SUCCEEDED(hr)) hr = dxgi->GetSubresourceIndex(&subresource);
  if (SUCCEEDED(hr) && !texture.p) hr = E_POINTER;
  if (FAILED(hr)) return {VideoStep::NotOnCard, Code(hr)};

  ID3D11Texture2D*& staging = decoder->staging[slot];
  // The size and format checks run only when the slot is created. After a change of frame type,
  // ReleaseStagingSlots makes the next frame run them again.
  if (!staging) {
    D3D11_TEXTURE2D_DESC desc = {};
    texture->GetDesc(&desc);
    // Rows are read back as width x 4 bytes: a texture of another pixel format (the converter
    // bypassed) would be read past its end.
    const bool rgb32 = desc.Format == DXGI_FORMAT_B8G8R8A8_UNORM || desc.Format == DXGI_FORMAT_B8G8R8X8_UNORM;
    if (desc.Width < width || desc.Height < rows || !rgb32) return {VideoStep::TextureSize, 0};
    desc.MipLevels = 1;
    // One slice is enough, because a single subresource is copied even when the source is an
    // array.
    desc.ArraySize = 1;
    desc.Usage = D3D11_USAGE_STAGING;
    // Direct3D refuses a staging texture that keeps the bind flags of the decoder's texture.
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    hr = decoder->device->CreateTexture2D(&desc, nullptr, &staging);
    if (FAILED(hr) || !staging) {
      staging = nullptr;
      return {VideoStep::StagingTexture, Code(hr)};
    }
  }
  // Only queues the copy; the CPU sees the pixels through MapStagingSlot.
  decoder->context->CopySubresourceRegion(staging, 0, 0, 0, 0, texture.p, subresource, nullptr);
  // Without a flush the copy may wait in the command queue until the Map a frame later, which
  // would then stall on it.
  decoder->context->Flush();
  return {};
}

VideoResult MapStagingSlot(DecoderHandle* decoder, int slot, const uint8_t*& data, uint32_t& row_pitch) {
  data = nullptr;
  row_pitch = 0;
  if (!decoder || !decoder->context || (slot != 0 && slot != 1) || !decoder->staging[slot]) {
    return {VideoStep::Map, 0};
  }
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  // Without the do-not-wait flag, Map blocks until the card has finished the copy into this slot.
  const HRESULT hr = decoder->context->Map(decoder->staging[slot], 0, D3D11_MAP_READ, 0, &mapped);
  if (FAILED(hr)) return {VideoStep::Map, Code(hr)};
  if (!mapped.pData) {
    decoder->context->Unmap(decoder->staging[slot], 0);
    return {VideoStep::Map, 0};
  }
  data = static_cast<const uint8_t*>(mapped.pData);
  // Rows may be padded, so step by this and not by width x 4. The pointer is valid until
  // UnmapStagingSlot, which must also come before the next copy into the slot.
  row_pitch = mapped.RowPitch;
  return {};
}

// Same guards as MapStagingSlot, so call it only after that one succeeded.
void UnmapStagingSlot(DecoderHandle* decoder, int slot) {
  if (!decoder || !decoder->context || (slot != 0 && slot != 1) || !decoder->staging[slot]) return;
  decoder->context->Unmap(decoder->staging[slot], 0);
}

// The slots become null, and the next StageVideoSample creates them again from its own frame.
void ReleaseStagingSlots(DecoderHandle* decoder) {
  if (!decoder) return;
  ReleaseInto(decoder->staging[0]);
  ReleaseInto(decoder->staging[1]);
}

// Goes from what was made with the device to the device itself, and accepts null. Samples are not
// tracked here; each needs its own ReleaseVideoSample.
void CloseDecoderHandle(DecoderHandle* decoder) {
  if (!decoder) return;
  ReleaseStagingSlots(decoder);
  ReleaseInto(decoder->context);
  ReleaseInto(decoder->reader);
  ReleaseInto(decoder->manager);
  ReleaseInto(decoder->device);
  delete decoder;
}
