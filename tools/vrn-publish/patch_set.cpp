#include "patch_set.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <utility>

#include "base/log.h"
#include "file_ops.h"
#include "patch_maker.h"
#include "platform/unicode.h"
#include "server_folder.h"
#include "update/decompress.h"
#include "update/patch.h"

namespace vrn_publish {

namespace {
using PairKey = std::pair<std::string, std::string>;  // old sha256, new sha256

struct Pair {
  const ManifestEntry* old_entry;
  size_t new_index;  // into publication.files
};

// Where the old contents are made again and the patches are tried, beside f/ so that a content as
// large as the game's largest fits wherever the publication does. Gone when this ends, with
// everything in it.
struct Scratch {
  std::string folder;
  std::string old_content, check, log;
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    if (folder.empty()) return;
    CloseLog();
    if (DIR* dir = ::opendir(folder.c_str())) {
      while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") ::unlink((folder + "/" + name).c_str());
      }
      ::closedir(dir);
    }
    ::rmdir(folder.c_str());
  }
};

bool MakeScratch(const std::string& server_dir, Scratch& scratch, std::string& error) {
  std::string name = server_dir + "/.vrn-publish-XXXXXX";
  if (!::mkdtemp(name.data())) {
    error = SystemError(server_dir);
    return false;
  }
  scratch.folder = name;
  scratch.old_content = name + "/vechi";
  scratch.check = name + "/verificare";
  scratch.log = name + "/aplicare.log";
  return true;
}

void Warn(Progress& progress, const std::string& what) {
  EndProgress(progress);
  std::fprintf(stderr, "vrn-publish: %s\n", what.c_str());
}

// The last line ApplyPatch logged, to say why it refused.
std::string LastLogLine(const Scratch& scratch) {
  std::string text, ignored;
  if (!ReadFileBytes(scratch.log, 1 << 20, text, ignored)) return "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const size_t start = text.find_last_of('\n');
  std::string line = start == std::string::npos ? text : text.substr(start + 1);
  // Without the log's "HH:MM:SS.mmm " in front.
  const size_t space = line.find(' ');
  return space == 12 && line[2] == ':' && line[8] == '.' ? line.substr(13) : line;
}

// Empty when the launcher's ApplyPatch makes `target` from the rebuilt old content with `patch`.
std::string CheckPatch(const Scratch& scratch, const std::string& patch, const ManifestEntry& target,
                       DownloadMemory& memory) {
  ManifestEntry entry = target;
  // ApplyPatch gives its reasons to the log only; a refusal quotes the log's last line.
  OpenLog(FromUtf8(scratch.log));
  const bool ok = ApplyPatch(FromUtf8(patch), FromUtf8(scratch.old_content), FromUtf8(scratch.check), entry,
                             memory) == PatchResult::Made;
  ::unlink(scratch.check.c_str());
  if (ok) return "";
  const std::string why = LastLogLine(scratch);
  return why.empty() ? "the launcher's ApplyPatch refuses it" : "the launcher's ApplyPatch refuses it: " + why;
}

bool SameFiles(const Manifest& manifest, const Publication& publication) {
  if (manifest.files.size() != publication.files.size()) return false;
  std::map<std::string, const std::string*> by_path;
  for (const ManifestEntry& e : manifest.files) by_path[ToLowerAscii(e.path)] = &e.sha256;
  for (const ManifestEntry& e : publication.files) {
    auto it = by_path.find(ToLowerAscii(e.path));
    if (it == by_path.end() || *it->second != e.sha256) return false;
  }
  return true;
}

// The patches to have, in a stable order: by version (newest first), then by the new manifest's
// order of files.
std::vector<Pair> PairsToPatch(const std::vector<const PastVersion*>& versions, const Publication& publication) {
  std::vector<Pair> pairs;
  std::set<PairKey> seen;
  for (const PastVersion* version : versions) {
    std::map<std::string, const ManifestEntry*> old_by_path;
    for (const ManifestEntry& e : version->manifest.files) old_by_path[ToLowerAscii(e.path)] = &e;
    for (size_t i = 0; i < publication.files.size(); ++i) {
      const ManifestEntry& e = publication.files[i];
      if (e.size < PatchedFileLeast) continue;
      auto old = old_by_path.find(ToLowerAscii(e.path));
      if (old == old_by_path.end() || old->second->sha256 == e.sha256) continue;
      if (seen.emplace(old->second->sha256, e.sha256).second) pairs.push_back({old->second, i});
    }
  }
  return pairs;
}

bool IntactFile(ZstWork& work, const std::string& path, const std::string& sha256, uint64_t size) {
  std::string got_sha, ignored;
  uint64_t got_size = 0;
  return PathExists(path) && HashFile(work, path, got_sha, got_size, ignored) && got_size == size &&
         got_sha == sha256;
}

}  // namespace

std::vector<const PastVersion*> ChooseVersions(const History& history, const Publication& publication, int count) {
  std::vector<const PastVersion*> chosen;
  for (const PastVersion& version : history.versions) {
    if (chosen.size() >= static_cast<size_t>(std::max(count, 0))) break;
    if (!SameFiles(version.manifest, publication)) chosen.push_back(&version);
  }
  return chosen;
}

bool MakePatches(ZstWork& work, const std::string& server_dir, const std::vector<const PastVersion*>& versions,
                 const History& history, const std::vector<std::string>& sources, int level, size_t room,
                 Publication& publication, Progress& progress, PatchCounts& counts, std::string& error) {
  std::vector<Pair> pairs = PairsToPatch(versions, publication);
  if (pairs.size() > room) {
    Warn(progress, "only " + std::to_string(room) + " of " + std::to_string(pairs.size()) +
                       " patches fit in the manifest; the others are not made");
    pairs.resize(room);
  }
  if (pairs.empty()) return true;
  std::map<PairKey, ManifestPatch> earlier;
  for (const PastVersion& version : history.versions) {
    for (const ManifestPatch& p : version.manifest.patches) earlier.emplace(PairKey{p.old_sha256, p.new_sha256}, p);
  }

  Scratch scratch;
  if (!MakeScratch(server_dir, scratch, error)) return false;
  DownloadMemory memory;
  // Each old content is made again once, for all the patches that start from it.
  std::vector<size_t> order(pairs.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return pairs[a].old_entry->sha256 < pairs[b].old_entry->sha256;
  });
  std::vector<std::optional<ManifestPatch>> kept(pairs.size());
  std::string rebuilt;  // sha256 of the old content in scratch.old_content, when it is there
  std::string rebuild_problem;
  size_t done = 0;
  for (size_t index : order) {
    const ManifestEntry& old = *pairs[index].old_entry;
    const ManifestEntry& target = publication.files[pairs[index].new_index];
    const std::string& source = sources[pairs[index].new_index];
    const std::string what = target.path + " from " + old.sha256.substr(0, 8);
    ShowProgress(progress, "patch " + std::to_string(++done) + "/" + std::to_string(pairs.size()) + " " + what);
    if (old.sha256 != rebuilt) {
      rebuilt = old.sha256;
      rebuild_problem = RebuildContent(work, ContentPathIn(server_dir, old.zst_sha256), old.zst_sha256, old.zst_size,
                                       old.sha256, old.size, scratch.old_content);
      if (!rebuild_problem.empty()) {
        Warn(progress, "no patch for " + what + ": its earlier content cannot be made again from " +
                           ContentFolderName + "/" + old.zst_sha256 + ".zst (" + rebuild_problem + ")");
      }
    }
    if (!rebuild_problem.empty()) {
      ++counts.skipped;
      continue;
    }

    auto reusable = earlier.find(PairKey{old.sha256, target.sha256});
    if (reusable != earlier.end()) {
      const ManifestPatch& p = reusable->second;
      const std::string path = ContentPathIn(server_dir, p.zst_sha256);
      if (p.zst_size * 2 <= target.zst_size && IntactFile(work, path, p.zst_sha256, p.zst_size) &&
          CheckPatch(scratch, path, target, memory).empty()) {
        kept[index] = p;
        ++counts.reused;
        continue;
      }
    }

    std::string temp = ContentFolderIn(server_dir) + "/.vrn-publish-XXXXXX";
    Fd tmp(::mkstemp(temp.data()));
    if (tmp.fd < 0) {
      error = SystemError(ContentFolderIn(server_dir));
      return false;
    }
    ::fchmod(tmp.fd, 0644);
    PatchMade made;
    if (!WritePatch(scratch.old_content, source, target.size, level, tmp.fd, made, error)) {
      ::unlink(temp.c_str());
      return false;
    }
    if (made.size * 2 > target.zst_size) {
      ::unlink(temp.c_str());
      ++counts.too_large;
      continue;
    }
    const std::string refused = CheckPatch(scratch, temp, target, memory);
    if (!refused.empty()) {
      ::unlink(temp.c_str());
      Warn(progress, "no patch for " + what + ": " + refused);
      ++counts.skipped;
      continue;
    }
    const std::string path = ContentPathIn(server_dir, made.sha256);
    if (IntactFile(work, path, made.sha256, made.size)) {
      ::unlink(temp.c_str());
    } else if (!SyncAndRename(tmp.fd, temp, path, false, error)) {
      ::unlink(temp.c_str());
      return false;
    }
    kept[index] = ManifestPatch{old.sha256, target.sha256, made.sha256, made.size};
    ++counts.made;
    counts.made_bytes += made.size;
  }
  EndProgress(progress);
  for (const std::optional<ManifestPatch>& p : kept) {
    if (p) publication.patches.push_back(*p);
  }
  return true;
}

VersionDownload DownloadFrom(const PastVersion& version, const Publication& publication) {
  std::set<std::string> had = {version.manifest.launcher.sha256};
  for (const ManifestEntry& e : version.manifest.files) had.insert(e.sha256);
  std::map<std::string, uint64_t> cheapest;  // new content -> its smallest usable patch
  for (const ManifestPatch& p : publication.patches) {
    if (!had.count(p.old_sha256)) continue;
    auto [it, inserted] = cheapest.emplace(p.new_sha256, p.zst_size);
    if (!inserted) it->second = std::min(it->second, p.zst_size);
  }
  VersionDownload d;
  std::set<std::string> counted;
  std::vector<const ManifestEntry*> entries = {&publication.launcher};
  for (const ManifestEntry& e : publication.files) entries.push_back(&e);
  for (const ManifestEntry* e : entries) {
    if (had.count(e->sha256) || !counted.insert(e->sha256).second) continue;
    ++d.contents;
    d.whole_bytes += e->zst_size;
    auto patch = cheapest.find(e->sha256);
    if (patch != cheapest.end() && patch->second < e->zst_size) {
      d.patched_bytes += patch->second;
      ++d.by_patch;
    } else {
      d.patched_bytes += e->zst_size;
    }
  }
  return d;
}

}  // namespace vrn_publish
