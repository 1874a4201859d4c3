/*
 * Derives the launcher's folders from the executable's path and wraps the platform's file calls in
 * small path helpers. SetLauncherPaths must run before the folder globals are used, since they
 * start empty; it leaves LogDir and LogFolderUnavailable untouched.
 */
#include "base/paths.h"

#include "platform/files.h"

std::wstring ExePath;
std::wstring LauncherDir;
std::wstring GameDir;
std::wstring DownloadDir;
bool LogFolderUnavailable = false;
std::wstring LogDir;

void SetLauncherPaths(const std::wstring& exe_path) {
  ExePath = exe_path;
  LauncherDir = ParentFolder(ExePath) + PathSeparator;
  GameDir = LauncherDir + L"Joc" + PathSeparator;
  DownloadDir = GameDir + DownloadFolderName + PathSeparator;
}

bool PathExists(const std::wstring& path) {
  PathInfo info;
  return QueryPath(path, info);
}

bool FileExists(const std::wstring& path) {
  PathInfo info;
  return QueryPath(path, info) && !info.is_folder;
}

bool DirExists(const std::wstring& path) {
  PathInfo info;
  return QueryPath(path, info) && info.is_folder;
}

std::wstring ParentFolder(const std::wstring& path) {
  size_t cut = path.find_last_of(PathSeparator);
  return cut == std::wstring::npos ? path : path.substr(0, cut);
}

std::wstring StripTrailingBackslashes(const std::wstring& path) {
  std::wstring out = path;
  while (out.size() > 3 && out.back() == PathSeparator) out.pop_back();
  return out;
}

std::wstring KnownFolder(KnownFolderId id) {
  std::wstring path = KnownFolderPath(id);
  return path.empty() ? path : StripTrailingBackslashes(path);
}

void CreateFolderTree(const std::wstring& path) {
  // Starts past the root, which is not created, and goes from the outermost level inward because a
  // folder needs its parent first.
  for (size_t i = PathRootLength; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == PathSeparator) CreateFolder(path.substr(0, i));
  }
}

bool CanWriteFolder(const std::wstring& folder) { return WriteProbe(folder + L"_proba_scriere.tmp"); }

std::wstring JoinPath(const std::wstring& folder, const std::wstring& relative) {
  std::wstring out = folder;
  // No separator is added between the two parts, so the folder must already end in one.
  for (wchar_t c : relative) out.push_back(c == L'/' || c == L'\\' ? PathSeparator : c);
  return out;
}
