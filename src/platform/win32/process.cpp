// Only Win32 process calls; no rule of the launcher lives here.
#include "platform/process.h"

#include "platform/errors.h"
#include "platform/win32/win32.h"
#include "platform/window.h"

#include <objbase.h>
#include <psapi.h>
#include <shellapi.h>
#include <tlhelp32.h>

// Wraps process-level Win32 calls: start-up settings, the instance lock, child processes, running
// images, version and registry reads, and resource counters. The functions share no state of their
// own. Order matters for the two set-up calls: the DLL search limit acts on libraries loaded after
// it, and COM is set up for the calling thread alone. Out parameters are written only on success,
// and several functions put the thread's last error back after their cleanup so that the caller
// can still read it.
void HardenProcess() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

void InitThreadCom() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE); }

std::wstring ExecutablePath() {
  wchar_t buffer[520];
  DWORD n = GetModuleFileNameW(nullptr, buffer, 520);
  // A result of 520 means the path was cut to fit and the last slot holds the terminator, so a
  // 600-character path comes back as its first 519 characters.
  return std::wstring(buffer, n < 520 ? n : 519);
}

bool CommandLineArguments(std::vector<std::wstring>& args) {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return false;
  std::vector<std::wstring> list;
  // Entry 0 is the program itself, so "launcher.exe -a b" yields "-a" and "b".
  for (int i = 1; i < count; ++i) list.emplace_back(argv[i]);
  LocalFree(argv);
  args = std::move(list);
  return true;
}

LockResult TryInstanceLock(const std::wstring& name, const std::wstring&) {
  // A mutex that cannot be created exists already under a security we cannot open: an elevated
  // launcher, or another user's in this session, holds it.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!mutex) return LockResult::Busy;
  // A zero timeout asks without waiting. Abandoned means the former owner ended without releasing
  // the mutex, and ownership still passes to this thread. Since a mutex belongs to a thread, the
  // one that calls here must live as long as the lock is needed.
  DWORD w = WaitForSingleObject(mutex, 0);
  if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) return LockResult::Held;  // the handle stays open
  // Saved first because CloseHandle may change the last error.
  DWORD error = GetLastError();
  CloseHandle(mutex);
  SetLastError(error);
  return LockResult::Busy;
}

bool BringWindowForward(const std::wstring& class_name) {
  HWND other = FindWindowW(class_name.c_str(), nullptr);
  if (!other) return false;
  ShowWindow(other, SW_RESTORE);
  // Windows may refuse the foreground change; true says only that a window of this class was
  // found.
  SetForegroundWindow(other);
  return true;
}

bool StartProcess(const std::wstring& exe, const std::vector<std::wstring>& args, const std::wstring& folder) {
  std::wstring command = WindowsCommandLine(exe, args);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // The command line goes in as a writable buffer because CreateProcessW may modify it. An empty
  // folder becomes null, which lets the child inherit the current directory.
  if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &si, &pi)) {
    return false;
  }
  // Closing the handles does not end the child; it only gives up this process's hold on it.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

std::wstring EnvironmentValue(const std::wstring& name) {
  // With no buffer the call returns the length including the terminator: 4 for "abc". An unset
  // variable gives 0, and so ends up as an empty string.
  const DWORD n = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (n == 0) return std::wstring();
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(name.c_str(), value.data(), n);
  // The second call returns the length without the terminator, so "abc" gives 3 and trims the
  // extra slot. A result of n or more means the value grew between the two calls, and the answer
  // is then empty.
  value.resize(got < n ? got : 0);
  return value;
}

bool StandardErrorIsTerminal() { return false; }
void WatchStopSignals() {}
bool TakeStopSignal() { return false; }

void WriteStandardError(const std::string& utf8_text, bool end_line) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (!err || err == INVALID_HANDLE_VALUE) return;  // a GUI program usually has none
  std::string line = end_line ? utf8_text + "\r\n" : utf8_text;
  DWORD written = 0;
  WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void ExitProcessNow(int code) { ExitProcess(static_cast<UINT>(code)); }

bool VisitProcessImages(bool (*visit)(const std::wstring& image, void* context), void* context) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  // The visitor stops the walk by returning true. That is not reported: the result is false only
  // when the snapshot itself could not be taken.
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    // Processes this one may not open are passed over, so the visitor does not see every process.
    if (!process) continue;
    wchar_t path[520];
    DWORD length = 520;
    const bool named = QueryFullProcessImageNameW(process, 0, path, &length) != 0;
    CloseHandle(process);
    if (named && visit(std::wstring(path, length), context)) break;
  }
  CloseHandle(snapshot);
  return true;
}

bool ReadFileVersion(const std::wstring& file, uint32_t& most, uint32_t& least) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return false;
  std::vector<char> block(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data())) return false;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed ||
      length < sizeof *fixed) {
    return false;
  }
  most = fixed->dwFileVersionMS;
  least = fixed->dwFileVersionLS;
  return true;
}

bool ReadMachineNumber(const std::wstring& key, const std::wstring& name, uint32_t& value) {
  HKEY opened = nullptr;
  // The 64-bit view is asked for explicitly, so a 32-bit build is not redirected to WOW6432Node.
  // Registry calls return their error instead of setting it, hence the SetLastError below.
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &opened);
  if (status != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(status));
    return false;
  }
  DWORD type = 0, number = 0, size = sizeof number;
  status = RegQueryValueExW(opened, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&number), &size);
  RegCloseKey(opened);
  if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof number) {
    // A value that was read but is not a four-byte REG_DWORD has no system error of its own, so it
    // gets ERROR_INVALID_DATA.
    SetLastError(status != ERROR_SUCCESS ? static_cast<DWORD>(status) : ERROR_INVALID_DATA);
    return false;
  }
  value = number;
  return true;
}

bool RunThroughShellAndWait(const std::wstring& file, const std::wstring& parameters, uint32_t& exit_code) {
  // The shell may hand the start to extensions that need COM on the calling thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  // No message box of the shell's own when the start fails: the caller tells the player.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.hwnd = static_cast<HWND>(MainWindow);
  info.lpFile = file.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  const bool asked = ShellExecuteExW(&info);
  // Read before CoUninitialize, which may overwrite it.
  const DWORD error = GetLastError();
  // Only a successful CoInitializeEx, S_FALSE included, needs its counterpart; a thread already in
  // another apartment mode gets a failure and is left as it was.
  if (SUCCEEDED(com)) CoUninitialize();
  if (!asked || !info.hProcess) {
    // The shell can succeed without a process to wait for (a document handed to a program that
    // was already running): that has no system error, and a stale one would mislead.
    SetLastError(asked ? ErrorShellStartedNoProcess : error);
    return false;
  }
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  // An exit code that cannot be read counts as 1, so it does not pass for success.
  exit_code = GetExitCodeProcess(info.hProcess, &code) ? code : 1;
  CloseHandle(info.hProcess);
  return true;
}

namespace {
// Joins the two halves into one count of 100 ns units; 10,000,000 is one second.
uint64_t Ticks(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }
}  // namespace

bool ProcessCpuTime(uint64_t& time) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return false;
  time = Ticks(kernel) + Ticks(user);
  return true;
}

bool ThreadCpuTime(uint64_t& time) {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return false;
  time = Ticks(kernel) + Ticks(user);
  return true;
}

bool PeakProcessMemory(uint64_t& bytes) {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return false;
  // This is the peak of committed memory, not of the working set.
  bytes = counters.PeakPagefileUsage;
  return true;
}
