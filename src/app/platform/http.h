#pragma once
// The HTTP session shared by every transfer.
#include <cstdint>
#include <string>

struct HttpSessionSettings {
  std::wstring user_agent;
  uint32_t resolve_timeout_ms = 0;
  uint32_t connect_timeout_ms = 0;
  uint32_t send_timeout_ms = 0;
  uint32_t receive_timeout_ms = 0;
};

// The process-wide session, opened once at start-up and used by every transfer; null until then.
// Windows: the WinHTTP session handle. Linux: a libcurl share object (connections and names
// looked up are reused between transfers); the settings are applied to each transfer.
extern void* HttpSession;
// The settings the session was opened with.
extern HttpSessionSettings HttpSettings;

// Opens the process-wide session. Windows: WinHTTP with the automatic proxy, falling back to the
// default proxy when that open fails; TLS 1.2 and 1.3, falling back to TLS 1.2 alone when the
// option is refused. Linux: libcurl's global start-up; the settings are applied per request.
// False when no session could be opened; requests then fail and are reported by their callers.
bool OpenHttpSession(const HttpSessionSettings& settings);
