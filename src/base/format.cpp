/*
 * Turns a printf-style format and a list of typed arguments into wide text, and builds the size
 * and hexadecimal texts. FormatArgs walks the format once: plain characters are copied, and at
 * each percent sign ParseConversion fills a fresh Conversion that decides which kind of argument
 * is accepted. Numbers go through FormatInteger or FormatReal, which split the sign or base prefix
 * from the digits so that Pad can place the fill. No state is kept between calls.
 */
#include "base/format.h"

#include <charconv>
#include <cmath>

#include "platform/unicode.h"

namespace {

// A width or precision of -1 means none was written, which differs from a precision of 0: "%f"
// gives six decimals, "%.0f" none.
struct Conversion {
  bool left = false, zero = false, plus = false, space = false, alt = false;
  int width = -1, precision = -1;
  enum Length { None, Char, Short, Long, LongLong } length = None;
  wchar_t conv = 0;
};

// Reads one conversion after its "%"; `pos` ends after the conversion character.
bool ParseConversion(std::wstring_view f, size_t& pos, Conversion& s) {
  // Flags are read before the width, so in "%05d" the 0 is a flag and 5 the width, while in "%10d"
  // the 0 belongs to the width.
  for (; pos < f.size(); ++pos) {
    wchar_t c = f[pos];
    if (c == L'-') s.left = true;
    else if (c == L'0') s.zero = true;
    else if (c == L'+') s.plus = true;
    else if (c == L' ') s.space = true;
    else if (c == L'#') s.alt = true;
    else break;
  }
  for (; pos < f.size() && f[pos] >= L'0' && f[pos] <= L'9'; ++pos) s.width = (s.width < 0 ? 0 : s.width) * 10 + (f[pos] - L'0');
  if (pos < f.size() && f[pos] == L'.') {
    s.precision = 0;
    for (++pos; pos < f.size() && f[pos] >= L'0' && f[pos] <= L'9'; ++pos) s.precision = s.precision * 10 + (f[pos] - L'0');
  }
  // Longer length letters are tried first; testing "l" before "ll" would leave the second l to be
  // taken as the conversion character. pos is at most f.size() here, which keeps substr from
  // throwing.
  if (f.substr(pos, 3) == L"I64") { s.length = Conversion::LongLong; pos += 3; }
  else if (f.substr(pos, 2) == L"ll") { s.length = Conversion::LongLong; pos += 2; }
  else if (f.substr(pos, 2) == L"hh") { s.length = Conversion::Char; pos += 2; }
  else if (pos < f.size() && f[pos] == L'h') { s.length = Conversion::Short; ++pos; }
  else if (pos < f.size() && f[pos] == L'l') { s.length = Conversion::Long; ++pos; }
  else if (pos < f.size() && (f[pos] == L'z' || f[pos] == L'j')) { s.length = Conversion::LongLong; ++pos; }
  if (pos >= f.size()) return false;
  s.conv = f[pos++];
  return true;
}

// Zero fill goes between prefix and body, space fill outside both: -42 becomes "-0042" with "%05d"
// and "  -42" with "%5d". The left flag wins over zero, and text longer than the width is not cut.
void Pad(std::wstring& out, std::wstring_view prefix, std::wstring_view body, const Conversion& s, bool numeric) {
  size_t len = prefix.size() + body.size();
  size_t fill = s.width > 0 && static_cast<size_t>(s.width) > len ? s.width - len : 0;
  if (s.left) {
    out.append(prefix).append(body).append(fill, L' ');
  } else if (s.zero && numeric) {
    out.append(prefix).append(fill, L'0').append(body);
  } else {
    out.append(fill, L' ').append(prefix).append(body);
  }
}

std::wstring Widen(const char* b, const char* e) { return std::wstring(b, e); }

void FormatInteger(std::wstring& out, const FormatArg& a, const Conversion& s) {
  bool is_signed = s.conv == L'd' || s.conv == L'i';
  // Windows widths: plain and "l" are 32-bit, "h" 16-bit, "hh" 8-bit, "ll"/"I64"/"z" 64-bit.
  uint64_t u = a.u;
  int64_t v = static_cast<int64_t>(a.u);
  // Both views of the bits are narrowed, so 200 with "%hhd" prints -56 and -1 with "%u" prints
  // 4294967295.
  switch (s.length) {
    case Conversion::Char: u = static_cast<uint8_t>(u); v = static_cast<int8_t>(v); break;
    case Conversion::Short: u = static_cast<uint16_t>(u); v = static_cast<int16_t>(v); break;
    case Conversion::None: case Conversion::Long: u = static_cast<uint32_t>(u); v = static_cast<int32_t>(v); break;
    case Conversion::LongLong: break;
  }
  char buf[32];
  std::wstring prefix;
  std::to_chars_result r{};
  if (is_signed) {
    // Negating in unsigned arithmetic keeps INT64_MIN defined: its magnitude 9223372036854775808
    // does not fit in int64_t.
    uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    if (v < 0) prefix = L"-";
    else if (s.plus) prefix = L"+";
    else if (s.space) prefix = L" ";
    r = std::to_chars(buf, buf + sizeof buf, mag);
  } else {
    int base = (s.conv == L'x' || s.conv == L'X') ? 16 : s.conv == L'o' ? 8 : 10;
    r = std::to_chars(buf, buf + sizeof buf, u, base);
    if (s.conv == L'X') for (char* p = buf; p < r.ptr; ++p) if (*p >= 'a' && *p <= 'f') *p -= 32;
    if (s.alt && u != 0 && base == 16) prefix = s.conv == L'X' ? L"0X" : L"0x";
  }
  std::wstring digits = Widen(buf, r.ptr);
  if (s.precision >= 0 && digits.size() < static_cast<size_t>(s.precision)) digits.insert(0, s.precision - digits.size(), L'0');
  Conversion t = s;
  // A precision switches zero fill off, as in C: 7 with "%05.3d" gives "  007".
  if (s.precision >= 0) t.zero = false;
  Pad(out, prefix, digits, t, true);
}

void FormatReal(std::wstring& out, double d, const Conversion& s) {
  // The largest double has 309 digits before the point in fixed form, which leaves room for 90
  // decimals; when the text does not fit, to_chars reports an error and "(?)" is shown.
  char buf[400];
  std::chars_format fmt = std::chars_format::fixed;
  if (s.conv == L'e' || s.conv == L'E') fmt = std::chars_format::scientific;
  if (s.conv == L'g' || s.conv == L'G') fmt = std::chars_format::general;
  int precision = s.precision < 0 ? 6 : s.precision;
  std::wstring prefix;
  if (d < 0 || (d == 0 && std::signbit(d))) { prefix = L"-"; d = -d; }
  else if (s.plus) prefix = L"+";
  else if (s.space) prefix = L" ";
  auto r = std::to_chars(buf, buf + sizeof buf, d, fmt, precision);
  std::wstring body = r.ec == std::errc() ? Widen(buf, r.ptr) : std::wstring(L"(?)");
  Pad(out, prefix, body, s, true);
}

}  // namespace

std::wstring FormatArgs(std::wstring_view f, const FormatArg* args, size_t count, size_t limit) {
  std::wstring out;
  size_t next = 0;
  for (size_t pos = 0; pos < f.size() && out.size() < limit;) {
    if (f[pos] != L'%') { out.push_back(f[pos++]); continue; }
    ++pos;
    Conversion s;
    // A format that ends inside a conversion loses the unfinished part: "50%" gives "50".
    if (!ParseConversion(f, pos, s)) break;
    if (s.conv == L'%') { out.push_back(L'%'); continue; }
    // Each conversion but "%%" uses up one argument, even when its kind is wrong or the letter is
    // unknown, so later conversions stay paired with their own arguments.
    const FormatArg* a = next < count ? &args[next++] : nullptr;
    const bool integral = a && (a->kind == FormatArg::Signed || a->kind == FormatArg::Unsigned || a->kind == FormatArg::Character);
    switch (s.conv) {
      case L'd': case L'i': case L'u': case L'x': case L'X': case L'o':
        if (integral) FormatInteger(out, *a, s); else out += L"(?)";
        break;
      case L'f': case L'F': case L'e': case L'E': case L'g': case L'G':
        if (a && a->kind == FormatArg::Real) FormatReal(out, a->d, s); else out += L"(?)";
        break;
      case L'c':
        if (integral) Pad(out, L"", std::wstring(1, static_cast<wchar_t>(a->u)), s, false); else out += L"(?)";
        break;
      case L's': {
        bool want_wide = s.length == Conversion::Long, want_narrow = s.length == Conversion::Short;
        if (a && a->kind == FormatArg::Wide && !want_narrow) {
          std::wstring_view w = a->wide;
          if (s.precision >= 0 && w.size() > static_cast<size_t>(s.precision)) w = w.substr(0, s.precision);
          Pad(out, L"", w, s, false);
        } else if (a && a->kind == FormatArg::Narrow && !want_wide) {
          std::string_view n = a->narrow;
          if (s.precision >= 0 && n.size() > static_cast<size_t>(s.precision)) n = n.substr(0, s.precision);
          Pad(out, L"", FromUtf8(n), s, false);
        } else {
          out += L"(?)";
        }
        break;
      }
      default:
        out += L"(?)";
        break;
    }
  }
  // The loop checks the limit only between steps, so one long argument can overshoot it and is cut
  // here. A limit of 0 gives empty text and must skip the subtraction, which would wrap.
  if (limit > 0 && out.size() > limit - 1) out.resize(limit - 1);
  return out;
}

std::wstring SizeText(uint64_t bytes) {
  std::wstring text = bytes < (uint64_t{1} << 30)
      ? FormatText(L"%.1f MB", static_cast<double>(bytes) / 1048576.0)
      : FormatText(L"%.2f GB", static_cast<double>(bytes) / 1073741824.0);
  if (text.size() > 63) text.resize(63);
  // 1572864 bytes are 1.5 times 1048576 and read "1,5 MB".
  for (wchar_t& c : text) if (c == L'.') c = L',';
  return text;
}

std::string HexLower(const void* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(data);
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 15];
  }
  return out;
}
