#pragma once
// The crash-safe apply: puts the verified downloads of DownloadDir into the game folder through a
// journal that survives a crash at any point, deletes the files the new manifest drops, records
// the new installed state and clears the downloads. A journal left behind by a crash is run again
// at the next start, before anything else; every step is safe to repeat.
//
// Journal "_aplicare.txt" in GameDir: bytes, one step per line, each ended by LF, fields separated
// by TAB, no header, no CR. Paths are manifest paths; hashes are 64 lower-case hex digits.
//   M TAB sha TAB path      move DownloadDir + sha + ".nou" over GameDir + path
//   C TAB source TAB path   copy GameDir + source over GameDir + path (same content, placed by an
//                           earlier M line)
//   S TAB path              delete GameDir + path (the file left the manifest)
// Any other line is logged and skipped.
//
// Runs on the update thread only. A stop is looked at once, as the apply starts (EnterApplying,
// run_state.h); from then on nothing polls CancelRequested: the window refuses to close while the
// status is Applying.
#include <string>
#include <string_view>
#include <vector>

#include "update/manifest.h"

// The new manifest and its signature, saved in DownloadDir before the journal is written, so that
// a resumed journal can still record a signed installed state.
inline constexpr wchar_t NewManifestTextName[] = L"manifest_nou.txt";
inline constexpr wchar_t NewManifestSignatureName[] = L"manifest_nou.sig";

// How often a move is tried, and the wait after each failed attempt.
inline constexpr int MoveAttempts = 10;
inline constexpr uint32_t MoveRetryDelayMs = 500;

// The journal for a fetch list and a deletion list: one line per fetched entry in its order, "M"
// for the first entry of each content and "C" from that entry's path for every later one, then
// one "S" line per deleted path in its order.
std::string JournalText(const std::vector<const ManifestEntry*>& fetch, const std::vector<std::string>& remove);

// Saves the new manifest pair in DownloadDir, writes the journal and runs it. Returns 0, ErrStopped
// when a stop came before the apply started (then nothing was written), or ErrDisk after an error
// report. The
// file cache is saved whatever the result; only files the journal really placed are recorded in
// it as verified.
int ApplyUpdate(const std::string& manifest_text, const std::string& signature,
                const std::vector<const ManifestEntry*>& fetch, const std::vector<std::string>& remove);

// Runs every step of a journal, then records the installed state from the saved manifest pair,
// deletes the journal, saves the cache and clears DownloadDir. Returns 0, or ErrDisk after an
// error report (a file that ten attempts could not replace, or an installed state that could not be
// written); the journal then stays for the next start.
//
// Two things run out of the journal's order, because a file and a folder cannot share a name: a
// deletion whose file stands where a fetched path needs a folder ("data" deleted, "data/x.pak"
// fetched) runs before every move, and so does a deletion inside a folder that a fetched file
// replaces ("data/x.pak" deleted, "data" fetched), which then also removes the folders it emptied
// up to that file's place.
//
// With LaunchOptions.TestStopAfterMoves at 0 or more, the process ends at once with TestStopExit
// as soon as that many moves (at least one) are done, leaving a half-applied folder behind.
int RunJournal(std::string_view journal);

// At start-up, when GameDir holds a journal: runs it again if DownloadDir still holds a manifest
// pair signed by a trusted key, else deletes it (the full check that follows repairs the folder).
// Returns 0 (done or abandoned) or ErrDisk after an error report.
int ResumeInterruptedApply();

// Deletes every file directly in DownloadDir, then the folder itself if that left it empty.
// Failures are ignored; sub-folders are not entered.
void ClearDownloadDir();
