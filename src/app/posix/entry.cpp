// The headless Linux launcher's entry point.
#include "app/platform/process.h"
#include "app/startup.h"

int main(int argc, char** argv) {
  SetProcessArguments(argc, argv);
  return LauncherMain(0);
}
