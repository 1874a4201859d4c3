// Only WinHTTP calls.
#include "app/platform/http.h"

#include "app/platform/win32/win32.h"

#include <winhttp.h>

bool OpenHttpSession(const HttpSessionSettings& s) {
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
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | 0x2000;  // 0x2000: TLS 1.3
  if (!WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    // Older systems refuse TLS 1.3.
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  return true;
}
