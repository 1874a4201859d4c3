#pragma once
// The install record: per user, the folder in which the launcher lives next to its game. The
// install screen reads it to propose an existing installation first; installing into a folder and
// every successful update run write it, so that a launcher started later from a download folder
// finds the real installation.
//
// The file holds the folder (no trailing separator unless it is a drive root) in UTF-8 without a
// byte-order mark, followed by one "\n". Reading never fails visibly and writing is never
// reported: a problem simply means that no installation is known.
#include <string>

inline constexpr wchar_t InstallRecordName[] = L"instalare.txt";

// The per-user folder that holds the record, ending in a separator: "TheEmbersOfTavolen" +
// "Launcher" in the user's settings folder (KnownFolderId::UserConfig). On Windows that is Local
// AppData, which makes it the log's folder, LogDir; on Linux the record is a setting and lives in
// $XDG_CONFIG_HOME (or ~/.config) while the log is state. Empty when the user has no such folder:
// there is then no record.
std::wstring InstallRecordFolder();

// The recorded folder; empty when there is none.
std::wstring ReadInstallRecord();
// Records `folder`. Nothing happens when the record already holds it in any case.
void WriteInstallRecord(const std::wstring& folder);

// The same two on a record file of the caller's choice; "" stands for no record file at all.
//  - Reading: the file's content (at most 4096 bytes, else nothing) without its trailing line
//    feeds and carriage returns, and without trailing separators.
//  - Writing: when the folder differs from what the file holds (Unicode case ignored), the file
//    is replaced atomically, its folder made first, and "instalare.txt -> <folder>" logged. A
//    failed write leaves the old record and logs nothing.
std::wstring ReadInstallRecordFile(const std::wstring& record_file);
void WriteInstallRecordFile(const std::wstring& record_file, const std::wstring& folder);
