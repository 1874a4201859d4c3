// Process services shared by both backends: the Windows command-line quoting, which is a rule of
// text and is tested on Linux too.
#include "platform/process.h"

#include <exception>
#include <thread>

#include "platform/errors.h"
#include "platform/os_calls.h"

namespace {
// One argument as the standard splitting rule reads it back: a run of backslashes is literal
// unless a double quote follows it, where 2n backslashes and a quote mean n backslashes and the
// end of the argument, and 2n + 1 mean n backslashes and a literal quote.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(2 * backslashes + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');  // they come before the closing quote
  line += L'"';
}
}  // namespace

std::wstring WindowsCommandLine(const std::wstring& exe, const std::vector<std::wstring>& args) {
  // The program name is read by a different rule (up to the next quote, no escapes), and a path
  // cannot hold a quote; it is only wrapped.
  std::wstring line = L"\"" + exe + L"\"";
  for (const std::wstring& arg : args) {
    line += L' ';
    AppendQuoted(line, arg);
  }
  return line;
}

bool OsStartThread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::exception&) {
    // The system had no thread to give (std::system_error: memory, or a limit on threads), or the
    // thread's own record could not be allocated (std::bad_alloc). The code the runtime's library
    // gives is not the system's.
    SetLastErrorCode(ErrorNotEnoughMemory);
    return false;
  }
}
