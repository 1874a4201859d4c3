#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/unicode.h"
#include "support/test_support.h"

extern char** environ;

std::wstring TestDataDir() { return FromUtf8(VRN_TEST_DATA_DIR); }
std::wstring BuiltLauncherPath() { return FromUtf8(VRN_LAUNCHER_EXE); }
std::wstring TestServerDir() { return FromUtf8(VRN_TEST_SERVER_DIR "/"); }
std::wstring LauncherFileName() { return L"vrn-launcher"; }
std::wstring ChildStateFolder(const std::wstring& state_home) { return state_home; }

namespace {
int Spawn(const std::wstring& exe, const std::vector<std::wstring>& args, std::vector<std::string> env_s,
          uint32_t timeout_ms, std::string* stderr_text) {
  std::vector<std::string> argv_s = {ToUtf8(exe)};
  for (const auto& a : args) argv_s.push_back(ToUtf8(a));
  std::vector<char*> argv;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);

  int pipe_fd[2];
  if (::pipe2(pipe_fd, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], 2);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv_s[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fd[1]);
  if (rc != 0) {
    ::close(pipe_fd[0]);
    return -1;
  }
  std::string err;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipe_fd[0], buf, sizeof buf)) > 0) err.append(buf, static_cast<size_t>(n));
  });
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int result = -1;
  for (;;) {
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  reader.join();
  ::close(pipe_fd[0]);
  if (stderr_text) *stderr_text = err;
  return result;
}
}  // namespace

int RunProgram(const std::wstring& exe, const std::vector<std::wstring>& args, uint32_t timeout_ms,
               const std::wstring& state_home, std::string* stderr_text) {
  // The child gets its own per-user folders, so tests never touch the real ones.
  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "XDG_STATE_HOME=", 15) && std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) &&
        std::strncmp(*e, "XDG_CONFIG_HOME=", 16)) {
      env_s.push_back(*e);
    }
  }
  if (!state_home.empty()) {
    env_s.push_back("XDG_STATE_HOME=" + ToUtf8(state_home));
    env_s.push_back("XDG_RUNTIME_DIR=" + ToUtf8(state_home));
    env_s.push_back("XDG_CONFIG_HOME=" + ToUtf8(state_home));
  }
  return Spawn(exe, args, env_s, timeout_ms, stderr_text);
}

int RunProgramWithEnvironment(const std::wstring& exe, const std::vector<std::wstring>& args,
                              const std::vector<std::string>& environment, uint32_t timeout_ms,
                              std::string* stderr_text) {
  return Spawn(exe, args, environment, timeout_ms, stderr_text);
}

void MinimiseWindow(intptr_t) {}
bool WindowIsMinimised(intptr_t) { return false; }
bool WindowIsForeground(intptr_t) { return false; }

void RunLauncher(const std::wstring& exe, const std::vector<std::wstring>& args, const std::wstring& state_home,
                 LauncherRun& run, void (*)(const WindowFacts&, void*), void*) {
  run = LauncherRun();
  run.exit_code = RunProgram(exe, args, 60000, state_home, &run.stderr_text);
}


bool ReadExecutableResources(const std::wstring&, ResourceFacts&) { return false; }

bool WriteMachineNumber(const std::wstring&, const std::wstring&, uint32_t) { return false; }
bool WriteMachineText(const std::wstring&, const std::wstring&, const std::wstring&) { return false; }
void DeleteMachineKey(const std::wstring&) {}

int SetScreenDpiForNewPrograms(int) { return 0; }

void MakeReadOnly(const std::wstring& path) { ::chmod(ToUtf8(path).c_str(), 0444); }
void MakeHidden(const std::wstring&) {}

EnvironmentGuard::EnvironmentGuard(const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values) {
    const char* old = std::getenv(name.c_str());
    saved.emplace_back(name, old ? old : "\x01");
    if (value.empty()) ::unsetenv(name.c_str());
    else ::setenv(name.c_str(), value.c_str(), 1);
  }
}

void EnvironmentGuard::Unset(const std::string& name) {
  const char* old = std::getenv(name.c_str());
  saved.emplace_back(name, old ? old : "\x01");
  ::unsetenv(name.c_str());
}

EnvironmentGuard::~EnvironmentGuard() {
  // Restored in reverse, so that a variable set twice ends with its first saved value.
  for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
    if (it->second == "\x01") ::unsetenv(it->first.c_str());
    else ::setenv(it->first.c_str(), it->second.c_str(), 1);
  }
}

EnvironmentValueGuard::EnvironmentValueGuard(const std::wstring& variable, const std::wstring& value)
    : name(variable) {
  const std::string key = ToUtf8(name);
  if (const char* old = std::getenv(key.c_str())) {
    was_set = true;
    old_value = FromUtf8(old);
  }
  ::setenv(key.c_str(), ToUtf8(value).c_str(), 1);
}

EnvironmentValueGuard::~EnvironmentValueGuard() {
  const std::string key = ToUtf8(name);
  if (was_set) ::setenv(key.c_str(), ToUtf8(old_value).c_str(), 1);
  else ::unsetenv(key.c_str());
}

std::wstring ShortPathName(const std::wstring&) { return std::wstring(); }

uint32_t CurrentUserId() { return static_cast<uint32_t>(::geteuid()); }

bool GiveToAnotherUser(const std::wstring& path) {
  return ::geteuid() == 0 && ::chown(ToUtf8(path).c_str(), 65534, 65534) == 0;
}

bool RunningUnderWine() { return false; }

BackgroundProgram::~BackgroundProgram() {
  if (pid > 0) {
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
  }
}

bool BackgroundProgram::Start(const std::wstring& exe, const std::vector<std::wstring>& args,
                              const std::wstring& state_home) {
  std::vector<std::string> argv_s = {ToUtf8(exe)};
  for (const auto& a : args) argv_s.push_back(ToUtf8(a));
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "XDG_", 4)) env_s.push_back(*e);
  }
  for (const char* name : {"XDG_STATE_HOME=", "XDG_RUNTIME_DIR=", "XDG_CONFIG_HOME="}) {
    env_s.push_back(name + ToUtf8(state_home));
  }
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, argv_s[0].c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return false;
  pid = child;
  return true;
}

int BackgroundProgram::TerminateAndWait(uint32_t timeout_ms) {
  if (pid <= 0) return -1;
  ::kill(static_cast<pid_t>(pid), SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(static_cast<pid_t>(pid), &status, WNOHANG) == static_cast<pid_t>(pid)) {
      pid = 0;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

void* NewPaintContext() { return nullptr; }
void FreePaintContext(void*) {}
