#pragma once
// The patches of a new publication. From each of the last few earlier versions (newest first,
// passing over one whose files are exactly the new ones), for every game file of at least
// PatchedFileLeast bytes whose path (compared after ASCII lower-casing) held another content
// there: a patch from that content to the new one, made once per (old, new) pair.
//
// The old content is made again from its ".zst" in f/ and checked against its manifest line; a
// patch that an earlier publication left in f/ for the same pair is reused, so republishing keeps
// its bytes. A patch is listed only when it is at most half its new content's ".zst" (the launcher
// never downloads a patch larger than the whole ".zst", and one nearly as large saves little) and
// when the launcher's own ApplyPatch makes the new content from the old one with it.
#include <cstdint>
#include <string>
#include <vector>

#include "history.h"
#include "manifest_text.h"
#include "progress.h"
#include "zst.h"

namespace vrn_publish {

inline constexpr uint64_t PatchedFileLeast = uint64_t{1} << 20;

// The earlier versions to patch from: at most `count` of `history`'s, newest first.
std::vector<const PastVersion*> ChooseVersions(const History& history, const Publication& publication, int count);

struct PatchCounts {
  uint64_t made = 0;       // written in this publication
  uint64_t made_bytes = 0;
  uint64_t reused = 0;     // left in f/ by an earlier one
  uint64_t too_large = 0;  // more than half their ".zst": not kept
  uint64_t skipped = 0;    // no old content to make it from, or the check refused it
};

// Makes, reuses or passes over the patches of `publication` (whose ".zst" files are already
// stored) from `versions`, and lists the kept ones in publication.patches. `sources[i]` is the
// file holding publication.files[i]; `history` gives the patches of earlier publications; at most
// `room` patches are listed. New patch files are stored in f/ like contents, the folder itself
// not flushed. Problems with one patch are printed and passed over; false (with `error`) when
// f/ or the scratch folder beside it cannot be written, or a source cannot be read.
bool MakePatches(ZstWork& work, const std::string& server_dir, const std::vector<const PastVersion*>& versions,
                 const History& history, const std::vector<std::string>& sources, int level, size_t room,
                 Publication& publication, Progress& progress, PatchCounts& counts, std::string& error);

// What a player on one earlier version downloads to reach the new one: every compressed content
// the new version has (the launcher included) and that version did not, each either as its
// ".zst" or, where a listed patch starts from a content that version had, as the smallest such.
struct VersionDownload {
  uint64_t contents = 0;
  uint64_t whole_bytes = 0;    // all as ".zst"
  uint64_t patched_bytes = 0;  // with patches
  uint64_t by_patch = 0;       // contents that come as a patch
};
VersionDownload DownloadFrom(const PastVersion& version, const Publication& publication);

}  // namespace vrn_publish
