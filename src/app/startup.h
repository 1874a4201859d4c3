#pragma once
// Process start-up: one fixed sequence on the main thread, from the command line to the message
// loop, ending the process with the run's exit code.
#include <cstdint>
#include <string>
#include <vector>

#include "base/options.h"
#include "platform/process.h"
#include "platform/window.h"

// Fixed during start-up: the launcher's folder can be written (or the install screen shows).
extern bool CanRun;

// Runs start-up and the message loop, then ends the process. Returns only when another
// launcher already runs from this folder (result 0).
int LauncherMain(int show_command);

// The first log line of a run.
std::wstring StartLine(const Options& options, const std::wstring& launcher_dir, bool install_screen);

