#include "update/self_update.h"

#include "base/log.h"
#include "base/options.h"
#include "base/paths.h"
#include "base/run_state.h"
#include "base/texts.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/unicode.h"
#include "update/download.h"
#include "update/download_dir.h"
#include "update/hash_file.h"

std::vector<std::wstring> RestartArguments(const std::vector<std::wstring>& launch_args) {
  std::vector<std::wstring> args;
  for (const std::wstring& a : launch_args) {
    if (a != AfterSelfUpdateOption) args.push_back(a);
  }
  args.push_back(AfterSelfUpdateOption);
  return args;
}

int SelfUpdate(const Manifest& manifest) {
  const ManifestEntry& entry = manifest.launcher;
  std::string running;
  if (!HashFile(ExePath, running, false)) {
    Log(L"launcher: nu-mi pot citi exe-ul - sar autoactualizarea");
    return 0;
  }
  if (running == entry.sha256) return 0;
  if (LaunchOptions.AfterSelfUpdate) {
    Log(L"launcher: sha diferit si dupa autoactualizare (%hs) - continui", running.substr(0, 8));
    return 0;
  }
  Log(L"launcher: %hs -> %hs", running.substr(0, 8), entry.sha256.substr(0, 8));
  SetStatus(StatusDownloading, Text(TextId::UpdatingLauncher), -1.0);
  if (!MakeDownloadDir()) return ReportError(ErrDisk, Text(TextId::DownloadFolderWrite));
  WorkTotal.store(entry.zst_size);
  WorkDone.store(0);
  DownloadShare share;
  const int r = ReportFailure(share, DownloadFile(entry, share));
  if (r != 0) return r;

  const std::wstring old = ExePath + OldLauncherSuffix;
  const std::wstring fresh = VerifiedFileName(entry);
  RemoveFile(old);
  // The running executable can be renamed while it runs, on both systems; it goes on running
  // from its new name until this process ends.
  if (!MarkExecutable(fresh) || MoveReplace(ExePath, old, false) != MoveResult::Moved) {
    return ReportError(ErrDisk, Text(TextId::CannotReplaceLauncher));
  }
  if (MoveReplace(fresh, ExePath, true) != MoveResult::Moved) {
    MoveReplace(old, ExePath, false);
    return ReportError(ErrDisk, Text(TextId::CannotReplaceLauncher));
  }
  if (!StartProcess(ExePath, RestartArguments(LaunchOptions.LaunchArgs), LauncherDir)) {
    return ReportError(ErrLauncherStart,
                       FormatText(Text(TextId::NewLauncherDoesNotStart), LastError()));
  }
  Log(L"launcher actualizat si repornit");
  return LauncherRestarted;
}

void RemoveSelfUpdateLeftover(const std::wstring& exe_path) {
  const std::wstring old = exe_path + OldLauncherSuffix;
  // The old executable may still be closing; a copy still locked after 5 s stays for next time.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (!FileExists(old)) return;
    if (RemoveFile(old) == 0) return;
    SleepMs(100);
  }
}

