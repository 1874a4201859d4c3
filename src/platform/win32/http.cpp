// Only WinHTTP calls; no rule of the launcher lives here.
#include "platform/http.h"

#include "platform/win32/win32.h"

#include <winhttp.h>

#include <vector>

bool OpenHttpSession(const HttpSessionSettings& s) {
  CloseHttpSession();  // a session opened before is not left behind
  HttpSettings = s;
  HINTERNET session = WinHttpOpen(s.user_agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) {
    // Systems before Windows 8.1 know no automatic proxy.
    session = WinHttpOpen(s.user_agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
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
// The connection and request handles of one transfer, closed on every path (never the session).
struct RequestHandles {
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;
  RequestHandles() = default;
  RequestHandles(const RequestHandles&) = delete;
  RequestHandles& operator=(const RequestHandles&) = delete;
  ~RequestHandles() {
    if (request) WinHttpCloseHandle(request);
    if (connection) WinHttpCloseHandle(connection);
  }
};
}  // namespace

HttpOutcome HttpTransfer(const HttpTarget& target, const std::wstring& headers, const HttpCallbacks& callbacks,
                         uint32_t& error, int& opened) {
  error = 0;
  opened = -1;  // WinHTTP keeps its connections to itself
  RequestHandles h;
  h.connection = WinHttpConnect(static_cast<HINTERNET>(HttpSession), target.host.c_str(), target.port, 0);
  if (h.connection) {
    h.request = WinHttpOpenRequest(h.connection, L"GET", target.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                   WINHTTP_DEFAULT_ACCEPT_TYPES, target.secure ? WINHTTP_FLAG_SECURE : 0);
  }
  const wchar_t* extra = headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str();
  if (!h.connection || !h.request ||
      !WinHttpSendRequest(h.request, extra, headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA,
                          0, 0, 0) ||
      !WinHttpReceiveResponse(h.request, nullptr)) {
    error = GetLastError();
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
  std::vector<char> buffer(HttpChunkLimit);
  for (;;) {
    if (!callbacks.proceed()) return HttpOutcome::Done;
    DWORD got = 0;
    if (!WinHttpReadData(h.request, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
      error = GetLastError();
      return HttpOutcome::ReadError;
    }
    if (got == 0) return HttpOutcome::Done;
    if (!callbacks.chunk(buffer.data(), got)) return HttpOutcome::Done;
  }
}
