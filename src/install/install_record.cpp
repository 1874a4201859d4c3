#include "install/install_record.h"

#include "base/log.h"
#include "base/paths.h"
#include "base/whole_file.h"
#include "platform/files.h"
#include "platform/unicode.h"

namespace {
std::wstring InstallRecordFile() {
  const std::wstring folder = InstallRecordFolder();
  return folder.empty() ? folder : folder + InstallRecordName;
}
}  // namespace

namespace {
// The launcher's own folder inside a per-user folder; empty when the user has no such folder.
std::wstring LauncherFolderIn(KnownFolderId id) {
  const std::wstring base = KnownFolder(id);
  return base.empty() ? base : JoinPath(base + PathSeparator, PerUserFolderName);
}
}  // namespace

std::wstring InstallRecordFolder() {
  const std::wstring folder = LauncherFolderIn(KnownFolderId::UserConfig);
  // Where the record shares the log's folder (Windows), a folder start-up could not make holds
  // no record.
  if (LogFolderUnavailable && folder == LauncherFolderIn(KnownFolderId::LocalAppData)) return std::wstring();
  return folder;
}

std::wstring ReadInstallRecord() { return ReadInstallRecordFile(InstallRecordFile()); }

void WriteInstallRecord(const std::wstring& folder) { WriteInstallRecordFile(InstallRecordFile(), folder); }

std::wstring ReadInstallRecordFile(const std::wstring& record_file) {
  if (record_file.empty()) return std::wstring();
  std::string bytes;
  if (!ReadWholeFile(record_file, InstallRecordLimit, bytes)) return std::wstring();
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
  return StripTrailingBackslashes(FromUtf8(bytes));
}

void WriteInstallRecordFile(const std::wstring& record_file, const std::wstring& folder) {
  if (record_file.empty()) return;
  // Rewriting an unchanged record after every update would only wear the disk.
  if (LowerCaseUnicode(folder) == LowerCaseUnicode(ReadInstallRecordFile(record_file))) return;
  // Linux's settings folder may not have the launcher's folder yet; Windows' is LogDir.
  CreateFolderTree(ParentFolder(record_file));
  if (WriteFileAtomic(record_file, ToUtf8(folder) + "\n")) Log(L"instalare.txt -> %ls", folder);
}
