#pragma once
// Text conversions and case mapping provided by the system.
//
// ToUtf8 / FromUtf8 convert between the program's wide text and UTF-8 without flags: invalid
// input is replaced (U+FFFD on the way in), never rejected; an empty input gives an empty output.
// On Windows wide text is UTF-16 (the system converter); on Linux wchar_t holds one code point.
#include <string>
#include <string_view>

std::string ToUtf8(std::wstring_view wide);
std::wstring FromUtf8(std::string_view bytes);

// The system's Unicode lower-casing (not locale-dependent ASCII mapping).
std::wstring LowerCaseUnicode(std::wstring_view text);
