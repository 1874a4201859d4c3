#include "publish.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "base/paths.h"
#include "file_ops.h"
#include "game_folder.h"
#include "history.h"
#include "manifest_text.h"
#include "patch_set.h"
#include "platform/unicode.h"
#include "progress.h"
#include "rsa_key.h"
#include "server_folder.h"
#include "update/manifest.h"
#include "update/signature.h"
#include "zst.h"

namespace vrn_publish {

namespace {
using Problems = std::vector<std::string>;

int Refuse(const Problems& problems) {
  for (const std::string& p : problems) std::fprintf(stderr, "vrn-publish: %s\n", p.c_str());
  std::fprintf(stderr, "vrn-publish: nothing was written\n");
  return 1;
}

// A failure after writing began. Until the manifest is replaced, clients still see the previous
// publication whole; between the manifest and its signature they see a signature that fails.
int Fail(const std::string& what, bool manifest_replaced = false) {
  std::fprintf(stderr, "vrn-publish: %s\n", what.c_str());
  std::fprintf(stderr, "vrn-publish: %s\n",
               manifest_replaced ? "manifest.txt was replaced but its signature may not match it; publish again"
                                 : "the publication is incomplete; manifest.txt was not replaced");
  return 1;
}

bool IsFolder(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return "";
  std::string out = real;
  std::free(real);
  return out;
}

// The folder the publication goes to must be writable, or creatable, and lie outside the game.
void CheckServerFolder(const PublishOptions& o, Problems& problems) {
  std::string existing = o.out_dir;
  if (PathExists(o.out_dir)) {
    if (!IsFolder(o.out_dir)) problems.push_back(o.out_dir + ": exists and is not a folder");
    for (const std::string& folder : {ContentFolderIn(o.out_dir), SignatureFolderIn(o.out_dir)}) {
      if (PathExists(folder) && !IsFolder(folder)) problems.push_back(folder + ": exists and is not a folder");
    }
  } else {
    existing = FolderOf(o.out_dir);
    if (!IsFolder(existing)) problems.push_back(o.out_dir + ": neither it nor its parent folder exists");
  }
  if (IsFolder(existing) && ::access(existing.c_str(), W_OK | X_OK) != 0) {
    problems.push_back(SystemError(existing) + " (cannot write the publication there)");
  }
  const std::string game = RealPath(o.game_dir), out = RealPath(existing);
  if (!game.empty() && !out.empty() && (out == game || out.rfind(game + "/", 0) == 0)) {
    problems.push_back(o.out_dir + ": lies inside the game folder; the publication would publish itself");
  }
}

// True for the name a state file of the launcher has in the game folder while WriteFileAtomic
// replaces it ("vrn_cache.txt.tmp" and the like, in any case). The launcher's path rule accepts
// these, since published manifests may hold them, but no new publication should.
bool IsStateFileTemporary(const std::string& path) {
  const std::string lower = ToLowerAscii(path);
  for (const wchar_t* name : GameStateFileNames) {
    if (lower == ToUtf8(std::wstring(name) + AtomicWriteSuffix)) return true;
  }
  return false;
}

// Paths the launcher would refuse, and pairs it would take for one file.
void CheckGamePaths(const std::vector<GameFile>& files, Problems& problems) {
  std::map<std::string, std::string> seen;  // lower-cased -> as found
  for (const GameFile& f : files) {
    if (!IsValidManifestPath(f.path)) {
      problems.push_back(f.path +
                         ": the launcher refuses this path (1-240 bytes of A-Z a-z 0-9 . - _ and /; no empty, "
                         "\".\" or \"..\" piece; no piece ending in \".\"; no device name such as con, nul, "
                         "com1; nothing under _descarcari/; not one of the launcher's own state files)");
      continue;
    }
    if (IsStateFileTemporary(f.path)) {
      problems.push_back(f.path +
                         ": the launcher writes its own state files under this name while it replaces them "
                         "(it would take the file over and download it again on every run); rename it");
      continue;
    }
    auto [it, inserted] = seen.emplace(ToLowerAscii(f.path), f.path);
    if (!inserted) {
      problems.push_back(it->second + " and " + f.path +
                         ": the launcher takes them for the same file (paths differ only in case)");
    }
  }
}

// The sequence to publish with, given what the folder holds now.
void ChooseSequence(const PublishOptions& o, const PreviousPublication& previous, uint64_t& sequence,
                    Problems& problems) {
  if (previous.present && !previous.parsed) {
    if (!o.has_sequence) {
      problems.push_back(ManifestPathIn(o.out_dir) + " exists but the launcher would refuse it (" +
                         ToUtf8(previous.parse_error) +
                         "), so its sequence is unknown; give --sequence explicitly");
      return;
    }
  }
  if (o.has_sequence) {
    if (o.sequence == 0) {
      problems.push_back("--sequence must be at least 1");
    } else if (previous.parsed && o.sequence < previous.sequence) {
      problems.push_back("--sequence " + std::to_string(o.sequence) + " is lower than the published sequence " +
                         std::to_string(previous.sequence) + "; launchers would refuse it as a rollback");
    }
    sequence = o.sequence;
  } else if (previous.parsed) {
    if (previous.sequence >= ManifestNumberLimit) {
      problems.push_back("the published sequence is already the largest a manifest can hold");
    }
    sequence = previous.sequence + 1;
  } else {
    sequence = 1;
  }
}

// Hashes one file, refusing sizes the manifest cannot write.
bool HashForManifest(ZstWork& work, const std::string& path, const std::string& shown, ManifestEntry& entry, Problems& problems) {
  std::string error;
  if (!HashFile(work, path, entry.sha256, entry.size, error)) {
    problems.push_back(error + " (cannot read the file)");
    return false;
  }
  if (entry.size > ManifestNumberLimit) {
    problems.push_back(shown + ": " + std::to_string(entry.size) + " bytes, more than a manifest can name");
    return false;
  }
  return true;
}

bool SameEntry(const ManifestEntry& a, const ManifestEntry& b) {
  return a.path == b.path && a.sha256 == b.sha256 && a.size == b.size && a.zst_sha256 == b.zst_sha256 &&
         a.zst_size == b.zst_size;
}

bool SamePatch(const ManifestPatch& a, const ManifestPatch& b) {
  return a.old_sha256 == b.old_sha256 && a.new_sha256 == b.new_sha256 && a.zst_sha256 == b.zst_sha256 &&
         a.zst_size == b.zst_size;
}

// The written text must read back, through the launcher's own parser, as exactly what was meant.
std::string ReadsBackAs(const std::string& text, const Publication& p) {
  Manifest m;
  std::wstring error;
  if (!ParseManifest(text, m, error)) return "the launcher's parser refuses the manifest: " + ToUtf8(error);
  bool same = m.sequence == p.sequence && m.version == p.version && ToUtf8(m.announcement) == p.announcement &&
              m.launcher.sha256 == p.launcher.sha256 && m.launcher.size == p.launcher.size &&
              m.launcher.zst_sha256 == p.launcher.zst_sha256 && m.launcher.zst_size == p.launcher.zst_size &&
              m.files.size() == p.files.size() && m.patches.size() == p.patches.size();
  for (size_t i = 0; same && i < m.files.size(); ++i) same = SameEntry(m.files[i], p.files[i]);
  for (size_t i = 0; same && i < m.patches.size(); ++i) same = SamePatch(m.patches[i], p.patches[i]);
  return same ? "" : "the launcher's parser reads the manifest differently from what was written";
}
}  // namespace

int RunPublish(const PublishOptions& o) {
  const auto started = std::chrono::steady_clock::now();
  Progress progress = StartProgress();
  Problems problems;
  ZstWork work;

  // ---- Checks that need no reading of the game -----------------------------------------------
  if (!IsVersionText(o.version)) {
    problems.push_back("--version \"" + o.version + "\": must be digits.digits.digits, at most " +
                       std::to_string(ManifestVersionLength) + " characters");
  }
  std::string announcement_problem = AnnouncementProblem(o.announcement);
  if (!announcement_problem.empty()) problems.push_back("--announcement: " + announcement_problem);
  RsaKey key;
  std::array<uint8_t, SignatureSize> modulus{};
  std::string error;
  if (!LoadPrivateKey(o.key, key, error)) {
    problems.push_back(error);
  } else if (!PublicationModulus(key, modulus, error)) {
    problems.push_back(o.key + ": " + error);
  }
  struct stat launcher_st{};
  if (::stat(o.launcher.c_str(), &launcher_st) != 0) {
    problems.push_back(SystemError(o.launcher) + " (--launcher)");
  } else if (!S_ISREG(launcher_st.st_mode)) {
    problems.push_back(o.launcher + ": the launcher is not a regular file");
  }
  std::vector<GameFile> game_files;
  if (!IsFolder(o.game_dir)) {
    problems.push_back(o.game_dir + ": the game folder does not exist or is not a folder");
  } else {
    ListGameFiles(o.game_dir, game_files, problems);
    if (game_files.empty()) problems.push_back(o.game_dir + ": holds no file to publish");
    CheckGamePaths(game_files, problems);
  }
  CheckServerFolder(o, problems);
  if (!problems.empty()) return Refuse(problems);

  // ---- Hashing: every file must be readable before anything is written ---------------------
  Publication pub;
  pub.version = o.version;
  pub.announcement = o.announcement;
  pub.launcher.path = std::string(LauncherManifestPath);
  ShowProgress(progress, "hashing the launcher");
  HashForManifest(work, o.launcher, o.launcher, pub.launcher, problems);
  uint64_t manifest_bound = 200 + o.announcement.size() + 64 * 2 + 40;
  pub.files.reserve(game_files.size());
  for (size_t i = 0; i < game_files.size(); ++i) {
    ShowProgress(progress, "hashing " + std::to_string(i + 1) + "/" + std::to_string(game_files.size()) + " " +
                               game_files[i].path);
    ManifestEntry e;
    e.path = game_files[i].path;
    if (HashForManifest(work, game_files[i].full, e.path, e, problems)) manifest_bound += FileLineBound(e.path, e.size);
    pub.files.push_back(e);
  }
  EndProgress(progress);
  if (manifest_bound > ManifestFileLimit) {
    problems.push_back("the manifest could reach " + std::to_string(manifest_bound) +
                       " bytes; the launcher downloads at most " + std::to_string(ManifestFileLimit) +
                       " (publish fewer, or packed, files)");
  }
  PreviousPublication previous;
  if (!ReadPreviousPublication(work, o.out_dir, AsTrustedKey(modulus), previous, error)) problems.push_back(error);
  ChooseSequence(o, previous, pub.sequence, problems);
  History history;
  std::vector<std::string> history_warnings;
  if (!ReadHistory(o.out_dir, history, history_warnings, error)) problems.push_back(error);
  if (!problems.empty()) return Refuse(problems);
  for (const std::string& w : history_warnings) std::fprintf(stderr, "vrn-publish: %s\n", w.c_str());

  // ---- Writing: the compressed contents first, the manifest and its signature last ----------
  auto fail = [&](const std::string& what) {
    EndProgress(progress);
    return Fail(what);
  };
  if (!MakeFolder(o.out_dir, error) || !MakeFolder(ContentFolderIn(o.out_dir), error)) return fail(error);
  std::map<std::string, StoredContent> stored;  // by sha256
  uint64_t added = 0, added_bytes = 0, reused = 0;
  auto store = [&](ManifestEntry& e, const std::string& source) -> bool {
    auto it = stored.find(e.sha256);
    if (it == stored.end()) {
      StoredContent content;
      auto previous_entry = previous.reusable.find(e.sha256);
      if (previous_entry != previous.reusable.end() && previous_entry->second.size == e.size) {
        content.zst_sha256 = previous_entry->second.zst_sha256;
        content.zst_size = previous_entry->second.zst_size;
        ++reused;
      } else {
        ShowProgress(progress, "compressing " + std::to_string(stored.size() + 1) + " " + e.path);
        if (!StoreCompressed(work, source, e.sha256, e.size, o.level, ContentFolderIn(o.out_dir), content, error)) {
          return false;
        }
        if (content.zst_size > ManifestNumberLimit) {
          error = e.path + ": the compressed form is larger than a manifest can name";
          return false;
        }
        if (content.added) {
          ++added;
          added_bytes += content.zst_size;
        }
      }
      it = stored.emplace(e.sha256, content).first;
    }
    e.zst_sha256 = it->second.zst_sha256;
    e.zst_size = it->second.zst_size;
    return true;
  };
  if (!store(pub.launcher, o.launcher)) return fail(error);
  std::vector<std::string> sources;
  for (size_t i = 0; i < pub.files.size(); ++i) {
    if (!store(pub.files[i], game_files[i].full)) return fail(error);
    sources.push_back(game_files[i].full);
  }
  EndProgress(progress);

  const std::vector<const PastVersion*> versions = ChooseVersions(history, pub, o.patch_versions);
  const size_t without_patches = ManifestText(pub).size();
  const size_t room = without_patches < ManifestFileLimit ? (ManifestFileLimit - without_patches) / PatchLineBound : 0;
  PatchCounts patch_counts;
  if (!MakePatches(work, o.out_dir, versions, history, sources, o.level, room, pub, progress, patch_counts, error)) {
    return fail(error);
  }
  // The new names must be on disk before a manifest that points at them.
  if (!SyncFolder(ContentFolderIn(o.out_dir), error) || !SyncFolder(o.out_dir, error)) return fail(error);

  const std::string text = ManifestText(pub);
  if (text.size() > ManifestFileLimit) return Fail("the manifest is larger than " + std::to_string(ManifestFileLimit) + " bytes");
  std::string problem = ReadsBackAs(text, pub);
  if (!problem.empty()) return Fail(problem);
  std::string signature;
  if (!SignPkcs1Sha256(key, text, signature, error)) return Fail(error);
  const TrustedKey trusted = AsTrustedKey(modulus);
  if (!VerifyWithKey(text, signature, trusted)) return Fail("the launcher's check refuses the new signature");

  // The signature under the manifest's hash, before the manifest: a launcher that finds the
  // manifest finds it too. Signing is deterministic, so the same manifest signed again with the
  // same key writes the same bytes; other bytes (another key) replace a file that caches may
  // keep, which costs a launcher that meets the old one only the fetch of manifest.txt.sig.
  if (HashNamedSignaturePath(text).empty()) return Fail("the manifest cannot be hashed for its signature's name");
  const std::string named_path = HashNamedSignaturePathIn(o.out_dir, text);
  std::string named_before;
  if (PathExists(named_path) && ReadFileBytes(named_path, SignatureFileLimit, named_before, error) &&
      named_before != signature) {
    std::fprintf(stderr,
                 "vrn-publish: %s held another signature of this manifest; replaced (a cache may keep the old "
                 "one for up to a year; launchers that do not trust its key then use manifest.txt.sig)\n",
                 named_path.c_str());
  }
  if (!MakeFolder(SignatureFolderIn(o.out_dir), error) || !WriteFileAtomic(named_path, signature, error) ||
      !SyncFolder(o.out_dir, error)) {
    return Fail(error);
  }

  // The history before the manifest: a publication that stops in between leaves an entry for a
  // version nobody has, which costs only patches nobody uses, while the other order could lose the
  // entry of a version players have. The manifest of an older tool goes in first.
  if (history.record_current && history.current_sequence != pub.sequence &&
      !RecordInHistory(o.out_dir, history.current_sequence, history.current_text, error)) {
    return Fail(error);
  }
  if (!RecordInHistory(o.out_dir, pub.sequence, text, error)) return Fail(error);
  if (!WriteFileAtomic(ManifestPathIn(o.out_dir), text, error)) return Fail(error);
  if (!WriteFileAtomic(SignaturePathIn(o.out_dir), signature, error)) return Fail(error, true);

  // What clients will download, read back from the disk.
  std::string text_back, signature_back, named_back;
  if (!ReadFileBytes(ManifestPathIn(o.out_dir), ManifestFileLimit, text_back, error) ||
      !ReadFileBytes(SignaturePathIn(o.out_dir), SignatureFileLimit, signature_back, error) ||
      !ReadFileBytes(named_path, SignatureFileLimit, named_back, error)) {
    return Fail(error, true);
  }
  problem = text_back == text ? ReadsBackAs(text_back, pub) : "manifest.txt on disk differs from what was written";
  if (problem.empty() && !VerifyWithKey(text_back, signature_back, trusted)) {
    problem = "manifest.txt.sig on disk does not verify";
  }
  if (problem.empty() && !VerifyWithKey(text_back, named_back, trusted)) {
    problem = named_path + " on disk does not verify";
  }
  if (!problem.empty()) return Fail(problem, true);

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("published version %s, sequence %llu: %zu files, %zu distinct contents (%llu new .zst files, "
              "%llu bytes; %llu kept from the previous publication), manifest %zu bytes, key %s, %.1f s\n",
              pub.version.c_str(), static_cast<unsigned long long>(pub.sequence), pub.files.size(), stored.size(),
              static_cast<unsigned long long>(added), static_cast<unsigned long long>(added_bytes),
              static_cast<unsigned long long>(reused), text.size(), KeyIdOf(modulus).c_str(), seconds);
  if (!versions.empty()) {
    std::printf("patches: %zu listed (%llu new, %llu bytes; %llu kept from earlier publications), %llu more than half "
                "their .zst not kept, %llu passed over\n",
                pub.patches.size(), static_cast<unsigned long long>(patch_counts.made),
                static_cast<unsigned long long>(patch_counts.made_bytes),
                static_cast<unsigned long long>(patch_counts.reused),
                static_cast<unsigned long long>(patch_counts.too_large),
                static_cast<unsigned long long>(patch_counts.skipped));
  }
  for (const PastVersion* v : versions) {
    const VersionDownload d = DownloadFrom(*v, pub);
    std::printf("from version %s, sequence %llu: %llu changed contents, %llu bytes of .zst files; with patches "
                "%llu bytes (%llu by patch)\n",
                v->manifest.version.c_str(), static_cast<unsigned long long>(v->sequence),
                static_cast<unsigned long long>(d.contents), static_cast<unsigned long long>(d.whole_bytes),
                static_cast<unsigned long long>(d.patched_bytes), static_cast<unsigned long long>(d.by_patch));
  }
  return 0;
}

}  // namespace vrn_publish
