#pragma once
// Game files by their manifest path.
#include <string>
#include <string_view>

// GameDir + the UTF-8 manifest path as a wide name, "/" turned into the platform's separator.
std::wstring ManifestPathToFileName(std::string_view path);
