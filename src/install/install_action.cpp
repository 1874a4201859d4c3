#include "install/install_action.h"

#include <mutex>

#include "base/format.h"
#include "base/log.h"
#include "base/options.h"
#include "base/paths.h"
#include "base/run_state.h"
#include "base/texts.h"
#include "install/install_folder.h"
#include "install/install_record.h"
#include "install/install_view.h"
#include "install/installation_run.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/window.h"
#include "update/hash_file.h"
#include "update/update_run.h"

InstallCallTable InstallCalls = {PickFolder, CreateShellLink, StartProcess, DestroyMainWindow, StartInstallationUpdateRun};

namespace {
constexpr uint32_t ErrorCopyDiffers = 23;  // the system's data error (CRC)

// The file name of a path (after its last separator).
// The folder the dialog opens at: the target, or its nearest parent that exists.
std::wstring DialogStartFolder() {
  std::wstring folder;
  {
    std::lock_guard<std::mutex> lock(StateLock);
    folder = InstallView.InstallTarget;
  }
  while (folder.size() > 3 && !DirExists(folder)) {
    const std::wstring parent = ParentFolder(folder);
    if (parent.size() >= folder.size()) break;
    folder = parent;
  }
  if (folder.size() == 2) folder += PathSeparator;
  return DirExists(folder) ? folder : std::wstring();
}

void HandOver() {
  ExitCode.store(InstallHandedOver);
  InstallCalls.destroy_window();
}
}  // namespace

void SetInstallNotice(const std::wstring& text) {
  {
    std::lock_guard<std::mutex> lock(StateLock);
    InstallView.InstallNotice = text;
    InstallView.NoticeShown = true;
  }
  RedrawRequested.store(true);
  Log(L"instalare: %ls", text);
}

void ToggleShortcut() {
  std::lock_guard<std::mutex> lock(StateLock);
  InstallView.CreateShortcut = !InstallView.CreateShortcut;
}

void ChooseFolder() {
  bool confirmed = false;
  std::wstring path;
  if (!InstallCalls.pick_folder(Text(TextId::ChooseFolderTitle), DialogStartFolder(), confirmed, path) || !confirmed) return;
  // The long form, as for the launcher's own folder, so that the judgement and the comparison
  // with the launcher's folder see one spelling.
  const std::wstring chosen = StripTrailingBackslashes(LongPath(StripTrailingBackslashes(path)));
  const std::wstring proposal = SuggestGameFolder(chosen);
  Log(L"instalare: ales %ls -> %ls", path, proposal);
  SetInstallTarget(proposal);
}

bool CopyLauncher(const std::wstring& destination) {
  const std::wstring tmp = destination + L".tmp";
  if (!CopyOver(ExePath, tmp)) {
    // A copy that failed half-way (a full disk) may have left part of the file.
    const uint32_t error = LastError();
    RemoveFile(tmp);
    SetLastErrorCode(error);
    return false;
  }
  // The copy is the player's own program now, not a download the system warns about.
  RemoveAlternateStream(tmp, L"Zone.Identifier");
  std::string running, copied;
  if (HashFile(ExePath, running, false) && HashFile(tmp, copied, false) && running == copied) {
    if (MoveReplace(tmp, destination, true) != MoveResult::NotMoved) return true;
    const uint32_t error = LastError();
    RemoveFile(tmp);
    SetLastErrorCode(error);
    return false;
  }
  RemoveFile(tmp);
  SetLastErrorCode(ErrorCopyDiffers);
  return false;
}

bool CreateShortcutFile(const std::wstring& link, const std::wstring& target, const std::wstring& folder) {
  ShellLinkFields fields;
  fields.target = target;
  fields.working_folder = folder;
  fields.icon_file = target;
  fields.icon_index = 0;
  fields.description = ShortcutDescription;
  const bool made = InstallCalls.create_shell_link(link, fields);
  Log(L"scurtatura %ls: %ls", made ? L"facuta" : L"ESUATA", link);
  return made;
}

std::vector<std::wstring> HandOverArguments(bool here) {
  std::vector<std::wstring> args;
  for (const std::wstring& a : LaunchOptions.LaunchArgs) {
    if (a != L"--aici") args.push_back(a);
  }
  if (here) args.push_back(L"--aici");
  return args;
}

bool StartLauncherAt(const std::wstring& exe, const std::wstring& folder, bool here) {
  return InstallCalls.start_process(exe, HandOverArguments(here), folder);
}

void InstallAction() {
  InstallViewRecord view;
  {
    std::lock_guard<std::mutex> lock(StateLock);
    view = InstallView;
  }
  const std::wstring& target = view.InstallTarget;
  const std::wstring exe = InFolder(target, LauncherExeName);
  const std::wstring folder = InFolder(target, L"");

  if (IsExistingInstallation(target)) {
    if (StartLauncherAt(exe, target, false)) {
      Log(L"instalare: deschid launcher-ul din %ls", target);
      HandOver();
    } else {
      SetInstallNotice(FormatText(Text(TextId::ThereLauncherDoesNotStart), LastError()));
    }
    return;
  }

  CreateFolderTree(folder);
  if (!CanWriteFolder(folder)) {
    SetInstallNotice(Text(TextId::CannotWriteFolder));
    return;
  }
  // Measured on the folder itself, which also finds a volume mounted in a folder; space that
  // cannot be read is no reason to refuse.
  uint64_t free = 0;
  if (view.SizesKnown && FreeSpace(folder, free) && free < view.NeededBytes) {
    SetInstallNotice(FormatText(Text(TextId::InstallSpaceShort),
                                SizeText(view.NeededBytes), SizeText(free)));
    return;
  }

  const bool in_place = SameFolder(LauncherFolder(), target);
  // In place, a launcher saved under another name ("VRN_Launcher (1).exe") is copied to the
  // launcher's own name all the same: the shortcuts, the record and every later start look for
  // that name.
  // Compared in its long form: started by its 8.3 name the launcher is already in its place.
  const bool copy = !in_place || !SameFolder(LauncherLongFileName(), LauncherExeName);
  if (copy && !CopyLauncher(exe)) {
    SetInstallNotice(FormatText(Text(TextId::CannotCopyLauncher), LastError()));
    return;
  }

  const std::wstring programs = InstallFacts.known_folder(KnownFolderId::Programs);
  if (!programs.empty()) CreateShortcutFile(InFolder(programs, ShortcutName), exe, target);
  const std::wstring desktop = InstallFacts.known_folder(KnownFolderId::Desktop);
  if (view.CreateShortcut && !desktop.empty()) CreateShortcutFile(InFolder(desktop, ShortcutName), exe, target);

  WriteInstallRecord(target);
  Log(L"instalare: folderul %ls (%ls)", target, in_place ? L"pe loc" : L"launcher-ul copiat");

  if (in_place) {
    InstallScreen = false;
    InstallCalls.start_update_run(false);
    RedrawRequested.store(true);
  } else if (StartLauncherAt(exe, target, true)) {
    HandOver();
  } else {
    SetInstallNotice(FormatText(Text(TextId::CopiedLauncherDoesNotStart), LastError()));
  }
}
