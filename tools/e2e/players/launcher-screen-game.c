/* The stand-in game of tools/e2e/players/launcher-screen.py: a Windows program that leaves a mark and
   ends at once. Published as TheEmbersOfTavolen.exe, it writes its command line (UTF-16) to
   TheEmbersOfTavolen.started beside itself, so that the test can tell that Play started it and
   from where. Built by the Windows tree (vrn_screen_game), which passes it to the test. */
#include <windows.h>
#include <wchar.h>

int main(void) {
  wchar_t path[MAX_PATH + 16], temp[MAX_PATH + 16];
  const DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
  wchar_t* dot = n > 0 && n < MAX_PATH ? wcsrchr(path, L'.') : NULL;
  if (!dot) return 1;
  wcscpy(dot, L".started");
  wcscpy(temp, path);
  wcscat(temp, L".tmp");
  /* Written aside and renamed: whoever sees the mark sees all of it. */
  HANDLE mark = CreateFileW(temp, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (mark == INVALID_HANDLE_VALUE) return 1;
  const wchar_t* line = GetCommandLineW();
  DWORD written = 0;
  const BOOL ok = WriteFile(mark, line, (DWORD)(wcslen(line) * sizeof(wchar_t)), &written, NULL);
  CloseHandle(mark);
  return ok && MoveFileExW(temp, path, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
