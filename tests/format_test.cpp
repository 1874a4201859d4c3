/*
 * Pins the exact output of the text formatter, the size and hex helpers and the UTF-8 converters,
 * so a change in their behaviour shows up as a changed string. The larger tests hold tables of
 * input and expected text, and a loop compares the rows. EXPECT_EQ does not stop at a mismatch, so
 * one run reports every differing row. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "base/format.h"
#include "platform/unicode.h"

TEST(FormatText, ConversionsReadTheSameOnEveryPlatform) {
  struct Case {
    std::wstring got, want;
  };
  // Plain %s takes a wide or a narrow argument. The sign counts towards a zero-padded width, so
  // -42 under %05d gives -0042. 0.05 under %.1f gives 0.1 because the nearest double lies just
  // above 0.05.
  const Case cases[] = {
      {FormatText(L"%ls|%hs|%s|%s", std::wstring(L"ă"), std::string("\xc8\x99"), L"w", "n"), L"ă|ș|w|n"},
      {FormatText(L"%d %i %d", -5, 42, int64_t{-1}), L"-5 42 -1"},
      // "%lu" is 32-bit as on Windows, whatever the argument's width.
      {FormatText(L"%lu %llu %zu", uint64_t{0x1'0000'0005}, uint64_t{0x1'0000'0005}, size_t{7}), L"5 4294967301 7"},
      {FormatText(L"0x%08lX %x %#x", 0xC000A000u, 255u, 255u), L"0xC000A000 ff 0xff"},
      {FormatText(L"%02u:%02u:%02u.%03u", 1u, 2u, 3u, 4u), L"01:02:03.004"},
      {FormatText(L"%.2f %.1f %f", 3.14159, 0.05, 1.5), L"3.14 0.1 1.500000"},
      {FormatText(L"[%5d][%-5d][%05d][%+d]", 42, 42, -42, 7), L"[   42][42   ][-0042][+7]"},
      {FormatText(L"%.3hs %.2ls", "abcdef", L"xyz"), L"abc xy"},
      {FormatText(L"100%% %c%c", L'ț', 'x'), L"100% țx"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatText, WrongOrMissingArgumentsShowAMarkInsteadOfGarbage) {
  // Numbers are not converted to fit: the int 3 under %f gets the mark, not 3.000000.
  EXPECT_EQ(FormatText(L"%d|%ls|%hs|%f", L"text", 5, std::wstring(L"w"), 3), L"(?)|(?)|(?)|(?)");
  EXPECT_EQ(FormatText(L"a %d b %ls c"), L"a (?) b (?) c");
  // A lone % at the end yields nothing, not even the mark.
  EXPECT_EQ(FormatText(L"trailing %"), L"trailing ");
}

TEST(FormatText, LongResultsAreCutTo2047Characters) {
  const std::wstring exact(2047, L'x');
  EXPECT_EQ(FormatText(L"%ls", exact), exact);
  // The full text would be 2048 characters, so the final "!" is dropped.
  EXPECT_EQ(FormatText(L"%ls!", exact).size(), 2047u);
  EXPECT_EQ(FormatText(L"%ls", std::wstring(3000, L'y')), std::wstring(2047, L'y'));
}

TEST(SizeText, UsesMegabytesBelowOneGibibyteAndADecimalComma) {
  // The unit follows the byte count before rounding: one byte under 2^30 is 1023.999999 MB, which
  // rounds to 1024,0 MB and does not move up to 1,00 GB.
  const std::pair<uint64_t, std::wstring> cases[] = {
      {0, L"0,0 MB"},
      {1572864, L"1,5 MB"},
      {(uint64_t{1} << 30) - 1, L"1024,0 MB"},
      {uint64_t{1} << 30, L"1,00 GB"},
      {uint64_t{11} << 29, L"5,50 GB"},
      {~uint64_t{0}, L"17179869184,00 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(SizeText(bytes), text) << bytes;
}

TEST(HexLower, WritesTwoLowerCaseDigitsPerByte) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(HexLower(bytes, 4), "000fa5ff");
  EXPECT_EQ(HexLower(bytes, 0), "");
}

TEST(Utf8, RoundTripsAndReplacesInvalidInput) {
  const std::wstring text = L"Jocul este la zi — Apasă Joacă…";
  EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
  EXPECT_EQ(ToUtf8(L""), "");
  EXPECT_EQ(FromUtf8(""), L"");
  EXPECT_EQ(ToUtf8(L"ș…"), "\xc8\x99\xe2\x80\xa6");
  // A lone continuation byte, a cut-off sequence at the end, an overlong form.
  EXPECT_EQ(FromUtf8("a\x80" "b"), L"a\uFFFDb");
  EXPECT_EQ(FromUtf8("ab\xe2\x80"), L"ab\uFFFD");
  // 0xC0 can never start a valid sequence, so both bytes are replaced separately, unlike the
  // cut-off sequence above.
  EXPECT_EQ(FromUtf8("\xc0\xaf"), L"\uFFFD\uFFFD");
}

TEST(Utf8, AgreesWithTheWindowsConverterOnTheHardCases) {
  const std::pair<std::string, std::wstring> cases[] = {
      {"\xf0\x9d\x84\x9e", L"\U0001D11E"},          // outside the BMP: a surrogate pair on Windows
      // An encoded surrogate, and a code point above U+10FFFF: the lead and its first
      // continuation byte become one replacement, each later byte another.
      {"\xed\xa0\x80", L"\uFFFD\uFFFD"},
      {"\xf4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD"},
      {"\xe0\x80\x80", L"\uFFFD\uFFFD"},  // overlong
      {"\xe2\x82x", L"\uFFFDx"},                     // a cut sequence is one replacement
      {"\xff", L"\uFFFD"},
  };
  for (const auto& [bytes, wide] : cases) EXPECT_EQ(FromUtf8(bytes), wide) << bytes.size();
  EXPECT_EQ(ToUtf8(L"\U0001D11E"), "\xf0\x9d\x84\x9e");
}
