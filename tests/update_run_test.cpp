// Whole update runs against publications made by vrn-publish and served over HTTP: in this
// process, where faults and waits can be injected, and as the built launcher run by a user.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <chrono>

#include "app/headless.h"
#include "base/format.h"
#include "base/texts.h"
#include "base/whole_file.h"
#include "net_fixture.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "support/idle_program.h"
#include "update/download_dir.h"
#include "update/file_cache.h"
#include "update/manifest.h"
#include "update/patch_choice.h"
#include "update/signature.h"
#include "ui/buttons.h"
#include "update/update_run.h"

namespace fs = std::filesystem;

namespace {
std::wstring Publications() { return UpdatePublications(); }

// Every file below `folder`, by its "/"-separated path, with its bytes.
std::map<std::string, std::string> Files(const std::wstring& folder) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(fs::path(folder), ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::string rel = it->path().lexically_relative(fs::path(folder)).generic_string();
    files[rel] = ReadBytes(it->path().wstring());
  }
  return files;
}

std::string Utf8(const std::wstring& w) { return ToUtf8(w); }

// Two folders' files are the same; otherwise the paths that differ (not the bytes, which can be
// large).
::testing::AssertionResult Same(const std::map<std::string, std::string>& got,
                                const std::map<std::string, std::string>& want) {
  std::string differing;
  for (const auto& [path, bytes] : got) {
    auto it = want.find(path);
    if (it == want.end()) differing += " extra:" + path;
    else if (it->second != bytes) differing += " changed:" + path;
  }
  for (const auto& [path, bytes] : want) {
    if (!got.count(path)) differing += " missing:" + path;
  }
  if (differing.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "files differ:" << differing;
}

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

struct UpdateRunTest : NetTest {
  TempFolder home;  // the launcher's folder
  std::wstring exe;

  void SetUp() override {
    NetTest::SetUp();
    ASSERT_TRUE(DirExists(Publications()))
        << "no publications at " VRN_UPDATE_PUBLICATIONS ": the build makes them with vrn-publish (the Windows "
           "build with that of build/linux-asan, which must be built first)";
    // The manifests name the built launcher, so a copy of it needs no self-update.
    exe = home.path + LauncherFileName();
    fs::copy_file(fs::path(BuiltLauncherPath()), fs::path(exe));
    SetLauncherPaths(exe);
    ForgetFailedPatches();  // as a launcher that starts
  }
  void TearDown() override {
    SetLauncherPaths(L"");
    NetTest::TearDown();
  }
  void From(const std::string& server, const std::string& faults = "") {
    Serve(faults);
    LaunchOptions.UpdateSource = TestServerUrl(faults.empty() ? name : name + "," + faults) + L"publications/" +
                                 FromUtf8(server) + L"/";
  }
  std::map<std::string, std::string> Game(const std::string& game) {
    return Files(Publications() + PathSeparator + L"games" + PathSeparator + FromUtf8(game));
  }
  // s2 as this test serves it (under publications/s2/), with the compressed content of its first
  // file gone from the server; `gone` is where that file was.
  Manifest S2WithoutItsFirstFile(fs::path& gone) {
    const fs::path copy = fs::path(served) / "publications" / "s2";
    fs::create_directories(copy.parent_path());
    fs::copy(fs::path(Publications() + PathSeparator + L"s2"), copy, fs::copy_options::recursive);
    Manifest m;
    std::wstring error;
    EXPECT_TRUE(ParseManifest(ReadBytes((copy / "manifest.txt").wstring()), m, error)) << ToUtf8(error);
    gone = copy / "f" / (m.files.at(0).zst_sha256 + ".zst");
    fs::remove(gone);
    return m;
  }
  // The game folder without the launcher's own files and downloads.
  std::map<std::string, std::string> Installed() {
    std::map<std::string, std::string> files = Files(GameDir);
    for (const wchar_t* own : GameStateFileNames) files.erase(Utf8(own));
    const std::string downloads = Utf8(DownloadFolderName) + "/";
    for (auto it = files.begin(); it != files.end();) {
      it = it->first.rfind(downloads, 0) == 0 ? files.erase(it) : std::next(it);
    }
    return files;
  }
  std::string ServerFile(const std::string& server, const std::string& file) {
    return ReadBytes(Publications() + PathSeparator + FromUtf8(server) + PathSeparator + FromUtf8(file));
  }
  std::string StatusText() { return Utf8(SnapshotRunState().StatusText); }
  // The name of a publication's signature under its manifest's hash, in semnaturi/: the only=
  // suffix that reaches that file alone.
  std::string NamedSignature(const std::string& server) {
    const std::string path = HashNamedSignaturePath(ServerFile(server, "manifest.txt"));
    EXPECT_EQ(path.rfind("semnaturi/", 0), 0u) << path;
    return path.substr(path.find('/') + 1);
  }
  // The requests for the manifest and its signatures so far, as "GET <path>".
  std::vector<std::string> PairRequests() {
    std::vector<std::string> pair;
    for (const std::string& request : Requests()) {
      if (request.find("/manifest.txt") != std::string::npos || request.find("/semnaturi/") != std::string::npos) {
        pair.push_back(request.substr(0, request.find(' ', 4)));
      }
    }
    return pair;
  }
  void ForgetSleeps() {
    std::lock_guard<std::mutex> lock(RecordedSleepsLock);
    RecordedSleeps.clear();
  }
};
}  // namespace

TEST_F(UpdateRunTest, InstallsUpdatesAndDeletesOnlyWhatAManifestInstalled) {
  From("s1");
  ASSERT_EQ(RunUpdate(false), 0) << StatusText();
  EXPECT_TRUE(Same(Installed(), Game("g1")));
  EXPECT_EQ(StatusText(), Utf8Text(TextId::UpToDateStatus, "1.0.0"));
  EXPECT_EQ(ReadBytes(GameDir + InstalledTextName), ServerFile("s1", "manifest.txt"));
  EXPECT_FALSE(PathExists(DownloadDir));

  // A file no manifest ever listed stays; the one that left the manifest goes; a file becomes a
  // folder and content shared by two paths is downloaded once.
  WriteBytes(GameDir + L"notite.txt", "the player's own");
  From("s2");
  ASSERT_EQ(RunUpdate(false), 0) << StatusText();
  std::map<std::string, std::string> expected = Game("g2");
  expected["notite.txt"] = "the player's own";
  EXPECT_TRUE(Same(Installed(), expected));
  EXPECT_TRUE(Contains(LogLines(), "sters (nu mai e in manifest): old/dropped.txt"));
  EXPECT_EQ(ReadBytes(GameDir + InstalledSignatureName), ServerFile("s2", "manifest.txt.sig"));

  // And back: the folder becomes a file again.
  From("s4back");
  ASSERT_EQ(RunUpdate(false), 0) << StatusText();
  expected = Game("g1");
  expected["notite.txt"] = "the player's own";
  EXPECT_TRUE(Same(Installed(), expected));
  EXPECT_FALSE(PathExists(GameDir + L"_aplicare.txt"));
}

TEST_F(UpdateRunTest, AnUpToDateGameDownloadsAndWritesNothing) {
  From("s2");
  ASSERT_EQ(RunUpdate(false), 0) << StatusText();
  const std::vector<std::string> before = Requests();
  const auto installed = Files(GameDir);
  ASSERT_EQ(RunUpdate(false), 0) << StatusText();
  std::vector<std::string> after = Requests();
  after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before.size()));
  ASSERT_EQ(after.size(), 2u) << testing::PrintToString(after);
  EXPECT_EQ(after[0].rfind("GET publications/s2/manifest.txt ", 0), 0u) << after[0];
  EXPECT_EQ(after[1].rfind("GET publications/s2/semnaturi/" + NamedSignature("s2") + " ", 0), 0u) << after[1];
  EXPECT_TRUE(Same(Files(GameDir), installed));
  EXPECT_FALSE(PathExists(DownloadDir));
  EXPECT_EQ(SnapshotRunState().Status, static_cast<uint32_t>(StatusReady));

  // The same files under a new manifest text: nothing is downloaded, the new text is recorded.
  From("s3text");
  ASSERT_EQ(RunUpdate(false), 0) << StatusText();
  EXPECT_EQ(ReadBytes(GameDir + InstalledTextName), ServerFile("s3text", "manifest.txt"));
  EXPECT_EQ(Utf8(SnapshotRunState().AnnouncementText), "Anun\xc8\x9b nou pentru juc\xc4\x83tori");
  EXPECT_TRUE(Contains(LogLines(), "aplicare terminata: 0 mutari"));
}

TEST_F(UpdateRunTest, RefusesAnOlderOrUnsignedPublication) {
  From("s2");
  ASSERT_EQ(RunUpdate(false), 0) << StatusText();
  const auto installed = Files(GameDir);
  From("s1");
  EXPECT_EQ(RunUpdate(true), ErrOlderVersion);
  EXPECT_EQ(StatusText(), Utf8Text(TextId::OlderVersion, 1ull, 2ull));
  From("s2bad");
  EXPECT_EQ(RunUpdate(false), ErrManifest);
  EXPECT_EQ(StatusText(), Utf8Text(TextId::SignatureInvalid));
  EXPECT_TRUE(Same(Files(GameDir), installed)) << "nothing was written";

  // The second trusted key is accepted, and named in the log.
  From("s2key2");
  EXPECT_EQ(RunUpdate(false), 0) << StatusText();
  const std::string key2 = Utf8(TrustedKeyId(2));
  EXPECT_TRUE(Contains(LogLines(), "manifest: versiunea 2.0.0, secventa 2, 7 fisiere, cheia " + key2));
}

// A host without signatures under the manifest's hash (published by an older tool, here the test
// server's 404 for it) is read through manifest.txt.sig, which the publisher's upload puts in
// place after the new manifest. A pair caught in between is fetched once more after a pause; only
// a second bad pair is refused.
TEST_F(UpdateRunTest, APairThatDoesNotMatchIsFetchedOnceMoreBeforeItIsRefused) {
  const std::string no_named = "status=404,only=" + NamedSignature("s1") + "~";
  From("s1", no_named + "corrupt=10:1,only=manifest.txt.sig");
  ASSERT_EQ(RunUpdate(false), 0) << StatusText();
  EXPECT_TRUE(Same(Installed(), Game("g1")));
  EXPECT_EQ(RecordedWaitMs(), 3000u) << "one pause, before the second fetch";
  std::vector<std::string> lines = LogLines();
  const auto starts = [](const std::vector<std::string>& all, const std::string& text) {
    return std::any_of(all.begin(), all.end(), [&](const std::string& line) { return line.rfind(text, 0) == 0; });
  };
  EXPECT_TRUE(starts(lines, "manifest: semnatura invalida la incercarea 1 (manifest "));
  EXPECT_TRUE(Contains(lines, "manifest: semnatura buna la incercarea 2"));
  EXPECT_TRUE(Contains(lines, "manifest: semnaturi/" + NamedSignature("s1") + " lipseste pe server; iau manifest.txt.sig"));
  const std::string m = "GET publications/s1/manifest.txt", sig = m + ".sig",
                    named = "GET publications/s1/semnaturi/" + NamedSignature("s1");
  EXPECT_EQ(PairRequests(), (std::vector<std::string>{m, named, sig, m, named, sig}));

  // A signature that never matches: refused after the second try, and nothing is written.
  const auto installed = Files(GameDir);
  ForgetSleeps();
  const std::string s2_faults = "status=404,only=" + NamedSignature("s2") + "~corrupt=10,only=manifest.txt.sig";
  From("s2", s2_faults);
  EXPECT_EQ(RunUpdate(false), ErrManifest);
  EXPECT_EQ(StatusText(), Utf8Text(TextId::SignatureInvalid));
  EXPECT_EQ(RecordedWaitMs(), 3000u);
  lines = LogLines();
  EXPECT_TRUE(starts(lines, "manifest: semnatura invalida la incercarea 2 (manifest "));
  EXPECT_TRUE(Same(Files(GameDir), installed)) << "nothing was written";

  // A stop during the pause ends the run as a stop, without an error.
  ForgetSleeps();
  OsCalls.sleep_ms = [](uint32_t) { CancelRequested = true; };
  From("s2", s2_faults);
  EXPECT_EQ(RunUpdate(false), ErrStopped);
  EXPECT_TRUE(Same(Files(GameDir), installed));
}

// A cache in front of the host that keeps the previous publication's manifest.txt.sig for that
// path: the signature under the new manifest's hash is read instead, so the update goes through
// at once, with no pause for a mismatch and no fetch of the stale file.
TEST_F(UpdateRunTest, AStaleManifestSigInACacheDoesNotHoldAnUpdateBack) {
  From("s1");
  ASSERT_EQ(RunUpdate(false), 0) << StatusText();
  ForgetSleeps();
  const size_t before = PairRequests().size();
  From("s2", "serve=publications%2Fs1%2Fmanifest.txt.sig,only=manifest.txt.sig");
  ASSERT_EQ(RunUpdate(false), 0) << StatusText();
  EXPECT_TRUE(Same(Installed(), Game("g2")));
  EXPECT_EQ(RecordedWaitMs(), 0u) << "no pause asked for";
  std::vector<std::string> pair = PairRequests();
  pair.erase(pair.begin(), pair.begin() + static_cast<std::ptrdiff_t>(before));
  const std::string m = "GET publications/s2/manifest.txt";
  EXPECT_EQ(pair, (std::vector<std::string>{m, "GET publications/s2/semnaturi/" + NamedSignature("s2")}));
  EXPECT_EQ(ReadBytes(GameDir + InstalledSignatureName), ServerFile("s2", "manifest.txt.sig"));

  // The stale file is what a launcher that knows only manifest.txt.sig reads: without the
  // hash-named one, the pair never matches.
  fs::remove_all(fs::path(GameDir));
  ForgetSleeps();
  From("s2", "serve=publications%2Fs1%2Fmanifest.txt.sig,only=manifest.txt.sig~status=404,only=" +
                 NamedSignature("s2"));
  EXPECT_EQ(RunUpdate(false), ErrManifest);
  EXPECT_EQ(StatusText(), Utf8Text(TextId::SignatureInvalid));
  EXPECT_EQ(RecordedWaitMs(), 3000u);
}

// The signature under the manifest's hash is missing only when the server says so: 404 or 410, a
// folder an older tool never wrote, or the 401 and 403 an object store answers for a name it does
// not hold. A busy or failing server is waited out as for the manifest, and manifest.txt.sig is
// then not asked for.
TEST_F(UpdateRunTest, ManifestTxtSigIsReadOnlyWhenTheHashNamedSignatureIsMissing) {
  struct Case {
    const char* faults;  // for the hash-named signature; "copy": a copy of s2 without semnaturi/
    bool fixed_fetched;
    uint64_t wait_ms;
    size_t asked_again;  // the requests for the hash-named signature after the first
  };
  const Case cases[] = {
      {"copy", true, 0, 0},       {"status=404", true, 0, 0}, {"status=410", true, 0, 0},
      {"status=403", true, 0, 0}, {"status=401", true, 0, 0}, {"busy=2", false, 2000, 2},
      {"status=500:1", false, 2000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    fs::remove_all(fs::path(GameDir));  // a first install every time
    ForgetSleeps();
    const size_t before = PairRequests().size();
    std::string base;
    if (std::string(c.faults) == "copy") {
      const fs::path copy = fs::path(served) / "publications" / "s2old";
      fs::create_directories(copy.parent_path());
      fs::copy(fs::path(Publications() + PathSeparator + L"s2"), copy, fs::copy_options::recursive);
      fs::remove_all(copy / "semnaturi");
      Serve("");
      LaunchOptions.UpdateSource = TestServerUrl(name) + FromUtf8(name) + L"/publications/s2old/";
      base = "GET " + name + "/publications/s2old/";
    } else {
      From("s2", std::string(c.faults) + ",only=" + NamedSignature("s2"));
      base = "GET publications/s2/";
    }
    ASSERT_EQ(RunUpdate(false), 0) << StatusText();
    EXPECT_TRUE(Same(Installed(), Game("g2")));
    EXPECT_EQ(RecordedWaitMs(), c.wait_ms);
    std::vector<std::string> pair = PairRequests();
    pair.erase(pair.begin(), pair.begin() + static_cast<std::ptrdiff_t>(before));
    const std::string m = base + "manifest.txt", named = base + "semnaturi/" + NamedSignature("s2");
    std::vector<std::string> want = {m, named};
    want.insert(want.end(), c.asked_again, named);
    if (c.fixed_fetched) want.push_back(m + ".sig");
    EXPECT_EQ(pair, want);
    EXPECT_EQ(ReadBytes(GameDir + InstalledSignatureName), ServerFile("s2", "manifest.txt.sig"));
  }
}

// A signature under the manifest's hash that does not verify is no cache's doing (its name
// follows the manifest's bytes): a corrupt or forged file. manifest.txt.sig is read instead, at
// once; when that fails too, the pair is fetched once more after the pause without the refused
// file, and the run ends with the usual error.
TEST_F(UpdateRunTest, AHashNamedSignatureThatDoesNotVerifyFallsBackOnManifestTxtSig) {
  From("s2", "corrupt=10,only=" + NamedSignature("s2"));
  ASSERT_EQ(RunUpdate(false), 0) << StatusText();
  EXPECT_TRUE(Same(Installed(), Game("g2")));
  EXPECT_EQ(RecordedWaitMs(), 0u);
  EXPECT_TRUE(Contains(LogLines(), "manifest: semnaturi/" + NamedSignature("s2") +
                                       " nu se potriveste cu manifestul (384 octeti); iau manifest.txt.sig"));
  const std::string m = "GET publications/s2/manifest.txt", named = "GET publications/s2/semnaturi/" + NamedSignature("s2");
  EXPECT_EQ(PairRequests(), (std::vector<std::string>{m, named, m + ".sig"}));
  EXPECT_EQ(ReadBytes(GameDir + InstalledSignatureName), ServerFile("s2", "manifest.txt.sig"));

  // s2bad: both signatures damaged.
  const auto installed = Files(GameDir);
  ForgetSleeps();
  From("s2bad");
  EXPECT_EQ(RunUpdate(false), ErrManifest);
  EXPECT_EQ(StatusText(), Utf8Text(TextId::SignatureInvalid));
  EXPECT_EQ(RecordedWaitMs(), 3000u);
  const std::string bm = "GET publications/s2bad/manifest.txt";
  std::vector<std::string> pair = PairRequests();
  pair.erase(pair.begin(), pair.begin() + 3);
  EXPECT_EQ(pair, (std::vector<std::string>{bm, "GET publications/s2bad/semnaturi/" + NamedSignature("s2bad"),
                                            bm + ".sig", bm, bm + ".sig"}));
  EXPECT_TRUE(Same(Files(GameDir), installed)) << "nothing was written";

  // A body past the size limit under the manifest's hash (a host that answers every path with a
  // page) is a signature that does not verify, not a manifest too large for the launcher.
  ForgetSleeps();
  From("s2", "extra=1048577,only=" + NamedSignature("s2"));
  ASSERT_EQ(RunUpdate(false), 0) << StatusText();
  EXPECT_EQ(RecordedWaitMs(), 0u);
  EXPECT_TRUE(Contains(LogLines(), "manifest: semnaturi/" + NamedSignature("s2") +
                                       " nu se potriveste cu manifestul (0 octeti); iau manifest.txt.sig"));
}

TEST_F(UpdateRunTest, AFileMissingOnTheServerOffersTheInstalledVersion) {
  From("s1");
  ASSERT_EQ(RunUpdate(false), 0) << StatusText();
  fs::path gone;
  const Manifest m = S2WithoutItsFirstFile(gone);
  Serve("");
  LaunchOptions.UpdateSource = TestServerUrl(name) + FromUtf8(name) + L"/publications/s2/";
  EXPECT_EQ(RunUpdate(false), ErrServer);
  const std::string text = StatusText();
  EXPECT_EQ(text, Utf8Text(TextId::FileMissingOnServer, m.files[0].path) + Utf8Text(TextId::PlayInstalledHint)) << text;
  EXPECT_TRUE(InstalledPlayable.load());
  EXPECT_TRUE(Same(Installed(), Game("g1"))) << "the game files are untouched";
}

namespace {
std::vector<std::pair<uint32_t, std::string>> StatusesShown;
std::mutex StatusesShownLock;
void RecordStatusShown(uint32_t code, const std::wstring& text) {
  std::lock_guard<std::mutex> hold(StatusesShownLock);
  StatusesShown.emplace_back(code, ToUtf8(text));
}
// Waits for the run StartUpdateRun started to publish its result (for at most a minute).
bool RunEnded() {
  for (int i = 0; i < 60000 && UpdateRunning.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return !UpdateRunning.load();
}
}  // namespace

TEST_F(UpdateRunTest, AFailedDownloadPhaseEndsOnItsErrorAndRepairThenWorks) {
  From("s1");
  ASSERT_EQ(RunUpdate(false), 0) << StatusText();
  // s2 with one compressed file gone from the server; its 404 comes once the four downloads are in
  // flight, and the other files' busy answers half a second later.
  fs::path gone;
  const Manifest m = S2WithoutItsFirstFile(gone);
  const std::string gone_bytes = ReadBytes((fs::path(Publications()) / "s2" / "f" / gone.filename()).wstring());
  LaunchOptions.Connections = 4;
  LaunchOptions.UpdateSource =
      TestServerUrl(name + ",gate=4,only=" + m.files[0].zst_sha256 + ".zst~gate=4,delay=500,busy=1,only=.zst") +
      FromUtf8(name) +
      L"/publications/s2/";

  void (*saved_observer)(uint32_t, const std::wstring&) = StatusObserver;
  StatusesShown.clear();
  StatusObserver = RecordStatusShown;
  ASSERT_TRUE(StartUpdateRun(false, nullptr));
  const bool ended = RunEnded();
  StatusObserver = saved_observer;
  ASSERT_TRUE(ended);
  EXPECT_EQ(ExitCode.load(), ErrServer);
  const std::string failure =
      Utf8Text(TextId::FileMissingOnServer, m.files[0].path) + Utf8Text(TextId::PlayInstalledHint);
  EXPECT_EQ(StatusText(), failure);
  // The error is the one status that offers Repair, shown once and last: while the downloads wound
  // down, Repair was not offered, so no click on it went unanswered.
  ASSERT_FALSE(StatusesShown.empty());
  EXPECT_EQ(StatusesShown.back(), std::make_pair(uint32_t{StatusFailed}, failure));
  for (size_t i = 0; i + 1 < StatusesShown.size(); ++i) {
    EXPECT_TRUE(StatusesShown[i].first != StatusFailed && StatusesShown[i].first != StatusReady)
        << i << ": " << StatusesShown[i].second;
  }
  EXPECT_TRUE(ButtonEnabled(RepairButton));
  EXPECT_TRUE(ButtonEnabled(PlayButton));
  EXPECT_TRUE(Same(Installed(), Game("g1"))) << "the game files are untouched";

  // The file is back: Repair, as the button starts it, brings the game to s2.
  WriteBytes(gone.wstring(), gone_bytes);
  ASSERT_TRUE(StartUpdateRun(true, nullptr));
  ASSERT_TRUE(RunEnded());
  EXPECT_EQ(ExitCode.load(), 0) << StatusText();
  EXPECT_EQ(SnapshotRunState().Status, StatusReady) << StatusText();
  EXPECT_TRUE(Same(Installed(), Game("g2")));
}

TEST_F(UpdateRunTest, ABusyServerIsWaitedOut) {
  // One download at a time, so that the waits add up to one figure: downloads in flight beside
  // one that waits out a busy answer wait with it, in steps of their own.
  LaunchOptions.Connections = 1;
  From("s1", "busy=2");
  ASSERT_EQ(RunUpdate(false), 0) << StatusText();
  // Two busy answers for every file: the manifest, its signature and the six compressed files.
  EXPECT_EQ(RecordedWaitMs(), 2u * 1000u * 8u);
  EXPECT_TRUE(Same(Installed(), Game("g1")));
}

TEST_F(UpdateRunTest, TheFreeSpaceMustHoldTheDownloadsAndAMargin) {
  Manifest m;
  std::wstring error;
  ASSERT_TRUE(ParseManifest(ServerFile("s1", "manifest.txt"), m, error));
  static uint64_t needed;
  needed = 0;
  std::set<std::string> seen;
  for (const ManifestEntry& e : m.files) {
    if (seen.insert(e.sha256).second) needed += e.size + e.zst_size;
  }
  static uint64_t free_bytes;
  OsCalls.free_space = [](const std::wstring&, uint64_t& bytes) {
    bytes = free_bytes;
    return true;
  };
  From("s1");
  free_bytes = needed + 67108864 - 1;
  EXPECT_EQ(RunUpdate(false), ErrDisk);
  EXPECT_EQ(StatusText(), Utf8Text(TextId::DiskSpaceShort, SizeText(needed), SizeText(free_bytes)));
  EXPECT_TRUE(Installed().empty());
  free_bytes = needed + 67108864;
  EXPECT_EQ(RunUpdate(false), 0) << StatusText();

  // An update that comes as a patch needs the room of the whole file it may fall back to.
  free_bytes = ~uint64_t{0};
  fs::remove_all(fs::path(GameDir));
  From("p1");
  ASSERT_EQ(RunUpdate(false), 0) << StatusText();
  Manifest p2;
  ASSERT_TRUE(ParseManifest(ServerFile("p2", "manifest.txt"), p2, error));
  ASSERT_FALSE(p2.patches.empty());
  std::map<std::string, std::string> installed = Game("g3");
  needed = 0;
  seen.clear();
  for (const ManifestEntry& e : p2.files) {
    const auto now = installed.find(e.path);
    if (now != installed.end() && Sha256Hex(now->second) == e.sha256) continue;
    if (seen.insert(e.sha256).second) needed += e.size + e.zst_size;
  }
  From("p2");
  free_bytes = needed + 67108864 - 1;
  EXPECT_EQ(RunUpdate(false), ErrDisk);
  EXPECT_EQ(StatusText(), Utf8Text(TextId::DiskSpaceShort, SizeText(needed), SizeText(free_bytes)));
  EXPECT_TRUE(Same(Installed(), Game("g3")));
  free_bytes = needed + 67108864;
  EXPECT_EQ(RunUpdate(false), 0) << StatusText();
  EXPECT_TRUE(Same(Installed(), Game("g4")));
  const std::vector<std::string> lines = LogLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("petic: Data/arhiva.pak din Data/arhiva.pak, ", 0) == 0; }))
      << "the patch was chosen";
}

// A stop cuts the check of a finished download short; the download then looks still to come,
// and the space it seems to need must not turn the stop into a disk error.
TEST_F(UpdateRunTest, AStopWhileFinishedDownloadsAreCheckedIsNoDiskError) {
  Manifest m;
  std::wstring error;
  ASSERT_TRUE(ParseManifest(ServerFile("s1", "manifest.txt"), m, error));
  const ManifestEntry& done = m.files.front();
  CreateFolderTree(DownloadDir);
  WriteBytes(VerifiedFileName(done), Game("g1")[done.path]);
  OsCalls.free_space = [](const std::wstring&, uint64_t& bytes) {
    bytes = 0;
    return true;
  };
  OsCalls.open_for_reading = [](const std::wstring& path, Share share, bool sequential, File& out) {
    if (path.size() > 4 && path.substr(path.size() - 4) == L".nou") CancelRequested = true;
    return OsOpenForReading(path, share, sequential, out);
  };
  From("s1");
  EXPECT_EQ(RunUpdate(false), ErrStopped);
  for (const std::string& line : LogLines()) EXPECT_EQ(line.find("EROARE"), std::string::npos) << line;
  EXPECT_TRUE(Installed().empty());
  EXPECT_TRUE(PathExists(VerifiedFileName(done))) << "the finished download stays for the next run";
}

TEST_F(UpdateRunTest, RepairFindsWhatTheCacheCannotSee) {
  From("s1");
  ASSERT_EQ(RunUpdate(false), 0) << StatusText();
  // Changed in place, same size, its time put back: an ordinary check trusts the cache.
  // (Whole seconds: the Windows test library sets file times to the second only; the first check
  // records that time.)
  const std::wstring file = JoinPath(GameDir, L"Data/b.pak");
  const auto time = std::chrono::floor<std::chrono::seconds>(fs::last_write_time(fs::path(file))) - std::chrono::hours(1);
  fs::last_write_time(fs::path(file), time);
  ASSERT_EQ(RunUpdate(false), 0) << StatusText();
  std::string bytes = ReadBytes(file);
  bytes[10] ^= 0x55;
  WriteBytes(file, bytes);
  fs::last_write_time(fs::path(file), time);
  ASSERT_EQ(RunUpdate(false), 0) << StatusText();
  EXPECT_TRUE(ReadBytes(file) == bytes) << "the ordinary check trusted the cache";
  ASSERT_EQ(RunUpdate(true), 0) << StatusText();
  EXPECT_TRUE(Same(Installed(), Game("g1")));
}

TEST_F(UpdateRunTest, AGameRunningFromTheGameFolderHoldsTheApply) {
  From("s1");
  ASSERT_EQ(RunUpdate(false), 0) << StatusText();
  // A game of the same name in a sibling folder does not count.
  CreateFolderTree(home.path + L"Joc2" + PathSeparator);
  IdleProgram sibling;
  ASSERT_TRUE(sibling.Start(home.path + L"Joc2" + PathSeparator + L"game.exe"));
  IdleProgram game;
  ASSERT_TRUE(game.Start(GameDir + L"game.exe"));
  // With --auto the wait gives up after 30 s; the clock runs as fast as the waits.
  LaunchOptions.AutoMode = true;
  static uint64_t now;
  now = 0;
  OsCalls.monotonic_ms = [] { return now; };
  OsCalls.sleep_ms = [](uint32_t ms) {
    RecordedSleeps.push_back(ms);
    now += ms;
  };
  RecordedSleeps.clear();
  From("s2");
  EXPECT_EQ(RunUpdate(false), ErrGameOpen);
  EXPECT_EQ(StatusText(), Utf8Text(TextId::GameStaysOpen));
  EXPECT_GE(RecordedWaitMs(), 30000u);
  EXPECT_LE(RecordedWaitMs(), 32000u);
  EXPECT_EQ(Installed().count("new/added.txt"), 0u) << "nothing was applied";
  // An interrupted apply waits for the game too: its journal stays until the game is closed.
  WriteBytes(GameDir + JournalFileName, "S\tData/a.pak\n");
  RecordedSleeps.clear();
  EXPECT_EQ(RunUpdate(false), ErrGameOpen);
  EXPECT_EQ(ReadBytes(GameDir + JournalFileName), "S\tData/a.pak\n");
  EXPECT_TRUE(FileExists(JoinPath(GameDir, L"Data/a.pak")));
  game.Stop();
  EXPECT_EQ(RunUpdate(false), 0) << StatusText();
  EXPECT_EQ(Installed().count("new/added.txt"), 1u);
}

TEST_F(UpdateRunTest, ALargeArchiveComesAsAPatchWhereOneFitsAndWholeWhereNot) {
  const struct {
    const char* what;
    const char* server;  // installed from p1 (g3), then updated from here
    const char* game;
    bool player_changed_it;
    size_t patch_requests, whole_requests;
  } cases[] = {
      {"one version behind", "p2", "g4", false, 1, 0},
      {"two versions behind: the patch from that version", "p3", "g5", false, 1, 0},
      {"older than any patch", "p3one", "g5", false, 0, 1},
      {"the player changed the archive", "p2", "g4", true, 0, 1},
      {"the patch is corrupt on the server: fetched twice, then the whole file", "p2bad", "g4", false, 2, 1},
  };
  Sha256Digest digest{};
  ASSERT_TRUE(Sha256Of(Game("g3")["Data/arhiva.pak"], digest));
  const std::string v1_sha = HexLower(digest.data(), digest.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(fs::path(GameDir));
    From("p1");
    ASSERT_EQ(RunUpdate(false), 0) << StatusText();
    if (c.player_changed_it) WriteBytes(GameDir + L"Data" + PathSeparator + L"arhiva.pak", "the player's own archive");
    Manifest manifest;
    std::wstring error;
    ASSERT_TRUE(ParseManifest(ServerFile(c.server, "manifest.txt"), manifest, error)) << Utf8(error);
    const auto entry = std::find_if(manifest.files.begin(), manifest.files.end(),
                                    [](const ManifestEntry& e) { return e.path == "Data/arhiva.pak"; });
    const auto patch = std::find_if(manifest.patches.begin(), manifest.patches.end(),
                                    [&](const ManifestPatch& p) { return p.old_sha256 == v1_sha; });
    ASSERT_NE(entry, manifest.files.end());
    const size_t before = Requests().size();
    From(c.server);
    ASSERT_EQ(RunUpdate(false), 0) << StatusText();
    EXPECT_TRUE(Same(Installed(), Game(c.game)));
    size_t patch_requests = 0, whole_requests = 0;
    const std::vector<std::string> requests = Requests();
    for (size_t i = before; i < requests.size(); ++i) {
      whole_requests += requests[i].find(entry->zst_sha256) != std::string::npos;
      patch_requests += patch != manifest.patches.end() && requests[i].find(patch->zst_sha256) != std::string::npos;
    }
    EXPECT_EQ(patch_requests, c.patch_requests);
    EXPECT_EQ(whole_requests, c.whole_requests);
    if (c.patch_requests > 0) EXPECT_LT(patch->zst_size * 2, entry->zst_size) << "a patch is kept only when small";
    for (const std::string& line : LogLines()) EXPECT_EQ(line.find("EROARE"), std::string::npos) << line;
  }
}

// A page of the installed archive that the disk cannot bring in while its patch is applied (a
// bad sector, a network drive gone): the patch is given up for the whole file. When that fails
// too, the run ends on its own failure and the cache no longer vouches for the archive, so that
// the next check hashes it instead of choosing the patch from it again; the patch is not chosen
// again in this process either.
TEST_F(UpdateRunTest, AnArchiveWhosePageCannotBeReadForItsPatchFallsBackAndLosesItsCacheEntry) {
  Manifest p2;
  std::wstring error;
  ASSERT_TRUE(ParseManifest(ServerFile("p2", "manifest.txt"), p2, error));
  const auto entry = std::find_if(p2.files.begin(), p2.files.end(),
                                  [](const ManifestEntry& e) { return e.path == "Data/arhiva.pak"; });
  ASSERT_NE(entry, p2.files.end());
  ASSERT_EQ(p2.patches.size(), 1u);
  const std::string whole = entry->zst_sha256, patch = p2.patches[0].zst_sha256;
  auto count = [this](const std::string& sha, size_t from) {
    const std::vector<std::string> all = Requests();
    return static_cast<size_t>(std::count_if(all.begin() + static_cast<std::ptrdiff_t>(from), all.end(),
                                             [&](const std::string& r) { return r.find(sha) != std::string::npos; }));
  };
  OsCalls.view_read = [](const FileView& view, void (*)(void*), void*) { OsFaultInView(view, view.size / 2); };
  for (const bool whole_served : {true, false}) {
    SCOPED_TRACE(whole_served ? "the whole file served" : "the whole file missing too");
    fs::remove_all(fs::path(GameDir));
    ForgetFailedPatches();
    From("p1");
    ASSERT_EQ(RunUpdate(false), 0) << StatusText();
    LoadFileCache();
    ASSERT_EQ(FileCache.count("data/arhiva.pak"), 1u);
    const size_t before = Requests().size();
    From("p2", whole_served ? "" : "status=404,only=" + whole + ".zst");
    if (whole_served) {
      EXPECT_EQ(RunUpdate(false), 0) << StatusText();
      EXPECT_TRUE(Same(Installed(), Game("g4")));
    } else {
      EXPECT_EQ(RunUpdate(false), ErrServer);
      EXPECT_EQ(StatusText(), Utf8Text(TextId::FileMissingOnServer, "Data/arhiva.pak") +
                                  Utf8Text(TextId::PlayInstalledHint));
      EXPECT_TRUE(Same(Installed(), Game("g3")));
      LoadFileCache();
      EXPECT_EQ(FileCache.count("data/arhiva.pak"), 0u) << "the cache no longer vouches for the archive";
    }
    EXPECT_EQ(count(patch, before), 1u);
    EXPECT_EQ(count(whole, before), 1u);
    EXPECT_TRUE(Contains(LogLines(), "petic Data/arhiva.pak: descarc fisierul intreg"));
  }
  // The disk well again: the archive is hashed anew, and the patch that failed is not chosen again.
  OsCalls.view_read = OsViewRead;
  const size_t before = Requests().size();
  From("p2");
  EXPECT_EQ(RunUpdate(false), 0) << StatusText();
  EXPECT_TRUE(Same(Installed(), Game("g4")));
  EXPECT_EQ(count(patch, before), 0u);
  EXPECT_EQ(count(whole, before), 1u);
}

TEST(UpdateRunEnd, TheUpToDateActionRunsOnlyAfterARunThatEndedUpToDate) {
  static int calls;
  calls = 0;
  for (const int result : {int(ErrServer), int(ErrStopped), int(UpToDate)}) {
    FinishUpdateRun(result, [] { ++calls; });
    EXPECT_EQ(ExitCode.load(), result);
  }
  EXPECT_EQ(calls, 1);
  FinishUpdateRun(UpToDate, nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(UpdateRunning.load());
}

TEST(HeadlessLauncher, ProgressLineShowsSizesSpeedAndTimeLeft) {
  EXPECT_EQ(ToUtf8(ProgressLine(0, 104857600, 0.0)), "0,0 MB / 100,0 MB");
  EXPECT_EQ(ToUtf8(ProgressLine(52428800, 104857600, 1048576.0)), "50,0 MB / 100,0 MB, 1,0 MB/s, mai sunt 0:50");
  EXPECT_EQ(ToUtf8(ProgressLine(0, 3221225472, 10485760.0)), "0,0 MB / 3,00 GB, 10,0 MB/s, mai sunt 5:07");
}

// ---- The built launcher, as a user runs it --------------------------------------------------

namespace {
struct LauncherRunTest : UpdateRunTest {
  TempFolder state;
  int Launch(const std::string& server, std::vector<std::wstring> extra = {}, std::string* err = nullptr) {
    std::vector<std::wstring> args = {L"--auto", L"--sursa",
                                      TestServerUrl(name) + L"publications/" + FromUtf8(server) + L"/"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunProgram(exe, args, 120000, state.path, err);
  }
};
}  // namespace

TEST_F(LauncherRunTest, InstallsInPlaceAndResumesAnInterruptedApply) {
  Serve("");
  std::string err;
  ASSERT_EQ(Launch("s1", {}, &err), 0) << err;
  EXPECT_TRUE(Same(Installed(), Game("g1")));
  // A successful run records where the launcher lives.
  const std::string log = ReadBytes(JoinPath(ChildStateFolder(state.path) + PathSeparator,
                                             L"TheEmbersOfTavolen/Launcher/VRN_Launcher.log"));
  EXPECT_NE(log.find(" instalare.txt -> " + Utf8(StripTrailingBackslashes(home.path)) + "\r\n"), std::string::npos)
      << log;
  if (PathSeparator == L'/') {
    // On a pipe: every status text, in order, one line each, and no progress line.
    EXPECT_EQ(err, Utf8Text(TextId::Connecting) + "\n" + Utf8Text(TextId::Checking) + "\n" +
                       Utf8Text(TextId::Downloading) + "\n" + Utf8Text(TextId::Applying) + "\n" +
                       Utf8Text(TextId::UpToDateStatus, "1.0.0") + "\n");
  }
  // Stopped after the first move: the journal stays, and the next start finishes it.
  EXPECT_EQ(Launch("s2", {L"--test-opreste-la-mutarea", L"1"}), 99);
  EXPECT_TRUE(FileExists(GameDir + JournalFileName));
  EXPECT_EQ(Launch("s2"), 0);
  EXPECT_TRUE(Same(Installed(), Game("g2")));
  EXPECT_FALSE(PathExists(GameDir + JournalFileName));
}

TEST_F(LauncherRunTest, ReplacesItselfAndTheNewLauncherFinishesTheRun) {
  Serve("");
  const std::string next = ReadBytes(Publications() + PathSeparator + L"launcher-next");
  EXPECT_EQ(Launch("sself"), 10);
  EXPECT_EQ(ReadBytes(exe), next);
  // The new launcher waits for this one, removes the old executable and runs the update.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline &&
         (PathExists(exe + L".vechi") || Installed() != Game("g1") || FileExists(GameDir + JournalFileName))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(PathExists(exe + L".vechi"));
  EXPECT_TRUE(Same(Installed(), Game("g1")));
  // It was started with "--dupa-actualizare": it never replaces itself again.
  const std::vector<std::string> requests = Requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const std::string& r) { return r.find("publications/sself/manifest.txt ") != std::string::npos; }),
            2);
}

TEST_F(LauncherRunTest, ATerminationRequestStopsTheHeadlessRun) {
  if (PathSeparator == L'\\') GTEST_SKIP() << "the Windows launcher is stopped through its window's close box";
  // The server takes the request for the manifest and says nothing: the run waits in it.
  Serve("silent=1");
  BackgroundProgram launcher;
  ASSERT_TRUE(launcher.Start(exe, {L"--sursa", TestServerUrl(name + ",silent=1") + L"publications/s1/"}, state.path));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Requests().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(Requests().empty()) << "the launcher never asked for its manifest";
  EXPECT_EQ(launcher.TerminateAndWait(20000), ErrStopped);
  EXPECT_TRUE(Installed().empty());
}

TEST_F(LauncherRunTest, EveryCrashPointOfTheApplyIsFinishedByTheNextStart) {
  Serve("");
  // v1 -> v2 moves four contents into place (one changed, two new, one that replaces a file by a
  // folder); the test stop ends the apply after each move in turn, up to the stop that comes too
  // late because the apply had finished.
  int moves = 1;
  for (; moves <= 10; ++moves) {
    SCOPED_TRACE(moves);
    fs::remove_all(fs::path(GameDir));
    ASSERT_EQ(Launch("s1"), 0);
    const int code = Launch("s2", {L"--test-opreste-la-mutarea", std::to_wstring(moves)});
    if (code == 0) break;
    ASSERT_EQ(code, 99);
    EXPECT_TRUE(FileExists(GameDir + JournalFileName));
    EXPECT_EQ(ReadBytes(GameDir + InstalledTextName), ServerFile("s1", "manifest.txt")) << "not recorded yet";
    ASSERT_EQ(Launch("s2"), 0);
    EXPECT_TRUE(Same(Installed(), Game("g2")));
    EXPECT_EQ(ReadBytes(GameDir + InstalledTextName), ServerFile("s2", "manifest.txt"));
    EXPECT_FALSE(PathExists(GameDir + JournalFileName));
    EXPECT_FALSE(PathExists(DownloadDir));
  }
  EXPECT_EQ(moves, 5) << "every one of the four moves was a crash point";
  EXPECT_TRUE(Same(Installed(), Game("g2")));
}
