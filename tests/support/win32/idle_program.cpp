#include "support/idle_program.h"

#include <windows.h>

#include <shellapi.h>

#include <cwchar>
#include <string>

#include "app/platform/os_calls.h"
#include "app/platform/process.h"

namespace {
constexpr wchar_t IdleArgument[] = L"--vrn-idle-program";

// Runs before main() in every copy of the test program: a copy started as an idle program stays
// here, and gtest never starts.
struct IdleWhenAsked {
  IdleWhenAsked() {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv) return;
    const bool asked = count == 3 && std::wcscmp(argv[1], IdleArgument) == 0;
    const DWORD parent_id = asked ? std::wcstoul(argv[2], nullptr, 10) : 0;
    LocalFree(argv);
    if (!asked) return;
    // Ends with the test program that started it, however that ends.
    HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, parent_id);
    if (parent) WaitForSingleObject(parent, INFINITE);
    ExitProcess(0);
  }
} idle_when_asked;
}  // namespace

bool IdleProgram::Start(const std::wstring& exe_path) {
  Stop();
  // The real copy, whatever a test has put into the table of system calls.
  if (!OsCopyOver(ExecutablePath(), exe_path)) return false;
  std::wstring command = L"\"" + exe_path + L"\" " + IdleArgument + L" " + std::to_wstring(GetCurrentProcessId());
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(exe_path.c_str(), command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                      &si, &pi)) {
    return false;
  }
  CloseHandle(pi.hThread);
  process = reinterpret_cast<intptr_t>(pi.hProcess);
  return true;
}

void IdleProgram::Stop() {
  if (process == 0) return;
  HANDLE handle = reinterpret_cast<HANDLE>(process);
  TerminateProcess(handle, 0);
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
  process = 0;
}
