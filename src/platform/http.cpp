// The parts of the HTTP services that are the same on every platform.
#include "platform/http.h"

void* HttpSession = nullptr;
HttpSessionSettings HttpSettings;
