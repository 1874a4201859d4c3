#include "app/platform/hooks.h"

#include "app/platform/clock.h"
#include "app/platform/files.h"

OsCallTable OsCalls = {OsMoveReplace, OsRemoveFile, OsWriteAll, OsSleep};

bool MoveReplace(const std::wstring& from, const std::wstring& to, bool write_through) {
  return OsCalls.move_replace(from, to, write_through);
}
uint32_t RemoveFile(const std::wstring& path) { return OsCalls.remove_file(path); }
bool WriteAll(File& file, const void* data, size_t size) { return OsCalls.write_all(file, data, size); }
void SleepMs(uint32_t ms) { OsCalls.sleep_ms(ms); }
