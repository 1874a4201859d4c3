#pragma once
// HTTP: the session shared by every transfer, and one GET primitive.
//
// The primitive only moves bytes: it splits a URL, sends one GET and hands over the response's
// status and body. What a status means, what is logged, when to retry and how long to wait are
// the caller's (the update engine's transfer code), the same on every platform.
#include <cstdint>
#include <functional>
#include <string>

struct HttpSessionSettings {
  std::wstring user_agent;
  uint32_t resolve_timeout_ms = 0;
  uint32_t connect_timeout_ms = 0;
  uint32_t send_timeout_ms = 0;
  uint32_t receive_timeout_ms = 0;
};

// The process-wide session, opened once at start-up and used by every transfer; null until then.
// Windows: the WinHTTP session handle. Linux: &HttpSettings once libcurl is started.
extern void* HttpSession;
// The settings the session was opened with.
extern HttpSessionSettings HttpSettings;

// Opens the process-wide session. Windows: WinHTTP in its asynchronous mode (so that a transfer
// waiting for the server can be ended at once) with the automatic proxy, falling back to the
// default proxy when that open fails; TLS 1.2 and 1.3, falling back to TLS 1.2 alone when the
// option is refused. Linux: libcurl's global start-up; the settings are applied to each transfer,
// TLS 1.2 at least, the proxy from the usual environment variables (http_proxy, https_proxy,
// no_proxy). A session already open is closed first. False when no session could be opened;
// requests then fail and are reported by their callers.
// Both keep connections open between requests and use them again: requests to one server made
// one after the other need one connection, not one each. No connection ever carries two requests
// at once.
bool OpenHttpSession(const HttpSessionSettings& settings);
// Closes the session and every connection it keeps open. Only while no transfer runs; a later
// OpenHttpSession starts afresh.
void CloseHttpSession();

// A URL split into what one request needs.
struct HttpTarget {
  bool secure = false;  // https
  std::wstring host;
  uint16_t port = 0;
  std::wstring path;    // with the query, beginning with "/"
};
// False when the URL does not parse as an http or https URL.
bool HttpSplitUrl(const std::wstring& url, HttpTarget& target);

// The largest piece of body handed over at once.
inline constexpr size_t HttpChunkLimit = 262144;
// The longest a transfer waits for the server before it asks `proceed` again.
inline constexpr int HttpWaitStepMs = 100;

// What a transfer tells its caller, in this order: the final status (once, after any redirect),
// then, while `proceed` allows, the body in pieces of at most HttpChunkLimit bytes.
struct HttpCallbacks {
  // The status and the body's announced length (Content-Length; -1 when there is none). False
  // ends the transfer without reading the body.
  std::function<bool(uint32_t status, int64_t length)> status;
  // Asked before every read of the body and, while the transfer waits for the server (for its
  // status line as for its body), at least every HttpWaitStepMs; false ends the transfer there at
  // once, whatever the system was waiting for. Always on the transfer's own thread.
  std::function<bool()> proceed;
  // One piece of the body; false ends the transfer after it.
  std::function<bool(const char* data, size_t size)> chunk;
};

enum class HttpOutcome {
  Done,          // the body ended, or a callback ended the transfer
  NetworkError,  // no status: connecting, sending or receiving the response failed
  ReadError,     // the status came, then reading the body failed
};
// One GET of `target` with `headers` (complete "Name: value\r\n" lines, or empty), on a
// connection the session keeps or a new one. `error` receives the system's code for NetworkError
// and ReadError (Windows' WinHTTP codes on every platform, e.g. 12029 cannot connect, 12002 timed
// out). `opened` receives the number of connections opened for this request (0 when a kept one
// served it), or -1 when the system does not tell (Windows).
HttpOutcome HttpTransfer(const HttpTarget& target, const std::wstring& headers, const HttpCallbacks& callbacks,
                         uint32_t& error, int& opened);
