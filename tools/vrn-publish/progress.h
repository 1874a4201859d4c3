#pragma once
// Progress lines for a person watching: written to stderr only when it is a terminal, each one
// over the previous, so logs and pipes stay free of them.
#include <string>

namespace vrn_publish {

struct Progress {
  bool on = false;
  size_t width = 0;
};

Progress StartProgress();
void ShowProgress(Progress& progress, const std::string& line);
// Clears the line so that the next normal output starts clean.
void EndProgress(Progress& progress);

}  // namespace vrn_publish
