#include <sys/resource.h>

#include "bench.h"

long PeakRssKib() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

#include <cstring>

int main(int argc, char** argv) {
  // The download is measured in a process of its own, so that its peak memory is its own.
  if (argc > 1 && std::strcmp(argv[1], "download-child") == 0) return DownloadBenchChild(argc, argv);
  std::printf("benchmark                          time           baseline (same run)            time\n");
  // A name runs that benchmark alone: manifest, text, hash, scan, download (the update: bench/update-bench.py).
  const auto wanted = [&](const char* name) { return argc < 2 || std::strcmp(argv[1], name) == 0; };
  if (wanted("manifest")) ManifestBench();
  if (wanted("text")) TextBench();
  if (wanted("hash")) HashBench();
  if (wanted("scan")) ScanBench();
  if (wanted("download")) DownloadBench(argv[0]);
  return 0;
}
