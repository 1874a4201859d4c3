#pragma once
// Process services: the program's own path and arguments, the single-instance lock, the other
// launcher's window, standard error, and ending the process.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Starts `body` on a new thread that nobody joins. False, with LastError set, when the system
// gives no thread (short of memory, or at a limit on threads). (fault table)
bool StartThread(std::function<void()> body);

// First steps of the process: DLLs load from System32 only, COM for the main thread (Windows).
void HardenProcess();
void InitThreadCom();

// Full path of the running executable.
std::wstring ExecutablePath();

// The arguments after the program name, split by the system's standard rule.
// False when the command line cannot be split.
bool CommandLineArguments(std::vector<std::wstring>& args);
// Linux: main() hands its arguments over here before anything else (Windows reads its own).
void SetProcessArguments(int argc, char** argv);

enum class LockResult { Held, Busy, Failed };
// One attempt, without waiting, to take the per-user lock `name` ("Local\\VRN_Launcher_" + 16
// hex digits).
//  - Held: this process holds it until it ends; the system releases it when the process dies,
//    however it dies (an abandoned lock counts as held). Only a held lock keeps an object open.
//  - Busy: another launcher holds it. On Windows a mutex of that name that exists but cannot be
//    opened (another user's, or an elevated launcher's), or a wait on it that fails, counts as
//    busy too.
//  - Failed: the lock cannot be made at all; this says nothing about other launchers.
// `folder` (ending in a separator) holds the lock file where locks are files. Linux: an flock
// on folder + the name's last part + "-" + the user id + ".lock"; a file of that name that
// belongs to another user is refused (Failed, ErrorAccessDenied), so that nobody can hold a
// lock for someone else in a shared folder such as /tmp. Windows' named mutexes need no
// folder and ignore it.
LockResult TryInstanceLock(const std::wstring& name, const std::wstring& folder);

// Starts `exe` with `args` in `folder`, not waiting for it, passing it no handles. Windows: the
// command line is WindowsCommandLine(exe, args), so the new process reads exactly `args` back.
// False (LastError set) when it cannot be started.
bool StartProcess(const std::wstring& exe, const std::vector<std::wstring>& args, const std::wstring& folder);

// A Windows command line that the standard splitting rule (CommandLineToArgvW, and the C
// runtime's) reads back as `exe` followed by exactly `args`: each in double quotes, a double
// quote inside written as \", and the backslashes that come before a double quote (one inside, or
// the closing one) doubled. Other backslashes stay single. Shared by both platforms.
std::wstring WindowsCommandLine(const std::wstring& exe, const std::vector<std::wstring>& args);

// The value of the environment variable `name`; empty when it is not set.
std::wstring EnvironmentValue(const std::wstring& name);

// Standard error is a terminal (Linux; a Windows GUI program has none).
bool StandardErrorIsTerminal();
// From now on, an interrupt or termination request (Ctrl-C, SIGTERM) is only noted, for
// TakeStopSignal to report; nothing on Windows, where the window's close box asks instead.
void WatchStopSignals();
// True once for every request noted since the last call.
bool TakeStopSignal();

// Restores the top-level window of class `class_name` and brings it to the foreground.
// False when there is none (always on the headless Linux launcher).
bool BringWindowForward(const std::wstring& class_name);

// Writes to the standard error stream (Linux messages meant for a terminal), ending the line
// unless told not to.
void WriteStandardError(const std::string& utf8_text, bool end_line = true);

[[noreturn]] void ExitProcessNow(int code);

// Calls `visit` with the full executable path of each running process that can be inspected, in
// the system's order, until `visit` answers true. Processes that cannot be opened or whose path
// cannot be read (other users', more privileged ones, kernel threads, processes that end
// meanwhile) are left out. Windows: a Toolhelp snapshot, each process opened with limited query
// rights, its Win32 path read into 520 characters. Linux: the link /proc/PID/exe of every process;
// a program whose file was deleted or replaced while it runs is given under the path it was
// started from, without the " (deleted)" the kernel appends, because it still runs from there.
// False (nothing visited) when the processes cannot be listed at all.
bool VisitProcessImages(bool (*visit)(const std::wstring& image, void* context), void* context);

// The fixed file version of `file`'s version resource: `most` and `least` are its high and low
// 32 bits (Windows: dwFileVersionMS and dwFileVersionLS of the root block). False when the file
// is missing, has no version resource or its root block cannot be read. Linux: always false
// (ErrorNotSupported); the headless launcher does not read Windows programs' resources.
bool ReadFileVersion(const std::wstring& file, uint32_t& most, uint32_t& least);

// A 32-bit number (REG_DWORD) named `name` under HKEY_LOCAL_MACHINE\`key`, read in the registry's
// 64-bit view whatever this program's width. False when the key or the value is missing, or the
// value is not such a number. Linux: always false (ErrorNotSupported); there is no registry.
bool ReadMachineNumber(const std::wstring& key, const std::wstring& name, uint32_t& value);

// Starts `file` with `parameters` (one command-line text, passed as it is) through the shell with
// its default verb, as a double click would: a program whose manifest asks for administrator
// rights brings up the system's elevation prompt, owned by MainWindow. Then waits, without a time
// limit, for it to end; `exit_code` is its exit code, or 1 when that cannot be read. False
// (LastError set; 1223 when the player refused the elevation) when it cannot be started, without
// a message box of the shell's own. Linux: always false (ErrorNotSupported).
bool RunThroughShellAndWait(const std::wstring& file, const std::wstring& parameters, uint32_t& exit_code);

// Processor time (kernel + user, 100 ns units) of the whole process, or of the calling thread.
// False when the system cannot tell.
bool ProcessCpuTime(uint64_t& time);
bool ThreadCpuTime(uint64_t& time);

// The most memory the process has held so far, in bytes: Windows, its peak private commit;
// Linux, its peak resident set (VmHWM: private and shared pages, which bounds the private ones).
// False when the system cannot tell.
bool PeakProcessMemory(uint64_t& bytes);
