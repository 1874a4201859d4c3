#pragma once
// Which downloads of an update come as patches. A content to download whose file's current
// content is the old content of a patch to it, and whose patch is smaller than its whole ".zst",
// is fetched as that patch. The current content is the hash cache's word when the file's size and
// last-write time match it, else the file is hashed now; only contents that have a patch cost
// that hash.
#include <cstdint>
#include <vector>

#include "update/manifest.h"
#include "update/patch.h"

// Fills `routes` with one route per entry of `downloads` (same index; no patch when none fits)
// and lowers `compressed_bytes` by what each chosen patch saves. `needed_bytes`, the space the
// downloads take, is lowered by the same but for the largest saving: a patch given up brings its
// whole ".zst" instead, and the space check must hold that one. `fetch` is every entry to write,
// so that a content shared by several files may come from whichever of them holds a patch's old
// content. A patch that failed earlier in this process is not chosen. Each choice is logged.
// True when the hash cache changed for it (a file hashed, or the entry of a file that could not
// be hashed dropped), so that the cache is to be saved.
bool ChoosePatches(const Manifest& manifest, const std::vector<const ManifestEntry*>& fetch,
                   const std::vector<const ManifestEntry*>& downloads, std::vector<PatchRoute>& routes,
                   uint64_t& needed_bytes, uint64_t& compressed_bytes);

// A chosen patch that was given up (download.h): it is not chosen again while the launcher runs,
// so that a Repair after the run does not meet the same fault. With `old_file_at_fault` (the patch
// arrived right but did not make the content, or its old file could not be read) the hash cache's
// entry for the old file no longer vouches for it: ForgetDistrustedOldFiles drops it. Any thread.
void NoteFailedPatch(const PatchRoute& route, bool old_file_at_fault);

// After the downloads have all returned: drops from FileCache the entries of the old files noted
// since the last call, so that the next check hashes them again instead of choosing the same
// patch. True when one was dropped, so that the cache is to be saved. The update thread only.
bool ForgetDistrustedOldFiles();

// Forgets every failed patch, as at the launcher's start (for tests that run in one process).
void ForgetFailedPatches();
