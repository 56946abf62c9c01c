/*
 * Checks the command line gameArguments builds: an offline start is compared whole, a Microsoft
 * start at chosen positions, and addresses that do not split into host and port must give an
 * error.
 */
#include "play/play.h"

#include <gtest/gtest.h>

#include "testkit.h"

namespace brisval::play {
namespace {

using testkit::TempDir;

TEST(GameArguments, OfflineAndMicrosoftStarts) {
  const std::filesystem::path root = "/data/R";
  auto offline = gameArguments(root, {"offline", "Steve", 6}, "H:25565");
  ASSERT_TRUE(offline.ok());
  // The whole vector is compared, so a moved, added or dropped argument fails too; the memory
  // setting 6 becomes -Xmx6G.
  const std::vector<std::string> expected = {"--output",
                                             "machine",
                                             "start",
                                             "--main-dir",
                                             "/data/R/runtime",
                                             "--mc-dir",
                                             "/data/R/game",
                                             "--join-server",
                                             "H",
                                             "--join-server-port",
                                             "25565",
                                             "--jvm-policy",
                                             "mojang",
                                             "--jvm-arg=-Xmx6G",
                                             "-u",
                                             "Steve",
                                             "neoforge::21.1.250"};
  EXPECT_EQ(*offline, expected);

  // A bracketed IPv6 host loses its brackets: [::1]:25565 puts ::1 at index 8, right after
  // --join-server.
  auto microsoft = gameArguments(root, {"microsoft", "Steve", 4}, "[::1]:25565");
  ASSERT_TRUE(microsoft.ok());
  // Asserted, not just expected, because the checks below index up to 17.
  ASSERT_EQ(microsoft->size(), 18u);
  EXPECT_EQ((*microsoft)[8], "::1");
  EXPECT_EQ((*microsoft)[13], "--jvm-arg=-Xmx4G");
  EXPECT_EQ((*microsoft)[16], "-a");
  EXPECT_EQ((*microsoft)[17], "neoforge::21.1.250");
}

TEST(GameArguments, AddressWithoutPortFails) {
  // No port, nothing at all, a bracketed IPv6 host whose inner colons must not pass for the
  // port's, and too many colons without brackets.
  for (const char* address : {"mc.example.org", "", "[::1]", "a:b:c"}) {
    auto args = gameArguments("/r", {"offline", "Steve", 4}, address);
    ASSERT_FALSE(args.ok()) << address;
    EXPECT_TRUE(args.error().message.starts_with("адрес игрового соединения: ")) << args.error().message;
  }
}

}  // namespace
}  // namespace brisval::play
