#include "update/manifest_path.h"

#include "app/paths.h"
#include "app/platform/unicode.h"

std::wstring ManifestPathToFileName(std::string_view path) { return JoinPath(GameDir, FromUtf8(path)); }
