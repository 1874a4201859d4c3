#include "app/log_folder.h"

#include "base/log.h"
#include "base/paths.h"
#include "platform/files.h"

void OpenLogFolder() {
  LogDir = KnownFolder(KnownFolderId::LocalAppData);
  if (!LogDir.empty()) {
    LogDir = JoinPath(LogDir + PathSeparator, PerUserFolderName);
    CreateFolderTree(LogDir);
  }
  if (LogDir.empty() || !DirExists(LogDir)) {
    LogDir.clear();
    LogFolderUnavailable = true;
    return;
  }
  MoveReplace(LogDir + L"VRN_Launcher.log", LogDir + L"VRN_Launcher.log.1", false);  // none yet is fine
  OpenLog(LogDir + L"VRN_Launcher.log");
}

int RemoveOldLogs(const std::wstring& launcher_dir) {
  int removed = 0;
  for (const wchar_t* name : {L"VRN_Launcher.log", L"VRN_Launcher.log.1"}) {
    if (RemoveFile(launcher_dir + name) == 0) ++removed;
  }
  return removed;
}
