#include "update/download.h"

#include <algorithm>
#include <memory>

#include "base/format.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/run_state.h"
#include "base/texts.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/unicode.h"
#include "update/decompress.h"
#include "update/download_dir.h"
#include "update/hash_file.h"
#include "update/patch.h"
#include "update/patch_choice.h"
#include "update/transfer.h"

namespace {
// Network failures, or attempts without growth, in a row before the download gives up.
constexpr int FailureLimit = 7;

// A file at least this large (compressed) gets a background decompression while it arrives; a
// smaller one is decompressed once it is complete, which costs less than a thread's start and its
// waits.
constexpr uint64_t BackgroundFrom = 4 << 20;

// The running hash covers nothing known: the partial file is read once before the next attempt.
constexpr uint64_t NoHash = ~uint64_t{0};

// A patch's own fault (missing on the server, corrupt twice, or it does not make the content):
// the caller fetches the whole file instead.
constexpr int PatchFailed = -1;

std::string Hex8(const std::string& hex) { return hex.substr(0, 8); }

// The wait after the n-th failure in a row: 4, 8, 16, then 30 s.
int RetryDelaySeconds(int failures) { return std::min(2 << failures, 30); }

// The size of the partial file, 0 when there is none.
uint64_t PartialSize(const std::wstring& name) {
  PathInfo info;
  return QueryPath(name, info) && !info.is_folder ? info.size : 0;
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

// One transfer: an entry's whole ".zst", or the patch its route names, from the first attempt to
// the finish.
struct FileTransfer {
  const ManifestEntry& entry;
  const PatchRoute* const route;  // null: the whole ".zst"
  DownloadShare& share;
  // What is transferred: the entry's ".zst" or the patch.
  const std::string& zst_sha256;
  const uint64_t zst_size;
  const std::wstring part_name, verified_name, server_path;

  int failures = 0;  // network failures, or attempts without growth, in a row
  int corrupt = 0;   // complete downloads whose check failed
  // A patch's 416 to a resume was followed by its one request from byte 0: a partial file that
  // could not be removed must not make that a loop.
  bool patch_from_zero = false;
  // The largest size the partial file has had in this transfer. Only growth past it is progress:
  // a server whose file is shorter than the manifest says answers the resume with 416, the
  // partial file goes, and the next attempt grows it from 0 to the same size again, for ever.
  uint64_t largest = 0;
  // The running hash covers the partial file's first `hashed` bytes (NoHash: nothing known).
  Sha256 hash;
  uint64_t hashed = NoHash;
  Counted counted;
  ServerTurn turn;
  // A large file's own ".zst" (not a patch) is decompressed in the background while it arrives;
  // `background` is that decompression while it runs.
  const bool background_wanted;
  std::shared_ptr<BackgroundDecompression> background;

  FileTransfer(const ManifestEntry& e, const PatchRoute* r, DownloadShare& s)
      : entry(e),
        route(r),
        share(s),
        zst_sha256(r ? r->patch->zst_sha256 : e.zst_sha256),
        zst_size(r ? r->patch->zst_size : e.zst_size),
        part_name(DownloadDir + FromUtf8(zst_sha256) + L".zst.part"),
        verified_name(VerifiedFileName(e)),
        server_path(L"f/" + FromUtf8(zst_sha256) + L".zst"),
        background_wanted(!r && zst_size >= BackgroundFrom) {}
  ~FileTransfer();
  FileTransfer(const FileTransfer&) = delete;
  FileTransfer& operator=(const FileTransfer&) = delete;
};

// Starts the background decompression when the file wants one and none runs. When its threads
// cannot start, the file is decompressed once complete.
void StartBackground(FileTransfer& t) {
  if (!t.background && t.background_wanted) {
    t.background =
        StartBackgroundDecompression(t.entry, t.part_name, t.verified_name, t.share.memory, &t.share.halt);
  }
}

// Ends the background decompression, if one runs, before the partial file is cut, removed or
// left for the next run, and before a long wait: it holds its memory until it ends.
void CallOffBackground(FileTransfer& t) {
  if (t.background) CallOffBackgroundDecompression(*t.background);
  t.background.reset();
}

FileTransfer::~FileTransfer() {
  CallOffBackground(*this);
  // A download that ends while it holds the first try after a busy pause hands it on.
  ServerAnswered(share, turn);
}

// Ends the download phase with this transfer's failure (see FailDownloads).
int Fail(FileTransfer& t, int code, const std::wstring& text) { return FailDownloads(t.share, code, text, t.entry.path); }

// ---- One attempt ------------------------------------------------------------------------------

// Where the partial file stands before the next step: its size (a file longer than the content
// is thrown away first), counted in WorkDone, with the running hash brought to cover it. 0, or
// what ends the transfer: ErrStopped, or a read fault (reported).
int MeasurePartial(FileTransfer& t, uint64_t& existing) {
  existing = PartialSize(t.part_name);
  if (existing > t.zst_size) {
    // Left by a run whose manifest gave the same compressed name a larger size: nothing of it
    // can be trusted.
    CallOffBackground(t);
    RemoveFile(t.part_name);
    existing = 0;
  }
  t.largest = std::max(t.largest, existing);
  t.counted.Set(existing);
  if (t.hashed == existing) return 0;
  if (!HashFilePrefix(t.part_name, existing, t.hash)) {
    if (CancelRequested.load()) return ErrStopped;  // the hash gives up when the player closes the window
    return Fail(t, ErrDisk, Text(TextId::CannotReadDownloads));
  }
  t.hashed = existing;
  return 0;
}

// The partial file as one attempt appends to it.
struct PartFile {
  FileTransfer* t = nullptr;
  File file;
  bool first_chunk = true;
  uint64_t range_start = 0;
  uint64_t written = 0;
  bool write_ok = true;
  bool hash_ok = true;
};

// Appends the body to the partial file, never past the expected size: a server that sends more
// is cut off there, and the surplus is never written.
bool PartFileSink(PartFile& p, const char* data, uint64_t size, uint32_t status) {
  FileTransfer& t = *p.t;
  if (p.first_chunk) {
    p.first_chunk = false;
    // The server answered with the file: after a busy pause, the others need not wait for its end.
    ServerAnswered(t.share, t.turn);
    if (status == 200 && p.range_start > 0) {
      Log(L"http: %ls fara Range (200) - de la 0", t.server_path);
      CallOffBackground(t);
      if (!SeekTo(p.file, 0) || !CutHere(p.file)) {
        p.write_ok = false;
        return false;
      }
      StartBackground(t);
      p.written = 0;
      t.counted.Set(0);
      p.hash_ok = Sha256Begin(t.hash);
    }
  }
  const uint64_t n = std::min(size, t.zst_size - p.written);
  if (n > 0 && !WriteAll(p.file, data, static_cast<size_t>(n))) {
    p.write_ok = false;
    return false;
  }
  if (n > 0) p.hash_ok = p.hash_ok && Sha256Update(t.hash, data, static_cast<size_t>(n));
  p.written += n;
  t.counted.Set(p.written);
  if (t.background) PartialFileGrew(*t.background, p.written);
  // The rest of a file already known bad (or whose output cannot be written) is not fetched.
  Decompressed early = Decompressed::NotMade;
  if (t.background && BackgroundEnded(*t.background, early) &&
      (early == Decompressed::BadData || early == Decompressed::DiskFault)) {
    return false;
  }
  return n == size;
}

// What one attempt did.
struct Attempt {
  HttpResult result = HttpFailed;
  bool progressed = false;  // the partial file grew past the largest size it had
};

// One attempt: one GET from where the partial file ends (`existing` bytes), appended to it. 0
// with `attempt` filled, or what ends the transfer: ErrStopped, or a disk fault (reported).
int TransferAttempt(FileTransfer& t, uint64_t existing, Attempt& attempt) {
  if (ServerWaitAhead(t.share, t.turn)) CallOffBackground(t);  // another download's busy pause
  if (!WaitForServer(t.share, t.turn)) return ErrStopped;
  PartFile p;
  p.t = &t;
  p.range_start = existing;
  p.written = existing;
  if (!CreateForWriting(t.part_name, CreateMode::OpenOrCreate, Share::Read, p.file) || !SeekTo(p.file, existing) ||
      !CutHere(p.file)) {
    return Fail(t, ErrDisk, Text(TextId::DownloadFolderWrite));
  }
  StartBackground(t);
  if (t.background) PartialFileGrew(*t.background, existing);
  attempt.result = HttpGet(
      t.server_path, existing, false,
      [&p](const char* data, uint64_t size, uint32_t status) { return PartFileSink(p, data, size, status); },
      &t.share.halt);
  CloseFile(p.file);
  if (attempt.result != HttpBusy) ServerAnswered(t.share, t.turn);  // an answer without a body too
  if (!p.write_ok) return Fail(t, ErrDisk, Text(TextId::DownloadFolderWrite));
  t.hashed = p.hash_ok ? p.written : NoHash;
  if (attempt.result == HttpRangeNotSatisfiable) {
    CallOffBackground(t);
    RemoveFile(t.part_name);
  }
  const uint64_t now = PartialSize(t.part_name);
  attempt.progressed = now > t.largest;
  t.largest = std::max(t.largest, now);
  return 0;
}

// ---- After an attempt -------------------------------------------------------------------------
// Each of these decides what comes next: 0 to go on (another attempt, or the finish once the
// partial file is complete), else what the transfer returns.

// Why a patch is given up.
enum class PatchFault {
  Server,   // the server does not give it whole and right: missing, refused, shorter, corrupt twice
  OldFile,  // it arrived right but did not make the content: the old file is not what it seemed
};

// The patch will not make the content: its part of the work counts as done, and the whole file
// is fetched instead. The patch is not chosen again while the launcher runs.
int GiveUpPatch(FileTransfer& t, PatchFault fault) {
  t.counted.Set(t.zst_size);
  NoteFailedPatch(*t.route, fault == PatchFault::OldFile);
  return PatchFailed;
}

// A busy answer. One to a request sent before the current pause began is part of that pause and
// costs nothing: the next attempt waits for the pause's end. Any other begins a pause, counted for
// the run, which this download shows and sits out before it tries the server first.
int WaitOutBusy(FileTransfer& t) {
  switch (BusyAnswer(t.share, t.turn)) {
    case BusyCost::Free:
      return 0;
    case BusyCost::TooMany:
      return Fail(t, ErrServer, Text(TextId::ServerBusy));
    case BusyCost::Pause:
      break;
  }
  if (!SitOutPause(t.share, t.turn)) return ErrStopped;
  Publish(t.share, StatusDownloading, Text(TextId::Downloading));
  return 0;
}

int MissingOnServer(FileTransfer& t) {
  if (t.route) {
    Log(L"petic %hs: lipseste de pe server", t.entry.path);
    RemoveFile(t.part_name);
    return GiveUpPatch(t, PatchFault::Server);
  }
  return Fail(t, ErrServer, FormatText(Text(TextId::FileMissingOnServer), t.entry.path));
}

// A network failure that brought nothing: tried again after a wait that grows with each failure in
// a row, shown to the player.
int RetryAfterNetworkFailure(FileTransfer& t) {
  if (++t.failures == FailureLimit) return Fail(t, ErrServer, Text(TextId::ConnectionBroken));
  const int delay = RetryDelaySeconds(t.failures);
  Publish(t.share, StatusWaiting, FormatText(Text(TextId::ResumeIn), delay));
  if (!SleepUnlessStopped(delay * 1000, &t.share.halt)) return ErrStopped;
  Publish(t.share, StatusDownloading, Text(TextId::Downloading));
  return 0;
}

// A refusal that asking again will not change (an object store answers 403 for an object it does
// not hold): a patch is given up at once; a whole file is tried again as after a network failure.
int Refused(FileTransfer& t) {
  if (!t.route) return RetryAfterNetworkFailure(t);
  Log(L"petic %hs: serverul il refuza", t.entry.path);
  RemoveFile(t.part_name);
  return GiveUpPatch(t, PatchFault::Server);
}

// An answer that ended without growing the file (an empty body, bytes it already had, or a 416):
// a whole file is tried again after the same waits, without a status change. A patch is given up
// at once, with no wait: the server holds it shorter than the manifest says, and the whole file
// costs one request more, where waiting for a change would cost minutes. Only a 416 to a resume
// is followed at once by a request from byte 0 (its partial file is gone): the partial file may
// have come from another server or an earlier publication.
int RetryWithoutProgress(FileTransfer& t, const Attempt& attempt, uint64_t existing) {
  if (t.route) {
    Log(L"fara progres la %ls (%llu/%llu)", t.server_path, existing, t.zst_size);
    if (attempt.result == HttpRangeNotSatisfiable && existing > 0 && !t.patch_from_zero) {
      t.patch_from_zero = true;
      return 0;
    }
    Log(L"petic %hs: serverul nu il da intreg", t.entry.path);
    RemoveFile(t.part_name);
    return GiveUpPatch(t, PatchFault::Server);
  }
  if (++t.failures == FailureLimit) return Fail(t, ErrServer, Text(TextId::ServerSendsNothing));
  Log(L"fara progres la %ls (%llu/%llu)", t.server_path, existing, t.zst_size);
  if (!SleepUnlessStopped(RetryDelaySeconds(t.failures) * 1000, &t.share.halt)) return ErrStopped;
  return 0;
}

int AfterAttempt(FileTransfer& t, const Attempt& attempt, uint64_t existing) {
  // A line that drops every few minutes still delivers a long file: an attempt that brought new
  // bytes, broken or not, starts the count of failures in a row again.
  if (attempt.progressed && (attempt.result == HttpOk || attempt.result == HttpFailed)) {
    t.failures = 0;
    return 0;
  }
  switch (attempt.result) {
    case HttpCancelled:
      return ErrStopped;
    case HttpBusy:
      return WaitOutBusy(t);
    case HttpNotFound:
      return MissingOnServer(t);
    case HttpFailed:
      return RetryAfterNetworkFailure(t);
    case HttpRefused:
      return Refused(t);
    case HttpRangeNotSatisfiable:
    case HttpOk:
      break;
  }
  return RetryWithoutProgress(t, attempt, existing);
}

// ---- The finish of a complete file ------------------------------------------------------------

enum class FileEnd {
  Made,          // the verified file is in place and the partial file gone
  WrongBytes,    // the download's SHA-256 is not the one named; the partial file is gone
  WrongContent,  // the bytes are right but do not make the content; the partial file is gone
  CannotRead,    // the download's hash could not be finished, the download not read, or no
                 // decompressor (or hash) made for it; a complete download stays
  CannotWrite,   // the download folder failed the output; a complete download stays
  Stopped,       // a stop request; a complete download that was not used stays for the next run
};

// Makes the verified file from the complete, verified ".zst": the background decompression's end
// when one ran, else (or when it could not make it for a reason not about the data) a
// decompression of the file now.
Decompressed DecompressComplete(FileTransfer& t) {
  Decompressed outcome = Decompressed::NotMade;
  if (t.background) {
    outcome = FinishBackgroundDecompression(*t.background);
    t.background.reset();
  }
  if (outcome != Decompressed::NotMade && outcome != Decompressed::ReadFault) return outcome;
  std::unique_ptr<DownloadMemory> memory = TakeMemory(t.share.memory, &t.share.halt);
  if (!memory) return Decompressed::Stopped;
  outcome = DecompressAndVerify(t.part_name, t.verified_name, t.entry, *memory, &t.share.halt);
  ReturnMemory(t.share.memory, std::move(memory));
  return outcome;
}

// Checks the complete partial file's hash, taken as it came, and makes the verified file from it:
// by a patch's application, by the background decompression, or by a decompression now.
// `zst_hex` is the hash found.
FileEnd FinishFile(FileTransfer& t, std::string& zst_hex) {
  Sha256Digest digest{};
  if (!Sha256Finish(t.hash, digest)) return FileEnd::CannotRead;
  t.hashed = NoHash;
  zst_hex = HexLower(digest.data(), digest.size());
  const bool zst_ok = zst_hex == t.zst_sha256;
  bool made = false;
  if (zst_ok && t.route) {
    std::unique_ptr<DownloadMemory> memory = TakeMemory(t.share.memory, &t.share.halt);
    if (!memory) return FileEnd::Stopped;
    const PatchResult patched =
        ApplyPatch(t.part_name, t.route->old_file, t.verified_name, t.entry, *memory, &t.share.halt);
    ReturnMemory(t.share.memory, std::move(memory));
    // A complete patch stays for the next run when its application was stopped, or when it failed
    // after the phase halted (the halt, not the patch, ends this download). A player's close after
    // a failed patch is caught below, once the failure has been weighed.
    if (patched == PatchResult::Stopped || (patched != PatchResult::Made && t.share.halt.raised.load())) {
      return FileEnd::Stopped;
    }
    if (patched == PatchResult::DiskFault) return FileEnd::CannotWrite;
    made = patched == PatchResult::Made;
  } else if (zst_ok) {
    // A stop or a halt during the decompression, a disk fault of its output, or a decompressor
    // (or its memory, or a hash) that the system would not give keeps the complete, verified
    // download for the next run: only bad data makes it worth fetching again.
    switch (DecompressComplete(t)) {
      case Decompressed::Made:
        made = true;
        break;
      case Decompressed::Stopped:
        return FileEnd::Stopped;
      case Decompressed::DiskFault:
        return FileEnd::CannotWrite;
      case Decompressed::ReadFault:
      case Decompressed::NotMade:
        return FileEnd::CannotRead;
      case Decompressed::BadData:
        break;
    }
  }
  CallOffBackground(t);
  // A player's close after a failed patch keeps the complete download for the next run.
  if (!made && CancelRequested.load()) return FileEnd::Stopped;
  RemoveFile(t.part_name);
  // The verified file, when made, stays for the next run.
  if (CancelRequested.load()) return FileEnd::Stopped;
  if (made) return FileEnd::Made;
  return zst_ok ? FileEnd::WrongContent : FileEnd::WrongBytes;
}

// A complete download whose check failed, or one whose background decompression found it bad
// before its end (`zst_hex` empty): fetched again from its first byte, once.
int RetryCorrupt(FileTransfer& t, const std::string& zst_hex) {
  t.largest = 0;
  t.counted.Set(0);
  if (zst_hex.empty()) {
    Log(L"fisier corupt: %hs (decompresia a esuat inainte de sfarsitul descarcarii)", t.entry.path);
  } else {
    Log(L"%hs corupt: %hs (sha .zst %hs, asteptat %hs)", t.route ? "petic" : "fisier", t.entry.path, Hex8(zst_hex),
        Hex8(t.zst_sha256));
  }
  if (++t.corrupt == 2) {
    if (t.route) return GiveUpPatch(t, PatchFault::Server);
    return Fail(t, ErrCorrupt, Text(TextId::CorruptTwice));
  }
  return 0;
}

// Brings `entry`'s content as a verified file, from its own ".zst" or, with `route`, from the
// patch the route names: attempts until the partial file is complete, then its finish. Returns
// what DownloadFile does, or PatchFailed.
int Transfer(const ManifestEntry& entry, const PatchRoute* route, DownloadShare& share) {
  FileTransfer t(entry, route, share);
  for (;;) {
    if (StopNow(&share.halt) != StopReason::None) return ErrStopped;
    uint64_t existing = 0;
    if (const int r = MeasurePartial(t, existing); r != 0) return r;
    if (existing == t.zst_size) {
      std::string zst_hex;
      switch (FinishFile(t, zst_hex)) {
        case FileEnd::Made:
          t.counted.Set(t.zst_size);
          return 0;
        case FileEnd::Stopped:
          return ErrStopped;
        case FileEnd::CannotRead:
          return Fail(t, ErrDisk, Text(TextId::CannotReadDownloads));
        case FileEnd::CannotWrite:
          return Fail(t, ErrDisk, Text(TextId::DownloadFolderWrite));
        case FileEnd::WrongContent:
          // A patch that arrived right but does not make the content (the old file changed, or
          // the patch is wrong) would fail the same way again.
          if (route) return GiveUpPatch(t, PatchFault::OldFile);
          break;
        case FileEnd::WrongBytes:
          break;
      }
      if (const int r = RetryCorrupt(t, zst_hex); r != 0) return r;
      continue;
    }
    Attempt attempt;
    if (const int r = TransferAttempt(t, existing, attempt); r != 0) return r;
    Decompressed early = Decompressed::NotMade;
    if (attempt.result != HttpCancelled && t.background && BackgroundEnded(*t.background, early)) {
      if (early == Decompressed::DiskFault) return Fail(t, ErrDisk, Text(TextId::DownloadFolderWrite));
      // Bad data before the end: the download is wrong whatever its rest brings. (At its end the
      // finish weighs it, with the hash.)
      if (early == Decompressed::BadData && PartialSize(t.part_name) < t.zst_size) {
        CallOffBackground(t);
        RemoveFile(t.part_name);
        if (const int r = RetryCorrupt(t, std::string()); r != 0) return r;
        continue;
      }
    }
    // A wait follows unless the attempt brought bytes: the background decompression gives its
    // memory back meanwhile, and the next attempt starts a new one.
    if (!(attempt.progressed && (attempt.result == HttpOk || attempt.result == HttpFailed))) CallOffBackground(t);
    if (const int r = AfterAttempt(t, attempt, existing); r != 0) return r;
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
