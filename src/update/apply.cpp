#include "update/apply.h"

#include <cstdint>
#include <map>
#include <set>

#include "base/format.h"
#include "base/log.h"
#include "base/options.h"
#include "base/paths.h"
#include "base/run_state.h"
#include "base/texts.h"
#include "base/whole_file.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/unicode.h"
#include "update/download_dir.h"
#include "update/file_cache.h"
#include "update/manifest_path.h"
#include "update/signature.h"

namespace {

// An ignored journal line is quoted in the log up to this many bytes.
constexpr size_t LoggedLineBytes = 60;
// The exit code of the test stop: a half-applied folder with its journal left behind.

enum class StepKind { Move, Copy, Remove, Ignored };

struct Step {
  StepKind kind = StepKind::Ignored;
  const std::string* line = nullptr;
  std::vector<std::string> fields;
  // A deletion that must run before every move, because its file stands in a fetched path's way.
  bool early = false;
  // For a deletion inside a folder that a fetched file replaces: how many leading pieces of the
  // deleted path name that file; the folders the deletion empties are removed up to that depth.
  size_t freed_depth = 0;
};

Step ParseStep(const std::string& line) {
  Step step;
  step.line = &line;
  step.fields = SplitText(line, '\t', true);
  const std::vector<std::string>& f = step.fields;
  if (f.size() == 3 && f[0] == "M" && IsSha256Text(f[1]) && IsValidManifestPath(f[2])) {
    step.kind = StepKind::Move;
  } else if (f.size() == 3 && f[0] == "C" && IsValidManifestPath(f[1]) && IsValidManifestPath(f[2])) {
    step.kind = StepKind::Copy;
  } else if (f.size() == 2 && f[0] == "S" && IsValidManifestPath(f[1])) {
    step.kind = StepKind::Remove;
  }
  return step;
}

// A file and a folder cannot share a name. When a publication turns the file "data" into the
// folder of "data/x.pak", the move needs the old file gone; when it turns the folder of
// "data/x.pak" into the file "data", the move needs the folder gone. Run in the journal's order,
// where deletions come last, such a move would fail every time and the journal would never
// finish, so these deletions are marked to run first. Names are compared lower-cased, as the
// file identity of the update engine is.
void MarkDeletionsThatFreePlaces(std::vector<Step>& steps) {
  std::set<std::string> targets, target_folders;
  for (const Step& step : steps) {
    if (step.kind != StepKind::Move && step.kind != StepKind::Copy) continue;
    const std::string lower = ToLowerAscii(step.fields.back());
    for (size_t i = 0; i < lower.size(); ++i) {
      if (lower[i] == '/') target_folders.insert(lower.substr(0, i));
    }
    targets.insert(lower);
  }
  if (targets.empty()) return;
  for (Step& step : steps) {
    if (step.kind != StepKind::Remove) continue;
    const std::string lower = ToLowerAscii(step.fields[1]);
    if (target_folders.count(lower) != 0) step.early = true;
    size_t depth = 0;
    for (size_t i = 0; i < lower.size(); ++i) {
      if (lower[i] != '/') continue;
      ++depth;
      if (targets.count(lower.substr(0, i)) != 0) {
        step.early = true;
        step.freed_depth = depth;
        break;
      }
    }
  }
}

// Whether `path` lies past a folder link below GameDir: a symbolic link or a junction there would
// carry a move, a copy or a deletion out of the game folder, since the system follows it on the
// way to the file. Each folder of the path is looked at by itself, without following it. GameDir
// may be a link (a game kept on another drive): the folders below it are the launcher's own. A
// folder that does not exist ends the walk, since the apply makes it, and what is below it, anew.
bool PassesThroughLink(const std::string& path) {
  for (size_t cut = path.find('/'); cut != std::string::npos; cut = path.find('/', cut + 1)) {
    PathInfo info;
    if (!QueryPath(ManifestPathToFileName(path.substr(0, cut)), info)) return false;
    if (info.is_link) return true;
  }
  return false;
}

// True, once logged, when `path` lies past a folder link: its step is left undone, and the file
// stays as it is, for the check that follows to find.
bool SkippedPastLink(const std::string& path) {
  if (!PassesThroughLink(path)) return false;
  Log(L"plan: cale prin legatura ignorata: %hs", path);
  return true;
}

// Deletes a game file; 0 or the system code. The attributes are cleared only when they refused
// the delete: a link standing in the file's place is removed without its target being touched.
uint32_t RemoveGameFile(const std::wstring& name) {
  uint32_t error = RemoveFile(name);
  if (error == ErrorAccessDenied && SetNormalAttributes(name)) error = RemoveFile(name);
  return error;
}

// Makes room for a file at `target`: its folder is created, and an empty folder standing in its
// place is removed, since a file cannot replace a folder.
void PrepareTarget(const std::wstring& target) {
  CreateFolderTree(ParentFolder(target));
  PathInfo info;
  if (QueryPath(target, info) && info.is_folder) RemoveEmptyFolder(target);
}

// Removes the folders of the game file `path` while they are empty, deepest first, down to the
// folder named by its first `depth` pieces.
void RemoveEmptiedFolders(std::string path, size_t depth) {
  size_t level = 0;
  for (char c : path) level += c == '/';
  for (std::string folder = std::move(path); level >= depth && level > 0; --level) {
    folder.resize(folder.rfind('/'));
    if (!RemoveEmptyFolder(ManifestPathToFileName(folder))) return;
  }
}

// The folders whose entries a deletion changed: flushed before the journal may go.
using ChangedFolders = std::set<std::wstring>;

void RunDeletion(const Step& step, ChangedFolders& changed) {
  const std::string& path = step.fields[1];
  if (SkippedPastLink(path)) {
    // The file has left the manifest whatever happens to it: its cache entry goes.
    ForgetFile(path);
    return;
  }
  const std::wstring name = ManifestPathToFileName(path);
  PathInfo info;
  // A folder in the deleted file's place is not the file a manifest installed (typically a
  // fetched path has already made it a folder, and this line runs again after a crash): the file
  // is gone, and the folder is not this line's to touch.
  if (!QueryPath(name, info) || !info.is_folder) {
    const uint32_t error = RemoveGameFile(name);
    if (error == 0) {
      Log(L"sters (nu mai e in manifest): %hs", path);
      changed.insert(ParentFolder(name));
    } else if (error != ErrorFileNotFound && error != ErrorPathNotFound) {
      Log(L"stergere esuata (%lu): %hs", error, path);
    }
  }
  ForgetFile(path);
  if (step.freed_depth > 0) RemoveEmptiedFolders(path, step.freed_depth);
}

// What this run put in place with a known content: lower-cased path to sha256.
using PlacedFiles = std::map<std::string, std::string>;

// False after MoveAttempts failed attempts; the caller reports.
bool RunMove(const std::string& sha256, const std::string& path, int32_t& moves, PlacedFiles& placed) {
  if (SkippedPastLink(path)) return true;
  const std::wstring source = VerifiedFileName(sha256);
  const std::wstring target = ManifestPathToFileName(path);
  for (int attempt = 1; attempt <= MoveAttempts; ++attempt) {
    // A missing source with a present target is a move done before an interruption. It is looked
    // for before every attempt, because an attempt that renamed the file but could not make the
    // rename durable (MovedNotDurable) counts as failed and leaves exactly that behind: the file
    // is then in place, but neither counted nor recorded as verified, since a power cut may still
    // undo the rename; the next check hashes it.
    if (!FileExists(source)) {
      if (!FileExists(target)) {
        Log(L"plan: lipsesc si %hs.nou si destinatia %hs (verificarea completa repara)", sha256.substr(0, 8), path);
      }
      return true;
    }
    PrepareTarget(target);
    // A read-only target refuses the move until its attribute is cleared. It is cleared only then,
    // so that a link in the target's place never has its own target's attributes changed.
    MoveResult result = MoveReplace(source, target, true);
    uint32_t error = result == MoveResult::Moved ? 0 : LastError();
    if (result == MoveResult::NotMoved && error == ErrorAccessDenied && SetNormalAttributes(target)) {
      result = MoveReplace(source, target, true);
      error = result == MoveResult::Moved ? 0 : LastError();
    }
    if (result == MoveResult::Moved) {
      RecordVerifiedFile(path, sha256);
      placed[ToLowerAscii(path)] = sha256;
      ++moves;
      if (LaunchOptions.TestStopAfterMoves >= 0 && moves >= LaunchOptions.TestStopAfterMoves) {
        Log(L"TEST: oprire brusca dupa %d mutari", moves);
        ExitProcessNow(TestStopExit);
      }
      return true;
    }
    Log(L"mutare esuata (%lu): %ls", error, target);
    SleepMs(MoveRetryDelayMs);
  }
  return false;
}

void RunCopy(const std::string& source, const std::string& path, PlacedFiles& placed) {
  // A source past a link would bring a file from outside the game folder in.
  if (SkippedPastLink(path) || SkippedPastLink(source)) return;
  const std::wstring target = ManifestPathToFileName(path);
  PrepareTarget(target);
  // The copy makes a new file, as a move does, rather than writing into whatever stands at the
  // target: a link there would lead the bytes out of the game folder. (A file is never removed
  // to be copied onto itself.)
  if (ToLowerAscii(source) != ToLowerAscii(path)) RemoveGameFile(target);
  if (!CopyOver(ManifestPathToFileName(source), target)) {
    Log(L"copiere esuata (%lu): %hs", LastError(), path);
    return;
  }
  // Only a copy of a file this run placed is known to hold the content: after a resume the
  // source's move may have been skipped, and a source that never arrived is the old file.
  const auto known = placed.find(ToLowerAscii(source));
  if (known == placed.end()) return;
  // Its bytes must be on disk before the cache vouches for them: a file system that commits names
  // and sizes before data (NTFS) can bring back, after a power cut, a copy of the right size and
  // time full of zeros, which a check that trusts the cache would then never read.
  File copy;
  if (!CreateForWriting(target, CreateMode::OpenOrCreate, Share::Read, copy) || !FlushFile(copy)) return;
  const std::string sha256 = known->second;
  RecordVerifiedFile(path, sha256);
  placed[ToLowerAscii(path)] = sha256;
}

}  // namespace

std::string JournalText(const std::vector<const ManifestEntry*>& fetch, const std::vector<std::string>& remove) {
  std::string text;
  std::map<std::string, std::string> first_path;  // sha256 -> path of the first entry with it
  for (const ManifestEntry* entry : fetch) {
    const auto [first, inserted] = first_path.emplace(entry->sha256, entry->path);
    text += inserted ? "M\t" + entry->sha256 : "C\t" + first->second;
    text += '\t';
    text += entry->path;
    text += '\n';
  }
  for (const std::string& path : remove) {
    text += "S\t";
    text += path;
    text += '\n';
  }
  return text;
}

int ApplyUpdate(const std::string& manifest_text, const std::string& signature,
                const std::vector<const ManifestEntry*>& fetch, const std::vector<std::string>& remove) {
  if (!EnterApplying(Text(TextId::Applying))) return ErrStopped;
  // Both before the journal: a journal on disk always has the pair it was written for beside it,
  // which a resume checks before it records anything.
  if (!MakeDownloadDir() || !WriteFileAtomic(DownloadDir + NewManifestSignatureName, signature) ||
      !WriteFileAtomic(DownloadDir + NewManifestTextName, manifest_text)) {
    return ReportError(ErrDisk, Text(TextId::GameFolderWrite));
  }
  const std::string journal = JournalText(fetch, remove);
  if (!WriteFileAtomic(GameDir + JournalFileName, journal)) return ReportError(ErrDisk, Text(TextId::GameFolderWrite));
  const int result = RunJournal(journal);
  // RunJournal recorded every file it placed, and nothing else: after a failure the entries of
  // files that were never replaced still describe the old files.
  SaveFileCache();
  return result;
}

int RunJournal(std::string_view journal) {
  const std::vector<std::string> lines = SplitText(journal, '\n', false);
  std::vector<Step> steps;
  steps.reserve(lines.size());
  for (const std::string& line : lines) steps.push_back(ParseStep(line));
  MarkDeletionsThatFreePlaces(steps);

  int32_t moves = 0;
  PlacedFiles placed;
  ChangedFolders changed;
  for (const Step& step : steps) {
    if (step.early) RunDeletion(step, changed);
  }
  for (const Step& step : steps) {
    switch (step.kind) {
      case StepKind::Move:
        if (!RunMove(step.fields[1], step.fields[2], moves, placed)) {
          return ReportError(ErrDisk, FormatText(Text(TextId::CannotReplaceFile), step.fields[2]));
        }
        break;
      case StepKind::Copy:
        RunCopy(step.fields[1], step.fields[2], placed);
        break;
      case StepKind::Remove:
        if (!step.early) RunDeletion(step, changed);
        break;
      case StepKind::Ignored:
        Log(L"plan: linie ignorata: %hs", std::string_view(*step.line).substr(0, LoggedLineBytes));
        break;
    }
  }

  // Every step must be on disk before the journal goes. Moves and new folders are flushed as they
  // are made; deletions are flushed here, once per folder. A journal gone with a deletion undone
  // would leave that file for good, and a file a new folder replaced would stand in its way.
  // (A folder the apply removed since has nothing left to flush: the move that took its place
  // flushed its parent.)
  for (const std::wstring& folder : changed) {
    if (DirExists(folder) && !FlushFolder(folder)) return ReportError(ErrDisk, Text(TextId::GameFolderWrite));
  }

  // The installed state, signature first: an interruption between the two writes leaves a pair
  // that no longer verifies, which the loader rejects.
  std::string text, signature;
  if (ReadWholeFile(DownloadDir + NewManifestTextName, ManifestFileLimit, text) &&
      ReadWholeFile(DownloadDir + NewManifestSignatureName, SignatureFileLimit, signature)) {
    if (!WriteFileAtomic(GameDir + InstalledSignatureName, signature) ||
        !WriteFileAtomic(GameDir + InstalledTextName, text)) {
      return ReportError(ErrDisk, Text(TextId::InstalledStateWrite));
    }
  }
  // Only now: a crash before this point runs every line again, which changes nothing.
  RemoveFile(GameDir + JournalFileName);
  SaveFileCache();
  ClearDownloadDir();
  Log(L"aplicare terminata: %d mutari", moves);
  return 0;
}

int ResumeInterruptedApply() {
  std::string journal, text, signature;
  // The installed state a resumed journal records must come from a pair a trusted key signed.
  const bool resumable = ReadWholeFile(GameDir + JournalFileName, JournalFileLimit, journal) &&
                         ReadWholeFile(DownloadDir + NewManifestTextName, ManifestFileLimit, text) &&
                         ReadWholeFile(DownloadDir + NewManifestSignatureName, SignatureFileLimit, signature) &&
                         VerifyManifestSignature(text, signature) != 0;
  if (!resumable) {
    Log(L"_aplicare.txt fara manifest_nou valid: abandonat, urmeaza verificarea completa");
    RemoveFile(GameDir + JournalFileName);
    return 0;
  }
  Log(L"reiau aplicarea intrerupta");
  return RunJournal(journal);
}

void ClearDownloadDir() {
  if (!DownloadDirIsOwn()) return;
  std::vector<FolderEntry> entries;
  if (ListFolder(DownloadDir, entries)) {
    for (const FolderEntry& entry : entries) {
      if (!entry.is_folder) RemoveFile(DownloadDir + entry.name);
    }
  }
  // Fails, harmlessly, while a sub-folder is left in it.
  RemoveEmptyFolder(StripTrailingBackslashes(DownloadDir));
}
