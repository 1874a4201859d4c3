#include "game_folder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "file_ops.h"

namespace vrn_publish {

namespace {
void Walk(const std::string& full, const std::string& relative, std::vector<GameFile>& files,
          std::vector<std::string>& problems) {
  DIR* dir = ::opendir(full.c_str());
  if (!dir) {
    problems.push_back(SystemError(full) + " (folder cannot be read)");
    return;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string child = full + "/" + name;
    const std::string rel = relative.empty() ? name : relative + "/" + name;
    struct stat st{};
    if (::lstat(child.c_str(), &st) != 0) {
      problems.push_back(SystemError(child));
    } else if (S_ISLNK(st.st_mode)) {
      problems.push_back(rel + ": a symbolic link (only regular files are published; copy the file in instead)");
    } else if (S_ISDIR(st.st_mode)) {
      Walk(child, rel, files, problems);
    } else if (S_ISREG(st.st_mode)) {
      files.push_back({rel, child});
    } else {
      problems.push_back(rel + ": not a regular file");
    }
  }
}
}  // namespace

void ListGameFiles(const std::string& root, std::vector<GameFile>& files, std::vector<std::string>& problems) {
  Walk(root, "", files, problems);
  // Byte order of the whole relative path ("a/b" and "a.b" sort by '/' against '.').
  std::sort(files.begin(), files.end(), [](const GameFile& a, const GameFile& b) { return a.path < b.path; });
}

}  // namespace vrn_publish
