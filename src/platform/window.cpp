// The parts of the window services that are the same on every platform.
#include "platform/window.h"

void* MainWindow = nullptr;
