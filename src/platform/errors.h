#pragma once
// System error codes. Messages show Windows codes on every platform, so that a log line or an
// error text reads the same wherever it was written; the Linux backend maps errno onto these.
#include <cstdint>

inline constexpr uint32_t ErrorSuccess = 0;
inline constexpr uint32_t ErrorFileNotFound = 2;
inline constexpr uint32_t ErrorPathNotFound = 3;
inline constexpr uint32_t ErrorTooManyOpenFiles = 4;
inline constexpr uint32_t ErrorAccessDenied = 5;
inline constexpr uint32_t ErrorInvalidHandle = 6;
inline constexpr uint32_t ErrorNotEnoughMemory = 8;
inline constexpr uint32_t ErrorNotSameDevice = 17;
inline constexpr uint32_t ErrorWriteProtect = 19;
inline constexpr uint32_t ErrorGenFailure = 31;
inline constexpr uint32_t ErrorSharingViolation = 32;
inline constexpr uint32_t ErrorLockViolation = 33;
inline constexpr uint32_t ErrorNotSupported = 50;
inline constexpr uint32_t ErrorFileExists = 80;
inline constexpr uint32_t ErrorInvalidParameter = 87;
inline constexpr uint32_t ErrorDiskFull = 112;
inline constexpr uint32_t ErrorDirNotEmpty = 145;
inline constexpr uint32_t ErrorAlreadyExists = 183;
inline constexpr uint32_t ErrorFilenameTooLong = 206;
inline constexpr uint32_t ErrorFileTooLarge = 223;
inline constexpr uint32_t ErrorDiskQuotaExceeded = 1295;
inline constexpr uint32_t ErrorIoDevice = 1117;
// The launcher's own codes, in the range Windows leaves to applications (bit 29 set).
// The shell accepted a start but gave no process to wait for.
inline constexpr uint32_t ErrorShellStartedNoProcess = 0x20000001;
// WinHTTP's codes, which the Linux HTTP backend gives too.
inline constexpr uint32_t ErrorHttpTimeout = 12002;
inline constexpr uint32_t ErrorHttpInvalidUrl = 12005;
inline constexpr uint32_t ErrorHttpNameNotResolved = 12007;
inline constexpr uint32_t ErrorHttpCannotConnect = 12029;
inline constexpr uint32_t ErrorHttpConnectionError = 12030;
inline constexpr uint32_t ErrorHttpInvalidServerResponse = 12152;
inline constexpr uint32_t ErrorHttpRedirectFailed = 12156;
inline constexpr uint32_t ErrorHttpSecureFailure = 12175;

// The code left by the last failing platform call on this thread (Windows: GetLastError()).
uint32_t LastError();
// Sets it; used by replacement calls in tests that simulate a failure.
void SetLastErrorCode(uint32_t code);
// The platform's own code behind LastError() (GetLastError() or errno), for log lines.
int LastRawError();
