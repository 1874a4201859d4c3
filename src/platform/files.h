#pragma once
// File-system services: the small set of file operations the launcher relies on.
//
// Contract for every function here:
//  - A bool result is true on success. On failure it is false, LastError() (errors.h) holds the
//    Windows system code of the cause, and out-parameters are left as they were.
//  - Paths are absolute wide paths with the platform's separator (PathSeparator).
//  - Nothing here logs or reports; callers choose their own words.
//  - Sharing modes are Windows sharing modes. POSIX has none: there the Share argument only
//    documents intent, and other programs may always open the file.
//  - Read-only files behave as on Windows on every platform. A file is read-only when its
//    read-only attribute is set (Linux: when its owner has no write permission), whoever the
//    caller is, root included. Creating it anew, copying or moving onto it and deleting it fail
//    with ErrorAccessDenied (5) until SetNormalAttributes has cleared the attribute; it can still
//    be read, and moved to another name (it stays read-only there).
//  - Functions marked "(fault table)" call through OsCalls (os_calls.h), where a test can
//    replace them.
#include <cstdint>
#include <string>
#include <vector>

// '\\' on Windows, '/' on Linux.
extern const wchar_t PathSeparator;
// Length of the shortest absolute path prefix that is never created: 3 for "C:\", 1 for "/".
extern const size_t PathRootLength;

// An open file. Move-only; closes itself.
struct File {
  intptr_t handle = -1;
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept : handle(other.handle) { other.handle = -1; }
  File& operator=(File&& other) noexcept;
  ~File();
  bool IsOpen() const { return handle != -1; }
};
void CloseFile(File& file);

enum class Share {
  None,           // nobody else may open the file while we hold it
  Read,           // others may read
  ReadDelete,     // others may read, delete or rename it (the log file)
  ReadWriteDelete // others may read, write, delete or rename it (hashing a file a game holds open)
};

// Opens an existing file for reading. `sequential` hints that it is read once from start to end.
// (fault table)
bool OpenForReading(const std::wstring& path, Share share, bool sequential, File& out);

enum class CreateMode {
  Always,       // create, or truncate an existing file
  OpenOrCreate  // open an existing file unchanged, or create it
};
// Opens for writing with normal attributes. (fault table)
bool CreateForWriting(const std::wstring& path, CreateMode mode, Share share, File& out);

// Reads up to `size` bytes at the current position; `got` 0 means end of file. (fault table)
bool ReadSome(File& file, void* buffer, uint32_t size, uint32_t& got);
// Succeeds only when every byte was written. (fault table)
bool WriteAll(File& file, const void* data, size_t size);
// File buffers reach the disk before this returns. (fault table)
bool FlushFile(File& file);
// Asks the system to start writing what was written so far to the disk, without waiting, so that
// a later FlushFile has less left to do (Linux: sync_file_range; Windows has no such request and
// does nothing).
void StartWriteBack(File& file);
bool SeekTo(File& file, uint64_t offset);
// Cuts the file at the current position.
bool CutHere(File& file);
bool SizeOfFile(File& file, uint64_t& size);

// A whole file seen read-only through the address space: its bytes are read as they are touched,
// and cost address space rather than memory. Not copyable; unmaps itself. Other programs may go
// on using the file; Windows refuses to cut it shorter meanwhile, Linux cannot: read its bytes
// through ReadThroughView.
struct FileView {
  const uint8_t* data = nullptr;  // null for an empty file
  uint64_t size = 0;
  intptr_t file = -1, mapping = -1;
  FileView() = default;
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;
  ~FileView();
};
bool MapForReading(const std::wstring& path, FileView& view);
void Unmap(FileView& view);
// Says that `length` bytes from `offset` of the view will not be read again soon: Linux drops
// them from the process's resident pages (the file's cache keeps them), so that reading a large
// file through a view does not look like memory the process holds. Windows does nothing: its
// count of a process's private memory never includes a file's view.
void LetGoOfRange(FileView& view, uint64_t offset, uint64_t length);
// Runs `read(context)`, which may read the view's bytes. False when a byte of the view that `read`
// touched could not be read: the file was cut shorter under the view (Linux; Windows refuses
// such a cut) or the system could not bring the page in (a bad sector, a network or removable
// drive gone, a cloud file that cannot be fetched). The system would end the process there
// (Linux: SIGBUS; Windows: EXCEPTION_IN_PAGE_ERROR); the read is abandoned at that byte instead,
// so `read` must hold nothing that needs releasing (a C library's call on plain buffers). Only a
// fault inside this view, on this thread, is caught; any other ends the process as before.
bool ReadThroughView(const FileView& view, void (*read)(void* context), void* context);

struct PathInfo {
  bool is_folder = false;
  bool hidden = false;
  bool system = false;
  bool read_only = false;
  uint64_t size = 0;
  // Last-write time as a Windows file time: 100 ns units since 1601-01-01 UTC.
  uint64_t mtime = 0;
  // The path's last name is itself a link to another place, seen without following it: a
  // symbolic link, or on Windows a junction or any other reparse point that names another path
  // (a reparse point whose kind cannot be read counts too; cloud placeholders and compressed or
  // deduplicated files do not). Links among the folders above the last name are followed and not
  // reported: a caller that must know queries each level.
  bool is_link = false;
};
// Attributes by name; false when the path cannot be queried (missing counts as failure). For a
// link the other fields are what the systems give: on Linux those of what the link leads to (a
// link that leads nowhere fails, as a missing path does), on Windows the link's own (a folder
// link is a folder, a file link has its own size and time).
bool QueryPath(const std::wstring& path, PathInfo& info);
// Clears read-only (and the other attributes) before a replace or a delete. (fault table)
bool SetNormalAttributes(const std::wstring& path);

// What a replacing move did to its target.
enum class MoveResult {
  NotMoved,         // failed: `from` is still there and `to` is as it was
  Moved,            // `to` is now the moved file (with write-through: on disk)
  MovedNotDurable,  // `to` is now the moved file, but making that durable failed afterwards: a
                    // power cut may still undo the move (Linux: the folder's flush failed)
};
// One rename of `from` onto `to`, replacing `to`; both lie on one volume. With write_through the
// move is on disk when the call returns (Windows: MOVEFILE_WRITE_THROUGH; Linux: the file is
// flushed, renamed, and its folder flushed). LastError is set unless the result is Moved.
// (fault table)
MoveResult MoveReplace(const std::wstring& from, const std::wstring& to, bool write_through);
// Copies, overwriting an existing target (not a read-only one). (fault table)
bool CopyOver(const std::wstring& from, const std::wstring& to);
// Deletes a file; returns 0 or the system code. ErrorFileNotFound (2) and ErrorPathNotFound (3)
// are told apart: 3 means a folder on the way does not exist. (fault table)
uint32_t RemoveFile(const std::wstring& path);
// Removes the named alternate data stream of a file (Windows); the result does not matter.
void RemoveAlternateStream(const std::wstring& path, const std::wstring& stream);
// Lets a file be run as a program: Linux adds execute permission wherever read permission is;
// Windows runs any executable file and does nothing.
bool MarkExecutable(const std::wstring& path);
// One level; an existing folder is no error. A folder it makes is on disk when it returns, its name
// in its parent included (FlushFolder on the parent), so that what is later moved into it durably
// is not lost with a folder a power cut undid. (fault table)
bool CreateFolder(const std::wstring& path);
// Makes the names created, renamed or deleted in a folder durable. Linux flushes the folder;
// Windows does nothing, since NTFS writes such changes to its log in order and the next
// write-through move on the volume makes them durable with it. (fault table)
bool FlushFolder(const std::wstring& folder);
// Only an empty folder is removed.
bool RemoveEmptyFolder(const std::wstring& path);
// When `path` is itself a link (seen without following it; one that leads nowhere included),
// removes the link, never what it leads to, and sets `was_link`. Nothing there, or no link there,
// is no error (`was_link` false). False only when a link stands there and cannot be removed.
bool RemoveLinkItself(const std::wstring& path, bool& was_link);

struct FolderEntry {
  std::wstring name;
  bool is_folder = false;
  bool hidden = false;
  bool system = false;
};
// Every entry of a folder except "." and "..", in no particular order.
bool ListFolder(const std::wstring& folder, std::vector<FolderEntry>& entries);

// Bytes available to the current user on the volume that holds `path`. (fault table)
bool FreeSpace(const std::wstring& path, uint64_t& bytes);

// Creates `path` with the temporary attribute and delete-on-close, then closes it at once:
// nothing stays on disk. True when the create succeeded.
bool WriteProbe(const std::wstring& path);

// Folders the system keeps per user.
enum class KnownFolderId {
  LocalAppData,  // Linux: $XDG_STATE_HOME, else ~/.local/state
  RuntimeLocks,  // Linux: $XDG_RUNTIME_DIR; Windows: none (named mutexes need no folder)
  Temporary,     // Windows: the user's temporary folder; Linux: $TMPDIR, else /tmp
  Desktop,
  Documents,
  Downloads,
  Programs,      // Linux: $XDG_DATA_HOME/applications, else ~/.local/share/applications
  ProgramFiles,
  PublicDesktop,
  UserConfig,    // the user's settings: Windows: Local AppData; Linux: $XDG_CONFIG_HOME, else ~/.config
  Profile,       // the user's own folder (Linux: $HOME)
  PublicDocuments,
  PublicDownloads,
  ProgramFilesX86,
  Windows,       // the system's Windows folder (Linux: none)
};
// The folder's absolute path as the system gives it (trailing separators not normalised); empty
// when the system has none, never a path made up from missing parts.
std::wstring KnownFolderPath(KnownFolderId id);

// The long form of `path`: every 8.3 short name in it (such as "JUCATO~1") written out in full,
// as the system gives it. The path unchanged when it does not exist, cannot be read, or its long
// form is not 1 to 519 characters. Linux has no short names and gives the path unchanged.
std::wstring LongPathName(const std::wstring& path);

// The drive letters the system reports as present: bit 0 is A:, bit 25 is Z: (Windows:
// GetLogicalDrives). Linux: 0, no drive letters.
uint32_t PresentDrives();
// The drive whose root is `root` (such as "D:\\") is a fixed local disk. Linux: false.
bool IsFixedDrive(const std::wstring& root);
