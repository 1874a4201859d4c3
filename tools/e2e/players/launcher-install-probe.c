/* The helper of tools/e2e/players/launcher-install.py: what the test asks Windows itself about the
   installer's work, through the interfaces a player's system and shell use. Built by the
   Windows tree (vrn_install_probe), which passes it to the test.

     probe link FILE            the shell link's fields, one "name=value" line each: target,
                                folder, icon ("file,index") and description
     probe watch EXE SECONDS    waits up to SECONDS for a process whose image is EXE; prints
                                "pid N", then its arguments as CommandLineToArgvW splits its
                                command line ("arg=…" each, the program's own name first), then,
                                once it ends, "exit N"
     probe kill EXE             ends every process whose image is EXE

   Lines are UTF-8, written as they come. The exit status is 0 when the probe did its job, 1 with
   a reason on standard error when not (no such link, no such process in time). */
#define COBJMACROS
#include <windows.h>
#include <winternl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <stdio.h>
#include <stdlib.h>
#include <tlhelp32.h>
#include <wchar.h>

static void out(const wchar_t* name, const wchar_t* value) {
  wchar_t line[4096];
  char bytes[3 * 4096];
  _snwprintf(line, 4095, L"%ls%ls\n", name, value);
  line[4095] = 0;
  const int n = WideCharToMultiByte(CP_UTF8, 0, line, -1, bytes, sizeof bytes, NULL, NULL);
  DWORD written = 0;
  if (n > 1) WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes, (DWORD)(n - 1), &written, NULL);
}

static int fail(const wchar_t* what, DWORD code) {
  fwprintf(stderr, L"probe: %ls (0x%08lx)\n", what, (unsigned long)code);
  return 1;
}

static int read_link(const wchar_t* path) {
  IShellLinkW* link = NULL;
  IPersistFile* file = NULL;
  wchar_t text[MAX_PATH * 2], number[64];
  int index = 0;
  HRESULT hr = CoCreateInstance(&CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, &IID_IShellLinkW, (void**)&link);
  if (FAILED(hr)) return fail(L"no ShellLink object", (DWORD)hr);
  hr = IShellLinkW_QueryInterface(link, &IID_IPersistFile, (void**)&file);
  if (SUCCEEDED(hr)) hr = IPersistFile_Load(file, path, STGM_READ);
  if (FAILED(hr)) return fail(L"the link cannot be loaded", (DWORD)hr);
  text[0] = 0;
  IShellLinkW_GetPath(link, text, MAX_PATH * 2, NULL, SLGP_RAWPATH);
  out(L"target=", text);
  text[0] = 0;
  IShellLinkW_GetWorkingDirectory(link, text, MAX_PATH * 2);
  out(L"folder=", text);
  text[0] = 0;
  IShellLinkW_GetIconLocation(link, text, MAX_PATH * 2, &index);
  _snwprintf(number, 63, L",%d", index);
  number[63] = 0;
  wcsncat(text, number, MAX_PATH * 2 - wcslen(text) - 1);
  out(L"icon=", text);
  text[0] = 0;
  IShellLinkW_GetDescription(link, text, MAX_PATH * 2);
  out(L"description=", text);
  IPersistFile_Release(file);
  IShellLinkW_Release(link);
  return 0;
}

/* The id of a process whose image is `exe`, 0 for none. */
static DWORD find_process(const wchar_t* exe) {
  DWORD found = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry = {.dwSize = sizeof entry};
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (!process) continue;
    wchar_t image[MAX_PATH * 2];
    DWORD size = MAX_PATH * 2;
    if (QueryFullProcessImageNameW(process, 0, image, &size) && lstrcmpiW(image, exe) == 0) {
      found = entry.th32ProcessID;
    }
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return found;
}

/* The command line of another process, read from its process parameters; NULL when unreadable. */
static wchar_t* command_line_of(HANDLE process) {
  PROCESS_BASIC_INFORMATION basic;
  ULONG size = 0;
  PEB peb;
  RTL_USER_PROCESS_PARAMETERS parameters;
  if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, &size) != 0 ||
      !ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, NULL) ||
      !ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters, NULL)) {
    return NULL;
  }
  wchar_t* line = calloc(parameters.CommandLine.Length / 2 + 1, sizeof(wchar_t));
  if (line && !ReadProcessMemory(process, parameters.CommandLine.Buffer, line, parameters.CommandLine.Length, NULL)) {
    free(line);
    return NULL;
  }
  return line;
}

static int watch(const wchar_t* exe, int seconds) {
  DWORD id = 0;
  for (int waited = 0; !(id = find_process(exe)) && waited < seconds * 10; ++waited) Sleep(100);
  if (!id) return fail(L"no such process appeared", 0);
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
  if (!process) return fail(L"the process cannot be opened", GetLastError());
  wchar_t number[32];
  _snwprintf(number, 31, L"%lu", (unsigned long)id);
  number[31] = 0;
  out(L"pid ", number);
  wchar_t* line = command_line_of(process);
  if (line) {
    int count = 0;
    wchar_t** args = CommandLineToArgvW(line, &count);
    for (int i = 0; args && i < count; ++i) out(L"arg=", args[i]);
    LocalFree(args);
    free(line);
  } else {
    out(L"arguments unreadable", L"");
  }
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  _snwprintf(number, 31, L"%lu", (unsigned long)code);
  out(L"exit ", number);
  CloseHandle(process);
  return 0;
}

static int kill_all(const wchar_t* exe) {
  for (DWORD id; (id = find_process(exe)) != 0;) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
    if (!process || !TerminateProcess(process, 1)) return fail(L"the process cannot be ended", GetLastError());
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
  }
  return 0;
}

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && wcscmp(argv[1], L"link") == 0) {
    CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    return read_link(argv[2]);
  }
  if (argc == 4 && wcscmp(argv[1], L"watch") == 0) return watch(argv[2], _wtoi(argv[3]));
  if (argc == 3 && wcscmp(argv[1], L"kill") == 0) return kill_all(argv[2]);
  fwprintf(stderr, L"usage: probe link FILE | watch EXE SECONDS | kill EXE\n");
  return 2;
}
