#pragma once
// The launcher replaces its own executable when the manifest names another one: it downloads the
// new one like any game file, keeps itself as ExePath + ".vechi", moves the new one into place,
// starts it with the same arguments plus "--dupa-actualizare" and asks this process to close.
// A process started with "--dupa-actualizare" never replaces itself again.
#include <string>
#include <vector>

#include "update/manifest.h"

// What the replaced executable is kept as, beside the new one, until the next start deletes it.
inline constexpr wchar_t OldLauncherSuffix[] = L".vechi";

// 0: nothing to do, the run goes on; LauncherRestarted: the new launcher was started and this
// process is to close; ErrLauncherStart or ErrDisk after an error report; or what DownloadFile
// returned.
int SelfUpdate(const Manifest& manifest);

// The arguments the new launcher is started with: `launch_args` in order without any
// "--dupa-actualizare", then one "--dupa-actualizare".
std::vector<std::wstring> RestartArguments(const std::vector<std::wstring>& launch_args);

// Deletes what a self-update left behind (ExePath + OldLauncherSuffix): up to 50 attempts 100 ms
// apart.
void RemoveSelfUpdateLeftover(const std::wstring& exe_path);

