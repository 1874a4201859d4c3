#pragma once
// The output of a decompression or a patch's application: written to target + ".tmp" and hashed
// as it goes, and given the name `target` only once it is complete, right and flushed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/crypto.h"
#include "platform/files.h"
#include "update/manifest.h"

// One output while it is made; its file is open from BeginOutput to EndOutput.
struct VerifiedOutput {
  File file;
  Sha256 hash;
  uint64_t unflushed = 0;
  std::wstring temp, target;
};
// Creates the temporary file; false, with nothing left behind, when it cannot. `disk_fault`, when
// given, then tells whether the file was what failed (rather than the hash's start).
bool BeginOutput(const std::wstring& target, VerifiedOutput& out, bool* disk_fault = nullptr);
// The two halves of taking a piece of output, which may run on threads of their own, each on the
// pieces in order.
enum OutputWork { HashWork = 0, WriteWork = 1 };
bool TakeOutput(VerifiedOutput& out, OutputWork work, const char* data, size_t size);
// When `ok`, the output must have ended exactly where its stream did, be entry.size bytes and
// have SHA-256 entry.sha256 (a mismatch is logged); it is then flushed and moved onto `target`
// with a write-through move. False, with the temporary file gone, when anything is wrong;
// `disk_fault`, when given, then tells whether the flush or the move was what failed.
bool EndOutput(VerifiedOutput& out, bool ok, uint64_t total, bool ended_exactly, const ManifestEntry& entry,
               bool* disk_fault = nullptr);
