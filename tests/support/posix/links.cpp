#include "support/links.h"

#include <filesystem>

namespace {
bool MakeLink(const std::wstring& target, const std::wstring& link, bool folder, std::string& why) {
  std::error_code ec;
  if (folder) {
    std::filesystem::create_directory_symlink(std::filesystem::path(target), std::filesystem::path(link), ec);
  } else {
    std::filesystem::create_symlink(std::filesystem::path(target), std::filesystem::path(link), ec);
  }
  if (ec) {
    why = ec.message();
    return false;
  }
  if (IsLinkName(link)) return true;
  why = "the system said it made a symbolic link, but there is none";
  return false;
}
}  // namespace

bool MakeFileLink(const std::wstring& target, const std::wstring& link, std::string& why) {
  return MakeLink(target, link, false, why);
}

bool MakeFolderLink(const std::wstring& target, const std::wstring& link, std::string& why) {
  return MakeLink(target, link, true, why);
}

bool NameExists(const std::wstring& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(std::filesystem::path(path), ec));
}

bool IsLinkName(const std::wstring& path) {
  std::error_code ec;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(std::filesystem::path(path), ec));
}
