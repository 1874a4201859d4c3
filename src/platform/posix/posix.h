#pragma once
// Helpers shared by the POSIX backend files only.
#include <sys/stat.h>

#include <cstdint>

#include <string>

// Narrow (UTF-8) form of a wide path for system calls.
std::string NativePath(const std::wstring& path);
// errno -> Windows system code (errors.cpp).
uint32_t MapErrno(int e, const std::string& path);
// Records errno as the last error (mapped, and raw) and returns false.
bool FailWithErrno(const std::string& path = std::string());
