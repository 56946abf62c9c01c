// brisval-release publish: the manifest read back with the launcher's own
// manifest functions, and every refusal leaving a published folder as it
// was.
#include <gtest/gtest.h>

#include "servers.h"
#include "testkit.h"
#include "toolrun.h"

namespace brisval::releasetest {
namespace {

using testkit::readText;
using testkit::writeText;

class Publish : public ::testing::Test {
 protected:
  // A pack made by the tool from one mod with `content`, as dir/NAME.
  fs::path buildPack(const std::string& name, const std::string& version, const std::string& content) {
    fs::path mods = dir / ("mods-" + name);
    fs::create_directories(mods);
    writeText(mods / "a.jar", content);
    fs::path output = dir / name;
    ToolRun run = runTool({"build", "--mods", mods.string(), "--base-url", "https://mc.brisval.test:8443", "--version",
                           version, "-o", output.string()});
    if (run.status != 0) ADD_FAILURE() << run.err;
    return output;
  }

  ToolRun publish(const fs::path& pack, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"publish", pack.string(), "--root", root.string()};
    args.insert(args.end(), more.begin(), more.end());
    return runTool(args);
  }

  pack::Release manifest() {
    auto release = pack::decodeRelease(readText(root / "latest.json"));
    if (!release) ADD_FAILURE() << release.error().message;
    return release ? *release : pack::Release{};
  }

  // Every file below the published folder with its content.
  std::map<std::string, std::string> published() {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) out[entry.path().lexically_relative(root).string()] = readText(entry.path());
    }
    return out;
  }

  testkit::TempDir dir;
  const fs::path root = dir / "www";
};

TEST_F(Publish, WritesThePackThenTheManifest) {
  fs::path first = buildPack("brisval-7.1.mrpack", "7.1", "mod one");
  ToolRun run = publish(first, {"--server", "127.0.0.1:25565"});
  ASSERT_EQ(run.status, 0) << run.err;

  std::string bytes = readText(first);
  pack::Release release = manifest();
  EXPECT_TRUE(pack::validRelease(release));
  EXPECT_EQ(release.Version, "7.1");
  EXPECT_EQ(release.File, "/packs/brisval-7.1.mrpack");
  EXPECT_EQ(release.Size, static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(release.SHA256, pack::sha256Hex(bytes));
  EXPECT_EQ(release.Server, "127.0.0.1:25565");
  EXPECT_EQ(readText(root / "packs/brisval-7.1.mrpack"), bytes);
  // The web server runs as another user: everything must be readable by all.
  EXPECT_EQ(testkit::fileMode(root / "latest.json") & 0444, 0444u);
  EXPECT_EQ(testkit::fileMode(root / "packs/brisval-7.1.mrpack") & 0444, 0444u);
  EXPECT_EQ(testkit::fileMode(root / "packs") & 0555, 0555u);

  // The next release, with its version given, a public host name and no
  // ".new" leftovers; the old pack stays for players still downloading it.
  fs::path second = buildPack("brisval-7.2.mrpack", "ignored", "mod two");
  run = publish(second, {"--version", "7.2", "--server", "mc.example.net:25565"});
  ASSERT_EQ(run.status, 0) << run.err;
  release = manifest();
  EXPECT_EQ(release.Version, "7.2");
  EXPECT_EQ(release.File, "/packs/brisval-7.2.mrpack");
  EXPECT_EQ(release.Server, "mc.example.net:25565");
  auto files = published();
  EXPECT_EQ(files.size(), 3u);
  EXPECT_TRUE(files.count("packs/brisval-7.1.mrpack"));

  // Publishing the same pack again changes nothing; without --server the
  // manifest has no "server" at all.
  run = publish(second, {"--version", "7.2"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readText(root / "latest.json").find("server"), std::string::npos);
  EXPECT_EQ(published().size(), 3u);
}

TEST_F(Publish, EveryPublishTakesTheNextSerialAndItsOwnTime) {
  fs::path pack = buildPack("p.mrpack", "7.1", "mod one");
  // This very release as published before serials, by a clock that ran
  // ahead.
  ASSERT_EQ(publish(pack).status, 0);
  pack::Release served = manifest();
  served.Serial = 0;
  served.Published = "2099-06-01T00:00:00Z";
  writeText(root / "latest.json", pack::encodeRelease(served));

  struct Step {
    std::string what;
    std::vector<std::string> more;
    std::int64_t serial;
  };
  const std::vector<Step> steps = {
      {"the same release after one from a clock ahead", {}, 1},  {"the same pack again", {}, 2},
      {"with --serial on purpose", {"--serial", "40"}, 40},      {"after that", {}, 41},
      {"--serial lower than the served one", {"--serial=3"}, 3},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const std::string before = pack::publishedNow();
    ToolRun run = publish(pack, step.more);
    ASSERT_EQ(run.status, 0) << run.err;
    pack::Release release = manifest();
    EXPECT_EQ(release.Serial, step.serial);
    // Always this publish's own time: never one kept from a clock that ran
    // ahead.
    EXPECT_GE(release.Published, before);
    EXPECT_LE(release.Published, pack::publishedNow());
    EXPECT_NE(run.out.find(", serial " + std::to_string(step.serial) + ")"), std::string::npos) << run.out;
  }

  // A served manifest whose serial cannot be told: guessing could put the
  // new one below what players took, so only a given serial goes.
  for (std::string broken : {R"({"version": "7.1", "serial": "9"})", R"({"serial": 0})", "<html>"}) {
    SCOPED_TRACE(broken);
    writeText(root / "latest.json", broken);
    ToolRun run = publish(pack);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("give --serial N"), std::string::npos) << run.err;
    EXPECT_EQ(readText(root / "latest.json"), broken);
    ASSERT_EQ(publish(pack, {"--serial", "12"}).status, 0);
    EXPECT_EQ(manifest().Serial, 12);
  }
  for (std::string wrong : {"0", "-1", "x", "1.5", "", "99999999999999999999"}) {
    SCOPED_TRACE(wrong);
    ToolRun run = publish(pack, {"--serial", wrong});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("give a whole number from 1 up"), std::string::npos) << run.err;
    EXPECT_EQ(manifest().Serial, 12);
  }
}

TEST_F(Publish, RefusalsLeaveThePublishedFolderAlone) {
  fs::path good = buildPack("p.mrpack", "7.1", "mod one");
  ASSERT_EQ(publish(good, {"--server", "127.0.0.1:25565"}).status, 0);
  const auto before = published();

  fs::create_directories(dir / "other");
  fs::path samePackName = buildPack("other/p.mrpack", "7.2", "mod two");
  fs::path spaced = dir / "my pack.mrpack";
  fs::copy_file(good, spaced);
  Json noVersion = indexJson(Json::array({modJson("mods/a.jar", "x", "https://mc.brisval.test:8443/mods/a.jar")}));
  noVersion.erase("versionId");
  fs::path unversioned = dir / "unversioned.mrpack";
  writeText(unversioned, testservers::zipArchive({{"modrinth.index.json", noVersion.dump()}}));
  Json incompatible = noVersion;
  incompatible["dependencies"]["minecraft"] = "1.20.1";
  fs::path refused = dir / "refused.mrpack";
  writeText(refused, testservers::zipArchive({{"modrinth.index.json", incompatible.dump()}}));
  testservers::ZipEntry filler{"overrides/filler.bin", noise(pack::maxPackSize)};
  filler.stored = true;
  fs::path big = dir / "big.mrpack";
  writeText(big, testservers::zipArchive({{"modrinth.index.json", noVersion.dump()}, filler}));

  struct Case {
    std::string name;
    fs::path pack;
    std::vector<std::string> more;
    std::string expect;
  };
  const std::string skipped = "the launcher would skip this address";
  std::vector<Case> cases{
      {"over 20 MiB", big, {"--version", "9"}, "at most 20 MiB"},
      {"a pack the launcher refuses", refused, {"--version", "9"}, "refused: the launcher would not install"},
      {"no version anywhere", unversioned, {}, "no \"versionId\"; give --version"},
      {"another pack under a published name", samePackName, {}, "already holds a different pack"},
      {"a name that is no plain URL segment", spaced, {}, "may use only letters, digits"},
  };
  for (std::string server : {"localhost:25565", "[::1]:25565", "mc.example.net", "mc.example.net:0",
                             "mc.example.net:65536", "mc.example.net:025565", "mc.example.net:25565 ", "-x.net:1"}) {
    cases.push_back({"--server " + server, good, {"--server", server}, skipped});
  }
  for (std::string voice : {"localhost:24454", "voice.example.net", "voice.example.net:0"}) {
    cases.push_back({"--voice " + voice, good, {"--voice", voice}, "would check the game server's host instead"});
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolRun run = publish(c.pack, c.more);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.expect), std::string::npos) << run.err;
    EXPECT_EQ(published(), before);
  }
}

// The voice chat's address goes into the manifest, and check --fetch pings
// it as the launcher does; its silence is reported, never a refusal.
TEST_F(Publish, NamesTheVoiceServerAndCheckPingsIt) {
  using Behaviour = testkit::VoiceServer::Behaviour;
  fs::path pack = buildPack("p.mrpack", "7.1", "mod one");
  struct Case {
    Behaviour behaviour;
    std::string said;
  } cases[] = {
      {Behaviour::echo, ": answered the UDP ping in "},
      {Behaviour::silent, ": no answer to the UDP ping ("},
  };
  for (const auto& c : cases) {
    testkit::VoiceServer voice(c.behaviour);
    ASSERT_EQ(publish(pack, {"--server", "127.0.0.1:25565", "--voice", voice.address()}).status, 0);
    EXPECT_EQ(manifest().Voice, voice.address());
    ToolRun run = runTool({"check", "--root", root.string(), "--fetch"});
    EXPECT_NE(run.out.find("voice chat " + voice.address() + c.said), std::string::npos) << run.out << run.err;
    EXPECT_EQ(voice.requests(), c.behaviour == Behaviour::echo ? 1 : 3);
  }
  ToolRun run = runTool({"check", "--root", root.string()});
  EXPECT_EQ(run.out.find("voice chat"), std::string::npos) << "only --fetch goes to the network";

  // A manifest written by hand may name a voice server the launcher skips.
  pack::Release handMade = manifest();
  handMade.Voice = "localhost:24454";
  writeText(root / "latest.json", pack::encodeRelease(handMade));
  run = runTool({"check", "--root", root.string()});
  EXPECT_NE(run.err.find("\"voice\" \"localhost:24454\": not HOST:PORT the launcher can use; it checks the game "
                         "server's host on port 24454 instead"),
            std::string::npos)
      << run.err;
}

TEST_F(Publish, NamesTheNewestLauncherOnlyAsTheLauncherWouldShowIt) {
  fs::path pack = buildPack("brisval-8.mrpack", "8", "mod");
  const std::string page = "https://mc.brisval.test/launcher/";
  ASSERT_EQ(publish(pack, {"--launcher-version", "1.2.0", "--launcher-url", page}).status, 0);
  EXPECT_EQ(manifest().LauncherVersion, "1.2.0");
  EXPECT_EQ(manifest().LauncherURL, page);
  EXPECT_NE(readText(root / "latest.json").find("\"launcher\": {"), std::string::npos);

  auto before = published();
  const struct {
    std::vector<std::string> more;
    std::string expect;
  } cases[] = {
      {{"--launcher-version", "1.2.0"}, "together"},
      {{"--launcher-url", page}, "together"},
      {{"--launcher-version", "1.2-beta", "--launcher-url", page}, "dotted numbers"},
      {{"--launcher-version", "1.2.0", "--launcher-url", "http://mc.brisval.test/launcher/"}, "only https"},
      {{"--launcher-version", "1.2.0", "--launcher-url", "https://elsewhere.example/launcher/"}, "only https"},
      {{"--launcher-version", "1.2.0", "--launcher-url", "https://evil.example\\@mc.brisval.test/launcher/"},
       "written plainly"},
  };
  for (const auto& c : cases) {
    ToolRun run = publish(pack, c.more);
    EXPECT_EQ(run.status, 1) << c.expect;
    EXPECT_NE(run.err.find(c.expect), std::string::npos) << run.err;
    EXPECT_EQ(published(), before);
  }
}

}  // namespace
}  // namespace brisval::releasetest
