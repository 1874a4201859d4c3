#pragma once
// Every byte from the update server comes through here: one GET that streams a body into a sink,
// the fetch of a small signed text with its waits and retries, and the waits the downloader
// shares. Paths are relative to UpdateSource. The stop requests (stop.h) are looked at before
// every read of a body, every 100 ms while a request waits for the server (before its status line
// too), and in every 100 ms step of a wait.
#include <cstdint>
#include <functional>
#include <string>

#include "update/stop.h"

enum HttpResult : int {
  HttpOk = 0,                   // 200 or 206, and the body was read to its end or the sink stopped it
  HttpBusy = 1,                 // 429 or 503
  HttpNotFound = 2,             // 404 or 410
  HttpFailed = 3,               // bad URL, network failure, 408 or a status not 2xx/4xx, or a read failed mid-body
  HttpCancelled = 4,            // a stop request (stop.h) ended the transfer before the body did
  HttpRangeNotSatisfiable = 6,  // 416
  HttpRefused = 7,              // another 4xx but 408: asking again will not change it (401, 403, ...)
};

// Takes one piece of the body (at most 256 KiB) with the status (200 or 206); false stops the
// transfer, which then counts as HttpOk.
using BodySink = std::function<bool(const char* data, uint64_t size, uint32_t status)>;

// The largest manifest or signature the launcher takes from the server.
inline constexpr uint64_t SignedTextLimit = 1048576;

// One GET of UpdateSource + path, from byte `range_start` on ("Range: bytes=N-" only when N > 0),
// asking caches for a fresh copy when `no_cache`. Logs network failures, unexpected statuses and
// interrupted reads; busy, missing and 416 answers are the caller's to word. A download passes its
// phase's `halt`: once raised, it ends the transfer as the player's close does (HttpCancelled),
// but only after the piece already on its way has been handed to the sink.
HttpResult HttpGet(const std::wstring& path, uint64_t range_start, bool no_cache, const BodySink& sink,
                   const DownloadHalt* halt = nullptr);

// How many connections the requests of this process opened so far, through HttpGet; false when
// the system does not tell (Windows: WinHTTP keeps its connections to itself). Requests one after
// the other use one connection again, so a phase's count is about the number of its requests
// that ran side by side, plus one for each connection a server closed or a failure broke.
bool ConnectionsOpened(uint64_t& count);
// Logs "<what>: conexiuni deschise: N", the connections opened since ConnectionsOpened gave
// `since`; nothing where the system does not tell.
void LogConnectionsSince(const char* what, uint64_t since);

// Fetches a small text (the manifest, its signature) whole into `body`, waiting while the server
// is busy (up to 20 waits with AutoMode, else 240) and trying a failed connection again after 2,
// 4 and 6 s. 0 on success; 8 when stopped; otherwise the code given to ReportError (2 when the
// text is over SignedTextLimit, 3 for a busy, missing or unreachable server), after it reported.
int FetchSignedText(const std::wstring& path, std::string& body);

// FetchSignedText of a text the server may not have: `there` is false, and nothing is reported,
// when it answers 404 or 410, or a lasting 4xx other than 408 (401, 403: what an object store
// answers for a name it does not hold); waits, retries and their failures as FetchSignedText.
int FetchSignedTextIfThere(const std::wstring& path, std::string& body, bool& there);

// One attempt, no retry, no report: true when the GET gave HttpOk. A body over SignedTextLimit
// stops at its last chunk that fits (the caller's signature check refuses it).
bool FetchOnce(const std::wstring& path, std::string& body);

// Shows that the server is busy and waits BusyPauseSeconds in 100 ms steps; false when a stop
// request (the player's, or `halt` when given) ended the wait.
bool WaitWhileBusy(const DownloadHalt* halt = nullptr);

// Waits `ms` in 100 ms steps without a status change; false when a stop request (the player's, or
// `halt` when given) ended the wait.
bool SleepUnlessStopped(int ms, const DownloadHalt* halt = nullptr);

// The busy answers waited out before a fetch gives up, or the busy pauses the downloads of a run
// sit out before they do (download_share.h). The one who gives up reports TextId::ServerBusy.
int BusyLimit();
