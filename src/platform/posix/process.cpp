// Only POSIX process calls; no rule of the launcher lives here.
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/errors.h"
#include "platform/posix/posix.h"
#include "platform/unicode.h"

namespace {
// Written by SetProcessArguments and copied out by CommandLineArguments without a lock, so it has
// to be filled before other threads read it.
std::vector<std::wstring> g_arguments;
bool g_arguments_set = false;
}  // namespace

// Called by main() before anything else.
void SetProcessArguments(int argc, char** argv) {
  g_arguments.clear();
  // Starts at 1 to leave out the program's own name: an argc of 3 gives two entries.
  for (int i = 1; i < argc; ++i) g_arguments.push_back(FromUtf8(argv[i]));
  g_arguments_set = true;
}

void HardenProcess() {}
void InitThreadCom() {}

std::wstring ExecutablePath() {
  char buffer[4096];
  // readlink adds no terminating zero, so the string below is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::wstring();
  return FromUtf8(std::string(buffer, static_cast<size_t>(n)));
}

bool CommandLineArguments(std::vector<std::wstring>& args) {
  // The flag tells "started without arguments", which succeeds with an empty list, from "never
  // set", which fails.
  if (!g_arguments_set) return false;
  args = g_arguments;
  return true;
}

// The lock is an flock on a file in the caller's lock folder. The kernel drops it when the
// process dies, however it dies.
LockResult TryInstanceLock(const std::wstring& name, const std::wstring& folder) {
  if (folder.empty()) {
    SetLastErrorCode(ErrorPathNotFound);
    return LockResult::Failed;
  }
  std::string leaf = ToUtf8(name);
  // Only the part after the last backslash names the file: `Local\App` for user 1000 becomes
  // `App-1000.lock`.
  size_t cut = leaf.find_last_of('\\');
  if (cut != std::string::npos) leaf = leaf.substr(cut + 1);
  const uid_t user = ::geteuid();
  std::string path = NativePath(folder) + leaf + "-" + std::to_string(user) + ".lock";
  // O_CLOEXEC keeps the descriptor out of programs begun by StartProcess; an inherited copy would
  // hold the lock after this process has ended. O_NOFOLLOW makes the open fail if the file name
  // itself is a symbolic link.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return FailWithErrno(path), LockResult::Failed;
  struct stat st;
  // Checks the opened descriptor rather than the path, so the file examined is the very one that
  // gets locked.
  if (::fstat(fd, &st) != 0 || st.st_uid != user || !S_ISREG(st.st_mode)) {
    ::close(fd);
    SetLastErrorCode(ErrorAccessDenied);
    return LockResult::Failed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockResult::Held;  // fd stays open until exit
  // errno is read first, because the calls below may change it; EWOULDBLOCK means another open
  // descriptor holds the lock.
  const bool busy = errno == EWOULDBLOCK;
  FailWithErrno(path);
  ::close(fd);
  return busy ? LockResult::Busy : LockResult::Failed;
}

bool BringWindowForward(const std::wstring&) { return false; }

extern char** environ;

bool StartProcess(const std::wstring& exe, const std::vector<std::wstring>& args, const std::wstring& folder) {
  std::vector<std::string> argv_s = {NativePath(exe)};
  for (const std::wstring& a : args) argv_s.push_back(ToUtf8(a));
  std::vector<char*> argv;
  // These pointers lead into the strings of argv_s, which must not grow or change until the spawn
  // has returned.
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string dir = NativePath(folder);
  // Sets the working directory of the child only; with an empty folder it inherits this process's
  // own.
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv_s[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // posix_spawn returns its error code instead of setting errno, which is where FailWithErrno
    // looks.
    errno = rc;
    return FailWithErrno(argv_s[0]);
  }
  return true;
}

std::wstring EnvironmentValue(const std::wstring& name) {
  const char* v = std::getenv(ToUtf8(name).c_str());
  // An unset variable and an empty one both come back as an empty string.
  return v ? FromUtf8(v) : std::wstring();
}

bool StandardErrorIsTerminal() { return ::isatty(2) == 1; }

namespace {
// Atomic because the handler can interrupt a thread at any point, even inside TakeStopSignal.
std::atomic<int> g_stop_signals{0};
void NoteStopSignal(int) { g_stop_signals.fetch_add(1); }
}  // namespace

void WatchStopSignals() {
  // The zeroed flags leave out SA_RESTART, so a blocking system call can return early with EINTR
  // when a signal arrives.
  struct sigaction sa = {};
  sa.sa_handler = NoteStopSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

// Reads and clears in one step, so no signal is lost in between. Three signals before a call give
// one true, then false.
bool TakeStopSignal() { return g_stop_signals.exchange(0) > 0; }

void WriteStandardError(const std::string& utf8_text, bool end_line) {
  std::string line = end_line ? utf8_text + "\n" : utf8_text;
  (void)!::write(2, line.data(), line.size());
}

// Like ExitProcess: no static destructors run while worker threads may still use those objects.
void ExitProcessNow(int code) { ::_exit(code); }

// Returns false only if /proc cannot be opened; a visitor that ends the walk by returning true
// still gives true here.
bool VisitProcessImages(bool (*visit)(const std::wstring& image, void* context), void* context) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return FailWithErrno("/proc");
  static constexpr std::string_view deleted = " (deleted)";
  while (const dirent* entry = ::readdir(proc)) {
    const std::string_view id = entry->d_name;
    // Process folders have purely numeric names; everything else in /proc is passed over.
    if (id.find_first_not_of("0123456789") != std::string_view::npos) continue;
    const std::string link = "/proc/" + std::string(id) + "/exe";
    char buffer[4096];
    // Fails for kernel threads, other users' processes and processes that have just ended.
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    // A completely filled buffer may hold a shortened path, so that process is skipped rather than
    // reported wrongly.
    if (n <= 0 || static_cast<size_t>(n) == sizeof buffer) continue;
    std::string_view image(buffer, static_cast<size_t>(n));
    // Linux adds this suffix once the running program's file has been removed; without it the
    // image still compares equal to its former path.
    if (image.ends_with(deleted)) image.remove_suffix(deleted.size());
    if (visit(FromUtf8(image), context)) break;
  }
  ::closedir(proc);
  return true;
}

// Windows programs' resources, the registry and the shell's elevation exist only on Windows.
bool ReadFileVersion(const std::wstring&, uint32_t&, uint32_t&) {
  SetLastErrorCode(ErrorNotSupported);
  return false;
}

bool ReadMachineNumber(const std::wstring&, const std::wstring&, uint32_t&) {
  SetLastErrorCode(ErrorNotSupported);
  return false;
}

bool RunThroughShellAndWait(const std::wstring&, const std::wstring&, uint32_t&) {
  SetLastErrorCode(ErrorNotSupported);
  return false;
}

namespace {
bool CpuClock(clockid_t clock, uint64_t& time) {
  struct timespec ts;
  if (::clock_gettime(clock, &ts) != 0) return false;
  // Counts in units of 100 ns: 2 s and 500 ns become 20000005.
  time = static_cast<uint64_t>(ts.tv_sec) * 10000000 + static_cast<uint64_t>(ts.tv_nsec) / 100;
  return true;
}
}  // namespace

bool ProcessCpuTime(uint64_t& time) { return CpuClock(CLOCK_PROCESS_CPUTIME_ID, time); }
bool ThreadCpuTime(uint64_t& time) { return CpuClock(CLOCK_THREAD_CPUTIME_ID, time); }

bool PeakProcessMemory(uint64_t& bytes) {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return false;
  char line[256];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, status)) {
    unsigned long long kib = 0;
    // Lines other than VmHWM leave found unset and the loop reads on. A value of 2048 kB gives
    // 2097152 bytes; if the line never comes, bytes stays untouched and the result is false.
    if (std::sscanf(line, "VmHWM: %llu kB", &kib) == 1) {
      bytes = kib * 1024;
      found = true;
    }
  }
  std::fclose(status);
  return found;
}
