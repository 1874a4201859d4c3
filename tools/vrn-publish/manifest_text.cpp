#include "manifest_text.h"

#include <zstd.h>

namespace vrn_publish {

namespace {
void AppendEntry(std::string& text, const ManifestEntry& e) {
  text += e.sha256;
  text += ' ';
  text += std::to_string(e.size);
  text += ' ';
  text += e.zst_sha256;
  text += ' ';
  text += std::to_string(e.zst_size);
  text += '\n';
}

// Length of the next UTF-8 sequence at `i`, 0 when it is not a valid one.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  }
  if (n == 1) return 1;
  uint32_t cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
  static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < smallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}
}  // namespace

std::string ManifestText(const Publication& p) {
  std::string text = "VRN-MANIFEST 1\n";
  text += "secventa " + std::to_string(p.sequence) + "\n";
  text += "versiune " + p.version + "\n";
  if (!p.announcement.empty()) text += "anunt " + p.announcement + "\n";
  text += "launcher ";
  AppendEntry(text, p.launcher);
  for (const ManifestEntry& e : p.files) {
    text += "fisier " + e.path + " ";
    AppendEntry(text, e);
  }
  for (const ManifestPatch& patch : p.patches) {
    text += "petic " + patch.old_sha256 + " " + patch.new_sha256 + " " + patch.zst_sha256 + " " +
            std::to_string(patch.zst_size) + "\n";
  }
  return text;
}

std::string AnnouncementProblem(std::string_view a) {
  // The parser cuts the text after 400 bytes and ends it at the first line break.
  if (a.size() > 400) return "the announcement is " + std::to_string(a.size()) + " bytes; at most 400 are shown";
  if (a.find_first_of("\r\n") != std::string_view::npos) return "the announcement holds a line break (CR or LF)";
  for (size_t i = 0; i < a.size();) {
    size_t n = Utf8SequenceLength(a, i);
    if (n == 0) return "the announcement is not valid UTF-8 (byte " + std::to_string(i) + ")";
    i += n;
  }
  return "";
}

uint64_t FileLineBound(std::string_view path, uint64_t size) {
  // "fisier " PATH " " SHA " " SIZE " " ZSHA " " ZSIZE "\n"
  const uint64_t bound = ZSTD_compressBound(static_cast<size_t>(size)) + 64;  // + frame checksum and header slack
  return 7 + path.size() + 1 + 64 + 1 + std::to_string(size).size() + 1 + 64 + 1 + std::to_string(bound).size() + 1;
}

}  // namespace vrn_publish
