// The honest road against real nginx with the example configuration: a
// release published in a folder, fetched, downloaded, resumed and installed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "fixture.h"
#include "servers.h"
#include "testkit.h"

namespace brisval::pack {
namespace {

using packtest::indexJson;
using packtest::Mod;
using testkit::readText;
using testkit::writeText;
using testservers::NginxServer;
using testservers::zipArchive;
using testservers::ZipEntry;

// gtest builds a new fixture for each test, so every test starts with its own folders, its own
// nginx and an empty cache.
class Nginx : public ::testing::Test {
 protected:
  // The constructor body runs after the members are built, so nginx has already been given `site`
  // when these folders are made.
  Nginx() {
    fs::create_directories(site / "packs");
    fs::create_directories(site / "mods");
  }

  // Publishes `pack` as the current release.
  Release publish(const std::string& pack, const std::string& name = "pack-3.zip") {
    // The size and digest in the manifest are computed from the very bytes written here, so the
    // two agree. The pack is written before latest.json, so the manifest never names a file that
    // is not there yet.
    writeText(site / "packs" / name, pack);
    Release release{"3.0", "/packs/" + name, static_cast<std::int64_t>(pack.size()), sha256Hex(pack), ""};
    writeText(site / "latest.json", encodeRelease(release));
    return release;
  }

  // Reads the access log anew on each call and keeps its order, so front and back mean oldest and
  // newest. The URI must match exactly.
  std::vector<NginxServer::Logged> logFor(const std::string& uri) {
    std::vector<NginxServer::Logged> out;
    for (const auto& line : nginx.accessLog()) {
      if (line.uri == uri) out.push_back(line);
    }
    return out;
  }

  // Members are built in this order and destroyed in reverse: the paths need `home`, nginx needs
  // `site`, and nginx is gone before `home` is.
  testkit::TempDir home;
  const fs::path site = home / "site";
  const fs::path root = home / "data";
  NginxServer nginx{site};
  std::unique_ptr<http::Client> client = packtest::launcherClient();
};

TEST_F(Nginx, PublishedReleaseIsFetchedDownloadedAndInstalled) {
  std::vector<Mod> mods;
  for (std::string name : {"a.jar", "b.jar", "c.jar"}) {
    // The first letter of the name is the seed, so the jars differ in content and a mix-up between
    // them would show in the comparison at the end.
    std::string content = packtest::randomBytes(300000, static_cast<unsigned>(name[0]));
    writeText(site / "mods" / name, content);
    mods.push_back({"mods/" + name, content, {nginx.url("/mods/" + name)}});
  }
  // The public host name resolves nowhere here: only its direct alias works.
  mods[1].downloads = {"https://" + std::string(build::primaryHost) + ":" + std::to_string(nginx.port()) +
                       "/mods/b.jar"};
  // A source that is missing costs its three tries, then the next one serves.
  mods[2].downloads.insert(mods[2].downloads.begin(), nginx.url("/old/c.jar"));
  // The index is built from `mods` at this point, so the download lists have to be changed before
  // it. Entries under overrides/ land in the game folder without that prefix, so
  // overrides/options.txt becomes game/options.txt.
  std::string pack = zipArchive({
      {"modrinth.index.json", indexJson(mods)},
      {"overrides/config/big.bin", packtest::randomBytes(3 << 20), ZipEntry::Kind::file, true},
      {"overrides/options.txt", "lang:ru_ru\n"},
  });
  publish(pack);

  // Both runs make the same calls on the same `root`; the request counts after the loop tell
  // whether the second one reused what the first left behind.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    auto release = fetchRelease(*client, nginx.url(""));
    ASSERT_TRUE(release.ok()) << release.error().message;
    EXPECT_EQ(release->Version, "3.0");
    auto bytes = downloadPack(*client, nginx.url(""), root / "cache", *release, {}, packtest::fast);
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;
    EXPECT_EQ(*bytes, pack);
    auto st = installPack(*client, root, *release, *bytes, {}, packtest::fast);
    ASSERT_TRUE(st.ok()) << st.error().message;
  }
  for (const auto& mod : mods) EXPECT_EQ(readText(root / "game" / mod.path), mod.content);
  EXPECT_EQ(readText(root / "game/options.txt"), "lang:ru_ru\n");
  EXPECT_EQ(readText(root / "cache/pack-3.zip"), pack);

  // The second run found the pack in the cache and every mod in place.
  EXPECT_EQ(logFor("/latest.json").size(), 2u);
  ASSERT_EQ(logFor("/packs/pack-3.zip").size(), 1u);
  EXPECT_EQ(logFor("/packs/pack-3.zip")[0].status, 200);
  // An empty range together with status 200 means the pack was fetched whole, not resumed.
  EXPECT_EQ(logFor("/packs/pack-3.zip")[0].range, "");
  EXPECT_EQ(logFor("/mods/a.jar").size(), 1u);
  EXPECT_EQ(logFor("/mods/b.jar").size(), 1u);
  EXPECT_EQ(logFor("/old/c.jar").size(), 3u);
  EXPECT_EQ(logFor("/mods/c.jar").size(), 1u);
}

// The first download runs in a process of its own, because SIGKILL gives it no chance to clean up
// or flush and would otherwise take the test down with it.
TEST_F(Nginx, ADownloadKilledHalfWayIsResumedByTheNextRun) {
  const std::string pack = packtest::randomBytes(8 << 20, 7);
  Release release = publish(pack);
  const fs::path path = root / "cache/pack-3.zip";
  // The digest is part of the name of the partial file, so bytes held for one release are not
  // continued with those of another that has the same file name.
  const fs::path part = root / ("cache/pack-3.zip." + release.SHA256 + ".part");
  fs::create_directories(root / "cache");

  // Multiplying first keeps the integer division precise: 8388608 * 6 / 10 gives 5033164.
  const std::int64_t killAt = release.Size * 6 / 10;
  testkit::Process fetcher({PACK_FETCH_BINARY, nginx.url(release.File), path.string(), std::to_string(release.Size),
                            release.SHA256, std::to_string(killAt)});
  auto status = fetcher.wait(std::chrono::seconds(60));
  // WTERMSIG means something only when WIFSIGNALED is true, hence the order. A helper that
  // finishes normally fails here too.
  ASSERT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << fetcher.drainStderr();
  const auto held = static_cast<std::int64_t>(fs::file_size(part));
  // The file may hold more than `killAt`, so the later checks use the measured size.
  ASSERT_GE(held, killAt);
  ASSERT_LT(held, release.Size);
  EXPECT_EQ(readText(part), pack.substr(0, static_cast<size_t>(held)));

  auto bytes = downloadPack(*client, nginx.url(""), root / "cache", release, {}, packtest::fast);
  ASSERT_TRUE(bytes.ok()) << bytes.error().message;
  EXPECT_EQ(*bytes, pack);
  EXPECT_FALSE(fs::exists(part));
  auto log = logFor("/packs/pack-3.zip");
  ASSERT_FALSE(log.empty());
  // The newest log line is the resumed request. With 5,100,000 bytes held, it would ask for
  // "bytes=5100000-" and be sent the remaining 3,288,608 with status 206.
  EXPECT_EQ(log.back().range, "bytes=" + std::to_string(held) + "-");
  EXPECT_EQ(log.back().status, 206);
  EXPECT_EQ(log.back().bytesSent, release.Size - held);
}

TEST_F(Nginx, AServerThatDiesMidDownloadIsResumedWhenItIsBack) {
  // The largest pack allowed leaves the most still to send when the server is killed.
  const std::string pack = packtest::randomBytes(maxPackSize, 9);
  Release release = publish(pack);
  const fs::path part = root / ("cache/pack-3.zip." + release.SHA256 + ".part");
  bool killed = false;
  auto failed = downloadPack(
      *client, nginx.url(""), root / "cache", release,
      [&](const std::string&) {
        // Far less than the pack is in flight when the server goes away.
        if (!killed) nginx.kill();
        killed = true;
      },
      packtest::fast);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().message.starts_with("не удалось скачать сборку (повторный запуск продолжит загрузку): "))
      << failed.error().message;
  const auto held = static_cast<std::int64_t>(fs::file_size(part));
  ASSERT_GT(held, 0);
  ASSERT_LT(held, release.Size);

  // How many lines the failed download left in the log is not assumed. The count taken before the
  // restart is also the index of the first line after it.
  const size_t loggedBefore = logFor("/packs/pack-3.zip").size();
  nginx.restart();
  auto bytes = downloadPack(*client, nginx.url(""), root / "cache", release, {}, packtest::fast);
  ASSERT_TRUE(bytes.ok()) << bytes.error().message;
  EXPECT_EQ(*bytes, pack);
  // The first request to the server that is back resumes from what was held
  // (a slow machine may need one more attempt after it).
  auto log = logFor("/packs/pack-3.zip");
  // Guards the index used next, which is valid only if a new request was logged.
  ASSERT_GT(log.size(), loggedBefore);
  EXPECT_EQ(log[loggedBefore].range, "bytes=" + std::to_string(held) + "-");
}

}  // namespace
}  // namespace brisval::pack
