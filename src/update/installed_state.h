#pragma once
// The installed state: "vrn_instalat.txt", a byte-identical copy of the last manifest whose files
// were applied completely, and "vrn_instalat.sig", its signature, both in GameDir. Written only by
// the journaled apply (signature first, then text); read here at the start of an update run.
#include <string>

#include "update/manifest.h"

// True when both files can be read within their limits, the signature verifies with a trusted key
// and the text parses; `manifest` (a fresh one) and `raw` (the text exactly as read) are then
// filled. Otherwise false, and the run behaves as a first installation. A rejected signature or
// text is logged; a missing, oversized or unreadable file is not.
bool LoadInstalledState(Manifest& manifest, std::string& raw);
