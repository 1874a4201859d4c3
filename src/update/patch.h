#pragma once
// Patches: the new content of a large file made from its old content and a small download. The
// manifest names each patch with a line "petic OLDSHA NEWSHA PZSHA PZSIZE": the content whose
// SHA-256 is NEWSHA can be made from the content OLDSHA with the patch stored, like every other
// compressed file, at "f/<PZSHA>.zst" (PZSIZE bytes). It is downloaded, resumed and checked
// exactly as a ".zst"; only its last step differs, and that step reads the old file without ever
// writing it.
//
// The patch format, with OLD, NEW, their segments and slices, is in patch_format.h.
//
// The decoder treats a patch as untrusted bytes even though the manifest's signature covers it:
// every slice must lie inside OLD, every segment within its limit and within what NEW has left,
// every frame must end exactly where its segment does, and its window stays within 2^27 bytes.
// Its memory: one segment's output (PatchSegmentLimit), a 1 MiB read buffer and the decompressor's
// own tables (about 0.2 MiB: with the segment's buffer as its output, it keeps no window); a
// decompressor or output blocks that a whole file left larger are let go first. OLD is read
// through a read-only view, which costs address space, not memory.
#include <string>

#include "update/decompression_memory.h"
#include "update/manifest.h"
#include "update/stop.h"

// A download that comes as a patch: `patch` makes its content from the file `old_file`, whose
// content was found to be the patch's old one. No patch: the whole ".zst".
struct PatchRoute {
  const ManifestPatch* patch = nullptr;
  std::wstring old_file;
  std::string old_path;  // the old file's manifest path, as the hash cache knows it
};

enum class PatchResult {
  Made,        // `target` is in place and verified
  PatchFault,  // the patch does not make the content from this old file (or the old file is gone)
  DiskFault,   // the download folder could not be read or written: no other way would do better
  Stopped,     // the player closed the window, or the download phase halted (stop.h)
};

// Applies the patch in `patch_file` (complete, its hash already checked) to `old_file` and writes
// the result to `target` + ".tmp" with ordinary writes; checks that it is exactly entry.size
// bytes with SHA-256 entry.sha256, flushes it and moves it onto `target`, as DecompressAndVerify
// does. `old_file` is only read. On any failure the reason is logged and the temporary file is
// gone; `target` then does not exist. The stop requests (`halt` may be null) are looked at after
// every step of the decompressor (at most one read buffer of the patch) and every segment.
PatchResult ApplyPatch(const std::wstring& patch_file, const std::wstring& old_file, const std::wstring& target,
                       const ManifestEntry& entry, DownloadMemory& memory, const DownloadHalt* halt = nullptr);
