#include "base/whole_file.h"

#include "base/paths.h"
#include "platform/files.h"

bool ReadWholeFile(const std::wstring& file_name, uint64_t limit, std::string& bytes) {
  File file;
  if (!OpenForReading(file_name, Share::Read, false, file)) return false;
  uint64_t size = 0;
  // One read call takes at most 32 bits of length.
  if (!SizeOfFile(file, size) || size > limit || size > UINT32_MAX) return false;
  std::string content(static_cast<size_t>(size), '\0');
  if (size > 0) {
    uint32_t got = 0;
    if (!ReadSome(file, content.data(), static_cast<uint32_t>(size), got) || got != size) return false;
  }
  bytes = std::move(content);
  return true;
}

bool WriteFileAtomic(const std::wstring& file_name, const std::string& bytes) {
  const std::wstring temp_name = file_name + AtomicWriteSuffix;
  File file;
  if (!CreateForWriting(temp_name, CreateMode::Always, Share::None, file)) return false;
  bool written = bytes.empty() || WriteAll(file, bytes.data(), bytes.size());
  if (!written || !FlushFile(file)) {
    CloseFile(file);
    RemoveFile(temp_name);
    return false;
  }
  // Windows cannot move a file that is still open without delete sharing.
  CloseFile(file);
  switch (MoveReplace(temp_name, file_name, true)) {
    case MoveResult::Moved:
      return true;
    case MoveResult::MovedNotDurable:
      // The new bytes are in place and the temporary name is gone, but a power cut may still
      // bring the old file back: no caller may count on this write.
      return false;
    case MoveResult::NotMoved:
      break;
  }
  RemoveFile(temp_name);
  return false;
}
