#include "install/install_folder.h"

#include <mutex>

#include "base/paths.h"
#include "base/run_state.h"
#include "install/install_record.h"
#include "install/install_view.h"
#include "platform/process.h"
#include "platform/unicode.h"

InstallFactTable InstallFacts = {KnownFolder, EnvironmentValue, LongPathName, PresentDrives, IsFixedDrive};

namespace {
// Below this much free space on the system drive, the other fixed drives are looked at.
constexpr uint64_t SystemDriveEnough = 3ull << 30;

std::wstring Sep() { return std::wstring(1, PathSeparator); }

bool StartsWithLauncherName(const std::wstring& name) {
  static const std::wstring prefix = L"vrn_launcher";
  return LowerCaseUnicode(name).compare(0, prefix.size(), prefix) == 0;
}
}  // namespace

std::wstring InFolder(const std::wstring& folder, const std::wstring& name) {
  if (!folder.empty() && folder.back() == PathSeparator) return folder + name;
  return folder + Sep() + name;
}

bool SameFolder(const std::wstring& a, const std::wstring& b) { return LowerCaseUnicode(a) == LowerCaseUnicode(b); }

std::wstring LongPath(const std::wstring& path) { return InstallFacts.long_path(path); }

std::wstring VolumeRoot(const std::wstring& path) {
  if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2) + Sep();
  return path;
}

uint64_t FreeSpace(const std::wstring& path) {
  uint64_t bytes = 0;
  return FreeSpace(VolumeRoot(path), bytes) ? bytes : 0;
}

bool IsInside(const std::wstring& path, const std::wstring& folder) {
  if (folder.empty()) return false;
  const std::wstring p = LowerCaseUnicode(path), f = LowerCaseUnicode(folder);
  if (p == f) return true;
  if (p.size() <= f.size() || p.compare(0, f.size(), f) != 0) return false;
  return p[f.size()] == PathSeparator || f.back() == PathSeparator;
}

bool IsExistingInstallation(const std::wstring& folder) {
  if (folder.empty()) return false;
  return FileExists(InFolder(folder, LauncherExeName)) && DirExists(InFolder(folder, GameFolderName));
}

bool IsUnsuitableFolder(const std::wstring& given) {
  // Both sides in their long form: a launcher run from inside an archive viewer may come with a
  // short path (…\JUCATO~1\AppData\Local\Temp\…) that would otherwise slip past the temporary
  // folder, which the viewer deletes.
  const std::wstring path = LongPath(given);
  for (KnownFolderId id : {KnownFolderId::Desktop, KnownFolderId::Documents, KnownFolderId::Profile,
                           KnownFolderId::PublicDesktop, KnownFolderId::PublicDocuments}) {
    const std::wstring known = InstallFacts.known_folder(id);
    if (!known.empty() && SameFolder(path, known)) return true;
  }
  for (KnownFolderId id : {KnownFolderId::Downloads, KnownFolderId::PublicDownloads, KnownFolderId::ProgramFiles,
                           KnownFolderId::ProgramFilesX86, KnownFolderId::Windows}) {
    if (IsInside(path, InstallFacts.known_folder(id))) return true;
  }
  const std::wstring temp = InstallFacts.known_folder(KnownFolderId::Temporary);
  if (!temp.empty() && IsInside(path, StripTrailingBackslashes(LongPath(temp)))) return true;
  const std::wstring local = InstallFacts.known_folder(KnownFolderId::LocalAppData);
  if (IsInside(path, local) && !IsInside(path, local + Sep() + L"Programs")) return true;
  for (const wchar_t* name : {L"OneDrive", L"OneDriveConsumer", L"OneDriveCommercial"}) {
    const std::wstring value = InstallFacts.environment_value(name);
    if (value.size() >= 1 && value.size() <= 519 && IsInside(path, StripTrailingBackslashes(value))) return true;
  }
  return false;
}

std::wstring DefaultInstallFolder() {
  const std::wstring windows = InstallFacts.known_folder(KnownFolderId::Windows);
  std::wstring best = windows.size() < 3 ? L"C:" + Sep() : windows.substr(0, 2) + Sep();
  uint64_t best_free = FreeSpace(best);
  if (best_free < SystemDriveEnough) {
    const uint32_t drives = InstallFacts.present_drives();
    for (int letter = 0; letter < 26; ++letter) {
      if (!(drives & (1u << letter))) continue;
      const std::wstring candidate = std::wstring(1, static_cast<wchar_t>(L'A' + letter)) + L":" + Sep();
      if (!InstallFacts.is_fixed_drive(candidate)) continue;
      const uint64_t free = FreeSpace(candidate);
      if (free > best_free) {
        best = candidate;
        best_free = free;
      }
    }
  }
  return best + L"Jocuri" + Sep() + L"VRN";
}

bool IsLauncherOnlyFolder(const std::wstring& folder) {
  std::vector<FolderEntry> entries;
  if (!ListFolder(folder, entries)) return true;
  for (const FolderEntry& e : entries) {
    if (e.hidden || e.system) continue;
    if (e.is_folder || !StartsWithLauncherName(e.name)) return false;
  }
  return true;
}

std::wstring SuggestGameFolder(const std::wstring& base) {
  if (IsExistingInstallation(base)) return base;
  if (base.size() <= 3) return VolumeRoot(base) + L"VRN";
  if (DirExists(base) && !IsLauncherOnlyFolder(base)) return base + Sep() + L"VRN";
  return base;
}

namespace {
struct LauncherLongNames {
  std::wstring exe_path;  // the ExePath they were found for
  std::wstring folder, file;
};
LauncherLongNames FixedNames;

LauncherLongNames FindLauncherLongNames() {
  LauncherLongNames names;
  names.exe_path = ExePath;
  names.folder = StripTrailingBackslashes(LongPath(StripTrailingBackslashes(LauncherDir)));
  const std::wstring exe = LongPath(ExePath);
  const size_t cut = exe.find_last_of(PathSeparator);
  names.file = cut == std::wstring::npos ? exe : exe.substr(cut + 1);
  return names;
}

LauncherLongNames CurrentLauncherLongNames() {
  return FixedNames.exe_path == ExePath && !ExePath.empty() ? FixedNames : FindLauncherLongNames();
}
}  // namespace

void FixLauncherLongNames() { FixedNames = FindLauncherLongNames(); }
std::wstring LauncherFolder() { return CurrentLauncherLongNames().folder; }
std::wstring LauncherLongFileName() { return CurrentLauncherLongNames().file; }

std::wstring ProposeInstallFolder() {
  const std::wstring recorded = ReadInstallRecord();
  if (IsExistingInstallation(recorded)) return recorded;
  const std::wstring here = LauncherFolder();
  if (IsUnsuitableFolder(here) || !CanWriteFolder(LauncherDir)) return DefaultInstallFolder();
  return SuggestGameFolder(here);
}

void SetInstallTarget(const std::wstring& folder) {
  const bool existing = IsExistingInstallation(folder);
  const uint64_t free = FreeSpace(folder);
  {
    std::lock_guard<std::mutex> lock(StateLock);
    InstallView.InstallTarget = folder;
    InstallView.TargetHasInstallation = existing;
    InstallView.TargetFreeBytes = free;
    InstallView.InstallNotice.clear();
    InstallView.NoticeShown = false;
  }
  RedrawRequested.store(true);
}
