#include "update/installed_state.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/log.h"
#include "base/paths.h"
#include "platform/crypto.h"
#include "platform/unicode.h"
#include "support/test_support.h"
#include "update/signature.h"

// The fixtures of tests/data/installed/ come from make-fixtures.sh there, signed with the
// development keys.
namespace {

std::string Fixture(const std::wstring& name) { return ReadBytes(TestDataDir() + L"/installed/" + name); }

struct InstalledStateTest : ::testing::Test {
  TempFolder game;
  TempFolder logs;
  std::wstring saved_game_dir = GameDir;
  std::wstring log_file = logs / L"log.txt";

  void SetUp() override {
    if (!TrustedKeysAreDevelopmentKeys)
      GTEST_SKIP() << "The build embeds other keys than keys/development-only/ (VRN_TRUSTED_KEY_1/2), "
                      "and the fixtures are signed with the development keys.";
    ASSERT_TRUE(OpenSha256Provider());
    GameDir = game.path;
    ASSERT_TRUE(OpenLog(log_file));
    // A missing fixture would make every refusal below pass for the wrong reason.
    ASSERT_GT(Fixture(L"valid.txt").size(), 100u);
    ASSERT_EQ(Fixture(L"valid.sig").size(), SignatureSize);
  }
  void TearDown() override {
    CloseLog();
    GameDir = saved_game_dir;
  }

  void Install(const std::string& text, const std::string& signature) {
    WriteBytes(game / L"vrn_instalat.txt", text);
    WriteBytes(game / L"vrn_instalat.sig", signature);
  }

  std::vector<std::string> LogMessages() {
    CloseLog();
    return LogFileMessages(log_file);
  }
};

}  // namespace

TEST_F(InstalledStateTest, ASignedValidPairIsLoadedWithEitherKey) {
  const std::string text = Fixture(L"valid.txt");
  for (const wchar_t* sig : {L"valid.sig", L"valid.key2.sig"}) {
    Install(text, Fixture(sig));
    Manifest manifest;
    std::string raw;
    ASSERT_TRUE(LoadInstalledState(manifest, raw)) << ToUtf8(sig);
    EXPECT_EQ(raw, text);
    EXPECT_EQ(manifest.sequence, 17u);
    EXPECT_EQ(manifest.version, "2.3.1");
    EXPECT_EQ(manifest.announcement, L"Actualizare instalată. Spor la joc…");
    ASSERT_EQ(manifest.files.size(), 2u);
    EXPECT_EQ(manifest.files[1].path, "TheEmbersOfTavolen.exe");
    EXPECT_EQ(manifest.files[1].size, 88000000u);
  }
  EXPECT_TRUE(LogMessages().empty());
}

TEST_F(InstalledStateTest, RejectedPairsGiveNoStateAndLogOnlyWhatWasRead) {
  const std::string valid = Fixture(L"valid.txt");
  const std::string valid_sig = Fixture(L"valid.sig");
  struct Case {
    const char* name;
    std::optional<std::string> text, signature;  // nullopt: the file is absent
    const char* log;  // nullptr: no log line
  };
  const Case cases[] = {
      {"edited text, old signature", Fixture(L"edited.txt"), Fixture(L"edited.sig"),
       "vrn_instalat: semnatura invalida - ignorat"},
      {"zero-byte signature", valid, Fixture(L"empty.sig"), "vrn_instalat: semnatura invalida - ignorat"},
      {"signed but not a manifest", Fixture(L"invalid.txt"), Fixture(L"invalid.sig"),
       "vrn_instalat: invalid (versiune) - ignorat"},
      {"text missing", std::nullopt, valid_sig, nullptr},
      {"signature missing", valid, std::nullopt, nullptr},
      {"text over 1 MiB", valid + std::string(1048577 - valid.size(), '\n'), valid_sig, nullptr},
      {"signature over 4096 bytes", valid, valid_sig + std::string(4097 - valid_sig.size(), '\0'), nullptr},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    GameDir = folder.path;
    ASSERT_TRUE(OpenLog(log_file));
    if (c.text) WriteBytes(folder / L"vrn_instalat.txt", *c.text);
    if (c.signature) WriteBytes(folder / L"vrn_instalat.sig", *c.signature);

    Manifest manifest;
    std::string raw = "untouched";
    EXPECT_FALSE(LoadInstalledState(manifest, raw)) << c.name;
    EXPECT_EQ(raw, "untouched") << c.name;
    EXPECT_TRUE(manifest.files.empty()) << c.name;
    const std::vector<std::string> want = c.log ? std::vector<std::string>{c.log} : std::vector<std::string>{};
    EXPECT_EQ(LogMessages(), want) << c.name;
  }
}
