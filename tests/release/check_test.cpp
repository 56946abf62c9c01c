// brisval-release check against the launcher itself: for every kind of
// pack, the tool's verdict is what installPack does with the same bytes and
// the same mod server (real nginx), and a refusal quotes the very text the
// player would see.
#include <gtest/gtest.h>

#include <functional>

#include "servers.h"
#include "testkit.h"
#include "toolrun.h"

namespace brisval::releasetest {
namespace {

using testkit::readText;
using testkit::writeText;
using testservers::ZipEntry;

// Members are built in declaration order and destroyed in reverse: www needs dir, nginx needs www,
// and the temporary folder goes away only after the server that reads from it. Keep that order
// when adding members.
class Check : public ::testing::Test {
 protected:
  // The body runs after all members exist, so nginx has already been constructed when the mod is
  // put into its folder.
  Check() {
    fs::create_directories(www / "mods");
    writeText(www / "mods/a.jar", modA);
  }

  // Installs `bytes` as the launcher does, into a fresh data folder.
  Status install(const std::string& bytes) {
    // A data folder left from an earlier case could already hold the mod or a record of an
    // installation and change the outcome. This one is removed on return, so a test that wants to
    // inspect what was installed has to call installPack itself. The release is filled in from the
    // bytes, so its size and digest always agree with the pack and a refusal comes from the pack's
    // contents.
    testkit::TempDir data;
    pack::Release release{"7.1", "/packs/p.mrpack", static_cast<std::int64_t>(bytes.size()), pack::sha256Hex(bytes),
                          ""};
    return pack::installPack(*client, data.path(), release, bytes, {}, fast);
  }

  // Every call overwrites the same p.mrpack, so the tool sees exactly the bytes given here.
  // Without fetch the verdict has to come from the pack alone; with it the tool also downloads the
  // mods.
  ToolRun check(const std::string& bytes, bool fetch) {
    writeText(dir / "p.mrpack", bytes);
    std::vector<std::string> args{"check", (dir / "p.mrpack").string()};
    if (fetch) args.emplace_back("--fetch");
    return runTool(args);
  }

  testkit::TempDir dir;
  const fs::path www = dir / "www";
  // The length matters to the cases below: 4999 is a fileSize that is one byte off, and the string
  // "5000" is the right number in the wrong type.
  const std::string modA = noise(5000);
  testservers::NginxServer nginx{www};
  std::unique_ptr<http::Client> client = launcherClient();
};

// A pack as a case bends it: the index (null: none) and the other entries.
using Bend = std::function<void(Json& index, std::vector<ZipEntry>& entries, const std::string& url)>;

// Replaces one key of the first entry in "files", which is the only one in the index that
// AgreesWithTheInstaller hands to a bend.
void setFile(Json& index, const std::string& key, Json value) {
  index["files"][0][key] = std::move(value);
}

// The row is the expectation for both sides. When installs is true, both check runs must pass;
// when it is false, the run with --fetch must fail, and the offline run must fail too unless
// onlyFetchShows is set. raw replaces the whole archive, so bend has no effect on such a row.
struct Case {
  const char* name;
  Bend bend;
  bool installs;                // what the launcher does with the pack
  const char* expect = "";      // part of the check's output: the rule, or a note
  bool onlyFetchShows = false;  // the fault shows only when the mods are downloaded
  const char* raw = nullptr;    // the whole pack, instead of an archive
};

std::vector<Case> cases() {
  // The helpers return functions that are called after cases() has ended, so they capture by
  // value. The captured pointers stay valid because they point to string literals.
  auto path = [](const char* p) { return [p](Json& index, auto&, const std::string&) { setFile(index, "path", p); }; };
  auto dependency = [](const char* name, const char* value) {
    return [=](Json& index, auto&, const std::string&) {
      // A null value removes the dependency altogether, which is a different case from one with an
      // unsuitable version.
      if (value) {
        index["dependencies"][name] = value;
      } else {
        index["dependencies"].erase(name);
      }
    };
  };
  // The name is the full name inside the archive, with its "overrides/" prefix, and is stored
  // unchanged, so names that a normal packer would never write can be tried.
  auto override = [](const char* name) {
    return [=](Json&, std::vector<ZipEntry>& entries, const std::string&) { entries.push_back({name, "x"}); };
  };
  const char* cleanPaths = "clean relative paths";
  return {
      // Packs the launcher installs.
      {"a plain pack", nullptr, true, "written only into a game folder that has none yet"},
      {"no fileSize", [](Json& index, auto&, auto&) { setFile(index, "fileSize", 0); }, true,
       "compares only the digest"},
      {"a plain http source before the https one",
       [](Json& index, auto&, const std::string& url) {
         // A plain http source is no reason to refuse a pack as long as an https one is listed
         // with it. The case "only plain http" below covers a list without any.
         setFile(index, "downloads", Json::array({"http://127.0.0.1:1/mods/a.jar", url}));
       },
       true},
      {"the public host in capitals, tried on the direct host first",
       [](Json& index, auto&, const std::string& url) {
         std::string port = url.substr(url.rfind(':'));
         setFile(index, "downloads", Json::array({"https://MC.BRISVAL.TEST" + port}));
       },
       true},
      {"folders, other top-level entries and unknown keys",
       [](Json& index, std::vector<ZipEntry>& entries, auto&) {
         index["summary"] = "ignored";
         entries.push_back({"overrides/config/", "", ZipEntry::Kind::folder});
         // The path climbs out of its folder, yet the pack installs, because path rules apply to
         // what lies below "overrides/" and this entry does not.
         entries.push_back({"client-overrides/../../x.txt", "ignored"});
       },
       true},

      // Packs the launcher refuses before it downloads anything.
      {"not an archive", nullptr, false, "cannot read this pack", false, "this is not a zip archive"},
      {"no index", [](Json& index, auto&, auto&) { index = nullptr; }, false, "no modrinth.index.json"},
      {"index that is not JSON",
       [](Json& index, std::vector<ZipEntry>& entries, auto&) {
         // With a null index the test adds no modrinth.index.json of its own, so the broken one
         // pushed next is the only one in the archive.
         index = nullptr;
         entries.push_back({"modrinth.index.json", "{\"files\": ["});
       },
       false, "cannot read this pack"},
      {"a size of the wrong type", [](Json& index, auto&, auto&) { setFile(index, "fileSize", "5000"); }, false,
       "cannot read this pack"},
      {"minecraft 1.21.10", dependency("minecraft", "1.21.10"), false, "\"minecraft\" is \"1.21.10\""},
      {"minecraft 1.21", dependency("minecraft", "1.21"), false, "\"minecraft\" is \"1.21\""},
      {"no neoforge", dependency("neoforge", nullptr), false, "no \"neoforge\" dependency"},
      {"no files", [](Json& index, auto&, auto&) { index["files"] = Json::array(); }, false, "lists no files"},
      {"mods/../x.jar", path("mods/../x.jar"), false, cleanPaths},
      {"mods//x.jar", path("mods//x.jar"), false, cleanPaths},
      {"./mods/x.jar", path("./mods/x.jar"), false, cleanPaths},
      {"/mods/x.jar", path("/mods/x.jar"), false, cleanPaths},
      {"mods\\x.jar", path("mods\\x.jar"), false, cleanPaths},
      {"config/a.toml", path("config/a.toml"), false, "under \"mods/\""},
      {"no download URL", [](Json& index, auto&, auto&) { setFile(index, "downloads", Json::array()); }, false,
       "at least one download URL"},
      {"a digest of 127 characters",
       [](Json& index, auto&, auto&) {
         // Dropping the first character leaves 127 of 128, all still valid hexadecimal, so only
         // the length is wrong.
         std::string digest = index["files"][0]["hashes"]["sha512"];
         index["files"][0]["hashes"]["sha512"] = digest.substr(1);
       },
       false, "exactly 128 characters"},
      {"no sha512",
       [](Json& index, auto&, auto&) {
         // The whole "hashes" object is replaced, so sha512 is absent and not merely wrong. The
         // tool answers with the same rule as for a wrong length.
         setFile(index, "hashes", Json{{"sha1", "00"}});
       },
       false, "exactly 128 characters"},
      {"only plain http",
       [](Json& index, auto&, const std::string& url) {
         // Skipping the five characters of "https" leaves "://" and the rest, so the result is the
         // same address over http.
         setFile(index, "downloads", Json::array({"http" + url.substr(5)}));
       },
       false, "downloads only over https"},
      {"an override out of the game folder", override("overrides/../evil.txt"), false, cleanPaths},
      {"an override with a backslash", override("overrides/config\\a.toml"), false, cleanPaths},
      {"an override at an absolute path", override("overrides//etc/x"), false, cleanPaths},
      {"an override over 20 MiB",
       [](Json&, std::vector<ZipEntry>& entries, auto&) {
         // One byte over the limit, while the next case sits exactly on it and installs: the limit
         // is inclusive. The repeated letter compresses well, so the archive itself stays far
         // below the limit for whole packs.
         entries.push_back({"overrides/config/big.dat", std::string(pack::maxPackSize + 1, 'x')});
       },
       false, "larger than 20 MiB: the launcher refuses it"},
      {"an override of 20 MiB exactly",
       [](Json&, std::vector<ZipEntry>& entries, auto&) {
         entries.push_back({"overrides/config/big.dat", std::string(pack::maxPackSize, 'x')});
       },
       true},

      // Packs the launcher accepts but can never match.
      {"an upper-case digest",
       [](Json& index, auto&, auto&) {
         // The value is still the right digest, but it is compared with case, so a correct
         // download never matches it. The launcher notices this only after downloading; the tool
         // must already report it offline, which is why onlyFetchShows stays false.
         std::string digest = index["files"][0]["hashes"]["sha512"];
         std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
         index["files"][0]["hashes"]["sha512"] = digest;
       },
       false, "not lower-case hexadecimal"},
      {"a fileSize over 128 MiB", [](Json& index, auto&, auto&) { setFile(index, "fileSize", pack::maxModSize + 1); },
       false, "over the launcher's limit of 128 MiB"},

      // Faults that only downloading shows.
      {"a fileSize that disagrees", [](Json& index, auto&, auto&) { setFile(index, "fileSize", 4999); }, false,
       "no source delivered it", true},
      {"a digest of other bytes",
       [](Json& index, auto&, auto&) { index["files"][0]["hashes"]["sha512"] = pack::sha512Hex("other"); }, false,
       "no source delivered it", true},
      {"a mod missing on the server",
       [](Json& index, auto&, const std::string& url) {
         // Cutting at the last slash leaves the address of the mods folder, where the server has
         // only a.jar, so the request for missing.jar fails.
         setFile(index, "downloads", Json::array({url.substr(0, url.rfind('/')) + "/missing.jar"}));
       },
       false, "no source delivered it", true},
  };
}

// The text the player would see after "Ошибка: ", without the name of the
// mod that the installer puts before download failures.
std::string playerText(const Error& error) {
  // Only a leading "a.jar: " is removed, seven characters; a message about the pack itself passes
  // through unchanged. The tool's output is searched for the text that is left.
  std::string text = error.message;
  if (text.starts_with("a.jar: ")) text.erase(0, 7);
  return text;
}

TEST_F(Check, AgreesWithTheInstaller) {
  const std::string url = nginx.url("/mods/a.jar");
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    // Index and entries are built afresh for each case, because a bend changes them in place.
    Json index = indexJson(Json::array({modJson("mods/a.jar", modA, url)}));
    std::vector<ZipEntry> entries{{"overrides/options.txt", "fov:1\n"}, {"overrides/config/a.toml", "x = 1\n"}};
    if (c.bend) c.bend(index, entries, url);
    if (!index.is_null()) entries.insert(entries.begin(), {"modrinth.index.json", index.dump(2)});
    std::string bytes = c.raw ? std::string(c.raw) : testservers::zipArchive(entries);

    // The installer runs first and its result is held against the table. If the row itself is
    // wrong, the test stops here, since comparing the tool with a false expectation would say
    // nothing.
    Status installed = install(bytes);
    ASSERT_EQ(installed.ok(), c.installs) << (installed ? "installed" : installed.error().message);

    ToolRun offline = check(bytes, false);
    // The condition groups as (installs or onlyFetchShows), then 0 or 1. For the fileSize of 4999
    // that is false or true, so the offline run passes with 0, and the fetching run below must end
    // with 1.
    EXPECT_EQ(offline.status, c.installs || c.onlyFetchShows ? 0 : 1) << offline.err;
    ToolRun fetched = check(bytes, true);
    EXPECT_EQ(fetched.status, c.installs ? 0 : 1) << fetched.err;
    // The expected text may be a note on a good pack or the reason for a refusal, so both output
    // streams are searched together.
    std::string said = fetched.out + fetched.err;
    EXPECT_NE(said.find(c.expect), std::string::npos) << said;
    if (!installed) {
      EXPECT_NE(said.find("«" + playerText(installed.error()) + "»"), std::string::npos) << said;
    }
  }
}

TEST_F(Check, FetchTriesTheLauncherCandidatesInOrder) {
  // The public host maps to the direct host (127.0.0.1) on the same port,
  // which is tried first and serves the mod.
  std::string url = nginx.url("/mods/a.jar");
  std::string publicURL = "https://mc.brisval.test" + url.substr(url.rfind(':'));
  Json index = indexJson(Json::array({modJson("mods/a.jar", modA, publicURL)}));
  std::string bytes = testservers::zipArchive({{"modrinth.index.json", index.dump()}});

  ToolRun run = check(bytes, true);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("[1/1] mods/a.jar\n  " + url + ": ok, 5000 bytes, SHA-512 matches\n"), std::string::npos)
      << run.err;
  EXPECT_NE(run.out.find("1 mods downloaded and verified"), std::string::npos) << run.out;
  auto log = nginx.accessLog();
  // A single request shows that a success on the first candidate ends the search. The check must
  // be fatal because the next line reads the first log entry.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].uri, "/mods/a.jar");

  // A mod the direct host lacks is looked for on the public host next, each
  // source asked once.
  fs::remove(www / "mods/a.jar");
  run = check(bytes, true);
  EXPECT_EQ(run.status, 1);
  log = nginx.accessLog();
  // The log keeps growing across runs, so the first run's successful request is counted together
  // with the second run's 404. A third would mean that the tool had retried the direct host.
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& entry) { return entry.uri == "/mods/a.jar"; }), 2)
      << "one request in each run";
  size_t direct = run.err.find("  " + url + ": HTTP 404");
  size_t original = run.err.find("  " + publicURL + ": ");
  // Both positions must be shown to exist before they are compared: a missing public line would
  // give npos, the largest value, and the order check would then pass by itself.
  EXPECT_NE(direct, std::string::npos) << run.err;
  EXPECT_NE(original, std::string::npos) << run.err;
  EXPECT_LT(direct, original) << run.err;
}

TEST_F(Check, RefusesAnOverrideTheInstallerRefuses) {
  // The installer writes no part of an override over 20 MiB: it stops with
  // an error once the mods are downloaded (into staging, where the next try
  // finds them), and changes nothing in the game folder.
  std::string big(pack::maxPackSize + 1, 'x');
  Json index = indexJson(Json::array({modJson("mods/a.jar", modA, nginx.url("/mods/a.jar"))}));
  std::string bytes =
      testservers::zipArchive({{"modrinth.index.json", index.dump()}, {"overrides/config/big.dat", big}});
  ASSERT_LT(bytes.size(), static_cast<size_t>(pack::maxPackSize));

  testkit::TempDir data;
  pack::Release release{"7.1", "/packs/p.mrpack", static_cast<std::int64_t>(bytes.size()), pack::sha256Hex(bytes), ""};
  Status installed = pack::installPack(*client, data.path(), release, bytes, {}, fast);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().message, "файл сборки больше 20 МБ: config/big.dat");
  EXPECT_TRUE(fs::exists(data / "cache/staging" / release.SHA256 / "mods/a.jar"));
  EXPECT_FALSE(fs::exists(data / "game/mods/a.jar"));
  EXPECT_FALSE(fs::exists(data / "game/config/big.dat"));
  EXPECT_FALSE(fs::exists(data / "installed.json"));

  ToolRun run = check(bytes, false);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("\"overrides/config/big.dat\": larger than 20 MiB: the launcher refuses it, and the "
                         "installation stops there with «файл сборки больше 20 МБ: config/big.dat» after the mods "
                         "are downloaded"),
            std::string::npos)
      << run.err;
}

// Overrides whose archive declares 10 bytes each but that inflate to 15 MiB
// each: the check counts what inflates, as the installer does.
TEST_F(Check, CountsOverridesAsInflatedNotAsDeclared) {
  Json index = indexJson(Json::array({modJson("mods/a.jar", modA, nginx.url("/mods/a.jar"))}));
  std::vector<ZipEntry> entries{{"modrinth.index.json", index.dump()}};
  for (int i = 0; i < 20; ++i)
    entries.push_back({"overrides/big-" + std::to_string(i) + ".bin", std::string(15 << 20, '\0')});
  std::string bytes = testservers::declaringSize(testservers::zipArchive(entries), "overrides/", 10);

  Status installed = install(bytes);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().message, "архив сборки: файлы overrides больше 256 МБ");
  ToolRun run = check(bytes, false);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("more than 256 MiB, whatever sizes the archive declares: the installation stops there with "
                         "«архив сборки: файлы overrides больше 256 МБ»"),
            std::string::npos)
      << run.err;
}

TEST_F(Check, RefusesAPackOverTheManifestLimit) {
  Json index = indexJson(Json::array({modJson("mods/a.jar", modA, nginx.url("/mods/a.jar"))}));
  // The filler is exactly at the limit for a single override and so allowed by itself. Stored
  // without compression, it keeps its full size, and the headers and the index push the archive
  // past the limit.
  ZipEntry filler{"overrides/filler.bin", noise(pack::maxPackSize)};
  filler.stored = true;
  std::string bytes = testservers::zipArchive({{"modrinth.index.json", index.dump()}, filler});
  ASSERT_GT(bytes.size(), static_cast<size_t>(pack::maxPackSize));

  ToolRun run = check(bytes, false);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("at most 20 MiB"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("«неверный манифест сборки»"), std::string::npos) << run.err;
}

TEST(CheckFile, MissingPackIsRefused) {
  // A file that cannot be read ends with status 1, like a refused pack; status 2 is kept for wrong
  // arguments.
  ToolRun run = runTool({"check", "/nonexistent/p.mrpack"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("/nonexistent/p.mrpack"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace brisval::releasetest
