/*
 * Runs reachableServer against real listening and refusing ports, with a temporary folder as the
 * data folder. The table test feeds it manifest, remembered and fallback addresses and checks both
 * the returned address and what is left in network/server-address, since that file is the input of
 * the next start. The other two tests cover a choice where nothing answers and one whose winner
 * cannot be saved.
 */
#include <gtest/gtest.h>

#include "clientsetup/clientsetup.h"
#include "state/state.h"
#include "testkit.h"

namespace brisval::clientsetup {
namespace {

using testkit::fileMode;
using testkit::Listener;
using testkit::readText;
using testkit::refuseConnections;
using testkit::TempDir;
using testkit::writeText;

class ReachableServerTest : public ::testing::Test {
 protected:
  void SetUp() override { app.root = dir.path(); }
  std::filesystem::path remembered() const { return dir.path() / "network" / "server-address"; }
  void remember(std::string_view text) {
    std::filesystem::create_directory(dir / "network");
    writeText(remembered(), text);
  }

  TempDir dir;
  App app;
  // Ports that accept connections (the kernel completes them without
  // accept) and ports that refuse them, reserved while the test runs.
  Listener open;
  Listener open2;
  Listener closed{0, refuseConnections};
  Listener closed2{0, refuseConnections};
};

TEST_F(ReachableServerTest, ChoosesAndRemembersTheFirstThatAnswers) {
  // In the second case the manifest's and the remembered port both accept, so only the order of
  // the candidates decides.
  struct Case {
    std::string label, manifest;
    std::optional<std::string> rememberedBefore;
    std::string fallback, chosen;
  } cases[] = {
      {"only the built-in address", "", std::nullopt, open.address(), open.address()},
      {"manifest wins over the remembered one", open.address(), open2.address(), closed.address(), open.address()},
      {"remembered answers, manifest does not", closed.address(), open2.address(), closed2.address(), open2.address()},
      {"trimmed manifest", "  " + open.address() + "\n", std::nullopt, closed.address(), open.address()},
      {"trimmed remembered", closed.address(), " " + open2.address() + "\r\n", closed2.address(), open2.address()},
      {"invalid manifest skipped", "localhost:1", std::nullopt, open.address(), open.address()},
      {"invalid remembered skipped", "", "[::1]:25565", open.address(), open.address()},
  };
  for (const Case& c : cases) {
    // Each successful case leaves its winner on disk, which the next case would otherwise read as
    // its remembered address.
    std::filesystem::remove_all(dir / "network");
    if (c.rememberedBefore) remember(*c.rememberedBefore);
    auto got = reachableServer(app, c.manifest, c.fallback);
    ASSERT_TRUE(got.ok()) << c.label << ": " << got.error().message;
    EXPECT_EQ(got->address, c.chosen) << c.label;
    // The time starts at zero and is set only by a successful dial.
    EXPECT_GT(got->connectTime.count(), 0) << c.label;
    // For the trimmed cases this also shows that the file gets the address without its surrounding
    // whitespace.
    EXPECT_EQ(readText(remembered()), c.chosen) << c.label;
    EXPECT_EQ(fileMode(remembered()), 0600u) << c.label;
    // With a remembered address the folder comes from remember(), so its mode says nothing about
    // makeDirs.
    if (!c.rememberedBefore) {
      EXPECT_EQ(fileMode(dir / "network"), 0700u) << c.label;
    }
  }
}

TEST_F(ReachableServerTest, NoAnswerNamesTheFirstAndKeepsTheFile) {
  remember(closed2.address());
  auto got = reachableServer(app, closed.address(), closed2.address());
  ASSERT_FALSE(got.ok());
  // The remembered address equals the built-in one here, so two attempts;
  // the cause is the refusal of the last.
  EXPECT_EQ(got.error().message,
            "сервер " + closed.address() + " недоступен: подключение к " + closed2.address() + ": Connection refused");
  EXPECT_TRUE(hasKind(got.error(), errorkind::unreachable));
  // A failed choice returns before the write, so the old address stays for the next start.
  EXPECT_EQ(readText(remembered()), closed2.address());
}

TEST_F(ReachableServerTest, FailingToRememberDoesNotFailTheChoice) {
  // With a file in the folder's place, reading the remembered address fails and counts as none,
  // and makeDirs fails, which skips the write.
  writeText(dir / "network", "a file where the folder should be");
  auto got = reachableServer(app, "", open.address());
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(got->address, open.address());
}

}  // namespace
}  // namespace brisval::clientsetup
