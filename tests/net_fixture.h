#pragma once
// What the transfer and download tests share: the HTTP session with short time-outs, the update
// source pointed at the test server, recorded waits, and a log.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <random>
#include <string>

#include "base/options.h"
#include "base/paths.h"
#include "base/run_state.h"
#include "platform/http.h"
#include "platform/unicode.h"
#include "support/test_support.h"

// The receive time-out of the tests' session: a server that stalls longer fails the transfer.
inline constexpr uint32_t TestReceiveTimeoutMs = 3000;

inline HttpSessionSettings TestHttpSettings() {
  HttpSessionSettings s;
  s.user_agent = L"VRN_Launcher/test";
  s.resolve_timeout_ms = 5000;
  s.connect_timeout_ms = 5000;
  s.send_timeout_ms = 5000;
  s.receive_timeout_ms = TestReceiveTimeoutMs;
  return s;
}

// The tests' session, opened unless it is open.
inline void OpenTestHttpSession() {
  if (!HttpSession) ASSERT_TRUE(OpenHttpSession(TestHttpSettings()));
}

// A session that keeps no connection from earlier requests: the next request opens one.
inline void ReopenTestHttpSession() {
  CloseHttpSession();
  OpenTestHttpSession();
}

// Each test serves its files from a folder of its own under the test server's root, named after
// the test, and talks to the server through a scenario of its own.
struct NetTest : ::testing::Test {
  OsCallsGuard calls;
  LogCapture log;
  Options saved_options = LaunchOptions;
  std::string name;       // unique per test: the scenario's name and the served folder
  std::wstring served;    // TestServerRoot() + name + separator

  void SetUp() override {
    OpenTestHttpSession();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The server's counters outlive a test run: a name of its own for every run of a test.
    name = std::string(info->test_suite_name()) + "-" + info->name() + "-" + std::to_string(PlatformTag()) + "-" +
           std::to_string(std::random_device()() % 1000000);
    std::replace(name.begin(), name.end(), '/', '-');  // a parameterized test's name holds slashes
    served = JoinPath(TestServerRoot(), FromUtf8(name)) + PathSeparator;
    CreateFolderTree(served);
    RecordSleeps();
    CancelRequested = false;
    WorkDone = 0;
    WorkTotal = 0;
    LaunchOptions.BusyPauseSeconds = 1;
    LaunchOptions.AutoMode = false;
    Serve("");
  }
  void TearDown() override {
    CancelRequested = false;
    LaunchOptions = saved_options;
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(served), ignored);
  }
  // Points UpdateSource at the served folder through the test server with these faults
  // ("busy=3", "cut=1000,extra=5"; empty for none). The scenario's first request opens a
  // connection of its own, as a launcher that starts does: a connection kept from an earlier
  // request, which the server closes as it drops a request, is tried again at once by the
  // client on a new one (tests of its own show that), and would take one of the faults counted.
  void Serve(const std::string& faults) {
    ReopenTestHttpSession();
    LaunchOptions.UpdateSource = TestServerUrl(faults.empty() ? name : name + "," + faults) + FromUtf8(name) + L"/";
  }
  // The same folder through nginx.
  void ServeWithNginx() {
    ReopenTestHttpSession();
    LaunchOptions.UpdateSource = NginxUrl() + FromUtf8(name) + L"/";
  }
  std::vector<std::string> Requests() { return TestServerRequests(name); }
  // The log's messages so far, with their time cut off; the log stays open.
  std::vector<std::string> LogLines() { return LogFileMessages(log.file); }
  static int PlatformTag() { return PathSeparator == L'\\' ? 2 : 1; }
};

// How long the recorded waits add up to, in ms.
inline uint64_t RecordedWaitMs() {
  uint64_t total = 0;
  for (uint32_t ms : RecordedSleeps) total += ms;
  return total;
}
