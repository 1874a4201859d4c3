// One update of a generated game from v1 to v2, as a player's launcher runs it: the headless
// Linux launcher (and, when it is built, the Windows launcher under Wine) installs v1 from nginx
// on loopback into a fresh folder, then the v2 run is timed. The baseline, measured in the same
// run, is the least any updater must do: fetch exactly the changed .zst files of v2 with curl and
// decompress each into a file with `zstd -d`, one after the other, from one shell script.
//
// The game is about 250 MB (VRN_BENCH_UPDATE_SIZE_MB changes it): a few large archives, many
// textures and many small sounds. v2 changes about a tenth of the files and adds and drops a few.
// Both publications are made by vrn-publish (level 3) naming the very launcher that runs, so
// that no self-update happens. Every run must exit with 0 and leave the game folder equal to v2,
// file for file and hash for hash, or nothing is reported for it.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/platform/crypto.h"
#include "app/platform/unicode.h"
#include "bench.h"
#include "update/manifest.h"
#include "update/hash_file.h"

namespace fs = std::filesystem;

namespace {
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// The command's exit code through the shell; -1 when it could not run or was killed.
int Run(const std::string& command) {
  const int status = std::system(command.c_str());
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string ReadText(const std::string& path, uint64_t from = 0) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  in.seekg(static_cast<std::streamoff>(from));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The last lines of a file, for saying why a run failed before its folder is removed.
std::string Tail(const std::string& path, size_t lines = 12) {
  const std::string text = ReadText(path);
  size_t at = text.size();
  for (size_t n = 0; at > 0 && n <= lines;) {
    if (text[--at] == '\n') ++n;
  }
  return text.substr(at);
}

uint64_t FileSizeOr0(const std::string& path) {
  std::error_code ec;
  const uint64_t size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

double Mb(uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

// --- the generated game ---------------------------------------------------------------------

struct GameFile {
  std::string path;
  uint64_t size;
  uint64_t seed;
};

// Game-like content, as the download bench writes it: runs of repeated records with varying
// fields, which zstd packs to about a third, so that both the network and the decompressor work.
// The seed makes every file's bytes its own.
bool WriteContent(const std::string& path, uint64_t size, uint64_t seed) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string block(1 << 20, '\0');
  uint64_t x = 88172645463325252ull ^ (seed * 0x9e3779b97f4a7c15ull);
  for (uint64_t written = 0; written < size; written += block.size()) {
    for (size_t i = 0; i < block.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      const uint64_t v = (i % 64 < 40) ? (i / 64 + seed) * 0x0101010101010101ull : x;
      std::memcpy(&block[i], &v, 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(block.size(), size - written)));
  }
  return static_cast<bool>(out.flush());
}

// v1: archives of 16 MiB (about half the bytes), textures of about 1 MiB (three tenths) and
// sounds of 16-112 KiB for the rest.
std::vector<GameFile> FirstVersion(uint64_t mib) {
  std::vector<GameFile> files;
  uint64_t total = 0, seed = 1, x = 0x2545f4914f6cdd1dull;
  const auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  const auto add = [&](std::string path, uint64_t size) {
    files.push_back({std::move(path), size, seed++});
    total += size;
  };
  char name[96];
  add("Tavolen.exe", std::min<uint64_t>(6u << 20, (mib << 20) / 16));
  for (uint64_t i = 0, n = std::max<uint64_t>(1, mib / 32); i < n; ++i) {
    std::snprintf(name, sizeof name, "Data/Arhive/arhiva_%02llu.pak", static_cast<unsigned long long>(i));
    add(name, 16u << 20);
  }
  for (uint64_t i = 0, n = std::max<uint64_t>(1, mib * 3 / 10); i < n; ++i) {
    std::snprintf(name, sizeof name, "Data/Texturi/t%02llu/tex_%04llu.dds", static_cast<unsigned long long>(i / 50),
                  static_cast<unsigned long long>(i));
    add(name, (768u << 10) + next() % (512u << 10));
  }
  for (uint64_t i = 0; total < (mib << 20); ++i) {
    std::snprintf(name, sizeof name, "Data/Sunete/s%02llu/snd_%05llu.ogg", static_cast<unsigned long long>(i / 100),
                  static_cast<unsigned long long>(i));
    add(name, (16u << 10) + next() % (96u << 10));
  }
  return files;
}

struct Versions {
  std::vector<GameFile> v1, v2;
  size_t changed = 0, added = 0, dropped = 0;
};

// v2: every tenth file rewritten with new content, four sounds dropped, four new archives.
Versions MakeVersions(uint64_t mib) {
  Versions v;
  v.v1 = FirstVersion(mib);
  for (size_t i = 0; i < v.v1.size(); ++i) {
    GameFile f = v.v1[i];
    if (i % 10 == 4) {
      f.seed += 1000000;
      ++v.changed;
    } else if (i % 10 == 7 && f.path.rfind("Data/Sunete/", 0) == 0 && v.dropped < 4) {
      ++v.dropped;
      continue;
    }
    v.v2.push_back(f);
  }
  for (int i = 0; i < 4; ++i) {
    v.v2.push_back({"Data/Noutati/nou_" + std::to_string(i) + ".pak", 2u << 20, 2000000u + i});
    ++v.added;
  }
  return v;
}

// Writes v1 in full, then v2 as hard links to v1's unchanged files and new files for the rest.
bool WriteGames(const Versions& v, const std::string& dir1, const std::string& dir2) {
  std::map<std::string, uint64_t> old_seed;
  for (const GameFile& f : v.v1) {
    if (!WriteContent(dir1 + "/" + f.path, f.size, f.seed)) return false;
    old_seed[f.path] = f.seed;
  }
  for (const GameFile& f : v.v2) {
    const std::string target = dir2 + "/" + f.path;
    fs::create_directories(fs::path(target).parent_path());
    const auto old = old_seed.find(f.path);
    std::error_code ec;
    if (old != old_seed.end() && old->second == f.seed) fs::create_hard_link(dir1 + "/" + f.path, target, ec);
    if (old == old_seed.end() || old->second != f.seed || ec) {
      if (!WriteContent(target, f.size, f.seed)) return false;
    }
  }
  return true;
}

// --- checking a game folder --------------------------------------------------------------------

struct Facts {
  uint64_t size = 0;
  std::string sha;  // empty when only sizes are compared
};

std::string HashOf(const std::string& path) {
  std::string hex;
  if (!HashFile(FromUtf8(path), hex, false)) return std::string();
  return hex;
}

std::map<std::string, Facts> FolderFacts(const std::string& dir, bool hashes) {
  std::map<std::string, Facts> facts;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    Facts f;
    f.size = e.file_size();
    if (hashes) f.sha = HashOf(e.path().string());
    facts[fs::relative(e.path(), dir).generic_string()] = f;
  }
  return facts;
}

// Empty when the launcher's game folder holds exactly the expected files (its own state files
// and download folder aside); otherwise what differs.
std::string CompareGame(const std::string& game, const std::map<std::string, Facts>& expected) {
  if (!fs::is_directory(game)) return "no game folder";
  const std::set<std::string> own = {"vrn_instalat.txt", "vrn_instalat.sig", "vrn_cache.txt"};
  if (fs::exists(game + "/_aplicare.txt")) return "an unfinished apply (_aplicare.txt)";
  size_t seen = 0;
  for (auto it = fs::recursive_directory_iterator(game); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), game).generic_string();
    if (rel == "_descarcari") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory() && !it->is_symlink()) continue;
    if (own.count(rel)) continue;
    const auto want = expected.find(rel);
    if (want == expected.end()) return "an extra file: " + rel;
    if (!it->is_regular_file() || it->is_symlink()) return "not a regular file: " + rel;
    if (it->file_size() != want->second.size) return "a wrong size: " + rel;
    if (!want->second.sha.empty() && HashOf(it->path().string()) != want->second.sha) return "a wrong hash: " + rel;
    ++seen;
  }
  if (seen != expected.size()) return std::to_string(expected.size() - seen) + " files missing";
  return std::string();
}

// --- nginx's access log -----------------------------------------------------------------------

struct Traffic {
  uint64_t bytes = 0;
  size_t requests = 0, zst = 0;
};

// The requests logged after `from` (a byte offset), in nginx's combined format:
// addr - user [time] "GET /path HTTP/1.1" status bytes "referer" "agent".
Traffic TrafficSince(const std::string& log, uint64_t from) {
  Traffic t;
  std::istringstream lines(ReadText(log, from));
  for (std::string line; std::getline(lines, line);) {
    const size_t open = line.find('"');
    const size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    if (close == std::string::npos) continue;
    int status = 0;
    unsigned long long bytes = 0;
    if (std::sscanf(line.c_str() + close + 1, " %d %llu", &status, &bytes) != 2) continue;
    ++t.requests;
    t.bytes += bytes;
    if (line.find(".zst ", open) < close) ++t.zst;
  }
  return t;
}

// nginx writes a request's line once the response is sent, which the client may see end a
// moment earlier: wait until the log stops growing.
uint64_t SettledSize(const std::string& log) {
  uint64_t size = FileSizeOr0(log);
  for (int i = 0; i < 20; ++i) {
    usleep(50000);
    const uint64_t now = FileSizeOr0(log);
    if (now == size) break;
    size = now;
  }
  return size;
}

// --- the Wine prefix ---------------------------------------------------------------------------

// A private copy of the build's Wine prefix, so that the launcher's log and install record in
// its Local AppData never meet those of tests running at the same time. The large and read-only
// drive_c/windows is linked rather than copied; the registry and the users' folders are copied.
bool CopyWinePrefix(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to / "drive_c", ec);
  const auto copy = [](const fs::path& a, const fs::path& b, bool link) {
    std::error_code e;
    auto options = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
    if (link) fs::copy(a, b, options | fs::copy_options::create_hard_links, e);
    if (!link || e) {
      fs::remove_all(b, e);
      fs::copy(a, b, options, e);
    }
    return !e;
  };
  for (const auto& e : fs::directory_iterator(from, ec)) {
    if (e.path().filename() == "drive_c") continue;
    if (!copy(e.path(), to / e.path().filename(), false)) return false;
  }
  for (const auto& e : fs::directory_iterator(from / "drive_c", ec)) {
    if (!copy(e.path(), to / "drive_c" / e.path().filename(), e.path().filename() == "windows")) return false;
  }
  return !ec;
}

// --- one launcher's runs ------------------------------------------------------------------------

struct Launcher {
  std::string name;        // as printed
  std::string exe;         // the copy every run starts from
  std::string file_name;   // its name in the launcher's folder
  std::string source1, source2;  // --sursa of the install and of the update
  // The shell command that starts EXE with ARGS, output to OUT.
  std::function<std::string(const std::string& exe, const std::string& state, const std::string& args,
                            const std::string& out)>
      command;
  std::function<std::string(const std::string& state)> log;  // its log file, for failures
};

struct Outcome {
  double seconds = 1e100;
  Traffic traffic;
  std::string failure;
};

// Installs v1 in a fresh folder (not timed, checked by sizes), then times the update to v2 and
// checks the folder against v2 by hashes.
Outcome UpdateOnce(const Launcher& l, const std::string& work, const std::string& access_log,
                   const std::map<std::string, Facts>& v1, const std::map<std::string, Facts>& v2) {
  Outcome o;
  std::error_code ec;
  fs::remove_all(work, ec);
  const std::string dir = work + "/launcher", state = work + "/state", exe = dir + "/" + l.file_name;
  fs::create_directories(dir);
  fs::create_directories(state);
  fs::copy_file(l.exe, exe, ec);
  fs::permissions(exe, fs::perms::owner_all, fs::perm_options::add, ec);
  const auto fail = [&](const std::string& what, const std::string& out) {
    o.failure = l.name + ": " + what + "\n" + Tail(out) + Tail(l.log(state), 6);
    o.seconds = 1e100;
    return o;
  };
  const std::string out1 = work + "/install.txt", out2 = work + "/update.txt";
  if (const int code = Run(l.command(exe, state, "--sursa " + Quote(l.source1), out1)); code != 0) {
    return fail("installing v1 ended with " + std::to_string(code), out1);
  }
  if (const std::string problem = CompareGame(dir + "/Joc", v1); !problem.empty()) {
    return fail("v1 installed with " + problem, out1);
  }
  const uint64_t mark = SettledSize(access_log);
  const double t0 = Now();
  const int code = Run(l.command(exe, state, "--sursa " + Quote(l.source2), out2));
  o.seconds = Now() - t0;
  SettledSize(access_log);
  o.traffic = TrafficSince(access_log, mark);
  if (code != 0) return fail("the update to v2 ended with " + std::to_string(code), out2);
  if (const std::string problem = CompareGame(dir + "/Joc", v2); !problem.empty()) {
    return fail("after the update to v2 the game folder has " + problem, out2);
  }
  fs::remove_all(work, ec);
  return o;
}

void PrintLine(const char* name, double seconds, const char* baseline_name, double baseline_seconds,
               const std::string& extra) {
  std::printf("%-34s %10.3f s    %-30s %10.3f s    ratio %6.2f  %s\n", name, seconds, baseline_name,
              baseline_seconds, seconds / baseline_seconds, extra.c_str());
  std::fflush(stdout);
}

std::string BuildFolder() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.parent_path().parent_path().string();  // build/<preset>/bench/vrn_bench
}
}  // namespace

namespace {
void UpdateBenchBody() {
  const char* size_env = std::getenv("VRN_BENCH_UPDATE_SIZE_MB");
  const uint64_t mib = std::max<uint64_t>(20, size_env && *size_env ? std::strtoull(size_env, nullptr, 10) : 250);
  const std::string source_root = VRN_SOURCE_DIR, build = BuildFolder();
  const std::string launcher_built = build + "/vrn-launcher", publish = build + "/tools/vrn-publish/vrn-publish";
  const char* windows_env = std::getenv("VRN_BENCH_WINDOWS_BUILD");
  const std::string windows = windows_env && *windows_env ? windows_env : source_root + "/build/windows";
  const std::string key = source_root + "/keys/development-only/dev-key-1.pem";
  for (const std::string& needed : {launcher_built, publish, std::string("/usr/sbin/nginx")}) {
    if (!fs::exists(needed)) {
      std::printf("update bench: %s is missing (build the targets VRN_Launcher and vrn-publish)\n", needed.c_str());
      return;
    }
  }
  if (Run("command -v curl >/dev/null && command -v zstd >/dev/null") != 0) {
    std::printf("update bench: curl and zstd are needed for the baseline\n");
    return;
  }
  OpenSha256Provider();

  const char* tmp = std::getenv("TMPDIR");
  std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/vrn-update-bench-XXXXXX";
  if (!mkdtemp(root.data())) return;
  const std::string nginx_dir = root + "/nginx", wine_dir = root + "/wine", srv = root + "/srv";
  bool wine_started = false;
  // Whatever happens below, nothing started here outlives the bench, and the folder goes.
  struct Cleanup {
    std::function<void()> run;
    ~Cleanup() { run(); }
  } cleanup{[&] {
    Run("bash " + Quote(source_root + "/tools/nginx-test.sh") + " stop " + Quote(nginx_dir) + " >/dev/null 2>&1");
    if (wine_started) {
      Run("bash " + Quote(source_root + "/tools/wine-session.sh") + " stop " + Quote(wine_dir) + " >/dev/null 2>&1");
    }
    std::error_code ec;
    fs::remove_all(root, ec);
  }};
  std::string load;
  {
    std::ifstream in("/proc/loadavg");
    in >> load;
  }

  // Copies of the launchers as they are now: a rebuild during the bench changes nothing here, and
  // the manifests name exactly the bytes that run.
  fs::create_directories(root + "/bin");
  const std::string native_exe = root + "/bin/vrn-launcher", windows_exe = root + "/bin/VRN_Launcher.exe";
  fs::copy_file(launcher_built, native_exe);
  const bool with_wine = fs::exists(windows + "/VRN_Launcher.exe");
  if (with_wine) fs::copy_file(windows + "/VRN_Launcher.exe", windows_exe);

  double t0 = Now();
  const Versions versions = MakeVersions(mib);
  const std::string game1 = root + "/game/v1", game2 = root + "/game/v2";
  if (!WriteGames(versions, game1, game2)) {
    std::printf("update bench: cannot write the game under %s\n", root.c_str());
    return;
  }
  const double generate_seconds = Now() - t0;

  // v2 is published into a hard-link copy of v1, as a publisher does it, so that only new
  // contents are compressed; the Windows pair likewise from the native pair.
  fs::create_directories(srv);
  t0 = Now();
  const auto publish_to = [&](const std::string& game, const std::string& exe, const std::string& version,
                              const std::string& out, const std::string& from) {
    if (!from.empty() && Run("cp -al " + Quote(from) + " " + Quote(out)) != 0) return false;
    const std::string log = root + "/publish-" + fs::path(out).filename().string() + ".txt";
    const int code = Run(Quote(publish) + " publish --game " + Quote(game) + " --launcher " + Quote(exe) +
                         " --version " + version + " --key " + Quote(key) + " --out " + Quote(out) +
                         " --level 3 >" + Quote(log) + " 2>&1");
    if (code != 0) std::printf("update bench: vrn-publish ended with %d for %s\n%s", code, out.c_str(), Tail(log).c_str());
    return code == 0;
  };
  if (!publish_to(game1, native_exe, "1.0.0", srv + "/v1", "") ||
      !publish_to(game2, native_exe, "1.1.0", srv + "/v2", srv + "/v1")) {
    return;
  }
  const double publish_seconds = Now() - t0;

  Manifest m1, m2;
  std::wstring error;
  if (!ParseManifest(ReadText(srv + "/v1/manifest.txt"), m1, error) ||
      !ParseManifest(ReadText(srv + "/v2/manifest.txt"), m2, error)) {
    std::printf("update bench: a published manifest does not parse (%s)\n", ToUtf8(error).c_str());
    return;
  }
  // What v2 needs beyond v1: each distinct content at a path whose content changed or is new.
  std::set<std::string> had;
  for (const ManifestEntry& e : m1.files) had.insert(e.path + " " + e.sha256);
  std::set<std::string> listed;
  uint64_t fetch_zst = 0, fetch_size = 0;
  std::string list;
  for (const ManifestEntry& e : m2.files) {
    if (had.count(e.path + " " + e.sha256) || !listed.insert(e.zst_sha256).second) continue;
    fetch_zst += e.zst_size;
    fetch_size += e.size;
    list += e.zst_sha256 + " " + e.sha256 + "\n";
  }
  std::ofstream(root + "/baseline-list.txt") << list;

  const auto v1_facts = FolderFacts(game1, false);
  const auto v2_facts = FolderFacts(game2, true);
  uint64_t v1_bytes = 0;
  for (const auto& [path, f] : v1_facts) v1_bytes += f.size;

  if (Run("bash " + Quote(source_root + "/tools/nginx-test.sh") + " start " + Quote(nginx_dir) + " " + Quote(srv) +
          " >" + Quote(root + "/nginx-start.txt") + " 2>&1") != 0) {
    std::printf("update bench: nginx did not start\n%s", Tail(root + "/nginx-start.txt").c_str());
    return;
  }
  std::string port = ReadText(nginx_dir + "/port");
  port.erase(port.find_last_not_of("\r\n ") + 1);
  const std::string base_url = "http://127.0.0.1:" + port + "/";
  const std::string access_log = nginx_dir + "/access.log";

  std::printf("%-34s game v1: %zu files, %.1f MB (%.1f MB packed); v2: %zu changed, %zu added, %zu dropped; "
              "made in %.1f s, published in %.1f s; load average %s at the start\n",
              "update v1 -> v2", versions.v1.size(), Mb(v1_bytes), Mb([&] {
                uint64_t z = 0;
                for (const ManifestEntry& e : m1.files) z += e.zst_size;
                return z;
              }()),
              versions.changed, versions.added, versions.dropped, generate_seconds, publish_seconds, load.c_str());
  std::fflush(stdout);

  // The baseline: the changed .zst files, each fetched and decompressed into a file, in turn.
  const std::string script = root + "/baseline.sh";
  std::ofstream(script) << "set -o pipefail\n"
                           "out=\"$1\"; url=\"$2\"\n"
                           "while read -r zsha sha; do\n"
                           "  curl -sf \"${url}f/$zsha.zst\" | zstd -q -d -o \"$out/$sha\" || exit 1\n"
                           "done < \"$3\"\n";
  const auto baseline_once = [&](Outcome& best) {
    const std::string out = root + "/baseline-out";
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directories(out);
    const uint64_t mark = SettledSize(access_log);
    const double start = Now();
    const int code = Run("bash " + Quote(script) + " " + Quote(out) + " " + Quote(base_url + "v2/") + " " +
                         Quote(root + "/baseline-list.txt") + " 2>" + Quote(root + "/baseline-err.txt"));
    const double seconds = Now() - start;
    SettledSize(access_log);
    const Traffic traffic = TrafficSince(access_log, mark);
    if (code != 0) {
      best.failure = "the baseline ended with " + std::to_string(code) + "\n" + Tail(root + "/baseline-err.txt");
      return;
    }
    std::istringstream lines(list);
    for (std::string zsha, sha; lines >> zsha >> sha;) {
      if (HashOf(out + "/" + sha) != sha) {
        best.failure = "the baseline wrote a wrong file for " + sha;
        return;
      }
    }
    if (seconds < best.seconds) {
      best.seconds = seconds;
      best.traffic = traffic;
    }
  };

  Launcher native;
  native.name = "headless launcher";
  native.exe = native_exe;
  native.file_name = "vrn-launcher";
  native.source1 = base_url + "v1/";
  native.source2 = base_url + "v2/";
  native.command = [](const std::string& exe, const std::string& state, const std::string& args,
                      const std::string& out) {
    return "env XDG_STATE_HOME=" + Quote(state) + " XDG_RUNTIME_DIR=" + Quote(state) + " XDG_CONFIG_HOME=" +
           Quote(state) + " " + Quote(exe) + " " + args + " </dev/null >" + Quote(out) + " 2>&1";
  };
  native.log = [](const std::string& state) { return state + "/TheEmbersOfTavolen/Launcher/VRN_Launcher.log"; };

  // Two rounds each, alternated so that a busy machine weighs on both alike; the better counts.
  Outcome baseline, launcher;
  for (int round = 0; round < 2 && baseline.failure.empty() && launcher.failure.empty(); ++round) {
    baseline_once(baseline);
    if (!baseline.failure.empty()) break;
    const Outcome o = UpdateOnce(native, root + "/run-native", access_log, v1_facts, v2_facts);
    if (!o.failure.empty()) launcher.failure = o.failure;
    else if (o.seconds < launcher.seconds) launcher = o;
  }
  if (!baseline.failure.empty()) {
    std::printf("update bench: %s\n", baseline.failure.c_str());
    return;
  }
  const auto extra = [&](const Outcome& o) {
    char text[256];
    std::snprintf(text, sizeof text, "%.1f MB downloaded in %zu requests (%zu .zst), %.0f MB/s of changed content",
                  Mb(o.traffic.bytes), o.traffic.requests, o.traffic.zst, Mb(fetch_size) / o.seconds);
    return std::string(text);
  };
  char what[160];
  std::snprintf(what, sizeof what, "changed: %zu .zst files, %.1f MB packed -> %.1f MB; baseline %.1f MB downloaded",
                listed.size(), Mb(fetch_zst), Mb(fetch_size), Mb(baseline.traffic.bytes));
  std::printf("%-34s %s\n", "", what);
  if (launcher.failure.empty()) {
    PrintLine("Update v1->v2, headless launcher", launcher.seconds, "curl + zstd -d, changed .zst", baseline.seconds,
              extra(launcher));
  } else {
    std::printf("update bench: %s\n", launcher.failure.c_str());
  }

  // The Windows launcher under Wine: its own publications (the manifests name its executable)
  // and its own prefix, display and wineserver, warmed before anything is timed.
  if (!with_wine) {
    std::printf("%-34s %s\n", "", ("(no Windows build in " + windows + ": no Wine figure)").c_str());
    return;
  }
  if (!publish_to(game1, windows_exe, "1.0.0", srv + "/w1", srv + "/v1") ||
      !publish_to(game2, windows_exe, "1.1.0", srv + "/w2", srv + "/v2")) {
    return;
  }
  const fs::path shared_prefix = windows + "/wine/prefix";
  if (fs::exists(shared_prefix / ".vrn-ready") && !CopyWinePrefix(shared_prefix, wine_dir + "/prefix")) {
    std::printf("update bench: cannot copy the Wine prefix %s\n", shared_prefix.c_str());
    return;
  }
  wine_started = true;
  if (Run("bash " + Quote(source_root + "/tools/wine-session.sh") + " start " + Quote(wine_dir) + " >" +
          Quote(root + "/wine-start.txt") + " 2>&1") != 0) {
    std::printf("update bench: the Wine session did not start\n%s", Tail(root + "/wine-start.txt").c_str());
    return;
  }
  Launcher wine;
  wine.name = "Windows launcher under Wine";
  wine.exe = windows_exe;
  wine.file_name = "VRN_Launcher.exe";
  wine.source1 = base_url + "w1/";
  wine.source2 = base_url + "w2/";
  // An empty DISPLAY makes wine-run.sh take the session's own Xvfb.
  wine.command = [&](const std::string& exe, const std::string&, const std::string& args, const std::string& out) {
    return "DISPLAY= bash " + Quote(source_root + "/tools/wine-run.sh") + " " + Quote(wine_dir) + " " + Quote(exe) +
           " --auto " + args + " </dev/null >" + Quote(out) + " 2>&1";
  };
  wine.log = [&](const std::string&) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(wine_dir + "/prefix/drive_c/users", ec)) {
      const fs::path log = e.path() / "AppData/Local/TheEmbersOfTavolen/Launcher/VRN_Launcher.log";
      if (fs::exists(log)) return log.string();
    }
    return std::string();
  };
  Outcome under_wine;
  for (int round = 0; round < 2; ++round) {
    const Outcome o = UpdateOnce(wine, root + "/run-wine", access_log, v1_facts, v2_facts);
    if (!o.failure.empty()) {
      under_wine.failure = o.failure;
      break;
    }
    if (o.seconds < under_wine.seconds) under_wine = o;
  }
  if (under_wine.failure.empty()) {
    PrintLine("  the same, Windows build, Wine", under_wine.seconds, "curl + zstd -d, changed .zst",
              baseline.seconds, extra(under_wine));
  } else {
    std::printf("update bench: %s\n", under_wine.failure.c_str());
  }
  std::printf("%-34s %s\n", "", "(ratio is time/baseline; each time is the better of two fresh v1 installs updated)");
}
}  // namespace

void UpdateBench() {
  // A file-system error ends the bench with its message, after the clean-up of its folder,
  // server and Wine session.
  try {
    UpdateBenchBody();
  } catch (const std::exception& e) {
    std::printf("update bench: %s\n", e.what());
  }
}
