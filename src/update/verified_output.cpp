#include "update/verified_output.h"

#include "base/format.h"
#include "base/log.h"

namespace {
constexpr uint64_t WriteBackStep = 8 << 20;

std::string Hex8(const std::string& hex) { return hex.substr(0, 8); }
}  // namespace

bool BeginOutput(const std::wstring& target, VerifiedOutput& out, bool* disk_fault) {
  out.target = target;
  out.temp = target + L".tmp";
  out.unflushed = 0;
  if (disk_fault) *disk_fault = false;
  if (!CreateForWriting(out.temp, CreateMode::Always, Share::None, out.file)) {
    if (disk_fault) *disk_fault = true;
    return false;
  }
  if (Sha256Begin(out.hash)) return true;
  CloseFile(out.file);
  RemoveFile(out.temp);
  return false;
}

bool TakeOutput(VerifiedOutput& out, OutputWork work, const char* data, size_t size) {
  if (work == HashWork) return Sha256Update(out.hash, data, size);
  if (!WriteAll(out.file, data, size)) return false;
  // The file is flushed before it is moved into place; letting the disk start on it while the
  // rest is made leaves that flush little to wait for.
  if ((out.unflushed += size) >= WriteBackStep) {
    StartWriteBack(out.file);
    out.unflushed = 0;
  }
  return true;
}

bool EndOutput(VerifiedOutput& out, bool ok, uint64_t total, bool ended_exactly, const ManifestEntry& entry,
               bool* disk_fault) {
  if (disk_fault) *disk_fault = false;
  Sha256Digest digest{};
  const std::string hex = Sha256Finish(out.hash, digest) ? HexLower(digest.data(), digest.size()) : std::string();
  if (!ok) {
    CloseFile(out.file);
    RemoveFile(out.temp);
    return false;
  }
  if (!ended_exactly || total != entry.size || hex != entry.sha256) {
    CloseFile(out.file);
    Log(L"decompresie %hs: marime %llu/%llu, sha %hs (asteptat %hs)", entry.path, total, entry.size, Hex8(hex),
        Hex8(entry.sha256));
    RemoveFile(out.temp);
    return false;
  }
  // The content must be on disk before its name says "verified": the apply moves this file over
  // a game file and records it as good, and a power cut must not leave zeros behind that name.
  const bool flushed = FlushFile(out.file);
  CloseFile(out.file);
  if (!flushed || MoveReplace(out.temp, out.target, true) != MoveResult::Moved) {
    RemoveFile(out.temp);
    RemoveFile(out.target);
    if (disk_fault) *disk_fault = true;
    return false;
  }
  return true;
}
