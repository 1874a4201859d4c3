// Parsing the largest manifest the launcher accepts (1 MiB) against the least any parser must
// do: walking its lines once.
#include <cstring>

#include "base/format.h"
#include "bench.h"
#include "update/manifest.h"

namespace {
std::string LargestManifest(size_t& files) {
  std::string text = "VRN-MANIFEST 1\nsecventa 42\nversiune 1.2.3\nanunt Bine ati venit\n";
  text += "launcher " + std::string(64, 'a') + " 1000 " + std::string(64, 'b') + " 500\n";
  files = 0;
  for (;;) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016zx", files);
    std::string line = "fisier Content/Paks/sub" + std::to_string(files % 37) + "/file" + std::to_string(files) +
                       ".pak " + std::string(48, 'c') + hex + " 123456789 " + std::string(48, 'd') + hex + " 23456789\n";
    if (text.size() + line.size() > 1048576) break;
    text += line;
    ++files;
  }
  return text;
}
}  // namespace

void ManifestBench() {
  size_t files = 0;
  const std::string text = LargestManifest(files);
  long rss_before = PeakRssKib();
  double parse = BestSeconds(5, 10, [&] {
    Manifest m;
    std::wstring error;
    bool ok = ParseManifest(text, m, error);
    Keep(ok);
    Keep(m);
  });
  long rss_after = PeakRssKib();
  double lines = BestSeconds(5, 10, [&] {
    size_t count = 0;
    for (const char* p = text.data(); (p = static_cast<const char*>(std::memchr(p, '\n', text.data() + text.size() - p)));
         ++p)
      ++count;
    Keep(count);
  });
  Report("ParseManifest 1 MiB", parse, "count lines (memchr)", lines,
         std::to_string(files) + " files, " + std::to_string(text.size() / parse / 1e6).substr(0, 6) + " MB/s, peak +" +
             std::to_string(rss_after - rss_before) + " KiB");
}
