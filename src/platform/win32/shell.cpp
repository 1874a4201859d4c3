// Only shell (COM) calls; no rule of the launcher lives here.
#include "platform/shell.h"

#include <shlobj.h>
#include <shobjidl.h>

#include "platform/win32/win32.h"
#include "platform/window.h"

namespace {
// The thread's last error from a failed COM result: the system code it wraps, else the result.
bool Failed(HRESULT hr) {
  if (SUCCEEDED(hr)) return false;
  // Access denied arrives as 0x80070005 and is stored as plain 5, while 0x80004002 has no Win32
  // facility and is stored whole.
  SetLastError(HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : static_cast<DWORD>(hr));
  return true;
}
}  // namespace

// True means the dialog ran its course, cancelling included; the caller must look at confirmed
// before using chosen. False leaves the reason in the last error.
bool PickFolder(const std::wstring& title, const std::wstring& initial, bool& confirmed, std::wstring& chosen) {
  ComRef<IFileOpenDialog> dialog;
  if (Failed(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog.p)))) {
    return false;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  if (Failed(dialog->GetOptions(&options))) return false;
  // The flags are added to the dialog's defaults, not put in their place. FOS_FORCEFILESYSTEM
  // keeps out virtual folders, which have no path to return.
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  dialog->SetTitle(title.c_str());
  if (!initial.empty()) {
    ComRef<IShellItem> folder;
    // The starting folder is a convenience: if it no longer exists, the dialog opens where the
    // shell chooses.
    if (SUCCEEDED(SHCreateItemFromParsingName(initial.c_str(), nullptr, IID_PPV_ARGS(&folder.p)))) {
      dialog->SetFolder(folder.p);
    }
  }
  confirmed = false;
  const HRESULT shown = dialog->Show(static_cast<HWND>(MainWindow));
  // Tested before Failed, so that a cancelled dialog does not leave an error behind.
  if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return true;
  if (Failed(shown)) return false;
  ComRef<IShellItem> result;
  if (FAILED(dialog->GetResult(&result.p))) return true;
  PWSTR path = nullptr;
  if (SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path) {
    chosen = path;
    confirmed = true;
  }
  // The shell allocated the string, so it must be freed with the COM allocator; null is accepted.
  CoTaskMemFree(path);
  return true;
}

bool CreateShellLink(const std::wstring& link, const ShellLinkFields& fields) {
  ComRef<IShellLinkW> shell_link;
  if (Failed(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&shell_link.p)))) {
    return false;
  }
  // The chain stops at the first setter that fails, so the last error belongs to that one and no
  // file is written.
  if (Failed(shell_link->SetPath(fields.target.c_str())) ||
      Failed(shell_link->SetWorkingDirectory(fields.working_folder.c_str())) ||
      Failed(shell_link->SetIconLocation(fields.icon_file.c_str(), fields.icon_index)) ||
      Failed(shell_link->SetDescription(fields.description.c_str()))) {
    return false;
  }
  ComRef<IPersistFile> file;
  if (Failed(shell_link->QueryInterface(IID_PPV_ARGS(&file.p)))) return false;
  return !Failed(file->Save(link.c_str(), TRUE));
}

bool ReadShellLink(const std::wstring& link, ShellLinkFields& fields) {
  ComRef<IShellLinkW> shell_link;
  if (Failed(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&shell_link.p)))) {
    return false;
  }
  ComRef<IPersistFile> file;
  if (Failed(shell_link->QueryInterface(IID_PPV_ARGS(&file.p)))) return false;
  if (Failed(file->Load(link.c_str(), STGM_READ))) return false;
  wchar_t text[MAX_PATH * 2] = {};
  // Filled field by field and copied to the caller at the end, so a failure halfway leaves fields
  // untouched.
  ShellLinkFields read;
  // SLGP_RAWPATH returns the target as stored, with variables such as %windir% unexpanded.
  if (Failed(shell_link->GetPath(text, MAX_PATH * 2, nullptr, SLGP_RAWPATH))) return false;
  read.target = text;
  // Cleared before each call so that one which succeeds without writing gives an empty field, not
  // the previous field's text.
  text[0] = 0;
  if (Failed(shell_link->GetWorkingDirectory(text, MAX_PATH * 2))) return false;
  read.working_folder = text;
  text[0] = 0;
  if (Failed(shell_link->GetIconLocation(text, MAX_PATH * 2, &read.icon_index))) return false;
  read.icon_file = text;
  text[0] = 0;
  if (Failed(shell_link->GetDescription(text, MAX_PATH * 2))) return false;
  read.description = text;
  fields = read;
  return true;
}
