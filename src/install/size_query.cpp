#include "install/size_query.h"

#include <mutex>
#include <set>
#include <string>

#include "base/log.h"
#include "base/run_state.h"
#include "install/install_view.h"
#include "platform/unicode.h"
#include "update/manifest.h"
#include "update/signature.h"
#include "update/transfer.h"

namespace {
constexpr uint64_t NeededMargin = 64ull << 20;

// The signature under the manifest's hash first, as the update run reads it: a cache cannot pair
// it with another manifest. manifest.txt.sig when it is not there or does not verify.
bool FetchVerifiedManifest(Manifest& manifest) {
  std::string text, signature;
  if (!FetchOnce(L"manifest.txt", text)) return false;
  const std::string named = HashNamedSignaturePath(text);
  const bool verified =
      !named.empty() && FetchOnce(FromUtf8(named), signature) && VerifyManifestSignature(text, signature) != 0;
  if (!verified && (!FetchOnce(L"manifest.txt.sig", signature) || VerifyManifestSignature(text, signature) == 0)) {
    return false;
  }
  std::wstring error;
  return ParseManifest(text, manifest, error);
}
}  // namespace

InstallSizes SumInstallSizes(const Manifest& manifest) {
  InstallSizes sizes;
  sizes.needed = NeededMargin;
  std::set<std::string> seen;
  for (const ManifestEntry& e : manifest.files) {
    sizes.installed += e.size;
    if (seen.insert(e.sha256).second) sizes.download += e.zst_size;
  }
  // Every game file is a file of its own on disk, equal contents included, beside the downloads.
  sizes.needed += sizes.download + sizes.installed;
  return sizes;
}

void SizeQueryThreadMain() {
  Manifest manifest;
  if (FetchVerifiedManifest(manifest)) {
    const InstallSizes sizes = SumInstallSizes(manifest);
    {
      std::lock_guard<std::mutex> lock(StateLock);
      InstallView.SizesKnown = true;
      InstallView.DownloadBytes = sizes.download;
      InstallView.InstalledBytes = sizes.installed;
      InstallView.NeededBytes = sizes.needed;
      RunState.GameVersionText = FromUtf8(manifest.version);
    }
    Log(L"instalare: manifestul %hs: descarcare %llu B, pe disc %llu B, nevoie %llu B", manifest.version,
        sizes.download, sizes.installed, sizes.needed);
  } else {
    {
      std::lock_guard<std::mutex> lock(StateLock);
      InstallView.SizesFailed = true;
    }
    Log(L"instalare: manifestul nu s-a putut citi (marimile raman necunoscute)");
  }
  RedrawRequested.store(true);
}
