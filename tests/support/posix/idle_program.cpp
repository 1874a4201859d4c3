#include "support/idle_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os_calls.h"
#include "platform/process.h"
#include "platform/unicode.h"

extern char** environ;

namespace {
constexpr char IdleArgument[] = "--vrn-idle-program";

// This process's arguments, from /proc (main() has not run yet); none when they cannot be read.
std::vector<std::string> OwnArguments() {
  std::string command_line;
  const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[512];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) command_line.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  std::vector<std::string> args;
  for (size_t start = 0; start < command_line.size();) {
    size_t end = command_line.find('\0', start);
    if (end == std::string::npos) end = command_line.size();
    args.push_back(command_line.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// Runs before main() in every copy of the test program: a copy started as an idle program stays
// here, and gtest never starts.
struct IdleWhenAsked {
  IdleWhenAsked() {
    const std::vector<std::string> args = OwnArguments();
    if (args.size() != 3 || args[1] != IdleArgument) return;
    // Dies with the test program that started it; one that is already gone leaves no one to stop us.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != std::atoi(args[2].c_str())) ::_exit(0);
    for (;;) ::pause();
  }
} idle_when_asked;

constexpr char HoldArgument[] = "--vrn-hold-file";

// Also before main(): a copy started as "--vrn-hold-file FILE SECONDS" opens FILE for reading,
// says "held" on its standard output, keeps the file open for SECONDS and ends. Nothing here
// stops a rename of an open file, so on Linux it only keeps the same command line as on Windows,
// where the hold blocks the apply's moves.
struct HoldWhenAsked {
  HoldWhenAsked() {
    const std::vector<std::string> args = OwnArguments();
    if (args.size() != 4 || args[1] != HoldArgument) return;
    if (::open(args[2].c_str(), O_RDONLY | O_CLOEXEC) < 0) ::_exit(1);
    if (::write(STDOUT_FILENO, "held\n", 5) != 5) ::_exit(1);
    ::sleep(static_cast<unsigned>(std::atoi(args[3].c_str())));
    ::_exit(0);
  }
} hold_when_asked;

// Also before main(): "--vrn-write-args FILE ARGS..." writes ARGS as the program received them,
// each ended by a NUL byte, to FILE + ".part", renames that to FILE and ends. The rename makes
// FILE appear only once it is complete, for a test that waits for it.
struct WriteArgumentsWhenAsked {
  WriteArgumentsWhenAsked() {
    const std::vector<std::string> args = OwnArguments();
    if (args.size() < 3 || args[1] != ToUtf8(WriteArgumentsArgument)) return;
    std::string text;
    for (size_t i = 3; i < args.size(); ++i) {
      text += args[i];
      text += '\0';
    }
    const std::string part = args[2] + ".part";
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) ::_exit(1);
    const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!whole || ::rename(part.c_str(), args[2].c_str()) != 0) ::_exit(1);
    ::_exit(0);
  }
} write_arguments_when_asked;
}  // namespace

bool IdleProgram::Start(const std::wstring& exe_path) {
  Stop();
  // The real copy, whatever a test has put into the table of system calls.
  if (!OsCopyOver(ExecutablePath(), exe_path)) return false;
  std::string path = ToUtf8(exe_path);
  std::string flag = IdleArgument;
  std::string parent = std::to_string(::getpid());
  char* argv[] = {path.data(), flag.data(), parent.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns once the child has run the new program, so /proc already shows its path.
  if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  process = pid;
  return true;
}

void IdleProgram::Stop() {
  if (process == 0) return;
  ::kill(static_cast<pid_t>(process), SIGKILL);
  // Collected, it leaves /proc.
  ::waitpid(static_cast<pid_t>(process), nullptr, 0);
  process = 0;
}
