#include "update/download.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/format.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/run_state.h"
#include "base/texts.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/unicode.h"
#include "update/download_dir.h"
#include "update/hash_file.h"
#include "update/patch.h"
#include "update/transfer.h"

namespace {
// Network failures, or attempts without growth, in a row before the download gives up.
constexpr int FailureLimit = 7;

std::string Hex8(const std::string& hex) { return hex.substr(0, 8); }

// The wait after the n-th failure in a row: 4, 8, 16, then 30 s.
int RetryDelaySeconds(int failures) { return std::min(2 << failures, 30); }

}  // namespace

int FailDownloads(DownloadShare& share, int code, const std::wstring& text) {
  {
    std::lock_guard<std::mutex> hold(share.lock);
    if (share.failure != 0) return code;
    share.failure = code;
    share.halted.store(true);
  }
  return ReportError(code, text);
}

namespace {
// A busy answer: counted once for the run. False when that was one too many (the caller fails);
// else this download shows the wait and waits, and no other download starts a request meanwhile.
bool BusyAnswer(DownloadShare& share) {
  std::lock_guard<std::mutex> hold(share.lock);
  if (++share.busy > BusyLimit()) return false;
  ++share.pausing;
  return true;
}

void BusyWaitOver(DownloadShare& share) {
  std::lock_guard<std::mutex> hold(share.lock);
  --share.pausing;
}

// Before a request: waits, in the steps of every wait, while another download waits out a busy
// answer. False when stopped or halted.
bool WaitForServer(DownloadShare& share) {
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(share.lock);
      if (share.pausing == 0) return !share.halted.load() && !CancelRequested.load();
    }
    if (!SleepUnlessStopped(100, &share.halted)) return false;
  }
}

// This download's part of WorkDone: the bytes of its partial file (or its whole size once it is
// complete). WorkDone is the sum over every download in flight, so each keeps its own count and
// adds only the change.
struct Counted {
  uint64_t bytes = 0;
  void Set(uint64_t now) {
    WorkDone.fetch_add(now - bytes);  // unsigned: a smaller `now` subtracts
    bytes = now;
  }
};

// A file at least this large (compressed) is decompressed while it arrives; a smaller one once it
// is complete, which costs less than a thread's start and its waits.
constexpr uint64_t FollowFrom = 4 << 20;

// The decompression that runs beside a large file's transfer. It starts again whenever the
// partial file does, and ends on every way out of the download.
struct Follower;
void StopFollowing(Follower& f);

struct Follower {
  const ManifestEntry* entry = nullptr;
  bool wanted = false;  // a large file's own ".zst", not a patch
  std::wstring part_name, target;
  DecompressionMemory* pool = nullptr;
  std::shared_ptr<Unpacking> running;

  ~Follower() { StopFollowing(*this); }
};

// Starts the decompression beside the transfer when the file is large enough and none runs. When
// its threads cannot start, the file is decompressed once complete.
void StartFollowing(Follower& f) {
  if (!f.running && f.wanted) f.running = StartUnpacking(*f.entry, f.part_name, f.target, *f.pool);
}

void StopFollowing(Follower& f) {
  if (f.running) AbandonUnpacking(*f.running);
  f.running.reset();
}

// The state of one download that PartFileSink works on.
struct PartFile {
  File file;
  bool first_chunk = true;
  uint64_t range_start = 0;
  uint64_t written = 0;
  uint64_t expected = 0;  // zst_size
  bool write_ok = true;
  bool hash_ok = true;
  Sha256* hash = nullptr;  // of the bytes in the file, kept as they are written
  Counted* counted = nullptr;
  Follower* follower = nullptr;
  std::wstring server_path;
};

// Appends the body to the partial file, never past the expected size: a server that sends more
// is cut off there, and the surplus is never written.
bool PartFileSink(PartFile& p, const char* data, uint64_t size, uint32_t status) {
  if (p.first_chunk) {
    p.first_chunk = false;
    if (status == 200 && p.range_start > 0) {
      Log(L"http: %ls fara Range (200) - de la 0", p.server_path);
      StopFollowing(*p.follower);
      if (!SeekTo(p.file, 0) || !CutHere(p.file)) {
        p.write_ok = false;
        return false;
      }
      StartFollowing(*p.follower);
      p.written = 0;
      p.counted->Set(0);
      p.hash_ok = Sha256Begin(*p.hash);
    }
  }
  const uint64_t n = std::min(size, p.expected - p.written);
  if (n > 0 && !WriteAll(p.file, data, static_cast<size_t>(n))) {
    p.write_ok = false;
    return false;
  }
  if (n > 0) p.hash_ok = p.hash_ok && Sha256Update(*p.hash, data, static_cast<size_t>(n));
  p.written += n;
  p.counted->Set(p.written);
  if (p.follower->running) UnpackingGrew(*p.follower->running, p.written);
  return n == size;
}

// The size of the partial file, 0 when there is none.
uint64_t PartialSize(const std::wstring& name) {
  PathInfo info;
  return QueryPath(name, info) && !info.is_folder ? info.size : 0;
}

// A patch's own fault (missing on the server, corrupt twice, or it does not make the content):
// the caller fetches the whole file instead.
constexpr int PatchFailed = -1;

// Brings `entry`'s content as a verified file, from its own ".zst" or, with `route`, from the
// patch the route names. Returns what DownloadFile does, or PatchFailed.
int Transfer(const ManifestEntry& entry, const PatchRoute* route, DownloadShare& share) {
  const std::string& zst_sha256 = route ? route->patch->zst_sha256 : entry.zst_sha256;
  const uint64_t zst_size = route ? route->patch->zst_size : entry.zst_size;
  const std::wstring part_name = DownloadDir + FromUtf8(zst_sha256) + L".zst.part";
  const std::wstring verified_name = VerifiedFileName(entry);
  const std::wstring server_path = L"f/" + FromUtf8(zst_sha256) + L".zst";
  const std::atomic<bool>* const halt = &share.halted;
  int failures = 0, corrupt = 0;
  // The largest size the partial file has had in this download. Only growth past it is progress:
  // a server whose file is shorter than the manifest says answers the resume with 416, the
  // partial file goes, and the next attempt grows it from 0 to the same size again, for ever.
  uint64_t largest = 0;
  // The running hash covers the partial file's first `hashed` bytes; NoHash: it covers nothing
  // known, and the file is read once before the next attempt.
  constexpr uint64_t NoHash = ~uint64_t{0};
  Sha256 hash;
  uint64_t hashed = NoHash;
  Counted counted;
  Follower follower;
  follower.entry = &entry;
  follower.wanted = !route && zst_size >= FollowFrom;
  follower.part_name = part_name;
  follower.target = verified_name;
  follower.pool = &share.memory;
  for (;;) {
    if (CancelRequested.load() || halt->load()) return ErrStopped;
    uint64_t existing = PartialSize(part_name);
    if (existing > zst_size) {
      // Left by a manifest whose file had the same compressed hash but was shorter than this:
      // nothing of it can be trusted.
      StopFollowing(follower);
      RemoveFile(part_name);
      existing = 0;
    }
    largest = std::max(largest, existing);
    counted.Set(existing);
    if (hashed != existing) {
      if (!HashFilePrefix(part_name, existing, hash)) {
        if (CancelRequested.load()) return ErrStopped;
        return FailDownloads(share, ErrDisk, Text(TextId::CannotReadDownloads));
      }
      hashed = existing;
    }
    if (existing < zst_size) {
      if (!WaitForServer(share)) return ErrStopped;
      PartFile p;
      p.range_start = existing;
      p.written = existing;
      p.expected = zst_size;
      p.hash = &hash;
      p.counted = &counted;
      p.follower = &follower;
      p.server_path = server_path;
      if (!CreateForWriting(part_name, CreateMode::OpenOrCreate, Share::Read, p.file) || !SeekTo(p.file, existing) ||
          !CutHere(p.file)) {
        return FailDownloads(share, ErrDisk, Text(TextId::DownloadFolderWrite));
      }
      StartFollowing(follower);
      if (follower.running) UnpackingGrew(*follower.running, existing);
      const HttpResult result = HttpGet(
          server_path, existing, false,
          [&p](const char* data, uint64_t size, uint32_t status) { return PartFileSink(p, data, size, status); }, halt);
      CloseFile(p.file);
      if (!p.write_ok) return FailDownloads(share, ErrDisk, Text(TextId::DownloadFolderWrite));
      hashed = p.hash_ok ? p.written : NoHash;
      if (result == HttpRangeNotSatisfiable) {
        StopFollowing(follower);
        RemoveFile(part_name);
      }
      // A line that drops every few minutes still delivers a long file: an attempt that brought
      // new bytes, broken or not, starts the count of failures in a row again.
      const uint64_t now = PartialSize(part_name);
      const bool progressed = now > largest;
      largest = std::max(largest, now);
      if (progressed && (result == HttpOk || result == HttpFailed)) {
        failures = 0;
        continue;
      }
      switch (result) {
        case HttpCancelled:
          return ErrStopped;
        case HttpBusy: {
          if (!BusyAnswer(share)) return FailDownloads(share, ErrServer, Text(TextId::ServerBusy));
          const bool waited = WaitWhileBusy(halt);
          BusyWaitOver(share);
          if (!waited) return ErrStopped;
          SetStatus(StatusDownloading, Text(TextId::Downloading), -1.0);
          continue;
        }
        case HttpNotFound:
          if (route) {
            Log(L"petic %hs: lipseste de pe server", entry.path);
            RemoveFile(part_name);
            counted.Set(zst_size);  // the work planned for the patch is over
            return PatchFailed;
          }
          return FailDownloads(share, ErrServer, FormatText(Text(TextId::FileMissingOnServer), entry.path));
        case HttpFailed: {
          if (++failures == FailureLimit) {
            return FailDownloads(share, ErrServer, Text(TextId::ConnectionBroken));
          }
          const int delay = RetryDelaySeconds(failures);
          SetStatus(StatusWaiting, FormatText(Text(TextId::ResumeIn), delay), -1.0);
          if (!SleepUnlessStopped(delay * 1000, halt)) return ErrStopped;
          SetStatus(StatusDownloading, Text(TextId::Downloading), -1.0);
          continue;
        }
        case HttpRangeNotSatisfiable:
        case HttpOk:
          break;
      }
      if (++failures == FailureLimit) {
        if (route) {  // a patch the server holds shorter than the manifest says
          RemoveFile(part_name);
          counted.Set(zst_size);
          return PatchFailed;
        }
        return FailDownloads(share, ErrServer, Text(TextId::ServerSendsNothing));
      }
      Log(L"fara progres la %ls (%llu/%llu)", server_path, existing, zst_size);
      if (!SleepUnlessStopped(RetryDelaySeconds(failures) * 1000, halt)) return ErrStopped;
      continue;
    }

    // The partial file is complete, and its hash was taken as it came.
    Sha256Digest digest{};
    if (!Sha256Finish(hash, digest)) return FailDownloads(share, ErrDisk, Text(TextId::CannotReadDownloads));
    hashed = NoHash;
    const std::string zst_hex = HexLower(digest.data(), digest.size());
    const bool zst_ok = zst_hex == zst_sha256;
    bool ok = zst_ok;
    if (ok && route) {
      std::unique_ptr<DownloadMemory> memory = TakeMemory(share.memory);
      const PatchResult made = ApplyPatch(part_name, route->old_file, verified_name, entry, *memory);
      ReturnMemory(share.memory, std::move(memory));
      // A complete patch stays for the next run when this one stops or halts.
      if (made == PatchResult::Stopped || (made != PatchResult::Made && halt->load())) return ErrStopped;
      if (made == PatchResult::DiskFault) return FailDownloads(share, ErrDisk, Text(TextId::DownloadFolderWrite));
      ok = made == PatchResult::Made;
    } else if (ok && follower.running) {
      ok = FinishUnpacking(*follower.running);
      follower.running.reset();
    } else if (ok) {
      std::unique_ptr<DownloadMemory> memory = TakeMemory(share.memory);
      ok = DecompressAndVerify(part_name, verified_name, entry, *memory);
      ReturnMemory(share.memory, std::move(memory));
    }
    StopFollowing(follower);
    // A stop during decompression keeps the complete download for the next run.
    if (!ok && CancelRequested.load()) return ErrStopped;
    RemoveFile(part_name);
    if (CancelRequested.load()) return ErrStopped;
    if (ok) {
      counted.Set(zst_size);
      return 0;
    }
    // A patch that arrived right but does not make the content (the old file changed, or the
    // patch is wrong) would fail the same way again.
    if (route && zst_ok) {
      counted.Set(zst_size);
      return PatchFailed;
    }
    largest = 0;  // the download starts again from its first byte
    counted.Set(0);
    Log(L"%hs corupt: %hs (sha .zst %hs, asteptat %hs)", route ? "petic" : "fisier", entry.path, Hex8(zst_hex),
        Hex8(zst_sha256));
    if (++corrupt == 2) {
      if (route) {
        counted.Set(zst_size);
        return PatchFailed;
      }
      return FailDownloads(share, ErrCorrupt, Text(TextId::CorruptTwice));
    }
  }
}
}  // namespace

int DownloadFile(const ManifestEntry& entry, DownloadShare& share, const PatchRoute* route) {
  if (route && route->patch) {
    const int result = Transfer(entry, route, share);
    if (result != PatchFailed) return result;
    // The patch's part of the work stays counted as done; the whole file adds its own.
    Log(L"petic %hs: descarc fisierul intreg", entry.path);
    WorkTotal.fetch_add(entry.zst_size);
  }
  return Transfer(entry, nullptr, share);
}
