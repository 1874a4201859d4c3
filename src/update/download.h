#pragma once
// Brings one manifest entry's content into DownloadDir as a verified file, sha256 + ".nou".
// A download is a series of attempts and one finish:
//   - each attempt is one GET of "f/<zst_sha256>.zst" from where the partial file ends (a Range
//     request when it holds bytes already), appended to the partial file and hashed as it comes.
//     An attempt that brought new bytes is followed by the next at once; a network failure or an
//     answer that brought nothing by a wait of 4, 8, 16, then 30 s, the seventh in a row ending
//     the download (a patch that brought nothing is given up at once, see below); a busy answer
//     by a pause that the run's downloads share (download_share.h);
//   - once the partial file is complete, the finish checks its SHA-256 and has it decompressed and
//     checked (decompress.h): a large file while it still arrives (its background decompression),
//     a small one once it is complete. A finish whose check fails starts the download over from
//     its first byte; the second ends it. A large file whose decompression finds its bytes wrong
//     before they all came is started over at once, as one whose check failed; a disk that
//     fails the output ends the download at once, whatever the file's size, and so does a
//     decompressor (or its memory) that the system will not give, keeping the verified download.
// Stop requests (stop.h) are looked at before each attempt, during its body and in every wait.
// Nothing outside DownloadDir is touched.
//
// Files, all in DownloadDir:
//   zst_sha256 + ".zst.part"  the partial download; only ever appended to or deleted
//   sha256 + ".nou.tmp"       decompression output while it is written
//   sha256 + ".nou"           the verified content, flushed to disk before it takes this name
#include "update/download_share.h"
#include "update/manifest.h"
#include "update/patch.h"

// Downloads and verifies `entry`. WorkDone goes up by the bytes added to its partial file (and
// down by what a restart of the partial file drops), so that it stays the sum over every download
// in flight; a complete download stays counted at zst_size.
// Returns 0 when the ".nou" is in place and verified; ErrStopped when stopped or halted (every file
// stays as it is, a complete download included); else the code given to FailDownloads (ErrServer,
// ErrCorrupt or ErrDisk), which is not reported yet: the caller reports it with ReportFailure once
// every download of `share` has returned.
// With a route that names a patch, the patch is fetched the same way and applied to the old file
// (which is only read). When it fails for a reason of its own (missing on the server or refused
// by it with a 4xx, an answer that brings no new byte, corrupt twice, or not making the content)
// that is logged at once, with no wait, and the whole file is fetched instead, and WorkTotal grows
// by its zst_size: a patch's fault never ends the run. The failed patch is noted (patch_choice.h).
int DownloadFile(const ManifestEntry& entry, DownloadShare& share, const PatchRoute* route = nullptr);
