#include "support/test_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <random>

#include "app/log.h"
#include "app/paths.h"
#include "app/platform/files.h"
#include "app/platform/unicode.h"

namespace fs = std::filesystem;

TempFolder::TempFolder() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  fs::path p = fs::temp_directory_path() /
               ("vrn-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
  fs::create_directories(p);
  path = p.wstring();
  if (path.back() != PathSeparator) path += PathSeparator;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // Files made read-only by a test must not keep the folder alive.
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path, ec);
}

std::wstring TempFolder::operator/(const std::wstring& relative) const { return JoinPath(path, relative); }

void WriteBytes(const std::wstring& path, const std::string& bytes) {
  std::ofstream out(fs::path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const std::wstring& path) {
  std::ifstream in(fs::path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::wstring> FolderNames(const std::wstring& folder) {
  std::vector<std::wstring> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().wstring());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<uint32_t> RecordedSleeps;
void RecordSleeps() {
  RecordedSleeps.clear();
  OsCalls.sleep_ms = [](uint32_t ms) { RecordedSleeps.push_back(ms); };
}

std::vector<std::string> LogFileMessages(const std::wstring& log_file) {
  std::vector<std::string> out;
  const std::string text = ReadBytes(log_file);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    out.push_back(end - start > 13 ? text.substr(start + 13, end - start - 13) : std::string());
    start = end + 2;
  }
  return out;
}

LogCapture::LogCapture() : file(folder / L"log.txt") { OpenLog(file); }
LogCapture::~LogCapture() { CloseLog(); }
std::vector<std::string> LogCapture::Messages() {
  CloseLog();
  return LogFileMessages(file);
}

StateHomeGuard::StateHomeGuard(const std::wstring& state_home)
    : environment({{"XDG_STATE_HOME", ToUtf8(state_home)}, {"XDG_RUNTIME_DIR", ToUtf8(state_home)}}) {}
