#include <sys/resource.h>

#include "bench.h"

long PeakRssKib() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

int main() {
  std::printf("benchmark                          time           baseline (same run)            time\n");
  ManifestBench();
  TextBench();
  HashBench();
  ScanBench();
  return 0;
}
