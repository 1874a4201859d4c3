#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace vrn_publish {

Progress StartProgress() { return Progress{::isatty(2) == 1, 0}; }

void ShowProgress(Progress& p, const std::string& line) {
  if (!p.on) return;
  std::string shown = line.size() > 100 ? line.substr(0, 97) + "..." : line;
  size_t pad = p.width > shown.size() ? p.width - shown.size() : 0;
  std::fprintf(stderr, "\r%s%*s", shown.c_str(), static_cast<int>(pad), "");
  std::fflush(stderr);
  p.width = shown.size();
}

void EndProgress(Progress& p) {
  if (!p.on || p.width == 0) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(p.width), "");
  std::fflush(stderr);
  p.width = 0;
}

}  // namespace vrn_publish
