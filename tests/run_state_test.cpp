#include <gtest/gtest.h>

#include "base/log.h"
#include "base/paths.h"
#include "base/run_state.h"
#include "base/texts.h"
#include "platform/unicode.h"
#include "support/test_support.h"

namespace {
// A fresh run state and a log captured in a temporary folder.
struct RunStateTest : ::testing::Test {
  TempFolder dir;
  std::wstring saved_game_dir = GameDir;
  void SetUp() override {
    RunState = RunStateRecord();
    InstalledPlayable = false;
    ASSERT_TRUE(OpenLog(dir / L"test.log"));
  }
  void TearDown() override {
    CloseLog();
    GameDir = saved_game_dir;
  }
  // The log's lines without their time stamps.
  std::vector<std::string> LogLines() { return LogFileMessages(dir / L"test.log"); }
};
}  // namespace

TEST_F(RunStateTest, StatusIsLoggedOnlyWhenCodeOrTextChanges) {
  RedrawRequested = false;
  SetStatus(StatusChecking, L"Verific fișierele…", -1.0);
  SetStatus(StatusChecking, L"Verific fișierele…", 1.0);  // progress alone: no line
  SetStatus(StatusDownloading, L"Verific fișierele…", 1.0);  // same text, new code: a line
  SetStatus(StatusDownloading, L"Descarc actualizarea…", -1.0);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"[stare] " + Utf8Text(TextId::Checking),
                                                  "[stare] " + Utf8Text(TextId::Checking),
                                                  "[stare] " + Utf8Text(TextId::Downloading)}));
  RunStateRecord s = SnapshotRunState();
  EXPECT_EQ(s.Status, StatusDownloading);
  EXPECT_EQ(s.Progress, -1.0);
  EXPECT_TRUE(RedrawRequested.exchange(false));
}

TEST_F(RunStateTest, ReadySeenStaysSetAfterALaterFailure) {
  ReportError(ErrServer, L"x");
  EXPECT_FALSE(SnapshotRunState().ReadySeen);
  SetStatus(StatusReady, L"Jocul este la zi (versiunea 1.0.0). Apasă Joacă.", 1.0);
  EXPECT_TRUE(SnapshotRunState().ReadySeen);
  ReportError(ErrDisk, L"y");
  EXPECT_TRUE(SnapshotRunState().ReadySeen);
  EXPECT_EQ(SnapshotRunState().Status, StatusFailed);
}

TEST_F(RunStateTest, ServerErrorsOfferTheInstalledGameOnlyWhenNoApplyIsPending) {
  GameDir = dir / L"Joc/";
  CreateFolderTree(GameDir);
  const std::wstring text = L"Nu mă pot conecta la serverul de actualizări. Verifică internetul și apasă Repară.";
  const std::wstring offer = L" Poți juca versiunea instalată.";

  EXPECT_EQ(ReportError(ErrServer, text), ErrServer);
  EXPECT_EQ(SnapshotRunState().StatusText, text) << "nothing installed";
  EXPECT_FALSE(InstalledPlayable);

  WriteBytes(GameDir + L"vrn_instalat.txt", "x");
  EXPECT_EQ(ReportError(ErrDisk, L"Nu pot scrie starea instalării."), ErrDisk);
  EXPECT_EQ(SnapshotRunState().StatusText, L"Nu pot scrie starea instalării.") << "only code 3 offers";
  EXPECT_FALSE(InstalledPlayable);

  ReportError(ErrServer, text);
  EXPECT_EQ(SnapshotRunState().StatusText, text + offer);
  EXPECT_EQ(SnapshotRunState().Status, StatusFailed);
  EXPECT_EQ(SnapshotRunState().Progress, -1.0);
  EXPECT_TRUE(InstalledPlayable);

  InstalledPlayable = false;
  WriteBytes(GameDir + L"_aplicare.txt", "pending");
  ReportError(ErrServer, text);
  EXPECT_EQ(SnapshotRunState().StatusText, text);
  EXPECT_FALSE(InstalledPlayable);

  // The log shows the error as raised, without the offer.
  const auto lines = LogLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "EROARE 3: " + ToUtf8(text));
}

TEST_F(RunStateTest, LogLinesCarryTheTimeAndALongMessageLosesItsEnd) {
  Log(L"a %d", 1);
  Log(L"%ls", std::wstring(3000, L'x'));
  Log(L"next");
  const std::string text = ReadBytes(dir / L"test.log");
  // "HH:MM:SS.mmm a 1\r\n"
  ASSERT_GE(text.size(), 18u);
  for (size_t i : {0, 1, 3, 4, 6, 7, 9, 10, 11}) EXPECT_TRUE(isdigit(static_cast<unsigned char>(text[i]))) << i;
  EXPECT_EQ(text.substr(2, 1) + text.substr(5, 1) + text.substr(8, 1), "::.");
  EXPECT_EQ(text.substr(12, 6), " a 1\r\n");
  // The long line is 2047 characters in all: its end and its line break are gone, and the next
  // line starts right after it.
  const std::string second = text.substr(18);
  EXPECT_EQ(second.substr(13, 2034), std::string(2034, 'x'));
  EXPECT_EQ(second.size(), 2047u + 19u);
  EXPECT_EQ(second.substr(2047 + 12), " next\r\n");
}

TEST_F(RunStateTest, WithoutALogNothingIsWrittenAndStateStillChanges) {
  CloseLog();
  EXPECT_FALSE(LogIsOpen());
  Log(L"dropped %d", 1);
  SetStatus(StatusChecking, L"t", -1.0);
  EXPECT_EQ(SnapshotRunState().StatusText, L"t");
  EXPECT_EQ(ReadBytes(dir / L"test.log"), "");
}
