#pragma once
// The table of replaceable system calls: every file operation that can fail, the sleep, the
// tick count and the start of a thread.
//
// The functions of files.h and clock.h named below call through this table, and the table's
// defaults are the backend's real calls (the Os... functions). A test assigns one entry by its
// name to simulate what is hard to make happen for real (a file another program holds for three
// attempts, a disk that fills on the second write, a flush that fails after a rename) or to
// record the waits asked for instead of sleeping them, and restores the table afterwards.
//
// Calls made inside a backend go through the table too where a test needs to reach them: the
// flushes of a write-through move on Linux use flush_file, a new folder's flush of its parent
// uses flush_folder, and ReadThroughView runs its reader through view_read, inside its guard, so
// that a test can make a view's page fail there as a failing disk would (OsFaultInView).
//
// monotonic_ms is MonotonicMs (clock.h) itself: code that measures a wait against a limit reads
// the time through OsCalls.monotonic_ms, so that a test can let the time run as fast as the
// waits it records.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/files.h"

struct OsCallTable {
  bool (*open_for_reading)(const std::wstring& path, Share share, bool sequential, File& out);
  bool (*create_for_writing)(const std::wstring& path, CreateMode mode, Share share, File& out);
  bool (*read_some)(File& file, void* buffer, uint32_t size, uint32_t& got);
  bool (*write_all)(File& file, const void* data, size_t size);
  bool (*flush_file)(File& file);
  MoveResult (*move_replace)(const std::wstring& from, const std::wstring& to, bool write_through);
  bool (*copy_over)(const std::wstring& from, const std::wstring& to);
  uint32_t (*remove_file)(const std::wstring& path);
  bool (*set_normal_attributes)(const std::wstring& path);
  bool (*create_folder)(const std::wstring& path);
  bool (*flush_folder)(const std::wstring& folder);
  bool (*free_space)(const std::wstring& path, uint64_t& bytes);
  void (*sleep_ms)(uint32_t ms);
  uint64_t (*monotonic_ms)();
  bool (*start_thread)(std::function<void()> body);
  void (*view_read)(const FileView& view, void (*read)(void* context), void* context);
};

extern OsCallTable OsCalls;

// The real calls, one set per backend.
bool OsOpenForReading(const std::wstring& path, Share share, bool sequential, File& out);
bool OsCreateForWriting(const std::wstring& path, CreateMode mode, Share share, File& out);
bool OsReadSome(File& file, void* buffer, uint32_t size, uint32_t& got);
bool OsWriteAll(File& file, const void* data, size_t size);
bool OsFlushFile(File& file);
MoveResult OsMoveReplace(const std::wstring& from, const std::wstring& to, bool write_through);
bool OsCopyOver(const std::wstring& from, const std::wstring& to);
uint32_t OsRemoveFile(const std::wstring& path);
bool OsSetNormalAttributes(const std::wstring& path);
bool OsCreateFolder(const std::wstring& path);
bool OsFlushFolder(const std::wstring& folder);
bool OsFreeSpace(const std::wstring& path, uint64_t& bytes);
void OsSleep(uint32_t ms);
bool OsStartThread(std::function<void()> body);
// Calls read(context).
void OsViewRead(const FileView& view, void (*read)(void* context), void* context);

// Raises the fault the system raises when a page of `view` cannot be read (a bad sector, a
// network or removable drive gone, a cloud file that cannot be fetched), at the byte `offset`:
// Windows' EXCEPTION_IN_PAGE_ERROR, Linux's SIGBUS. For a test's view_read: inside
// ReadThroughView the read is abandoned there; anywhere else it ends the process, as the real
// fault does.
void OsFaultInView(const FileView& view, uint64_t offset);
