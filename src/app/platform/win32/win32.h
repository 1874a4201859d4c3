#pragma once
// Helpers shared by the Win32 backend files only.
#include <windows.h>

#include <cstdint>


