/*
 * Holds the process-wide launch settings with their starting values and fills an Options from the
 * command line. ParseOptions overwrites only what the arguments name, so it expects an Options
 * that already carries its defaults, as DefaultOptions returns. Numeric values pass through
 * ReadDecimalInt, and the connection count and busy pause are then brought into range.
 */
#include "base/options.h"

#include "base/result_codes.h"

#include "config.h"

Options LaunchOptions = DefaultOptions();
std::atomic<int> ExitCode{ErrStopped};
bool InstallScreen = false;
float DpiScale = 1.0f;
int ClientWidth = 800;
int ClientHeight = 500;

Options DefaultOptions() {
  Options o;
  o.UpdateSource = UpdateBaseUrl;
  return o;
}

int32_t ReadDecimalInt(const std::wstring& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == L' ' || (text[i] >= L'\t' && text[i] <= L'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    value = value * 10 + (text[i] - L'0');
    // The cap is 2147483648, one above INT32_MAX, so that "-2147483648" still reads exactly; a
    // positive value is lowered to 2147483647 below.
    if (value > INT32_MAX + int64_t{1}) value = INT32_MAX + int64_t{1};  // saturate, never overflow
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

// A repeated option takes its last value. A value is taken whatever it looks like: "--sursa
// --auto" sets the source to "--auto/" and leaves AutoMode alone.
void ParseOptions(const std::vector<std::wstring>& args, Options& o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::wstring& a = args[i];
    o.LaunchArgs.push_back(a);
    const bool has_value = i + 1 < args.size();
    if (a == L"--auto") o.AutoMode = true;
    else if (a == L"--repara") o.RepairAtStart = true;
    else if (a == AfterSelfUpdateOption) o.AfterSelfUpdate = true;
    else if (a == L"--aici") o.HereMode = true;
    else if (a == L"--fara-video") o.NoVideo = true;
    else if (has_value && a == L"--sursa") {
      o.UpdateSource = args[++i];
      // Recorded before the slash is added, so LaunchArgs keeps the text as it was given.
      o.LaunchArgs.push_back(o.UpdateSource);
      if (o.UpdateSource.empty() || o.UpdateSource.back() != L'/') o.UpdateSource += L'/';
    } else if (has_value && a == L"--test-opreste-la-mutarea") {
      o.TestStopAfterMoves = ReadDecimalInt(args[++i]);
      o.LaunchArgs.push_back(args[i]);
    } else if (has_value && a == L"--conexiuni") {
      const int32_t n = ReadDecimalInt(args[++i]);
      o.Connections = n < 1 ? 1 : n > MaxConnections ? MaxConnections : n;
      o.LaunchArgs.push_back(args[i]);
    } else if (has_value && a == L"--test-pauza-503") {
      int32_t seconds = ReadDecimalInt(args[++i]);
      o.BusyPauseSeconds = seconds < 1 ? 1 : seconds;
      o.LaunchArgs.push_back(args[i]);
    }
  }
  // The test hook never survives a self-update restart.
  if (o.AfterSelfUpdate) o.TestStopAfterMoves = -1;
}
