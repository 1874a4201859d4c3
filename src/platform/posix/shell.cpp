// The headless launcher has no install screen: no folder picker and no shell links.
#include "platform/shell.h"

#include "platform/errors.h"

bool PickFolder(const std::wstring&, const std::wstring&, bool&, std::wstring&) {
  SetLastErrorCode(ErrorNotSupported);
  return false;
}

bool CreateShellLink(const std::wstring&, const ShellLinkFields&) {
  SetLastErrorCode(ErrorNotSupported);
  return false;
}

bool ReadShellLink(const std::wstring&, ShellLinkFields&) {
  SetLastErrorCode(ErrorNotSupported);
  return false;
}
