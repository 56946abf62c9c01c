// The resumable pack download against a server that misbehaves on purpose.
#include <gtest/gtest.h>

#include "fixture.h"
#include "pack/internal.h"
#include "play/play.h"
#include "servers.h"
#include "state/state.h"
#include "testkit.h"

namespace brisval::pack {
namespace {

using testkit::readText;
using testkit::writeText;
using testservers::Answer;
using testservers::FaultServer;

// Every failure from fetchPackStream is expected as this prefix followed by the cause of the last
// attempt, so the tests below build their expected messages by appending to it.
const std::string wrapper = "не удалось скачать сборку (повторный запуск продолжит загрузку): ";

// Each test gets its own folder, server and client, so files and recorded requests never carry
// over between tests. The fields are initialised in the order they are declared, and that order
// matters: cache needs home, digest needs pack, path needs cache, and part needs both cache and
// digest.
class PackDownload : public ::testing::Test {
 protected:
  // By the time this body runs all the fields are built, so the server can be given the pack's
  // bytes. Tests that want misbehaviour call serve again with a list of faulty answers; once that
  // list is used up, the server answers honestly.
  PackDownload() {
    fs::create_directories(cache);
    server.serve(file, pack);
  }

  // The size passed on is always the true one; only the digest can be varied here, which lets a
  // test provoke a checksum mismatch with correct bytes.
  Result<std::string> fetch(const std::string& expectedDigest, const PackProgress& progress = {}) {
    return fetchPackStream(*client, server.url(file), path, static_cast<std::int64_t>(pack.size()), expectedDigest,
                           progress, packtest::fast);
  }
  Result<std::string> fetch() { return fetch(digest); }

  // Gives the Range header of each request for the pack in order of arrival, with an empty string
  // for a request that asked for the whole file. One comparison therefore checks both how many
  // attempts were made and where each one started.
  std::vector<std::string> ranges() {
    std::vector<std::string> out;
    for (const auto& r : server.requests(file)) out.push_back(r.range);
    return out;
  }
  // An open-ended range, so 1000 gives "bytes=1000-": everything from that offset to the end.
  static std::string rangeFrom(size_t n) { return "bytes=" + std::to_string(n) + "-"; }

  // Declared first, so it is destroyed last: the server and the client are gone before the
  // temporary folder is removed.
  testkit::TempDir home;
  const fs::path cache = home / "cache";
  const std::string file = "/packs/pack-7.zip";
  const std::string pack = packtest::randomBytes(300000);
  const std::string digest = sha256Hex(pack);
  const fs::path path = cache / "pack-7.zip";
  // The expected digest is part of the name, so bytes left over from a pack with another digest
  // are never taken for the start of this one.
  const fs::path part = cache / ("pack-7.zip." + digest + ".part");
  FaultServer server;
  std::unique_ptr<http::Client> client = packtest::launcherClient();
};

TEST_F(PackDownload, DownloadsIntoTheCacheFileAndLeavesNoPartialFile) {
  auto got = fetch();
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(*got, pack);
  EXPECT_EQ(readText(path), pack);
  EXPECT_EQ(testkit::fileMode(path), 0600u);
  EXPECT_FALSE(fs::exists(part));
  ASSERT_EQ(server.requests(file).size(), 1u);
  EXPECT_EQ(server.requests(file)[0].range, "");
  // Offsets and sizes are counted in the file's own bytes; a compressed answer would make both the
  // resume offset and the size check meaningless.
  EXPECT_EQ(server.requests(file)[0].acceptEncoding, "identity");
}

TEST_F(PackDownload, UsesWhatThePartialFileHolds) {
  struct Case {
    const char* what;
    // What the run finds decides the request: a full-length file is checked by digest, a shorter
    // one is continued from its length, and an empty one leads to a plain request with no Range
    // header.
    std::string partial;              // content of the partial file before the run
    std::vector<std::string> ranges;  // the Range headers sent, in order
  };
  const std::vector<Case> cases = {
      {"complete and right: renamed, no request", pack, {}},
      {"complete but damaged: dropped, whole download", std::string(pack.size(), 'x'), {""}},
      {"longer than the pack: ignored", pack + "tail", {""}},
      {"a prefix: only the rest is asked for", pack.substr(0, 1000), {rangeFrom(1000)}},
      {"empty: whole download", "", {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case left a finished pack here; removing it makes the check below prove that
    // this run wrote the file.
    fs::remove(path);
    // A new server for each case starts with an empty request list, so the ranges compared at the
    // end belong to this case alone.
    FaultServer fresh;
    fresh.serve(file, pack);
    writeText(part, c.partial);
    auto got = fetchPackStream(*client, fresh.url(file), path, static_cast<std::int64_t>(pack.size()), digest, {},
                               packtest::fast);
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(*got, pack);
    EXPECT_EQ(readText(path), pack);
    EXPECT_FALSE(fs::exists(part));
    std::vector<std::string> sent;
    for (const auto& r : fresh.requests(file)) sent.push_back(r.range);
    EXPECT_EQ(sent, c.ranges);
  }
}

// A link a game mod planted at the partial file's name, pointing at another
// file of the player's: it is neither read nor written through, but goes,
// and the download starts afresh.
TEST_F(PackDownload, APlantedLinkAtThePartialFileGoes) {
  // The victim holds a genuine prefix of the pack on purpose. Had the link been followed, the
  // request would have asked for "bytes=1000-"; the empty range expected below shows that these
  // bytes were not used.
  writeText(home / "victim", pack.substr(0, 1000));
  fs::create_symlink(home / "victim", part);
  auto got = fetch();
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(*got, pack);
  EXPECT_TRUE(readText(home / "victim") == pack.substr(0, 1000)) << "the victim changed";
  EXPECT_EQ(ranges(), std::vector<std::string>{""});
  // symlink_status looks at the name itself instead of following it, so a link to a regular file
  // would fail here, and a dangling link would still count as existing in the last check.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
  EXPECT_EQ(readText(path), pack);
  EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
}

TEST_F(PackDownload, AWholeAnswerToARangeReplacesTheHeldBytes) {
  writeText(part, std::string(1000, 'x'));  // wrong bytes: a 200 must not be appended to them
  // The server answers the range request with the entire pack. Appending it to the 1000 held bytes
  // would give 301,000 bytes, so the held ones must be replaced; the single request expected below
  // shows that this happens within the same attempt.
  server.serve(file, pack, {Answer::wholeForRange()});
  auto got = fetch();
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(*got, pack);
  EXPECT_EQ(ranges(), std::vector<std::string>{rangeFrom(1000)});
}

TEST_F(PackDownload, RefusesAWrongContentRangeAndAsksAgain) {
  const size_t held = 1000;
  const std::string size = std::to_string(pack.size());
  // The only header that fits this request is "bytes 1000-299999/300000". Each case departs from
  // it in one respect, and even an unknown total or a doubled space is enough for a refusal.
  const std::vector<std::pair<const char*, std::string>> wrong = {
      {"other start", "bytes 999-" + std::to_string(pack.size() - 1) + "/" + size},
      {"other end", "bytes 1000-" + std::to_string(pack.size() - 2) + "/" + size},
      {"other total", "bytes 1000-" + std::to_string(pack.size() - 1) + "/" + std::to_string(pack.size() + 1)},
      {"unknown total", "bytes 1000-" + std::to_string(pack.size() - 1) + "/*"},
      {"extra space", "bytes  1000-" + std::to_string(pack.size() - 1) + "/" + size},
      {"missing", ""},
  };
  for (const auto& [what, contentRange] : wrong) {
    SCOPED_TRACE(what);
    fs::remove(path);
    FaultServer fresh;
    // Two wrong answers and then an honest one, hence three requests.
    fresh.serve(file, pack, {Answer::contentRange(contentRange), Answer::contentRange(contentRange)});
    writeText(part, pack.substr(0, held));
    auto got = fetchPackStream(*client, fresh.url(file), path, static_cast<std::int64_t>(pack.size()), digest, {},
                               packtest::fast);
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(*got, pack);
    std::vector<std::string> sent;
    for (const auto& r : fresh.requests(file)) sent.push_back(r.range);
    // All three requests start at 1000: nothing from a refused answer was added to the partial
    // file, and the held bytes were not thrown away either.
    EXPECT_EQ(sent, std::vector<std::string>(3, rangeFrom(held)));
  }
}

TEST_F(PackDownload, ResumesAfterABreakByTheBytesHeld) {
  // 300,000 * 6 / 10 = 180,000, so the second request must be "bytes=180000-".
  const size_t breakAt = pack.size() * 6 / 10;
  server.serve(file, pack, {Answer::cutAfter(static_cast<std::int64_t>(breakAt))});
  std::vector<std::int64_t> done;
  auto got = fetch(digest, [&](std::int64_t d, std::int64_t total) {
    // The total reported is the whole pack, also in the resumed attempt, where only 120,000 bytes
    // are still to come.
    EXPECT_EQ(total, static_cast<std::int64_t>(pack.size()));
    done.push_back(d);
  });
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(*got, pack);
  EXPECT_EQ(ranges(), (std::vector<std::string>{"", rangeFrom(breakAt)}));
  ASSERT_FALSE(done.empty());
  // Progress never steps back across the break: the second attempt counts on from the bytes
  // already held instead of from zero. Equal neighbouring values are allowed.
  EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
  EXPECT_EQ(done.back(), static_cast<std::int64_t>(pack.size()));
}

// Behind an HTTPS proxy: the resumed download asks for the rest and appends
// it, and a missing pack is the server's 404, not the proxy's 200.
TEST_F(PackDownload, ResumesAndRefusesThroughAnHttpsProxy) {
  testservers::ConnectProxy proxy;
  // Stays in scope to the end of the test, so both downloads below run under the proxy settings,
  // and it is destroyed before the proxy it refers to.
  testservers::ProxyEnvironment viaProxy(proxy);
  const size_t held = pack.size() / 3;
  writeText(part, pack.substr(0, held));
  auto got = fetch();
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(*got, pack);
  EXPECT_EQ(readText(path), pack);
  EXPECT_EQ(ranges(), std::vector<std::string>{rangeFrom(held)});

  auto missing = fetchPackStream(*client, server.url("/packs/missing.zip"), cache / "missing.zip",
                                 static_cast<std::int64_t>(pack.size()), digest, {}, packtest::fast);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, wrapper + "загрузка сборки: HTTP 404 или неверный диапазон");
  // Without this check the test would also pass if the proxy settings were ignored and the client
  // connected directly.
  EXPECT_FALSE(proxy.tunnels().empty()) << "the requests did not go through the proxy";
}

TEST_F(PackDownload, FiveBreaksKeepTheBytesForTheNextRun) {
  const std::int64_t step = 20000;
  // One cut answer for each of the five attempts a call makes. Each adds 20,000 bytes, so the
  // requests start at 0, 20,000, 40,000, 60,000 and 80,000, and 100,000 bytes are held when the
  // call gives up.
  server.serve(file, pack, std::vector<Answer>(5, Answer::cutAfter(step)));
  auto failed = fetch();
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().message.starts_with(wrapper)) << failed.error().message;
  EXPECT_EQ(ranges(),
            (std::vector<std::string>{"", rangeFrom(20000), rangeFrom(40000), rangeFrom(60000), rangeFrom(80000)}));
  ASSERT_EQ(readText(part), pack.substr(0, 5 * step));
  EXPECT_EQ(testkit::fileMode(part), 0600u);

  // The faulty answers are used up, so this call gets an honest one and needs only the remaining
  // 200,000 bytes.
  auto next = fetch();
  ASSERT_TRUE(next.ok()) << next.error().message;
  EXPECT_EQ(*next, pack);
  EXPECT_EQ(ranges().back(), rangeFrom(100000));
  EXPECT_FALSE(fs::exists(part));
}

TEST_F(PackDownload, AStalledServerCostsOneAttemptDeadline) {
  const std::int64_t before = 50000;
  server.serve(file, pack, {Answer::stallAfter(before)});
  Timing shortDeadline = packtest::fast;
  shortDeadline.packAttempt = std::chrono::milliseconds(800);
  auto got = fetchPackStream(*client, server.url(file), path, static_cast<std::int64_t>(pack.size()), digest, {},
                             shortDeadline);
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(*got, pack);
  // The deadline ends the stalled answer, and the next attempt resumes from
  // what arrived (all 50,000 bytes unless the machine was slower than the
  // deadline); a slow machine may cut an honest attempt too, and each one
  // after resumes further on.
  auto seen = ranges();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], "");
  size_t resumedFrom = 0;
  for (size_t i = 1; i < seen.size(); ++i) {
    ASSERT_TRUE(seen[i].starts_with("bytes=") && seen[i].ends_with("-")) << seen[i];
    // Skips the six characters of "bytes="; stoul then stops at the trailing dash.
    size_t offset = std::stoul(seen[i].substr(6));
    EXPECT_GT(offset, resumedFrom) << seen[i];
    if (i == 1) {
      // The first answer stalled after 50,000 bytes, so the first resume cannot start any further
      // on.
      EXPECT_LE(offset, static_cast<size_t>(before)) << seen[i];
    }
    resumedFrom = offset;
  }
}

// A pack answer that stalls is left after the client's stall limit, long
// before the attempt's own deadline, and the next attempt resumes from
// every byte that came.
TEST_F(PackDownload, AStalledAnswerIsLeftAndTheNextResumes) {
  const std::int64_t before = 50000;
  server.serve(file, pack, {Answer::stallAfter(before)});
  auto stallingClient = packtest::launcherClient(std::chrono::seconds(1));
  Timing longDeadline = packtest::fast;
  // An hour rules out the attempt deadline as the cause, so only the client's one-second stall
  // limit can end the first answer.
  longDeadline.packAttempt = std::chrono::hours(1);
  auto got = fetchPackStream(*stallingClient, server.url(file), path, static_cast<std::int64_t>(pack.size()), digest,
                             {}, longDeadline);
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(*got, pack);
  EXPECT_EQ(ranges(), (std::vector<std::string>{"", rangeFrom(before)}));
  EXPECT_FALSE(fs::exists(part));
}

TEST_F(PackDownload, ABodyLongerThanThePackIsDropped) {
  server.serve(file, pack, std::vector<Answer>(5, Answer::oversize(1)));
  auto failed = fetch();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, wrapper + "неверный размер сборки");
  // Bytes from an oversized body can't be trusted as a prefix, so each of the five attempts starts
  // from zero, and the partial file stays behind empty.
  EXPECT_EQ(ranges(), std::vector<std::string>(5, ""));
  EXPECT_TRUE(fs::exists(part));
  EXPECT_EQ(fs::file_size(part), 0u);

  // After one oversized body the next attempt starts again at offset 0.
  FaultServer once;
  once.serve(file, pack, {Answer::oversize(70000)});
  auto got = fetchPackStream(*client, once.url(file), path, static_cast<std::int64_t>(pack.size()), digest, {},
                             packtest::fast);
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(once.requests(file).size(), 2u);
  EXPECT_EQ(once.requests(file)[1].range, "");
}

TEST_F(PackDownload, AnUpperCaseDigestNeverMatches) {
  std::string upper = digest;
  // toupper is undefined for negative values, hence the cast to unsigned char first.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto failed = fetch(upper);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, wrapper + "контрольная сумма сборки не совпала");
  // The size is right but the digest is not, so the bytes are dropped after each attempt and all
  // five ask for the whole pack; nothing reaches the cache file.
  EXPECT_EQ(ranges(), std::vector<std::string>(5, ""));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(cache / ("pack-7.zip." + upper + ".part")));
}

TEST_F(PackDownload, RefusedAnswersAreRetriedAndNamed) {
  // 416 is handled like the other refusals: it does not make the download discard the held bytes
  // and start over.
  for (int status : {404, 500, 416}) {
    SCOPED_TRACE(status);
    FaultServer fresh;
    fresh.serve(file, pack, std::vector<Answer>(5, Answer::status(status)));
    writeText(part, pack.substr(0, 10));
    auto failed = fetchPackStream(*client, fresh.url(file), path, static_cast<std::int64_t>(pack.size()), digest, {},
                                  packtest::fast);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message,
              wrapper + "загрузка сборки: HTTP " + std::to_string(status) + " или неверный диапазон");
    EXPECT_EQ(fresh.requests(file).size(), 5u);
    EXPECT_EQ(readText(part), pack.substr(0, 10)) << "a refused answer leaves the partial file alone";
  }
}

TEST_F(PackDownload, AnUnreachableServerIsTheLastError) {
  // The server is destroyed at the end of the inner block, which leaves a port number that was
  // just in use but has no listener any more.
  int closedPort;
  {
    FaultServer gone;
    closedPort = gone.port();
  }
  auto failed = fetchPackStream(*client, "https://127.0.0.1:" + std::to_string(closedPort) + file, path,
                                static_cast<std::int64_t>(pack.size()), digest, {}, packtest::fast);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().message.starts_with(wrapper + "GET ")) << failed.error().message;
  // No attempt received a byte, and no empty partial file is left behind.
  EXPECT_FALSE(fs::exists(part));
}

TEST(PackProgressLine, FormatsTheDownloadLine) {
  struct Case {
    std::int64_t done, total;
    double elapsed;
    std::string line;
  };
  // The percentage is cut down, not rounded: one byte short of 10 MiB shows 99% although the size
  // already reads 10.0. Very short times count as a tenth of a second: 5 MiB in 0.05 s shows 50.0
  // and not 100.0, and zero elapsed time still gives a finite speed.
  const std::vector<Case> cases = {
      {5242880, 10485760, 2.0, "Скачиваю сборку: 50% · 5.0 / 10.0 МБ · 2.5 МБ/с"},
      {5242880, 10485760, 0.05, "Скачиваю сборку: 50% · 5.0 / 10.0 МБ · 50.0 МБ/с"},
      {10485759, 10485760, 1.0, "Скачиваю сборку: 99% · 10.0 / 10.0 МБ · 10.0 МБ/с"},
      {0, 1, 0.0, "Скачиваю сборку: 0% · 0.0 / 0.0 МБ · 0.0 МБ/с"},
  };
  for (const auto& c : cases) EXPECT_EQ(packProgressLine(c.done, c.total, c.elapsed), c.line);
}

// The pack's cache file name and a mod's name in messages.
TEST(LastElement, OfASlashSeparatedPath) {
  EXPECT_EQ(lastElement("/packs/pack-7.zip"), "pack-7.zip");
  EXPECT_EQ(lastElement("/pack.zip"), "pack.zip");
  // A trailing slash is ignored; a path of slashes alone gives "/", and an empty one gives ".", so
  // the result is never empty.
  EXPECT_EQ(lastElement("/packs/v2/"), "v2");
  EXPECT_EQ(lastElement("mods/a.jar"), "a.jar");
  EXPECT_EQ(lastElement("//"), "/");
  EXPECT_EQ(lastElement(""), ".");
}

// Reuses the server, pack and paths above, but goes through downloadPack, which looks at the cache
// file first and turns progress into status lines.
class DownloadPack : public PackDownload {
 protected:
  // Holds the pack's path on the server, not a full address; the tests pass the server's base
  // address separately.
  Release release() const { return {"7", file, static_cast<std::int64_t>(pack.size()), digest, ""}; }
};

TEST_F(DownloadPack, UsesAnIntactCacheFileWithoutAnyRequest) {
  writeText(path, pack);
  std::vector<std::string> lines;
  auto got = downloadPack(*client, server.url(""), cache, release(), [&](const std::string& l) { lines.push_back(l); });
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(*got, pack);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(lines.empty());
}

TEST_F(DownloadPack, ReplacesADamagedCacheFileAndShowsProgress) {
  // The damaged file has the right length, so only its digest can give it away.
  writeText(path, std::string(pack.size(), 'x'));
  // 100,000 of 300,000 bytes are held, so progress opens at 33% or a little more.
  writeText(part, pack.substr(0, 100000));
  std::vector<std::string> lines;
  auto got = downloadPack(*client, server.url(""), cache, release(), [&](const std::string& l) { lines.push_back(l); });
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(readText(path), pack);
  ASSERT_FALSE(lines.empty());
  // The resumed bytes count from the first line on.
  EXPECT_TRUE(lines.front().starts_with("Скачиваю сборку: 3")) << lines.front();
  EXPECT_TRUE(lines.back().starts_with("Скачиваю сборку: 100% · 0.3 / 0.3 МБ · ")) << lines.back();
  EXPECT_EQ(ranges(), std::vector<std::string>{rangeFrom(100000)});
}

TEST_F(DownloadPack, CreatesTheCacheFolderInTheLaunchersDataFolder) {
  App app;
  app.root = home / "data";
  // The app gets a plain pointer; the fixture keeps ownership, and its client outlives this local
  // app.
  app.client = client.get();
  fs::create_directories(app.root);
  // This cache folder does not exist yet and is not the fixture's own, so the call has to create
  // it and download the pack in full.
  auto got = downloadPack(*client, server.url(""), app.root / "cache", release(),
                          [&](std::string l) { app.setStatus(std::move(l)); });
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(testkit::fileMode(app.root / "cache"), 0700u);
  EXPECT_EQ(readText(app.root / "cache/pack-7.zip"), pack);
  EXPECT_TRUE(app.status.starts_with("Скачиваю сборку: 100%")) << app.status;

  // The launcher's own form finds it in the cache: no request at all.
  size_t before = server.requests().size();
  auto again = play::downloadPack(play::appRoad(app), release());
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(server.requests().size(), before);
}

}  // namespace
}  // namespace brisval::pack
