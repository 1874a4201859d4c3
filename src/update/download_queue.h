#pragma once
// Brings every file of an update's download list into DownloadDir as verified files, several at
// once: up to `connections` downloads are in flight, each on a thread and a connection of its
// own, each exactly as DownloadFile fetches one file. They share one view of the server and the
// first failure (DownloadShare): a busy answer pauses them all and its pause counts once for the
// run, and the first failure that ends the run halts the others (stop.h), which keep their
// partial files.
// A complete download is decompressed and checked on its own download's thread (a large one in
// the background while it arrives) while the others transfer.
#include <vector>

#include "update/manifest.h"
#include "update/patch.h"

// Downloads the entries in the order of the list (one connection: one after the other);
// `connections` is taken between 1 and MaxConnections.
// Returns 0 when every ".nou" is in place and verified; ErrStopped when stopped; else the code
// of the first failure, reported once every download has returned, so that the status it shows
// is the last one of the phase. A download that could not get a thread of its own
// runs on the threads there are. `routes`, when given, has one route per download (same index):
// the patch to fetch instead of the whole file, or none.
int DownloadAll(const std::vector<const ManifestEntry*>& downloads, int connections,
                const std::vector<PatchRoute>* routes = nullptr);
