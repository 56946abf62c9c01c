// A full disk on the real launcher: the data folder on a small tmpfs of the
// test's own (tests/e2e/on-small-disk), filled by a ballast file to the free
// space each case wants, against the development update server on loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "files/files.h"
#include "launcherpage.h"
#include "servers.h"
#include "testkit.h"

namespace brisval {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path devKey = fs::path(BRISVAL_BINARY_DIR) / "dev-keys/release.key";

fs::path smallDisk() {
  const char* disk = std::getenv("BRISVAL_SMALL_DISK");
  if (!disk) throw std::runtime_error("run through tests/e2e/on-small-disk");
  return disk;
}

// Fills the disk of `folder` until `left` bytes are free.
void leaveFree(const fs::path& ballast, std::uint64_t left) {
  auto free = files::freeBytes(ballast.parent_path());
  ASSERT_TRUE(free.ok());
  ASSERT_GT(*free, left);
  std::ofstream out(ballast, std::ios::binary);
  const std::string block(1 << 16, 'b');
  for (std::uint64_t more = *free - left; more > 0;) {
    auto n = std::min<std::uint64_t>(more, block.size());
    out.write(block.data(), static_cast<std::streamsize>(n));
    more -= n;
  }
  out.close();
  ASSERT_TRUE(out.good());
}

class FullDisk : public testkit::LauncherPageTest {};

TEST_F(FullDisk, IsSaidPlainlyBeforeAndDuringTheDownload) {
  const fs::path disk = smallDisk();
  const std::string noise3 = testservers::noise(3'000'000, 1);
  const std::string noise5 = testservers::noise(5 << 20, 2);
  struct Case {
    const char* what;
    std::map<std::string, std::string> mods, overrides;
    std::string servedMod;  // served for every mod instead of its content, when set
    std::uint64_t free;     // bytes free when «Играть» is pressed
    std::string status;     // the last status line, or its beginning when `ending` is set
    std::string ending = {};
  } cases[] = {
      // The pack (3 MB of override) with the 10 MB margin needs 14 MB.
      {"the pack does not fit",
       {{"a.jar", "mod a"}},
       {{"noise.bin", noise3}},
       {},
       6'500'000,
       "Ошибка: Недостаточно места на диске: нужно 14 МБ, свободно 6 МБ. Освободи место и нажми «Играть» снова."},
      // The pack is small; its mod of 5,242,880 bytes, with a block and the
      // margin, needs 16 MB.
      {"the mods do not fit",
       {{"big.jar", noise5}},
       {{"options.txt", "renderDistance:8\n"}},
       {},
       12'500'000,
       "Ошибка: Недостаточно места на диске: нужно 16 МБ, свободно 12 МБ. Освободи место и нажми «Играть» снова."},
      // The index says a few bytes, the server sends 14 MiB.
      {"the disk fills during the install",
       {{"big.jar", "mod big"}},
       {{"options.txt", "renderDistance:8\n"}},
       testservers::noise(14 << 20, 3),
       12'500'000,
       "Ошибка: На диске закончилось место: big.jar: write ",
       ": No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir dir;
    fs::path root =
        testservers::publishRelease(dir.path(), BRISVAL_RELEASE_TOOL, devKey, "disk-1", c.mods, c.overrides);
    if (!c.servedMod.empty()) {
      for (const auto& [name, content] : c.mods) testkit::writeText(root / "mods" / name, c.servedMod);
    }
    testservers::DevUpdateServer server(root);
    server.slow = false;
    const fs::path home = disk / "home";
    startHeadless(home, {});
    leaveFree(disk / "ballast", c.free);
    auto last = playToTheEnd();
    const std::string status = last["status"].get<std::string>();
    if (c.ending.empty()) {
      EXPECT_EQ(status, c.status);
    } else {
      EXPECT_TRUE(status.starts_with(c.status) && status.ends_with(c.ending)) << status;
      // The mod that did not fit is gone again: the disk has its room back.
      auto free = files::freeBytes(disk);
      ASSERT_TRUE(free.ok());
      EXPECT_GT(*free, 12'000'000u);
    }
    launcher.reset();
    seen.clear();
    fs::remove_all(home);
    fs::remove(disk / "ballast");
  }
}

}  // namespace
}  // namespace brisval
