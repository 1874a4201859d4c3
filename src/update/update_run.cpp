#include "update/update_run.h"

#include <vector>

#include "base/format.h"
#include "base/log.h"
#include "base/options.h"
#include "base/paths.h"
#include "base/run_state.h"
#include "base/texts.h"
#include "game/game_process.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/unicode.h"
#include "platform/window.h"
#include "update/apply.h"
#include "update/download_dir.h"
#include "update/download_queue.h"
#include "update/file_cache.h"
#include "update/installed_state.h"
#include "update/manifest.h"
#include "update/patch_choice.h"
#include "update/scan.h"
#include "update/self_update.h"
#include "update/signature.h"
#include "update/transfer.h"

std::atomic<bool> UpdateRunning{false};

namespace {
// Free space the apply may need beyond the downloads themselves.
constexpr uint64_t SpaceMargin = 67108864;

std::wstring UpToDateText(const std::string& version) { return FormatText(Text(TextId::UpToDateStatus), version); }

// A publisher puts the new manifest and its signature at their fixed names one after the other,
// and a cache may keep the two from different moments: a pair that does not match is fetched once
// more after this pause before it is taken for a forgery.
constexpr int MismatchPauseSeconds = 3;

// The server's manifest and signature, and the trusted key that verified them (1 or 2); 0, or the
// code of the failure, which was reported (8 when stopped). The signature named by the manifest's
// hash comes first: no cache can pair it with another manifest. "manifest.txt.sig" is fetched
// only when that one is missing (a server published by an older tool) or does not verify, which
// no cache explains: that file is corrupt or forged, and is not asked for again in this run.
int FetchManifestPair(std::string& text, std::string& signature, int& key) {
  std::string refused;
  for (int attempt = 1;; ++attempt) {
    if (const int r = FetchSignedText(L"manifest.txt", text); r != 0) return r;
    const std::string named = HashNamedSignaturePath(text);
    if (!named.empty() && named != refused) {
      bool there = false;
      if (const int r = FetchSignedTextIfThere(FromUtf8(named), signature, there); r != 0) return r;
      if (there) {
        key = VerifyManifestSignature(text, signature);
        if (key != 0) {
          if (attempt > 1) Log(L"manifest: semnatura buna la incercarea %d", attempt);
          return 0;
        }
        Log(L"manifest: %hs nu se potriveste cu manifestul (%zu octeti); iau manifest.txt.sig", named.c_str(),
            signature.size());
        refused = named;
      } else {
        Log(L"manifest: %hs lipseste pe server; iau manifest.txt.sig", named.c_str());
      }
    }
    if (const int r = FetchSignedText(L"manifest.txt.sig", signature); r != 0) return r;
    key = VerifyManifestSignature(text, signature);
    if (key != 0) {
      if (attempt > 1) Log(L"manifest: semnatura buna la incercarea %d", attempt);
      return 0;
    }
    Sha256Digest digest{};
    const std::string sha = Sha256Of(text, digest) ? HexLower(digest.data(), 4) : "?";
    Log(L"manifest: semnatura invalida la incercarea %d (manifest %zu octeti, sha %hs; semnatura %zu octeti)",
        attempt, text.size(), sha.c_str(), signature.size());
    if (attempt == 2) return ReportError(ErrManifest, Text(TextId::SignatureInvalid));
    Log(L"manifest: reiau manifestul si semnatura peste %d s", MismatchPauseSeconds);
    if (!SleepUnlessStopped(MismatchPauseSeconds * 1000)) return ErrStopped;
  }
}

// The steps of one run, in order; RunUpdate counts the connections they open.
int RunUpdateSteps(bool repair) {
  InstalledPlayable.store(false);
  CreateFolderTree(GameDir);
  LoadFileCache();
  // Before an interrupted apply takes anything from the download folder: files moved out of a
  // link's target would leave a folder outside the game.
  if (!DownloadDirIsOwn()) return ReportError(ErrDisk, Text(TextId::DownloadFolderWrite));

  PathInfo journal;
  if (QueryPath(GameDir + JournalFileName, journal) && !journal.is_folder) {
    // The game must be closed before its files are touched, a finished half-apply included.
    if (const int r = WaitForGameToClose(); r != 0) return r;
    if (!EnterApplying(Text(TextId::FinishingInterrupted))) return ErrStopped;
    if (const int r = ResumeInterruptedApply(); r != 0) return r;
    // Files the interrupted apply never reached may be recorded as verified: hash them all.
    repair = true;
  }

  SetStatus(StatusConnecting, Text(TextId::Connecting), -1.0);
  std::string text, signature;
  int key = 0;
  if (const int r = FetchManifestPair(text, signature, key); r != 0) return r;
  Manifest manifest;
  std::wstring parse_error;
  if (!ParseManifest(text, manifest, parse_error)) {
    return ReportError(ErrManifest, FormatText(Text(TextId::ManifestInvalid), parse_error));
  }
  Log(L"manifest: versiunea %hs, secventa %llu, %zu fisiere, cheia %ls", manifest.version, manifest.sequence,
      manifest.files.size(), TrustedKeyId(key));
  {
    std::lock_guard<std::mutex> lock(StateLock);
    RunState.GameVersionText = FromUtf8(manifest.version);
    RunState.AnnouncementText = manifest.announcement;
  }

  Manifest installed;
  std::string installed_raw;
  const bool have_installed = LoadInstalledState(installed, installed_raw);
  if (have_installed && manifest.sequence < installed.sequence) {
    return ReportError(ErrOlderVersion,
                       FormatText(Text(TextId::OlderVersion), manifest.sequence, installed.sequence));
  }

  if (const int r = SelfUpdate(manifest); r != 0) return r;

  SetStatus(StatusChecking, Text(repair ? TextId::CheckingAll : TextId::Checking), -1.0);
  UpdatePlan plan;
  if (ScanGameFolder(manifest, repair, plan.fetch) != 0) return ErrStopped;
  SaveFileCache();
  if (have_installed) plan.remove = ListDeletions(&installed, manifest);
  Log(L"verificare: %zu fisiere, %zu de adus, %zu de sters", manifest.files.size(), plan.fetch.size(),
      plan.remove.size());

  if (plan.fetch.empty() && plan.remove.empty() && have_installed && installed_raw == text) {
    ClearDownloadDir();
    SetStatus(StatusReady, UpToDateText(manifest.version), 1.0);
    return UpToDate;
  }

  if (!plan.fetch.empty()) {
    if (!MakeDownloadDir()) return ReportError(ErrDisk, Text(TextId::DownloadFolderWrite));
    PlanDownloads(plan.fetch, plan.downloads, plan.needed_bytes, plan.compressed_bytes);
    if (ChoosePatches(manifest, plan.fetch, plan.downloads, plan.routes, plan.needed_bytes, plan.compressed_bytes)) {
      SaveFileCache();  // what the choice hashed or dropped
    }
    // A stop cuts the check of a finished download short, which then counts as still to come:
    // the space it seems to need is no reason for an error.
    if (CancelRequested.load()) return ErrStopped;
    uint64_t free_bytes = 0;
    if (!FreeSpace(GameDir, free_bytes)) free_bytes = 0;
    if (free_bytes < plan.needed_bytes + SpaceMargin) {
      return ReportError(ErrDisk, FormatText(Text(TextId::DiskSpaceShort),
                                             SizeText(plan.needed_bytes), SizeText(free_bytes)));
    }
    WorkDone.store(0);
    WorkTotal.store(plan.compressed_bytes);
    Log(L"de descarcat: %zu fisiere, %llu octeti comprimati", plan.downloads.size(), plan.compressed_bytes);
    SetStatus(StatusDownloading, Text(TextId::Downloading), -1.0);
    const int downloaded = DownloadAll(plan.downloads, LaunchOptions.Connections, &plan.routes);
    // Whatever the phase's end: an old file that a patch could not use is hashed again next time.
    if (ForgetDistrustedOldFiles()) SaveFileCache();
    if (downloaded != 0) return downloaded;
  }

  if (const int r = WaitForGameToClose(); r != 0) return r;
  if (const int r = ApplyUpdate(text, signature, plan.fetch, plan.remove); r != 0) return r;
  SetStatus(StatusReady, UpToDateText(manifest.version), 1.0);
  return UpToDate;
}
}  // namespace

int RunUpdate(bool repair) {
  uint64_t connections_before = 0;
  ConnectionsOpened(connections_before);
  const int result = RunUpdateSteps(repair);
  LogConnectionsSince("actualizare", connections_before);
  return result;
}

void FinishUpdateRun(int result, AfterUpToDate after_up_to_date) {
  uint64_t peak = 0;
  if (PeakProcessMemory(peak)) Log(L"memorie: varf %llu KiB", peak / 1024);
  Log(L"actualizare: cod %d", result);
  if (result == UpToDate && after_up_to_date) after_up_to_date();
  ExitCode.exchange(result);
  UpdateRunning.store(false);
  PostUpdateDone(result);
}

bool StartUpdateRun(bool repair, AfterUpToDate after_up_to_date) {
  bool idle = false;
  if (!UpdateRunning.compare_exchange_strong(idle, true)) return false;
  CancelRequested.store(false);
  // Published before the thread runs: until then the window would still offer Play (after a
  // Repair), and a quick press would start the game beside the run.
  const RunStateRecord before = SnapshotRunState();
  SetStatus(StatusConnecting, Text(TextId::Connecting), -1.0);
  if (StartThread([repair, after_up_to_date] { FinishUpdateRun(RunUpdate(repair), after_up_to_date); })) return true;
  const uint32_t error = LastError();
  Log(L"actualizare: firul nu a pornit (eroare %lu)", error);
  UpdateRunning.store(false);
  if (before.Status == StatusReady || before.Status == StatusFailed) {
    SetStatus(before.Status, before.StatusText, before.Progress);
  } else {
    SetStatus(StatusFailed, FormatText(Text(TextId::CannotStartRun), error), -1.0);
  }
  // The window learns that no run is coming: with --auto it closes instead of waiting for one.
  PostUpdateDone(ErrStopped);
  return false;
}
