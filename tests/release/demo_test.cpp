// The demo release (scripts/make-demo-release) installed by the launcher's
// own functions from real nginx, and the server list writer behind its
// servers.dat.
#include <gtest/gtest.h>

#include "build_config.h"
#include "clientsetup/clientsetup.h"
#include "servers.h"
#include "testkit.h"
#include "toolrun.h"

namespace brisval::releasetest {
namespace {

using testkit::readText;

// The map is taken by value so that the two entries can be added. They replace whatever the caller
// passed under the same names, so a test that needs another tool path must call runProgram
// directly, as ToolMissingIsReported does.
ToolRun makeDemoRelease(const fs::path& root, std::map<std::string, std::string> env = {}) {
  env["BRISVAL_RELEASE_TOOL"] = releaseTool().string();
  env["BRISVAL_BUILD_DIR"] = BRISVAL_BINARY_DIR;
  return runProgram({std::string(BRISVAL_SOURCE_DIR) + "/scripts/make-demo-release", root.string()}, env);
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The bytes of the files below `dir`, by relative path.
std::map<std::string, std::string> tree(const fs::path& dir) {
  // Keying by relative path makes two trees comparable whatever order the folders are read in.
  // Folders themselves are not recorded, so an extra empty one would go unnoticed.
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) out[entry.path().lexically_relative(dir).string()] = readText(entry.path());
  }
  return out;
}

TEST(DemoRelease, InstallsWithTheLauncherFunctions) {
  testkit::TempDir dir;
  const fs::path www = dir / "www";
  fs::create_directories(www);
  // The server starts on a still empty folder because the release needs its port: the mod
  // addresses written into the pack contain it. The script therefore runs second and fills the
  // folder while nginx is up.
  testservers::NginxServer nginx(www);
  // The public host on nginx's port: the launcher fetches the mods from the
  // direct host 127.0.0.1 on the same port.
  std::string port = std::to_string(nginx.port());
  ToolRun run = makeDemoRelease(www, {{"BRISVAL_DEMO_BASE_URL", "https://mc.brisval.test:" + port}});
  ASSERT_EQ(run.status, 0) << run.err;

  auto client = launcherClient();
  const fs::path data = dir / "data";
  // Signed with the development key, as the development launcher requires.
  auto release = pack::fetchRelease(*client, nginx.url(""), pack::ReleaseTrust{build::releaseKeys, {}});
  ASSERT_TRUE(release.ok()) << release.error().message;
  EXPECT_EQ(release->Version, "demo-1");
  EXPECT_EQ(release->Server, "127.0.0.1:25565");
  // The steps run in the launcher's order and each feeds the next: the release names the pack to
  // download, and the downloaded pack is what gets installed. Each result is asserted before it is
  // dereferenced.
  auto archive = pack::downloadPack(*client, nginx.url(""), data / "cache", *release, {});
  ASSERT_TRUE(archive.ok()) << archive.error().message;
  auto installed = pack::installPack(*client, data, *release, *archive, {}, fast);
  ASSERT_TRUE(installed.ok()) << installed.error().message;

  const fs::path game = data / "game";
  auto mods = tree(game / "mods");
  // The loop below walks only over what was installed, so without this count a missing mod would
  // pass unseen.
  EXPECT_EQ(mods.size(), 5u);
  for (const auto& [name, content] : mods) {
    EXPECT_EQ(content, readText(www / "mods" / name)) << name;
    EXPECT_GE(content.size(), 2048u) << name;
  }
  // Every mod must be served at the first request that reaches nginx. A 404 hidden by a later
  // successful source would still install, and only the log shows it.
  for (const auto& entry : nginx.accessLog()) {
    if (entry.uri.starts_with("/mods/")) {
      EXPECT_EQ(entry.status, 200) << entry.uri;
    }
  }

  // Each expected line includes its line break, so "renderDistance:8" cannot be satisfied by a
  // longer value such as 80.
  std::string options = readText(game / "options.txt");
  for (const char* line : {"renderDistance:8\n", "key_key.voice_chat:key.keyboard.v\n",
                           "key_key.backpacked.open_management:key.keyboard.v\n"}) {
    EXPECT_TRUE(contains(options, line)) << line;
  }
  EXPECT_TRUE(fs::is_regular_file(game / "config/brisval-demo.toml"));

  // The launcher's own server list edits find the demo's entries: the old
  // name and the public host of its entry, and leave the player's alone.
  using clientsetup::nbtStringTag;
  std::string servers = readText(game / "servers.dat");
  // The edits are chained, the second working on the result of the first, so the checks on the
  // final list cover both. nbtStringTag gives a whole tag with its name, so an address cannot be
  // confused with the same text in a name.
  std::string renamed = clientsetup::updatedServerList(servers);
  EXPECT_TRUE(contains(renamed, nbtStringTag("name", "Brisval Craft")));
  std::string pointed = clientsetup::localServerList(renamed, "", "127.0.0.1:25565");
  EXPECT_TRUE(contains(pointed, nbtStringTag("ip", "127.0.0.1:25565")));
  EXPECT_FALSE(contains(pointed, nbtStringTag("ip", "mc.brisval.test")));
  EXPECT_TRUE(contains(pointed, nbtStringTag("name", "Мой сервер")));
  EXPECT_TRUE(contains(pointed, nbtStringTag("ip", "play.example.net")));
}

TEST(DemoRelease, PointsAtThePublicHostAndRepeatsExactly) {
  // No environment is passed, so the script falls back to its own base URL, the public host on
  // port 8443 that the download addresses are compared with.
  testkit::TempDir dir;
  ToolRun run = makeDemoRelease(dir / "www");
  ASSERT_EQ(run.status, 0) << run.err;
  auto first = tree(dir / "www");

  auto release = pack::decodeRelease(first.at("latest.json"));
  ASSERT_TRUE(release.ok());
  EXPECT_EQ(release->File, "/packs/brisval-demo-1.mrpack");
  auto archive = pack::PackArchive::open(first.at("packs/brisval-demo-1.mrpack"));
  ASSERT_TRUE(archive.ok()) << archive.error().message;
  ASSERT_EQ(archive->index().Files.size(), 5u);
  for (const auto& file : archive->index().Files) {
    ASSERT_EQ(file.Downloads.size(), 1u);
    // The plain concatenation holds because the demo's file names contain nothing that needs
    // escaping. The same path, which is relative to the web root, is then the key to look up in
    // the tree.
    EXPECT_EQ(file.Downloads[0], "https://mc.brisval.test:8443/" + file.Path);
    EXPECT_TRUE(first.count(file.Path)) << file.Path;
  }

  // The second run writes over the first in the same folder. Comparing the whole trees, the
  // manifest included, shows that nothing depends on the time or on files already there, and that
  // no leftovers are added.
  run = makeDemoRelease(dir / "www");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(tree(dir / "www"), first);
}

TEST(DemoRelease, ToolMissingIsReported) {
  testkit::TempDir dir;
  // makeDemoRelease would overwrite BRISVAL_RELEASE_TOOL with the real tool, so the script is
  // started directly.
  ToolRun run = runProgram({std::string(BRISVAL_SOURCE_DIR) + "/scripts/make-demo-release", (dir / "www").string()},
                           {{"BRISVAL_RELEASE_TOOL", (dir / "none").string()}});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(contains(run.err, "no release tool")) << run.err;
  // The script has to look for the tool before it creates anything, so a failed start leaves no
  // half-made web root.
  EXPECT_FALSE(fs::exists(dir / "www"));
}

TEST(ServersDat, WritesTheGameServerList) {
  testkit::TempDir dir;
  ToolRun run = runTool({"servers-dat", "-o", (dir / "servers.dat").string(), "Мой=b.c:1", "a=b=c.d"});
  ASSERT_EQ(run.status, 0) << run.err;
  using namespace std::string_literals;
  // Root compound without a name, holding the list "servers" of two
  // compounds, each a "name" and an "ip" string and an end tag.
  std::string expected = "\x0a\x00\x00"s +                             // root compound, name ""
                         "\x09\x00\x07servers\x0a\x00\x00\x00\x02"s +  // list "servers" of 2 compounds
                         "\x08\x00\x04name\x00\x06Мой"s +              // name "Мой" (6 bytes)
                         "\x08\x00\x02ip\x00\x05"s + "b.c:1"s +        // ip "b.c:1"
                         "\x00"s +                                     // end of the entry
                         "\x08\x00\x04name\x00\x03"s + "a=b"s +        // name "a=b": split at the last "="
                         "\x08\x00\x02ip\x00\x03"s + "c.d"s +          // ip "c.d"
                         "\x00"s +                                     // end of the entry
                         "\x00"s;                                      // end of the root
  // The expected bytes are std::string literals because they contain zeros, at which a C string
  // would end. Values such as "b.c:1" stand in a literal of their own: a hex escape takes in all
  // hex digits that follow, so "\x05b" would be read as one character.
  EXPECT_EQ(readText(dir / "servers.dat"), expected);

  // The three cases lack the separator, the name and the address in turn. All are wrong usage,
  // hence status 2, and must be found before the output file is created.
  for (const char* bad : {"no-equals-sign", "=b.c:1", "name="}) {
    SCOPED_TRACE(bad);
    run = runTool({"servers-dat", "-o", (dir / "bad.dat").string(), bad});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(contains(run.err, "NAME=HOST:PORT")) << run.err;
    EXPECT_FALSE(fs::exists(dir / "bad.dat"));
  }
}

TEST(Help, EveryCommandHasOne) {
  for (const char* command : {"build", "check", "publish", "keygen", "sign", "servers-dat"}) {
    SCOPED_TRACE(command);
    for (const char* flag : {"--help", "-h"}) {
      ToolRun run = runTool({command, flag});
      EXPECT_EQ(run.status, 0);
      // The space after the command name makes the match exact, so the help of a command with a
      // longer name would not pass.
      EXPECT_TRUE(run.out.starts_with("Usage: brisval-release " + std::string(command) + " ")) << run.out;
    }
  }
  ToolRun run = runTool({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(contains(run.out, "servers-dat")) << run.out;

  // Here args is everything after the tool's name, and expect is a part of the message on the
  // error stream.
  struct Case {
    std::vector<std::string> args;
    const char* expect;
  };
  // The files named here are never created by the test. Each call must still end with 2 and not
  // with the 1 of an unreadable file, so the arguments have to be checked before any file is
  // opened. The rows for check also show that it takes either a pack file or --root, and
  // --public-key only with the latter.
  const std::vector<Case> wrong{
      {{}, "Usage: brisval-release COMMAND"},
      {{"deploy"}, "unknown command \"deploy\""},
      {{"check", "--fecth", "p.mrpack"}, "unknown option --fecth"},
      {{"check"}, "give exactly one pack file"},
      {{"publish", "p.mrpack"}, "--root is required"},
      {{"check", "--public-key", "k.pub"}, "give --root too"},
      {{"check", "p.mrpack", "--root", "www"}, "not both"},
      {{"keygen"}, "--output is required"},
      {{"sign", "latest.json"}, "--key is required"},
      {{"build", "--mods", "m", "--base-url", "https://x.y", "--version"}, "--version needs a value"},
  };
  for (const auto& c : wrong) {
    SCOPED_TRACE(c.expect);
    run = runTool(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(contains(run.err, c.expect)) << run.err;
  }
}

}  // namespace
}  // namespace brisval::releasetest
