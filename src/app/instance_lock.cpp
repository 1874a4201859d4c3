#include "app/instance_lock.h"

#include <string>
#include <vector>

#include "base/format.h"
#include "base/paths.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/unicode.h"

std::wstring InstanceLockName(const std::wstring& launcher_dir) {
  Sha256Digest digest{};
  Sha256Of(ToUtf8(LowerCaseUnicode(launcher_dir)), digest);
  std::string hex = HexLower(digest.data(), 8);
  return L"Local\\VRN_Launcher_" + std::wstring(hex.begin(), hex.end());
}

std::vector<std::wstring> InstanceLockFolders() {
  std::vector<std::wstring> folders;
  // Directly in the per-user folders, so that a broken game state folder cannot block starting;
  // a folder where no lock can be made (missing variables, a read-only home) makes way for the
  // next, down to the temporary folder, where the lock file's name carries the user's id.
  for (KnownFolderId id : {KnownFolderId::RuntimeLocks, KnownFolderId::LocalAppData, KnownFolderId::Temporary}) {
    std::wstring folder = KnownFolder(id);
    if (folder.empty()) continue;
    if (folder.back() != PathSeparator) folder += PathSeparator;
    if (id == KnownFolderId::LocalAppData) CreateFolderTree(folder);  // a new account has none yet
    folders.push_back(folder);
  }
  return folders;
}

LockResult TakeInstanceLock(const std::wstring& name, const std::vector<std::wstring>& folders, uint32_t wait_ms) {
  if (folders.empty()) SetLastErrorCode(ErrorPathNotFound);
  for (uint32_t waited = 0;; waited += 100) {
    LockResult result = LockResult::Failed;
    for (const std::wstring& folder : folders) {
      result = TryInstanceLock(name, folder);
      if (result != LockResult::Failed) break;
    }
    if (result != LockResult::Busy || waited >= wait_ms) return result;
    SleepMs(100);
  }
}
