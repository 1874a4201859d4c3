// Only POSIX calls and the errno mapping; no rule of the launcher lives here.
#include "platform/errors.h"

#include <cerrno>

#include "platform/posix/posix.h"

namespace {
thread_local uint32_t t_last_error = 0;
thread_local int t_last_raw = 0;
}  // namespace

uint32_t LastError() { return t_last_error; }
void SetLastErrorCode(uint32_t code) {
  t_last_error = code;
  t_last_raw = 0;
}
int LastRawError() { return t_last_raw; }

// The one place where errno becomes a Windows code. ENOENT is told apart like Windows does:
// 2 when the folder exists but the name does not, 3 when a folder on the way is missing.
uint32_t MapErrno(int e, const std::string& path) {
  switch (e) {
    case 0: return 0;
    case ENOENT: {
      std::string parent = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
      struct stat st;
      if (!parent.empty() && (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) return ErrorPathNotFound;
      return ErrorFileNotFound;
    }
    case ENOTDIR: return ErrorPathNotFound;
    case EACCES: case EPERM: case EISDIR: return ErrorAccessDenied;
    case EBUSY: case ETXTBSY: return ErrorSharingViolation;
    case EWOULDBLOCK: return ErrorLockViolation;
    case ENOSPC: return ErrorDiskFull;
    case EDQUOT: return ErrorDiskQuotaExceeded;
    case EFBIG: return ErrorFileTooLarge;
    case EEXIST: return ErrorAlreadyExists;
    case ENOTEMPTY: return ErrorDirNotEmpty;
    case EROFS: return ErrorWriteProtect;
    case ENAMETOOLONG: return ErrorFilenameTooLong;
    case EMFILE: case ENFILE: return ErrorTooManyOpenFiles;
    case EINVAL: return ErrorInvalidParameter;
    case EXDEV: return ErrorNotSameDevice;
    case EBADF: return ErrorInvalidHandle;
    case ENOMEM: return ErrorNotEnoughMemory;
    case EIO: return ErrorIoDevice;
    default: return ErrorGenFailure;
  }
}

bool FailWithErrno(const std::string& path) {
  int e = errno;
  t_last_error = MapErrno(e, path);
  t_last_raw = e;
  return false;
}
