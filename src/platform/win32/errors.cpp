// Only Win32 calls; Windows codes need no mapping.
#include "platform/errors.h"

#include "platform/win32/win32.h"

uint32_t LastError() { return GetLastError(); }
void SetLastErrorCode(uint32_t code) { SetLastError(code); }
int LastRawError() { return static_cast<int>(GetLastError()); }
