#pragma once
// The manifests a server folder has published, kept as "istoric/manifest-<sequence>.txt" beside
// the publication, so that a new publication can make patches from the versions players may still
// have. Launchers read only "manifest.txt"; nothing in this folder is ever the current manifest.
//
// The current "manifest.txt" always counts as the newest earlier version, even when the history
// lacks it (a folder published by an older tool, or a publication that stopped after writing its
// history entry but before its manifest); the next publication then writes it to the history.
#include <cstdint>
#include <string>
#include <vector>

#include "manifest_text.h"
#include "update/manifest.h"

namespace vrn_publish {

inline constexpr char HistoryFolderName[] = "istoric";

std::string HistoryFolderIn(const std::string& server_dir);
std::string HistoryPathIn(const std::string& server_dir, uint64_t sequence);

struct PastVersion {
  uint64_t sequence = 0;
  std::string text;  // the manifest's bytes as published
  Manifest manifest;
};

struct History {
  std::vector<PastVersion> versions;  // highest sequence first; one per sequence
  // "manifest.txt" parses but the history lacks it as it is: it is to be recorded.
  bool record_current = false;
  uint64_t current_sequence = 0;
  std::string current_text;
};

// Reads the history and the current manifest. A file the launcher's parser refuses, and an entry
// above the current manifest's sequence, are passed over with a line in `warnings`; false (with `error`) only when a file that exists cannot be read.
bool ReadHistory(const std::string& server_dir, History& history, std::vector<std::string>& warnings,
                 std::string& error);

// Writes one manifest's text as the history entry of its sequence (replacing one of the same
// sequence), through a flushed temporary file and a rename; the history folder is made when needed.
bool RecordInHistory(const std::string& server_dir, uint64_t sequence, const std::string& text, std::string& error);

}  // namespace vrn_publish
