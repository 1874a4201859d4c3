#include "app/install_screen.h"

#include <mutex>

#include "base/log.h"
#include "base/paths.h"
#include "base/run_state.h"
#include "install/install_folder.h"
#include "install/install_view.h"
#include "install/size_query.h"
#include "platform/errors.h"
#include "platform/process.h"

bool DecideInstallScreen(const Options& o, const std::wstring& launcher_dir) {
  return !o.AutoMode && !o.AfterSelfUpdate && !o.HereMode && !DirExists(launcher_dir + L"Joc");
}

void ShowInstallProposal() {
  FixLauncherLongNames();
  SetInstallTarget(ProposeInstallFolder());
  std::wstring target;
  bool existing = false;
  {
    std::lock_guard<std::mutex> lock(StateLock);
    target = InstallView.InstallTarget;
    existing = InstallView.TargetHasInstallation;
  }
  Log(L"instalare: propun %ls%ls", target, existing ? L" (instalare existenta)" : L"");
  // Nobody waits for the sizes: the screen shows them when they come.
  if (!StartThread(SizeQueryThreadMain)) {
    Log(L"instalare: firul marimilor nu a pornit (eroare %lu)", LastError());
    std::lock_guard<std::mutex> lock(StateLock);
    InstallView.SizesFailed = true;
  }
  RedrawRequested.store(true);
}
