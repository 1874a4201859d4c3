#include "zst.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
// ZSTD_getCParams (the level's own parameters for a size) is exported by the shared library but
// declared only in its advanced section.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/format.h"
#include "file_ops.h"
#include "platform/crypto.h"

namespace vrn_publish {

namespace {
constexpr size_t ChunkSize = 1 << 20;

// Reads up to `size` bytes; 0 at the end of the file, -1 on an error.
ssize_t ReadChunk(int fd, char* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

std::string FinishHex(Sha256& h) {
  Sha256Digest digest{};
  if (!Sha256Finish(h, digest)) return "";
  return HexLower(digest.data(), digest.size());
}

ZSTD_CCtx* CCtx(ZstWork& w) { return static_cast<ZSTD_CCtx*>(w.cctx); }
ZSTD_DCtx* DCtx(ZstWork& w) { return static_cast<ZSTD_DCtx*>(w.dctx); }

// The window the level would choose for this size, never above what the launcher accepts.
int WindowLogFor(int level, uint64_t size) {
  ZSTD_compressionParameters p = ZSTD_getCParams(level, size == 0 ? 1 : size, 0);
  return std::min<int>(static_cast<int>(p.windowLog), MaxWindowLog);
}

// One thread: the same content at the same level then always gives the same bytes, so an
// unchanged file never adds a second ".zst" to the server.
bool SetUpFrame(ZSTD_CCtx* cctx, int level, uint64_t size) {
  auto ok = [](size_t r) { return !ZSTD_isError(r); };
  return ok(ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters)) &&
         ok(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level)) &&
         ok(ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, WindowLogFor(level, size))) &&
         ok(ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 1)) &&
         ok(ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1)) && ok(ZSTD_CCtx_setPledgedSrcSize(cctx, size));
}
}  // namespace

ZstWork::ZstWork() : cctx(ZSTD_createCCtx()), dctx(ZSTD_createDCtx()), input(ChunkSize), output(ChunkSize) {}

ZstWork::~ZstWork() {
  ZSTD_freeCCtx(CCtx(*this));
  ZSTD_freeDCtx(DCtx(*this));
}

bool HashFile(ZstWork& work, const std::string& path, std::string& sha256, uint64_t& size, std::string& error) {
  Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) {
    error = SystemError(path);
    return false;
  }
  Sha256 h;
  if (!Sha256Begin(h)) {
    error = "SHA-256 unavailable";
    return false;
  }
  uint64_t total = 0;
  for (;;) {
    ssize_t n = ReadChunk(in.fd, work.input.data(), work.input.size());
    if (n < 0) {
      error = SystemError(path);
      return false;
    }
    if (n == 0) break;
    Sha256Update(h, work.input.data(), static_cast<size_t>(n));
    total += static_cast<uint64_t>(n);
  }
  sha256 = FinishHex(h);
  size = total;
  return true;
}

bool StoreCompressed(ZstWork& work, const std::string& source, const std::string& sha256, uint64_t size, int level,
                     const std::string& f_folder, StoredContent& out, std::string& error) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) {
    error = SystemError(source);
    return false;
  }
  std::string temp = f_folder + "/.vrn-publish-XXXXXX";
  Fd tmp(::mkstemp(temp.data()));
  if (tmp.fd < 0) {
    error = SystemError(f_folder);
    return false;
  }
  ::fchmod(tmp.fd, 0644);
  Sha256 plain, packed;
  uint64_t read_total = 0, written = 0;
  bool ok = false;
  if (!work.cctx || !SetUpFrame(CCtx(work), level, size) || !Sha256Begin(plain) || !Sha256Begin(packed)) {
    error = "cannot set up zstd compression";
  } else {
    for (;;) {
      ssize_t n = ReadChunk(in.fd, work.input.data(), work.input.size());
      if (n < 0) {
        error = SystemError(source);
        break;
      }
      read_total += static_cast<uint64_t>(n);
      if (read_total > size) {
        error = source + ": the file changed while it was being published";
        break;
      }
      Sha256Update(plain, work.input.data(), static_cast<size_t>(n));
      const ZSTD_EndDirective mode = n == 0 ? ZSTD_e_end : ZSTD_e_continue;
      ZSTD_inBuffer in_buf{work.input.data(), static_cast<size_t>(n), 0};
      bool step_ok = true, done = false;
      while (step_ok && !done) {
        ZSTD_outBuffer out_buf{work.output.data(), work.output.size(), 0};
        size_t left = ZSTD_compressStream2(CCtx(work), &out_buf, &in_buf, mode);
        if (ZSTD_isError(left)) {
          error = std::string("zstd: ") + ZSTD_getErrorName(left);
          step_ok = false;
        } else if (out_buf.pos > 0 && !WriteAllFd(tmp.fd, work.output.data(), out_buf.pos)) {
          error = SystemError(temp);
          step_ok = false;
        } else {
          Sha256Update(packed, work.output.data(), out_buf.pos);
          written += out_buf.pos;
          done = mode == ZSTD_e_end ? left == 0 : in_buf.pos == in_buf.size;
        }
      }
      if (!step_ok) break;
      if (n == 0) {
        ok = true;
        break;
      }
    }
  }
  if (ok && (read_total != size || FinishHex(plain) != sha256)) {
    error = source + ": the file changed while it was being published";
    ok = false;
  }
  if (ok) {
    out.zst_sha256 = FinishHex(packed);
    out.zst_size = written;
    const std::string target = f_folder + "/" + out.zst_sha256 + ".zst";
    // A file of that name is kept only when it holds exactly these bytes: a truncated upload or
    // a damaged disk must not be trusted by its name.
    std::string existing_sha;
    uint64_t existing_size = 0;
    std::string ignored;
    if (PathExists(target) && HashFile(work, target, existing_sha, existing_size, ignored) &&
        existing_size == out.zst_size && existing_sha == out.zst_sha256) {
      out.added = false;
      ::unlink(temp.c_str());
      return true;
    }
    out.added = true;
    ok = SyncAndRename(tmp.fd, temp, target, false, error);
  }
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

namespace {
// CheckStoredContent's work; with `out_fd` at 0 or more, the decompressed bytes are written there
// as well.
std::string CheckAndCopy(ZstWork& work, const std::string& zst_path, const std::string& zst_sha256, uint64_t zst_size,
                         const std::string& sha256, uint64_t size, int out_fd, const std::string& out_path) {
  if (!PathExists(zst_path)) return "missing";
  // Like the launcher: the compressed file must match before it is decompressed at all.
  std::string got_sha, error;
  uint64_t got_size = 0;
  if (!HashFile(work, zst_path, got_sha, got_size, error)) return error;
  if (got_size != zst_size) {
    return "size " + std::to_string(got_size) + ", the manifest says " + std::to_string(zst_size);
  }
  if (got_sha != zst_sha256) return "SHA-256 " + got_sha + " does not match its name";

  Fd in(::open(zst_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return SystemError(zst_path);
  ZSTD_DCtx* dctx = DCtx(work);
  if (!dctx || ZSTD_isError(ZSTD_DCtx_reset(dctx, ZSTD_reset_session_and_parameters)) ||
      ZSTD_isError(ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, MaxWindowLog))) {
    return "cannot set up zstd decompression";
  }
  Sha256 plain;
  Sha256Begin(plain);
  uint64_t total = 0;
  size_t last = 1;
  const std::string too_long = "decompresses to more than " + std::to_string(size) + " bytes";
  std::string write_error;
  // False when the output breaks the size limit.
  auto take = [&](const ZSTD_outBuffer& out) {
    total += out.pos;
    Sha256Update(plain, work.output.data(), out.pos);
    if (total > size) return false;
    if (out_fd >= 0 && write_error.empty() && !WriteAllFd(out_fd, work.output.data(), out.pos)) {
      write_error = SystemError(out_path);
    }
    return true;
  };
  for (;;) {
    ssize_t n = ReadChunk(in.fd, work.input.data(), work.input.size());
    if (n < 0) return SystemError(zst_path);
    if (n == 0) break;
    ZSTD_inBuffer in_buf{work.input.data(), static_cast<size_t>(n), 0};
    while (in_buf.pos < in_buf.size) {
      ZSTD_outBuffer out_buf{work.output.data(), work.output.size(), 0};
      last = ZSTD_decompressStream(dctx, &out_buf, &in_buf);
      if (ZSTD_isError(last)) return std::string("zstd: ") + ZSTD_getErrorName(last);
      if (!take(out_buf)) return too_long;
    }
  }
  // Output the decompressor still holds after the last input byte.
  while (last != 0) {
    ZSTD_inBuffer in_buf{nullptr, 0, 0};
    ZSTD_outBuffer out_buf{work.output.data(), work.output.size(), 0};
    last = ZSTD_decompressStream(dctx, &out_buf, &in_buf);
    if (ZSTD_isError(last)) return std::string("zstd: ") + ZSTD_getErrorName(last);
    if (out_buf.pos == 0) break;
    if (!take(out_buf)) return too_long;
  }
  if (last != 0) return "the last zstd frame is incomplete";
  if (total != size) {
    return "decompresses to " + std::to_string(total) + " bytes, the manifest says " + std::to_string(size);
  }
  const std::string got_plain = FinishHex(plain);
  if (got_plain != sha256) return "decompresses to SHA-256 " + got_plain + ", the manifest says " + sha256;
  return write_error;
}
}  // namespace

std::string CheckStoredContent(ZstWork& work, const std::string& zst_path, const std::string& zst_sha256,
                               uint64_t zst_size, const std::string& sha256, uint64_t size) {
  return CheckAndCopy(work, zst_path, zst_sha256, zst_size, sha256, size, -1, "");
}

std::string RebuildContent(ZstWork& work, const std::string& zst_path, const std::string& zst_sha256,
                           uint64_t zst_size, const std::string& sha256, uint64_t size, const std::string& target) {
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (out.fd < 0) return SystemError(target);
  std::string problem = CheckAndCopy(work, zst_path, zst_sha256, zst_size, sha256, size, out.fd, target);
  if (!problem.empty()) ::unlink(target.c_str());
  return problem;
}

}  // namespace vrn_publish
