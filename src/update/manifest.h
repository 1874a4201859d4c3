#pragma once
// The signed file list that the update server publishes ("manifest.txt"), its parser, the rule
// for the relative paths it may name, and the small byte-text helpers shared by the state files.
//
// Text format, byte for byte (UTF-8, no byte-order mark, LF or CRLF line ends):
//   VRN-MANIFEST 1
//   secventa N
//   versiune D.D.D
//   anunt free text up to 400 bytes          (optional)
//   launcher SHA SIZE ZSHA ZSIZE
//   fisier PATH SHA SIZE ZSHA ZSIZE           (one or more)
//   petic OLDSHA NEWSHA PZSHA PZSIZE          (optional: a patch, update/patch.h)
// Numbers are 1 to 15 decimal digits, hashes 64 lower-case hex digits, paths use "/".
// The parser works only on the bytes it is given: no disk, no network.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ManifestEntry {
  std::string path;        // relative to GameDir, "/" separators, case as written
  std::string sha256;      // of the final file
  std::string zst_sha256;  // of its ".zst" form on the server
  uint64_t size = 0;
  uint64_t zst_size = 0;
};

// A patch the server offers: the content with SHA-256 new_sha256 can be made from the content
// old_sha256 with the patch at "f/<zst_sha256>.zst" (zst_size bytes).
struct ManifestPatch {
  std::string old_sha256;
  std::string new_sha256;
  std::string zst_sha256;
  uint64_t zst_size = 0;
};

struct Manifest {
  uint64_t sequence = 0;      // publication counter, at least 1 once parsed
  std::string version;        // digits.digits.digits, as written
  std::wstring announcement;  // empty when there is none
  ManifestEntry launcher;     // path is always LauncherManifestPath
  std::vector<ManifestEntry> files;  // manifest order, never empty once parsed
  // Manifest order; only patches whose new content some file has (the others are logged and
  // dropped). A manifest may have none.
  std::vector<ManifestPatch> patches;
};

// Numbers in a manifest (and sizes in the hash cache) have at most this many digits.
inline constexpr size_t ManifestNumberDigits = 15;
// The largest number a manifest can hold: fifteen nines.
inline constexpr uint64_t ManifestNumberLimit = 999999999999999ull;
// A version text has at most this many characters.
inline constexpr size_t ManifestVersionLength = 15;

// The path given to the launcher's own entry.
inline constexpr std::string_view LauncherManifestPath = "VRN_Launcher.exe";

// Fills `manifest` (a fresh one) from `text`. On failure `error` receives one short text that the
// caller embeds in its own message, and the manifest's content is to be discarded. Unknown lines
// are logged and skipped.
bool ParseManifest(std::string_view text, Manifest& manifest, std::wstring& error);

// True when `path` may name a game file: 1-240 bytes of [A-Za-z0-9._-/], no empty, "." or ".."
// piece, no piece ending in ".", no device name, not inside the download folder and not one of
// the launcher's own state files.
bool IsValidManifestPath(std::string_view path);

// True when `text` is a version as a manifest writes it: digits.digits.digits, 1 to
// ManifestVersionLength characters.
bool IsVersionText(std::string_view text);

// Cuts `text` at every `separator` byte. keep_empty false: empty pieces are dropped (an empty text
// gives no piece); keep_empty true: every piece is kept ("" gives one piece, "a/" gives "a", "").
std::vector<std::string> SplitText(std::string_view text, char separator, bool keep_empty);

// True when `text` is 1 to 15 digits "0"-"9"; `value` then receives the number.
bool ParseDecimal(std::string_view text, uint64_t& value);

// Maps "A"-"Z" to "a"-"z" and leaves every other byte alone.
std::string ToLowerAscii(std::string_view text);

// True when `text` is exactly 64 characters from "0123456789abcdef".
bool IsSha256Text(std::string_view text);
