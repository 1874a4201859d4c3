#pragma once
// The per-user log folder: made at start-up, the previous log kept as ".1", and the logs older
// versions kept next to the executable removed.
#include <string>

// Sets LogDir to the per-user log folder (created if needed), rotates the previous log to
// ".1" and opens a new one. LogDir stays empty, and logging off, when there is no such folder.
void OpenLogFolder();

// Deletes the logs that older versions kept next to the executable; returns how many went.
int RemoveOldLogs(const std::wstring& launcher_dir);
