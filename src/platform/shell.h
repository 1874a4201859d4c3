#pragma once
// Shell services of the install screen: the system's folder picker and shell links (".lnk"
// shortcuts). Windows only: COM must be initialised on the calling thread as a single-threaded
// apartment (InitThreadCom). The headless Linux launcher has neither: every call fails with
// ErrorNotSupported.
#include <string>

// Shows the system's folder-open dialog, modal to MainWindow: folders only, file-system items
// only, the path must exist, titled `title`, opening in `initial` when that is not empty.
// False when the dialog cannot be made or shown. Otherwise true, with `confirmed` telling whether
// the player chose a folder that has a file-system path, and `chosen` that path as the dialog
// gives it.
bool PickFolder(const std::wstring& title, const std::wstring& initial, bool& confirmed, std::wstring& chosen);

// What a shell link holds.
struct ShellLinkFields {
  std::wstring target;
  std::wstring working_folder;
  std::wstring icon_file;
  int icon_index = 0;
  std::wstring description;
};
// Writes the shell link `link` (replacing a file of that name) and makes it the link's current
// file. False (LastError set) when the link cannot be made or saved.
bool CreateShellLink(const std::wstring& link, const ShellLinkFields& fields);
// Loads `link` through the shell's own link interface and reads its fields back.
bool ReadShellLink(const std::wstring& link, ShellLinkFields& fields);
