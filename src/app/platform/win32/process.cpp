// Only Win32 process calls; no rule of the launcher lives here.
#include "app/platform/process.h"

#include "app/platform/win32/win32.h"

#include <objbase.h>
#include <shellapi.h>
#include <tlhelp32.h>

void HardenProcess() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

void InitThreadCom() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE); }

std::wstring ExecutablePath() {
  wchar_t buffer[520];
  DWORD n = GetModuleFileNameW(nullptr, buffer, 520);
  return std::wstring(buffer, n < 520 ? n : 519);
}

bool CommandLineArguments(std::vector<std::wstring>& args) {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return false;
  std::vector<std::wstring> list;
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
  DWORD w = WaitForSingleObject(mutex, 0);
  if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) return LockResult::Held;  // the handle stays open
  DWORD error = GetLastError();
  CloseHandle(mutex);
  SetLastError(error);
  return LockResult::Busy;
}

bool BringWindowForward(const std::wstring& class_name) {
  HWND other = FindWindowW(class_name.c_str(), nullptr);
  if (!other) return false;
  ShowWindow(other, SW_RESTORE);
  SetForegroundWindow(other);
  return true;
}

bool StartProcess(const std::wstring& exe, const std::vector<std::wstring>& args, const std::wstring& folder) {
  std::wstring command = L"\"" + exe + L"\"";
  for (const std::wstring& a : args) command += L" \"" + a + L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &si, &pi)) {
    return false;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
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
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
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
