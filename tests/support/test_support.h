#pragma once
// Helpers shared by the tests of both platforms.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/platform/hooks.h"

// A fresh, empty folder under the system's temporary folder, removed with its content at the end.
// `path` ends in the platform's separator, like the launcher's own folder names.
struct TempFolder {
  std::wstring path;
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // path + relative, with "/" turned into the platform's separator.
  std::wstring operator/(const std::wstring& relative) const;
};

void WriteBytes(const std::wstring& path, const std::string& bytes);
std::string ReadBytes(const std::wstring& path);
std::vector<std::wstring> FolderNames(const std::wstring& folder);

// Restores the replaceable system calls when it goes out of scope.
struct OsCallsGuard {
  OsCallTable saved = OsCalls;
  ~OsCallsGuard() { OsCalls = saved; }
};

// Replaces the sleep with a recorder: the waits asked for are kept in RecordedSleeps.
extern std::vector<uint32_t> RecordedSleeps;
void RecordSleeps();

// The directory that holds the test data files.
std::wstring TestDataDir();

// ---- Platform-specific (support/posix, support/win32) ----------------------------------------
// The launcher executable as built.
std::wstring BuiltLauncherPath();
// The launcher's file name in its folder ("VRN_Launcher.exe" or "vrn-launcher").
std::wstring LauncherFileName();
// Runs a program with arguments and waits up to timeout_ms; returns its exit code, or -1 when it
// could not be started or did not end (it is then killed). `state_home` (Linux) is the per-user
// state folder given to the child.
int RunProgram(const std::wstring& exe, const std::vector<std::wstring>& args, uint32_t timeout_ms,
               const std::wstring& state_home, std::string* stderr_text = nullptr);
// The per-user state folder a launcher started by RunProgram(…, state_home) uses.
std::wstring ChildStateFolder(const std::wstring& state_home);
