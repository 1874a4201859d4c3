#pragma once
// "vrn-publish verify": checks a publication folder the way the launcher will use it.
#include <string>
#include <vector>

namespace vrn_publish {

// 0 when the signature verifies with one of `public_keys` (tried in order), the manifest parses
// and every ".zst" file is present, intact and decompresses to its file; else 1, after one line
// per problem.
int RunVerify(const std::string& server_dir, const std::vector<std::string>& public_keys);

}  // namespace vrn_publish
