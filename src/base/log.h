#pragma once
// The log file: one UTF-8 line per call, "HH:MM:SS.mmm message\r\n", written with one unbuffered
// write. Logging is off until OpenLog succeeds, and every call then returns at once, without
// formatting.
#include <mutex>
#include <string>

#include "base/format.h"

// Serialises the writes of the log's lines; never held together with StateLock.
extern std::mutex LogLock;

// Creates (truncating) the log file, shared for reading and deletion. False: logging stays off.
bool OpenLog(const std::wstring& path);
void CloseLog();
bool LogIsOpen();

// Writes one already formatted message (cut to 2047 characters) with the time in front.
void LogMessage(const std::wstring& message);

template <typename... Args>
void Log(std::wstring_view format, const Args&... args) {
  if (!LogIsOpen()) return;
  LogMessage(FormatText(format, args...));
}
