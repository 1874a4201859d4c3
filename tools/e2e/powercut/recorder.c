/* recorder.c: an LD_PRELOAD shim that records, in order, every file operation a program makes
 * under one folder, with the bytes it writes, so that tools/e2e/powercut/replay.py can rebuild the
 * folder as a power cut at any point of the run would have left it.
 *
 *   POWERCUT_ROOT=/abs/folder POWERCUT_LOG=/abs/log LD_PRELOAD=/abs/recorder.so program ...
 *
 * The Linux build makes it (build/<preset>/powercut/recorder.so), without the sanitizers.
 *
 * Every call is passed through unchanged; a successful one that touches a path at or below
 * POWERCUT_ROOT (after resolving the folders on the way, the last name itself not followed) is
 * appended to POWERCUT_LOG. Files and folders are named by inode number, folders' entries by
 * (folder inode, name): a rename, an unlink or a write through a descriptor is then tied to the
 * object it changed, whatever names it had. The log is opened in append mode and each record is
 * written with one write(), so a program that starts another recorded program shares it.
 *
 * Records: one text line, fields separated by one space, names as hex of their bytes, times in
 * nanoseconds since 1970; a W line is followed by exactly LEN raw bytes.
 *   H pid root_ino                         a process started recording
 *   C dir name ino mtime mode              a new empty file (open/creat with O_CREAT made it)
 *   T ino size mtime                       the file's size set (O_TRUNC, ftruncate, truncate)
 *   W ino off len mtime                    bytes written at an offset
 *   M dir name ino mtime mode              mkdir
 *   R sdir sname ddir dname ino            rename (ino: the object moved)
 *   U dir name ino                         unlink
 *   D dir name ino                         rmdir
 *   L dir name ino                         a new hard link
 *   Y dir name ino target                  symlink (target as hex)
 *   S ino kind size mtime mode             fsync (kind f: file, d: folder)
 *   F ino kind size mtime mode             fdatasync
 *   G                                      sync/syncfs: everything is durable
 *   A ino mode                             chmod
 *   X ino mtime                            the last-write time set (futimens, utimensat)
 *   Z what                                 a call the replay cannot model (it refuses the log)
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#define MAX_FDS 65536

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static char root[2 * PATH_MAX];
static size_t root_len;
static int log_fd = -1;
static unsigned char tracked[MAX_FDS];

/* dlsym gives an object pointer; ISO C converts only between function pointer types, so the
 * address is copied into one (as POSIX allows) and cast to the real function's type from there. */
typedef void (*any_function)(void);
#define REAL(name) ((__typeof__(&name))real_symbol(#name))
static any_function real_symbol(const char* name) {
  void* f = dlsym(RTLD_NEXT, name);
  if (!f) {
    static const char msg[] = "powercut recorder: a libc symbol is missing\n";
    (void)!write(2, msg, sizeof msg - 1);
    abort();
  }
  any_function function;
  memcpy(&function, &f, sizeof function);
  return function;
}

/* ---- the log ------------------------------------------------------------------------------- */

static int64_t ns_of(const struct timespec* t) { return (int64_t)t->tv_sec * 1000000000 + t->tv_nsec; }

static void hex_into(char* out, const char* s, size_t n) {
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[(unsigned char)s[i] >> 4];
    out[2 * i + 1] = digits[(unsigned char)s[i] & 15];
  }
  out[2 * n] = 0;
}

/* One record: the header line, then `n` bytes of data (the pieces of an iovec). */
static void emit(const char* line, const struct iovec* data, int pieces, size_t n) {
  if (log_fd < 0) return;
  size_t len = strlen(line);
  char* buffer = malloc(len + n);
  if (!buffer) abort();
  memcpy(buffer, line, len);
  size_t at = len;
  for (int i = 0; i < pieces && at < len + n; ++i) {
    size_t take = data[i].iov_len;
    if (take > len + n - at) take = len + n - at;
    memcpy(buffer + at, data[i].iov_base, take);
    at += take;
  }
  ssize_t (*real_write)(int, const void*, size_t) = REAL(write);
  size_t done = 0;
  while (done < at) {
    ssize_t w = real_write(log_fd, buffer + done, at - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) abort();
    done += (size_t)w;
  }
  free(buffer);
}

static void emitf(const char* format, ...) {
  char line[4 * PATH_MAX + 256];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  emit(line, NULL, 0, 0);
}

__attribute__((constructor)) static void start(void) {
  const char* r = getenv("POWERCUT_ROOT");
  const char* l = getenv("POWERCUT_LOG");
  if (!r || !l || r[0] != '/') return;
  /* The root may not exist yet: resolve its folder, keep its own name. */
  char parent[PATH_MAX];
  snprintf(parent, sizeof parent, "%s", r);
  size_t n = strlen(parent);
  while (n > 1 && parent[n - 1] == '/') parent[--n] = 0;
  char* cut = strrchr(parent, '/');
  char resolved[PATH_MAX];
  *cut = 0;
  if (!realpath(cut == parent ? "/" : parent, resolved)) return;
  snprintf(root, sizeof root, "%s/%s", strcmp(resolved, "/") == 0 ? "" : resolved, cut + 1);
  root_len = strlen(root);
  int (*real_open)(const char*, int, ...) = REAL(open);
  log_fd = real_open(l, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  struct stat st;
  emitf("H %d %llu\n", (int)getpid(), stat(root, &st) == 0 ? (unsigned long long)st.st_ino : 0ull);
}

/* ---- paths --------------------------------------------------------------------------------- */

/* A path split as the kernel sees it: the resolved folder that holds the last name, the name, and
 * whether the whole is at or below the root. */
struct where {
  int inside;  /* below the root: the name is an entry of a recorded folder */
  int is_root; /* the root itself */
  char folder[PATH_MAX];
  char name[NAME_MAX + 1];
  unsigned long long folder_ino;
};

static int locate(int dirfd, const char* path, struct where* w) {
  memset(w, 0, sizeof *w);
  if (!path || !root_len || log_fd < 0) return 0;
  char full[2 * PATH_MAX];
  if (path[0] == '/') {
    snprintf(full, sizeof full, "%s", path);
  } else {
    char base[PATH_MAX];
    if (dirfd == AT_FDCWD) {
      if (!getcwd(base, sizeof base)) return 0;
    } else {
      char link[64];
      snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
      ssize_t n = readlink(link, base, sizeof base - 1);
      if (n < 0) return 0;
      base[n] = 0;
    }
    snprintf(full, sizeof full, "%s/%s", base, path);
  }
  size_t n = strlen(full);
  while (n > 1 && full[n - 1] == '/') full[--n] = 0;
  char* cut = strrchr(full, '/');
  if (!cut || strlen(cut + 1) > NAME_MAX) return 0;
  snprintf(w->name, sizeof w->name, "%s", cut + 1);
  *cut = 0;
  if (!realpath(cut == full ? "/" : full, w->folder)) return 0;
  if (strcmp(w->name, ".") == 0 || strcmp(w->name, "..") == 0) {
    /* "dir/." names dir itself: resolve it whole. */
    char whole[2 * PATH_MAX + 8];
    snprintf(whole, sizeof whole, "%s/%s", w->folder, w->name);
    char resolved[PATH_MAX];
    if (!realpath(whole, resolved)) return 0;
    char* c = strrchr(resolved, '/');
    snprintf(w->name, sizeof w->name, "%s", c + 1);
    *c = 0;
    snprintf(w->folder, sizeof w->folder, "%s", c == resolved ? "/" : resolved);
  }
  char whole[2 * PATH_MAX + 8];
  snprintf(whole, sizeof whole, "%s/%s", strcmp(w->folder, "/") == 0 ? "" : w->folder, w->name);
  if (strcmp(whole, root) == 0) {
    w->is_root = 1;
    return 1;
  }
  if (strncmp(w->folder, root, root_len) != 0 || (w->folder[root_len] != 0 && w->folder[root_len] != '/')) return 0;
  struct stat st;
  if (stat(w->folder, &st) != 0) return 0;
  w->folder_ino = (unsigned long long)st.st_ino;
  w->inside = 1;
  return 1;
}

/* The inode at a located name, without following a last link; 0 when there is none. */
static unsigned long long ino_at(const struct where* w, struct stat* out) {
  char whole[2 * PATH_MAX + 8];
  snprintf(whole, sizeof whole, "%s/%s", w->folder, w->name);
  struct stat st;
  if (lstat(whole, &st) != 0) return 0;
  if (out) *out = st;
  return (unsigned long long)st.st_ino;
}

static void track(int fd, int on) {
  if (fd >= 0 && fd < MAX_FDS) tracked[fd] = (unsigned char)on;
}
static int is_tracked(int fd) { return log_fd >= 0 && fd >= 0 && fd < MAX_FDS && tracked[fd]; }

/* ---- opening ------------------------------------------------------------------------------- */

static int after_open(int fd, const struct where* w, int flags, int existed, unsigned long long old_ino) {
  if (fd < 0 || !(w->inside || w->is_root)) return fd;
  track(fd, 1);
  struct stat st;
  if (fstat(fd, &st) != 0) return fd;
  char name[2 * NAME_MAX + 2];
  hex_into(name, w->name, strlen(w->name));
  if ((flags & O_CREAT) && (!existed || old_ino != (unsigned long long)st.st_ino) && w->inside) {
    emitf("C %llu %s %llu %lld %o\n", w->folder_ino, name, (unsigned long long)st.st_ino, (long long)ns_of(&st.st_mtim),
          (unsigned)(st.st_mode & 07777));
  } else if ((flags & O_TRUNC) && S_ISREG(st.st_mode) && (flags & O_ACCMODE) != O_RDONLY) {
    emitf("T %llu 0 %lld\n", (unsigned long long)st.st_ino, (long long)ns_of(&st.st_mtim));
  }
  return fd;
}

static int do_openat(int dirfd, const char* path, int flags, mode_t mode) {
  int (*real_openat)(int, const char*, int, ...) = REAL(openat);
  pthread_mutex_lock(&lock);
  struct where w;
  int recorded = locate(dirfd, path, &w);
  unsigned long long old_ino = 0;
  if (recorded && w.inside) old_ino = ino_at(&w, NULL);
  int fd = real_openat(dirfd, path, flags, mode);
  int saved = errno;
  if (recorded) after_open(fd, &w, flags, old_ino != 0, old_ino);
  else if (fd >= 0) track(fd, 0);
  pthread_mutex_unlock(&lock);
  errno = saved;
  return fd;
}

#define MODE_ARG(flags)                                  \
  mode_t mode = 0;                                       \
  if ((flags) & (O_CREAT | __O_TMPFILE)) {               \
    va_list args;                                        \
    va_start(args, flags);                               \
    mode = (mode_t)va_arg(args, int);                    \
    va_end(args);                                        \
  }

int open(const char* path, int flags, ...) {
  MODE_ARG(flags);
  return do_openat(AT_FDCWD, path, flags, mode);
}
int open64(const char* path, int flags, ...) {
  MODE_ARG(flags);
  return do_openat(AT_FDCWD, path, flags, mode);
}
int openat(int dirfd, const char* path, int flags, ...) {
  MODE_ARG(flags);
  return do_openat(dirfd, path, flags, mode);
}
int openat64(int dirfd, const char* path, int flags, ...) {
  MODE_ARG(flags);
  return do_openat(dirfd, path, flags, mode);
}
int __open_2(const char* path, int flags) { return do_openat(AT_FDCWD, path, flags, 0); }
int __open64_2(const char* path, int flags) { return do_openat(AT_FDCWD, path, flags, 0); }
int __openat_2(int dirfd, const char* path, int flags) { return do_openat(dirfd, path, flags, 0); }
int __openat64_2(int dirfd, const char* path, int flags) { return do_openat(dirfd, path, flags, 0); }
int creat(const char* path, mode_t mode) { return do_openat(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode); }
int creat64(const char* path, mode_t mode) { return do_openat(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode); }

/* fopen opens through libc's own internal call, which no shim sees: the descriptor is tracked
 * here, and its writes are only seen when they go out through write(). Writes through a FILE are
 * flagged, since libc's buffered writes bypass the shim too. */
FILE* fopen(const char* path, const char* how) {
  FILE* (*real_fopen)(const char*, const char*) = REAL(fopen);
  pthread_mutex_lock(&lock);
  struct where w;
  int recorded = locate(AT_FDCWD, path, &w);
  unsigned long long old_ino = recorded && w.inside ? ino_at(&w, NULL) : 0;
  FILE* f = real_fopen(path, how);
  int saved = errno;
  if (f && recorded) {
    int flags = strchr(how, 'w') ? O_CREAT | O_TRUNC | O_WRONLY : strchr(how, 'a') ? O_CREAT | O_WRONLY : O_RDONLY;
    after_open(fileno(f), &w, flags, old_ino != 0, old_ino);
    if (flags != O_RDONLY) emitf("Z fopen-for-writing\n");
  }
  pthread_mutex_unlock(&lock);
  errno = saved;
  return f;
}
FILE* fopen64(const char* path, const char* how) { return fopen(path, how); }

int close(int fd) {
  int (*real_close)(int) = REAL(close);
  pthread_mutex_lock(&lock);
  track(fd, 0);
  pthread_mutex_unlock(&lock);
  return real_close(fd);
}

int dup(int fd) {
  int (*real_dup)(int) = REAL(dup);
  int r = real_dup(fd);
  if (r >= 0) {
    pthread_mutex_lock(&lock);
    track(r, is_tracked(fd));
    pthread_mutex_unlock(&lock);
  }
  return r;
}
int dup2(int fd, int to) {
  int (*real_dup2)(int, int) = REAL(dup2);
  int r = real_dup2(fd, to);
  if (r >= 0) {
    pthread_mutex_lock(&lock);
    track(r, is_tracked(fd));
    pthread_mutex_unlock(&lock);
  }
  return r;
}
int dup3(int fd, int to, int flags) {
  int (*real_dup3)(int, int, int) = REAL(dup3);
  int r = real_dup3(fd, to, flags);
  if (r >= 0) {
    pthread_mutex_lock(&lock);
    track(r, is_tracked(fd));
    pthread_mutex_unlock(&lock);
  }
  return r;
}

/* ---- writing ------------------------------------------------------------------------------- */

static void record_write(int fd, long long offset, const struct iovec* pieces, int count, ssize_t n) {
  struct stat st;
  if (n <= 0 || fstat(fd, &st) != 0) return;
  char line[256];
  snprintf(line, sizeof line, "W %llu %lld %lld %lld\n", (unsigned long long)st.st_ino, offset, (long long)n,
           (long long)ns_of(&st.st_mtim));
  emit(line, pieces, count, (size_t)n);
}

/* The offset a write() or writev() of `n` bytes started at: the position now, less n (also right
 * for O_APPEND, which moved the position to the old end first). */
static long long start_of(int fd, ssize_t n) { return (long long)lseek(fd, 0, SEEK_CUR) - n; }

ssize_t write(int fd, const void* data, size_t size) {
  ssize_t (*real_write)(int, const void*, size_t) = REAL(write);
  if (!is_tracked(fd)) return real_write(fd, data, size);
  pthread_mutex_lock(&lock);
  ssize_t n = real_write(fd, data, size);
  int saved = errno;
  struct iovec piece = {(void*)data, size};
  if (n > 0) record_write(fd, start_of(fd, n), &piece, 1, n);
  pthread_mutex_unlock(&lock);
  errno = saved;
  return n;
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  ssize_t (*real_pwrite)(int, const void*, size_t, off_t) = REAL(pwrite);
  if (!is_tracked(fd)) return real_pwrite(fd, data, size, offset);
  pthread_mutex_lock(&lock);
  ssize_t n = real_pwrite(fd, data, size, offset);
  int saved = errno;
  struct iovec piece = {(void*)data, size};
  record_write(fd, (long long)offset, &piece, 1, n);
  pthread_mutex_unlock(&lock);
  errno = saved;
  return n;
}
ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) { return pwrite(fd, data, size, offset); }

ssize_t writev(int fd, const struct iovec* pieces, int count) {
  ssize_t (*real_writev)(int, const struct iovec*, int) = REAL(writev);
  if (!is_tracked(fd)) return real_writev(fd, pieces, count);
  pthread_mutex_lock(&lock);
  ssize_t n = real_writev(fd, pieces, count);
  int saved = errno;
  if (n > 0) record_write(fd, start_of(fd, n), pieces, count, n);
  pthread_mutex_unlock(&lock);
  errno = saved;
  return n;
}

ssize_t pwritev(int fd, const struct iovec* pieces, int count, off_t offset) {
  ssize_t (*real_pwritev)(int, const struct iovec*, int, off_t) = REAL(pwritev);
  if (!is_tracked(fd)) return real_pwritev(fd, pieces, count, offset);
  pthread_mutex_lock(&lock);
  ssize_t n = real_pwritev(fd, pieces, count, offset);
  int saved = errno;
  record_write(fd, (long long)offset, pieces, count, n);
  pthread_mutex_unlock(&lock);
  errno = saved;
  return n;
}
ssize_t pwritev64(int fd, const struct iovec* pieces, int count, off_t offset) {
  return pwritev(fd, pieces, count, offset);
}

ssize_t pwritev2(int fd, const struct iovec* pieces, int count, off_t offset, int flags) {
  ssize_t (*real_pwritev2)(int, const struct iovec*, int, off_t, int) = REAL(pwritev2);
  if (!is_tracked(fd)) return real_pwritev2(fd, pieces, count, offset, flags);
  pthread_mutex_lock(&lock);
  ssize_t n = real_pwritev2(fd, pieces, count, offset, flags);
  int saved = errno;
  /* Offset -1 writes at the current position, as writev does. */
  record_write(fd, offset == -1 ? start_of(fd, n) : (long long)offset, pieces, count, n);
  pthread_mutex_unlock(&lock);
  errno = saved;
  return n;
}
ssize_t pwritev64v2(int fd, const struct iovec* pieces, int count, off_t offset, int flags) {
  return pwritev2(fd, pieces, count, offset, flags);
}

static void record_size(int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0) {
    emitf("T %llu %lld %lld\n", (unsigned long long)st.st_ino, (long long)st.st_size, (long long)ns_of(&st.st_mtim));
  }
}

int ftruncate(int fd, off_t length) {
  int (*real_ftruncate)(int, off_t) = REAL(ftruncate);
  if (!is_tracked(fd)) return real_ftruncate(fd, length);
  pthread_mutex_lock(&lock);
  int r = real_ftruncate(fd, length);
  int saved = errno;
  if (r == 0) record_size(fd);
  pthread_mutex_unlock(&lock);
  errno = saved;
  return r;
}
int ftruncate64(int fd, off_t length) { return ftruncate(fd, length); }

int truncate(const char* path, off_t length) {
  int (*real_truncate)(const char*, off_t) = REAL(truncate);
  pthread_mutex_lock(&lock);
  struct where w;
  int recorded = locate(AT_FDCWD, path, &w);
  int r = real_truncate(path, length);
  int saved = errno;
  struct stat st;
  if (r == 0 && recorded && stat(path, &st) == 0) {
    emitf("T %llu %lld %lld\n", (unsigned long long)st.st_ino, (long long)st.st_size, (long long)ns_of(&st.st_mtim));
  }
  pthread_mutex_unlock(&lock);
  errno = saved;
  return r;
}
int truncate64(const char* path, off_t length) { return truncate(path, length); }

/* Size changes through fallocate are not modelled: flagged, so the replay refuses the log. */
int fallocate(int fd, int mode, off_t offset, off_t length) {
  int (*real_fallocate)(int, int, off_t, off_t) = REAL(fallocate);
  int r = real_fallocate(fd, mode, offset, length);
  if (r == 0 && is_tracked(fd)) emitf("Z fallocate\n");
  return r;
}
int posix_fallocate(int fd, off_t offset, off_t length) {
  int (*real_posix_fallocate)(int, off_t, off_t) = REAL(posix_fallocate);
  int r = real_posix_fallocate(fd, offset, length);
  if (r == 0 && is_tracked(fd)) emitf("Z posix_fallocate\n");
  return r;
}

/* In-kernel copies: the bytes never pass through the program. Not modelled; flagged. */
ssize_t copy_file_range(int in, off_t* in_off, int out, off_t* out_off, size_t size, unsigned flags) {
  ssize_t (*real_cfr)(int, off_t*, int, off_t*, size_t, unsigned) = REAL(copy_file_range);
  ssize_t r = real_cfr(in, in_off, out, out_off, size, flags);
  if (r > 0 && is_tracked(out)) emitf("Z copy_file_range\n");
  return r;
}
ssize_t sendfile(int out, int in, off_t* offset, size_t size) {
  ssize_t (*real_sendfile)(int, int, off_t*, size_t) = REAL(sendfile);
  ssize_t r = real_sendfile(out, in, offset, size);
  if (r > 0 && is_tracked(out)) emitf("Z sendfile\n");
  return r;
}
ssize_t sendfile64(int out, int in, off_t* offset, size_t size) { return sendfile(out, in, offset, size); }

/* ---- flushing ------------------------------------------------------------------------------ */

static void record_flush(int fd, char what) {
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  emitf("%c %llu %c %lld %lld %o\n", what, (unsigned long long)st.st_ino, S_ISDIR(st.st_mode) ? 'd' : 'f',
        (long long)st.st_size, (long long)ns_of(&st.st_mtim), (unsigned)(st.st_mode & 07777));
}

int fsync(int fd) {
  int (*real_fsync)(int) = REAL(fsync);
  if (!is_tracked(fd)) return real_fsync(fd);
  pthread_mutex_lock(&lock);
  int r = real_fsync(fd);
  int saved = errno;
  if (r == 0) record_flush(fd, 'S');
  pthread_mutex_unlock(&lock);
  errno = saved;
  return r;
}

int fdatasync(int fd) {
  int (*real_fdatasync)(int) = REAL(fdatasync);
  if (!is_tracked(fd)) return real_fdatasync(fd);
  pthread_mutex_lock(&lock);
  int r = real_fdatasync(fd);
  int saved = errno;
  if (r == 0) record_flush(fd, 'F');
  pthread_mutex_unlock(&lock);
  errno = saved;
  return r;
}

void sync(void) {
  void (*real_sync)(void) = REAL(sync);
  pthread_mutex_lock(&lock);
  real_sync();
  emitf("G\n");
  pthread_mutex_unlock(&lock);
}

int syncfs(int fd) {
  int (*real_syncfs)(int) = REAL(syncfs);
  pthread_mutex_lock(&lock);
  int r = real_syncfs(fd);
  int saved = errno;
  if (r == 0) emitf("G\n");
  pthread_mutex_unlock(&lock);
  errno = saved;
  return r;
}

/* ---- names --------------------------------------------------------------------------------- */

static void name_hex(const struct where* w, char* out) { hex_into(out, w->name, strlen(w->name)); }

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);

static int do_rename(int from_dir, const char* from, int to_dir, const char* to, unsigned flags, int which) {
  pthread_mutex_lock(&lock);
  struct where a, b;
  int ra = locate(from_dir, from, &a), rb = locate(to_dir, to, &b);
  unsigned long long ino = ra && a.inside ? ino_at(&a, NULL) : 0;
  int r;
  if (which == 0) r = REAL(rename)(from, to);
  else if (which == 1) r = REAL(renameat)(from_dir, from, to_dir, to);
  else r = ((int (*)(int, const char*, int, const char*, unsigned))real_symbol("renameat2"))(from_dir, from, to_dir, to, flags);
  int saved = errno;
  if (r == 0 && (ra || rb)) {
    if (!(a.inside && b.inside) || (flags & RENAME_EXCHANGE)) {
      emitf("Z rename-across-the-root-or-exchange\n");
    } else {
      char an[2 * NAME_MAX + 2], bn[2 * NAME_MAX + 2];
      name_hex(&a, an);
      name_hex(&b, bn);
      emitf("R %llu %s %llu %s %llu\n", a.folder_ino, an, b.folder_ino, bn, ino);
    }
  }
  pthread_mutex_unlock(&lock);
  errno = saved;
  return r;
}
int rename(const char* from, const char* to) { return do_rename(AT_FDCWD, from, AT_FDCWD, to, 0, 0); }
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  return do_rename(from_dir, from, to_dir, to, 0, 1);
}
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  return do_rename(from_dir, from, to_dir, to, flags, 2);
}

static int do_unlink(int dirfd, const char* path, int flags, int which) {
  pthread_mutex_lock(&lock);
  struct where w;
  int recorded = locate(dirfd, path, &w) && w.inside;
  struct stat st;
  unsigned long long ino = recorded ? ino_at(&w, &st) : 0;
  int r;
  if (which == 0) r = REAL(unlink)(path);
  else if (which == 1) r = REAL(rmdir)(path);
  else r = REAL(unlinkat)(dirfd, path, flags);
  int saved = errno;
  if (r == 0 && recorded) {
    char name[2 * NAME_MAX + 2];
    name_hex(&w, name);
    const int folder = which == 1 || (which == 2 && (flags & AT_REMOVEDIR));
    emitf("%c %llu %s %llu\n", folder ? 'D' : 'U', w.folder_ino, name, ino);
  }
  pthread_mutex_unlock(&lock);
  errno = saved;
  return r;
}
int unlink(const char* path) { return do_unlink(AT_FDCWD, path, 0, 0); }
int rmdir(const char* path) { return do_unlink(AT_FDCWD, path, 0, 1); }
int unlinkat(int dirfd, const char* path, int flags) { return do_unlink(dirfd, path, flags, 2); }

static int do_mkdir(int dirfd, const char* path, mode_t mode, int which) {
  pthread_mutex_lock(&lock);
  struct where w;
  int recorded = locate(dirfd, path, &w) && w.inside;
  int r = which == 0 ? REAL(mkdir)(path, mode) : REAL(mkdirat)(dirfd, path, mode);
  int saved = errno;
  struct stat st;
  if (r == 0 && recorded && ino_at(&w, &st)) {
    char name[2 * NAME_MAX + 2];
    name_hex(&w, name);
    emitf("M %llu %s %llu %lld %o\n", w.folder_ino, name, (unsigned long long)st.st_ino, (long long)ns_of(&st.st_mtim),
          (unsigned)(st.st_mode & 07777));
  }
  pthread_mutex_unlock(&lock);
  errno = saved;
  return r;
}
int mkdir(const char* path, mode_t mode) { return do_mkdir(AT_FDCWD, path, mode, 0); }
int mkdirat(int dirfd, const char* path, mode_t mode) { return do_mkdir(dirfd, path, mode, 1); }

static int do_link(int from_dir, const char* from, int to_dir, const char* to, int flags, int which) {
  pthread_mutex_lock(&lock);
  struct where a, b;
  int ra = locate(from_dir, from, &a), rb = locate(to_dir, to, &b);
  int r = which == 0 ? REAL(link)(from, to) : REAL(linkat)(from_dir, from, to_dir, to, flags);
  int saved = errno;
  struct stat st;
  if (r == 0 && (ra || rb)) {
    if (!(a.inside && b.inside) || !ino_at(&b, &st)) {
      emitf("Z link-across-the-root\n");
    } else {
      char bn[2 * NAME_MAX + 2];
      name_hex(&b, bn);
      emitf("L %llu %s %llu\n", b.folder_ino, bn, (unsigned long long)st.st_ino);
    }
  }
  pthread_mutex_unlock(&lock);
  errno = saved;
  return r;
}
int link(const char* from, const char* to) { return do_link(AT_FDCWD, from, AT_FDCWD, to, 0, 0); }
int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  return do_link(from_dir, from, to_dir, to, flags, 1);
}

static int do_symlink(const char* target, int dirfd, const char* path, int which) {
  pthread_mutex_lock(&lock);
  struct where w;
  int recorded = locate(dirfd, path, &w) && w.inside;
  int r = which == 0 ? REAL(symlink)(target, path) : REAL(symlinkat)(target, dirfd, path);
  int saved = errno;
  struct stat st;
  if (r == 0 && recorded && ino_at(&w, &st)) {
    char name[2 * NAME_MAX + 2], text[2 * PATH_MAX + 2];
    name_hex(&w, name);
    hex_into(text, target, strnlen(target, PATH_MAX - 1));
    emitf("Y %llu %s %llu %s\n", w.folder_ino, name, (unsigned long long)st.st_ino, text);
  }
  pthread_mutex_unlock(&lock);
  errno = saved;
  return r;
}
int symlink(const char* target, const char* path) { return do_symlink(target, AT_FDCWD, path, 0); }
int symlinkat(const char* target, int dirfd, const char* path) { return do_symlink(target, dirfd, path, 1); }

/* ---- attributes ---------------------------------------------------------------------------- */

static void record_mode_of(const char* path, int dirfd, int follow) {
  struct where w;
  struct stat st;
  if (!locate(dirfd, path, &w)) return;
  if (fstatat(dirfd, path, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0) {
    emitf("A %llu %o\n", (unsigned long long)st.st_ino, (unsigned)(st.st_mode & 07777));
  }
}

int chmod(const char* path, mode_t mode) {
  pthread_mutex_lock(&lock);
  int r = REAL(chmod)(path, mode);
  int saved = errno;
  if (r == 0) record_mode_of(path, AT_FDCWD, 1);
  pthread_mutex_unlock(&lock);
  errno = saved;
  return r;
}
int fchmodat(int dirfd, const char* path, mode_t mode, int flags) {
  pthread_mutex_lock(&lock);
  int r = REAL(fchmodat)(dirfd, path, mode, flags);
  int saved = errno;
  if (r == 0) record_mode_of(path, dirfd, !(flags & AT_SYMLINK_NOFOLLOW));
  pthread_mutex_unlock(&lock);
  errno = saved;
  return r;
}
int fchmod(int fd, mode_t mode) {
  int (*real_fchmod)(int, mode_t) = REAL(fchmod);
  if (!is_tracked(fd)) return real_fchmod(fd, mode);
  pthread_mutex_lock(&lock);
  int r = real_fchmod(fd, mode);
  int saved = errno;
  struct stat st;
  if (r == 0 && fstat(fd, &st) == 0) {
    emitf("A %llu %o\n", (unsigned long long)st.st_ino, (unsigned)(st.st_mode & 07777));
  }
  pthread_mutex_unlock(&lock);
  errno = saved;
  return r;
}

static void record_time(const struct stat* st) {
  emitf("X %llu %lld\n", (unsigned long long)st->st_ino, (long long)ns_of(&st->st_mtim));
}

int futimens(int fd, const struct timespec times[2]) {
  int (*real_futimens)(int, const struct timespec*) = REAL(futimens);
  if (!is_tracked(fd)) return real_futimens(fd, times);
  pthread_mutex_lock(&lock);
  int r = real_futimens(fd, times);
  int saved = errno;
  struct stat st;
  if (r == 0 && fstat(fd, &st) == 0) record_time(&st);
  pthread_mutex_unlock(&lock);
  errno = saved;
  return r;
}

int utimensat(int dirfd, const char* path, const struct timespec times[2], int flags) {
  int (*real_utimensat)(int, const char*, const struct timespec*, int) = REAL(utimensat);
  pthread_mutex_lock(&lock);
  int r = real_utimensat(dirfd, path, times, flags);
  int saved = errno;
  struct stat st;
  if (r == 0) {
    /* Declared never null, yet futimens is utimensat(fd, NULL, ...) on Linux. */
    const char* volatile name = path;
    if (name == NULL) {
      if (is_tracked(dirfd) && fstat(dirfd, &st) == 0) record_time(&st);
    } else {
      struct where w;
      if (locate(dirfd, path, &w) && fstatat(dirfd, path, &st, flags & AT_SYMLINK_NOFOLLOW) == 0) record_time(&st);
    }
  }
  pthread_mutex_unlock(&lock);
  errno = saved;
  return r;
}
