#include <windows.h>

#include "app/paths.h"
#include "app/platform/unicode.h"
#include "support/test_support.h"

namespace {
// Paths of the Linux build folder as Wine shows them (drive Z: is the Linux root).
std::wstring FromHostPath(const char* host) {
  std::wstring p = L"Z:" + FromUtf8(host);
  for (wchar_t& c : p) if (c == L'/') c = L'\\';
  return p;
}

std::wstring Quote(const std::wstring& arg) {
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') { ++slashes; continue; }
    if (c == L'"') out.append(slashes * 2 + 1, L'\\');
    else out.append(slashes, L'\\');
    slashes = 0;
    out.push_back(c);
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}
}  // namespace

std::wstring TestDataDir() { return FromHostPath(VRN_TEST_DATA_DIR); }
std::wstring BuiltLauncherPath() { return FromHostPath(VRN_LAUNCHER_EXE); }
std::wstring LauncherFileName() { return L"VRN_Launcher.exe"; }
std::wstring ChildStateFolder(const std::wstring&) { return KnownFolder(KnownFolderId::LocalAppData); }

int RunProgram(const std::wstring& exe, const std::vector<std::wstring>& args, uint32_t timeout_ms,
               const std::wstring&, std::string* stderr_text) {
  std::wstring cmd = Quote(exe);
  for (const auto& a : args) cmd += L" " + Quote(a);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  CloseHandle(pi.hThread);
  int result = -1;
  if (WaitForSingleObject(pi.hProcess, timeout_ms) == WAIT_OBJECT_0) {
    DWORD code = 0;
    if (GetExitCodeProcess(pi.hProcess, &code)) result = static_cast<int>(code);
  } else {
    TerminateProcess(pi.hProcess, 99);
    WaitForSingleObject(pi.hProcess, 5000);
  }
  CloseHandle(pi.hProcess);
  if (stderr_text) stderr_text->clear();  // a GUI program writes nothing there
  return result;
}
