#include "update/manifest_path.h"

#include "base/paths.h"
#include "platform/unicode.h"

std::wstring ManifestPathToFileName(std::string_view path) { return JoinPath(GameDir, FromUtf8(path)); }
