/*
 * Gives the tests their files, temporary folders, log capture, recorded sleeps and the addresses
 * of the local HTTP servers. The servers are reached through files in TestServerDir(): PortFrom
 * reads the port a server wrote there, and the request log and counters are read from its log
 * folder. ReadBytes underlies these reads and gives an empty string for a file that cannot be
 * opened, which the callers take as "nothing there yet" or zero. A missing server marks the test
 * failed, and the URL functions then return an address that fails at once, so the test runs on to
 * its end.
 */
#include "support/test_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <type_traits>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/log.h"
#include "base/paths.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/unicode.h"

namespace fs = std::filesystem;

std::string Sha256Hex(const std::string& bytes) {
  // EXPECT_TRUE marks the test failed but goes on, so `d` starts zeroed to have a defined content
  // even then.
  Sha256Digest d{};
  EXPECT_TRUE(Sha256Of(bytes, d));
  return HexLower(d.data(), d.size());
}

// Wraps `content` in a zstd frame of uncompressed blocks, so a test can choose the window size
// without a compressor. `window_log` must be at least 10, the smallest the descriptor can express;
// 17 gives the exponent 7 and the byte 7 << 3 = 56.
std::string RawZstdFrame(const std::string& content, int window_log) {
  std::string f = "\x28\xb5\x2f\xfd";
  f += '\0';                                                // no checksum, no content size
  f += static_cast<char>((window_log - 10) << 3);           // window descriptor, no mantissa
  // A zstd block may exceed neither the window nor 128 KiB. With window_log 10, 2500 bytes become
  // blocks of 1024, 1024 and 452.
  const size_t block_limit = std::min<size_t>(size_t{1} << window_log, 131072);
  size_t at = 0;
  // The body runs at least once, so empty content still yields one block, of size 0 and marked as
  // the last, which the frame needs to end.
  do {
    const size_t n = std::min(block_limit, content.size() - at);
    // Bit 0 marks the last block, bits 1 and 2 stay 0 for a raw block, and the size starts at bit
    // 3. A last block of 452 bytes gives 452 * 8 + 1 = 3617, stored low byte first as 21 0e 00 in
    // hex.
    const uint32_t header = static_cast<uint32_t>(n << 3) | (at + n == content.size() ? 1u : 0u);  // raw block
    f += static_cast<char>(header & 0xff);
    f += static_cast<char>((header >> 8) & 0xff);
    f += static_cast<char>((header >> 16) & 0xff);
    f.append(content, at, n);
    at += n;
  } while (at < content.size());
  return f;
}

// The random number separates test programs running at once, the counter the folders within one
// program. `path` ends with a separator, so a name can be appended directly.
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
  // The error_code overloads are used because an exception leaving a destructor would end the test
  // program.
  std::error_code ec;
  // Files made read-only by a test must not keep the folder alive.
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path, ec);
}

std::wstring TempFolder::operator/(const std::wstring& relative) const { return JoinPath(path, relative); }

namespace {
// The path as the system names it: Linux's names are UTF-8 bytes, which std::filesystem would
// otherwise convert by the C locale and refuse beyond ASCII.
fs::path SystemPath(const std::wstring& path) {
  if constexpr (std::is_same_v<fs::path::value_type, wchar_t>) {
    return fs::path(path);
  } else {
    return fs::path(ToUtf8(path));
  }
}
}  // namespace

void WriteBytes(const std::wstring& path, const std::string& bytes) {
  std::ofstream out(SystemPath(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A missing file and an empty one both give an empty string; use PathExists where the difference
// matters.
std::string ReadBytes(const std::wstring& path) {
  std::ifstream in(SystemPath(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::wstring> FolderNames(const std::wstring& folder) {
  std::vector<std::wstring> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().wstring());
  // directory_iterator promises no order, so the names are sorted to let tests compare whole
  // lists. A folder that cannot be opened gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<uint32_t> RecordedSleeps;
std::mutex RecordedSleepsLock;
// Replaces the sleep call by one that returns at once and only notes the duration. The list is
// cleared without the lock, so call this before any thread that may sleep is started.
void RecordSleeps() {
  RecordedSleeps.clear();
  // Downloads in flight at once wait on threads of their own.
  OsCalls.sleep_ms = [](uint32_t ms) {
    std::lock_guard<std::mutex> hold(RecordedSleepsLock);
    RecordedSleeps.push_back(ms);
  };
}

std::vector<std::string> LogFileMessages(const std::wstring& log_file) {
  std::vector<std::string> out;
  const std::string text = ReadBytes(log_file);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    // Cuts the first 13 characters of each line: a line of 20 leaves its last 7. A line of 13 or
    // fewer becomes an empty entry and is not skipped, so entries still match lines by position.
    out.push_back(end - start > 13 ? text.substr(start + 13, end - start - 13) : std::string());
    start = end + 2;
  }
  return out;
}

// `file` is built from `folder`, so `folder` has to be declared before it in the class: members
// are initialised in the order of declaration.
LogCapture::LogCapture() : file(folder / L"log.txt") { OpenLog(file); }
LogCapture::~LogCapture() { CloseLog(); }
// Closes the log before reading it, so call this once the code under test has finished logging.
// The destructor calls CloseLog again afterwards.
std::vector<std::string> LogCapture::Messages() {
  CloseLog();
  return LogFileMessages(file);
}

bool WaitForPath(const std::wstring& path, uint32_t timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The path is looked for before the clock, so a timeout of 0 still checks once.
    if (PathExists(path)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

StateHomeGuard::StateHomeGuard(const std::wstring& state_home)
    : environment({{"XDG_STATE_HOME", ToUtf8(state_home)}, {"XDG_RUNTIME_DIR", ToUtf8(state_home)}}) {}

// ---- HTTP servers ----------------------------------------------------------------------------
namespace {
// Nothing listens on port 1 of 127.0.0.1 here: a URL that fails at once, for a test that has
// already been marked failed. (Port 0 would not do: WinHTTP takes it for the default port 80.)
const wchar_t kUnusableUrl[] = L"http://127.0.0.1:1/";

bool ValidScenarioName(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// The port a server wrote into `file`, or 0 (and the test failed) when there is none.
unsigned PortFrom(const std::wstring& file, const char* server) {
  std::string text = ReadBytes(file);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  unsigned port = 0;
  // At most five digits keeps the number below 100000, so it cannot overflow. "8080\n" gives 8080,
  // while "70000" passes here and is refused by the range check below.
  bool digits = !text.empty() && text.size() <= 5;
  for (char c : text) {
    if (c < '0' || c > '9') digits = false;
    else port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (!digits || port == 0 || port > 65535) {
    ADD_FAILURE() << server << " is not running: no port in " << ToUtf8(file)
                  << ". The test run's fixture starts it (run the test through ctest), or by hand: "
                     "tools/servers/servers.sh start "
                  << VRN_TEST_SERVER_DIR;
    return 0;
  }
  return port;
}

std::wstring LocalUrl(unsigned port) { return L"http://127.0.0.1:" + std::to_wstring(port) + L"/"; }
}  // namespace

std::wstring TestServerRoot() {
  std::wstring root = JoinPath(TestServerDir(), L"root");
  if (root.back() != PathSeparator) root += PathSeparator;
  return root;
}

std::wstring TestServerUrl(const std::string& scenario) {
  // Only the part before the first comma must be a plain name: for "slow,2" that is "slow". The
  // rest goes into the URL unchecked; without a comma the whole text is checked.
  if (!ValidScenarioName(scenario.substr(0, scenario.find(',')))) {
    ADD_FAILURE() << "the scenario \"" << scenario << "\" does not start with a name of letters, digits, '-' or '_'";
    return kUnusableUrl;
  }
  unsigned port = PortFrom(JoinPath(TestServerDir(), L"port"), "the test server");
  return port ? LocalUrl(port) + FromUtf8(scenario) + L"/" : kUnusableUrl;
}

int TestServerPeak(const std::string& name) {
  TestServerRequests(name);  // waits for the requests still being answered
  const std::string peak = ReadBytes(JoinPath(TestServerDir(), L"log/" + FromUtf8(name) + L".peak"));
  return peak.empty() ? 0 : std::stoi(peak);
}

// Unlike TestServerPeak, this does not wait for open requests, so it can be asked while they are
// still being answered.
int TestServerHeld(const std::string& name) {
  const std::string held = ReadBytes(JoinPath(TestServerDir(), L"log/" + FromUtf8(name) + L".held"));
  return held.empty() ? 0 : std::stoi(held);
}

std::vector<std::string> TestServerRequests(const std::string& name) {
  // The name becomes part of file names below, so anything beyond letters, digits, '-' and '_' is
  // refused, a path separator included.
  if (!ValidScenarioName(name)) {
    ADD_FAILURE() << "\"" << name << "\" is not a scenario name";
    return {};
  }
  // The port itself is not needed; this makes a server that is not running fail the test instead
  // of looking like one that got no requests.
  if (PortFrom(JoinPath(TestServerDir(), L"port"), "the test server") == 0) return {};
  const std::wstring log_dir = JoinPath(TestServerDir(), L"log/");
  // The server counts the requests of each name it is still answering: a client may have its
  // whole answer a moment before the server has written the line.
  const std::wstring inflight = JoinPath(log_dir, FromUtf8(name) + L".inflight");
  // Waits at most 500 times 10 ms, about five seconds, and then reads the log as it stands. An
  // absent or empty counter file counts as no open requests.
  for (int i = 0; i < 500; ++i) {
    const std::string count = ReadBytes(inflight);
    if (count.empty() || count == "0") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<std::string> lines;
  const std::string text = ReadBytes(JoinPath(log_dir, FromUtf8(name) + L".log"));
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::wstring NginxUrl() {
  unsigned port = PortFrom(JoinPath(TestServerDir(), L"nginx/port"), "nginx");
  return port ? LocalUrl(port) : kUnusableUrl;
}

std::wstring RefusingUrl() {
  // The test server holds this port bound without listening, so nothing else can take it.
  unsigned port = PortFrom(JoinPath(TestServerDir(), L"refusing-port"), "the test server");
  return port ? LocalUrl(port) : kUnusableUrl;
}

std::wstring UpdatePublications() {
  std::wstring p = FromUtf8(VRN_UPDATE_PUBLICATIONS);
  // The configured path has no drive; Wine shows the Unix root as drive Z: by default. "/a/b"
  // becomes "Z:\a\b" there and stays as it is on Linux.
  if (PathSeparator == L'\\') p = WithNativeSeparators(L"Z:" + p);
  return p;
}

std::wstring WithNativeSeparators(std::wstring path) {
  // Turns the other platform's separator into this one's: '/' into '\' on Windows, and the reverse
  // on Linux, where a backslash within a file name would be changed too.
  std::replace(path.begin(), path.end(), PathSeparator == L'\\' ? L'/' : L'\\', PathSeparator);
  return path;
}
