#include "base/log.h"

#include <atomic>
#include <mutex>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/os_calls.h"
#include "platform/unicode.h"

std::mutex LogLock;

namespace {
File LogFile;
std::atomic<bool> LogOpen{false};
}  // namespace

bool OpenLog(const std::wstring& path) {
  CloseLog();
  File file;
  if (!CreateForWriting(path, CreateMode::Always, Share::ReadDelete, file)) return false;
  LogFile = std::move(file);
  LogOpen = true;
  return true;
}

void CloseLog() {
  std::lock_guard<std::mutex> lock(LogLock);
  LogOpen = false;
  CloseFile(LogFile);
}

bool LogIsOpen() { return LogOpen.load(); }

void LogMessage(const std::wstring& message) {
  LocalTime t = LocalTimeNow();
  // The line is formatted into the same 2048-character limit as its message, so a message near
  // the limit loses its end and possibly its line break.
  std::string bytes = ToUtf8(FormatText(L"%02u:%02u:%02u.%03u %ls\r\n", t.hour, t.minute, t.second,
                                        t.millisecond, message));
  std::lock_guard<std::mutex> lock(LogLock);
  if (!LogOpen) return;
  // The real write, not the replaceable one: a test that fails chunk writes keeps its log.
  OsWriteAll(LogFile, bytes.data(), bytes.size());  // a failed write is ignored
}
