#pragma once
// The game folder as the publisher prepared it: every regular file below it, with its path
// relative to the folder ("/" separators), in byte order of that path.
//
// Symbolic links are refused, whether they point inside the folder or out of it: the launcher
// installs plain files, and following links could publish files the publisher never meant to
// (or the same file twice). Sockets, pipes and devices are refused too. Empty folders are not
// published (the manifest lists files only).
#include <string>
#include <vector>

namespace vrn_publish {

struct GameFile {
  std::string path;  // relative, "/" separators, bytes as the file system has them
  std::string full;  // the path to open
};

// Appends one line per refused or unreadable entry to `problems`.
void ListGameFiles(const std::string& root, std::vector<GameFile>& files, std::vector<std::string>& problems);

}  // namespace vrn_publish
