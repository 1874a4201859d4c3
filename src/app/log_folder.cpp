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
  const std::wstring log = LogDir + LogFileName;
  MoveReplace(log, log + L".1", false);  // none yet is fine
  OpenLog(log);
}

int RemoveOldLogs(const std::wstring& launcher_dir) {
  int removed = 0;
  for (const std::wstring& name : {std::wstring(LogFileName), LogFileName + std::wstring(L".1")}) {
    if (RemoveFile(launcher_dir + name) == 0) ++removed;
  }
  return removed;
}
