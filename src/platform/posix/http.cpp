// Only libcurl calls, and the mapping of libcurl's codes onto WinHTTP's; no rule of the launcher
// lives here.
#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/unicode.h"

namespace {
// libcurl keeps the connections a multi handle's transfers used open in that multi handle, and
// uses one again for its next request to the same server. The session therefore keeps pairs of
// an easy handle and a multi handle of its own that are not in use, and lends one to each
// request: a request never shares its connections with another running at the same time, and
// requests one after the other find their connection still open. (Sharing the connections
// themselves through a CURLSH is not safe between threads in the libcurl of the systems
// supported.) The multi handle is what lets a request wait in steps of its own length.
struct Handles {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
};
std::mutex IdleLock;
// The last one given back is lent first: its connection is the freshest. Never destroyed: the
// session lives until the process ends, and handles still listed then stay reachable.
std::vector<Handles>& IdleHandles = *new std::vector<Handles>;

// What every handle shares safely between threads: resolved names and TLS sessions, so that a
// new connection skips the lookup and the full handshake another one already made.
CURLSH* Share = nullptr;
std::mutex ShareLocks[CURL_LOCK_DATA_LAST];
void LockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { ShareLocks[data].lock(); }
void UnlockShare(CURL*, curl_lock_data data, void*) { ShareLocks[data].unlock(); }

void Destroy(Handles h) {
  if (h.easy) curl_easy_cleanup(h.easy);
  if (h.multi) curl_multi_cleanup(h.multi);  // closes the connections it kept
}

Handles Borrow() {
  {
    std::lock_guard<std::mutex> hold(IdleLock);
    if (!IdleHandles.empty()) {
      Handles h = IdleHandles.back();
      IdleHandles.pop_back();
      return h;
    }
  }
  Handles h{curl_easy_init(), curl_multi_init()};
  if (!h.easy || !h.multi) {
    Destroy(h);
    return {};
  }
  return h;
}

void GiveBack(Handles h) {
  if (!h.easy) return;
  std::lock_guard<std::mutex> hold(IdleLock);
  IdleHandles.push_back(h);
}
}  // namespace

bool OpenHttpSession(const HttpSessionSettings& settings) {
  CloseHttpSession();  // a session opened before is not left behind
  HttpSettings = settings;
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return false;
  Share = curl_share_init();
  if (Share) {
    curl_share_setopt(Share, CURLSHOPT_LOCKFUNC, LockShare);
    curl_share_setopt(Share, CURLSHOPT_UNLOCKFUNC, UnlockShare);
    curl_share_setopt(Share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(Share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  HttpSession = &HttpSettings;
  return true;
}

void CloseHttpSession() {
  if (!HttpSession) return;
  HttpSession = nullptr;
  {
    std::lock_guard<std::mutex> hold(IdleLock);
    for (Handles h : IdleHandles) Destroy(h);
    IdleHandles.clear();
  }
  if (Share) curl_share_cleanup(Share);
  Share = nullptr;
  curl_global_cleanup();
}

namespace {
// Owns the objects of one URL split or one transfer.
struct UrlHandle {
  CURLU* url = curl_url();
  UrlHandle() = default;
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;
  ~UrlHandle() { curl_url_cleanup(url); }
};

std::string UrlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  std::string out;
  if (curl_url_get(url, part, &text, flags) == CURLUE_OK && text) out = text;
  curl_free(text);
  return out;
}
}  // namespace

bool HttpSplitUrl(const std::wstring& url, HttpTarget& target) {
  UrlHandle u;
  if (!u.url || curl_url_set(u.url, CURLUPART_URL, ToUtf8(url).c_str(), 0) != CURLUE_OK) return false;
  const std::string scheme = UrlPart(u.url, CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") return false;
  std::string host = UrlPart(u.url, CURLUPART_HOST);
  // WinHTTP gives an IPv6 address without its brackets.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port = UrlPart(u.url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  std::string path = UrlPart(u.url, CURLUPART_PATH);
  const std::string query = UrlPart(u.url, CURLUPART_QUERY);
  if (host.empty() || port.empty() || port.size() > 5) return false;
  unsigned long number = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  if (number == 0 || number > 65535) return false;
  if (path.empty()) path = "/";
  if (!query.empty()) path += "?" + query;
  HttpTarget t;
  t.secure = scheme == "https";
  t.host = FromUtf8(host);
  t.port = static_cast<uint16_t>(number);
  t.path = FromUtf8(path);
  target = std::move(t);
  return true;
}

namespace {
// libcurl's codes as the WinHTTP codes that a Windows launcher would log for the same fault.
uint32_t WinHttpCode(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: case CURLE_COULDNT_RESOLVE_PROXY: return ErrorHttpNameNotResolved;
    case CURLE_COULDNT_CONNECT: return ErrorHttpCannotConnect;
    case CURLE_OPERATION_TIMEDOUT: return ErrorHttpTimeout;
    case CURLE_URL_MALFORMAT: case CURLE_UNSUPPORTED_PROTOCOL: return ErrorHttpInvalidUrl;
    case CURLE_WEIRD_SERVER_REPLY: return ErrorHttpInvalidServerResponse;
    case CURLE_TOO_MANY_REDIRECTS: return ErrorHttpRedirectFailed;
    case CURLE_SSL_CONNECT_ERROR: case CURLE_PEER_FAILED_VERIFICATION: case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER: case CURLE_SSL_CACERT_BADFILE: case CURLE_SSL_ISSUER_ERROR:
      return ErrorHttpSecureFailure;
    default: return ErrorHttpConnectionError;
  }
}

int64_t AnnouncedLength(CURL* curl) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) return -1;
  return length < 0 ? -1 : static_cast<int64_t>(length);
}

struct Transfer {
  const HttpCallbacks* callbacks = nullptr;
  CURL* curl = nullptr;
  bool status_given = false;
  bool ended_here = false;  // a callback ended the transfer
  bool location_seen = false;
};

// The status is handed over at the end of the final header block; blocks of a redirect that
// libcurl follows, and interim 1xx answers, are not final.
size_t OnHeader(char* data, size_t, size_t size, void* context) {
  auto& t = *static_cast<Transfer*>(context);
  std::string line(data, size);
  std::string lower = line.substr(0, 9);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "location:") t.location_seen = true;
  if (line != "\r\n" && line != "\n") return size;
  long code = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
  const bool followed = t.location_seen && (code == 301 || code == 302 || code == 303 || code == 307 || code == 308);
  t.location_seen = false;
  if (code < 200 || followed || t.status_given) return size;
  t.status_given = true;
  if (!t.callbacks->status(static_cast<uint32_t>(code), AnnouncedLength(t.curl))) {
    t.ended_here = true;
    return 0;
  }
  return size;
}

size_t OnBody(char* data, size_t, size_t size, void* context) {
  auto& t = *static_cast<Transfer*>(context);
  for (size_t done = 0; done < size;) {
    const size_t piece = std::min(size - done, HttpChunkLimit);
    if (!t.callbacks->proceed() || !t.callbacks->chunk(data + done, piece)) {
      t.ended_here = true;
      return 0;
    }
    done += piece;
  }
  return size;
}

// Called while libcurl waits too, at every step of the wait (HttpWaitStepMs): a stop request is seen
// while the server is silent before its status line or stalls in the body, not only between
// pieces of it.
int OnProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(context);
  if (!t.ended_here && !t.callbacks->proceed()) {
    t.ended_here = true;
    return 1;
  }
  return 0;
}

// Handles lent for one request, given back on every path with the connection they keep open and
// with the easy handle's options cleared: the next request sets its own.
struct EasyHandle {
  Handles h = Borrow();
  CURL* curl = h.easy;
  curl_slist* headers = nullptr;
  bool added = false;  // to the multi handle
  EasyHandle() = default;
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
  ~EasyHandle() {
    // Taken out of the multi handle, the transfer ends and its connection stays there, unless
    // the transfer broke off in the middle.
    // A transfer that broke off is still under way there, and its removal makes one more
    // progress call, into a transfer whose state is already gone: no progress calls first.
    if (added) {
      curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
      curl_multi_remove_handle(h.multi, curl);
    }
    // The header list is still named by the handle's options until they are cleared.
    if (curl) curl_easy_reset(curl);
    curl_slist_free_all(headers);
    GiveBack(h);
  }
};

// Runs the transfer to its end, in waits of at most HttpWaitStepMs; each step calls the progress
// callback.
CURLcode Perform(EasyHandle& easy) {
  if (curl_multi_add_handle(easy.h.multi, easy.curl) != CURLM_OK) return CURLE_FAILED_INIT;
  easy.added = true;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(easy.h.multi, &running) != CURLM_OK) return CURLE_FAILED_INIT;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(easy.h.multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy.curl) return message->data.result;
    }
    if (running == 0) return CURLE_FAILED_INIT;  // ended without saying how: never expected
    if (curl_multi_poll(easy.h.multi, nullptr, 0, HttpWaitStepMs, nullptr) != CURLM_OK) return CURLE_FAILED_INIT;
  }
}
}  // namespace

HttpOutcome HttpTransfer(const HttpTarget& target, const std::wstring& headers, const HttpCallbacks& callbacks,
                         uint32_t& error, int& opened) {
  error = 0;
  opened = 0;
  if (!HttpSession) {
    error = ErrorHttpConnectionError;
    return HttpOutcome::NetworkError;
  }
  EasyHandle easy;
  if (!easy.curl) {
    error = ErrorHttpConnectionError;
    return HttpOutcome::NetworkError;
  }
  std::string host = ToUtf8(target.host);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  const std::string url = (target.secure ? "https://" : "http://") + host + ":" + std::to_string(target.port) +
                          ToUtf8(target.path);
  const std::string agent = ToUtf8(HttpSettings.user_agent);
  const std::string lines = ToUtf8(headers);
  for (size_t start = 0; start < lines.size();) {
    size_t end = lines.find("\r\n", start);
    if (end == std::string::npos) end = lines.size();
    if (end > start) easy.headers = curl_slist_append(easy.headers, lines.substr(start, end - start).c_str());
    start = end + 2;
  }
  Transfer t;
  t.callbacks = &callbacks;
  t.curl = easy.curl;
  CURL* c = easy.curl;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, easy.headers);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Like WinHTTP: redirects are followed, but never from https to plain http.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, target.secure ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(HttpSettings.resolve_timeout_ms + HttpSettings.connect_timeout_ms));
  // A response that sends nothing for the receive time-out is given up, as WinHTTP does.
  const long idle_seconds = static_cast<long>((HttpSettings.receive_timeout_ms + 999) / 1000);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, idle_seconds > 0 ? idle_seconds : 1L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(HttpChunkLimit));
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  if (Share) curl_easy_setopt(c, CURLOPT_SHARE, Share);

  const CURLcode rc = Perform(easy);
  long connects = 0;
  if (curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK) opened = static_cast<int>(connects);
  if (t.ended_here) return HttpOutcome::Done;
  if (rc == CURLE_OK) {
    // A response without a body ends without a body callback; its status still counts.
    if (!t.status_given) {
      long code = 0;
      curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
      t.status_given = true;
      callbacks.status(static_cast<uint32_t>(code), AnnouncedLength(c));
    }
    return HttpOutcome::Done;
  }
  error = WinHttpCode(rc);
  return t.status_given ? HttpOutcome::ReadError : HttpOutcome::NetworkError;
}
