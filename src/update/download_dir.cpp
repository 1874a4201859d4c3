#include "update/download_dir.h"

#include "base/log.h"
#include "base/paths.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/unicode.h"

std::wstring VerifiedFileName(std::string_view sha256) { return DownloadDir + FromUtf8(sha256) + L".nou"; }
std::wstring VerifiedFileName(const ManifestEntry& entry) { return VerifiedFileName(entry.sha256); }

bool DownloadDirIsOwn() {
  const std::wstring folder = StripTrailingBackslashes(DownloadDir);
  bool was_link = false;
  PathInfo info;
  // A removal the system reported but did not carry out must not let a listing or a clearing
  // through the link: the name is looked at again.
  if (!RemoveLinkItself(folder, was_link) || (was_link && QueryPath(folder, info) && info.is_link)) {
    Log(L"descarcari: %ls e o legatura si nu o pot sterge (eroare %lu)", folder, LastError());
    return false;
  }
  if (was_link) Log(L"descarcari: %ls era o legatura - am sters-o (nu si ce era in ea)", folder);
  return true;
}

bool MakeDownloadDir() {
  if (!DownloadDirIsOwn()) return false;
  CreateFolderTree(DownloadDir);
  PathInfo info;
  return QueryPath(DownloadDir, info) && info.is_folder && !info.is_link;
}
