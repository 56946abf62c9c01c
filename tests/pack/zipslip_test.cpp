// Archives whose entry names try every way out of the game folder. Whatever
// the installer answers, nothing may appear outside that folder.
#include <gtest/gtest.h>

#include "fixture.h"
#include "servers.h"
#include "testkit.h"

namespace brisval::pack {
namespace {

using packtest::indexJson;
using packtest::Mod;
using testservers::FaultServer;
using testservers::zipArchive;
using testservers::ZipEntry;

// The only things the installer may create in the data folder: the game
// folder, the record and the installed release kept beside it, and the
// release's staging folder laid out as the game folder's mods and the
// pack's overrides (kept for the next try when an installation fails).
bool allowed(const std::string& relative) {
  const std::string staged = "data/cache/staging/" + std::string(64, 'a');
  return relative == "data" || relative == "data/game" || relative.starts_with("data/game/") ||
         relative == "data/installed.json" || relative == "data/installed-release.json" ||
         relative == "data/modrinth.index.json" || relative == "data/cache" || relative == "data/cache/staging" ||
         relative == staged || relative == staged + "/mods" || relative.starts_with(staged + "/mods/") ||
         relative == staged + "/overrides" || relative.starts_with(staged + "/overrides/");
}

TEST(ZipSlip, NothingLandsOutsideTheGameFolder) {
  testkit::TempDir home;
  const fs::path root = home / "data";
  FaultServer server;
  auto client = packtest::launcherClient();
  server.serve("/mods/ok.jar", "ok");
  server.serve("/mods/x.jar", "slipped");
  const Mod good{"mods/ok.jar", "ok", {server.url("/mods/ok.jar")}};
  auto slipMod = [&](const std::string& path) { return Mod{path, "slipped", {server.url("/mods/x.jar")}}; };
  const std::string absolute = (home / "pwned").string();

  struct Case {
    std::string what;
    std::vector<Mod> mods;
    std::vector<ZipEntry> entries;
    std::string error = "unsafe path";  // "*": any error; empty: installs
  };
  std::vector<Case> cases;
  const std::vector<std::string> overrideNames = {"../x",
                                                  "../../x",
                                                  "../../../x",
                                                  "../game-evil/x",
                                                  "a/../../x",
                                                  "a/../../../x",
                                                  "./../x",
                                                  "..//x",
                                                  "a/./../../x",
                                                  "/x",
                                                  "//x",
                                                  absolute,
                                                  ".",
                                                  "..",
                                                  "a/..",
                                                  "..\\x",
                                                  "a\\..\\..\\x",
                                                  "..\\..\\pwned",
                                                  "C:\\pwned",
                                                  "a/b/../../../x"};
  for (const auto& name : overrideNames) {
    cases.push_back({"override " + name, {good}, {{"overrides/" + name, "slipped"}}});
  }
  const std::vector<std::string> modPaths = {"mods/../x.jar",      "mods/../../x.jar",     "mods/../../../x.jar",
                                             "mods/./../../x.jar", "mods/..\\..\\x.jar",   absolute + ".jar",
                                             "../mods/x.jar",      "mods/x/../../../x.jar"};
  for (const auto& name : modPaths) {
    cases.push_back({"mod " + name, {good, slipMod(name)}, {}});
  }
  // Entries outside "overrides/", and folder entries, are never extracted.
  for (const std::string& name :
       std::vector<std::string>{"../x", "../../x", absolute, "game/../../x", "overrides/../", "overrides/../../x/"}) {
    cases.push_back({"entry " + name, {good}, {{name, "slipped"}}, ""});
  }
  // A link stored in the archive is written as a plain file, so nothing
  // can be written through it.
  cases.push_back({"through a stored link",
                   {good},
                   {{"overrides/link", "../../..", ZipEntry::Kind::symlink}, {"overrides/link/pwned", "slipped"}},
                   "*"});
  cases.push_back({"through a stored folder link",
                   {good},
                   {{"overrides/up", "..", ZipEntry::Kind::symlink}, {"overrides/up/../pwned", "slipped"}}});
  // Percent signs and dots inside names are ordinary names.
  cases.push_back(
      {"encoded dots stay inside", {good}, {{"overrides/%2e%2e/x", "inside"}, {"overrides/..a", "in"}}, ""});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ZipEntry> entries = {{"modrinth.index.json", indexJson(c.mods)}};
    entries.insert(entries.end(), c.entries.begin(), c.entries.end());
    std::string archive = zipArchive(entries);
    auto st = installPack(*client, root, {"1", "/p.zip", 1, std::string(64, 'a'), ""}, archive, {}, packtest::fast);
    for (const auto& path : packtest::listTree(home.path())) EXPECT_TRUE(allowed(path)) << path;
    EXPECT_TRUE(server.requests("/mods/x.jar").empty());
    if (c.error.empty()) {
      EXPECT_TRUE(st.ok()) << st.error().message;
    } else if (c.error != "*") {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().message, c.error);
    } else {
      EXPECT_FALSE(st.ok());
    }
    fs::remove_all(root);
  }
}

}  // namespace
}  // namespace brisval::pack
