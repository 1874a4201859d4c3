#include "update/transfer.h"

#include <atomic>

#include "base/log.h"
#include "base/options.h"
#include "base/run_state.h"
#include "base/texts.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/http.h"

namespace {
// The longest host name and path WinHTTP's URL splitting takes.
constexpr size_t HostLimit = 256;
constexpr size_t PathLimit = 2048;

// The 100 ms steps of every wait, each preceded by a look at the stop requests.
bool WaitInSteps(int64_t ms, const DownloadHalt* halt = nullptr) {
  for (int64_t elapsed = 0; elapsed < ms; elapsed += 100) {
    if (StopNow(halt) != StopReason::None) return false;
    SleepMs(100);
  }
  return StopNow(halt) == StopReason::None;
}

// The connections HttpGet's requests opened, once the system told for one of them.
std::atomic<uint64_t> Opened{0};
std::atomic<bool> OpenedKnown{false};

// A sink that keeps the body in memory up to SignedTextLimit; `too_large` tells whether more came.
BodySink CollectInto(std::string& body, bool& too_large) {
  return [&body, &too_large](const char* data, uint64_t size, uint32_t) {
    if (body.size() + size > SignedTextLimit) {
      too_large = true;
      return false;
    }
    body.append(data, static_cast<size_t>(size));
    return true;
  };
}
}  // namespace

bool ConnectionsOpened(uint64_t& count) {
  count = Opened.load();
  return OpenedKnown.load();
}

void LogConnectionsSince(const char* what, uint64_t since) {
  if (uint64_t now = 0; ConnectionsOpened(now)) Log(L"%hs: conexiuni deschise: %llu", what, now - since);
}

int BusyLimit() { return LaunchOptions.AutoMode ? 20 : 240; }

HttpResult HttpGet(const std::wstring& path, uint64_t range_start, bool no_cache, const BodySink& sink,
                   const DownloadHalt* halt) {
  const std::wstring url = LaunchOptions.UpdateSource + path;
  HttpTarget target;
  if (!HttpSplitUrl(url, target) || target.host.size() >= HostLimit || target.path.size() >= PathLimit) {
    Log(L"url invalid: %ls", url);
    return HttpFailed;
  }
  std::wstring headers;
  if (range_start > 0) headers += L"Range: bytes=" + std::to_wstring(range_start) + L"-\r\n";
  if (no_cache) headers += L"Cache-Control: no-cache\r\nPragma: no-cache\r\n";

  HttpResult result = HttpOk;
  uint32_t status = 0;
  int64_t announced = -1;  // the body's length as the server announced it
  uint64_t received = 0;
  bool stopped_by_sink = false;
  HttpCallbacks callbacks;
  callbacks.status = [&](uint32_t code, int64_t length) {
    status = code;
    announced = length;
    switch (code) {
      case 200: case 206: return true;
      case 404: case 410: result = HttpNotFound; return false;
      case 416: result = HttpRangeNotSatisfiable; return false;
      case 429: case 503: result = HttpBusy; return false;
      default:
        Log(L"http: %ls -> status %lu", path, code);
        // 408: the server gave up waiting for this request, which the next may not make it do.
        result = code >= 400 && code < 500 && code != 408 ? HttpRefused : HttpFailed;
        return false;
    }
  };
  // A halt, unlike the player's close, lets the piece already on its way be taken first: bytes
  // that came are written, and the next run does not fetch them again. A transfer that gets no
  // piece ends at the next look after that.
  bool halt_seen = false;
  callbacks.proceed = [&] {
    switch (StopNow(halt)) {
      case StopReason::None:
        return true;
      case StopReason::Halted:
        if (halt_seen) break;
        halt_seen = true;
        return true;
      case StopReason::Closed:
        break;
    }
    result = HttpCancelled;
    return false;
  };
  callbacks.chunk = [&](const char* data, size_t size) {
    received += size;
    stopped_by_sink = !sink(data, size, status);
    // A halt that came while this piece was on its way has let it be taken: no other follows.
    if (!stopped_by_sink && (halt_seen || StopNow(halt) == StopReason::Halted)) {
      result = HttpCancelled;
      return false;
    }
    return !stopped_by_sink;
  };

  uint32_t error = 0;
  int opened = -1;
  const HttpOutcome outcome = HttpTransfer(target, headers, callbacks, error, opened);
  if (opened >= 0) {
    Opened.fetch_add(static_cast<uint64_t>(opened));
    OpenedKnown.store(true);
  }
  switch (outcome) {
    case HttpOutcome::Done:
      // A connection that closes before the announced end is a broken read, not an end: some
      // clients report it as one and some as the other.
      if (result == HttpOk && !stopped_by_sink && announced >= 0 && received < static_cast<uint64_t>(announced)) {
        Log(L"http: citire intrerupta %ls (eroare %lu)", path, ErrorHttpConnectionError);
        return HttpFailed;
      }
      return result;
    case HttpOutcome::NetworkError:
      Log(L"http: %ls -> eroare de retea %lu", path, error);
      return HttpFailed;
    case HttpOutcome::ReadError:
      Log(L"http: citire intrerupta %ls (eroare %lu)", path, error);
      return HttpFailed;
  }
  return HttpFailed;
}

namespace {
// FetchSignedText, and with `there` FetchSignedTextIfThere.
int FetchText(const std::wstring& path, std::string& body, bool* there) {
  if (there) *there = true;
  int busy = 0, failures = 0, delay_ms = 0;
  for (;;) {
    body.clear();
    bool too_large = false;
    const HttpResult result = HttpGet(path, 0, true, CollectInto(body, too_large));
    if (result == HttpCancelled) return ErrStopped;
    if (result == HttpOk && !too_large) return 0;
    if (too_large) {
      // A signature that may be missing is only one choice among two: a body past the limit (a
      // host that answers every path with a page) is one that does not verify, and the other
      // is tried.
      if (there) {
        body.clear();
        return 0;
      }
      return ReportError(ErrManifest, Text(TextId::ManifestTooLarge));
    }
    if (result == HttpBusy) {
      if (++busy > BusyLimit()) return ReportError(ErrServer, Text(TextId::ServerBusy));
      if (!WaitWhileBusy()) return ErrStopped;
      continue;
    }
    if (there && (result == HttpNotFound || result == HttpRefused)) {
      body.clear();
      *there = false;
      return 0;
    }
    if (result == HttpNotFound) {
      return ReportError(ErrServer, Text(TextId::NoManifestYet));
    }
    delay_ms += 2000;
    if (delay_ms > 6000) {
      return ReportError(ErrServer, Text(TextId::CannotConnect));
    }
    ++failures;
    SetStatus(StatusConnecting, FormatText(Text(TextId::ConnectRetry), failures), -1.0);
    if (!WaitInSteps(delay_ms)) return ErrStopped;
  }
}

}  // namespace

int FetchSignedText(const std::wstring& path, std::string& body) { return FetchText(path, body, nullptr); }

int FetchSignedTextIfThere(const std::wstring& path, std::string& body, bool& there) {
  return FetchText(path, body, &there);
}

bool FetchOnce(const std::wstring& path, std::string& body) {
  body.clear();
  bool too_large = false;
  return HttpGet(path, 0, true, CollectInto(body, too_large)) == HttpOk;
}

bool WaitWhileBusy(const DownloadHalt* halt) {
  const int seconds = LaunchOptions.BusyPauseSeconds;
  SetStatus(StatusWaiting, FormatText(Text(TextId::BusyRetry), seconds), -1.0);
  return WaitInSteps(static_cast<int64_t>(seconds) * 1000, halt);
}

bool SleepUnlessStopped(int ms, const DownloadHalt* halt) { return WaitInSteps(ms, halt); }
