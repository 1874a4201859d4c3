#pragma once
// Helpers shared by the tests of both platforms.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/texts.h"
#include "platform/os_calls.h"
#include "platform/unicode.h"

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
// The SHA-256 of `bytes` as 64 lower-case hex digits.
std::string Sha256Hex(const std::string& bytes);
// A zstd frame that stores `content` in raw blocks, asking for a window of 2^window_log bytes.
// Written by hand, so that tests need no compressor (the Windows build has only the decoder).
std::string RawZstdFrame(const std::string& content, int window_log = 20);
std::string ReadBytes(const std::wstring& path);
std::vector<std::wstring> FolderNames(const std::wstring& folder);

// The messages of a log file, in order, without their "HH:MM:SS.mmm " time and line break.
std::vector<std::string> LogFileMessages(const std::wstring& log_file);

// Sends the log to a temporary file while it lives; Messages() closes it and reads it back.
struct LogCapture {
  TempFolder folder;
  std::wstring file;
  LogCapture();
  ~LogCapture();
  std::vector<std::string> Messages();
};

// A player's text in UTF-8, a format text filled with `args`, as the log and the status line
// hold it.
template <typename... Args>
std::string Utf8Text(TextId id, const Args&... args) {
  return ToUtf8(FormatText(Text(id), args...));
}

// Restores the replaceable system calls when it goes out of scope.
struct OsCallsGuard {
  OsCallTable saved = OsCalls;
  ~OsCallsGuard() { OsCalls = saved; }
};

// Replaces the sleep with a recorder: the waits asked for are kept in RecordedSleeps (under
// RecordedSleepsLock while threads of the code under test may still add to it).
extern std::vector<uint32_t> RecordedSleeps;
extern std::mutex RecordedSleepsLock;
void RecordSleeps();

// Waits until `path` exists, checking every few milliseconds for up to timeout_ms: for a file
// that another process brings into place with a rename, whole. False when it never came.
bool WaitForPath(const std::wstring& path, uint32_t timeout_ms);

// The directory that holds the test data files.
std::wstring TestDataDir();

// ---- HTTP servers --------------------------------------------------------------------------------
// tools/servers/servers.sh runs them for the whole test run (the ctest fixtures start it): a test
// server that injects the faults a URL names (tools/servers/fault-server.py tells them all) and nginx as a
// plain static host, both on 127.0.0.1 and serving the same folder. Their counters and logs last
// until they are restarted, so a scenario name belongs to one test. When the servers are not
// running, these make the calling test fail and return a URL that nothing answers.

// The folder the test server and nginx serve; each test puts its files under a folder of its own.
// Ends in the platform's separator.
std::wstring TestServerRoot();
// "http://127.0.0.1:PORT/<scenario>/": the test server with the faults `scenario` names, e.g.
// "resume,cut=1000,busy=2": a name of the test's own, then the faults.
std::wstring TestServerUrl(const std::string& scenario);
// The request lines the test server logged for the scenario whose first directive is `name`,
// oldest first, each "GET <path> range=<N|-> cache=<no-cache|-> status=<code> sent=<bytes>"
// (<path> as sent, below the scenario segment). Waits first, a few seconds at most, for requests
// of that name that the server is still answering.
std::vector<std::string> TestServerRequests(const std::string& name);
// The most requests of the scenario `name` that the test server answered at once.
int TestServerPeak(const std::string& name);
// How many requests of the scenario `name` began a silent wait or a stall so far: their clients
// are waiting for the server.
int TestServerHeld(const std::string& name);
// "http://127.0.0.1:PORT/": nginx serving TestServerRoot().
std::wstring NginxUrl();
// A base URL on 127.0.0.1 where nothing listens (connections are refused), ending in "/".
std::wstring RefusingUrl();

// ---- Platform-specific (support/posix, support/win32) ----------------------------------------
// Sets environment variables while it lives ("" or Unset: no such variable) and restores them.
// Linux only: nothing on Windows reads them, and tests that need it skip there.
struct EnvironmentGuard {
  explicit EnvironmentGuard(const std::vector<std::pair<std::string, std::string>>& values);
  ~EnvironmentGuard();
  EnvironmentGuard(const EnvironmentGuard&) = delete;
  EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;
  void Unset(const std::string& name);
  std::vector<std::pair<std::string, std::string>> saved;  // variable, value ("\x01" when unset)
};
// Sets one environment variable of this process, in wide text, while it lives, through the
// system's own setter (Windows: SetEnvironmentVariableW; Linux: setenv, in UTF-8), and then puts
// back what was there before, an unset variable staying unset. Both platforms.
struct EnvironmentValueGuard {
  EnvironmentValueGuard(const std::wstring& name, const std::wstring& value);
  ~EnvironmentValueGuard();
  EnvironmentValueGuard(const EnvironmentValueGuard&) = delete;
  EnvironmentValueGuard& operator=(const EnvironmentValueGuard&) = delete;
  std::wstring name;
  bool was_set = false;
  std::wstring old_value;
};
// The 8.3 short form of an existing path as the system gives it (Windows: GetShortPathNameW);
// empty when it cannot be had, and always on Linux, which has no short names.
std::wstring ShortPathName(const std::wstring& path);
// The user id that names lock files on Linux; 0 on Windows.
uint32_t CurrentUserId();
// Gives a file to another user (Linux, as root); false where that cannot be done.
bool GiveToAnotherUser(const std::wstring& path);
// Runs a program with exactly the environment `environment` ("NAME=value" each), as `env -i`
// does; returns the exit code like RunProgram. Linux only (-1 on Windows).
int RunProgramWithEnvironment(const std::wstring& exe, const std::vector<std::wstring>& args,
                              const std::vector<std::string>& environment, uint32_t timeout_ms,
                              std::string* stderr_text = nullptr);
// A program started without waiting for it, as RunProgram starts it (Linux only: Start is false on
// Windows, where the launcher is stopped through its window instead). Killed if still running
// when it goes out of scope.
struct BackgroundProgram {
  intptr_t pid = 0;
  BackgroundProgram() = default;
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;
  ~BackgroundProgram();
  bool Start(const std::wstring& exe, const std::vector<std::wstring>& args, const std::wstring& state_home);
  // Sends the termination request (SIGTERM) and waits up to timeout_ms: the exit code, or -1.
  int TerminateAndWait(uint32_t timeout_ms);
};

// True in a Windows test program that Wine runs.
bool RunningUnderWine();
// Sets a file's read-only attribute (Linux: takes away every write permission).
void MakeReadOnly(const std::wstring& path);
// Gives a file the hidden attribute (Windows); on Linux a name that begins with "." is hidden
// already and nothing changes.
void MakeHidden(const std::wstring& path);
// The launcher executable as built.
std::wstring BuiltLauncherPath();
// The folder of the tests' HTTP servers (tools/servers/servers.sh) as this program sees it, ending
// in the separator.
std::wstring TestServerDir();
// The publications the update-run tests serve (made at build time by vrn-publish), as this
// platform names the folder; it is missing when vrn-publish was not built.
std::wstring UpdatePublications();
// A Windows-looking path ("C:\\Jocuri\\VRN") with the platform's separator, so that rules written
// for Windows paths run on Linux too.
std::wstring WithNativeSeparators(std::wstring path);
// The launcher's file name in its folder ("VRN_Launcher.exe" or "vrn-launcher").
std::wstring LauncherFileName();
// Runs a program with arguments and waits up to timeout_ms; returns its exit code, or -1 when it
// could not be started or did not end (it is then killed). `state_home` (Linux) is the per-user
// state folder given to the child.
int RunProgram(const std::wstring& exe, const std::vector<std::wstring>& args, uint32_t timeout_ms,
               const std::wstring& state_home, std::string* stderr_text = nullptr);
// The per-user state folder a launcher started by RunProgram(…, state_home) uses.
std::wstring ChildStateFolder(const std::wstring& state_home);

// A device context to compose pictures for (Windows: a memory device context; Linux: none, the
// headless launcher's surfaces being plain memory). Freed with FreePaintContext.
void* NewPaintContext();
void FreePaintContext(void* context);

// What a test saw of the launcher's window (Windows only).
struct WindowFacts {
  intptr_t handle = 0;
  std::wstring title;
  int client_width = 0, client_height = 0;
  int outer_left = 0, outer_top = 0, outer_width = 0, outer_height = 0;
  int work_left = 0, work_top = 0, work_width = 0, work_height = 0;
};
void MinimiseWindow(intptr_t handle);
bool WindowIsMinimised(intptr_t handle);
bool WindowIsForeground(intptr_t handle);

struct LauncherRun {
  int exit_code = -1;
  bool had_window = false;
  WindowFacts window;
  std::string stderr_text;
};
// Runs a launcher to its end. When it shows a window (Windows), records the window, calls
// `while_open` with it, then closes it through its close box.
void RunLauncher(const std::wstring& exe, const std::vector<std::wstring>& args, const std::wstring& state_home,
                 LauncherRun& run, void (*while_open)(const WindowFacts&, void*) = nullptr, void* context = nullptr);
// Sets the screen's logical pixels per inch that programs started from now on see, and returns
// the previous value; 0 where there is no such setting (Linux).
int SetScreenDpiForNewPrograms(int dpi);

// What the Windows executable carries in its resources.
struct ResourceFacts {
  std::wstring file_version, product_version;  // from the fixed block, as "a.b.c.d"
  std::wstring description, product_name, original_name;
  std::vector<int> icon_sizes;  // icon group 1's image widths
  std::string manifest;         // the application manifest's text
};
// False where executables carry no resources (Linux).
bool ReadExecutableResources(const std::wstring& exe, ResourceFacts& facts);

// Values under HKEY_LOCAL_MACHINE\key in the registry's 64-bit view, for tests of the calls that
// read them: a 32-bit number (REG_DWORD) or a text (REG_SZ), the key made when missing. False
// where there is no registry (Linux).
bool WriteMachineNumber(const std::wstring& key, const std::wstring& name, uint32_t value);
bool WriteMachineText(const std::wstring& key, const std::wstring& name, const std::wstring& text);
// Deletes HKEY_LOCAL_MACHINE\key (64-bit view), which has values but no subkeys.
void DeleteMachineKey(const std::wstring& key);

// Points this process's per-user folders at `state_home` (Linux) while it lives, so that a lock
// it takes is the one a child started with the same state_home sees. Windows' per-user folders
// are the prefix's, and nothing changes there.
struct StateHomeGuard {
  explicit StateHomeGuard(const std::wstring& state_home);
  EnvironmentGuard environment;
};
