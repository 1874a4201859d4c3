#pragma once
// A tiny benchmark harness: the best of several timed rounds, so that a busy machine disturbs
// the figures less, and a ratio against a baseline run in the same process.
#include <chrono>
#include <cstdio>
#include <string>

template <typename F>
double BestSeconds(int rounds, int iterations, F&& body) {
  double best = 1e100;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) body();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / iterations;
    if (s < best) best = s;
  }
  return best;
}

inline void Report(const char* name, double seconds, const char* baseline_name, double baseline_seconds,
                   const std::string& extra = std::string()) {
  std::printf("%-34s %10.3f us   %-30s %10.3f us   ratio %6.2f  %s\n", name, seconds * 1e6, baseline_name,
              baseline_seconds * 1e6, seconds / baseline_seconds, extra.c_str());
}

// Peak resident memory of this process so far, in KiB.
long PeakRssKib();

void ManifestBench();
void TextBench();
void HashBench();
void ScanBench();
void DownloadBench(const char* self);
int DownloadBenchChild(int argc, char** argv);

// Keeps the optimiser from dropping a result.
template <typename T>
inline void Keep(const T& value) {
  asm volatile("" : : "g"(&value) : "memory");
}
