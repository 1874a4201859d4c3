// Only POSIX file calls; no rule of the launcher lives here.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/errors.h"
#include "platform/os_calls.h"
#include "platform/posix/posix.h"
#include "platform/unicode.h"

const wchar_t PathSeparator = L'/';
const size_t PathRootLength = 1;

std::string NativePath(const std::wstring& path) { return ToUtf8(path); }

void CloseFile(File& file) {
  if (file.handle != -1) ::close(static_cast<int>(file.handle));
  file.handle = -1;
}

namespace {
// Windows' read-only attribute, as the owner's write permission: root may write anything on
// Linux, but the launcher must meet a read-only file the way it meets one on Windows.
bool IsReadOnlyMode(const struct stat& st) { return S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0; }

// True (with ErrorAccessDenied set) when `p` is an existing read-only file.
bool RefuseReadOnly(const std::string& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0 || !IsReadOnlyMode(st)) return false;
  SetLastErrorCode(ErrorAccessDenied);
  return true;
}
}  // namespace

bool OsOpenForReading(const std::wstring& path, Share, bool sequential, File& out) {
  std::string p = NativePath(path);
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FailWithErrno(p);
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // Windows refuses to open a folder as a file.
    ::close(fd);
    errno = EISDIR;
    return FailWithErrno(p);
  }
  if (sequential) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  CloseFile(out);
  out.handle = fd;
  return true;
}

bool OsCreateForWriting(const std::wstring& path, CreateMode mode, Share, File& out) {
  std::string p = NativePath(path);
  if (RefuseReadOnly(p)) return false;
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == CreateMode::Always ? O_TRUNC : 0);
  int fd = ::open(p.c_str(), flags, 0644);
  if (fd < 0) return FailWithErrno(p);
  CloseFile(out);
  out.handle = fd;
  return true;
}

bool OsReadSome(File& file, void* buffer, uint32_t size, uint32_t& got) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(file.handle), buffer, size);
    if (n >= 0) {
      got = static_cast<uint32_t>(n);
      return true;
    }
    if (errno != EINTR) return FailWithErrno();
  }
}

bool OsWriteAll(File& file, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(static_cast<int>(file.handle), p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailWithErrno();
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool OsFlushFile(File& file) { return ::fsync(static_cast<int>(file.handle)) == 0 || FailWithErrno(); }

void StartWriteBack(File& file) { ::sync_file_range(static_cast<int>(file.handle), 0, 0, SYNC_FILE_RANGE_WRITE); }

bool SeekTo(File& file, uint64_t offset) {
  return ::lseek(static_cast<int>(file.handle), static_cast<off_t>(offset), SEEK_SET) >= 0 || FailWithErrno();
}

bool CutHere(File& file) {
  off_t at = ::lseek(static_cast<int>(file.handle), 0, SEEK_CUR);
  if (at < 0) return FailWithErrno();
  return ::ftruncate(static_cast<int>(file.handle), at) == 0 || FailWithErrno();
}

bool SizeOfFile(File& file, uint64_t& size) {
  struct stat st;
  if (::fstat(static_cast<int>(file.handle), &st) != 0) return FailWithErrno();
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

FileView::~FileView() { Unmap(*this); }

bool MapForReading(const std::wstring& path, FileView& view) {
  const int fd = ::open(ToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FailWithErrno();
  struct stat st;
  const bool stated = ::fstat(fd, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode)) {
    if (stated) errno = EISDIR;
    const bool failed = FailWithErrno();
    ::close(fd);
    return failed;
  }
  void* data = nullptr;
  if (st.st_size > 0) {
    data = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) {
      const bool failed = FailWithErrno();
      ::close(fd);
      return failed;
    }
  }
  ::close(fd);  // the mapping keeps the file
  Unmap(view);
  view.data = static_cast<const uint8_t*>(data);
  view.size = static_cast<uint64_t>(st.st_size);
  return true;
}

void LetGoOfRange(FileView& view, uint64_t offset, uint64_t length) {
  if (!view.data || offset >= view.size) return;
  const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  const uint64_t start = offset / page * page;
  const uint64_t end = std::min(view.size, offset + length);
  ::madvise(const_cast<uint8_t*>(view.data) + start, static_cast<size_t>(end - start), MADV_DONTNEED);
}

namespace {
// The read in progress on this thread: where a cut file's fault jumps back to, and the view's
// bytes, so that a fault anywhere else is left to its usual end.
struct ViewRead {
  sigjmp_buf back;
  const uint8_t* begin;
  const uint8_t* end;
};
thread_local ViewRead* current_read = nullptr;
// The action SIGBUS had before ours, taken in the same call that installed ours, so that no
// change in between is lost.
struct sigaction bus_before = {};
// Set once a previous handler installed with SA_RESETHAND has had its one signal: the system
// would have put the default action back, and a later SIGBUS outside a view ends the process.
volatile sig_atomic_t bus_before_spent = 0;

// The default action for a SIGBUS that nothing else takes, as if ours had never been installed.
void EndAsBefore(const siginfo_t* info) {
  struct sigaction stop = {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGBUS, &stop, nullptr);
  // A fault repeats when the handler returns and meets the default action, with its own address;
  // a machine check that needs no action does not.
  bool repeats = info->si_code > 0;
#ifdef BUS_MCEERR_AO
  if (info->si_code == BUS_MCEERR_AO) repeats = false;
#endif
  if (repeats) return;
  // A SIGBUS that was sent, or one that does not repeat: again, now unblocked.
  sigset_t bus;
  sigemptyset(&bus);
  sigaddset(&bus, SIGBUS);
  ::pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
  ::raise(SIGBUS);
}

void OnBusError(int signal, siginfo_t* info, void* context) {
  ViewRead* read = current_read;
  const uint8_t* at = static_cast<const uint8_t*>(info->si_addr);
  // si_code > 0: raised by a fault of this thread's access, so si_addr is the faulting byte.
  if (read && info->si_code > 0 && at >= read->begin && at < read->end) siglongjmp(read->back, 1);
  // Not a byte of a view being read: what the process did before.
  const struct sigaction before = bus_before;
  const bool handled = !bus_before_spent && before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN;
  if (!handled) {
    // An ignored SIGBUS that was sent stays ignored; a fault cannot be ignored, and the system
    // ends the process for it.
    if (!bus_before_spent && before.sa_handler == SIG_IGN && info->si_code <= 0) return;
    EndAsBefore(info);
    return;
  }
  // The previous handler runs as the system would have run it: with its own mask added, SIGBUS
  // blocked unless it asked otherwise, and only once if it asked for that.
  sigset_t mask = before.sa_mask;
  sigset_t saved;
  ::pthread_sigmask(SIG_BLOCK, &mask, &saved);
  if (before.sa_flags & SA_NODEFER) {
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    ::pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
  }
  if (before.sa_flags & SA_RESETHAND) bus_before_spent = 1;
  if (before.sa_flags & SA_SIGINFO) {
    before.sa_sigaction(signal, info, context);
  } else {
    before.sa_handler(signal);
  }
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

void CatchBusErrors() {
  struct sigaction sa = {};
  sa.sa_sigaction = OnBusError;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGBUS, &sa, &bus_before);
}
pthread_once_t bus_errors_caught = PTHREAD_ONCE_INIT;
}  // namespace

bool ReadThroughView(const FileView& view, void (*read)(void* context), void* context) {
  ::pthread_once(&bus_errors_caught, CatchBusErrors);
  ViewRead here;
  here.begin = view.data;
  here.end = view.data + view.size;
  ViewRead* const outer = current_read;
  // The signal mask is saved, so that the jump out of the handler unblocks SIGBUS again.
  if (sigsetjmp(here.back, 1) != 0) {
    current_read = outer;
    return false;
  }
  current_read = &here;
  OsCalls.view_read(view, read, context);
  current_read = outer;
  return true;
}

void OsFaultInView(const FileView& view, uint64_t offset) {
  // A fault's own signal: sent to this thread with a fault's code and address, which the kernel
  // lets a thread send only to itself. A real fault comes again as long as its instruction runs
  // again; so does this one, until a handler jumps away or the default action ends the process.
  siginfo_t info = {};
  info.si_signo = SIGBUS;
  info.si_code = BUS_ADRERR;
  info.si_addr = const_cast<uint8_t*>(view.data + offset);
  for (;;) ::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), ::syscall(SYS_gettid), SIGBUS, &info);
}

void Unmap(FileView& view) {
  if (view.data) ::munmap(const_cast<uint8_t*>(view.data), static_cast<size_t>(view.size));
  view.data = nullptr;
  view.size = 0;
}

namespace {
// Seconds between 1601-01-01 and 1970-01-01.
constexpr uint64_t EpochDifference = 11644473600ull;

std::string BaseName(const std::string& p) {
  size_t cut = p.find_last_of('/');
  return cut == std::string::npos ? p : p.substr(cut + 1);
}
}  // namespace

bool QueryPath(const std::wstring& path, PathInfo& info) {
  std::string p = NativePath(path);
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return FailWithErrno(p);
  PathInfo r;
  r.is_link = S_ISLNK(st.st_mode);
  if (r.is_link && ::stat(p.c_str(), &st) != 0) return FailWithErrno(p);
  r.is_folder = S_ISDIR(st.st_mode);
  r.hidden = !BaseName(p).empty() && BaseName(p)[0] == '.';
  r.read_only = IsReadOnlyMode(st);
  r.size = r.is_folder ? 0 : static_cast<uint64_t>(st.st_size);
  r.mtime = (static_cast<uint64_t>(st.st_mtim.tv_sec) + EpochDifference) * 10000000ull +
            static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100;
  info = r;
  return true;
}

// The name itself: a link has no attributes of its own to change, and what it leads to may lie
// outside the game folder.
bool OsSetNormalAttributes(const std::wstring& path) {
  std::string p = NativePath(path);
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return FailWithErrno(p);
  if (S_ISLNK(st.st_mode)) return true;
  return ::chmod(p.c_str(), st.st_mode | S_IWUSR) == 0 || FailWithErrno(p);
}

bool RemoveLinkItself(const std::wstring& path, bool& was_link) {
  std::string p = NativePath(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();  // a trailing '/' would follow the link
  struct stat st;
  was_link = ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  if (!was_link) return true;
  return ::unlink(p.c_str()) == 0 || FailWithErrno(p);
}

namespace {
// Flushes a file or a folder through the fault table, so a test can fail one flush of a move.
bool SyncPath(const std::string& p, int flags) {
  int fd = ::open(p.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return FailWithErrno(p);
  File file;
  file.handle = fd;
  return FlushFile(file);
}

std::string FolderOf(const std::string& p) {
  size_t cut = p.find_last_of('/');
  return cut == std::string::npos ? "." : (cut == 0 ? "/" : p.substr(0, cut));
}
}  // namespace

MoveResult OsMoveReplace(const std::wstring& from, const std::wstring& to, bool write_through) {
  std::string f = NativePath(from), t = NativePath(to);
  if (RefuseReadOnly(t)) return MoveResult::NotMoved;
  if (write_through && !SyncPath(f, O_RDONLY)) return MoveResult::NotMoved;
  if (::rename(f.c_str(), t.c_str()) != 0) {
    // A missing folder on the target's side is reported as the target's, as Windows does.
    struct stat st;
    FailWithErrno(errno == ENOENT && ::lstat(f.c_str(), &st) == 0 ? t : f);
    return MoveResult::NotMoved;
  }
  // The rename has happened: whatever the folder's flush says, the target is the moved file.
  if (write_through && !SyncPath(FolderOf(t), O_RDONLY | O_DIRECTORY)) return MoveResult::MovedNotDurable;
  return MoveResult::Moved;
}

// Like CopyFileW: refuses to copy a file onto itself (which would empty it), and the copy keeps
// the source's permissions (an executable stays executable) and last-write time.
bool OsCopyOver(const std::wstring& from, const std::wstring& to) {
  File in, out;
  if (!OsOpenForReading(from, Share::Read, true, in)) return false;
  struct stat source, target;
  if (::fstat(static_cast<int>(in.handle), &source) != 0) return FailWithErrno(NativePath(from));
  if (::stat(NativePath(to).c_str(), &target) == 0 && target.st_dev == source.st_dev && target.st_ino == source.st_ino) {
    SetLastErrorCode(ErrorSharingViolation);
    return false;
  }
  if (!OsCreateForWriting(to, CreateMode::Always, Share::None, out)) return false;
  char buffer[1 << 16];
  for (;;) {
    uint32_t got = 0;
    if (!OsReadSome(in, buffer, sizeof buffer, got)) return false;
    if (got == 0) break;
    if (!OsWriteAll(out, buffer, got)) return false;
  }
  const int fd = static_cast<int>(out.handle);
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  if (::fchmod(fd, source.st_mode & 07777) != 0 || ::futimens(fd, times) != 0) return FailWithErrno(NativePath(to));
  return true;
}

uint32_t OsRemoveFile(const std::wstring& path) {
  std::string p = NativePath(path);
  struct stat st;
  // Windows' DeleteFile refuses folders.
  if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastErrorCode(ErrorAccessDenied);
    return ErrorAccessDenied;
  }
  if (RefuseReadOnly(p)) return ErrorAccessDenied;
  if (::unlink(p.c_str()) == 0) return 0;
  FailWithErrno(p);
  return LastError();
}

bool MarkExecutable(const std::wstring& path) {
  std::string p = NativePath(path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return FailWithErrno(p);
  const mode_t exec = ((st.st_mode & S_IRUSR) ? S_IXUSR : 0) | ((st.st_mode & S_IRGRP) ? S_IXGRP : 0) |
                      ((st.st_mode & S_IROTH) ? S_IXOTH : 0);
  return ::chmod(p.c_str(), st.st_mode | exec) == 0 || FailWithErrno(p);
}

void RemoveAlternateStream(const std::wstring&, const std::wstring&) {
  // POSIX files have no alternate data streams: there is nothing to remove.
}

bool OsCreateFolder(const std::wstring& path) {
  std::string p = NativePath(path);
  if (::mkdir(p.c_str(), 0755) == 0) {
    std::string named = p;
    while (named.size() > 1 && named.back() == '/') named.pop_back();
    return FlushFolder(FromUtf8(FolderOf(named)));
  }
  if (errno == EEXIST) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    errno = EEXIST;
  }
  return FailWithErrno(p);
}

bool OsFlushFolder(const std::wstring& folder) { return SyncPath(NativePath(folder), O_RDONLY | O_DIRECTORY); }

bool RemoveEmptyFolder(const std::wstring& path) {
  std::string p = NativePath(path);
  return ::rmdir(p.c_str()) == 0 || FailWithErrno(p);
}

bool ListFolder(const std::wstring& folder, std::vector<FolderEntry>& entries) {
  std::string p = NativePath(folder);
  DIR* dir = ::opendir(p.c_str());
  if (!dir) return FailWithErrno(p);
  std::vector<FolderEntry> list;
  std::string base = p.empty() || p.back() == '/' ? p : p + "/";
  while (dirent* d = ::readdir(dir)) {
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry e;
    e.name = FromUtf8(name);
    struct stat st;
    e.is_folder = ::stat((base + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    e.hidden = name[0] == '.';
    list.push_back(std::move(e));
  }
  ::closedir(dir);
  entries = std::move(list);
  return true;
}

bool OsFreeSpace(const std::wstring& path, uint64_t& bytes) {
  std::string p = NativePath(path);
  struct statvfs sv;
  if (::statvfs(p.c_str(), &sv) != 0) return FailWithErrno(p);
  bytes = static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
  return true;
}

bool WriteProbe(const std::wstring& path) {
  std::string p = NativePath(path);
  if (RefuseReadOnly(p)) return false;
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return FailWithErrno(p);
  ::unlink(p.c_str());
  ::close(fd);
  return true;
}

namespace {
// $NAME when it holds an absolute path.
std::string AbsoluteVariable(const char* name) {
  const char* v = std::getenv(name);
  return v && *v == '/' ? std::string(v) : std::string();
}

// $HOME + relative; empty when there is no home folder.
std::string InHome(const char* relative) {
  std::string home = AbsoluteVariable("HOME");
  return home.empty() ? home : home + relative;
}

// $NAME, else $HOME + home_relative; empty when neither is known.
std::string VariableOrHome(const char* name, const char* home_relative) {
  std::string v = AbsoluteVariable(name);
  return v.empty() ? InHome(home_relative) : v;
}
}  // namespace

std::wstring KnownFolderPath(KnownFolderId id) {
  std::string path;
  switch (id) {
    case KnownFolderId::LocalAppData: path = VariableOrHome("XDG_STATE_HOME", "/.local/state"); break;
    case KnownFolderId::RuntimeLocks: path = AbsoluteVariable("XDG_RUNTIME_DIR"); break;
    case KnownFolderId::Temporary:
      path = AbsoluteVariable("TMPDIR");
      if (path.empty()) path = "/tmp";
      break;
    case KnownFolderId::Desktop: path = InHome("/Desktop"); break;
    case KnownFolderId::Documents: path = InHome("/Documents"); break;
    case KnownFolderId::Downloads: path = InHome("/Downloads"); break;
    case KnownFolderId::Programs:
      path = VariableOrHome("XDG_DATA_HOME", "/.local/share");
      if (!path.empty()) path += "/applications";
      break;
    case KnownFolderId::ProgramFiles: path = InHome("/.local/opt"); break;
    case KnownFolderId::PublicDesktop: break;
    case KnownFolderId::UserConfig: path = VariableOrHome("XDG_CONFIG_HOME", "/.config"); break;
    case KnownFolderId::Profile: path = AbsoluteVariable("HOME"); break;
    case KnownFolderId::PublicDocuments: case KnownFolderId::PublicDownloads: case KnownFolderId::ProgramFilesX86:
    case KnownFolderId::Windows:
      break;
  }
  return FromUtf8(path);
}

std::wstring LongPathName(const std::wstring& path) { return path; }

uint32_t PresentDrives() { return 0; }

bool IsFixedDrive(const std::wstring&) { return false; }
