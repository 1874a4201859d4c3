#pragma once
// The download folder (DownloadDir) belongs to the launcher: it lists it, writes into it and
// clears it on every run. A link in its place (a symbolic link, or on Windows a junction, to a
// folder elsewhere) would carry all of that into the folder it leads to, so before the folder is
// used a link there is removed (the link itself, never what it leads to) and logged.

#include <string>
#include <string_view>

#include "update/manifest.h"

// Where the verified download of `entry` waits to be applied: DownloadDir + sha256 + ".nou";
// equal contents share one file.
std::wstring VerifiedFileName(const ManifestEntry& entry);
// The same for a content named by its sha256 alone (a journal line).
std::wstring VerifiedFileName(std::string_view sha256);

// Removes a link standing where DownloadDir should be. False when a link is there and cannot be
// removed: nothing may then list, write or clear the download folder.
bool DownloadDirIsOwn();

// DownloadDirIsOwn, then makes the folder. False when no folder of the launcher's own is there.
bool MakeDownloadDir();
