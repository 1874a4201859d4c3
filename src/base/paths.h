#pragma once
// The launcher's folders, fixed at start-up and read-only afterwards, and the path helpers.
// Folder names end in the platform's separator.
#include <string>

#include "platform/files.h"

// The launcher's own names in GameDir. No game file may take them (the manifest's path rule
// refuses them), nor, for the state files, the names they have while WriteFileAtomic replaces
// them (the name + AtomicWriteSuffix).
inline constexpr wchar_t InstalledTextName[] = L"vrn_instalat.txt";
inline constexpr wchar_t InstalledSignatureName[] = L"vrn_instalat.sig";
inline constexpr wchar_t CacheFileName[] = L"vrn_cache.txt";
inline constexpr wchar_t JournalFileName[] = L"_aplicare.txt";
inline constexpr const wchar_t* GameStateFileNames[] = {InstalledTextName, InstalledSignatureName, CacheFileName,
                                                        JournalFileName};
inline constexpr wchar_t DownloadFolderName[] = L"_descarcari";
// The launcher's own folder inside a per-user folder (the log's, the install record's).
inline constexpr wchar_t PerUserFolderName[] = L"TheEmbersOfTavolen/Launcher/";
// The log's name in the per-user folder; the previous run's log keeps it with ".1" appended.
inline constexpr wchar_t LogFileName[] = L"VRN_Launcher.log";
// What WriteFileAtomic appends to a file's name for the copy it writes before the move.
inline constexpr wchar_t AtomicWriteSuffix[] = L".tmp";

extern std::wstring ExePath;
extern std::wstring LauncherDir;  // the executable's folder
extern std::wstring GameDir;      // LauncherDir + "Joc" + separator
extern std::wstring DownloadDir;  // GameDir + "_descarcari" + separator
extern std::wstring LogDir;       // per-user log folder; empty when logging is off
// Start-up could not make the per-user log folder (LogDir is then empty): what lives in that folder,
// the install record on Windows, is neither read nor written.
extern bool LogFolderUnavailable;

// Fixes ExePath, LauncherDir, GameDir and DownloadDir from the executable's path.
void SetLauncherPaths(const std::wstring& exe_path);

// True when the path's attributes can be read (file or folder).
bool PathExists(const std::wstring& path);
// True when the attributes can be read and the path is not a folder.
bool FileExists(const std::wstring& path);
// True when the attributes can be read and the path is a folder.
bool DirExists(const std::wstring& path);
// The text before the last separator; the whole text when there is none.
std::wstring ParentFolder(const std::wstring& path);
// Removes trailing separators while the text is longer than 3 characters (C:\ keeps its own).
std::wstring StripTrailingBackslashes(const std::wstring& path);
// The known folder's path with trailing separators stripped; empty when the system has none.
std::wstring KnownFolder(KnownFolderId id);
// Creates every level of an absolute path; existing levels are fine, results are ignored.
void CreateFolderTree(const std::wstring& path);
// Write probe: `folder` ends in a separator; true when a temporary file could be created there.
// Nothing stays on disk.
bool CanWriteFolder(const std::wstring& folder);
// A folder joined with a relative path whose parts are separated by "/" (manifest paths) or "\\".
std::wstring JoinPath(const std::wstring& folder, const std::wstring& relative);
