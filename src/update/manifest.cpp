#include "update/manifest.h"

#include <set>

#include "base/log.h"
#include "base/paths.h"
#include "platform/unicode.h"

namespace {

constexpr std::string_view Header = "VRN-MANIFEST 1";
constexpr std::string_view AnnouncementPrefix = "anunt ";
constexpr size_t AnnouncementLimit = 400;
constexpr size_t MaxPathLength = 240;
constexpr size_t LoggedLineBytes = 60;
constexpr size_t QuotedLineBytes = 80;

const wchar_t* const ErrorHeader = L"antet necunoscut";
const wchar_t* const ErrorSequence = L"secventa";
const wchar_t* const ErrorVersion = L"versiune";
const wchar_t* const ErrorPathPrefix = L"cale: ";
const wchar_t* const ErrorLinePrefix = L"linia: ";
const wchar_t* const ErrorMissing = L"lipsesc secventa / versiune / launcher / fisiere";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsPathByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '.' || c == '-' ||
         c == '_' || c == '/';
}

// Windows opens a device instead of a file for these names, whatever the extension.
bool IsDeviceName(std::string_view lower_stem) {
  static const std::set<std::string_view> names = {
      "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
      "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
  return names.count(lower_stem) != 0;
}

// True when the bytes of `text` are the (ASCII) characters of `name`.
bool EqualsName(std::string_view text, std::wstring_view name) {
  if (text.size() != name.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) != name[i]) return false;
  }
  return true;
}

}  // namespace

bool IsVersionText(std::string_view text) {
  if (text.empty() || text.size() > ManifestVersionLength) return false;
  std::vector<std::string> parts = SplitText(text, '.', true);
  if (parts.size() != 3) return false;
  for (const std::string& part : parts) {
    if (part.empty()) return false;
    for (char c : part) {
      if (!IsDigit(c)) return false;
    }
  }
  return true;
}

namespace {

// Reads SHA SIZE ZSHA ZSIZE from tokens[first..first+3].
bool ReadEntryValues(const std::vector<std::string>& tokens, size_t first, ManifestEntry& entry) {
  if (!IsSha256Text(tokens[first]) || !ParseDecimal(tokens[first + 1], entry.size) ||
      !IsSha256Text(tokens[first + 2]) || !ParseDecimal(tokens[first + 3], entry.zst_size)) {
    return false;
  }
  entry.sha256 = tokens[first];
  entry.zst_sha256 = tokens[first + 2];
  return true;
}

}  // namespace

std::vector<std::string> SplitText(std::string_view text, char separator, bool keep_empty) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (keep_empty || !piece.empty()) pieces.emplace_back(piece);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pieces;
}

bool ParseDecimal(std::string_view text, uint64_t& value) {
  if (text.empty() || text.size() > ManifestNumberDigits) return false;
  uint64_t result = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    result = result * 10 + static_cast<uint64_t>(c - '0');
  }
  value = result;
  return true;
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsSha256Text(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!IsDigit(c) && !(c >= 'a' && c <= 'f')) return false;
  }
  return true;
}

bool IsValidManifestPath(std::string_view path) {
  if (path.empty() || path.size() > MaxPathLength) return false;
  if (path.front() == '/' || path.back() == '/') return false;
  for (char c : path) {
    if (!IsPathByte(c)) return false;
  }
  std::vector<std::string> pieces = SplitText(path, '/', true);
  for (const std::string& piece : pieces) {
    // Windows drops a trailing dot, so "x." would silently name the file "x".
    if (piece.empty() || piece == "." || piece == ".." || piece.back() == '.') return false;
  }
  for (const std::string& piece : pieces) {
    if (IsDeviceName(ToLowerAscii(piece.substr(0, piece.find('.'))))) return false;
  }
  if (EqualsName(ToLowerAscii(pieces.front()), DownloadFolderName)) return false;
  const std::string lower = ToLowerAscii(path);
  for (const wchar_t* own : GameStateFileNames) {
    if (EqualsName(lower, own)) return false;
  }
  return true;
}

bool ParseManifest(std::string_view text, Manifest& manifest, std::wstring& error) {
  std::vector<std::string> lines = SplitText(text, '\n', false);
  for (std::string& line : lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  if (lines.empty() || lines.front() != Header) {
    error = ErrorHeader;
    return false;
  }

  std::set<std::string> seen_paths;
  bool launcher_seen = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    if (line.compare(0, AnnouncementPrefix.size(), AnnouncementPrefix) == 0) {
      manifest.announcement = FromUtf8(std::string_view(line).substr(AnnouncementPrefix.size(), AnnouncementLimit));
      continue;
    }
    std::vector<std::string> tokens = SplitText(line, ' ', false);
    if (tokens.empty()) continue;
    const std::string& keyword = tokens[0];
    if (keyword == "secventa" && tokens.size() == 2) {
      if (!ParseDecimal(tokens[1], manifest.sequence)) {
        error = ErrorSequence;
        return false;
      }
    } else if (keyword == "versiune" && tokens.size() == 2) {
      if (!IsVersionText(tokens[1])) {
        error = ErrorVersion;
        return false;
      }
      manifest.version = tokens[1];
    } else if (keyword == "launcher" && tokens.size() == 5) {
      ManifestEntry entry;
      entry.path = LauncherManifestPath;
      if (!ReadEntryValues(tokens, 1, entry)) {
        error = ErrorLinePrefix + FromUtf8(std::string_view(line).substr(0, QuotedLineBytes));
        return false;
      }
      manifest.launcher = std::move(entry);
      launcher_seen = true;
    } else if (keyword == "fisier" && tokens.size() == 6) {
      const std::string& path = tokens[1];
      if (!IsValidManifestPath(path) || !seen_paths.insert(ToLowerAscii(path)).second) {
        error = ErrorPathPrefix + FromUtf8(path);
        return false;
      }
      ManifestEntry entry;
      entry.path = path;
      if (!ReadEntryValues(tokens, 2, entry)) {
        error = ErrorLinePrefix + FromUtf8(std::string_view(line).substr(0, QuotedLineBytes));
        return false;
      }
      manifest.files.push_back(std::move(entry));
    } else if (keyword == "petic" && tokens.size() == 5) {
      ManifestPatch patch;
      patch.old_sha256 = tokens[1];
      patch.new_sha256 = tokens[2];
      patch.zst_sha256 = tokens[3];
      if (!IsSha256Text(patch.old_sha256) || !IsSha256Text(patch.new_sha256) || !IsSha256Text(patch.zst_sha256) ||
          !ParseDecimal(tokens[4], patch.zst_size)) {
        error = ErrorLinePrefix + FromUtf8(std::string_view(line).substr(0, QuotedLineBytes));
        return false;
      }
      manifest.patches.push_back(std::move(patch));
    } else {
      Log(L"manifest: linie necunoscuta ignorata: %hs", std::string_view(line).substr(0, LoggedLineBytes));
    }
  }

  if (manifest.sequence == 0 || manifest.version.empty() || !launcher_seen || manifest.files.empty()) {
    error = ErrorMissing;
    return false;
  }
  // A patch to a content that no file has would never be used; a "petic" line may come before
  // the files it serves, so this is only known at the end.
  std::set<std::string> contents;
  for (const ManifestEntry& entry : manifest.files) contents.insert(entry.sha256);
  std::vector<ManifestPatch> kept;
  for (ManifestPatch& patch : manifest.patches) {
    if (contents.count(patch.new_sha256)) {
      kept.push_back(std::move(patch));
    } else {
      Log(L"manifest: petic fara fisier ignorat: %hs", patch.new_sha256.substr(0, 8));
    }
  }
  manifest.patches = std::move(kept);
  return true;
}
