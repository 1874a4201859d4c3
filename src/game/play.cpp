#include "game/play.h"

#include <atomic>
#include <tuple>

#include "base/format.h"
#include "base/log.h"
#include "base/options.h"
#include "base/paths.h"
#include "base/run_state.h"
#include "base/texts.h"
#include "config.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/window.h"

PlayCallTable PlayCalls = {ReadFileVersion, ReadMachineNumber, RunThroughShellAndWait, StartProcess,
                           PostCloseRequest};

namespace {
// Where the Visual C++ 2015-2022 x64 runtime records itself, in the registry's 64-bit view.
constexpr wchar_t RuntimeKey[] = L"SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\X64";
constexpr wchar_t InstallerParameters[] = L"/install /quiet /norestart";
constexpr uint32_t InstallerAlreadyThere = 1638;  // this or a newer version is installed
constexpr uint32_t InstallerNeedsRestart = 3010;  // installed; the restart can wait

// Set from StartPlay until its thread is about to end.
std::atomic<bool> PlayRunning{false};

std::wstring InstallerPath() { return JoinPath(GameDir, RedistRelativePath); }

// A value the runtime left in the registry; 0 when it is missing.
uint32_t RuntimeNumber(const wchar_t* name) {
  uint32_t value = 0;
  return PlayCalls.read_machine_number(RuntimeKey, name, value) ? value : 0;
}

// How Play ends: the game running, or Play offered again with a text saying what to do.
struct PlayEnd {
  bool game_started = false;
  std::wstring text;
};

PlayEnd InstallRuntimeAndStartGame() {
  SetStatus(StatusStarting, Text(TextId::StartingGame), 1.0);
  if (RuntimeInstallNeeded()) {
    SetStatus(StatusStarting, Text(TextId::InstallingRuntime), 1.0);
    uint32_t code = 0;
    if (!PlayCalls.run_and_wait(InstallerPath(), InstallerParameters, code)) {
      // A refused elevation prompt lands here too.
      Log(L"vc_redist: nu a pornit (%lu)", LastError());
      return {false, Text(TextId::RuntimeNeeded)};
    }
    Log(L"vc_redist: cod %lu", code);
    if (code != 0 && code != InstallerAlreadyThere && code != InstallerNeedsRestart) {
      return {false, FormatText(Text(TextId::RuntimeInstallFailed), code)};
    }
  }
  // StartProcess quotes the path and lets the game inherit nothing.
  if (!PlayCalls.start_game(GameDir + GameExeName, {}, GameDir)) {
    return {false, FormatText(Text(TextId::CannotStartGame), LastError())};
  }
  Log(L"jocul a pornit");
  ExitCode.store(UpToDate);
  return {true, std::wstring()};
}
}  // namespace

bool RuntimeInstallNeeded() {
  uint32_t most = 0, least = 0;
  if (!PlayCalls.read_file_version(InstallerPath(), most, least)) {
    Log(L"vc_redist.x64 lipseste din Joc - nu verific");
    return false;
  }
  const uint32_t major = most >> 16, minor = most & 0xFFFF, build = least >> 16;
  const uint32_t installed = RuntimeNumber(L"Installed");
  const uint32_t machine_major = RuntimeNumber(L"Major");
  const uint32_t machine_minor = RuntimeNumber(L"Minor");
  const uint32_t machine_build = RuntimeNumber(L"Bld");
  Log(L"VC++ x64: instalat=%lu %lu.%lu.%lu, din joc %lu.%lu.%lu", installed, machine_major, machine_minor,
      machine_build, major, minor, build);
  if (installed != 1) return true;
  return std::tie(machine_major, machine_minor, machine_build) < std::tie(major, minor, build);
}

int PlayThreadMain() {
  const PlayEnd end = InstallRuntimeAndStartGame();
  // Lifted before the last step: a press on Play as soon as it is offered again must start it.
  // While the game starts the status stays 7, where the window offers no Play.
  PlayRunning.store(false);
  if (end.game_started) PlayCalls.close_window();
  else SetStatus(StatusReady, end.text, 1.0);
  return 0;
}

void StartPlay() {
  bool idle = false;
  if (!PlayRunning.compare_exchange_strong(idle, true)) return;
  // Published before the thread runs: until then the window would still offer Play, and a double
  // click or a quick Enter would start a second installer or a second game.
  SetStatus(StatusStarting, Text(TextId::StartingGame), 1.0);
  if (!StartThread(PlayThreadMain)) {
    // Told as a game that did not start, and Play offered again.
    const uint32_t error = LastError();
    Log(L"joaca: firul nu a pornit (eroare %lu)", error);
    PlayRunning.store(false);
    SetStatus(StatusReady, FormatText(Text(TextId::CannotStartGame), error), 1.0);
  }
}
