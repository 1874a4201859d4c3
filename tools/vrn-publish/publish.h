#pragma once
// "vrn-publish publish": turns a game folder and a launcher executable into a signed publication
// folder. Everything is checked before the first byte is written; a refusal leaves the folder
// exactly as it was.
#include <cstdint>
#include <string>

namespace vrn_publish {

struct PublishOptions {
  std::string game_dir;
  std::string launcher;
  std::string version;
  std::string key;
  std::string out_dir;
  std::string announcement;
  bool has_sequence = false;
  uint64_t sequence = 0;
  int level = 19;
  int patch_versions = 3;  // earlier versions to make patches from
};

// 0 when published; 1 after a refusal or a failure (the causes printed on stderr).
int RunPublish(const PublishOptions& options);

}  // namespace vrn_publish
