#pragma once
// The install screen's panel: where the game goes, the desktop-shortcut check box, the sizes and
// the notice line, drawn in place of the launcher screen's status line and bar.
#include <string>

#include "install/install_view.h"
#include "platform/graphics.h"

struct ScreenState;

// The info line: the existing-installation hint, the sizes (with the drive's free space when the
// target has a drive letter), the failed query's sentence, or "still asking".
std::wstring InstallInfoText(const InstallViewRecord& view);
// The notice line: the install actions' notice; else, for a new installation elsewhere than the
// launcher's own folder (`launcher_folder`), the hint that the downloaded file may go.
std::wstring InstallNoticeText(const InstallViewRecord& view, const std::wstring& launcher_folder);

void DrawInstallPanel(DrawList& list, const ScreenState& state);
