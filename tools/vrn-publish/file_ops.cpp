#include "file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vrn_publish {

bool WriteAllFd(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool SyncFolder(const std::string& folder, std::string& error) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool ok = fd >= 0 && ::fsync(fd) == 0;
  if (!ok) error = SystemError(folder);
  if (fd >= 0) ::close(fd);
  return ok;
}

std::string SystemError(const std::string& path) { return path + ": " + std::strerror(errno); }

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool ReadFileBytes(const std::string& path, uint64_t limit, std::string& bytes, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = SystemError(path);
    return false;
  }
  std::string out;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = SystemError(path);
      ok = false;
      break;
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > limit) {
      error = path + ": longer than " + std::to_string(limit) + " bytes";
      ok = false;
      break;
    }
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (ok) bytes = std::move(out);
  return ok;
}

bool SyncAndRename(int fd, const std::string& from, const std::string& to, bool sync_folder, std::string& error) {
  if (::fsync(fd) != 0) {
    error = SystemError(from);
    return false;
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    error = SystemError(to);
    return false;
  }
  return !sync_folder || SyncFolder(FolderOf(to), error);
}

bool WriteFileAtomic(const std::string& path, const std::string& bytes, std::string& error) {
  // A unique temporary name: two publishers writing into one folder never mix their bytes.
  std::string temp = path + ".tmp-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    error = SystemError(path + ".tmp-XXXXXX");
    return false;
  }
  bool ok = ::fchmod(fd, 0644) == 0 && WriteAllFd(fd, bytes.data(), bytes.size());
  if (!ok) error = SystemError(temp);
  ok = ok && SyncAndRename(fd, temp, path, true, error);
  ::close(fd);
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

bool WriteNewFile(const std::string& path, const std::string& bytes, unsigned mode, std::string& error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) {
    error = SystemError(path);
    return false;
  }
  // The umask may have taken bits away; a private key must end up exactly as asked.
  bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && WriteAllFd(fd, bytes.data(), bytes.size()) &&
            ::fsync(fd) == 0;
  if (!ok) error = SystemError(path);
  ::close(fd);
  if (!ok) ::unlink(path.c_str());
  return ok;
}

bool MakeFolder(const std::string& path, std::string& error) {
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  struct stat st{};
  if (errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  error = SystemError(path);
  return false;
}

bool PathExists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

bool SizeOf(const std::string& path, uint64_t& size, std::string& error) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    error = SystemError(path);
    return false;
  }
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

}  // namespace vrn_publish
