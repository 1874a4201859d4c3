#pragma once
// Whole-file reading with a size limit, and atomic replacement: the two helpers behind every
// state file of the launcher (installed state, hash cache, apply journal, install record).
#include <cstdint>
#include <string>

// The size limits callers pass to ReadWholeFile.
inline constexpr uint64_t ManifestFileLimit = 1048576;   // "vrn_instalat.txt", "manifest_nou.txt"
inline constexpr uint64_t SignatureFileLimit = 4096;     // "vrn_instalat.sig", "manifest_nou.sig"
inline constexpr uint64_t CacheFileLimit = 4194304;      // "vrn_cache.txt"
inline constexpr uint64_t JournalFileLimit = 4194304;    // "_aplicare.txt"
inline constexpr uint64_t InstallRecordLimit = 4096;     // "instalare.txt"

// Reads the whole of an existing file into `bytes` with one read. False when the file cannot be
// opened or read, or is larger than `limit` bytes; `bytes` is then left as it was. A zero-length
// file gives true and empty bytes.
bool ReadWholeFile(const std::wstring& file_name, uint64_t limit, std::string& bytes);

// Replaces `file_name` with `bytes` so that a crash leaves either the old or the new file: writes
// file_name + ".tmp" (truncating a stale one), flushes it and moves it over the target with a
// write-through replacing move. True only when the new file is in place and durable. On failure
// the temporary file is gone, and the target is untouched, except when the move itself happened
// but could not be made durable (MoveResult::MovedNotDurable): the target then already holds the
// new bytes, which a power cut may still undo.
bool WriteFileAtomic(const std::wstring& file_name, const std::string& bytes);
