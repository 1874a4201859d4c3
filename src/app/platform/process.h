#pragma once
// Process services: the program's own path and arguments, the single-instance lock, known
// folders, and ending the process.
#include <cstdint>
#include <string>
#include <vector>

// First steps of the process: DLLs load from System32 only, COM for the main thread (Windows).
void HardenProcess();
void InitThreadCom();

// Full path of the running executable.
std::wstring ExecutablePath();

// The arguments after the program name, split by the system's standard rule.
// False when the command line cannot be split.
bool CommandLineArguments(std::vector<std::wstring>& args);

enum class LockResult { Held, Busy, Failed };
// One attempt, without waiting, to take the per-user lock `name` ("Local\\VRN_Launcher_" + 16
// hex digits). Held: this process holds it until it ends; the system releases it when the
// process dies, however it dies (an abandoned lock counts as held). Busy: another holder has it.
// Failed: the lock cannot be made at all. Only a held lock keeps a system object open.
// `folder` (ending in a separator, existing) holds the lock file where locks are files (Linux:
// an flock on folder + the name's last part + ".lock"); Windows' named mutexes need none.
LockResult TryInstanceLock(const std::wstring& name, const std::wstring& folder);

// Restores the top-level window of class `class_name` and brings it to the foreground.
// False when there is none (always on the headless Linux launcher).
bool BringWindowForward(const std::wstring& class_name);

enum class KnownFolderId {
  LocalAppData,  // Linux: $XDG_STATE_HOME, else ~/.local/state
  RuntimeLocks,  // where lock files live: Linux $XDG_RUNTIME_DIR, else the state folder; Windows: none
  Desktop,
  Documents,
  Downloads,
  Programs,
  ProgramFiles,
  PublicDesktop,
};
// The folder's path as the system gives it (no trailing separator normalisation); empty on failure.
std::wstring KnownFolderPath(KnownFolderId id);

// Writes a line to the standard error stream (Linux messages meant for a terminal).
void WriteStandardError(const std::string& utf8_line);

[[noreturn]] void ExitProcessNow(int code);
