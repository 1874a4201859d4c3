// vrn-publish: makes and checks the publication folder that the launcher updates from.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/texts.h"
#include "keygen.h"
#include "platform/crypto.h"
#include "platform/unicode.h"
#include "publish.h"
#include "update/manifest.h"
#include "verify.h"

namespace vrn_publish {
namespace {
const char Usage[] =
    "usage:\n"
    "  vrn-publish keygen DIR\n"
    "  vrn-publish publish --game DIR --launcher EXE --version V --key PRIVATE.pem --out SERVER_DIR\n"
    "                      [--announcement TEXT] [--sequence N] [--level L] [--petice N]\n"
    "  vrn-publish verify SERVER_DIR --pub KEY.pem [--pub KEY2.pem]\n"
    "  vrn-publish own-names\n"
    "  vrn-publish launcher-texts\n"
    "  vrn-publish log-path\n"
    "  vrn-publish --help\n";

const char Help[] =
    "\n"
    "keygen DIR\n"
    "  Writes a new RSA-3072 key pair (exponent 65537): DIR/vrn-key.pem (private, mode 0600) and\n"
    "  DIR/vrn-key.pub.pem, and prints its key id (the first 8 hex digits of SHA-256 of the\n"
    "  modulus). Existing files are never overwritten.\n"
    "\n"
    "publish\n"
    "  --game DIR          the game folder as players should have it; every regular file below it\n"
    "                      is published (symbolic links and special files are refused)\n"
    "  --launcher EXE      the launcher executable (published as VRN_Launcher.exe)\n"
    "  --version V         game version shown to players: digits.digits.digits, at most 15 chars\n"
    "  --key PRIVATE.pem   signing key: RSA-3072, exponent 65537\n"
    "  --out SERVER_DIR    publication folder: f/<sha256>.zst, semnaturi/<sha256>.sig,\n"
    "                      manifest.txt, manifest.txt.sig\n"
    "  --announcement TEXT one line (no CR or LF) of UTF-8 shown by the launcher, at most 400 bytes\n"
    "  --sequence N        publication counter; default: one more than the manifest already in\n"
    "                      SERVER_DIR (1 when there is none). A value lower than the published one\n"
    "                      is refused (launchers would take it for a rollback); an equal one is\n"
    "                      allowed, since launchers accept it.\n"
    "  --level L           zstd level 1-22 (default 19); the window never exceeds 2^27 bytes\n"
    "  --petice N          earlier versions to make patches from, 0 to 100 (default 3; 0: none)\n"
    "  Everything is checked before the first write: a refused path, two paths that differ only in\n"
    "  case, an unreadable file, a bad version or announcement, a lower sequence or a wrong key\n"
    "  stops the tool (exit 1) and leaves SERVER_DIR as it was. The .zst files and patches are\n"
    "  written first, then semnaturi/<sha256>.sig (the signature, named by the SHA-256 of the\n"
    "  manifest's bytes, which launchers fetch first), then istoric/manifest-<sequence>.txt, then\n"
    "  manifest.txt and manifest.txt.sig, each by an atomic rename.\n"
    "  History: every manifest published is kept as SERVER_DIR/istoric/manifest-<sequence>.txt\n"
    "  (never served as the current one); a manifest.txt the history lacks, as one published by an\n"
    "  older tool, is added to it.\n"
    "  Patches: from each of the last N earlier versions (newest first, passing over one whose files\n"
    "  are exactly the new ones), every file of at least 1 MiB whose path (case aside) held another\n"
    "  content there gets a patch from that content, stored as f/<PZSHA>.zst and listed after the\n"
    "  files as \"petic OLDSHA NEWSHA PZSHA PZSIZE\". The old content is made again from its .zst in\n"
    "  f/ (in a scratch folder SERVER_DIR/.vrn-publish-*). A patch is kept only when it is at most\n"
    "  half its file's .zst and the launcher's own ApplyPatch makes the new content with it; one an\n"
    "  earlier publication left in f/ for the same pair is reused. Launchers that predate patches\n"
    "  skip the lines. For each version patched from, a line tells what its players download: the\n"
    "  .zst files of the contents they lack, and the bytes with patches instead where there are.\n"
    "\n"
    "verify SERVER_DIR --pub KEY.pem [--pub KEY2.pem]\n"
    "  Checks the signature with the given public keys in order (manifest.txt.sig, and\n"
    "  semnaturi/<sha256>.sig for the manifest's hash; a folder without semnaturi/, published by an\n"
    "  older tool, gets a note), parses the manifest with the\n"
    "  launcher's parser and checks every f/ file: size, SHA-256, and that it decompresses (window\n"
    "  at most 2^27) to exactly the file the manifest names; for every patch line, that its f/ file\n"
    "  has its size and SHA-256, that NEWSHA is a file's content and that the patch's\n"
    "  segments (each within its limits, its frame's window at most 2^27) make exactly that many\n"
    "  bytes. Exit 0 when everything holds.\n"
    "\n"
    "own-names\n"
    "  Prints the names the launcher keeps for itself at the top of the game folder, one a line\n"
    "  after its role: installed (the installed manifest), signature (its signature), journal\n"
    "  (of an apply), state (other state files), downloads (the download folder, with a trailing\n"
    "  /). A game may not use them; a check that a game folder equals a publication leaves them out.\n"
    "\n"
    "launcher-texts\n"
    "  Prints every text the launcher shows the player, one a line: its id, a tab, the text in\n"
    "  UTF-8 with a backslash, tab or line break written as \\\\, \\t or \\n. A format text keeps its\n"
    "  printf conversions (%d, %hs, %ls, %llu, %lu). Test scripts look texts up here instead of\n"
    "  spelling them out.\n"
    "\n"
    "log-path\n"
    "  Prints where the launcher keeps its log inside the per-user folder (on Linux the state\n"
    "  folder, XDG_STATE_HOME; on Windows Local AppData), with '/' between names.\n"
    "\n"
    "Exit codes: 0 done, 1 refused or failed, 2 usage error.\n";

// "out/" and "out" name one folder; the tool builds "<folder>/<name>" paths itself.
std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

int UsageError(const std::string& what) {
  std::fprintf(stderr, "vrn-publish: %s\n%s", what.c_str(), Usage);
  return 2;
}

// Splits "--name value" and "--name=value" options; anything else is a positional argument.
struct Parsed {
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> positional;
  std::string error;
};

Parsed ParseArgs(int argc, char** argv, int first, const std::vector<std::string>& known) {
  Parsed p;
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0 || arg == "--") {
      p.positional.push_back(arg);
      continue;
    }
    std::string name = arg, value;
    bool has_value = false;
    if (size_t eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    bool is_known = false;
    for (const std::string& k : known) is_known = is_known || k == name;
    if (!is_known) {
      p.error = "unknown option " + name;
      return p;
    }
    if (!has_value) {
      if (i + 1 >= argc) {
        p.error = name + " needs a value";
        return p;
      }
      value = argv[++i];
    }
    p.options.emplace_back(name, value);
  }
  return p;
}

int Publish(int argc, char** argv) {
  Parsed p = ParseArgs(argc, argv, 2, {"--game", "--launcher", "--version", "--key", "--out", "--announcement",
                                       "--sequence", "--level", "--petice"});
  if (!p.error.empty()) return UsageError(p.error);
  if (!p.positional.empty()) return UsageError("unexpected argument " + p.positional[0]);
  PublishOptions o;
  bool seen_game = false, seen_launcher = false, seen_version = false, seen_key = false, seen_out = false;
  for (const auto& [name, value] : p.options) {
    if (name == "--game") o.game_dir = WithoutTrailingSlashes(value), seen_game = true;
    else if (name == "--launcher") o.launcher = value, seen_launcher = true;
    else if (name == "--version") o.version = value, seen_version = true;
    else if (name == "--key") o.key = value, seen_key = true;
    else if (name == "--out") o.out_dir = WithoutTrailingSlashes(value), seen_out = true;
    else if (name == "--announcement") o.announcement = value;
    else if (name == "--sequence") {
      if (!ParseDecimal(value, o.sequence)) return UsageError("--sequence needs 1 to " + std::to_string(ManifestNumberDigits) + " decimal digits");
      o.has_sequence = true;
    } else if (name == "--level") {
      uint64_t level = 0;
      if (!ParseDecimal(value, level) || level < 1 || level > 22) return UsageError("--level needs a number from 1 to 22");
      o.level = static_cast<int>(level);
    } else if (name == "--petice") {
      uint64_t versions = 0;
      if (!ParseDecimal(value, versions) || versions > 100) return UsageError("--petice needs a number from 0 to 100");
      o.patch_versions = static_cast<int>(versions);
    }
  }
  if (!seen_game || !seen_launcher || !seen_version || !seen_key || !seen_out) {
    return UsageError("publish needs --game, --launcher, --version, --key and --out");
  }
  for (const std::string* path : {&o.game_dir, &o.out_dir, &o.launcher, &o.key}) {
    if (path->empty()) return UsageError("an empty path was given");
  }
  return RunPublish(o);
}

int Verify(int argc, char** argv) {
  Parsed p = ParseArgs(argc, argv, 2, {"--pub"});
  if (!p.error.empty()) return UsageError(p.error);
  if (p.positional.size() != 1) return UsageError("verify needs exactly one SERVER_DIR");
  std::vector<std::string> keys;
  for (const auto& option : p.options) keys.push_back(option.second);
  if (keys.empty()) return UsageError("verify needs at least one --pub KEY.pem");
  return RunVerify(WithoutTrailingSlashes(p.positional[0]), keys);
}
}  // namespace
}  // namespace vrn_publish

int main(int argc, char** argv) {
  using namespace vrn_publish;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::printf("%s%s", Usage, Help);
      return 0;
    }
  }
  if (argc < 2) return UsageError("no command given");
  if (!OpenSha256Provider()) {
    std::fprintf(stderr, "vrn-publish: SHA-256 is not available\n");
    return 1;
  }
  const std::string command = argv[1];
  if (command == "keygen") {
    if (argc != 3) return UsageError("keygen needs exactly one DIR");
    return RunKeygen(WithoutTrailingSlashes(argv[2]));
  }
  if (command == "publish") return Publish(argc, argv);
  if (command == "verify") return Verify(argc, argv);
  if (command == "own-names") {
    if (argc != 2) return UsageError("own-names takes no argument");
    for (const wchar_t* name : GameStateFileNames) {
      const char* role = name == InstalledTextName        ? "installed"
                         : name == InstalledSignatureName ? "signature"
                         : name == JournalFileName        ? "journal"
                                                          : "state";
      std::printf("%s %s\n", role, ToUtf8(name).c_str());
    }
    std::printf("downloads %s/\n", ToUtf8(DownloadFolderName).c_str());
    return 0;
  }
  if (command == "launcher-texts") {
    if (argc != 2) return UsageError("launcher-texts takes no argument");
    for (int i = 0; i < static_cast<int>(TextId::Count); ++i) {
      std::string line;
      for (char c : ToUtf8(Text(static_cast<TextId>(i)))) {
        line += c == '\\' ? "\\\\" : c == '\t' ? "\\t" : c == '\n' ? "\\n" : std::string(1, c);
      }
      std::printf("%s\t%s\n", TextName(static_cast<TextId>(i)), line.c_str());
    }
    return 0;
  }
  if (command == "log-path") {
    if (argc != 2) return UsageError("log-path takes no argument");
    std::printf("%s%s\n", ToUtf8(PerUserFolderName).c_str(), ToUtf8(LogFileName).c_str());
    return 0;
  }
  return UsageError("unknown command " + command);
}
