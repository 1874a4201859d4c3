// The headless Linux launcher shows no video, so it has no decoder: every call fails at its
// first step and nothing is ever made.
#include "platform/video.h"

bool LoadVideoLibraries() { return false; }
VideoResult StartMediaLibrary() { return {VideoStep::Startup, 0}; }
void StopMediaLibrary() {}
DecoderHandle* NewDecoderHandle() { return nullptr; }
VideoResult CreateVideoDevice(DecoderHandle*, std::wstring&) { return {VideoStep::NoDirect3D, 0}; }
VideoResult OpenVideoReader(DecoderHandle*, int, bool, uint32_t, uint32_t) { return {VideoStep::NoResource, 0}; }
bool ReadRawFrameType(DecoderHandle*, RawFrameType&) { return false; }
VideoResult ReadVideoSample(DecoderHandle*, SampleRead&) { return {VideoStep::ReadSample, 0}; }
void ReleaseVideoSample(VideoSample*) {}
VideoResult SeekVideoToStart(DecoderHandle*) { return {VideoStep::Seek, 0}; }
VideoResult LockVideoSample(VideoSample*, const uint8_t*&, uint32_t&) { return {VideoStep::ContiguousBuffer, 0}; }
void UnlockVideoSample(VideoSample*) {}
VideoResult StageVideoSample(DecoderHandle*, VideoSample*, int, uint32_t, uint32_t) { return {VideoStep::NotOnCard, 0}; }
VideoResult MapStagingSlot(DecoderHandle*, int, const uint8_t*&, uint32_t&) { return {VideoStep::Map, 0}; }
void UnmapStagingSlot(DecoderHandle*, int) {}
void ReleaseStagingSlots(DecoderHandle*) {}
void CloseDecoderHandle(DecoderHandle*) {}
