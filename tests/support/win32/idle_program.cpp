#include "support/idle_program.h"

#include <windows.h>

#include <shellapi.h>

#include <cwchar>
#include <string>

#include "platform/os_calls.h"
#include "platform/process.h"
#include "platform/unicode.h"

namespace {
constexpr wchar_t IdleArgument[] = L"--vrn-idle-program";

// Runs before main() in every copy of the test program: a copy started as an idle program stays
// here, and one asked for an exit code ends here; gtest never starts in either.
struct IdleWhenAsked {
  IdleWhenAsked() {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv) return;
    const bool asked = count == 3 && std::wcscmp(argv[1], IdleArgument) == 0;
    const bool exit_asked = count == 3 && std::wcscmp(argv[1], ExitWithCodeArgument) == 0;
    const DWORD number = asked || exit_asked ? std::wcstoul(argv[2], nullptr, 10) : 0;
    LocalFree(argv);
    if (exit_asked) ExitProcess(number);
    if (!asked) return;
    const DWORD parent_id = number;
    // Ends with the test program that started it, however that ends.
    HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, parent_id);
    if (parent) WaitForSingleObject(parent, INFINITE);
    ExitProcess(0);
  }
} idle_when_asked;

constexpr wchar_t HoldArgument[] = L"--vrn-hold-file";

// Also before main(): a copy started as "--vrn-hold-file FILE SECONDS" opens FILE as a reader
// that shares reading and writing but not deletion, as many programs do, so that no one can
// rename or replace the file meanwhile; it says "held" on its standard output, keeps the file
// open for SECONDS and ends. End-to-end runs hold a game file this way to keep an apply retrying.
struct HoldWhenAsked {
  HoldWhenAsked() {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv) return;
    const bool asked = count == 4 && std::wcscmp(argv[1], HoldArgument) == 0;
    const std::wstring path = asked ? argv[2] : L"";
    const DWORD seconds = asked ? std::wcstoul(argv[3], nullptr, 10) : 0;
    LocalFree(argv);
    if (!asked) return;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) ExitProcess(1);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "held\n", 5, &written, nullptr);
    Sleep(seconds * 1000);
    ExitProcess(0);
  }
} hold_when_asked;

// Also before main(): "--vrn-write-args FILE ARGS..." writes ARGS as CommandLineToArgvW split
// them, each in UTF-8 and ended by a NUL byte, to FILE + ".part", renames that to FILE and ends.
// The rename makes FILE appear only once it is complete, for a test that waits for it.
struct WriteArgumentsWhenAsked {
  WriteArgumentsWhenAsked() {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv) return;
    if (count < 3 || std::wcscmp(argv[1], WriteArgumentsArgument) != 0) {
      LocalFree(argv);
      return;
    }
    const std::wstring path = argv[2];
    std::string text;
    for (int i = 3; i < count; ++i) {
      text += ToUtf8(argv[i]);
      text += '\0';
    }
    LocalFree(argv);
    const std::wstring part = path + L".part";
    HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) ExitProcess(1);
    DWORD written = 0;
    const bool whole =
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
    CloseHandle(file);
    if (!whole || !MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) ExitProcess(1);
    ExitProcess(0);
  }
} write_arguments_when_asked;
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
