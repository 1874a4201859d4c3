/*
 * Checks that a manifest signature is accepted only for the exact signed bytes, the exact
 * signature and the right RSA key. Every Signature test reads the fixtures afresh, and SetUp
 * checks their sizes before the body runs. VerifyWithKey is tested with development keys built
 * from files, so those checks do not depend on the embedded keys. VerifyManifestSignature tries
 * the embedded keys, and tests that need these to be the development keys skip themselves in other
 * builds. The embedded keys' own ids and exponents are checked separately, without fixtures.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "platform/crypto.h"
#include "platform/unicode.h"
#include "support/test_support.h"
#include "update/signature.h"

// The fixtures of tests/data/signatures/ come from make-fixtures.sh there: one manifest signed in
// several ways with the development keys, and those keys' moduli as raw bytes.
namespace {

std::string Fixture(const std::wstring& name) { return ReadBytes(TestDataDir() + L"/signatures/" + name); }

// A file of the wrong size leaves the modulus all zero without reporting anything here; for the
// first key, SetUp catches this through dev1_modulus. The exponent is 65537, written with its
// highest byte first.
TrustedKey KeyFromModulusFile(const std::wstring& name, const wchar_t* id) {
  TrustedKey key{};
  std::string modulus = Fixture(name);
  if (modulus.size() == key.modulus.size()) std::memcpy(key.modulus.data(), modulus.data(), modulus.size());
  key.exponent = {0x01, 0x00, 0x01};
  key.key_id = id;
  return key;
}

struct Fixtures {
  std::string manifest = Fixture(L"manifest.txt");
  std::string key1 = Fixture(L"manifest.key1.sig");
  std::string key2 = Fixture(L"manifest.key2.sig");
  std::string pss = Fixture(L"manifest.pss.sig");
  std::string sha1 = Fixture(L"manifest.sha1.sig");
  std::string sha512 = Fixture(L"manifest.sha512.sig");
  std::string other_key = Fixture(L"manifest.other-key.sig");
  std::string hex = Fixture(L"manifest.key1.sig.hex");
  std::string base64 = Fixture(L"manifest.key1.sig.b64");
  std::string dev1_modulus = Fixture(L"dev-key-1.modulus.bin");
  // The development keys as read from the fixtures, whatever keys the build embeds.
  TrustedKey dev1 = KeyFromModulusFile(L"dev-key-1.modulus.bin", L"dev1");
  TrustedKey dev2 = KeyFromModulusFile(L"dev-key-2.modulus.bin", L"dev2");
};

class Signature : public ::testing::Test {
 protected:
  // A failed ASSERT in here keeps the test body from running at all.
  void SetUp() override {
    // As at start-up: the shared provider is opened before any thread hashes.
    ASSERT_TRUE(OpenSha256Provider());
    // A missing fixture would make every refusal below pass for the wrong reason.
    ASSERT_GT(f.manifest.size(), 100u);
    // An RSA signature is as long as its key's modulus, so one size covers both the signatures and
    // the modulus.
    for (const std::string* s : {&f.key1, &f.key2, &f.pss, &f.sha1, &f.sha512, &f.other_key, &f.dev1_modulus})
      ASSERT_EQ(s->size(), SignatureSize);
    // Two digits per byte and one more character: 769 for 384 bytes. In Base64 three bytes become
    // four characters, and 384 divides by three, so it is 512 and one more.
    ASSERT_EQ(f.hex.size(), 2 * SignatureSize + 1);
    ASSERT_EQ(f.base64.size(), 4 * SignatureSize / 3 + 1);
  }
  const Fixtures f;
};

constexpr const char* OtherKeysEmbedded =
    "The build embeds other keys than keys/development-only/ (VRN_TRUSTED_KEY_1/2), and the fixtures "
    "are signed with the development keys.";

// Flipping the lowest bit guarantees a different byte, whatever its value was. The string is taken
// by value, so the fixture stays intact; the position must lie inside it.
std::string WithByteChanged(std::string s, size_t at) {
  s[at] = static_cast<char>(s[at] ^ 0x01);
  return s;
}

// Puts a CR before every LF without looking at what precedes it, so an existing CRLF would become
// CR CR LF.
std::string LfToCrLf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

TEST_F(Signature, EachKeyVerifiesOnlyItsOwnSignature) {
  EXPECT_TRUE(VerifyWithKey(f.manifest, f.key1, f.dev1));
  EXPECT_TRUE(VerifyWithKey(f.manifest, f.key2, f.dev2));
  // Both signatures are genuine and cover this very manifest; only the pairing with the key is
  // wrong.
  EXPECT_FALSE(VerifyWithKey(f.manifest, f.key1, f.dev2));
  EXPECT_FALSE(VerifyWithKey(f.manifest, f.key2, f.dev1));
}

TEST_F(Signature, ManifestSignatureNamesTheKeyThatVerified) {
  if (!TrustedKeysAreDevelopmentKeys) GTEST_SKIP() << OtherKeysEmbedded;
  // The result is the position of the matching key counted from 1, and 0 when none matches.
  // TrustedKeyId counts the same way, so its 1 is element 0 of TrustedKeys.
  EXPECT_EQ(VerifyManifestSignature(f.manifest, f.key1), 1);
  EXPECT_EQ(VerifyManifestSignature(f.manifest, f.key2), 2);
  EXPECT_EQ(VerifyManifestSignature(f.manifest, f.other_key), 0);
  EXPECT_EQ(std::wstring(TrustedKeyId(1)), TrustedKeys[0].key_id);
  EXPECT_EQ(std::wstring(TrustedKeyId(2)), TrustedKeys[1].key_id);
  EXPECT_NE(std::wstring(TrustedKeyId(1)), std::wstring(TrustedKeyId(2)));
}

TEST_F(Signature, WrongSignaturesAreRefused) {
  struct Case {
    const char* what;
    std::string signature;
  };
  // Zero bytes are added as characters, because a string literal "\0" would count as empty and
  // append nothing. The hex and Base64 rows carry the right signature in the wrong form: it must
  // arrive as raw bytes.
  const Case cases[] = {
      {"empty", ""},
      {"383 bytes", f.key1.substr(0, SignatureSize - 1)},
      {"385 bytes, one appended", f.key1 + '\0'},
      // The same integer with a leading zero byte: only the length tells it apart.
      {"385 bytes, leading zero", '\0' + f.key1},
      {"384 zero bytes", std::string(SignatureSize, '\0')},
      {"first byte changed", WithByteChanged(f.key1, 0)},
      {"middle byte changed", WithByteChanged(f.key1, SignatureSize / 2)},
      {"last byte changed", WithByteChanged(f.key1, SignatureSize - 1)},
      {"PSS padding", f.pss},
      {"PKCS#1 over SHA-1", f.sha1},
      {"PKCS#1 over SHA-512", f.sha512},
      {"a third key", f.other_key},
      {"hex text", f.hex},
      {"Base64 text", f.base64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(VerifyWithKey(f.manifest, c.signature, f.dev1));
    EXPECT_FALSE(VerifyWithKey(f.manifest, c.signature, f.dev2));
    EXPECT_EQ(VerifyManifestSignature(f.manifest, c.signature), 0);
  }
}

TEST_F(Signature, AnyChangeToTheSignedBytesIsRefused) {
  // The signed file is never normalised: line ends and trailing bytes count like any other byte.
  struct Case {
    const char* what;
    std::string data;
  };
  std::string first_line_crlf = f.manifest;
  // Only the first line end changes, giving a file with mixed line ends. insert throws if the
  // manifest has no LF at all.
  first_line_crlf.insert(first_line_crlf.find('\n'), "\r");
  const Case cases[] = {
      {"LF turned into CRLF", LfToCrLf(f.manifest)},
      {"first line ends in CRLF", first_line_crlf},
      {"trailing LF added", f.manifest + "\n"},
      {"trailing zero byte added", f.manifest + '\0'},
      {"last byte removed", f.manifest.substr(0, f.manifest.size() - 1)},
      {"leading LF added", "\n" + f.manifest},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Signature and key match in both calls, so only the changed data can cause the refusal.
    EXPECT_FALSE(VerifyWithKey(c.data, f.key1, f.dev1));
    EXPECT_FALSE(VerifyWithKey(c.data, f.key2, f.dev2));
  }
  // One verification per byte of the manifest, so no position escapes the signature. EXPECT
  // carries on after a failure, and the output names each byte that was wrongly accepted.
  for (size_t at = 0; at < f.manifest.size(); ++at) {
    EXPECT_FALSE(VerifyWithKey(WithByteChanged(f.manifest, at), f.key1, f.dev1)) << "byte " << at;
  }
}

// A plain TEST, because it needs no fixture files: it holds for whatever keys the build embeds and
// never skips.
TEST(TrustedKeys, IdsAreTheStartOfTheModulusHash) {
  for (const TrustedKey& key : TrustedKeys) {
    std::wstring id = key.key_id;
    SCOPED_TRACE(ToUtf8(id));
    ASSERT_EQ(id.size(), 8u);
    for (wchar_t c : id) EXPECT_TRUE((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'));
    Sha256Digest digest{};
    ASSERT_TRUE(Sha256Of(std::string_view(reinterpret_cast<const char*>(key.modulus.data()), key.modulus.size()), digest));
    // The id is the first 4 bytes of the modulus' SHA-256 as 8 lowercase hex digits, so replacing
    // a modulus means changing its id as well.
    EXPECT_EQ(ToUtf8(id), HexLower(digest.data(), digest.size()).substr(0, 8));
    // RSA-3072: the modulus' top bit is set; exponent 65537.
    EXPECT_GE(key.modulus[0], 0x80);
    EXPECT_EQ(key.exponent, (std::array<uint8_t, 3>{0x01, 0x00, 0x01}));
  }
}

TEST_F(Signature, DevelopmentBuildEmbedsTheDevelopmentKeysInOrder) {
  if (!TrustedKeysAreDevelopmentKeys) GTEST_SKIP() << OtherKeysEmbedded;
  // The order matters because VerifyManifestSignature reports a key by its position: swapped keys
  // would still verify but return 2 for the first signature.
  EXPECT_EQ(TrustedKeys[0].modulus, f.dev1.modulus);
  EXPECT_EQ(TrustedKeys[1].modulus, f.dev2.modulus);
}

TEST_F(Signature, VerifiesOnSeveralThreadsAtOnce) {
  // The pointers lead to the fixture and to a local string, both of which live until the threads
  // are joined.
  struct Check {
    const std::string* data;
    const std::string* signature;
    const TrustedKey* key;
    bool expected;
  };
  const std::string changed = WithByteChanged(f.manifest, 20);
  const Check checks[] = {
      {&f.manifest, &f.key1, &f.dev1, true},  {&f.manifest, &f.key2, &f.dev2, true},
      {&f.manifest, &f.key2, &f.dev1, false}, {&f.manifest, &f.pss, &f.dev1, false},
      {&changed, &f.key1, &f.dev1, false},
  };
  std::atomic<int> ready{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value, since the loop goes on changing it; everything else
    // is shared by reference. Each thread waits until all four have arrived, so that the
    // verifications really overlap.
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < 4) std::this_thread::yield();
      for (int round = 0; round < 20; ++round) {
        for (size_t i = 0; i < std::size(checks); ++i) {
          // Each thread starts at a different check: thread 3 runs 3, 4, 0, 1, 2. Accepted and
          // refused signatures thus mix at the same moment, and a result leaking between threads
          // would show.
          const Check& c = checks[(i + static_cast<size_t>(t)) % std::size(checks)];
          if (VerifyWithKey(*c.data, *c.signature, *c.key) != c.expected) wrong.fetch_add(1);
        }
      }
    });
  }
  // Joining comes before reading the count and before the locals used by the threads go out of
  // scope.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}
