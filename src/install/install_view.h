#pragma once
// The install screen's shared fields: what the screen shows and what its buttons act on. Part of
// the run state guarded by StateLock; the window thread and the size-query thread both use it.
#include <cstdint>
#include <string>

struct InstallViewRecord {
  std::wstring InstallTarget;          // the proposed or chosen game folder
  bool TargetHasInstallation = false;  // the target already holds a launcher with its game
  uint64_t TargetFreeBytes = 0;        // free space of the target's drive when it was set
  std::wstring InstallNotice;          // a message for the player on the install screen
  bool NoticeShown = false;            // the notice is an alert of the install actions
  bool CreateShortcut = true;          // a desktop shortcut is wanted
  bool SizesKnown = false;             // the three sizes below are valid
  bool SizesFailed = false;            // the manifest could not be read; sizes stay unknown
  uint64_t DownloadBytes = 0;          // to download for a fresh install
  uint64_t InstalledBytes = 0;         // the installed game
  uint64_t NeededBytes = 0;            // free space a fresh install needs
};

extern InstallViewRecord InstallView;  // guarded by StateLock
