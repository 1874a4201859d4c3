// libFuzzer target: the readers of the launcher's stored records on arbitrary file contents, the
// install record ("instalare.txt", with its writer) and the installed state ("vrn_instalat.txt"
// with its signature). The files live in memory: this target supplies the whole-file reader and
// the atomic writer that both go through, with the same contract (a read fails on a missing file
// or one over its limit), and a signature check that accepts what the input says, since no input
// could forge a real signature. It stops, besides crashes and sanitizer reports, when:
//  - a missing or oversized record gives a folder, a folder read ends in a separator, a folder
//    already recorded is written again, or a folder written does not read back as itself;
//  - a reader asks for a file with another size limit than its format's, or writes a file that is
//    not its own;
//  - the installed state is accepted without a good signature of exactly the bytes read, or gives
//    something other than the parsed text and those bytes, or touches its results when it fails.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "base/paths.h"
#include "base/whole_file.h"
#include "install/install_record.h"
#include "platform/unicode.h"
#include "update/installed_state.h"
#include "update/signature.h"

namespace {
void Require(bool condition) {
  if (!condition) std::abort();
}

// The files of one input, and what the code under test asked of them. A file over its reader's
// limit is only marked so: it is never read, and building it would cost a megabyte per input.
std::map<std::wstring, std::string> Files;
std::map<std::wstring, bool> Oversized;
std::map<std::wstring, uint64_t> LimitAsked;
bool WritesFail = false;
int Writes = 0;
std::wstring LastWritten;
// The signature check's answer for the stored signature, and what it was asked.
int VerifyAnswer = 0;
std::string VerifiedText, VerifiedSignature;
int Verifications = 0;

// An existing folder, so that the writer's CreateFolderTree finds every level there already.
const std::wstring RecordFile = L"/tmp/instalare.txt";
const std::wstring Game = L"/tmp/vrn-fuzz-joc/";

std::wstring StripLineEnds(std::wstring text) {
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
  return text;
}

void FuzzInstallRecord(FuzzedDataProvider& input) {
  const bool present = input.ConsumeBool();
  const bool oversized = input.ConsumeBool();
  WritesFail = input.ConsumeBool();
  const bool write_as_read = input.ConsumeBool();
  std::string stored = input.ConsumeRandomLengthString(InstallRecordLimit);
  const std::string folder_bytes = input.ConsumeRemainingBytesAsString();
  if (present) Files[RecordFile] = stored;
  if (present && oversized) Oversized[RecordFile] = true;

  Require(ReadInstallRecordFile(L"").empty());
  const std::wstring read = ReadInstallRecordFile(RecordFile);
  Require(LimitAsked.size() == 1 && LimitAsked[RecordFile] == InstallRecordLimit);
  if (!present || oversized) Require(read.empty());
  // A drive root keeps its separator; no other folder read ends in one.
  Require(read.size() <= 3 || read.back() != PathSeparator);

  // Writing: a folder (the one just read, or another) is recorded unless the file holds it in any
  // case already, and then reads back as itself when it has no line end or separator at its end.
  const std::wstring folder = write_as_read ? read : FromUtf8(folder_bytes);
  const bool same = LowerCaseUnicode(folder) == LowerCaseUnicode(read);
  const std::map<std::wstring, std::string> before = Files;
  WriteInstallRecordFile(L"", folder);
  Require(Writes == 0);
  WriteInstallRecordFile(RecordFile, folder);
  if (same) {
    Require(Writes == 0 && Files == before);
    return;
  }
  Require(Writes == 1 && LastWritten == RecordFile);
  if (WritesFail) {
    Require(Files == before);
    return;
  }
  Require(Files[RecordFile] == ToUtf8(folder) + "\n");
  // (A record longer than the reader's limit is written, and then read as none.)
  if (StripTrailingBackslashes(StripLineEnds(folder)) == folder && Files[RecordFile].size() <= InstallRecordLimit) {
    Require(ReadInstallRecordFile(RecordFile) == folder);
  }
}

void FuzzInstalledState(FuzzedDataProvider& input) {
  GameDir = Game;
  const bool text_present = input.ConsumeBool();
  const bool signature_present = input.ConsumeBool();
  const bool text_oversized = input.ConsumeIntegralInRange(0, 15) == 0;
  const bool signature_oversized = input.ConsumeBool();
  VerifyAnswer = input.ConsumeIntegralInRange(0, 2);
  std::string signature = input.ConsumeRandomLengthString(SignatureFileLimit);
  std::string text = input.ConsumeRemainingBytesAsString();
  const std::wstring text_name = GameDir + InstalledTextName, signature_name = GameDir + InstalledSignatureName;
  if (text_present) Files[text_name] = text;
  if (signature_present) Files[signature_name] = signature;
  Oversized[text_name] = text_oversized;
  Oversized[signature_name] = signature_oversized;

  Manifest manifest;
  manifest.version = "untouched";
  std::string raw = "untouched";
  const bool ok = LoadInstalledState(manifest, raw);
  Require(Writes == 0);
  for (const auto& [name, limit] : LimitAsked) {
    Require((name == text_name && limit == ManifestFileLimit) || (name == signature_name && limit == SignatureFileLimit));
  }
  const bool readable = text_present && signature_present && !text_oversized && !signature_oversized;
  // The signature is checked on the very bytes that were read, before anything is parsed.
  Require(Verifications == (readable ? 1 : 0));
  if (readable) Require(VerifiedText == text && VerifiedSignature == signature);
  Manifest parsed;
  std::wstring error;
  const bool parses = readable && VerifyAnswer != 0 && ParseManifest(text, parsed, error);
  Require(ok == parses);
  if (!ok) {
    Require(manifest.version == "untouched" && manifest.files.empty() && raw == "untouched");
    return;
  }
  Require(raw == text);
  Require(manifest.sequence == parsed.sequence && manifest.version == parsed.version &&
          manifest.announcement == parsed.announcement && manifest.files.size() == parsed.files.size());
  for (size_t i = 0; i < parsed.files.size(); ++i) {
    Require(manifest.files[i].path == parsed.files[i].path && manifest.files[i].sha256 == parsed.files[i].sha256);
  }
}
}  // namespace

// The whole-file reader and the atomic writer, on the files of the input.
bool ReadWholeFile(const std::wstring& file_name, uint64_t limit, std::string& bytes) {
  LimitAsked[file_name] = limit;
  const auto file = Files.find(file_name);
  if (file == Files.end() || file->second.size() > limit || Oversized[file_name]) return false;
  bytes = file->second;
  return true;
}

bool WriteFileAtomic(const std::wstring& file_name, const std::string& bytes) {
  ++Writes;
  LastWritten = file_name;
  if (WritesFail) return false;
  Files[file_name] = bytes;
  Oversized[file_name] = false;
  return true;
}

int VerifyManifestSignature(std::string_view data, std::string_view signature) {
  ++Verifications;
  VerifiedText = data;
  VerifiedSignature = signature;
  return VerifyAnswer;
}

namespace {
// Everything an input made is dropped before the next one: memory still held at the end of an
// input makes libFuzzer hunt for a leak, which costs more than the input itself.
void Reset() {
  Files = {};
  Oversized = {};
  LimitAsked = {};
  WritesFail = false;
  Writes = 0;
  LastWritten = std::wstring();
  VerifyAnswer = 0;
  VerifiedText = std::string();
  VerifiedSignature = std::string();
  Verifications = 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reset();
  FuzzedDataProvider input(data, size);
  if (input.ConsumeBool()) {
    FuzzInstallRecord(input);
  } else {
    FuzzInstalledState(input);
  }
  Reset();
  return 0;
}
