// The transfer code against a real HTTP server: status mapping, ranges, chunks, waits and retries.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/texts.h"
#include "net_fixture.h"
#include "platform/errors.h"
#include "update/transfer.h"

namespace {
struct TransferTest : NetTest {};

// Collects a whole body and the size of its largest chunk.
struct Collected {
  std::string body;
  uint64_t largest = 0;
  uint32_t status = 0;
  size_t chunks = 0;
};
BodySink Collect(Collected& c) {
  return [&c](const char* data, uint64_t size, uint32_t status) {
    c.body.append(data, static_cast<size_t>(size));
    c.largest = std::max(c.largest, size);
    c.status = status;
    ++c.chunks;
    return true;
  };
}

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}
}  // namespace

TEST_F(TransferTest, RangesStatusesAndChunks) {
  const std::string content = Pattern(700000);
  WriteBytes(served + L"file.bin", content);

  // The whole file, without a Range header, in pieces of at most 256 KiB.
  Collected whole;
  EXPECT_EQ(HttpGet(L"file.bin", 0, false, Collect(whole)), HttpOk);
  EXPECT_EQ(whole.body, content);
  EXPECT_EQ(whole.status, 200u);
  EXPECT_LE(whole.largest, 262144u);
  // From an offset: 206 and the rest; with no-cache the cache headers go along.
  Collected rest;
  EXPECT_EQ(HttpGet(L"file.bin", 123456, true, Collect(rest)), HttpOk);
  EXPECT_EQ(rest.body, content.substr(123456));
  EXPECT_EQ(rest.status, 206u);
  const std::vector<std::string> requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].find("range=- cache=- status=200"), std::string::npos) << requests[0];
  EXPECT_NE(requests[1].find("range=123456 cache=no-cache status=206"), std::string::npos) << requests[1];

  // Answers that carry no body for the caller.
  const struct {
    std::string faults;
    uint64_t start;
    HttpResult result;
  } cases[] = {{"status=404", 0, HttpNotFound},   {"status=410", 0, HttpNotFound}, {"", 700000, HttpRangeNotSatisfiable},
               {"busy=1", 0, HttpBusy},           {"busy429=1", 0, HttpBusy},      {"status=500", 0, HttpFailed},
               {"status=403", 0, HttpRefused},    {"status=401", 0, HttpRefused},  {"status=408", 0, HttpFailed}};
  for (const auto& c : cases) {
    Serve(c.faults);
    Collected none;
    EXPECT_EQ(HttpGet(L"file.bin", c.start, false, Collect(none)), c.result) << c.faults;
    EXPECT_EQ(none.chunks, 0u) << c.faults;
  }
  // A missing file is a 404 too.
  Serve("");
  Collected missing;
  EXPECT_EQ(HttpGet(L"nothing.bin", 0, false, Collect(missing)), HttpNotFound);

  const std::vector<std::string> lines = LogLines();
  for (const char* status : {"500", "403", "401", "408"}) {
    EXPECT_TRUE(Contains(lines, std::string("http: file.bin -> status ") + status)) << status;
  }
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("http:", 0) == 0; }), 4)
      << "busy, missing and 416 answers are not logged here";
}

TEST_F(TransferTest, NetworkFailuresAreLoggedWithTheSystemCode) {
  WriteBytes(served + L"file.bin", Pattern(300000));
  Collected c;
  // Nothing listens.
  LaunchOptions.UpdateSource = RefusingUrl();
  EXPECT_EQ(HttpGet(L"file.bin", 0, false, Collect(c)), HttpFailed);
  // The connection is closed before any answer.
  Serve("drop=1");
  EXPECT_EQ(HttpGet(L"file.bin", 0, false, Collect(c)), HttpFailed);
  // The body stops after 1000 of its 300000 bytes.
  Serve("cut=1000");
  Collected cut;
  EXPECT_EQ(HttpGet(L"file.bin", 0, false, Collect(cut)), HttpFailed);
  EXPECT_LE(cut.body.size(), 1000u);
  // The body stalls past the receive time-out.
  Serve("stall=" + std::to_string(TestReceiveTimeoutMs / 1000 + 3));
  EXPECT_EQ(HttpGet(L"file.bin", 0, false, Collect(c)), HttpFailed);
  // The connection is taken, and nothing ever comes back.
  Serve("silent=1");
  EXPECT_EQ(HttpGet(L"file.bin", 0, false, Collect(c)), HttpFailed);
  // An address that does not parse.
  LaunchOptions.UpdateSource = L"nu este un url/";
  EXPECT_EQ(HttpGet(L"file.bin", 0, false, Collect(c)), HttpFailed);

  const std::vector<std::string> lines = LogLines();
  EXPECT_TRUE(Contains(lines, "http: file.bin -> eroare de retea " + std::to_string(ErrorHttpCannotConnect)))
      << testing::PrintToString(lines);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("http: file.bin -> eroare de retea ", 0) == 0; }),
            3)
      << testing::PrintToString(lines);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("http: citire intrerupta file.bin (eroare ", 0) == 0; }),
            2)
      << testing::PrintToString(lines);
  EXPECT_TRUE(Contains(lines, "url invalid: nu este un url/file.bin"));
}

TEST_F(TransferTest, AStopIsSeenBeforeTheNextRead) {
  WriteBytes(served + L"file.bin", Pattern(2 * 1048576));
  // Set while the first piece is taken: no further piece comes.
  size_t pieces = 0;
  EXPECT_EQ(HttpGet(L"file.bin", 0, false,
                    [&](const char*, uint64_t, uint32_t) {
                      ++pieces;
                      CancelRequested = true;
                      return true;
                    }),
            HttpCancelled);
  EXPECT_EQ(pieces, 1u);
  // Already set: the answer's status is read, but no body.
  Collected none;
  EXPECT_EQ(HttpGet(L"file.bin", 0, false, Collect(none)), HttpCancelled);
  EXPECT_EQ(none.chunks, 0u);
  // A stop is never logged as a failure.
  for (const std::string& line : LogLines()) EXPECT_EQ(line.find("http:"), std::string::npos) << line;
}

// A stop that comes while the request waits for the server, before its status line or in a
// stalled body, ends it there and as a stop: the server would keep it waiting far past the
// receive time-out, which would end it as a failure.
TEST_F(TransferTest, AStopEndsARequestThatWaitsForTheServer) {
  const struct {
    const char* fault;
    bool halt;  // the download phase's halt, else the player's close
  } cases[] = {{"silent=1", false}, {"silent=1", true}, {"stall=120", false}, {"stall=120", true}};
  int held = 0;
  for (const auto& c : cases) {
    // A file of its own for each row: the server counts its faults per file.
    const std::wstring file = L"file" + std::to_wstring(held) + L".bin";
    WriteBytes(served + file, Pattern(300000));
    const std::string row = std::string(c.fault) + (c.halt ? " halt" : " close");
    Serve(c.fault);
    DownloadHalt halt;
    // Raised once the server holds the request: the client is waiting by then.
    std::thread stopper([&] {
      for (int i = 0; i < 3000 && TestServerHeld(name) == held; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (c.halt) halt.raised = true;
      else CancelRequested = true;
    });
    Collected none;
    EXPECT_EQ(HttpGet(file, 0, false, Collect(none), &halt), HttpCancelled) << row;
    stopper.join();
    CancelRequested = false;
    EXPECT_EQ(none.chunks, 0u) << row;
    EXPECT_EQ(TestServerHeld(name), ++held) << row;
  }
  for (const std::string& line : LogLines()) EXPECT_EQ(line.find("http:"), std::string::npos) << line;
}

// Linux counts the connections it opens; WinHTTP keeps its pool to itself, and nothing is
// counted there.
TEST_F(TransferTest, RequestsOneAfterTheOtherUseOneConnectionUntilTheSessionCloses) {
  const std::string content = Pattern(300000);
  WriteBytes(served + L"file.bin", content);
  ServeWithNginx();  // a session that keeps no connection yet
  uint64_t before = 0, after = 0;
  ConnectionsOpened(before);
  for (uint64_t start : {0u, 1000u, 250000u, 0u, 299999u}) {
    Collected c;
    EXPECT_EQ(HttpGet(L"file.bin", start, start == 0, Collect(c)), HttpOk) << start;
    EXPECT_EQ(c.body, content.substr(start)) << start;
    EXPECT_EQ(c.status, start == 0 ? 200u : 206u) << start;
  }
  if (PlatformTag() == 2) {
    EXPECT_FALSE(ConnectionsOpened(after));
    GTEST_SKIP() << "WinHTTP does not tell how many connections it opened";
  }
  ASSERT_TRUE(ConnectionsOpened(after));
  EXPECT_EQ(after - before, 1u) << "five requests, one after the other, on one connection";

  // The close lets go of the kept connection: the next request opens one, the one after it not.
  ReopenTestHttpSession();
  for (uint64_t expected : {after + 1, after + 1}) {
    Collected c;
    EXPECT_EQ(HttpGet(L"file.bin", 0, false, Collect(c)), HttpOk);
    EXPECT_EQ(c.body, content);
    uint64_t now = 0;
    ASSERT_TRUE(ConnectionsOpened(now));
    EXPECT_EQ(now, expected);
  }
}

// A kept connection the server closes, and a body cut short, cost the next request a new
// connection and nothing else.
TEST_F(TransferTest, AConnectionTheServerClosedIsReplacedByANewOne) {
  if (PlatformTag() == 2) GTEST_SKIP() << "WinHTTP does not tell how many connections it opened";
  const std::string content = Pattern(300000);
  WriteBytes(served + L"a.bin", content);
  WriteBytes(served + L"b.bin", content);
  auto opened = [] {
    uint64_t n = 0;
    EXPECT_TRUE(ConnectionsOpened(n));
    return n;
  };
  auto answers_to_b = [this] {
    std::vector<std::string> out;
    for (const std::string& r : Requests()) {
      if (r.find("/b.bin ") != std::string::npos) out.push_back(r.substr(r.find("status=")));
    }
    return out;
  };

  // The first request for b.bin reaches the server on the connection a.bin left open, and the
  // server closes it without an answer: the request is sent again at once on a new connection.
  Serve("drop=1,only=b.bin");
  Collected a;
  EXPECT_EQ(HttpGet(L"a.bin", 0, false, Collect(a)), HttpOk);
  EXPECT_EQ(a.body, content);
  const uint64_t after_a = opened();
  Collected b;
  EXPECT_EQ(HttpGet(L"b.bin", 0, false, Collect(b)), HttpOk);
  EXPECT_EQ(b.body, content);
  EXPECT_EQ(opened(), after_a + 1);
  EXPECT_EQ(answers_to_b(), (std::vector<std::string>{"status=0 sent=0", "status=200 sent=300000"}));

  // A body that stops after 1000 bytes closes its connection: the resumed request opens a new
  // one, which the next request uses again.
  Serve("cut=1000,only=b.bin");
  Collected first;
  EXPECT_EQ(HttpGet(L"a.bin", 0, false, Collect(first)), HttpOk);
  Collected cut;
  EXPECT_EQ(HttpGet(L"b.bin", 0, false, Collect(cut)), HttpFailed);
  ASSERT_LE(cut.body.size(), 1000u);
  const uint64_t after_cut = opened();
  Collected rest;
  EXPECT_EQ(HttpGet(L"b.bin", cut.body.size(), false, Collect(rest)), HttpOk);
  EXPECT_EQ(cut.body + rest.body, content);
  EXPECT_EQ(opened(), after_cut + 1);
  Collected again;
  EXPECT_EQ(HttpGet(L"a.bin", 0, false, Collect(again)), HttpOk);
  EXPECT_EQ(again.body, content);
  EXPECT_EQ(opened(), after_cut + 1);
}

TEST_F(TransferTest, SignedTextWaitsOutABusyServer) {
  WriteBytes(served + L"manifest.txt", "VRN-MANIFEST 1\n");
  Serve("busy=3");
  std::string body;
  EXPECT_EQ(FetchSignedText(L"manifest.txt", body), 0);
  EXPECT_EQ(body, "VRN-MANIFEST 1\n");
  // Three waits of BusyPauseSeconds (1 s here) in 100 ms steps, and no connection retry.
  EXPECT_EQ(RecordedSleeps, std::vector<uint32_t>(30, 100));
  const std::vector<std::string> lines = LogLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "[stare] " + Utf8Text(TextId::BusyRetry, 1)),
            1)
      << "the text is the same each time, so it is logged once";
  EXPECT_EQ(Requests().size(), 4u);
}

TEST_F(TransferTest, SignedTextGivesUpAfterFourConnectionFailures) {
  LaunchOptions.UpdateSource = RefusingUrl();
  std::string body = "stale";
  EXPECT_EQ(FetchSignedText(L"manifest.txt", body), ErrServer);
  EXPECT_TRUE(body.empty());
  // Waits of 2, 4 and 6 s.
  EXPECT_EQ(RecordedSleeps, std::vector<uint32_t>(120, 100));
  const std::vector<std::string> lines = LogLines();
  std::vector<std::string> states;
  for (const std::string& l : lines) {
    if (l.rfind("[stare] ", 0) == 0) states.push_back(l.substr(8));
  }

  EXPECT_EQ(states, (std::vector<std::string>{
                        Utf8Text(TextId::ConnectRetry, 1), Utf8Text(TextId::ConnectRetry, 2),
                        Utf8Text(TextId::ConnectRetry, 3),
                        Utf8Text(TextId::CannotConnect)}));
  EXPECT_EQ(RunState.Status, static_cast<uint32_t>(StatusFailed));
}

TEST_F(TransferTest, SignedTextSizeLimitAndMissingManifest) {
  WriteBytes(served + L"exact.txt", std::string(SignedTextLimit, 'm'));
  WriteBytes(served + L"over.txt", std::string(SignedTextLimit + 1, 'm'));
  std::string body;
  EXPECT_EQ(FetchSignedText(L"exact.txt", body), 0);
  EXPECT_EQ(body.size(), SignedTextLimit);
  EXPECT_EQ(FetchSignedText(L"over.txt", body), ErrManifest);
  EXPECT_EQ(FetchSignedText(L"missing.txt", body), ErrServer);
  // One attempt each: neither is retried.
  EXPECT_EQ(Requests().size(), 3u);
  EXPECT_TRUE(RecordedSleeps.empty());
  const std::vector<std::string> lines = LogLines();
  EXPECT_TRUE(Contains(lines, "EROARE 2: Manifestul de pe server e prea mare. Nu schimb nimic."));
  EXPECT_TRUE(Contains(lines, "EROARE 3: " + Utf8Text(TextId::NoManifestYet)));

  // The one-shot fetch keeps what fits and says yes; the signature check refuses such a body.
  EXPECT_TRUE(FetchOnce(L"exact.txt", body));
  EXPECT_EQ(body.size(), SignedTextLimit);
  EXPECT_TRUE(FetchOnce(L"over.txt", body));
  EXPECT_GT(body.size(), 0u);
  EXPECT_LE(body.size(), SignedTextLimit);
  EXPECT_EQ(body, std::string(body.size(), 'm'));
  EXPECT_FALSE(FetchOnce(L"missing.txt", body));
}

TEST_F(TransferTest, BusyLimitAndAStopDuringAWait) {
  WriteBytes(served + L"manifest.txt", "x");
  // In --auto mode 20 busy answers are waited out, the 21st ends the fetch.
  LaunchOptions.AutoMode = true;
  Serve("busy=21");
  std::string body;
  EXPECT_EQ(FetchSignedText(L"manifest.txt", body), ErrServer);
  EXPECT_EQ(RecordedSleeps.size(), 200u);
  EXPECT_TRUE(Contains(LogLines(), "EROARE 3: " + Utf8Text(TextId::ServerBusy)));

  // Closing the window during a wait ends it within one step, without an error.
  OsCalls.sleep_ms = [](uint32_t ms) {
    RecordedSleeps.push_back(ms);
    if (RecordedSleeps.size() == 3) CancelRequested = true;
  };
  RecordedSleeps.clear();
  Serve("busy=5");
  EXPECT_EQ(FetchSignedText(L"manifest.txt", body), ErrStopped);
  EXPECT_EQ(RecordedSleeps.size(), 3u);
  EXPECT_FALSE(SleepUnlessStopped(1000));
  EXPECT_EQ(RecordedSleeps.size(), 3u) << "a stop already requested sleeps no more";
}
