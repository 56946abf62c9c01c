// The release manifest as the launcher fetches it from a real HTTPS server.
#include <gtest/gtest.h>

#include "fixture.h"
#include "servers.h"

namespace brisval::pack {
namespace {

using testservers::Answer;
using testservers::FaultServer;

// The tests in this file fetch only the manifest, so no pack has to hash to this value. It only
// needs the shape the rules accept: 64 characters of lower-case hex.
const std::string digest64(64, 'a');

std::string manifest(const std::string& version, const std::string& file, std::int64_t size,
                     const std::string& sha256) {
  // The last field, the server, stays empty. Nothing is checked here, so a case can put a broken
  // value into otherwise well-formed JSON and have it judged by fetchRelease.
  return encodeRelease({version, file, size, sha256, ""});
}

TEST(FetchRelease, AppliesTheValidityRules) {
  struct Case {
    const char* what;
    std::string body;
    // An empty `{}` in a row gives ErrorKind{}, which the loop compares against to tell valid rows
    // from broken ones.
    ErrorKind kind;  // the rule broken; none for a valid manifest
  };
  // Sizes are tested on both sides of each limit: 1 and 20971520 (20 * 1024 * 1024) pass, 0 and
  // 20971521 fail. The digest that climbs out is 17 + 47 = 64 characters long, so a length check
  // alone would let it through; its characters must be checked too. The row with missing keys
  // lacks size, file and digest at once, and the size rule is the one expected to be reported.
  const std::vector<Case> cases = {
      {"size 1", manifest("7", "/packs/p.zip", 1, digest64), {}},
      {"size 20 MiB", manifest("7", "/packs/p.zip", 20971520, digest64), {}},
      {"size 0", manifest("7", "/packs/p.zip", 0, digest64), errorkind::releaseSize},
      {"size 20 MiB + 1", manifest("7", "/packs/p.zip", 20971521, digest64), errorkind::releaseSize},
      {"negative size", manifest("7", "/packs/p.zip", -5, digest64), errorkind::releaseSize},
      {"digest of 63", manifest("7", "/packs/p.zip", 10, std::string(63, 'a')), errorkind::releaseDigest},
      {"digest of 65", manifest("7", "/packs/p.zip", 10, std::string(65, 'a')), errorkind::releaseDigest},
      {"upper-case digest", manifest("7", "/packs/p.zip", 10, std::string(64, 'A')), errorkind::releaseDigest},
      {"digest of 64 other bytes", manifest("7", "/packs/p.zip", 10, std::string(64, '*')), errorkind::releaseDigest},
      {"digest that climbs out of the cache",
       manifest("7", "/packs/p.zip", 10, "/../../../../../x" + std::string(47, 'a')), errorkind::releaseDigest},
      {"file naming the folder itself", manifest("7", "/packs/.", 10, digest64), errorkind::releaseFileName},
      {"file of slashes only", manifest("7", "/", 10, digest64), errorkind::releaseFileName},
      {"backslash in the cache name", manifest("7", "/packs/a\\b.zip", 10, digest64), errorkind::releaseFileName},
      {"control character in the cache name", manifest("7", "/packs/a\tb.zip", 10, digest64),
       errorkind::releaseFileName},
      {"no version", manifest("", "/packs/p.zip", 10, digest64), errorkind::releaseNoVersion},
      {"no file", manifest("7", "", 10, digest64), errorkind::releasePath},
      {"file without leading slash", manifest("7", "packs/p.zip", 10, digest64), errorkind::releasePath},
      {"file with ..", manifest("7", "/packs/../p.zip", 10, digest64), errorkind::releasePathDots},
      {".. inside a name", manifest("7", "/packs/a..b", 10, digest64), errorkind::releasePathDots},
      {"missing keys", R"({"version":"7"})", errorkind::releaseSize},
  };
  FaultServer server;
  auto client = packtest::launcherClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round serves its own body under the same path, so the cases have to run one after
    // another.
    server.serve("/latest.json", c.body);
    auto release = fetchRelease(*client, server.url(""));
    if (c.kind == ErrorKind{}) {
      // The streamed text is evaluated only when the check fails, so error() is not touched on a
      // release that is ok.
      EXPECT_TRUE(release.ok()) << release.error().message;
    } else {
      // ASSERT leaves the whole test at this point, which keeps error() from being read on a
      // release that was wrongly accepted.
      ASSERT_FALSE(release.ok());
      // The message is the same for every broken rule, so only the kind checked next shows which
      // rule rejected the manifest.
      EXPECT_EQ(release.error().message, "неверный манифест сборки");
      EXPECT_TRUE(hasKind(release.error(), c.kind)) << release.error().kind.name;
    }
  }
}

TEST(FetchRelease, ReadsTheFieldsAndAsksForPlainBytes) {
  FaultServer server;
  auto client = packtest::launcherClient();
  struct Case {
    const char* what;
    std::string body;
    // The Server value expected after decoding, empty when the manifest has no such key.
    std::string server;
  };
  // The rows fix how lenient decoding is: unknown keys such as "extra" are skipped, key names
  // match in any letter case, and text after the closing brace does not spoil the value before it.
  const std::vector<Case> cases = {
      {"with server",
       R"({"version":"1.4","file":"/packs/p.zip","size":99,"sha256":")" + digest64 +
           R"(","server":"play.example:25570","extra":[1,2]})",
       "play.example:25570"},
      {"without server", R"({"version":"1.4","file":"/packs/p.zip","size":99,"sha256":")" + digest64 + R"("})", ""},
      {"keys in other letter case",
       R"({"Version":"1.4","FILE":"/packs/p.zip","Size":99,"sha256":")" + digest64 + R"("})", ""},
      {"text after the value",
       R"({"version":"1.4","file":"/packs/p.zip","size":99,"sha256":")" + digest64 + R"("} trailing {garbage)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.serve("/latest.json", c.body);
    auto release = fetchRelease(*client, server.url(""));
    ASSERT_TRUE(release.ok()) << release.error().message;
    EXPECT_EQ(release->Version, "1.4");
    EXPECT_EQ(release->File, "/packs/p.zip");
    EXPECT_EQ(release->Size, 99);
    EXPECT_EQ(release->SHA256, digest64);
    EXPECT_EQ(release->Server, c.server);
  }
  // "identity" asks the server to send the body without compression. The check runs after the
  // loop, over the requests the server recorded for this path.
  for (const auto& seen : server.requests("/latest.json")) EXPECT_EQ(seen.acceptEncoding, "identity");
}

TEST(FetchRelease, ReadsAtMost16KiB) {
  // The JSON is 50 + 64 + 2 = 116 bytes long. Leading spaces are legal in JSON, so they can move
  // its end: 16268 of them put the closing brace at byte 16,384, and 16269 push it to byte 16,385.
  const std::string value = R"({"version":"1","file":"/p.zip","size":5,"sha256":")" + digest64 + R"("})";
  FaultServer server;
  auto client = packtest::launcherClient();

  // The value ends exactly at byte 16,384; what follows is never read.
  server.serve("/latest.json", std::string(16384 - value.size(), ' ') + value + std::string(100000, ' '));
  // The whole body is 116,384 bytes, so success also shows that a body over the limit is no error
  // in itself, as long as the value fits.
  auto fits = fetchRelease(*client, server.url(""));
  EXPECT_TRUE(fits.ok()) << fits.error().message;

  // One byte later and the value is cut: the decoder's error, not wrapped.
  server.serve("/latest.json", std::string(16385 - value.size(), ' ') + value);
  auto cut = fetchRelease(*client, server.url(""));
  ASSERT_FALSE(cut.ok());
  EXPECT_TRUE(hasKind(cut.error(), errorkind::json)) << cut.error().message;
  // A manifest that cannot be decoded must stay distinct from one that decodes but breaks a rule,
  // so the text used for broken rules must not appear.
  EXPECT_EQ(cut.error().message.find("неверный манифест"), std::string::npos);
}

TEST(FetchRelease, ReportsEachKindOfFailure) {
  FaultServer server;
  auto client = packtest::launcherClient();
  struct Case {
    const char* what;
    // Scripted answers handed to the server along with the body; empty when the body alone makes
    // the case.
    std::vector<Answer> script;
    std::string body;
    std::string prefix;  // the error text starts with this
  };
  // For 404 and 500 the body is valid JSON, yet the HTTP status is what gets reported. A size of
  // "5" or 5.5 already fails in the decoder. A bare null decodes without error but fills no field,
  // so it fails the validity rules instead.
  const std::vector<Case> cases = {
      {"not found", {Answer::status(404)}, "{}", "проверка обновлений: HTTP 404"},
      {"server error", {Answer::status(500)}, "{}", "проверка обновлений: HTTP 500"},
      {"not JSON", {}, "<html>", "JSON: "},
      {"empty body", {}, "", "JSON: "},
      {"size as text", {}, R"({"version":"1","file":"/p","size":"5","sha256":")" + digest64 + R"("})", "JSON: "},
      {"size with a fraction",
       {},
       R"({"version":"1","file":"/p","size":5.5,"sha256":")" + digest64 + R"("})",
       "JSON: "},
      {"an array", {}, "[1,2]", "JSON: "},
      {"null", {}, "null", "неверный манифест сборки"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.serve("/latest.json", c.body, c.script);
    auto release = fetchRelease(*client, server.url(""));
    ASSERT_FALSE(release.ok());
    EXPECT_TRUE(release.error().message.starts_with(c.prefix)) << release.error().message;
  }

  // The inner server takes a port and gives it up when its block ends, which leaves a port number
  // that nothing in this test listens on any more. The first value is only a placeholder and is
  // overwritten inside the block.
  int closedPort = server.port();
  {
    FaultServer other;
    closedPort = other.port();
  }
  // With no server there is no HTTP status to report, so this failure has its own opening text,
  // different from the "HTTP 404" form.
  auto unreachable = fetchRelease(*client, "https://127.0.0.1:" + std::to_string(closedPort));
  ASSERT_FALSE(unreachable.ok());
  EXPECT_TRUE(unreachable.error().message.starts_with("не удалось проверить обновления: "))
      << unreachable.error().message;
}

}  // namespace
}  // namespace brisval::pack
