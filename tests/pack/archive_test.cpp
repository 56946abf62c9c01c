// Archives of a shape no release tool writes: the same name twice, entries
// sharing their bytes, too many entries, overrides too large in total. Each
// is refused when it is opened, before the installer writes anything.
#include <gtest/gtest.h>
#include <zlib.h>

#include "fixture.h"
#include "servers.h"
#include "testkit.h"

namespace brisval::pack {
namespace {

// One local entry of a hand-written archive: its name and its data, stored
// or deflated.
struct RawEntry {
  std::string name;
  std::string data;        // the bytes as stored in the archive
  std::uint32_t size = 0;  // uncompressed size
  std::uint32_t crc = 0;
  bool deflated = false;
};

RawEntry stored(std::string name, std::string data) {
  auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  auto size = static_cast<std::uint32_t>(data.size());
  return {std::move(name), std::move(data), size, crc, false};
}

// `count` bytes of zeros, deflated (raw deflate, as inside a ZIP).
RawEntry deflatedZeros(std::string name, size_t count) {
  std::string zeros(count, '\0');
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, count), '\0');
  z.next_in = reinterpret_cast<Bytef*>(zeros.data());
  z.avail_in = static_cast<uInt>(count);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), count));
  return {std::move(name), std::move(out), static_cast<std::uint32_t>(count), crc, true};
}

void put(std::string& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// A ZIP archive written byte by byte: the local entries in order, then a
// central directory whose records point at the local entries listed in
// `central` (by position; all of them, in order, when empty). libzip would
// never write two records for one entry, or one name twice.
std::string rawZip(const std::vector<RawEntry>& locals, std::vector<size_t> central = {}) {
  if (central.empty()) {
    for (size_t i = 0; i < locals.size(); ++i) central.push_back(i);
  }
  std::string out;
  std::vector<size_t> offsets;
  auto common = [](std::string& to, const RawEntry& e) {
    put(to, 20, 2);                  // version needed
    put(to, 0, 2);                   // flags
    put(to, e.deflated ? 8 : 0, 2);  // method
    put(to, 0, 4);                   // time and date
    put(to, e.crc, 4);
    put(to, e.data.size(), 4);
    put(to, e.size, 4);
    put(to, e.name.size(), 2);
    put(to, 0, 2);  // extra field length
  };
  for (const auto& e : locals) {
    offsets.push_back(out.size());
    out += "PK\3\4";
    common(out, e);
    out += e.name + e.data;
  }
  size_t cd = out.size();
  for (size_t i : central) {
    out += "PK\1\2";
    put(out, 20, 2);  // version made by
    common(out, locals[i]);
    put(out, 0, 2);  // comment length
    put(out, 0, 2);  // disk
    put(out, 0, 2);  // internal attributes
    put(out, 0, 4);  // external attributes
    put(out, offsets[i], 4);
    out += locals[i].name;
  }
  size_t cdSize = out.size() - cd;
  out += "PK\5\6";
  put(out, 0, 4);
  put(out, central.size(), 2);
  put(out, central.size(), 2);
  put(out, cdSize, 4);
  put(out, cd, 4);
  put(out, 0, 2);
  return out;
}

std::string validIndex() {
  return packtest::indexJson({{"mods/a.jar", "a", {"https://127.0.0.1:1/a.jar"}}});
}

TEST(PackArchiveShape, RefusesWhatNoReleaseWrites) {
  const RawEntry index = stored("modrinth.index.json", validIndex());
  const RawEntry options = stored("overrides/options.txt", "a:b\n");
  const RawEntry big = deflatedZeros("overrides/big-0.bin", 20 * 1024 * 1024);
  auto bigEntries = [&](int n) {
    std::vector<RawEntry> entries{index};
    for (int i = 0; i < n; ++i) {
      RawEntry copy = big;
      copy.name = "overrides/big-" + std::to_string(i) + ".bin";
      entries.push_back(copy);
    }
    return entries;
  };
  std::vector<RawEntry> many{index};
  for (int i = 0; i < 10001; ++i) many.push_back(stored("overrides/f" + std::to_string(i), ""));
  std::vector<RawEntry> indexes(100, index);

  struct Case {
    std::string what;
    std::string archive;
    std::string error;  // empty: opens
  } cases[] = {
      {"a plain archive", rawZip({index, options}), ""},
      {"12 overrides of 20 MiB (240 MiB)", rawZip(bigEntries(12)), ""},
      {"the index 100 times", rawZip(indexes), "архив сборки: имя файла повторяется"},
      {"an override twice", rawZip({index, options, options}), "архив сборки: имя файла повторяется"},
      {"50 records of one entry",
       rawZip({index, options}, {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}),
       "архив сборки: файлы занимают одни и те же байты"},
      {"10,002 entries", rawZip(many), "архив сборки: слишком много файлов"},
      {"13 overrides of 20 MiB (260 MiB)", rawZip(bigEntries(13)), "архив сборки: файлы overrides больше 256 МБ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto archive = PackArchive::open(c.archive);
    if (c.error.empty()) {
      ASSERT_TRUE(archive.ok()) << archive.error().message;
      EXPECT_TRUE(archive->hasIndex());
    } else {
      ASSERT_FALSE(archive.ok());
      EXPECT_EQ(archive.error().message, c.error);
    }
  }
}

TEST(PackArchive, ReadsAnEntryByItsExactName) {
  const std::string index = validIndex();
  const std::string bytes = rawZip({stored("modrinth.index.json", index), stored("overrides/a.txt", "abcdef"),
                                    deflatedZeros("overrides/zeros.bin", 100000)});
  auto archive = PackArchive::open(bytes);
  ASSERT_TRUE(archive.ok()) << archive.error().message;
  struct Case {
    std::string name;
    size_t limit;
    std::optional<std::string> content;  // nothing: not found
  } cases[] = {
      {"modrinth.index.json", maxIndexBytes, index},
      {"overrides/a.txt", 100, "abcdef"},
      {"overrides/a.txt", 4, "abcd"},
      {"overrides/zeros.bin", 200000, std::string(100000, '\0')},
      {"overrides/zeros.bin", 70000, std::string(70000, '\0')},
      {"a.txt", 100, std::nullopt},
      {"OVERRIDES/A.TXT", 100, std::nullopt},
      {"overrides/", 100, std::nullopt},
      {std::string("overrides/a.txt\0x", 17), 100, std::nullopt},
      {"", 100, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.limit));
    auto content = archive->readNamed(c.name, c.limit);
    if (c.content) {
      ASSERT_TRUE(content.ok()) << content.error().message;
      EXPECT_EQ(*content, *c.content);
    } else {
      ASSERT_FALSE(content.ok());
      EXPECT_TRUE(hasKind(content.error(), errorkind::notFound)) << content.error().message;
    }
  }
}

// An archive can declare smaller sizes than its overrides inflate to, and
// libzip inflates each to its end whatever it declares: the installer's
// limits hold for the bytes it actually gets.
TEST(PackArchiveShape, OverridesCountAsInflatedNotAsDeclared) {
  testkit::TempDir home;
  const fs::path root = home / "data";
  auto client = packtest::launcherClient();
  testservers::FaultServer server;
  server.serve("/a.jar", "a");
  const RawEntry index =
      stored("modrinth.index.json", packtest::indexJson({{"mods/a.jar", "a", {server.url("/a.jar")}}}));
  const size_t MiB = 1024 * 1024;
  auto overrides = [&](int count, size_t bytes, std::uint32_t declared) {
    std::vector<RawEntry> entries{index};
    const RawEntry zeros = deflatedZeros("", bytes);
    for (int i = 0; i < count; ++i) {
      entries.push_back(zeros);
      entries.back().name = "overrides/big-" + std::to_string(i) + ".bin";
      entries.back().size = declared;
    }
    return entries;
  };
  auto honest = overrides(12, 20 * MiB, 20 * MiB);
  honest.push_back(deflatedZeros("overrides/last.bin", 16 * MiB));
  struct Case {
    const char* what;
    std::string archive;
    std::string error;  // empty: installs
  } cases[] = {
      {"twenty overrides of 15 MiB, each declaring 10 bytes", rawZip(overrides(20, 15 * MiB, 10)),
       "архив сборки: файлы overrides больше 256 МБ"},
      {"an override of 20 MiB and a byte, declaring 10 bytes", rawZip(overrides(1, 20 * MiB + 1, 10)),
       "файл сборки больше 20 МБ: big-0.bin"},
      {"overrides of 256 MiB exactly, as declared", rawZip(honest), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto st =
        installPack(*client, root, {"7", "/packs/p.zip", 1, std::string(64, 'a'), ""}, c.archive, {}, packtest::fast);
    EXPECT_EQ(st ? "" : st.error().message, c.error);
  }
  EXPECT_EQ(fs::file_size(root / "game" / "last.bin"), 16 * MiB);
}

// The installer, given a refused archive, leaves the data folder as it was.
TEST(PackArchiveShape, ARefusedArchiveWritesNothing) {
  testkit::TempDir home;
  const fs::path root = home / "data";
  fs::create_directories(root / "game");
  testkit::writeText(root / "game" / "options.txt", "mine\n");
  auto client = packtest::launcherClient();
  const RawEntry index = stored("modrinth.index.json", validIndex());
  const RawEntry theirs = stored("overrides/servers.dat", "x");
  std::string archive = rawZip({index, theirs}, {0, 1, 1});
  auto st = installPack(*client, root, {"7", "/packs/p.zip", 1, std::string(64, 'a'), ""}, archive, {});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "архив сборки: файлы занимают одни и те же байты");
  EXPECT_EQ(packtest::listTree(root), (std::vector<std::string>{"game", "game/options.txt"}));
  EXPECT_EQ(testkit::readText(root / "game" / "options.txt"), "mine\n");
}

}  // namespace
}  // namespace brisval::pack
