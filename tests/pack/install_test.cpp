// Pack installation into a game folder, with mods fetched from a real
// HTTPS server on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <chrono>
#include <map>

#include "fixture.h"
#include "play/play.h"
#include "servers.h"
#include "state/state.h"
#include "testkit.h"

namespace brisval::pack {
namespace {

using packtest::indexJson;
using packtest::Mod;
using testkit::readText;
using testkit::writeText;
using testservers::Answer;
using testservers::FaultServer;
using testservers::Http2Server;
using testservers::zipArchive;
using testservers::ZipEntry;

// Each test gets a fresh home folder, server and client. `root` and `game` are computed from
// `home`, so these members must stay declared in this order. Destruction runs in reverse: the
// client goes before the server it talks to, and the temporary folder goes last.
class InstallPack : public ::testing::Test {
 protected:
  // A mod served by the fault server at /mods/<name>.
  Mod servedMod(const std::string& name, std::string content) {
    // `content` is still needed here, so it is moved from only in the next statement.
    server.serve("/mods/" + name, content);
    return Mod{"mods/" + name, std::move(content), {server.url("/mods/" + name)}, -1, ""};
  }

  // Runs an installation from raw archive entries, so a test can leave out or misplace the index.
  // `archive` is replaced on each call, but `statuses` and `progress` are appended to: a test that
  // installs twice and looks at the second run's lines has to clear them in between.
  Status installEntries(const std::vector<ZipEntry>& entries) {
    archive = zipArchive(entries);
    Reporter report{[this](std::string line) { statuses.push_back(std::move(line)); },
                    [this](std::int64_t value) { progress.push_back(value); },
                    {}};
    return installPack(*client, root, release, archive, report, packtest::fast);
  }
  // Puts a generated index in front of the entries in `more`. That list is taken by value, so a
  // caller can pass the same overrides to two installations.
  Status install(const std::vector<Mod>& mods, std::vector<ZipEntry> more = {}) {
    more.insert(more.begin(), ZipEntry{"modrinth.index.json", indexJson(mods)});
    return installEntries(more);
  }

  std::vector<std::string> managed() {
    // A record that cannot be decoded gives a marker entry, so the comparison in the test fails
    // with a readable value and no empty result is dereferenced.
    auto record = decodeInstallRecord(readText(root / "installed.json"));
    return record ? record->Managed : std::vector<std::string>{"<no record>"};
  }

  testkit::TempDir home;
  const fs::path root = home / "data";
  const fs::path game = root / "game";
  FaultServer server;
  std::unique_ptr<http::Client> client = packtest::launcherClient();
  // The version given here, 7.1, is the one found in installed.json after a successful run. Tests
  // that prepare an older installation write 7.0, so the two can be told apart.
  Release release{"7.1", "/packs/p.zip", 1, std::string(64, 'a'), ""};
  std::string archive;
  std::vector<std::string> statuses;
  std::vector<std::int64_t> progress;
};

// The plain successful path: mods land under their index paths, overrides lose their "overrides/"
// prefix, and both kinds are listed together in the record.
TEST_F(InstallPack, InstallsModsOverridesAndTheRecord) {
  Mod a = servedMod("a.jar", "jar a");
  Mod b = servedMod("b.jar", packtest::randomBytes(200000));
  ASSERT_TRUE(install({a, b}, {{"overrides/config/a.toml", "x = 1\n"}, {"overrides/options.txt", "fov:1\n"}}).ok());

  EXPECT_EQ(readText(game / "mods/a.jar"), a.content);
  EXPECT_EQ(readText(game / "mods/b.jar"), b.content);
  EXPECT_EQ(readText(game / "config/a.toml"), "x = 1\n");
  EXPECT_EQ(readText(game / "options.txt"), "fov:1\n");
  // Folders are open to their owner alone (0700), and so are files (0600). This covers the game
  // folder, a folder created for an override, the override itself and, further down, the record.
  EXPECT_EQ(testkit::fileMode(game), 0700u);
  EXPECT_EQ(testkit::fileMode(game / "config"), 0700u);
  EXPECT_EQ(testkit::fileMode(game / "config/a.toml"), 0600u);
  // The record is compared as text, so the key order, the two-space indentation, the sorted list
  // and the missing final newline are all fixed by this test.
  EXPECT_EQ(readText(root / "installed.json"), "{\n"
                                               "  \"version\": \"7.1\",\n"
                                               "  \"managed\": [\n"
                                               "    \"config/a.toml\",\n"
                                               "    \"mods/a.jar\",\n"
                                               "    \"mods/b.jar\",\n"
                                               "    \"options.txt\"\n"
                                               "  ]\n"
                                               "}");
  EXPECT_EQ(testkit::fileMode(root / "installed.json"), 0600u);
  EXPECT_EQ(statuses, (std::vector<std::string>{"Скачиваю мод 1 из 2: a.jar", "Скачиваю мод 2 из 2: b.jar"}));
  // Progress is the finished share of the mods in per cent: 1 of 2 gives 50 and 2 of 2 gives 100.
  // Overrides add no steps of their own.
  EXPECT_EQ(progress, (std::vector<std::int64_t>{50, 100}));
  // Neither a partial download nor a half-written record may remain beside the finished files.
  EXPECT_FALSE(fs::exists(game / "mods/a.jar.download"));
  EXPECT_FALSE(fs::exists(root / "installed.json.new"));
}

// Everything here must be refused from the archive alone. The mod is really served, so a download
// attempted too early would succeed and show up in the request list.
TEST_F(InstallPack, RefusesIncompatiblePacksBeforeWritingAnything) {
  Mod a = servedMod("a.jar", "jar a");
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
  };
  auto withDependencies = [&](const std::map<std::string, std::string>& deps) {
    return std::vector<ZipEntry>{{"modrinth.index.json", indexJson({a}, deps)}};
  };
  // Versions must match exactly. "1.21.10" begins with the supported "1.21.1", and "1.21" is a
  // beginning of it, so a prefix comparison in either direction would let one of them through. The
  // last case has a valid index, but not at the top of the archive, where it has to be.
  const std::vector<Case> cases = {
      {"minecraft 1.21.10", withDependencies({{"minecraft", "1.21.10"}, {"neoforge", "21.1.250"}})},
      {"minecraft 1.21", withDependencies({{"minecraft", "1.21"}, {"neoforge", "21.1.250"}})},
      {"no neoforge", withDependencies({{"minecraft", "1.21.1"}})},
      {"other neoforge", withDependencies({{"minecraft", "1.21.1"}, {"neoforge", "21.1.251"}})},
      {"no mods", {{"modrinth.index.json", indexJson({})}}},
      {"no index", {{"overrides/options.txt", "x"}}},
      {"index in a folder", {{"pack/modrinth.index.json", indexJson({a})}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto st = installEntries(c.entries);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, "несовместимая сборка");
  }
  // Checked once after the loop: no case may have created even the game folder, and none may have
  // contacted the server.
  EXPECT_FALSE(fs::exists(game));
  EXPECT_TRUE(server.requests().empty());
}

// One bad entry refuses the whole pack before files are touched. Each archive also carries an
// override, so the empty game folder shows that overrides are not written ahead of the check on
// the mods.
TEST_F(InstallPack, RefusesBadModEntriesBeforeAnyDownload) {
  struct Case {
    Mod mod;
    std::string error;
  };
  const std::string url = server.url("/mods/x.jar");
  server.serve("/mods/x.jar", "x");
  // The path's form is checked before its place: "mods/../x.jar" starts with the right folder and
  // is still reported as unsafe. "modsx/x.jar" shows that the folder is matched as a whole name,
  // not as leading letters. A SHA-512 digest has 128 hex digits, so lengths 127 and 129 test both
  // sides of the one accepted length.
  const std::vector<Case> cases = {
      {{"mods/../x.jar", "x", {url}}, "unsafe path"},
      {{"mods//x.jar", "x", {url}}, "unsafe path"},
      {{"./mods/x.jar", "x", {url}}, "unsafe path"},
      {{"/mods/x.jar", "x", {url}}, "unsafe path"},
      {{"mods\\x.jar", "x", {url}}, "unsafe path"},
      {{"mods/x.jar/", "x", {url}}, "unsafe path"},
      {{"mods/../../x.jar", "x", {url}}, "unsafe path"},
      {{"", "x", {url}}, "unsafe path"},
      {{"config/a.toml", "x", {url}}, "неожиданный путь мода"},
      {{"x.jar", "x", {url}}, "неожиданный путь мода"},
      {{"modsx/x.jar", "x", {url}}, "неожиданный путь мода"},
      {{"mods/x.jar", "x", {}}, "нет адреса или хеша мода"},
      {{"mods/x.jar", "x", {url}, -1, std::string(127, 'a')}, "нет адреса или хеша мода"},
      {{"mods/x.jar", "x", {url}, -1, std::string(129, 'a')}, "нет адреса или хеша мода"},
  };
  // Callers (the release tool) tell the refusals apart by kind, not by text.
  const std::map<std::string, ErrorKind> kinds{{"unsafe path", errorkind::unsafePath},
                                               {"неожиданный путь мода", errorkind::unexpectedModPath},
                                               {"нет адреса или хеша мода", errorkind::noModSourceOrHash}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mod.path);
    auto st = install({c.mod}, {{"overrides/options.txt", "x"}});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, c.error);
    EXPECT_TRUE(hasKind(st.error(), kinds.at(c.error)));
    // An absent folder and an empty one both list as nothing, so this accepts either.
    EXPECT_EQ(packtest::listTree(game), std::vector<std::string>{});
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(root / "installed.json"));
}

// Files already in place are judged by content: a.jar and c.jar match their digests and cause no
// request, while b.jar exists with other bytes and is fetched again.
TEST_F(InstallPack, KeepsAValidModAndDownloadsADamagedOne) {
  Mod a = servedMod("a.jar", "jar a");
  Mod b = servedMod("b.jar", "jar b");
  Mod c = servedMod("c.jar", "jar c");
  fs::create_directories(game / "mods");
  writeText(game / "mods/a.jar", a.content);
  writeText(game / "mods/b.jar", "damaged");
  writeText(game / "mods/c.jar", c.content);
  ASSERT_TRUE(install({a, b, c}).ok());
  EXPECT_EQ(readText(game / "mods/b.jar"), b.content);
  EXPECT_TRUE(server.requests("/mods/a.jar").empty());
  EXPECT_EQ(server.requests("/mods/b.jar").size(), 1u);
  EXPECT_TRUE(server.requests("/mods/c.jar").empty());
  // The number in the line is the mod's place in the index, not a count of downloads: the single
  // file fetched is "2 из 3". Kept mods produce no line.
  EXPECT_EQ(statuses, std::vector<std::string>{"Скачиваю мод 2 из 3: b.jar"});
  // Kept mods do count as progress. The share is cut to a whole number: 100/3 gives 33, 200/3
  // gives 66, and the last one gives 100.
  EXPECT_EQ(progress, (std::vector<std::int64_t>{33, 66, 100}));
}

// A launcher that is closing neither reads the mods in place nor fetches
// the missing ones.
TEST_F(InstallPack, ACancelledInstallationChecksAndFetchesNothing) {
  Mod a = servedMod("a.jar", "jar a");
  Mod b = servedMod("b.jar", "jar b");
  fs::create_directories(game / "mods");
  writeText(game / "mods/a.jar", a.content);
  archive = zipArchive({{"modrinth.index.json", indexJson({a, b})}});
  Reporter report{{}, [this](std::int64_t value) { progress.push_back(value); }, {}};
  CancelToken closing;
  // The token is cancelled before the call. a.jar is in place and valid, so without an early stop
  // it would be checked and reported as progress; the empty list below shows that it was not even
  // looked at.
  closing.cancel();
  auto st = installPack(*client, root, release, archive, report, packtest::fast, closing);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(hasKind(st.error(), errorkind::cancelled)) << st.error().message;
  EXPECT_EQ(progress, std::vector<std::int64_t>{});
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(root / "installed.json"));
}

TEST_F(InstallPack, TriesThePublicHostsDirectAddressFirst) {
  // The public host name cannot even be resolved here; the mod arrives
  // only if its direct alias (this machine) is tried first.
  server.serve("/mods/a.jar", "jar a");
  std::string port = std::to_string(server.port());
  // The port is written into the address because the direct alias takes over the rest of the URL,
  // port included. That is how the request reaches this test's server.
  Mod a{"mods/a.jar", "jar a", {"https://" + std::string(build::primaryHost) + ":" + port + "/mods/a.jar"}};
  ASSERT_TRUE(install({a}).ok());
  EXPECT_EQ(readText(game / "mods/a.jar"), "jar a");
  EXPECT_EQ(server.requests("/mods/a.jar").size(), 1u);
}

TEST_F(InstallPack, RetriesEachHttpsSourceThreeTimes) {
  // The script supplies the first two answers, an error and a body cut after 2 of 5 bytes. The
  // third request gets the whole file, so success needs exactly three tries.
  server.serve("/mods/a.jar", "jar a", {Answer::status(500), Answer::cutAfter(2)});
  Mod a{"mods/a.jar", "jar a", {server.url("/mods/a.jar")}};
  ASSERT_TRUE(install({a}).ok());
  EXPECT_EQ(server.requests("/mods/a.jar").size(), 3u);
  EXPECT_FALSE(fs::exists(game / "mods/a.jar.download"));

  // A source that keeps failing is left for the next one after three tries.
  server.serve("/mods/b.jar", "jar b");
  // The three sources are tried in order. The http one is not a usable source, the missing path
  // uses up its three tries with 404, and the third source needs one request.
  Mod b{
      "mods/b.jar", "jar b", {"http://127.0.0.1/mods/b.jar", server.url("/missing/b.jar"), server.url("/mods/b.jar")}};
  statuses.clear();
  ASSERT_TRUE(install({b}).ok());
  EXPECT_EQ(server.requests("/missing/b.jar").size(), 3u);
  EXPECT_EQ(server.requests("/mods/b.jar").size(), 1u);
}

// Measures the growing pause after failed tries, with a step long enough to stand out from the
// time the requests take.
TEST_F(InstallPack, WaitsOneTwoAndThreeStepsBetweenTries) {
  Mod a{"mods/a.jar", "jar a", {server.url("/missing/a.jar")}};
  archive = zipArchive({{"modrinth.index.json", indexJson({a})}});
  Timing slow = packtest::fast;
  slow.modRetryStep = std::chrono::milliseconds(100);
  auto started = std::chrono::steady_clock::now();
  // The reporter is empty here: an installation has to run without callbacks, since calling an
  // empty std::function would throw.
  auto st = installPack(*client, root, release, archive, {}, slow);
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "a.jar: HTTP 404");
  EXPECT_EQ(server.requests("/missing/a.jar").size(), 3u);
  // With a step of 100 ms the pauses are 100 + 200 + 300 = 600 ms, so a pause follows the third
  // try as well. Only a lower bound is tested, because a busy machine can make the run longer but
  // not shorter.
  EXPECT_GE(elapsed, std::chrono::milliseconds(600));
}

// Mods fetched at once: a link that takes 150 ms before each answer makes
// the transfers overlap, so the pool's rules show.
class ParallelInstall : public InstallPack {
 protected:
  // A test that needs another delay calls setLink again before it installs.
  void SetUp() override { server.setLink({std::chrono::milliseconds(150), 0, 0}); }

  // `count` mods served at /mods/mN.jar, on the host names in turn.
  std::vector<Mod> mods(size_t count, std::vector<std::string> hosts = {"127.0.0.1"}) {
    std::vector<Mod> list;
    for (size_t i = 1; i <= count; ++i) {
      std::string name = "m" + std::to_string(i) + ".jar";
      server.serve("/mods/" + name, "jar " + std::to_string(i));
      // i starts at 1, so with two hosts the odd mods go to hosts[1] and the even ones to
      // hosts[0]; 24 mods give 12 to each. Both names must lead to this machine, as the port
      // belongs to the one server. The server counts transfers by the name in the request.
      std::string url = "https://" + hosts[i % hosts.size()] + ":" + std::to_string(server.port()) + "/mods/" + name;
      list.push_back(Mod{"mods/" + name, "jar " + std::to_string(i), {url}});
    }
    return list;
  }
};

// Transfers overlap and may finish in any order, yet the starting lines must follow the index. The
// progress values are therefore checked for not falling, for their number (one per mod) and for
// ending at 100, not for who finished when.
TEST_F(ParallelInstall, StartsInIndexOrderAndTheProgressOnlyRises) {
  auto list = mods(20);
  ASSERT_TRUE(install(list).ok());

  std::vector<std::string> expected;
  for (size_t i = 1; i <= 20; ++i)
    expected.push_back("Скачиваю мод " + std::to_string(i) + " из 20: m" + std::to_string(i) + ".jar");
  EXPECT_EQ(statuses, expected);
  ASSERT_EQ(progress.size(), 20u);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 100);
  for (const auto& mod : list) EXPECT_EQ(readText(game / mod.path), mod.content);
}

TEST_F(ParallelInstall, HonoursTheLimitsPerHostAndInAll) {
  // Answers that wait a little keep transfers open long enough to overlap,
  // however busy the machine.
  server.setLink({std::chrono::milliseconds(300), 0, 0});
  ASSERT_TRUE(install(mods(24, {"127.0.0.1", "localhost"})).ok());
  auto peaks = server.peakConcurrency();
  EXPECT_LE(peaks["127.0.0.1"], static_cast<int>(maxFetchesPerHost));
  EXPECT_LE(peaks["localhost"], static_cast<int>(maxFetchesPerHost));
  EXPECT_LE(server.peakTotalConcurrency(), static_cast<int>(maxParallelFetches));
  // Without this check the upper limits above would also hold for an installation that fetches one
  // file at a time.
  EXPECT_GT(peaks["127.0.0.1"], 1) << "no two transfers overlapped";

  // One host alone: the per-host limit holds the pool back. Answers that
  // take long make sure every slot fills, even on a busy machine.
  FaultServer single;
  // The second part uses a server of its own, so its peak starts from zero and owes nothing to the
  // transfers counted above.
  server.setLink({});
  single.setLink({std::chrono::milliseconds(2000), 0, 0});
  std::vector<Mod> list;
  for (int i = 1; i <= 12; ++i) {
    std::string name = "s" + std::to_string(i) + ".jar";
    single.serve("/mods/" + name, name);
    list.push_back(Mod{"mods/" + name, name, {single.url("/mods/" + name)}});
  }
  ASSERT_TRUE(install(list).ok());
  // Equality, unlike the limits above, also requires the pool to use every slot it is allowed.
  // Twelve files are more than one host's slots, so some have to wait while the first ones are
  // held open for two seconds.
  EXPECT_EQ(single.peakConcurrency()["127.0.0.1"], static_cast<int>(maxFetchesPerHost));
}

// Over HTTP/2 the transfers to a host share one connection, and once the
// host's first answer shows that, more of them run at once than the six
// connections HTTP/1.1 gets. Answers that wait a second make every slot
// fill, however busy the machine.
TEST_F(ParallelInstall, OverHttp2AHostGetsOneConnectionAndMoreTransfersAtOnce) {
  // The files are written to disk before the server starts, and the addresses are filled in
  // afterwards, because h2.url() needs the running server.
  testkit::TempDir site;
  std::vector<Mod> list;
  for (int i = 1; i <= 24; ++i) {
    std::string name = "h" + std::to_string(i) + ".jar";
    testkit::writeText(site / name, "jar " + name);
    list.push_back(Mod{"mods/" + name, "jar " + name, {}});
  }
  Http2Server h2(site.path(), {std::chrono::milliseconds(1000), 0, 0});
  // substr(5) cuts off "mods/", so "mods/h1.jar" is asked for as "/h1.jar", its name in the served
  // folder.
  for (auto& mod : list) mod.downloads = {h2.url("/" + mod.path.substr(5))};
  ASSERT_TRUE(install(list).ok());
  for (const auto& mod : list) EXPECT_EQ(readText(game / mod.path), mod.content);
  // The three checks belong together: a single connection, more transfers at once than the
  // per-host limit of HTTP/1.1 allows, and still no more than the limit for streams.
  EXPECT_EQ(h2.connections(), 1);
  EXPECT_GT(h2.peakConcurrency(), static_cast<int>(maxFetchesPerHost));
  EXPECT_LE(h2.peakConcurrency(), static_cast<int>(maxStreamsPerHost));
}

// Fixes which error the player sees when several files fail: the one that comes first in the
// index, even if another failed earlier. For that, mod 3 has to be allowed to finish its tries
// after mod 7 has already given up.
TEST_F(ParallelInstall, ReportsTheFirstFailingFileInIndexOrder) {
  auto list = mods(60);
  // Mod 3 keeps failing on two sources (six slow tries), mod 7 on one
  // (three): mod 7 fails first in time, mod 3 first in the index.
  server.serve("/mods/m3.jar", "jar 3", std::vector<Answer>(6, Answer::status(404)));
  // list[2] is mod 3. Its only source is listed a second time, which doubles its tries.
  list[2].downloads.push_back(list[2].downloads[0]);
  // Status 500 here and 404 for mod 3 keep the two failures apart in the message checked below.
  server.serve("/mods/m7.jar", "jar 7", std::vector<Answer>(3, Answer::status(500)));
  auto st = install(list);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "m3.jar: HTTP 404");
  EXPECT_FALSE(fs::exists(root / "installed.json")) << "nothing is recorded as installed";
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  // No file started after the failure; what was fetched stays for next time.
  EXPECT_LT(statuses.size(), 60u);
  // Which mods had been fetched when the pool stopped depends on timing, so presence is not
  // asserted. A file that is there must be complete, and a partial one must not be left.
  for (size_t i = 0; i < 60; ++i) {
    bool fetched = fs::exists(game / list[i].path);
    if (fetched) {
      EXPECT_EQ(readText(game / list[i].path), list[i].content);
    }
    EXPECT_FALSE(fs::exists(game / (list[i].path + ".download")));
  }
  EXPECT_FALSE(fs::exists(game / "mods/m3.jar"));
  // The last mod in the index is far behind the failure, so it must not have arrived.
  EXPECT_FALSE(fs::exists(game / "mods/m60.jar"));
}

TEST_F(ParallelInstall, StopsCleanlyWhenCancelled) {
  auto list = mods(16);
  server.setLink({std::chrono::milliseconds(100), 20000, 0});  // slow bodies, still arriving when cancelled
  for (auto& mod : list) {
    // The seed is the length of the path, so m1 to m9 share one content and m10 to m16 another.
    // That does no harm here, since each path is compared with its own entry.
    mod.content = packtest::randomBytes(40000, static_cast<unsigned>(mod.path.size()));
    server.serve("/" + mod.path, mod.content);
  }
  // The index has to be built after the loop above, because it takes each digest and size from the
  // content at that moment.
  archive = zipArchive({{"modrinth.index.json", indexJson(list)}});
  CancelToken closing;
  // The first progress report, made when one mod is done, cancels the installation while others
  // are still in transfer. Further reports would cancel again, which changes nothing.
  Reporter report{[](const std::string&) {}, [&](std::int64_t) { closing.cancel(); }, {}};
  auto st = installPack(*client, root, release, archive, report, packtest::fast, closing);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(hasKind(st.error(), errorkind::cancelled)) << st.error().message;
  EXPECT_FALSE(fs::exists(root / "installed.json"));
  for (const auto& mod : list) {
    // A mod is under its final name only when it is whole.
    if (fs::exists(game / mod.path)) {
      EXPECT_EQ(readText(game / mod.path), mod.content) << mod.path;
    }
    EXPECT_FALSE(fs::exists(game / (mod.path + ".download"))) << mod.path;
  }
}

// The last entry for a path decides, and the earlier one is dropped before downloading: the first
// source gets no request, so the result does not depend on which transfer ends last.
TEST_F(ParallelInstall, APathListedTwiceEndsWithItsLastEntry) {
  server.serve("/mods/first.jar", "first");
  server.serve("/mods/second.jar", "second");
  Mod first{"mods/same.jar", "first", {server.url("/mods/first.jar")}};
  Mod second{"mods/same.jar", "second", {server.url("/mods/second.jar")}};
  ASSERT_TRUE(install({first, second}).ok());
  EXPECT_EQ(readText(game / "mods/same.jar"), "second");
  EXPECT_TRUE(server.requests("/mods/first.jar").empty());
}

// Checks the whole message, file name included, for each way a mod can fail, and the number of
// requests spent on it. These entries pass the checks made before downloading, so the failure
// comes from the fetch itself.
TEST_F(InstallPack, NamesTheModThatCouldNotBeFetched) {
  struct Case {
    const char* what;
    Mod mod;
    std::vector<Answer> script;
    std::string error;
    size_t requests;
  };
  // Used as a placeholder in the table. The loop replaces it with the address on that case's own
  // server, while other addresses stay as written.
  const std::string url = server.url("/mods/a.jar");
  std::string upper = sha512Hex("jar a");
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<Case> cases = {
      {"no https source",
       {"mods/a.jar", "jar a", {"http://127.0.0.1/a.jar", "ftp://127.0.0.1/a.jar", "HTTPS://x/a.jar", "a.jar"}},
       {},
       "a.jar: нет доступного источника мода",
       0},
      {"upper-case sha512",
       {"mods/a.jar", "jar a", {url}, -1, upper},
       {},
       "a.jar: контрольная сумма мода не совпала",
       3},
      {"wrong size", {"mods/a.jar", "jar a", {url}, 4}, {}, "a.jar: контрольная сумма мода не совпала", 3},
      {"cut every time",
       {"mods/a.jar", "jar a", {url}},
       std::vector<Answer>(3, Answer::cutAfter(2)),
       "a.jar: загрузка прервалась",
       3},
      {"not found", {"mods/a.jar", "jar a", {url}}, std::vector<Answer>(3, Answer::status(404)), "a.jar: HTTP 404", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new server for each case gives it an unused script and a request count that starts at
    // zero.
    FaultServer fresh;
    fresh.serve("/mods/a.jar", "jar a", c.script);
    Mod mod = c.mod;
    for (auto& u : mod.downloads) {
      if (u == url) u = fresh.url("/mods/a.jar");
    }
    auto st = install({mod});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, c.error);
    EXPECT_EQ(fresh.requests().size(), c.requests);
    EXPECT_FALSE(fs::exists(game / "mods/a.jar"));
    EXPECT_FALSE(fs::exists(game / "mods/a.jar.download"));
  }
}

TEST_F(InstallPack, AcceptsAnySizeWhenTheIndexGivesNone) {
  Mod a = servedMod("a.jar", packtest::randomBytes(70000));
  // Zero is written into the index as it stands, since indexJson replaces only negative sizes. The
  // installer takes it as "no size given" and relies on the digest.
  a.fileSize = 0;
  ASSERT_TRUE(install({a}).ok());
  EXPECT_EQ(readText(game / "mods/a.jar"), a.content);
}

// options.txt and servers.dat belong to the player once they exist: the pack supplies them on the
// first installation and leaves them alone on later ones. This holds at the top of the game folder
// only; config/options.txt is an ordinary override and is replaced.
TEST_F(InstallPack, LeavesThePlayersOptionsAndServerList) {
  Mod a = servedMod("a.jar", "jar a");
  // Just the names below "overrides/" are installed. "client-overrides/" and "overrides-2/"
  // contain the same word and are ignored, and the folder entry does not appear in the record.
  const std::vector<ZipEntry> overrides = {
      {"overrides/options.txt", "pack options"},
      {"overrides/servers.dat", "pack servers"},
      {"overrides/config/options.txt", "pack config options"},
      {"overrides/config/", "", ZipEntry::Kind::folder},
      {"client-overrides/extra.txt", "not ours"},
      {"overrides-2/x.txt", "not ours"},
      {"other/options.txt", "not ours"},
  };
  ASSERT_TRUE(install({a}, overrides).ok());
  EXPECT_EQ(readText(game / "options.txt"), "pack options");
  EXPECT_EQ(readText(game / "servers.dat"), "pack servers");

  writeText(game / "options.txt", "player options");
  writeText(game / "servers.dat", "player servers");
  writeText(game / "config/options.txt", "player config options");
  ASSERT_TRUE(install({a}, overrides).ok());
  EXPECT_EQ(readText(game / "options.txt"), "player options");
  EXPECT_EQ(readText(game / "servers.dat"), "player servers");
  EXPECT_EQ(readText(game / "config/options.txt"), "pack config options");
  // The player's two files stay in the record even though the second run did not write them.
  EXPECT_EQ(managed(), (std::vector<std::string>{"config/options.txt", "mods/a.jar", "options.txt", "servers.dat"}));
  EXPECT_EQ(packtest::listTree(game), (std::vector<std::string>{"config", "config/options.txt", "mods", "mods/a.jar",
                                                                "options.txt", "servers.dat"}));
}

// A file is removed when three things hold: the last record lists it, the new pack does not, and
// it lies under mods/. Each of the other files here misses one of these.
TEST_F(InstallPack, RemovesOnlyStaleModsTheLastInstallationListed) {
  Mod a = servedMod("a.jar", "jar a");
  fs::create_directories(game / "mods");
  fs::create_directories(game / "config");
  fs::create_directories(home / "outside");
  for (auto name : {"mods/old.jar", "mods/mine.jar", "config/old.toml", "mods/a.jar"}) writeText(game / name, "x");
  writeText(home / "outside/keep.jar", "x");
  // The last listed path climbs from game/mods to game, to data and then to the home folder, so it
  // names the existing outside/keep.jar. A removal that trusted the record would delete it. a.jar
  // is listed too, but its bytes "x" do not match the new digest, so it is replaced.
  writeText(root / "installed.json", R"({"version":"7.0","managed":["mods/old.jar","config/old.toml","mods/a.jar",)"
                                     R"("mods/../../../outside/keep.jar"]})");
  ASSERT_TRUE(install({a}).ok());
  EXPECT_FALSE(fs::exists(game / "mods/old.jar"));
  EXPECT_TRUE(fs::exists(game / "mods/mine.jar")) << "a file the launcher never listed stays";
  EXPECT_TRUE(fs::exists(game / "config/old.toml"));
  EXPECT_TRUE(fs::exists(home / "outside/keep.jar"));
  // config/old.toml stays on disk but leaves the record, so later installations no longer count it
  // as theirs.
  EXPECT_EQ(managed(), std::vector<std::string>{"mods/a.jar"});
}

// What the game folder holds: every file and folder below it, files with
// their bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& name : packtest::listTree(dir)) {
    // Folders get a marker value, so a new or missing empty folder also makes two snapshots
    // differ.
    out[name] = fs::is_regular_file(dir / name) ? readText(dir / name) : "<folder>";
  }
  return out;
}

// Release 7.0 as its installation left it: mods a and b, an override.
void installedRelease70(const fs::path& root) {
  // Written by hand rather than through installPack, so the server has seen no requests when the
  // update under test begins.
  fs::create_directories(root / "game/mods");
  fs::create_directories(root / "game/config");
  writeText(root / "game/mods/a.jar", "jar a 7.0");
  writeText(root / "game/mods/b.jar", "jar b 7.0");
  writeText(root / "game/config/x.toml", "x = 70\n");
  writeText(root / "installed.json", R"({"version":"7.0","managed":["config/x.toml","mods/a.jar","mods/b.jar"]})");
}

// An update (7.0 to 7.1: a new a.jar, a new c.jar, b.jar gone, a new
// override) that fails while a mod downloads changes nothing in the game
// folder, says so before the error, and the next try fetches only what was
// not complete yet. (A cancel, as the launcher closes, is the kill test's
// case: tests/launcher.)
TEST_F(InstallPack, AnUpdateThatDoesNotFinishLeavesTheGameFolderAsItWas) {
  const std::string newA = "jar a 7.1";
  const std::string c = packtest::randomBytes(100000);
  struct Case {
    const char* what;
    std::vector<Answer> script;  // c.jar's answers
  } cases[] = {
      {"a source cut half-way", {Answer::cutAfter(50000), Answer::cutAfter(50000), Answer::cutAfter(50000)}},
      {"a source without the file", {Answer::status(404), Answer::status(404), Answer::status(404)}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // Clears staging and the record as well, so the second case cannot profit from files fetched
    // in the first.
    fs::remove_all(root);
    installedRelease70(root);
    const auto before = snapshot(game);
    const std::string record = readText(root / "installed.json");
    // `k` is a reference into the array, so &k - cases is the position of the case: 0, then 1.
    // With it in the path each case has its own request count on the shared server. Looping by
    // value would break this arithmetic.
    const std::string aSource = "/mods/" + std::to_string(&k - cases) + "/a.jar";
    const std::string cSource = "/mods/" + std::to_string(&k - cases) + "/c.jar";
    server.serve(aSource, newA);
    // Three scripted answers use up the three tries of the first installation. The fourth request,
    // made by the retry, gets the whole file.
    server.serve(cSource, c, k.script);
    const std::vector<Mod> update{{"mods/a.jar", newA, {server.url(aSource)}},
                                  {"mods/c.jar", c, {server.url(cSource)}}};
    archive = zipArchive({{"modrinth.index.json", indexJson(update)}, {"overrides/config/x.toml", "x = 71\n"}});
    statuses.clear();
    ASSERT_FALSE(install(update, {{"overrides/config/x.toml", "x = 71\n"}}).ok());
    EXPECT_EQ(snapshot(game), before);
    // The record must be unchanged byte for byte, not merely still name 7.0: the list of new files
    // may be added only once the moves into the game folder begin.
    EXPECT_EQ(readText(root / "installed.json"), record);
    ASSERT_FALSE(statuses.empty());
    // Only the last line is compared, as the lines for the started downloads come before it.
    EXPECT_EQ(statuses.back(), "Установленная сборка 7.0 не изменилась.");

    // The next try: c.jar's source answers now.
    auto retried = install(update, {{"overrides/config/x.toml", "x = 71\n"}});
    ASSERT_TRUE(retried.ok()) << retried.error().message;
    // The full picture after success: b.jar, listed by 7.0 and absent from 7.1, is gone, and the
    // override has its new content.
    EXPECT_EQ(snapshot(game), (std::map<std::string, std::string>{{"config", "<folder>"},
                                                                  {"config/x.toml", "x = 71\n"},
                                                                  {"mods", "<folder>"},
                                                                  {"mods/a.jar", newA},
                                                                  {"mods/c.jar", c}}));
    EXPECT_EQ(server.requests(aSource).size(), 1u) << "a mod verified in staging is not fetched again";
    EXPECT_EQ(installedVersion(root), "7.1");
    // Staging outlives a failed run, which is what saves the second download of a.jar, and is
    // removed by a successful one.
    EXPECT_FALSE(fs::exists(root / "cache/staging"));
  }
}

TEST_F(InstallPack, AFailedFirstInstallationNamesNoInstalledRelease) {
  server.serve("/mods/a.jar", "jar a", {Answer::status(404), Answer::status(404), Answer::status(404)});
  Mod a{"mods/a.jar", "jar a", {server.url("/mods/a.jar")}};
  ASSERT_FALSE(install({a}).ok());
  // Without a record there is no installed release to reassure the player about, so no status line
  // may mention one.
  for (const auto& line : statuses) EXPECT_EQ(line.find("Установленная сборка"), std::string::npos) << line;
  EXPECT_FALSE(fs::exists(game / "mods/a.jar"));
}

// An update that stops between its moves into the game folder (here a
// folder where a mod goes, as a crash would at that moment) leaves a
// record that still names the installed release but lists the new files
// too: the next installation, even of a third release, leaves none of the
// interrupted one's mods beside its own.
TEST_F(InstallPack, AnUpdateStoppedDuringItsMovesIsCleanedUpByTheNext) {
  installedRelease70(root);
  Mod a = servedMod("a.jar", "jar a 7.1");
  Mod c = servedMod("c.jar", "jar c 7.1");
  Mod e = servedMod("e.jar", "jar e 7.1");
  // A folder with something in it cannot be replaced by a file, so the move of e.jar fails after
  // all downloads have succeeded. c.jar comes earlier in the index and is already in place by
  // then.
  fs::create_directories(game / "mods/e.jar/in-the-way");
  ASSERT_FALSE(install({a, c, e}).ok());
  EXPECT_EQ(readText(game / "mods/c.jar"), "jar c 7.1") << "the moves began";
  // The version stays 7.0 until all moves are done, so the launcher does not present a half-made
  // update as installed.
  EXPECT_EQ(installedVersion(root), "7.0");

  fs::remove_all(game / "mods/e.jar");
  Mod d = servedMod("d.jar", "jar d 7.2");
  ASSERT_TRUE(install({a, d}).ok());
  // b.jar came from 7.0 and c.jar from the interrupted update. Both are gone, which is possible
  // for c.jar only because the record listed it before it was moved.
  EXPECT_EQ(packtest::listTree(game / "mods"), (std::vector<std::string>{"a.jar", "d.jar"}));
  EXPECT_EQ(readText(game / "mods/a.jar"), "jar a 7.1");
  // One request over both installations: the a.jar moved by the interrupted update was found valid
  // and kept.
  EXPECT_EQ(server.requests("/mods/a.jar").size(), 1u);
}

// On a file system that ignores letter case (forced here through the file
// name rule), a mod renamed only in case is the file just verified, and an
// override "Options.txt" is the player's options.txt. On this one they are
// other files.
TEST_F(InstallPack, ComparesNamesByTheFileSystemsRule) {
  struct Case {
    const char* what;
    // The rule is passed in, so both behaviours can be tested on one file system. Ignoring case,
    // Foo.jar counts as the wanted foo.jar and must not be removed as stale. On a file system of
    // that kind, removing it would delete the mod just installed.
    SameFileName rule;
    bool oldNameStays;     // mods/Foo.jar, listed last time, after the install
    bool overrideWritten;  // game/Options.txt
  } cases[] = {
      {"ignoring case", platform::sameFileNameIgnoringCase, true, false},
      {"byte for byte", platform::sameFileName, false, true},
  };
  Mod renamed = servedMod("foo.jar", "jar foo");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root);
    fs::create_directories(game / "mods");
    writeText(game / "mods/Foo.jar", "jar foo");
    writeText(game / "options.txt", "player options");
    // Foo.jar is listed in the old record but not in the new index, so the file name rule alone
    // decides whether it is stale.
    writeText(root / "installed.json", R"({"version":"7.0","managed":["mods/Foo.jar"]})");
    archive = zipArchive({{"modrinth.index.json", indexJson({renamed})}, {"overrides/Options.txt", "pack options"}});
    ASSERT_TRUE(installPack(*client, root, release, archive, {}, packtest::fast, {}, c.rule).ok());
    EXPECT_TRUE(fs::exists(game / "mods/foo.jar"));
    EXPECT_EQ(fs::exists(game / "mods/Foo.jar"), c.oldNameStays);
    EXPECT_EQ(fs::exists(game / "Options.txt"), c.overrideWritten);
    // Holds under both rules: either the override is withheld as the player's own file, or it is
    // written beside it under another name.
    EXPECT_EQ(readText(game / "options.txt"), "player options");
  }
}

TEST_F(InstallPack, ADamagedRecordDeletesNothing) {
  Mod a = servedMod("a.jar", "jar a");
  // Cut-off JSON, a list that is a string, a numeric version, a top-level array and an empty file.
  // The third has a readable list and is rejected all the same: a record counts as a whole or not
  // at all, so nothing is deleted on its word.
  for (std::string record : {"{\"managed\": [\"mods/old.jar\"", "{\"managed\": \"mods/old.jar\"}",
                             "{\"version\": 7, \"managed\": [\"mods/old.jar\"]}", "[\"mods/old.jar\"]", ""}) {
    SCOPED_TRACE(record);
    fs::create_directories(game / "mods");
    writeText(game / "mods/old.jar", "x");
    writeText(root / "installed.json", record);
    ASSERT_TRUE(install({a}).ok());
    EXPECT_TRUE(fs::exists(game / "mods/old.jar"));
    // The installation still goes through and replaces the damaged record with a good one, which
    // does not adopt old.jar.
    EXPECT_EQ(managed(), std::vector<std::string>{"mods/a.jar"});
  }
}

// By byte value "Z" (0x5A) comes before "a" (0x61), and the accented letter, whose UTF-8 form
// starts with 0xC3, comes after both. The order does not follow a language's alphabet or ignore
// case.
TEST_F(InstallPack, SortsTheRecordByBytes) {
  Mod a = servedMod("a.jar", "a");
  Mod upper = servedMod("Z.jar", "Z");
  server.serve("/mods/\xc3\xa9.jar", "e");
  // The index path holds the raw UTF-8 bytes while the address holds them percent-encoded; both
  // mean the same served file.
  Mod accented{"mods/\xc3\xa9.jar", "e", {server.url("/mods/%C3%A9.jar")}};
  ASSERT_TRUE(install({accented, a, upper},
                      {{"overrides/options.txt", "o"}, {"overrides/config/a.toml", "c"}, {"overrides/mods/a.jar", "a"}})
                  .ok());
  // mods/a.jar appears twice, once as a mod and once as an override: the record is sorted, but
  // duplicates are kept.
  EXPECT_EQ(managed(), (std::vector<std::string>{"config/a.toml", "mods/Z.jar", "mods/a.jar", "mods/a.jar",
                                                 "mods/\xc3\xa9.jar", "options.txt"}));
}

// The limit is inclusive: a file of exactly maxPackSize bytes is installed, and one byte more
// refuses the pack.
TEST_F(InstallPack, RefusesAnOverrideLargerThan20MiB) {
  Mod a = servedMod("a.jar", "jar a");
  fs::create_directories(game / "config");
  writeText(game / "config/huge.dat", "old");
  ASSERT_TRUE(install({a}, {{"overrides/config/fits.dat", std::string(static_cast<size_t>(maxPackSize), 'f')}}).ok());
  EXPECT_EQ(fs::file_size(game / "config/fits.dat"), static_cast<std::uintmax_t>(maxPackSize));

  auto st = install({a}, {{"overrides/config/huge.dat", std::string(static_cast<size_t>(maxPackSize) + 1, 'h')}});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "файл сборки больше 20 МБ: config/huge.dat");
  // The old file keeps its content, so the size was refused before the target was opened for
  // writing.
  EXPECT_EQ(readText(game / "config/huge.dat"), "old");
}

// Runs the same installation through the play layer, which reports into the App's fields instead
// of the lists of this fixture. The fields hold the latest values: the last status line and the
// final percentage.
TEST_F(InstallPack, ReportsThroughTheLaunchersState) {
  Mod a = servedMod("a.jar", "jar a");
  App app;
  app.root = root;
  // A plain pointer: the fixture keeps ownership of the client and outlives the local `app`.
  app.client = client.get();
  archive = zipArchive({{"modrinth.index.json", indexJson({a})}});
  ASSERT_TRUE(play::installPack(play::appRoad(app), release, archive).ok());
  EXPECT_EQ(app.status, "Скачиваю мод 1 из 1: a.jar");
  EXPECT_EQ(app.progress, 100);
  EXPECT_EQ(readText(game / "mods/a.jar"), "jar a");
}

// An archive or index that cannot be read must give its own error. The message for incompatible
// packs is kept for packs that were read and then refused, as the tests above show.
TEST_F(InstallPack, PassesArchiveAndIndexErrorsOn) {
  struct Case {
    const char* what;
    std::string archive;
  };
  const std::vector<Case> cases = {
      {"not a zip", "PK\x03\x04 this is not an archive"},
      {"empty", ""},
      {"index not JSON", zipArchive({{"modrinth.index.json", "{\"files\": ["}})},
      {"index with a wrong type", zipArchive({{"modrinth.index.json", R"({"files": {"path": "mods/a.jar"}})"}})},
      {"index value longer than 2 MiB",
       zipArchive({{"modrinth.index.json", "{\"pad\": \"" + std::string(3 << 20, 'p') + "\"}"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto st = installPack(*client, root, release, c.archive, {}, packtest::fast);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().message, "несовместимая сборка");
  }
  // A long index is fine as long as its value ends within 2 MiB.
  Mod a = servedMod("a.jar", "a");
  // Here the same amount of padding follows the value. Reading stops where the value ends, so
  // neither the spaces nor the stray "x", which would make the text invalid JSON as a whole, cause
  // an error.
  EXPECT_TRUE(installEntries({{"modrinth.index.json", indexJson({a}) + std::string(3 << 20, ' ') + "x"}}).ok());
}

// ---------------------------------------------------------------------------

// The version the launcher shows comes from a whole install record, or is empty.
TEST(InstalledVersion, ReadsVersionOrGivesEmpty) {
  // nullopt stands for a missing file. The last case has a proper version beside a list of the
  // wrong type, and the version is still not used. A number is not accepted as a version either.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, ""},         {"{\n  \"version\": \"7\",\n  \"managed\": [\n    \"mods/a.jar\"\n  ]\n}", "7"},
      {"not json", ""},           {R"({"version": 7})", ""},
      {R"({"managed": []})", ""}, {R"({"version": "7", "managed": "mods/a.jar"})", ""},
  };
  for (const auto& [file, expected] : cases) {
    testkit::TempDir dir;
    if (file) writeText(dir / "installed.json", *file);
    EXPECT_EQ(installedVersion(dir.path()), expected) << file.value_or("(missing)");
  }
}

// ".." is refused as a whole path component, not as two characters: "a..b" and "..a" are ordinary
// names. "a/../b" would stay inside the root and is refused as well, because a name must already
// be in its simplest form. Backslashes are refused wherever they stand.
TEST(SafePath, AdmitsOnlyCleanNamesInsideTheRoot) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"mods/x.jar", true}, {"options.txt", true}, {"a/b/c", true}, {"a..b", true},   {"..a", true},
      {"a/..b/c", true},    {"", false},           {".", false},    {"..", false},    {"../x", false},
      {"a/../../x", false}, {"a/../b", false},     {"./a", false},  {"a/./b", false}, {"a//b", false},
      {"a/", false},        {"/a", false},         {"\\a", false},  {"a\\b", false},  {"a\\..\\..\\x", false},
      {"a/b/..", false},    {"../", false},        {"//a", false},
  };
  for (const auto& [name, safe] : cases) {
    SCOPED_TRACE(name);
    auto path = safePath("/data/game", name);
    // An ASSERT, because the lines below read either the path or the error, and only the matching
    // one exists.
    ASSERT_EQ(path.ok(), safe);
    if (safe) {
      EXPECT_EQ(*path, fs::path("/data/game/" + name));
    } else {
      EXPECT_EQ(path.error().message, "unsafe path");
    }
  }
}

// The alias goes directly before the address it was made from, not to the front of the whole list:
// a foreign address listed first stays first.
TEST(ModSources, PutsTheDirectHostFirst) {
  const std::array<HostAlias, 2> aliases{{{"mc.example.org", "direct.example.org"}, {"example.org", "10.0.0.7"}}};
  struct Case {
    std::vector<std::string> downloads;
    std::vector<std::string> sources;
  };
  // Hosts are compared whole and without regard to case: "MC.Example.ORG" matches,
  // "sub.mc.example.org" does not, and "mc.example.org" takes its own alias rather than that of
  // "example.org". Port, path, query and fragment are carried over unchanged. Plain http is mapped
  // too, as the scheme is not judged here, and text that is no URL passes through as it is.
  const std::vector<Case> cases = {
      {{"https://mc.example.org:8443/mods/a.jar"},
       {"https://direct.example.org:8443/mods/a.jar", "https://mc.example.org:8443/mods/a.jar"}},
      {{"https://MC.Example.ORG/mods/a.jar?x=1#f"},
       {"https://direct.example.org/mods/a.jar?x=1#f", "https://MC.Example.ORG/mods/a.jar?x=1#f"}},
      {{"https://example.org/a%20b.jar"}, {"https://10.0.0.7/a%20b.jar", "https://example.org/a%20b.jar"}},
      {{"http://mc.example.org/a.jar"}, {"http://direct.example.org/a.jar", "http://mc.example.org/a.jar"}},
      {{"https://cdn.example.net/a.jar", "https://mc.example.org/a.jar"},
       {"https://cdn.example.net/a.jar", "https://direct.example.org/a.jar", "https://mc.example.org/a.jar"}},
      {{"https://sub.mc.example.org/a.jar"}, {"https://sub.mc.example.org/a.jar"}},
      {{"not a url", "mods/a.jar", ""}, {"not a url", "mods/a.jar", ""}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(modSources(c.downloads, aliases), c.sources);
}

TEST(ModSources, MapsThisBuildsPublicHostsToItsDirectHosts) {
  std::string url = "https://" + std::string(build::primaryHost) + ":8443/mods/a.jar";
  // Called without aliases, so the table built into the launcher is used.
  auto sources = modSources({url});
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0], "https://" + std::string(build::directHost) + ":8443/mods/a.jar");
  EXPECT_EQ(sources[1], url);
}

TEST(VerifyFile, MatchesOnlyTheExactLowerCaseDigest) {
  testkit::TempDir dir;
  writeText(dir / "a.jar", "jar a");
  writeText(dir / "empty.jar", "");
  fs::create_symlink(dir / "a.jar", dir / "link.jar");
  const std::string good = sha512Hex("jar a");
  std::string upper = good;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The missing file and the folder are checked against the digest of empty input, so a failed
  // read cannot pass for an empty file. The shortened digest shows that matching the first 127
  // digits is not enough.
  const std::vector<std::tuple<fs::path, std::string, bool>> cases = {
      {dir / "a.jar", good, true},
      {dir / "a.jar", upper, false},
      {dir / "a.jar", good.substr(0, 127), false},
      {dir / "empty.jar", sha512Hex(""), true},
      {dir / "missing.jar", sha512Hex(""), false},
      {dir.path(), sha512Hex(""), false},
      {dir / "link.jar", good, false},  // a link planted in the game folder
  };
  for (const auto& [path, digest, match] : cases) EXPECT_EQ(verifyFile(path, digest), match) << path;
  // The other tests compute their expected digests with these same functions, so an error in them
  // would go unnoticed. These are the standard digests of the empty input and of "abc".
  EXPECT_EQ(sha512Hex(""), "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
                           "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A mod source that stalls after its head is left after the stall limit,
// try after try, and the next source delivers the mod.
TEST(FetchMod, AStalledSourceIsLeftForTheNext) {
  FaultServer server;
  // Each stalled try lasts until the client's limit runs out, so one second here keeps the test to
  // a few seconds.
  auto client = packtest::launcherClient(std::chrono::seconds(1));
  testkit::TempDir dir;
  const std::string jar = packtest::randomBytes(1 << 20);
  // The body is 1 MiB, 1048576 bytes, and stops after 100000. The script has one stall for each
  // try the first source is allowed.
  server.serve("/stalls/a.jar", jar, std::vector<Answer>(modAttemptsPerSource, Answer::stallAfter(100000)));
  server.serve("/a.jar", jar);
  PackFile file{"mods/a.jar", {{"sha512", sha512Hex(jar)}}, {server.url("/stalls/a.jar"), server.url("/a.jar")}, 0};
  std::vector<std::pair<std::string, std::string>> attempts;
  FetchContext context;
  // Called after each try, the successful one included, which is noted with an empty message. The
  // list thus shows the order of sources as well as the number of tries.
  context.attempted = [&](const std::string& url, const Status& st) {
    attempts.emplace_back(url, st ? "" : st.error().message);
  };
  auto st = fetchMod(*client, file, dir / "a.jar", {modAttemptsPerSource, std::chrono::milliseconds(1)}, context);
  ASSERT_TRUE(st.ok()) << st.error().message;
  EXPECT_EQ(readText(dir / "a.jar"), jar);
  // The first source appears once for each of its tries, then the second source once, without an
  // error.
  std::vector<std::pair<std::string, std::string>> expected(modAttemptsPerSource,
                                                            {server.url("/stalls/a.jar"), "загрузка прервалась"});
  expected.emplace_back(server.url("/a.jar"), "");
  EXPECT_EQ(attempts, expected);
}

// A launcher closing during the pause between two tries does not wait it
// out: with a pause of an hour, a pause that ignored it would hang here.
TEST(FetchMod, ACancelledPauseEndsTheFetch) {
  FaultServer server;
  auto client = packtest::launcherClient();
  testkit::TempDir dir;
  // A single scripted failure: a second try would succeed. The failed result and the count of one
  // request below show that there was none.
  server.serve("/a.jar", "jar a", {Answer::status(500)});
  PackFile file{"mods/a.jar", {{"sha512", sha512Hex("jar a")}}, {server.url("/a.jar")}, 0};
  CancelToken closing;
  FetchContext context{closing};
  // The callback runs after the failed try and before the pause, so the token is already cancelled
  // when the hour would begin.
  context.attempted = [&](const std::string&, const Status&) { closing.cancel(); };
  auto st = fetchMod(*client, file, dir / "a.jar", {modAttemptsPerSource, std::chrono::hours(1)}, context);
  ASSERT_FALSE(st.ok());
  // The error is the one for an interrupted download, not the HTTP 500 that came before it.
  EXPECT_EQ(st.error().message, "загрузка прервалась");
  EXPECT_TRUE(hasKind(st.error(), errorkind::cancelled));
  EXPECT_EQ(server.requests("/a.jar").size(), 1u);
  EXPECT_EQ(packtest::listTree(dir.path()), std::vector<std::string>{});
}

// A launcher closing while a mod's body has stalled ends the transfer at
// once (not after the client's 300 s limit): the download ends as
// cancelled, not as a damaged file, and leaves nothing.
TEST(DownloadMod, ACancelledTransferEndsAsCancelled) {
  FaultServer server;
  auto client = packtest::launcherClient();
  testkit::TempDir dir;
  const std::string jar = packtest::randomBytes(1 << 20);
  server.serve("/a.jar", jar, {Answer::stallAfter(100000)});
  CancelToken closing;
  // Cancels from a second thread once the server has seen the request, so the transfer is under
  // way while downloadMod still blocks this one.
  std::thread closer([&] {
    while (server.requests("/a.jar").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    closing.cancel();
  });
  auto st = downloadMod(*client, server.url("/a.jar"), dir / "a.jar", sha512Hex(jar), 0, closing);
  // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
  // thread that has not been joined ends the whole program.
  closer.join();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "загрузка прервалась");
  EXPECT_TRUE(hasKind(st.error(), errorkind::cancelled));
  EXPECT_EQ(packtest::listTree(dir.path()), std::vector<std::string>{});
}

// A link a game mod planted at the name the download once went through,
// pointing at another file of the player's: the download neither writes
// nor removes that file, whether the mod passes its check or not.
TEST(DownloadMod, APlantedLinkIsNeverWrittenThrough) {
  FaultServer server;
  auto client = packtest::launcherClient();
  server.serve("/a.jar", "jar a");
  struct Case {
    const char* what;
    std::string expected;  // the digest asked for
    bool passes;
  } cases[] = {{"a mod that passes", sha512Hex("jar a"), true}, {"a damaged mod", sha512Hex("other"), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir dir;
    fs::create_directory(dir / "mods");
    writeText(dir / "victim", "victim");
    // The link sits at the old download name, the target's name plus ".download". Opening that
    // name for writing would follow it and overwrite "victim".
    fs::create_symlink(dir / "victim", dir / "mods" / "a.jar.download");
    auto st = downloadMod(*client, server.url("/a.jar"), dir / "mods" / "a.jar", c.expected, 0);
    EXPECT_EQ(st.ok(), c.passes) << (st ? "" : st.error().message);
    EXPECT_EQ(readText(dir / "victim"), "victim");
    EXPECT_TRUE(fs::is_symlink(dir / "mods" / "a.jar.download"));
    // The link itself must survive too. "a.jar" sorts before "a.jar.download", so it is inserted
    // at the front to match the sorted listing. Any other leftover, such as a temporary file,
    // would make the lists differ.
    std::vector<std::string> left{"a.jar.download"};
    if (c.passes) left.insert(left.begin(), "a.jar");
    EXPECT_EQ(packtest::listTree(dir / "mods"), left);
  }
}

TEST(DownloadMod, RefusesMoreThan128MiB) {
  FaultServer server;
  auto client = packtest::launcherClient();
  testkit::TempDir dir;
  std::string big(static_cast<size_t>(maxModSize) + 1, 'm');
  // Taken before `big` is moved into the server. It is the true digest of the whole body, so the
  // size is the sole reason for the refusal, although the message is the one for a failed
  // checksum.
  const std::string digest = sha512Hex(big);
  server.serve("/big.jar", std::move(big));
  auto st = downloadMod(*client, server.url("/big.jar"), dir / "big.jar", digest, 0);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "контрольная сумма мода не совпала");
  EXPECT_EQ(packtest::listTree(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace brisval::pack
