// The headless Linux launcher's entry point.
#include "app/startup.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  SetProcessArguments(argc, argv);
  return LauncherMain(0);
}
