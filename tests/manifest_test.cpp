#include "update/manifest.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "platform/unicode.h"
#include "support/test_support.h"

namespace {

const std::string ShaA(64, 'a');
const std::string ShaB(64, 'b');
const std::string ShaC = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string ShaD(64, 'd');

// A complete manifest; `extra` lines come last, so they replace or add to what is above.
std::string ValidText(const std::string& extra = "") {
  return "VRN-MANIFEST 1\n"
         "secventa 7\n"
         "versiune 1.0.12\n"
         "launcher " + ShaA + " 100 " + ShaB + " 50\n"
         "fisier Data/a.pak " + ShaC + " 10 " + ShaD + " 5\n" + extra;
}

struct Parsed {
  bool ok = false;
  Manifest manifest;
  std::wstring error;
};

Parsed Parse(std::string_view text) {
  Parsed p;
  p.ok = ParseManifest(text, p.manifest, p.error);
  return p;
}


}  // namespace

TEST(ParseManifest, ReadsEveryFieldInOrder) {
  Parsed p = Parse(ValidText("anunt Server nou în curând\n"
                             "fisier VRN_Launcher.exe " + ShaA + " 000123 " + ShaB + " 999999999999999\n"));
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.manifest.sequence, 7u);
  EXPECT_EQ(p.manifest.version, "1.0.12");
  EXPECT_EQ(p.manifest.announcement, L"Server nou în curând");
  EXPECT_EQ(p.manifest.launcher.path, "VRN_Launcher.exe");
  EXPECT_EQ(p.manifest.launcher.sha256, ShaA);
  EXPECT_EQ(p.manifest.launcher.size, 100u);
  EXPECT_EQ(p.manifest.launcher.zst_sha256, ShaB);
  EXPECT_EQ(p.manifest.launcher.zst_size, 50u);
  ASSERT_EQ(p.manifest.files.size(), 2u);
  EXPECT_EQ(p.manifest.files[0].path, "Data/a.pak");
  EXPECT_EQ(p.manifest.files[0].sha256, ShaC);
  EXPECT_EQ(p.manifest.files[0].size, 10u);
  EXPECT_EQ(p.manifest.files[0].zst_sha256, ShaD);
  EXPECT_EQ(p.manifest.files[0].zst_size, 5u);
  // A file line may name the launcher's path; the launcher line is not part of the duplicate check.
  EXPECT_EQ(p.manifest.files[1].path, "VRN_Launcher.exe");
  EXPECT_EQ(p.manifest.files[1].size, 123u);
  EXPECT_EQ(p.manifest.files[1].zst_size, 999999999999999u);
}

TEST(ParseManifest, CrlfLineEndsParseLikeLf) {
  const std::string lf = ValidText("anunt Salut\nfisier b/c.dat " + ShaA + " 1 " + ShaB + " 2\n");
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  Parsed a = Parse(lf), b = Parse(crlf);
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_TRUE(b.ok) << b.error;
  EXPECT_EQ(b.manifest.sequence, a.manifest.sequence);
  EXPECT_EQ(b.manifest.version, a.manifest.version);
  EXPECT_EQ(b.manifest.announcement, L"Salut");
  EXPECT_EQ(b.manifest.launcher.zst_size, a.manifest.launcher.zst_size);
  ASSERT_EQ(b.manifest.files.size(), 2u);
  EXPECT_EQ(b.manifest.files[1].path, "b/c.dat");
  EXPECT_EQ(b.manifest.files[1].zst_size, 2u);
}

TEST(ParseManifest, HeaderForms) {
  const std::string body = ValidText().substr(std::string("VRN-MANIFEST 1\n").size());
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"VRN-MANIFEST 1\n" + body, true},
      {"\n\n\nVRN-MANIFEST 1\n" + body, true},  // empty "\n" lines before the header are dropped
      {"VRN-MANIFEST 1\r\n" + body, true},
      {"VRN-MANIFEST 1\n\n\n" + body + "\n\n", true},
      {"\xEF\xBB\xBFVRN-MANIFEST 1\n" + body, false},  // byte-order mark
      {"\r\nVRN-MANIFEST 1\n" + body, false},          // a CRLF blank line is an empty first line
      {"VRN-MANIFEST 1\r\r\n" + body, false},          // only one CR is removed
      {"VRN-MANIFEST 2\n" + body, false},
      {"vrn-manifest 1\n" + body, false},
      {" VRN-MANIFEST 1\n" + body, false},
      {"VRN-MANIFEST 1 \n" + body, false},
      {"VRN-MANIFEST  1\n" + body, false},
      {body, false},
      {"", false},
      {"\n\n", false},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.text);
    EXPECT_EQ(p.ok, c.ok) << c.text.substr(0, 20);
    if (!c.ok) EXPECT_EQ(p.error, L"antet necunoscut") << c.text.substr(0, 20);
  }
}

TEST(ParseManifest, SequenceAndVersionForms) {
  struct Case {
    std::string line;
    const wchar_t* error;  // nullptr: parses
    uint64_t sequence;
    std::string version;
  };
  const std::wstring missing = L"lipsesc secventa / versiune / launcher / fisiere";
  const Case cases[] = {
      {"secventa 42", nullptr, 42, "1.0.12"},
      {"secventa 000000000000009", nullptr, 9, "1.0.12"},
      {"secventa 999999999999999", nullptr, 999999999999999u, "1.0.12"},
      {"secventa    5   ", nullptr, 5, "1.0.12"},  // runs of blanks are one separator
      {"secventa 1 2", nullptr, 7, "1.0.12"},      // three tokens: unknown line, ignored
      {"secventa 0", missing.c_str(), 0, ""},
      {"secventa 1000000000000000", L"secventa", 0, ""},  // 16 digits
      {"secventa -1", L"secventa", 0, ""},
      {"secventa +1", L"secventa", 0, ""},
      {"secventa 1e3", L"secventa", 0, ""},
      {"secventa \xd9\xa3", L"secventa", 0, ""},  // an Arabic-Indic digit is not "0"-"9"
      {"versiune 001.02.3", nullptr, 7, "001.02.3"},
      {"versiune 1234567890.12.3", nullptr, 7, "1234567890.12.3"},  // 15 characters
      {"versiune 1234567890.12.34", L"versiune", 0, ""},            // 16
      {"versiune 1.2", L"versiune", 0, ""},
      {"versiune 1.2.3.4", L"versiune", 0, ""},
      {"versiune 1..2.3", L"versiune", 0, ""},
      {"versiune .1.2", L"versiune", 0, ""},
      {"versiune 1.2.", L"versiune", 0, ""},
      {"versiune 1.2.3.", L"versiune", 0, ""},
      {"versiune 1.a.3", L"versiune", 0, ""},
      {"versiune 1.2.3 beta", nullptr, 7, "1.0.12"},  // three tokens: unknown line
  };
  for (const Case& c : cases) {
    Parsed p = Parse(ValidText(c.line + "\n"));
    if (c.error == nullptr) {
      ASSERT_TRUE(p.ok) << c.line << ": " << p.error;
      EXPECT_EQ(p.manifest.sequence, c.sequence) << c.line;
      EXPECT_EQ(p.manifest.version, c.version) << c.line;
    } else {
      EXPECT_FALSE(p.ok) << c.line;
      EXPECT_EQ(p.error, c.error) << c.line;
    }
  }
}

TEST(IsValidManifestPath, AcceptsOnlySafeRelativePaths) {
  const std::pair<std::string, bool> cases[] = {
      {"a", true},
      {"Data/a.pak", true},
      {"bin/x64/Game-1_0.exe", true},
      {"VRN_Launcher.exe", true},
      {"contest/com0.txt", true},
      {"x/_descarcari/y", true},  // only the top-level download folder is the launcher's
      {"sub/vrn_cache.txt", true},
      {".hidden", true},
      {"a..b", true},
      {std::string(240, 'x'), true},
      {"", false},
      {std::string(241, 'x'), false},
      {"/a", false},
      {"a/", false},
      {"/", false},
      {"a b", false},
      {"a\\b", false},
      {"C:/x", false},
      {"a\tb", false},
      {std::string("a\0b", 3), false},
      {"\xc3\xa4.txt", false},
      {"a//b", false},
      {"a/./b", false},
      {"a/../b", false},
      {"..", false},
      {".", false},
      {"x.", false},
      {"dir./x", false},
      {"con", false},
      {"CON.txt", false},
      {"aux.tar.gz", false},
      {"bin/nul.dll", false},
      {"Com1", false},
      {"lpt9.x", false},
      {"prn/a", false},
      {"_descarcari/x", false},
      {"_Descarcari/x", false},
      {"_DESCARCARI", false},
      {"vrn_instalat.txt", false},
      {"VRN_Instalat.sig", false},
      {"VRN_Cache.txt", false},
      {"_aplicare.txt", false},
  };
  for (const auto& [path, ok] : cases) EXPECT_EQ(IsValidManifestPath(path), ok) << "'" << path << "'";
}

TEST(ParseManifest, RefusedPathsNameThePathAsWritten) {
  const std::string paths[] = {"_Descarcari/x", "VRN_Cache.txt", "a/../b", "a/./b", "a//b",
                               "bin/nul.dll",   "x.",            "a\\b",   "Data/a.pak"};
  for (const std::string& path : paths) {
    Parsed p = Parse(ValidText("fisier " + path + " " + ShaA + " 1 " + ShaB + " 1\n"));
    EXPECT_FALSE(p.ok) << path;
    EXPECT_EQ(p.error, L"cale: " + std::wstring(path.begin(), path.end())) << path;
  }
  // The same file by case: the error names the second path as written.
  Parsed p = Parse(ValidText("fisier data/A.PAK " + ShaA + " 1 " + ShaB + " 1\n"));
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.error, L"cale: data/A.PAK");
}

TEST(ParseManifest, BadHashOrNumberQuotesTheFirst80BytesOfTheLine) {
  const std::string upper = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef";
  const std::string lines[] = {
      "fisier b.dat " + upper + " 1 " + ShaB + " 1",
      "fisier b.dat " + ShaA + " 1 " + ShaB.substr(1) + " 1",
      "fisier b.dat " + ShaA + " 1 " + ShaB + "0 1",
      "fisier b.dat " + ShaA + " 1000000000000000 " + ShaB + " 1",
      "fisier b.dat " + ShaA + " 1 " + ShaB + " -1",
      "launcher " + upper + " 1 " + ShaB + " 1",
      "launcher " + ShaA + " x " + ShaB + " 1",
  };
  for (const std::string& line : lines) {
    Parsed p = Parse(ValidText(line + "\r\n"));
    EXPECT_FALSE(p.ok) << line;
    const std::string quoted = line.substr(0, 80);
    EXPECT_EQ(p.error, L"linia: " + std::wstring(quoted.begin(), quoted.end())) << line;
  }
}

TEST(ParseManifest, AnnouncementIsCutTo400BytesThenDecoded) {
  struct Case {
    std::string line;
    std::wstring want;
  };
  const std::string long_text = std::string(399, 'x') + "\xc4\x83" + std::string(100, 'y');  // "ă" straddles 400
  const Case cases[] = {
      {"anunt " + std::string(500, 'z'), std::wstring(400, L'z')},
      {"anunt " + std::string(398, 'x') + "\xc4\x83" + "tail", std::wstring(398, L'x') + L"ă"},
      {"anunt " + long_text, std::wstring(399, L'x') + L"\xFFFD"},
      {"anunt  two blanks ", L" two blanks "},
      {"anunt bad \xff byte", L"bad \xFFFD byte"},
      {"anunt ", L""},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(ValidText("anunt first\n" + c.line + "\r\n"));
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.manifest.announcement, c.want) << c.line.substr(0, 30);
  }
}

TEST(ParseManifest, UnknownLinesAreLoggedAndSkipped) {
  LogCapture log;
  const std::string long_line = "necunoscut " + std::string(100, 'q');
  Parsed p = Parse(ValidText("secventa\t9\n"
                             "secventa 1 2\n"  // two values: the count does not match
                             "anunt\n"
                             "anuntfara blank\n"
                             "fisier b.dat " + ShaA + " 1 " + ShaB + "\n"  // five tokens
                             "      \n"                                        // blanks only: no tokens
                             "\r\n" +
                             long_line + "\n"));
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.manifest.sequence, 7u);
  EXPECT_EQ(p.manifest.files.size(), 1u);
  EXPECT_EQ(p.manifest.announcement, L"");
  const std::vector<std::string> want = {
      "manifest: linie necunoscuta ignorata: secventa\t9",
      "manifest: linie necunoscuta ignorata: secventa 1 2",
      "manifest: linie necunoscuta ignorata: anunt",
      "manifest: linie necunoscuta ignorata: anuntfara blank",
      "manifest: linie necunoscuta ignorata: " + ("fisier b.dat " + ShaA).substr(0, 60),
      "manifest: linie necunoscuta ignorata: " + long_line.substr(0, 60),
  };
  EXPECT_EQ(log.Messages(), want);
}

TEST(ParseManifest, LaterLinesReplaceEarlierValues) {
  Parsed p = Parse(ValidText("launcher " + ShaC + " 7 " + ShaD + " 3\n"
                             "secventa 8\nversiune 2.0.0\nanunt a\nanunt b\n"));
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.manifest.launcher.sha256, ShaC);
  EXPECT_EQ(p.manifest.launcher.size, 7u);
  EXPECT_EQ(p.manifest.launcher.zst_sha256, ShaD);
  EXPECT_EQ(p.manifest.launcher.zst_size, 3u);
  EXPECT_EQ(p.manifest.launcher.path, "VRN_Launcher.exe");
  EXPECT_EQ(p.manifest.sequence, 8u);
  EXPECT_EQ(p.manifest.version, "2.0.0");
  EXPECT_EQ(p.manifest.announcement, L"b");
}

TEST(ParseManifest, MissingPiecesFailAfterTheLastLine) {
  const std::string text = ValidText();
  auto without = [&](const std::string& prefix) {
    std::string out;
    for (const std::string& line : SplitText(text, '\n', false)) {
      if (line.compare(0, prefix.size(), prefix) != 0) out += line + "\n";
    }
    return out;
  };
  for (const std::string prefix : {"secventa", "versiune", "launcher", "fisier"}) {
    Parsed p = Parse(without(prefix));
    EXPECT_FALSE(p.ok) << prefix;
    EXPECT_EQ(p.error, L"lipsesc secventa / versiune / launcher / fisiere") << prefix;
  }
  Parsed header_only = Parse("VRN-MANIFEST 1\n");
  EXPECT_EQ(header_only.error, L"lipsesc secventa / versiune / launcher / fisiere");
}

TEST(ParseManifest, StopsAtTheFirstFailure) {
  LogCapture log;
  Parsed p = Parse(ValidText("secventa x\nnecunoscut\nfisier a//b " + ShaA + " 1 " + ShaB + " 1\n"));
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.error, L"secventa");
  EXPECT_TRUE(log.Messages().empty());
}

TEST(SplitText, DropsOrKeepsEmptyPieces) {
  struct Case {
    std::string text;
    bool keep_empty;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", false, {}},
      {"", true, {""}},
      {"a/", true, {"a", ""}},
      {"a/", false, {"a"}},
      {"/a//b/", true, {"", "a", "", "b", ""}},
      {"/a//b/", false, {"a", "b"}},
      {"//", false, {}},
      {"//", true, {"", "", ""}},
      {"abc", false, {"abc"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitText(c.text, '/', c.keep_empty), c.want) << c.text << c.keep_empty;
}

TEST(ParseDecimal, AcceptsOneToFifteenDigitsOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"0", true},   {"007", true},  {"999999999999999", true}, {"", false},  {"1000000000000000", false},
      {" 1", false}, {"1 ", false},  {"-1", false},             {"+1", false}, {"1.0", false},
  };
  for (const auto& [text, ok] : cases) {
    uint64_t value = 12345;
    EXPECT_EQ(ParseDecimal(text, value), ok) << text;
    if (!ok) EXPECT_EQ(value, 12345u) << text;
  }
  uint64_t value = 0;
  ASSERT_TRUE(ParseDecimal("999999999999999", value));
  EXPECT_EQ(value, 999999999999999u);
  ASSERT_TRUE(ParseDecimal("007", value));
  EXPECT_EQ(value, 7u);
}

TEST(ToLowerAscii, MapsOnlyAsciiLetters) {
  EXPECT_EQ(ToLowerAscii("Data/A.PAK-_Z@[`{"), "data/a.pak-_z@[`{");
  EXPECT_EQ(ToLowerAscii("\xc3\x84\xc4\x82"), "\xc3\x84\xc4\x82");  // "ÄĂ" stays
}

TEST(ParseManifest, PatchLinesNameAContentTheFilesHave) {
  LogCapture log;
  // ShaC is Data/a.pak's content; ShaA is no file's.
  const std::string good = "petic " + ShaD + " " + ShaC + " " + ShaB + " 1234\n";
  const std::string rest = ValidText("petic " + ShaB + " " + ShaA + " " + ShaD + " 9\n" +  // no file has ShaA
                                     "petic " + ShaB + " " + ShaC + " " + ShaD + "\n");    // four tokens
  Parsed p = Parse("VRN-MANIFEST 1\n" + good + rest.substr(rest.find('\n') + 1));
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_EQ(p.manifest.patches.size(), 1u) << "a patch line may come before the file it serves";
  EXPECT_EQ(p.manifest.patches[0].old_sha256, ShaD);
  EXPECT_EQ(p.manifest.patches[0].new_sha256, ShaC);
  EXPECT_EQ(p.manifest.patches[0].zst_sha256, ShaB);
  EXPECT_EQ(p.manifest.patches[0].zst_size, 1234u);
  const std::vector<std::string> want = {
      "manifest: linie necunoscuta ignorata: " + ("petic " + ShaB + " " + ShaC).substr(0, 60),
      "manifest: petic fara fisier ignorat: aaaaaaaa",
  };
  EXPECT_EQ(log.Messages(), want);

  // A malformed patch line is refused like a malformed file line.
  for (const std::string& bad : {"petic " + ShaD + " " + ShaC + " " + ShaB + " 12x",
                                 "petic " + ShaD + " " + ShaC.substr(1) + "A " + ShaB + " 12",
                                 "petic " + ShaD + " " + ShaC + " " + ShaB + " 1234567890123456"}) {
    Parsed refused = Parse(ValidText(bad + "\n"));
    EXPECT_FALSE(refused.ok) << bad;
    EXPECT_EQ(refused.error, L"linia: " + FromUtf8(bad.substr(0, 80))) << bad;
  }
}
