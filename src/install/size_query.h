#pragma once
// How much the game needs, for the install screen: the signed manifest fetched once, checked and
// summed, without waiting or retrying (the screen must stay usable without a network).
#include <cstdint>

struct Manifest;

struct InstallSizes {
  uint64_t download = 0;   // the compressed size of each distinct content once
  uint64_t installed = 0;  // every game file
  uint64_t needed = 0;     // free space a fresh install needs: 64 MiB + the download + the game
};
// Files of equal content (the same sha256) are downloaded once but each is a file of its own in
// the game; the launcher's own entry is not counted.
InstallSizes SumInstallSizes(const Manifest& manifest);

// The size query's thread: fetches "manifest.txt" and its signature (the one under the manifest's
// hash, then "manifest.txt.sig" when that is missing or does not verify), one attempt each;
// parses the manifest, and stores the sizes and the game's version, or that they failed, in
// the run state; then asks for a redraw. Started once, detached.
void SizeQueryThreadMain();
