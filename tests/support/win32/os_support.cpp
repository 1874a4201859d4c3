#include <windows.h>

#include <cstdio>

#include "base/paths.h"
#include "config.h"
#include "platform/unicode.h"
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
std::wstring TestServerDir() { return FromHostPath(VRN_TEST_SERVER_DIR "/"); }
std::wstring LauncherFileName() { return L"VRN_Launcher.exe"; }
std::wstring ChildStateFolder(const std::wstring&) { return KnownFolder(KnownFolderId::LocalAppData); }

namespace {
bool StartChild(const std::wstring& exe, const std::vector<std::wstring>& args, PROCESS_INFORMATION& pi) {
  std::wstring cmd = Quote(exe);
  for (const auto& a : args) cmd += L" " + Quote(a);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  CloseHandle(pi.hThread);
  return true;
}

// Waits for the child's end; -1 (and the child killed) when it does not end in time.
int FinishChild(PROCESS_INFORMATION& pi, uint32_t timeout_ms) {
  int result = -1;
  if (WaitForSingleObject(pi.hProcess, timeout_ms) == WAIT_OBJECT_0) {
    DWORD code = 0;
    if (GetExitCodeProcess(pi.hProcess, &code)) result = static_cast<int>(code);
    else std::fprintf(stderr, "the child's exit code cannot be read (error %lu)\n", GetLastError());
  } else {
    std::fprintf(stderr, "the child did not end within %u ms: stopped\n", timeout_ms);
    TerminateProcess(pi.hProcess, 99);
    WaitForSingleObject(pi.hProcess, 5000);
  }
  CloseHandle(pi.hProcess);
  return result;
}
}  // namespace

int RunProgram(const std::wstring& exe, const std::vector<std::wstring>& args, uint32_t timeout_ms,
               const std::wstring&, std::string* stderr_text) {
  if (stderr_text) stderr_text->clear();  // a GUI program writes nothing there
  PROCESS_INFORMATION pi = {};
  if (!StartChild(exe, args, pi)) {
    // -1 is also what a timed-out child gives: say which it was.
    std::fprintf(stderr, "the child cannot be started (error %lu)\n", GetLastError());
    return -1;
  }
  return FinishChild(pi, timeout_ms);
}

void MinimiseWindow(intptr_t handle) { ShowWindow(reinterpret_cast<HWND>(handle), SW_MINIMIZE); }
bool WindowIsMinimised(intptr_t handle) { return IsIconic(reinterpret_cast<HWND>(handle)) != 0; }
bool WindowIsForeground(intptr_t handle) { return GetForegroundWindow() == reinterpret_cast<HWND>(handle); }

namespace {
struct FindContext {
  DWORD pid;
  HWND found;
};
BOOL CALLBACK FindOwnWindow(HWND hwnd, LPARAM lp) {
  auto* c = reinterpret_cast<FindContext*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  wchar_t cls[64] = {};
  GetClassNameW(hwnd, cls, 64);
  if (pid == c->pid && std::wstring(cls) == WindowClassName && IsWindowVisible(hwnd)) {
    c->found = hwnd;
    return FALSE;
  }
  return TRUE;
}
}  // namespace

void RunLauncher(const std::wstring& exe, const std::vector<std::wstring>& args, const std::wstring&,
                 LauncherRun& run, void (*while_open)(const WindowFacts&, void*), void* context) {
  run = LauncherRun();
  PROCESS_INFORMATION pi = {};
  if (!StartChild(exe, args, pi)) return;
  FindContext find = {pi.dwProcessId, nullptr};
  for (int i = 0; i < 400 && !find.found; ++i) {
    if (WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0) break;
    EnumWindows(FindOwnWindow, reinterpret_cast<LPARAM>(&find));
  }
  if (find.found) {
    run.had_window = true;
    WindowFacts& w = run.window;
    w.handle = reinterpret_cast<intptr_t>(find.found);
    wchar_t title[256] = {};
    GetWindowTextW(find.found, title, 256);
    w.title = title;
    RECT client, outer, work;
    GetClientRect(find.found, &client);
    GetWindowRect(find.found, &outer);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    w.client_width = client.right - client.left;
    w.client_height = client.bottom - client.top;
    w.outer_left = outer.left;
    w.outer_top = outer.top;
    w.outer_width = outer.right - outer.left;
    w.outer_height = outer.bottom - outer.top;
    w.work_left = work.left;
    w.work_top = work.top;
    w.work_width = work.right - work.left;
    w.work_height = work.bottom - work.top;
    if (while_open) while_open(w, context);
    PostMessageW(find.found, WM_CLOSE, 0, 0);
  }
  run.exit_code = FinishChild(pi, 20000);
}


namespace {
std::wstring VersionString(const std::vector<char>& block, const wchar_t* name) {
  wchar_t* value = nullptr;
  UINT len = 0;
  std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &len) || !value) return L"";
  return std::wstring(value, len > 0 && value[len - 1] == 0 ? len - 1 : len);
}
std::wstring FourParts(DWORD ms, DWORD ls) {
  return std::to_wstring(HIWORD(ms)) + L"." + std::to_wstring(LOWORD(ms)) + L"." + std::to_wstring(HIWORD(ls)) + L"." +
         std::to_wstring(LOWORD(ls));
}

#pragma pack(push, 2)
struct GroupIconEntry {
  BYTE width, height, colors, reserved;
  WORD planes, bits;
  DWORD bytes;
  WORD id;
};
struct GroupIconHeader {
  WORD reserved, type, count;
};
#pragma pack(pop)
}  // namespace

bool ReadExecutableResources(const std::wstring& exe, ResourceFacts& facts) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  if (size == 0) return false;
  std::vector<char> block(size);
  if (!GetFileVersionInfoW(exe.c_str(), 0, size, block.data())) return false;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &len) && fixed) {
    facts.file_version = FourParts(fixed->dwFileVersionMS, fixed->dwFileVersionLS);
    facts.product_version = FourParts(fixed->dwProductVersionMS, fixed->dwProductVersionLS);
  }
  facts.description = VersionString(block, L"FileDescription");
  facts.product_name = VersionString(block, L"ProductName");
  facts.original_name = VersionString(block, L"OriginalFilename");

  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) return false;
  if (HRSRC r = FindResourceW(module, MAKEINTRESOURCEW(1), RT_GROUP_ICON)) {
    const auto* header = static_cast<const GroupIconHeader*>(LockResource(LoadResource(module, r)));
    const auto* entries = reinterpret_cast<const GroupIconEntry*>(header + 1);
    for (WORD i = 0; header && i < header->count; ++i) facts.icon_sizes.push_back(entries[i].width ? entries[i].width : 256);
  }
  if (HRSRC r = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST)) {
    const char* text = static_cast<const char*>(LockResource(LoadResource(module, r)));
    if (text) facts.manifest.assign(text, SizeofResource(module, r));
  }
  FreeLibrary(module);
  return true;
}

namespace {
bool WriteMachineValue(const std::wstring& key, const std::wstring& name, DWORD type, const void* data, DWORD size) {
  HKEY opened = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr,
                      &opened, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const bool written =
      RegSetValueExW(opened, name.c_str(), 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
  RegCloseKey(opened);
  return written;
}
}  // namespace

bool WriteMachineNumber(const std::wstring& key, const std::wstring& name, uint32_t value) {
  const DWORD number = value;
  return WriteMachineValue(key, name, REG_DWORD, &number, sizeof number);
}

bool WriteMachineText(const std::wstring& key, const std::wstring& name, const std::wstring& text) {
  return WriteMachineValue(key, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void DeleteMachineKey(const std::wstring& key) { RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_64KEY, 0); }

// Wine reads the screen's DPI from this value when a program starts.
int SetScreenDpiForNewPrograms(int dpi) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_CONFIG, L"Software\\Fonts", 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    return 0;
  }
  DWORD previous = 96, size = sizeof previous, type = 0;
  if (RegQueryValueExW(key, L"LogPixels", nullptr, &type, reinterpret_cast<BYTE*>(&previous), &size) != ERROR_SUCCESS ||
      type != REG_DWORD) {
    previous = 96;
  }
  DWORD value = static_cast<DWORD>(dpi);
  RegSetValueExW(key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
  return static_cast<int>(previous);
}

void MakeReadOnly(const std::wstring& path) { SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY); }
void MakeHidden(const std::wstring& path) { SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN); }

EnvironmentGuard::EnvironmentGuard(const std::vector<std::pair<std::string, std::string>>&) {}
void EnvironmentGuard::Unset(const std::string&) {}
EnvironmentGuard::~EnvironmentGuard() {}

EnvironmentValueGuard::EnvironmentValueGuard(const std::wstring& variable, const std::wstring& value)
    : name(variable) {
  // The size asked for counts the ending NUL: 0 only when the variable is not set at all.
  const DWORD n = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (n > 0) {
    std::wstring old(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(name.c_str(), old.data(), n);
    old.resize(got < n ? got : 0);
    old_value = old;
    was_set = true;
  }
  SetEnvironmentVariableW(name.c_str(), value.c_str());
}

EnvironmentValueGuard::~EnvironmentValueGuard() {
  SetEnvironmentVariableW(name.c_str(), was_set ? old_value.c_str() : nullptr);
}

std::wstring ShortPathName(const std::wstring& path) {
  wchar_t buffer[520];
  const DWORD n = GetShortPathNameW(path.c_str(), buffer, 520);
  return n >= 1 && n < 520 ? std::wstring(buffer, n) : std::wstring();
}

uint32_t CurrentUserId() { return 0; }
bool GiveToAnotherUser(const std::wstring&) { return false; }
int RunProgramWithEnvironment(const std::wstring&, const std::vector<std::wstring>&, const std::vector<std::string>&,
                              uint32_t, std::string*) {
  return -1;
}

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

BackgroundProgram::~BackgroundProgram() {}
bool BackgroundProgram::Start(const std::wstring&, const std::vector<std::wstring>&, const std::wstring&) { return false; }
int BackgroundProgram::TerminateAndWait(uint32_t) { return -1; }

void* NewPaintContext() { return CreateCompatibleDC(nullptr); }
void FreePaintContext(void* context) {
  if (context) DeleteDC(static_cast<HDC>(context));
}
