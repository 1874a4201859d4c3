// libFuzzer target: what the update engine makes of an HTTP answer (HttpGet, FetchOnce), with the
// platform's transfer replaced by a scripted server that keeps the HttpTransfer contract: the
// status and announced length once, then body pieces while `proceed` allows, each ending the
// transfer when a callback says so; or a network failure before the status, or a read failure
// after it. The input is the script. Besides crashes and sanitizer reports, it stops when:
//  - the request headers are not the Range and no-cache lines asked for, in whole CRLF lines;
//  - the result is not the one the status, the announced length, a stop request or a failure
//    call for (transfer.h), or an over-long URL reaches the network;
//  - the sink sees a status other than 200 or 206, or bytes other than the body, in another order;
//  - FetchOnce keeps more than SignedTextLimit bytes, or not exactly the pieces that fit.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/options.h"
#include "base/run_state.h"
#include "platform/errors.h"
#include "platform/http.h"
#include "update/transfer.h"

namespace {
void Require(bool condition) {
  if (!condition) std::abort();
}

enum class Failure { None, Network, Read };

// What the scripted server does for one request. The pieces point into the input's texts or into
// one long pattern, so that a body of megabytes costs no copy.
struct Script {
  Failure failure = Failure::None;
  uint32_t status = 200;
  int64_t announced = -1;
  std::vector<std::string> texts;
  std::vector<std::string_view> pieces;
  size_t read_failure_at = 0;   // the read before this piece fails (Failure::Read)
  size_t cancel_at = SIZE_MAX;  // a stop request arrives before this piece is asked for
};

// What happened during one request.
struct Seen {
  int transfers = 0;
  std::wstring headers;
  HttpTarget target;
  size_t pieces_sent = 0;
  uint64_t bytes_sent = 0;
};

// The request of the current input; both live on its stack.
const Script* Current = nullptr;
Seen* Record = nullptr;

const std::string& Pattern() {
  static const std::string text = [] {
    std::string t(HttpChunkLimit, '\0');
    for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<char>('a' + i % 23);
    return t;
  }();
  return text;
}

const uint32_t InterestingStatuses[] = {200, 206, 404, 410, 416, 429, 503, 204, 301, 302, 304, 400, 403, 408, 500, 0, 100, 199};

void MakeScript(FuzzedDataProvider& input, Script& s) {
  const int failure = input.ConsumeIntegralInRange(0, 7);
  s.failure = failure == 0 ? Failure::Network : failure == 1 ? Failure::Read : Failure::None;
  s.status = input.ConsumeBool() ? input.PickValueInArray(InterestingStatuses) : input.ConsumeIntegral<uint32_t>();
  s.announced = input.ConsumeBool() ? -1 : input.ConsumeIntegralInRange<int64_t>(0, 3 * HttpChunkLimit);
  // Now and then pieces of up to the largest size, enough to pass SignedTextLimit.
  const bool large = input.ConsumeIntegralInRange(0, 31) == 0;
  const size_t count = input.ConsumeIntegralInRange<size_t>(0, 6);
  s.texts.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    if (large) {
      s.pieces.push_back(std::string_view(Pattern()).substr(0, input.ConsumeIntegralInRange<size_t>(1, HttpChunkLimit)));
    } else {
      s.texts.push_back(input.ConsumeRandomLengthString(64));
      if (s.texts.back().empty()) s.texts.back() = "x";
      s.pieces.push_back(s.texts.back());
    }
  }
  s.read_failure_at = input.ConsumeIntegralInRange<size_t>(0, count);
  if (input.ConsumeBool()) s.cancel_at = input.ConsumeIntegralInRange<size_t>(0, count);
}
}  // namespace

// The scripted platform: no URL library, no network.
bool HttpSplitUrl(const std::wstring& url, HttpTarget& target) {
  const size_t scheme = url.find(L"://");
  if (scheme == std::wstring::npos) return false;
  const size_t slash = url.find(L'/', scheme + 3);
  HttpTarget t;
  t.secure = url.compare(0, scheme, L"https") == 0;
  t.host = url.substr(scheme + 3, slash == std::wstring::npos ? std::wstring::npos : slash - scheme - 3);
  t.port = t.secure ? 443 : 80;
  t.path = slash == std::wstring::npos ? L"/" : url.substr(slash);
  if (t.host.empty()) return false;
  target = t;
  return true;
}

HttpOutcome HttpTransfer(const HttpTarget& target, const std::wstring& headers, const HttpCallbacks& callbacks,
                         uint32_t& error, int& opened) {
  Seen& seen = *Record;
  const Script& script = *Current;
  ++seen.transfers;
  seen.headers = headers;
  seen.target = target;
  error = 0;
  opened = -1;
  if (script.failure == Failure::Network) {
    error = ErrorHttpCannotConnect;
    return HttpOutcome::NetworkError;
  }
  if (!callbacks.status(script.status, script.announced)) return HttpOutcome::Done;
  for (size_t i = 0;; ++i) {
    if (i == script.cancel_at) CancelRequested.store(true);
    if (!callbacks.proceed()) return HttpOutcome::Done;
    if (script.failure == Failure::Read && i == script.read_failure_at) {
      error = ErrorHttpConnectionError;
      return HttpOutcome::ReadError;
    }
    if (i == script.pieces.size()) return HttpOutcome::Done;
    const std::string_view piece = script.pieces[i];
    ++seen.pieces_sent;
    seen.bytes_sent += piece.size();
    if (!callbacks.chunk(piece.data(), piece.size())) return HttpOutcome::Done;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  CancelRequested.store(false);
  Script script;
  Seen seen;
  Current = &script;
  Record = &seen;
  const bool fetch_once = input.ConsumeBool();
  // Now and then a host or a path around the longest the platform takes.
  const size_t host_length = input.ConsumeIntegralInRange(0, 15) == 0 ? input.ConsumeIntegralInRange(250, 260) : 0;
  const size_t path_length = input.ConsumeIntegralInRange(0, 15) == 0 ? input.ConsumeIntegralInRange(2030, 2050) : 0;
  const uint64_t range_start = input.ConsumeBool() ? 0 : input.ConsumeIntegral<uint64_t>();
  const bool no_cache = input.ConsumeBool();
  // The sink stops the transfer at this piece (SIZE_MAX: never).
  const size_t sink_stop_at = input.ConsumeBool() ? SIZE_MAX : input.ConsumeIntegralInRange<size_t>(0, 6);
  MakeScript(input, script);

  const std::wstring host = host_length > 0 ? std::wstring(host_length, L'h') : L"updates.example.invalid";
  LaunchOptions.UpdateSource = L"https://" + host + L"/embers/";
  const std::wstring path = path_length > 0 ? std::wstring(path_length, L'p') : L"f/0123.zst";
  const bool reachable = host.size() < 256 && path.size() + 8 < 2048;

  if (fetch_once) {
    std::string body = "stale";
    const bool ok = FetchOnce(path, body);
    if (!reachable) {
      Require(!ok && seen.transfers == 0);
      return 0;
    }
    Require(seen.transfers == 1);
    Require(seen.headers == L"Cache-Control: no-cache\r\nPragma: no-cache\r\n");
    // The body is the pieces sent, in order, up to the first that does not fit.
    Require(body.size() <= SignedTextLimit);
    size_t kept = 0, i = 0;
    while (i < seen.pieces_sent && kept + script.pieces[i].size() <= SignedTextLimit) {
      Require(body.compare(kept, script.pieces[i].size(), script.pieces[i]) == 0);
      kept += script.pieces[i++].size();
    }
    Require(body.size() == kept);
    if (ok) Require(script.status == 200 || script.status == 206);
    return 0;
  }

  size_t pieces_sunk = 0;
  bool sink_stopped = false;
  const HttpResult result =
      HttpGet(path, range_start, no_cache, [&](const char* bytes, uint64_t length, uint32_t status) {
        // The body itself, piece by piece, with the status, and only after 200 or 206.
        Require(status == script.status && (status == 200 || status == 206));
        Require(pieces_sunk < seen.pieces_sent && pieces_sunk + 1 == seen.pieces_sent);
        Require(std::string_view(bytes, static_cast<size_t>(length)) == script.pieces[pieces_sunk]);
        if (pieces_sunk++ == sink_stop_at) {
          sink_stopped = true;
          return false;
        }
        return true;
      });
  if (!reachable) {
    Require(result == HttpFailed && seen.transfers == 0);
    return 0;
  }
  Require(seen.transfers == 1);
  Require(seen.target.host == host && seen.target.path == L"/embers/" + path);
  Require(pieces_sunk == seen.pieces_sent);

  std::wstring headers;
  if (range_start > 0) headers += L"Range: bytes=" + std::to_wstring(range_start) + L"-\r\n";
  if (no_cache) headers += L"Cache-Control: no-cache\r\nPragma: no-cache\r\n";
  Require(seen.headers == headers);

  HttpResult expected;
  if (script.failure == Failure::Network) {
    expected = HttpFailed;
  } else {
    switch (script.status) {
      case 200: case 206: expected = HttpOk; break;
      case 404: case 410: expected = HttpNotFound; break;
      case 416: expected = HttpRangeNotSatisfiable; break;
      case 429: case 503: expected = HttpBusy; break;
      // Another 4xx will not change when asked again; a 408 (the server tired of waiting) may.
      default: expected = script.status >= 400 && script.status < 500 && script.status != 408 ? HttpRefused : HttpFailed; break;
    }
    if (expected == HttpOk) {
      if (CancelRequested.load()) {
        expected = HttpCancelled;
      } else if (!sink_stopped && script.failure == Failure::Read) {
        expected = HttpFailed;
      } else if (!sink_stopped && script.announced >= 0 && seen.bytes_sent < static_cast<uint64_t>(script.announced)) {
        // A body that ends before its announced length is a broken read.
        expected = HttpFailed;
      }
    }
  }
  Require(result == expected);
  return 0;
}
