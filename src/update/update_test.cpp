/*
 * Checks the update rules as tables of input and expected result, then the manifest side that
 * feeds them: how pack reads and writes the optional launcher key. The hosts come from the build
 * configuration, so the address cases hold for whichever hosts a build is given.
 */
#include <gtest/gtest.h>

#include "build_config.h"
#include "pack/pack.h"
#include "update/update.h"

namespace brisval::update {
namespace {

TEST(NewerVersion, ComparesDottedNumbersAsNumbers) {
  const struct {
    const char* offered;
    const char* ours;
    bool newer;
  } cases[] = {
      {"1.2.0", "1.1.8", true},
      {"1.1.10", "1.1.8", true},
      {"1.1.8", "1.1.8", false},
      {"1.1.8.0", "1.1.8", false},
      {"1.1.8.1", "1.1.8", true},
      {"2", "1.1.8", true},
      {"1.1", "1.1.8", false},
      {"1.1.7", "1.1.8", false},
      {"01.2.0", "1.1.8", true},
      {"1.10", "1.9.9", true},
      {"", "1.1.8", false},
      {"1..2", "1.1.8", false},
      {"1.2.0-beta", "1.1.8", false},
      {"v1.2.0", "1.1.8", false},
      {"1.2.", "1.1.8", false},
      {"+2.0", "1.1.8", false},
      {"9999999999.0", "1.1.8", false},
      {"1.2.0", "garbage", false},
  };
  for (const auto& c : cases) EXPECT_EQ(newerVersion(c.offered, c.ours), c.newer) << c.offered << " vs " << c.ours;
}

TEST(DownloadAddress, OnlyHttpsOnTheUpdateOrPrimaryHost) {
  const std::string primary(build::primaryHost);
  const std::string updateBase(build::updateBaseURL);  // https://<update host>:<port>
  // The refused addresses contain the primary host's name in places where it is not the host: in
  // the path, as the start of a longer name, after "@" or in the fragment. An empty port, a broken
  // percent escape, a space and a line break are refused even on the right host.
  const struct {
    std::string address;
    bool accepted;
  } cases[] = {
      {"https://" + primary + "/launcher", true},
      {"HTTPS://" + primary + ":8443/launcher/Brisval-1.2.0.dmg", true},
      {updateBase + "/launcher/", true},
      {"http://" + primary + "/launcher", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://evil.example/" + primary, false},
      {"https://" + primary + ".evil.example/", false},
      {"https://" + primary + "@evil.example/", false},
      {"https://evil.example#@" + primary, false},
      // libcurl reads the host after "@", a browser before the backslash.
      {"https://evil.example\\@" + primary + ":8443/new-launcher", false},
      {"https://evil.example\\@" + updateBase.substr(std::string_view("https://").size()) + "/new-launcher", false},
      {"https://" + primary + ":/launcher", false},
      {"https://" + primary + "/launcher%zz", false},
      {"https://" + primary + "/a b", false},
      {"https://" + primary + "/a\nb", false},
      {"", false},
      {"https://", false},
  };
  for (const auto& c : cases) EXPECT_EQ(downloadAddressAccepted(c.address), c.accepted) << c.address;
}

TEST(ManifestKey, IsReadWhenWellFormedAndIgnoredOtherwise) {
  // The object is left open after the sha256 value. Each case adds its launcher key, or nothing,
  // and the loop adds the closing brace.
  const std::string base = R"({"version":"7","file":"/packs/p.zip","size":1,"sha256":")" + std::string(64, 'a') + "\"";
  const struct {
    const char* launcher;
    const char* version;
    const char* url;
  } cases[] = {
      {R"(,"launcher":{"version":"1.2.0","url":"https://mc.example/l"})", "1.2.0", "https://mc.example/l"},
      {R"(,"LAUNCHER":{"Version":"1.2.0","URL":"https://mc.example/l"})", "1.2.0", "https://mc.example/l"},
      {R"(,"launcher":"1.2.0")", "", ""},
      {R"(,"launcher":{"version":1.2,"url":"https://mc.example/l"})", "", ""},
      {R"(,"launcher":null)", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // A launcher key of the wrong shape must not cost the player the pack: the release still
    // decodes and is valid, with both launcher fields empty. Key names match in any letter case.
    auto release = pack::decodeRelease(base + c.launcher + "}");
    ASSERT_TRUE(release) << c.launcher << ": " << release.error().message;
    EXPECT_TRUE(pack::validRelease(*release)) << c.launcher;
    EXPECT_EQ(release->LauncherVersion, c.version) << c.launcher;
    EXPECT_EQ(release->LauncherURL, c.url) << c.launcher;
  }

  // Without launcher fields the encoder writes no key at all; with them set, both survive encoding
  // and decoding.
  pack::Release release;
  release.Version = "7";
  release.File = "/packs/p.zip";
  release.Size = 1;
  release.SHA256 = std::string(64, 'a');
  EXPECT_EQ(pack::encodeRelease(release).find("launcher"), std::string::npos) << "no key unless set";
  release.LauncherVersion = "1.2.0";
  release.LauncherURL = "https://mc.example/l";
  auto again = pack::decodeRelease(pack::encodeRelease(release));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->LauncherVersion, "1.2.0");
  EXPECT_EQ(again->LauncherURL, "https://mc.example/l");
}

}  // namespace
}  // namespace brisval::update
