#include "update/installed_state.h"

#include "base/log.h"
#include "base/paths.h"
#include "base/whole_file.h"
#include "update/signature.h"

bool LoadInstalledState(Manifest& manifest, std::string& raw) {
  std::string text, signature;
  if (!ReadWholeFile(GameDir + InstalledTextName, ManifestFileLimit, text) ||
      !ReadWholeFile(GameDir + InstalledSignatureName, SignatureFileLimit, signature)) {
    return false;
  }
  if (VerifyManifestSignature(text, signature) == 0) {
    Log(L"vrn_instalat: semnatura invalida - ignorat");
    return false;
  }
  Manifest parsed;
  std::wstring error;
  if (!ParseManifest(text, parsed, error)) {
    Log(L"vrn_instalat: invalid (%ls) - ignorat", error);
    return false;
  }
  manifest = std::move(parsed);
  raw = std::move(text);
  return true;
}
