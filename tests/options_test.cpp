#include <gtest/gtest.h>

#include "base/options.h"
#include "config.h"

namespace {
Options Parse(const std::vector<std::wstring>& args) {
  Options o = DefaultOptions();
  ParseOptions(args, o);
  return o;
}
}  // namespace

TEST(Options, FlagsAreExactCaseSensitiveWholeWords) {
  Options o = Parse({L"--auto", L"--repara", L"--dupa-actualizare", L"--aici", L"--fara-video"});
  EXPECT_TRUE(o.AutoMode && o.RepairAtStart && o.AfterSelfUpdate && o.HereMode && o.NoVideo);

  Options none = Parse({L"--AUTO", L"--auto=1", L"-auto", L"--repara ", L"aici", L"--Fara-video"});
  EXPECT_FALSE(none.AutoMode || none.RepairAtStart || none.AfterSelfUpdate || none.HereMode || none.NoVideo);
  // Unknown arguments are kept, unchanged and in order, for a restarted launcher.
  EXPECT_EQ(none.LaunchArgs, (std::vector<std::wstring>{L"--AUTO", L"--auto=1", L"-auto", L"--repara ", L"aici", L"--Fara-video"}));
}

TEST(Options, SourceGetsATrailingSlashButLaunchArgsKeepTheText) {
  Options o = Parse({L"--sursa", L"http://127.0.0.1:8080/joc", L"--auto"});
  EXPECT_EQ(o.UpdateSource, L"http://127.0.0.1:8080/joc/");
  EXPECT_EQ(o.LaunchArgs, (std::vector<std::wstring>{L"--sursa", L"http://127.0.0.1:8080/joc", L"--auto"}));
  EXPECT_TRUE(o.AutoMode);

  EXPECT_EQ(Parse({L"--sursa", L"http://h/x/"}).UpdateSource, L"http://h/x/");
  // A value is taken whatever it looks like, even another option.
  EXPECT_EQ(Parse({L"--sursa", L"--auto"}).UpdateSource, L"--auto/");
  EXPECT_FALSE(Parse({L"--sursa", L"--auto"}).AutoMode);
  EXPECT_EQ(DefaultOptions().UpdateSource, std::wstring(UpdateBaseUrl));
}

TEST(Options, AnOptionWithoutItsValueIsUnknown) {
  for (const wchar_t* option : {L"--sursa", L"--test-opreste-la-mutarea", L"--test-pauza-503", L"--conexiuni"}) {
    Options o = Parse({L"--auto", option});
    EXPECT_EQ(o.UpdateSource, std::wstring(UpdateBaseUrl)) << option;
    EXPECT_EQ(o.TestStopAfterMoves, -1) << option;
    EXPECT_EQ(o.BusyPauseSeconds, 15) << option;
    EXPECT_EQ(o.Connections, DefaultConnections) << option;
    EXPECT_EQ(o.LaunchArgs, (std::vector<std::wstring>{L"--auto", option}));
  }
}

TEST(Options, NumbersReadLikeAtoiAndThePauseIsAtLeastOneSecond) {
  const std::pair<std::wstring, int32_t> stops[] = {
      {L"3", 3}, {L"  +12", 12}, {L"-4", -4}, {L"7abc", 7}, {L"abc", 0}, {L"", 0}, {L"99999999999", INT32_MAX}};
  for (const auto& [text, value] : stops) {
    Options o = Parse({L"--test-opreste-la-mutarea", text});
    EXPECT_EQ(o.TestStopAfterMoves, value) << text;
    EXPECT_EQ(o.LaunchArgs.size(), 2u);
  }
  const std::pair<std::wstring, int32_t> pauses[] = {{L"0", 1}, {L"-5", 1}, {L"x", 1}, {L"2", 2}, {L"40", 40}};
  for (const auto& [text, value] : pauses) EXPECT_EQ(Parse({L"--test-pauza-503", text}).BusyPauseSeconds, value) << text;
  // Downloads in flight: 1 to 16, whatever was asked.
  const std::pair<std::wstring, int32_t> connections[] = {{L"0", 1}, {L"-3", 1}, {L"x", 1}, {L"1", 1}, {L"8", 8},
                                                          {L"16", 16}, {L"17", 16}, {L"1000", 16}};
  for (const auto& [text, value] : connections) EXPECT_EQ(Parse({L"--conexiuni", text}).Connections, value) << text;
  EXPECT_EQ(Parse({L"--auto"}).Connections, 4);
}

TEST(Options, TheTestStopNeverSurvivesASelfUpdateRestart) {
  EXPECT_EQ(Parse({L"--test-opreste-la-mutarea", L"2", L"--dupa-actualizare"}).TestStopAfterMoves, -1);
  EXPECT_EQ(Parse({L"--dupa-actualizare", L"--test-opreste-la-mutarea", L"2"}).TestStopAfterMoves, -1);
  EXPECT_EQ(Parse({L"--test-opreste-la-mutarea", L"2"}).TestStopAfterMoves, 2);
}
