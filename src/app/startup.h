#pragma once
// Process start-up: one fixed sequence on the main thread, from the command line to the message
// loop, ending the process with the run's exit code.
#include <cstdint>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/platform/process.h"
#include "app/platform/window.h"

// Fixed during start-up: the launcher's folder can be written (or the install screen shows).
extern bool CanRun;

// Runs start-up and the message loop, then ends the process. Returns only when another
// launcher already runs from this folder (result 0).
int LauncherMain(int show_command);

// The single-instance lock's name for a launcher folder: "Local\\VRN_Launcher_" followed by the
// first 16 hex digits of the SHA-256 of the folder, lower-cased and in UTF-8.
std::wstring InstanceLockName(const std::wstring& launcher_dir);

// Where the single-instance lock file may live where locks are files, best first: the per-user
// runtime folder, the per-user state folder (created when missing), the temporary folder.
// Folders the system does not know are left out.
std::vector<std::wstring> InstanceLockFolders();

// Takes the single-instance lock in the first of `folders` where it can be made, trying again
// every 100 ms for up to `wait_ms` while another launcher holds it. Failed when it cannot be
// made in any of them (LastError from the last one): no reason to wait, nor to stop.
LockResult TakeInstanceLock(const std::wstring& name, const std::vector<std::wstring>& folders, uint32_t wait_ms);

// Deletes what a self-update left behind (ExePath + ".vechi"): up to 50 attempts 100 ms apart.
void RemoveSelfUpdateLeftover(const std::wstring& exe_path);

// Sets LogDir to the per-user log folder (created if needed), rotates the previous log to
// ".1" and opens a new one. LogDir stays empty, and logging off, when there is no such folder.
void OpenLogFolder();

// Deletes the logs that older versions kept next to the executable; returns how many went.
int RemoveOldLogs(const std::wstring& launcher_dir);

// The install screen shows only on a plain start from a folder without a game folder.
bool DecideInstallScreen(const Options& options, const std::wstring& launcher_dir);

// The install screen's first step: the proposed folder becomes the target, is logged, and the
// size query starts on a thread of its own.
void ShowInstallProposal();

// The first log line of a run.
std::wstring StartLine(const Options& options, const std::wstring& launcher_dir, bool install_screen);

// The logical client size scaled to pixels, each truncated toward zero.
void ScaleClientSize(float dpi_scale, int& width, int& height);

// Where a window of the given outer size stands centred in the work area (halves truncated).
ScreenRect CentredIn(const ScreenRect& work, int width, int height);

// The text of error 7 when the launcher folder cannot be written.
extern const wchar_t LauncherFolderNotWritableText[];
