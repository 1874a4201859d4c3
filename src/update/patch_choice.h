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
// and lowers `needed_bytes` and `compressed_bytes` by what each chosen patch saves. `fetch` is
// every entry to write, so that a content shared by several files may come from whichever of
// them holds a patch's old content. Each choice is logged. True when a file was hashed for it,
// so that the hash cache has new entries to save.
bool ChoosePatches(const Manifest& manifest, const std::vector<const ManifestEntry*>& fetch,
                   const std::vector<const ManifestEntry*>& downloads, std::vector<PatchRoute>& routes,
                   uint64_t& needed_bytes, uint64_t& compressed_bytes);
