#pragma once
// The few POSIX file operations the publishing tool needs. Paths are narrow (UTF-8) Linux paths.
// Failures return false; `error` then names the path and the system's reason.
#include <unistd.h>

#include <cstdint>
#include <string>

namespace vrn_publish {

// An open file descriptor, closed on every way out.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { if (fd >= 0) ::close(fd); }
};

// Writes every byte to `fd`, going on after interrupted or partial writes.
bool WriteAllFd(int fd, const char* data, size_t size);

// The whole file, refused when it is longer than `limit` bytes.
bool ReadFileBytes(const std::string& path, uint64_t limit, std::string& bytes, std::string& error);

// Writes a temporary file next to `path`, flushes it to disk, renames it over `path` and flushes the folder, so a
// reader (or a crash) sees either the old file or the complete new one, never a part.
bool WriteFileAtomic(const std::string& path, const std::string& bytes, std::string& error);

// Creates a file that must not exist yet (never overwrites) with the given mode.
bool WriteNewFile(const std::string& path, const std::string& bytes, unsigned mode, std::string& error);

// Flushes `fd` to disk and renames `from` over `to`; with `sync_folder` the folder of `to` is
// flushed too, so the new name itself survives a crash.
bool SyncAndRename(int fd, const std::string& from, const std::string& to, bool sync_folder, std::string& error);

// Flushes a folder's entries (names created or renamed in it) to disk.
bool SyncFolder(const std::string& folder, std::string& error);

// Creates one folder (its parent must exist); an existing folder is fine.
bool MakeFolder(const std::string& path, std::string& error);

// True when something (of any kind, even a dangling symlink) has this name.
bool PathExists(const std::string& path);

// The size of the file a path names (symlinks followed).
bool SizeOf(const std::string& path, uint64_t& size, std::string& error);

// The folder part of a path ("." when there is none).
std::string FolderOf(const std::string& path);

// "path: reason" with the reason of the current errno.
std::string SystemError(const std::string& path);

}  // namespace vrn_publish
