#pragma once
// Whether the install screen shows, and its first step.
#include <string>

#include "base/options.h"

// The install screen shows only on a plain start from a folder without a game folder.
bool DecideInstallScreen(const Options& options, const std::wstring& launcher_dir);

// The install screen's first step: the proposed folder becomes the target, is logged, and the
// size query starts on a thread of its own.
void ShowInstallProposal();
