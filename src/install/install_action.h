#pragma once
// What the install screen does: the folder choice behind "Schimbă…", the install action behind
// the main button ("Instalează", or "Deschide" for a target that already holds an installation)
// and its pieces. Everything here runs on the window thread, where COM was started.
//
// Installing into folder T copies the running launcher to T + "VRN_Launcher.exe" and checks the
// copy, makes the Start-menu shortcut (and the desktop one when wanted), records T, and starts
// the copy with the same options and "--aici"; this launcher then ends with InstallHandedOver.
// When T is the launcher's own folder, it stays and turns to the launcher screen instead. Every
// failure is a notice on the screen, which stays usable; nothing already made is rolled back, and
// nothing left behind looks like an installation (that needs the game folder, which only the
// update run makes).
#include <string>
#include <vector>

#include "platform/shell.h"

// The calls that leave the process or show something, replaceable by tests.
struct InstallCallTable {
  bool (*pick_folder)(const std::wstring& title, const std::wstring& initial, bool& confirmed,
                      std::wstring& chosen);
  bool (*create_shell_link)(const std::wstring& link, const ShellLinkFields& fields);
  bool (*start_process)(const std::wstring& exe, const std::vector<std::wstring>& args, const std::wstring& folder);
  void (*destroy_window)();
  bool (*start_update_run)(bool repair);
};
extern InstallCallTable InstallCalls;

inline constexpr wchar_t ShortcutName[] = L"The Embers of Tavolen.lnk";
inline constexpr wchar_t ShortcutDescription[] = L"The Embers of Tavolen";

// "Schimbă…": the system's folder dialog, opening at the target or its nearest existing parent;
// a chosen folder becomes the target by way of SuggestGameFolder. Cancel changes nothing.
void ChooseFolder();
// The main button and Enter on the install screen.
void InstallAction();
// The window-thread toggle of the desktop-shortcut switch.
void ToggleShortcut();

// Shows `text` on the install screen as an alert, and logs it.
void SetInstallNotice(const std::wstring& text);
// Copies the running executable to `destination` by way of destination + ".tmp", which is checked
// against the running executable by its SHA-256 before it replaces `destination`. False, with
// LastError telling why (23 when the copy differs), and no ".tmp" left, on failure.
bool CopyLauncher(const std::wstring& destination);
// The shell link `link` to `target`: working folder `folder`, the target's first icon and the
// game's name as description. Logged either way.
bool CreateShortcutFile(const std::wstring& link, const std::wstring& target, const std::wstring& folder);
// The arguments another launcher is started with: this one's, without "--aici", and "--aici" at
// the end when `here`.
std::vector<std::wstring> HandOverArguments(bool here);
// Starts the launcher `exe` in `folder` with HandOverArguments(here). False (LastError set) when
// it cannot be started.
bool StartLauncherAt(const std::wstring& exe, const std::wstring& folder, bool here);
