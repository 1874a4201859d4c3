#pragma once
// Play: the Microsoft Visual C++ x64 runtime installed when the machine's is missing or older
// than the one the game ships, then the game started and the launcher closed; on a worker thread
// that only publishes through the run state.
#include <cstdint>
#include <string>
#include <vector>

// The system calls Play makes, replaceable so that tests can stand in for the registry, the
// runtime installer and the game.
struct PlayCallTable {
  bool (*read_file_version)(const std::wstring& file, uint32_t& most, uint32_t& least);
  bool (*read_machine_number)(const std::wstring& key, const std::wstring& name, uint32_t& value);
  bool (*run_and_wait)(const std::wstring& file, const std::wstring& parameters, uint32_t& exit_code);
  bool (*start_game)(const std::wstring& exe, const std::vector<std::wstring>& args, const std::wstring& folder);
  void (*close_window)();
};
extern PlayCallTable PlayCalls;  // the platform's calls unless a test replaced them

// True when the runtime installer the game ships (GameDir + RedistRelativePath) is newer than
// the runtime the machine reports, compared by major, minor and build (the installer's fourth
// part is ignored), or when the machine reports none (its "Installed" value is not 1, or the
// values are missing). A newer runtime on the machine never asks for an install. False, after a
// log line, when the installer's version cannot be read: the game then starts unchecked.
bool RuntimeInstallNeeded();

// The whole of Play on the calling thread:
//  - status 7 (StatusStarting) "Pornesc jocul…";
//  - when RuntimeInstallNeeded, the installer run quietly without a restart, the player accepting
//    the elevation prompt; exit codes 0, 1638 (this or a newer runtime is there) and 3010 (done,
//    restart required) count as success;
//  - the game started from GameDir, without arguments; then ExitCode is 0 and the window is asked
//    to close.
// A failure (installer not started or failed, game not started) publishes status 5 with a text
// that says what to do, so that Play is offered again; none is reported as an error. Always 0.
int PlayThreadMain();

// Window thread: starts Play on a thread of its own, unless a Play started here still runs (then
// nothing happens). Status 7 is published before the thread starts, so that Play is disabled
// before the next click or key is handled.
void StartPlay();
