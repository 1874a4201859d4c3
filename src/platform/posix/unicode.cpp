// Only the conversion between UTF-8 and code points, and the C library's case mapping.
#include "platform/unicode.h"

#include <locale.h>
#include <wctype.h>

#include <cwctype>

namespace {
constexpr wchar_t Replacement = 0xFFFD;
}

std::string ToUtf8(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (wchar_t wc : wide) {
    uint32_t c = static_cast<uint32_t>(wc);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = Replacement;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Decodes like the Windows converter: each ill-formed piece becomes one U+FFFD (a bad lead with
// its first continuation byte, or a lone byte).
std::wstring FromUtf8(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  size_t i = 0;
  const size_t n = bytes.size();
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    unsigned char b = at(i);
    if (b < 0x80) { out.push_back(b); ++i; continue; }
    int need;
    uint32_t c;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) { need = 1; c = b & 0x1F; }
    else if (b >= 0xE0 && b <= 0xEF) {
      need = 2; c = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3; c = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else { out.push_back(Replacement); ++i; continue; }
    size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= n) { ok = false; break; }
      unsigned char t = at(j);
      if (t < 0x80 || t > 0xBF) { ok = false; break; }
      // A second byte that makes the sequence overlong, a surrogate or too large is a
      // continuation byte all the same: the Windows converter drops it together with the lead.
      if (k == 0 && (t < lo || t > hi)) { ++j; ok = false; break; }
      c = (c << 6) | (t & 0x3F);
    }
    if (!ok) { out.push_back(Replacement); i = j; continue; }
    out.push_back(static_cast<wchar_t>(c));
    i = j;
  }
  return out;
}

std::wstring LowerCaseUnicode(std::wstring_view text) {
  // towlower maps non-ASCII letters only under a UTF-8 character type; a locale object of our
  // own leaves the process's locale alone and is safe to share between threads.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::wstring out(text);
  for (wchar_t& c : out) {
    c = static_cast<wchar_t>(utf8 ? ::towlower_l(static_cast<wint_t>(c), utf8) : std::towlower(static_cast<wint_t>(c)));
  }
  return out;
}
