/*
 * Forwards the file, sleep and thread calls through one table of function pointers, OsCalls, which
 * starts out holding the backend's real Os... functions. Each wrapper passes its arguments on and
 * returns the entry's result unchanged, so replacing an entry redirects every later call made
 * through that wrapper. The table is a plain global without a lock.
 */
#include "platform/os_calls.h"

#include "platform/clock.h"
#include "platform/process.h"

// Filled by position, so the order must match the fields of OsCallTable. The compiler would not
// notice set_normal_attributes, create_folder and flush_folder trading places, because they share
// one signature.
OsCallTable OsCalls = {OsOpenForReading, OsCreateForWriting, OsReadSome,  OsWriteAll,
                       OsFlushFile,      OsMoveReplace,      OsCopyOver,  OsRemoveFile,
                       OsSetNormalAttributes, OsCreateFolder, OsFlushFolder, OsFreeSpace,
                       OsSleep,          MonotonicMs,        OsStartThread, OsViewRead};

bool OpenForReading(const std::wstring& path, Share share, bool sequential, File& out) {
  return OsCalls.open_for_reading(path, share, sequential, out);
}
bool CreateForWriting(const std::wstring& path, CreateMode mode, Share share, File& out) {
  return OsCalls.create_for_writing(path, mode, share, out);
}
bool ReadSome(File& file, void* buffer, uint32_t size, uint32_t& got) { return OsCalls.read_some(file, buffer, size, got); }
bool WriteAll(File& file, const void* data, size_t size) { return OsCalls.write_all(file, data, size); }
bool FlushFile(File& file) { return OsCalls.flush_file(file); }
MoveResult MoveReplace(const std::wstring& from, const std::wstring& to, bool write_through) {
  return OsCalls.move_replace(from, to, write_through);
}
bool CopyOver(const std::wstring& from, const std::wstring& to) { return OsCalls.copy_over(from, to); }
uint32_t RemoveFile(const std::wstring& path) { return OsCalls.remove_file(path); }
bool SetNormalAttributes(const std::wstring& path) { return OsCalls.set_normal_attributes(path); }
bool CreateFolder(const std::wstring& path) { return OsCalls.create_folder(path); }
bool FlushFolder(const std::wstring& folder) { return OsCalls.flush_folder(folder); }
bool FreeSpace(const std::wstring& path, uint64_t& bytes) { return OsCalls.free_space(path, bytes); }
void SleepMs(uint32_t ms) { OsCalls.sleep_ms(ms); }
bool StartThread(std::function<void()> body) { return OsCalls.start_thread(std::move(body)); }
// Runs the reader on the calling thread, where ReadThroughView has set up its guard.
void OsViewRead(const FileView&, void (*read)(void* context), void* context) { read(context); }
