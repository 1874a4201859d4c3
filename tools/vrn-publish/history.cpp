#include "history.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>

#include "base/whole_file.h"
#include "file_ops.h"
#include "platform/unicode.h"
#include "server_folder.h"

namespace vrn_publish {

namespace {
constexpr char EntryPrefix[] = "manifest-";
constexpr char EntrySuffix[] = ".txt";

// The sequence a history file's name gives; false for any other name (temporary files included).
bool SequenceOfName(const std::string& name, uint64_t& sequence) {
  const size_t prefix = std::strlen(EntryPrefix), suffix = std::strlen(EntrySuffix);
  if (name.size() <= prefix + suffix || name.compare(0, prefix, EntryPrefix) != 0 ||
      name.compare(name.size() - suffix, suffix, EntrySuffix) != 0) {
    return false;
  }
  // Only the name this tool writes: "manifest-03.txt" beside "manifest-3.txt" would be a second
  // entry for one sequence.
  return ParseDecimal(std::string_view(name).substr(prefix, name.size() - prefix - suffix), sequence) &&
         sequence > 0 && name == EntryPrefix + std::to_string(sequence) + EntrySuffix;
}

// Reads and parses one manifest; false only on a read failure. `version.sequence` stays 0 when the
// text is not one the launcher would take.
bool ReadVersion(const std::string& path, const std::string& shown, PastVersion& version,
                 std::vector<std::string>& warnings, std::string& error) {
  uint64_t size = 0;
  if (!SizeOf(path, size, error)) return false;
  if (size > ManifestFileLimit) {
    warnings.push_back(shown + ": larger than a manifest can be; no patches are made from it");
    return true;
  }
  if (!ReadFileBytes(path, ManifestFileLimit, version.text, error)) return false;
  std::wstring parse_error;
  if (!ParseManifest(version.text, version.manifest, parse_error)) {
    warnings.push_back(shown + ": the launcher's parser refuses it (" + ToUtf8(parse_error) +
                       "); no patches are made from it");
    return true;
  }
  version.sequence = version.manifest.sequence;
  return true;
}
}  // namespace

std::string HistoryFolderIn(const std::string& server_dir) { return server_dir + "/" + HistoryFolderName; }

std::string HistoryPathIn(const std::string& server_dir, uint64_t sequence) {
  return HistoryFolderIn(server_dir) + "/" + EntryPrefix + std::to_string(sequence) + EntrySuffix;
}

bool ReadHistory(const std::string& server_dir, History& history, std::vector<std::string>& warnings,
                 std::string& error) {
  history = History{};
  const std::string folder = HistoryFolderIn(server_dir);
  std::vector<std::pair<uint64_t, std::string>> names;
  if (PathExists(folder)) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
      error = SystemError(folder);
      return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
      uint64_t sequence = 0;
      if (SequenceOfName(entry->d_name, sequence)) names.emplace_back(sequence, entry->d_name);
    }
    ::closedir(dir);
  }
  for (const auto& [sequence, name] : names) {
    PastVersion version;
    const std::string shown = std::string(HistoryFolderName) + "/" + name;
    if (!ReadVersion(folder + "/" + name, shown, version, warnings, error)) return false;
    if (version.sequence == 0) continue;
    if (version.sequence != sequence) {
      warnings.push_back(shown + ": holds sequence " + std::to_string(version.sequence) +
                         ", not the one its name gives; no patches are made from it");
      continue;
    }
    history.versions.push_back(std::move(version));
  }

  // What launchers see now is an earlier version whatever the history says about its sequence.
  PastVersion current;
  if (PathExists(ManifestPathIn(server_dir))) {
    if (!ReadVersion(ManifestPathIn(server_dir), ManifestName, current, warnings, error)) return false;
  }
  if (current.sequence != 0) {
    // An entry above the live sequence was written by a publish that stopped before its manifest:
    // no player ever had that version.
    for (auto it = history.versions.begin(); it != history.versions.end();) {
      if (it->sequence <= current.sequence) {
        ++it;
        continue;
      }
      warnings.push_back(std::string(HistoryFolderName) + "/manifest-" + std::to_string(it->sequence) +
                         ".txt: above the published sequence, never published; no patches are made from it");
      it = history.versions.erase(it);
    }
    auto same = std::find_if(history.versions.begin(), history.versions.end(),
                             [&](const PastVersion& v) { return v.sequence == current.sequence; });
    if (same == history.versions.end() || same->text != current.text) {
      history.record_current = true;
      history.current_sequence = current.sequence;
      history.current_text = current.text;
      if (same != history.versions.end()) history.versions.erase(same);
      history.versions.push_back(std::move(current));
    }
  }
  std::sort(history.versions.begin(), history.versions.end(),
            [](const PastVersion& a, const PastVersion& b) { return a.sequence > b.sequence; });
  return true;
}

bool RecordInHistory(const std::string& server_dir, uint64_t sequence, const std::string& text, std::string& error) {
  return MakeFolder(HistoryFolderIn(server_dir), error) &&
         WriteFileAtomic(HistoryPathIn(server_dir, sequence), text, error);
}

}  // namespace vrn_publish
