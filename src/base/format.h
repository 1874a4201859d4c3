#pragma once
// printf-style formatting that gives the same text on every platform.
//
// The C libraries disagree on wide formats ("%s" is wide in Windows' wide functions and narrow
// in glibc's, "%lu" is 32-bit on Windows and 64-bit on Linux), so the program formats with this
// small type-checked formatter instead. Conversions follow the Windows meaning:
//   %ls  wide text (std::wstring, const wchar_t*)      %hs  narrow UTF-8 text (std::string, const char*)
//   %s   whichever text is given                        %c   one character
//   %d %i  signed; %u %x %X  unsigned; the length letters h, l (32-bit, as on Windows), ll, z,
//          I64 choose the width the value is cut to
//   %f   fixed-point (precision as given, 6 by default)   %%  a percent sign
// Flags "-", "0", "+", " ", a width and a precision (".N", also for texts) are understood.
// An argument of the wrong kind, or a missing one, is shown as "(?)" rather than read wrongly.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

struct FormatArg {
  enum Kind { Signed, Unsigned, Real, Narrow, Wide, Character } kind;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  std::string_view narrow;
  std::wstring_view wide;
};

inline FormatArg MakeFormatArg(const std::wstring& v) { return {FormatArg::Wide, 0, 0, 0, {}, v}; }
inline FormatArg MakeFormatArg(std::wstring_view v) { return {FormatArg::Wide, 0, 0, 0, {}, v}; }
inline FormatArg MakeFormatArg(const wchar_t* v) { return {FormatArg::Wide, 0, 0, 0, {}, v ? v : L"(null)"}; }
inline FormatArg MakeFormatArg(const std::string& v) { return {FormatArg::Narrow, 0, 0, 0, v, {}}; }
inline FormatArg MakeFormatArg(std::string_view v) { return {FormatArg::Narrow, 0, 0, 0, v, {}}; }
inline FormatArg MakeFormatArg(const char* v) { return {FormatArg::Narrow, 0, 0, 0, v ? v : "(null)", {}}; }
inline FormatArg MakeFormatArg(wchar_t v) { return {FormatArg::Character, 0, static_cast<uint64_t>(v), 0, {}, {}}; }
inline FormatArg MakeFormatArg(char v) { return {FormatArg::Character, 0, static_cast<unsigned char>(v), 0, {}, {}}; }
inline FormatArg MakeFormatArg(bool v) { return {FormatArg::Signed, v ? 1 : 0, v ? 1u : 0u, 0, {}, {}}; }
template <typename T>
  requires std::is_integral_v<T> || std::is_enum_v<T>
FormatArg MakeFormatArg(T v) {
  if constexpr (std::is_enum_v<T>) {
    return MakeFormatArg(static_cast<std::underlying_type_t<T>>(v));
  } else if constexpr (std::is_signed_v<T>) {
    return {FormatArg::Signed, static_cast<int64_t>(v), static_cast<uint64_t>(static_cast<int64_t>(v)), 0, {}, {}};
  } else {
    return {FormatArg::Unsigned, static_cast<int64_t>(v), static_cast<uint64_t>(v), 0, {}, {}};
  }
}
template <typename T>
  requires std::is_floating_point_v<T>
FormatArg MakeFormatArg(T v) { return {FormatArg::Real, 0, 0, static_cast<double>(v), {}, {}}; }

// The largest formatted text: longer results are cut to FormatLimit - 1 characters.
inline constexpr size_t FormatLimit = 2048;

// Formats into at most `limit` - 1 characters.
std::wstring FormatArgs(std::wstring_view format, const FormatArg* args, size_t count, size_t limit);

template <typename... Args>
std::wstring FormatText(std::wstring_view format, const Args&... args) {
  const FormatArg list[] = {MakeFormatArg(args)..., FormatArg{FormatArg::Signed}};
  return FormatArgs(format, list, sizeof...(Args), FormatLimit);
}

// The size shown to the player: "%.1f MB" below 1 GiB, else "%.2f GB", with a decimal comma.
std::wstring SizeText(uint64_t bytes);

// Bytes as lower-case hexadecimal, two digits per byte.
std::string HexLower(const void* data, size_t size);
