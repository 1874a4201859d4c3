// The launcher's own code reads a publication made by the publishing tool (vrn-publish): signature,
// manifest and compressed files must agree byte for byte with what the launcher expects.
//
// The publication is made at test time by the ctest fixture "publication.make"
// (tools/vrn-publish/tests/make_publication.sh): a folder of VRN_PUBLICATION_FILE_COUNT game
// files and a launcher, published at sequence 1, version 1.2.3, signed with the second
// development key. Its folder holds game/, VRN_Launcher.exe, server/ and key-id.txt (the key id
// computed by the openssl tool).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/unicode.h"
#include "support/test_support.h"
#include "update/manifest.h"
#include "update/signature.h"

namespace {

// `relative` ("/" separators) inside the publication folder, as this platform names it. Under
// Wine the Linux build folder is drive Z:.
std::wstring PublicationPath(std::string_view relative) {
  std::wstring path = FromUtf8(VRN_PUBLICATION_DIR) + L"/" + FromUtf8(relative);
#ifdef _WIN32
  path = L"Z:" + path;
#endif
  for (wchar_t& c : path) {
    if (c == L'/') c = PathSeparator;
  }
  return path;
}

class Publication : public ::testing::Test {
 protected:
  std::string manifest_text;
  std::string signature;

  void SetUp() override {
    ASSERT_TRUE(OpenSha256Provider());
    manifest_text = ReadBytes(PublicationPath("server/manifest.txt"));
    signature = ReadBytes(PublicationPath("server/manifest.txt.sig"));
    ASSERT_FALSE(manifest_text.empty())
        << "no publication at " << VRN_PUBLICATION_DIR
        << ": the test publication.make makes it with the publishing tool (the Windows tree with that of "
           "build/linux-asan, which must be built first)";
  }

  Manifest Parsed() {
    Manifest manifest;
    std::wstring error;
    EXPECT_TRUE(ParseManifest(manifest_text, manifest, error)) << ToUtf8(error);
    return manifest;
  }
};

TEST_F(Publication, SignatureVerifiesWithTheSecondTrustedKey) {
  if (!TrustedKeysAreDevelopmentKeys) GTEST_SKIP() << "this build trusts other keys than the development keys";
  EXPECT_EQ(signature.size(), SignatureSize);
  EXPECT_EQ(VerifyManifestSignature(manifest_text, signature), 2);
  const std::string key_id = ReadBytes(PublicationPath("key-id.txt"));
  ASSERT_EQ(key_id.size(), 8u);
  EXPECT_EQ(ToUtf8(TrustedKeyId(2)), key_id);
  // One byte more, as a server that adds a line end would serve it, no longer verifies.
  EXPECT_EQ(VerifyManifestSignature(manifest_text + "\n", signature), 0);
}

TEST_F(Publication, ManifestNamesEveryGameFileWithItsSizeAndHash) {
  const Manifest manifest = Parsed();
  EXPECT_EQ(manifest.sequence, 1u);
  EXPECT_EQ(manifest.version, "1.2.3");
  EXPECT_EQ(manifest.announcement, L"Actualizare de test: bună ziua…");
  ASSERT_EQ(manifest.files.size(), static_cast<size_t>(VRN_PUBLICATION_FILE_COUNT));
  EXPECT_EQ(manifest.launcher.path, LauncherManifestPath);

  const std::string launcher = ReadBytes(PublicationPath("VRN_Launcher.exe"));
  EXPECT_EQ(manifest.launcher.size, launcher.size());
  EXPECT_EQ(manifest.launcher.sha256, Sha256Hex(launcher));
  for (size_t i = 0; i < manifest.files.size(); ++i) {
    const ManifestEntry& e = manifest.files[i];
    if (i > 0) EXPECT_LT(manifest.files[i - 1].path, e.path) << "paths must come in byte order";
    const std::string bytes = ReadBytes(PublicationPath("game/" + e.path));
    EXPECT_EQ(e.size, bytes.size()) << e.path;
    EXPECT_EQ(e.sha256, Sha256Hex(bytes)) << e.path;
  }
}

TEST_F(Publication, CompressedFilesMatchTheirSizeAndHash) {
  const Manifest manifest = Parsed();
  ASSERT_FALSE(manifest.files.empty());
  std::vector<ManifestEntry> sample = {manifest.launcher};
  for (size_t i = 0; i < manifest.files.size(); i += 11) sample.push_back(manifest.files[i]);
  for (const ManifestEntry& e : sample) {
    const std::string zst = ReadBytes(PublicationPath("server/f/" + e.zst_sha256 + ".zst"));
    EXPECT_EQ(zst.size(), e.zst_size) << e.path;
    EXPECT_EQ(Sha256Hex(zst), e.zst_sha256) << e.path;
    // A zstd frame: magic number 0xFD2FB528, little-endian.
    EXPECT_EQ(zst.substr(0, 4), std::string("\x28\xB5\x2F\xFD", 4)) << e.path;
  }
}

}  // namespace
