// The headless Linux launcher's entry point.
#include "app/startup.h"

void SetProcessArguments(int argc, char** argv);

int main(int argc, char** argv) {
  SetProcessArguments(argc, argv);
  return LauncherMain(0);
}
