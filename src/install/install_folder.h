#pragma once
// Where the game is to be installed: the install screen's proposal, the judgement of folders
// (places where a game must not go, existing installations, folders that hold only the
// launcher's own files) and the install target it shows.
//
// An installation in folder F is F + "VRN_Launcher.exe" beside the game folder F + "Joc". The
// rules are Windows rules (drive letters, short names); they are written with PathSeparator so
// that they run, and are tested, on Linux too, where the headless launcher never shows the
// install screen.
//
// Every folder text here has no trailing separator unless it is a drive root. Comparisons ignore
// case by the system's Unicode lower-casing.
#include <cstdint>
#include <string>

#include "platform/files.h"

inline constexpr wchar_t LauncherExeName[] = L"VRN_Launcher.exe";
inline constexpr wchar_t GameFolderName[] = L"Joc";

// The system facts the judgement reads, replaceable by tests (free space goes through OsCalls).
struct InstallFactTable {
  std::wstring (*known_folder)(KnownFolderId id);  // KnownFolder (paths.h): no trailing separator
  std::wstring (*environment_value)(const std::wstring& name);
  std::wstring (*long_path)(const std::wstring& path);
  uint32_t (*present_drives)();
  bool (*is_fixed_drive)(const std::wstring& root);
};
extern InstallFactTable InstallFacts;

// The proposal at start-up: a recorded installation that still exists; else, when the
// launcher's folder is suitable and writable, the game folder suggested for it; else
// DefaultInstallFolder().
std::wstring ProposeInstallFolder();
// Makes `folder` the install target: InstallView's target, its installation flag and free space
// are set, the notice cleared, and a redraw requested.
void SetInstallTarget(const std::wstring& folder);

bool IsExistingInstallation(const std::wstring& folder);
// Desktop, Documents, the user's own folder and their public twins (exactly); anything inside
// Downloads, Program Files, Windows, the temporary folder, OneDrive, or Local AppData outside its
// Programs folder. The path is judged in its long form.
bool IsUnsuitableFolder(const std::wstring& path);
// "Jocuri" + "VRN" on the system drive; when that has less than 3 GiB free, on the fixed drive
// with the most free space (the earlier drive on a tie).
std::wstring DefaultInstallFolder();
// The game folder to propose for a folder where the launcher sits or that the player picked: the
// folder itself when it holds an installation, is new, or holds only the launcher's own files;
// a drive root's or another folder's "VRN" sub-folder otherwise.
std::wstring SuggestGameFolder(const std::wstring& base);
// True when the folder holds nothing visible but files whose names begin with "vrn_launcher"
// (the executable, a browser's "VRN_Launcher (1).exe", old logs), or cannot be listed.
bool IsLauncherOnlyFolder(const std::wstring& folder);
// True when `path` is `folder` or lies below it (C:\Jocuri2 is not inside C:\Jocuri).
bool IsInside(const std::wstring& path, const std::wstring& folder);
// The system's long form of `path` (short 8.3 names written out), the path unchanged otherwise.
std::wstring LongPath(const std::wstring& path);
// "D:" + separator for a path that starts with a drive letter and ":"; otherwise the path itself.
std::wstring VolumeRoot(const std::wstring& path);
// Free bytes for the user on the volume of VolumeRoot(path); 0 when that cannot be read.
uint64_t FreeSpace(const std::wstring& path);

// The launcher's own folder in its long form, without a trailing separator, and its file name in
// its long form: a launcher started from an archive viewer's temporary folder, or by its 8.3 name
// ("VRN_LA~1.EXE"), may have been given the short forms. FixLauncherLongNames asks the file system
// once, at start-up; afterwards both answer from memory, since the install screen asks for the
// folder on every rebuild of its picture, on the window thread. Before it (or for another ExePath)
// they ask the file system each time.
void FixLauncherLongNames();
std::wstring LauncherFolder();
std::wstring LauncherLongFileName();
// `name` inside `folder`, with one separator between them also when the folder is a drive root.
std::wstring InFolder(const std::wstring& folder, const std::wstring& name);
// Case-insensitive equality of two folder texts.
bool SameFolder(const std::wstring& a, const std::wstring& b);
