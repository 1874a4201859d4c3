#pragma once
// Command-line options and the process-wide values they set, fixed at start-up.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Downloads in flight at once when the player chose none, and the most --conexiuni takes.
inline constexpr int32_t DefaultConnections = 4;
inline constexpr int32_t MaxConnections = 16;

// The option a launcher is restarted with after it replaced itself.
inline constexpr wchar_t AfterSelfUpdateOption[] = L"--dupa-actualizare";

struct Options {
  std::wstring UpdateSource;            // always ends in "/"
  std::vector<std::wstring> LaunchArgs; // every argument after the program name, unchanged
  bool AutoMode = false;                // --auto
  bool RepairAtStart = false;           // --repara
  bool AfterSelfUpdate = false;         // --dupa-actualizare
  bool HereMode = false;                // --aici
  bool NoVideo = false;                 // --fara-video
  int32_t TestStopAfterMoves = -1;      // --test-opreste-la-mutarea N; -1 is off
  int32_t BusyPauseSeconds = 15;        // --test-pauza-503 N, at least 1
  int32_t Connections = DefaultConnections;  // --conexiuni N, 1 to MaxConnections
};

// Options with their defaults (UpdateSource = UpdateBaseUrl).
Options DefaultOptions();

// Reads the arguments after the program name. Options are compared case-sensitively and as a
// whole; unknown arguments, and an option that needs a value but comes last, are kept in
// LaunchArgs and ignored otherwise.
void ParseOptions(const std::vector<std::wstring>& args, Options& options);

// Reads a decimal integer as C's atoi does: leading blanks and a sign allowed, reading stops at
// the first non-digit, text that is not a number reads as 0.
int32_t ReadDecimalInt(const std::wstring& text);

extern Options LaunchOptions;  // fixed at start-up

// The process exit code, stored by workers; 8 (closed before any result) unless changed.
extern std::atomic<int> ExitCode;

// The screen, fixed at start-up (InstallScreen excepted: the in-place install turns it off on the
// window thread): the install screen instead of the launcher screen, the screen's scale (logical
// pixels per inch / 96) and the client size, 800 × 500 logical pixels scaled.
extern bool InstallScreen;
extern float DpiScale;
extern int ClientWidth;
extern int ClientHeight;
