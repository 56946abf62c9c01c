// The installed release kept beside installed.json, and whether what lies on
// disk verifies against it: what decides that a start may go on without the
// update server.
#include <gtest/gtest.h>

#include <functional>

#include "fixture.h"
#include "servers.h"
#include "testkit.h"

namespace brisval::pack {
namespace {

using packtest::Mod;
using testkit::writeText;

TEST(InstalledRelease, VerifiesWhatTheInstallationLeftAndNothingElse) {
  testservers::FaultServer server;
  auto client = packtest::launcherClient();
  auto served = [&](const std::string& name, const std::string& content) {
    server.serve("/mods/" + name, content);
    return Mod{"mods/" + name, content, {server.url("/mods/" + name)}, -1, ""};
  };
  // A path listed twice: its last entry is what the installer leaves.
  const std::vector<Mod> mods = {served("a.jar", "jar a"), served("b.jar", "old b"), served("b2.jar", "jar b"),
                                 served("c.jar", "jar c")};
  Mod twice = mods[2];
  twice.path = "mods/b.jar";
  const std::string index = packtest::indexJson({mods[0], mods[1], twice, mods[3]});
  const std::string archive = testservers::zipArchive(
      {{"modrinth.index.json", index}, {"overrides/config/c.toml", "c = 1\n"}, {"overrides/options.txt", "x"}});
  Release release{"7.1", "/packs/p.zip", 1, std::string(64, 'a'), "127.0.0.1:25570"};
  release.Voice = "127.0.0.1:24460";
  release.LauncherVersion = "9.9.9";
  release.LauncherURL = "https://mc.brisval.test/launcher";

  struct Case {
    std::string name;
    std::function<void(const fs::path& root)> change;
    std::string error;  // empty: verifies
    ErrorKind kind = {};
    CancelToken cancelled = {};
  };
  CancelToken closing;
  closing.cancel();
  const std::vector<Case> cases = {
      {"as installed", [](const fs::path&) {}, ""},
      {"an override removed", [](const fs::path& root) { fs::remove(root / "game/config/c.toml"); }, ""},
      {"an override changed", [](const fs::path& root) { writeText(root / "game/options.txt", "mine"); }, ""},
      {"a mod the player added", [](const fs::path& root) { writeText(root / "game/mods/extra.jar", "x"); }, ""},
      {"a mod changed", [](const fs::path& root) { writeText(root / "game/mods/c.jar", "jar C"); },
       "мод отсутствует или изменён: c.jar"},
      {"a mod removed", [](const fs::path& root) { fs::remove(root / "game/mods/a.jar"); },
       "мод отсутствует или изменён: a.jar"},
      {"a path listed twice holding its first entry",
       [](const fs::path& root) { writeText(root / "game/mods/b.jar", "old b"); },
       "мод отсутствует или изменён: b.jar"},
      {"installed.json of another version",
       [](const fs::path& root) { writeText(root / "installed.json", R"({"version":"7.2","managed":[]})"); },
       "сохранённый манифест сборки 7.1 не той версии, что установлена: 7.2"},
      {"nothing installed", [](const fs::path& root) { fs::remove(root / "installed.json"); }, "сборка не установлена",
       errorkind::notFound},
      // An installation by a launcher that kept nothing beside installed.json.
      {"no kept manifest", [](const fs::path& root) { fs::remove(root / "installed-release.json"); }, "*",
       errorkind::notFound},
      {"no kept index", [](const fs::path& root) { fs::remove(root / "modrinth.index.json"); }, "*",
       errorkind::notFound},
      {"a kept index for another NeoForge",
       [](const fs::path& root) {
         std::string text = testkit::readText(root / "modrinth.index.json");
         text.replace(text.find("21.1.250"), 8, "21.1.251");
         writeText(root / "modrinth.index.json", text);
       },
       "несовместимая сборка"},
      {"the launcher closing", [](const fs::path&) {}, "проверка сборки прервана", errorkind::cancelled, closing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir home;
    const fs::path root = home / "data";
    auto installed = installPack(*client, root, release, archive, {});
    ASSERT_TRUE(installed.ok()) << installed.error().message;
    EXPECT_EQ(testkit::readText(root / "modrinth.index.json"), index) << "kept byte for byte";
    c.change(root);
    auto verified = verifiedInstalledRelease(root, c.cancelled);
    if (c.error.empty()) {
      ASSERT_TRUE(verified.ok()) << verified.error().message;
      EXPECT_EQ(verified->Version, "7.1");
      EXPECT_EQ(verified->Server, "127.0.0.1:25570");
      EXPECT_EQ(verified->Voice, "127.0.0.1:24460");
      EXPECT_EQ(verified->LauncherVersion, "") << "only the newest manifest offers a launcher";
      EXPECT_EQ(verified->LauncherURL, "");
      continue;
    }
    ASSERT_FALSE(verified.ok());
    if (c.error != "*") {
      EXPECT_EQ(verified.error().message, c.error);
    }
    if (c.kind != ErrorKind{}) {
      EXPECT_TRUE(hasKind(verified.error(), c.kind)) << verified.error().message;
    }
  }
}

}  // namespace
}  // namespace brisval::pack
