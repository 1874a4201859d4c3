#pragma once
// The few system calls that tests replace to simulate faults and waits: the replacing move,
// delete, the write of a chunk, and the sleep. Production code calls them only through OsCalls;
// the default entries are the real system calls. Tests assign an entry and restore it after.
#include <cstdint>
#include <string>

struct File;

struct OsCallTable {
  bool (*move_replace)(const std::wstring& from, const std::wstring& to, bool write_through);
  uint32_t (*remove_file)(const std::wstring& path);
  bool (*write_all)(File& file, const void* data, size_t size);
  void (*sleep_ms)(uint32_t ms);
};

extern OsCallTable OsCalls;

// The real calls, implemented by each backend.
bool OsMoveReplace(const std::wstring& from, const std::wstring& to, bool write_through);
uint32_t OsRemoveFile(const std::wstring& path);
bool OsWriteAll(File& file, const void* data, size_t size);
void OsSleep(uint32_t ms);
