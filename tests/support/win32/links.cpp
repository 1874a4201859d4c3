#include "support/links.h"

#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace {
// MinGW declares REPARSE_DATA_BUFFER only for drivers: the mount-point form, as
// FSCTL_SET_REPARSE_POINT reads it.
struct MountPointReparseBuffer {
  DWORD tag;
  WORD data_length;
  WORD reserved;
  WORD substitute_offset, substitute_length, print_offset, print_length;
  WCHAR names[1];
};

std::wstring WithoutTrailingSeparator(std::wstring path) {
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  return path;
}

// A junction is an empty folder with a mount-point reparse point naming the target.
bool MakeJunction(const std::wstring& target, const std::wstring& link, std::string& why) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) {
    why = "CreateDirectoryW failed with error " + std::to_string(GetLastError());
    return false;
  }
  const std::wstring substitute = L"\\??\\" + WithoutTrailingSeparator(target);
  // Both names end in a null; the print name is left empty.
  const size_t names_bytes = (substitute.size() + 2) * sizeof(WCHAR);
  std::vector<char> bytes(offsetof(MountPointReparseBuffer, names) + names_bytes, 0);
  auto* buffer = reinterpret_cast<MountPointReparseBuffer*>(bytes.data());
  buffer->tag = IO_REPARSE_TAG_MOUNT_POINT;
  buffer->data_length = static_cast<WORD>(bytes.size() - offsetof(MountPointReparseBuffer, substitute_offset));
  buffer->substitute_length = static_cast<WORD>(substitute.size() * sizeof(WCHAR));
  buffer->print_offset = static_cast<WORD>((substitute.size() + 1) * sizeof(WCHAR));
  std::memcpy(buffer->names, substitute.c_str(), substitute.size() * sizeof(WCHAR));
  HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  DWORD returned = 0;
  const bool made = h != INVALID_HANDLE_VALUE &&
                    DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer, static_cast<DWORD>(bytes.size()), nullptr, 0,
                                    &returned, nullptr);
  const DWORD error = GetLastError();
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (made) return true;
  RemoveDirectoryW(link.c_str());
  why = "FSCTL_SET_REPARSE_POINT failed with error " + std::to_string(error);
  return false;
}

bool MakeSymbolicLink(const std::wstring& target, const std::wstring& link, DWORD flags, std::string& why) {
  // Without the privilege, only Windows' developer mode grants unprivileged links.
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    why = "CreateSymbolicLinkW failed with error " + std::to_string(GetLastError()) +
          ", as it does without the privilege outside developer mode";
    return false;
  }
  if (IsLinkName(link)) return true;
  why = std::string("CreateSymbolicLinkW said it made a link, but ") +
        (NameExists(link) ? "a plain name" : "nothing") + " stands there (Wine answers so)";
  return false;
}
}  // namespace

bool MakeFileLink(const std::wstring& target, const std::wstring& link, std::string& why) {
  return MakeSymbolicLink(target, link, 0, why);
}

bool MakeFolderLink(const std::wstring& target, const std::wstring& link, std::string& why) {
  std::string junction_why;
  if (MakeJunction(target, link, junction_why)) return true;
  if (MakeSymbolicLink(target, link, SYMBOLIC_LINK_FLAG_DIRECTORY, why)) return true;
  why = "no junction (" + junction_why + ") and no folder symbolic link (" + why + ")";
  return false;
}

bool NameExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsLinkName(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
