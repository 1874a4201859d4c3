#include "install/installation_run.h"

#include "base/paths.h"
#include "install/install_record.h"
#include "update/update_run.h"

bool StartInstallationUpdateRun(bool repair) {
  return StartUpdateRun(repair, [] { WriteInstallRecord(StripTrailingBackslashes(LauncherDir)); });
}
