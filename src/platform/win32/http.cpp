// Only WinHTTP calls; no rule of the launcher lives here.
//
// The session is asynchronous: a call that waits for the server returns at once, and the
// transfer's own thread waits for its completion in steps of HttpWaitStepMs, asking `proceed`
// between them. A transfer that must end closes its request handle itself, from that same thread,
// which ends what WinHTTP was waiting for; nothing else ever touches the handle.
#include "platform/http.h"

#include "platform/win32/win32.h"

#include <winhttp.h>

#include <new>
#include <vector>

bool OpenHttpSession(const HttpSessionSettings& s) {
  CloseHttpSession();  // a session opened before is not left behind
  HttpSettings = s;
  HINTERNET session = WinHttpOpen(s.user_agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (!session) {
    // Systems before Windows 8.1 know no automatic proxy.
    session = WinHttpOpen(s.user_agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  }
  if (!session) return false;
  HttpSession = session;
  WinHttpSetTimeouts(session, static_cast<int>(s.resolve_timeout_ms), static_cast<int>(s.connect_timeout_ms),
                     static_cast<int>(s.send_timeout_ms), static_cast<int>(s.receive_timeout_ms));
  // Waiting for the response's headers has a time-out of its own (90 s by default); a server that
  // takes the request and says nothing is given up as soon as a silent body would be.
  DWORD response_timeout = s.receive_timeout_ms;
  WinHttpSetOption(session, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_timeout, sizeof response_timeout);
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | 0x2000;  // 0x2000: TLS 1.3
  if (!WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    // Older systems refuse TLS 1.3.
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  return true;
}

void CloseHttpSession() {
  if (!HttpSession) return;
  // Closes the connections WinHTTP keeps for the session too.
  WinHttpCloseHandle(static_cast<HINTERNET>(HttpSession));
  HttpSession = nullptr;
}

bool HttpSplitUrl(const std::wstring& url, HttpTarget& target) {
  // Buffers larger than any host or path the caller accepts, so that the caller's own length
  // limits decide.
  std::vector<wchar_t> host(1024), path(8192);
  URL_COMPONENTS parts = {};
  parts.dwStructSize = sizeof parts;
  parts.lpszHostName = host.data();
  parts.dwHostNameLength = static_cast<DWORD>(host.size());
  parts.lpszUrlPath = path.data();
  parts.dwUrlPathLength = static_cast<DWORD>(path.size());
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return false;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return false;
  HttpTarget t;
  t.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  t.host.assign(host.data(), parts.dwHostNameLength);
  t.port = parts.nPort;
  t.path.assign(path.data(), parts.dwUrlPathLength);
  if (parts.lpszExtraInfo && parts.dwExtraInfoLength > 0) t.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (t.path.empty()) t.path = L"/";
  if (t.host.empty()) return false;
  target = std::move(t);
  return true;
}

namespace {
// What WinHTTP tells about one request, from its own threads or from inside the call that started
// the operation, and the buffer its reads fill. Setting `done` orders the writes before the
// transfer's thread reads them.
struct RequestState {
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // the pending operation ended
  bool ok = false;
  DWORD error = 0;
  DWORD bytes = 0;  // what the last read brought; 0 at the body's end
  std::vector<char> buffer = std::vector<char>(HttpChunkLimit);
  RequestState() = default;
  RequestState(const RequestState&) = delete;
  RequestState& operator=(const RequestState&) = delete;
  ~RequestState() {
    if (done) CloseHandle(done);
  }
};

void CALLBACK OnRequestStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  auto* r = reinterpret_cast<RequestState*>(context);
  if (!r) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      r->ok = true;
      SetEvent(r->done);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      r->ok = true;
      r->bytes = length;
      SetEvent(r->done);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      r->ok = false;
      r->error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
      SetEvent(r->done);
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      delete r;  // nothing is said of the request after this
      break;
    default:
      break;
  }
}

// The connection and request handles of one transfer, closed on every path (never the session),
// and the state the request's completions write to. Once the request reports to OnRequestStatus,
// the state is its own: an operation the close ended may still write to it until the handle has
// closed, which the system says last, and the state is freed then. The transfer does not wait
// for that: some systems end the operation only when its own time-out runs out.
struct RequestHandles {
  RequestState* state = new (std::nothrow) RequestState;
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;
  bool reporting = false;  // the request's completions reach OnRequestStatus with `state`
  RequestHandles() = default;
  RequestHandles(const RequestHandles&) = delete;
  RequestHandles& operator=(const RequestHandles&) = delete;
  ~RequestHandles() {
    if (request) WinHttpCloseHandle(request);  // ends what the request was waiting for
    if (!reporting) delete state;
    if (connection) WinHttpCloseHandle(connection);
  }
};

enum class Wait { Completed, Stopped, Failed };

// Waits for the operation just started on the request, asking `proceed` at every step.
Wait Await(RequestState& r, const HttpCallbacks& callbacks) {
  for (;;) {
    const DWORD waited = WaitForSingleObject(r.done, HttpWaitStepMs);
    if (waited == WAIT_OBJECT_0) return r.ok ? Wait::Completed : Wait::Failed;
    if (waited != WAIT_TIMEOUT) {
      r.error = GetLastError();
      return Wait::Failed;
    }
    if (!callbacks.proceed()) return Wait::Stopped;
  }
}
}  // namespace

HttpOutcome HttpTransfer(const HttpTarget& target, const std::wstring& headers, const HttpCallbacks& callbacks,
                         uint32_t& error, int& opened) {
  error = 0;
  opened = -1;  // WinHTTP keeps its connections to itself
  RequestHandles h;
  if (!h.state || !h.state->done) {
    error = GetLastError();
    return HttpOutcome::NetworkError;
  }
  RequestState& r = *h.state;
  h.connection = WinHttpConnect(static_cast<HINTERNET>(HttpSession), target.host.c_str(), target.port, 0);
  if (h.connection) {
    h.request = WinHttpOpenRequest(h.connection, L"GET", target.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                   WINHTTP_DEFAULT_ACCEPT_TYPES, target.secure ? WINHTTP_FLAG_SECURE : 0);
  }
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(h.state);
  if (!h.request || !WinHttpSetOption(h.request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
      WinHttpSetStatusCallback(h.request, OnRequestStatus,
                               WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                               0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    error = GetLastError();
    return HttpOutcome::NetworkError;
  }
  h.reporting = true;
  const wchar_t* extra = headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str();
  if (!WinHttpSendRequest(h.request, extra, headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA,
                          0, 0, context)) {
    error = GetLastError();
    return HttpOutcome::NetworkError;
  }
  // Sent, then the final response's headers (after any redirect WinHTTP follows).
  Wait waited = Await(r, callbacks);
  if (waited == Wait::Completed) {
    if (!WinHttpReceiveResponse(h.request, nullptr)) {
      error = GetLastError();
      return HttpOutcome::NetworkError;
    }
    waited = Await(r, callbacks);
  }
  if (waited == Wait::Stopped) return HttpOutcome::Done;
  if (waited == Wait::Failed) {
    error = r.error;
    return HttpOutcome::NetworkError;
  }
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(h.request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    error = GetLastError();
    return HttpOutcome::NetworkError;
  }
  // The announced length, when there is one and it reads as a number.
  int64_t length = -1;
  wchar_t text[32];
  DWORD text_size = sizeof text;
  if (WinHttpQueryHeaders(h.request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &text_size,
                          WINHTTP_NO_HEADER_INDEX)) {
    int64_t value = 0;
    bool digits = text_size > 0;
    for (DWORD i = 0; i < text_size / sizeof(wchar_t); ++i) {
      if (text[i] < L'0' || text[i] > L'9' || value > (INT64_MAX - 9) / 10) digits = false;
      if (!digits) break;
      value = value * 10 + (text[i] - L'0');
    }
    if (digits) length = value;
  }
  if (!callbacks.status(status, length)) return HttpOutcome::Done;
  for (;;) {
    if (!callbacks.proceed()) return HttpOutcome::Done;
    if (!WinHttpReadData(h.request, r.buffer.data(), static_cast<DWORD>(r.buffer.size()), nullptr)) {
      error = GetLastError();
      return HttpOutcome::ReadError;
    }
    waited = Await(r, callbacks);
    if (waited == Wait::Stopped) return HttpOutcome::Done;
    if (waited == Wait::Failed) {
      error = r.error;
      return HttpOutcome::ReadError;
    }
    if (r.bytes == 0) return HttpOutcome::Done;
    if (!callbacks.chunk(r.buffer.data(), r.bytes)) return HttpOutcome::Done;
  }
}
