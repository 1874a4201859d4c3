#pragma once
// The launcher replaces its own executable when the manifest names another one: it downloads the
// new one like any game file, keeps itself as ExePath + ".vechi", moves the new one into place,
// starts it with the same arguments plus "--dupa-actualizare" and asks this process to close.
// A process started with "--dupa-actualizare" never replaces itself again.
#include <string>
#include <vector>

#include "update/manifest.h"

// 0: nothing to do, the run goes on; 10: the new launcher was started and this process is to
// close; 1 or 7 after an error report; or what DownloadFile returned (3, 4, 7 after a report,
// 8 when stopped).
int SelfUpdate(const Manifest& manifest);

// The arguments the new launcher is started with: `launch_args` in order without any
// "--dupa-actualizare", then one "--dupa-actualizare".
std::vector<std::wstring> RestartArguments(const std::vector<std::wstring>& launch_args);
