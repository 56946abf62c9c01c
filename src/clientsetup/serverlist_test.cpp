/*
 * Checks the rewriting of the game's server list at two levels. The first tests call nbtStringTag,
 * updatedServerList and localServerList on documents that serverList builds in memory, and compare
 * whole byte strings, so a change outside the wanted field fails too. The ServerListFiles tests
 * run migrateServerList and setLocalServerAddress on a temporary data folder and look at the list,
 * its two backups and network/last-address. That address file ties one start to the next: from it
 * a later call learns which addresses in the list an earlier call put there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "build_config.h"
#include "clientsetup/clientsetup.h"
#include "state/state.h"
#include "testkit.h"

namespace brisval::clientsetup {
namespace {

using namespace std::string_literals;
using testkit::fileMode;
using testkit::readText;
using testkit::TempDir;
using testkit::writeText;

// Spelled out again because the names in serverlist.cpp have internal linkage, so a rename there
// must be repeated here. These strings must also stay above notDocuments: its initialiser reads
// olderName and primary, and the globals of one source file are initialised in the order they
// stand.
const std::string oldestName = "Brisvalen · Поезда и корабли";
const std::string olderName = "Brisvalen Transport";
const std::string currentName = "Brisval Craft";
const std::string primary(build::primaryHost), shortHost(build::primaryShortHost), ip(build::serverIP);

struct Entry {
  std::string name, ip;
};

// An uncompressed servers.dat as the game writes it: a root compound with
// the list "servers" of compounds, each with "name", "ip" and a byte flag.
std::string serverList(const std::vector<Entry>& entries) {
  // The s suffix matters for literals with zero bytes, since a plain C string would end at the
  // first one. The compound tag and a name length of 0 make just the three bytes isNbtDocument
  // asks for.
  std::string doc = "\x0a\x00\x00"s;
  // List tag, 7-byte name, then the element type 0x0A. List elements carry no tag or name of their
  // own, so each entry below starts straight with its first field.
  doc += "\x09\x00\x07servers\x0a"s;
  // The count takes four bytes, high byte first, and only the lowest is filled from the size.
  // Three entries give 00 00 00 03; the helper holds for up to 255.
  doc += "\x00\x00\x00"s + static_cast<char>(entries.size());
  for (const Entry& e : entries) {
    // Built with a function under test, so these documents alone would not show a wrong encoding;
    // NbtStringTag.Bytes pins that against literal bytes.
    doc += nbtStringTag("name", e.name);
    doc += nbtStringTag("ip", e.ip);
    // The literal is split because a hex escape takes in all hex digits that follow it: written in
    // one piece, \x0e would swallow the "acce" of the name.
    doc += "\x01\x00\x0e"
           "acceptTextures\x01"s;
    doc += '\x00';  // end of the entry
  }
  doc += '\x00';  // end of the root
  return doc;
}

// Tells a replaced file from an untouched one even when the bytes are the same. A failed stat
// gives 0, so the comparison means something only while the file exists.
ino_t inode(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(NbtStringTag, Bytes) {
  EXPECT_EQ(nbtStringTag("name", currentName), "\x08\x00\x04name\x00\x0d"
                                               "Brisval Craft"s);
  // One tag byte, two length bytes, 4 for "name", two length bytes and 13 for the value: 1 + 2 + 4
  // + 2 + 13 = 22.
  EXPECT_EQ(nbtStringTag("name", currentName).size(), 22u);
  EXPECT_EQ(nbtStringTag("ip", "a.example.org:1"), "\x08\x00\x02ip\x00\x0f"
                                                   "a.example.org:1"s);
  EXPECT_EQ(nbtStringTag("", ""), "\x08\x00\x00\x00\x00"s);
  // The older name is counted in bytes, not letters.
  EXPECT_EQ(nbtStringTag("name", oldestName).substr(7, 2), "\x00\x2b"s);
  // 300 is 1 * 256 + 44, so the high length byte is used as well: 01 2c. The value's length starts
  // at offset 4, after the tag, two length bytes and the one-letter name.
  EXPECT_EQ(nbtStringTag("n", std::string(300, 'x')).substr(4, 2), "\x01\x2c"s);
}

// The length stands before the text, so a name that merely begins with an old one does not match:
// "Brisvalen Transport" has 19 bytes (00 13), with " 2" added it has 21 (00 15). The field name is
// part of the sequence too, which keeps an "ip" holding an old name as it is.
TEST(UpdatedServerList, RenamesOnlyTheLaunchersEntries) {
  const std::string player = "play.example.org";
  struct Case {
    std::string label, data, want;
  } cases[] = {
      {"oldest name", serverList({{oldestName, primary}}), serverList({{currentName, primary}})},
      {"older name", serverList({{olderName, primary}}), serverList({{currentName, primary}})},
      {"both names and a player's entry", serverList({{olderName, primary}, {"Мой сервер", player}, {oldestName, ip}}),
       serverList({{currentName, primary}, {"Мой сервер", player}, {currentName, ip}})},
      {"current name", serverList({{currentName, primary}}), serverList({{currentName, primary}})},
      {"a longer name", serverList({{olderName + " 2", primary}}), serverList({{olderName + " 2", primary}})},
      {"other letter case", serverList({{"brisvalen transport", primary}}),
       serverList({{"brisvalen transport", primary}})},
      {"old name in another field", serverList({{"x", olderName}}), serverList({{"x", olderName}})},
      {"empty list", serverList({}), serverList({})},
  };
  for (const Case& c : cases) EXPECT_EQ(updatedServerList(c.data), c.want) << c.label;
}

// Content that is not an uncompressed document is never touched, even when
// it holds the very bytes the rewriting looks for.
const std::string notDocuments[] = {
    ""s,
    "\x0a"s,
    "\x0a\x00"s,
    "\x1f\x8b\x08\x00"s + nbtStringTag("name", olderName) + nbtStringTag("ip", primary),  // gzip
    nbtStringTag("name", olderName) + nbtStringTag("ip", primary),
};

// The first three strings are below the three-byte minimum; the other two are long enough but
// start with 0x1F and 0x08 instead of 0x0A.
TEST(UpdatedServerList, LeavesOtherContentAlone) {
  for (const std::string& data : notDocuments) {
    EXPECT_EQ(updatedServerList(data), data);
    EXPECT_EQ(localServerList(data, "", "new.example.org:1"), data);
  }
}

// An address counts as known only as a whole value. Port 25565 is paired with the primary host and
// the server IP but not with the short host, so that form stays. "a.example.org:1" has 15 bytes
// and "a.example.org:12" has 16, so their length bytes already differ.
TEST(LocalServerList, PointsKnownAddressesAtTheChosenOne) {
  const std::string chosen = "new.example.org:25565";
  const std::string player = "play.example.org";
  struct Case {
    std::string label, previous;
    std::vector<std::string> before, after;  // the "ip" of each entry
  } cases[] = {
      {"primary host", "", {primary}, {chosen}},
      {"short host", "", {shortHost}, {chosen}},
      {"primary host with port", "", {primary + ":25565"}, {chosen}},
      {"server IP", "", {ip}, {chosen}},
      {"server IP with port", "", {ip + ":25565"}, {chosen}},
      {"short host with port is not ours", "", {shortHost + ":25565"}, {shortHost + ":25565"}},
      {"other letter case", "", {"MC." + primary}, {"MC." + primary}},
      {"player's own server", "", {player}, {player}},
      {"two entries", "", {primary, player, ip + ":25565"}, {chosen, player, chosen}},
      {"previous address", "old.example.org:25565", {"old.example.org:25565"}, {chosen}},
      {"several lines of previous addresses",
       "a.example.org:1\nb.example.org:2\n",
       {"b.example.org:2", player, "a.example.org:1"},
       {chosen, player, chosen}},
      {"words split at any white space",
       " a.example.org:1\t\tb.example.org:2 \r\n c.example.org:3",
       {"a.example.org:1", "b.example.org:2", "c.example.org:3"},
       {chosen, chosen, chosen}},
      {"part of a previous address", "a.example.org:1", {"a.example.org:12"}, {"a.example.org:12"}},
      {"already the chosen address", "", {chosen}, {chosen}},
  };
  // Gives the entries one shared name, so that before and after can differ in the addresses alone.
  auto list = [](const std::vector<std::string>& ips) {
    std::vector<Entry> entries;
    for (const std::string& a : ips) entries.push_back({currentName, a});
    return serverList(entries);
  };
  for (const Case& c : cases) {
    EXPECT_EQ(localServerList(list(c.before), c.previous, chosen), list(c.after)) << c.label;
  }
}

// The replacement is itself a known address here, so the later pass for the IP with port finds
// both entries and puts the same bytes back.
TEST(LocalServerList, ChosenAddressThatIsKnownStaysPut) {
  const std::string chosen = ip + ":25565";
  const std::string data = serverList({{currentName, primary}, {currentName, chosen}});
  EXPECT_EQ(localServerList(data, "", chosen), serverList({{currentName, chosen}, {currentName, chosen}}));
}

// A data folder with its game folder.
class ServerListFiles : public ::testing::Test {
 protected:
  // "network" is left out on purpose: setLocalServerAddress has to create it, and tests that need
  // an earlier last-address make the folder themselves.
  void SetUp() override {
    app.root = dir.path();
    std::filesystem::create_directory(dir / "game");
  }
  std::filesystem::path game(std::string_view name) const { return dir.path() / "game" / name; }
  std::filesystem::path network(std::string_view name) const { return dir.path() / "network" / name; }

  TempDir dir;
  App app;
};

// A missing list is no error and none is created, yet the address is recorded for the next start.
TEST_F(ServerListFiles, NoListWritesOnlyTheLastAddress) {
  ASSERT_TRUE(migrateServerList(app.root).ok());
  auto st = setLocalServerAddress(app.root, "new.example.org:1");
  ASSERT_TRUE(st.ok()) << st.error().message;
  EXPECT_FALSE(std::filesystem::exists(game("servers.dat")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "game"), {}), 0);
  EXPECT_EQ(readText(network("last-address")), "new.example.org:1");
  EXPECT_EQ(fileMode(network("last-address")), 0600u);
  EXPECT_EQ(fileMode(dir / "network"), 0700u);
}

// From the second round on, last-address already exists from the round before, so the content is
// left alone on later starts as well.
TEST_F(ServerListFiles, OtherContentIsNeverWrittenOrBackedUp) {
  for (const std::string& data : notDocuments) {
    writeText(game("servers.dat"), data);
    ASSERT_TRUE(migrateServerList(app.root).ok());
    ASSERT_TRUE(setLocalServerAddress(app.root, "new.example.org:1").ok());
    EXPECT_EQ(readText(game("servers.dat")), data);
    EXPECT_FALSE(std::filesystem::exists(game("servers.dat.before-1.0.1")));
    EXPECT_FALSE(std::filesystem::exists(game("servers.dat.before-1.1.0")));
  }
}

// The order of the two calls shows in the backups: before-1.0.1 holds the list as the player had
// it, before-1.1.0 the list already renamed but with its old address.
TEST_F(ServerListFiles, OneStartRenamesAndReaddressesWithBothBackups) {
  const std::string player = "play.example.org";
  const std::string original = serverList({{olderName, primary}, {"Мой", player}});
  writeText(game("servers.dat"), original);

  ASSERT_TRUE(migrateServerList(app.root).ok());
  auto st = setLocalServerAddress(app.root, "new.example.org:25565");
  ASSERT_TRUE(st.ok()) << st.error().message;

  EXPECT_EQ(readText(game("servers.dat")), serverList({{currentName, "new.example.org:25565"}, {"Мой", player}}));
  EXPECT_EQ(readText(game("servers.dat.before-1.0.1")), original);
  EXPECT_EQ(readText(game("servers.dat.before-1.1.0")), serverList({{currentName, primary}, {"Мой", player}}));
  for (auto name : {"servers.dat", "servers.dat.before-1.0.1", "servers.dat.before-1.1.0"}) {
    EXPECT_EQ(fileMode(game(name)), 0600u) << name;
  }
  // Three files are expected: the list and its two backups.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "game"), {}), 3) << "a temporary file stayed";
  EXPECT_EQ(readText(network("last-address")), "new.example.org:25565");
}

// "first.example.org:1" is not a built-in address. The second call can recognise it only because
// the first one left it in last-address.
TEST_F(ServerListFiles, ChangedAddressFollowsTheEntriesToTheNextStart) {
  writeText(game("servers.dat"), serverList({{currentName, primary}}));
  ASSERT_TRUE(setLocalServerAddress(app.root, "first.example.org:1").ok());
  const std::string afterFirst = readText(game("servers.dat"));
  ASSERT_TRUE(setLocalServerAddress(app.root, "second.example.org:2").ok());
  EXPECT_EQ(readText(game("servers.dat")), serverList({{currentName, "second.example.org:2"}}));
  EXPECT_EQ(readText(network("last-address")), "second.example.org:2");
  // The backup keeps the content from before the first address change.
  EXPECT_EQ(readText(game("servers.dat.before-1.1.0")), serverList({{currentName, primary}}));
  // afterFirst is what the list held when the second call began, so a backup made anew on each
  // change would contain it.
  EXPECT_NE(readText(game("servers.dat.before-1.1.0")), afterFirst);
}

// Both recorded addresses are replaced and the third stays. Afterwards the file shrinks to the one
// address now in use.
TEST_F(ServerListFiles, EveryWordOfTheLastAddressFileIsOurs) {
  std::filesystem::create_directory(dir / "network");
  writeText(network("last-address"), "a.example.org:1\nb.example.org:2");
  writeText(game("servers.dat"),
            serverList({{"x", "a.example.org:1"}, {"y", "b.example.org:2"}, {"z", "c.example.org:3"}}));
  ASSERT_TRUE(setLocalServerAddress(app.root, "new.example.org:1").ok());
  EXPECT_EQ(readText(game("servers.dat")),
            serverList({{"x", "new.example.org:1"}, {"y", "new.example.org:1"}, {"z", "c.example.org:3"}}));
  EXPECT_EQ(readText(network("last-address")), "new.example.org:1");
}

// A backup is written only where none exists, but finding one must not stop the rewriting.
TEST_F(ServerListFiles, ExistingBackupsAreKeptAndTheListStillRewritten) {
  writeText(game("servers.dat"), serverList({{olderName, primary}}));
  writeText(game("servers.dat.before-1.0.1"), "older backup");
  writeText(game("servers.dat.before-1.1.0"), "older address backup");
  ASSERT_TRUE(migrateServerList(app.root).ok());
  ASSERT_TRUE(setLocalServerAddress(app.root, "new.example.org:1").ok());
  EXPECT_EQ(readText(game("servers.dat")), serverList({{currentName, "new.example.org:1"}}));
  EXPECT_EQ(readText(game("servers.dat.before-1.0.1")), "older backup");
  EXPECT_EQ(readText(game("servers.dat.before-1.1.0")), "older address backup");
}

TEST_F(ServerListFiles, NothingToChangeLeavesTheFileAsItIs) {
  const std::string data = serverList({{currentName, "play.example.org"}});
  writeText(game("servers.dat"), data);
  // Putting a new file in place of the old one would change the inode, which comparing the content
  // could not show.
  const ino_t before = inode(game("servers.dat"));
  ASSERT_TRUE(migrateServerList(app.root).ok());
  ASSERT_TRUE(setLocalServerAddress(app.root, "new.example.org:1").ok());
  EXPECT_EQ(inode(game("servers.dat")), before);  // not even replaced by the same bytes
  EXPECT_EQ(readText(game("servers.dat")), data);
  EXPECT_FALSE(std::filesystem::exists(game("servers.dat.before-1.0.1")));
  EXPECT_FALSE(std::filesystem::exists(game("servers.dat.before-1.1.0")));
  EXPECT_EQ(readText(network("last-address")), "new.example.org:1");
}

TEST_F(ServerListFiles, InterruptedReplaceKeepsBothAddressesKnown) {
  std::filesystem::create_directory(dir / "network");
  writeText(network("last-address"), "first.example.org:1");
  const std::string data = serverList({{currentName, "first.example.org:1"}});
  writeText(game("servers.dat"), data);
  // A disk that fills right then makes the replace fail after the backup
  // and the address file have been written: the new list is the one file
  // longer than the room left.
  const std::string after = serverList({{currentName, "second.example.org:2"}});
  const std::string both = "second.example.org:2\nfirst.example.org:1";
  // The lengths make the failure hit the right write: the old list has 86 bytes, the two addresses
  // 40 and the new list 87. With a limit of 86, the backup and the address file fit and the list
  // does not.
  ASSERT_LT(std::max(data.size(), both.size()), after.size());
  {
    // The block ends the limit's lifetime before the second attempt, which has to write all 87
    // bytes.
    testkit::FileSizeLimit full(after.size() - 1);
    EXPECT_FALSE(setLocalServerAddress(app.root, "second.example.org:2").ok());
  }
  EXPECT_EQ(readText(game("servers.dat")), data);
  // The new address joins the old one before the list is replaced. Whichever of the two the list
  // holds after an interruption, the next start finds it here.
  EXPECT_EQ(readText(network("last-address")), both);

  // The next start recognises both and finishes the job.
  ASSERT_TRUE(setLocalServerAddress(app.root, "second.example.org:2").ok());
  // The old address was still in the list and is replaced now; only after that success is
  // last-address cut down to one line.
  EXPECT_EQ(readText(game("servers.dat")), serverList({{currentName, "second.example.org:2"}}));
  EXPECT_EQ(readText(network("last-address")), "second.example.org:2");
}

// A link at servers.dat is left alone by both steps, and the start goes on;
// a link at the launcher's own last-address is replaced, never followed.
TEST_F(ServerListFiles, LinksAreNeitherFollowedNorAReasonToRefuse) {
  // The linked list holds an old name and a known address, so following the link in either step
  // would change sharedList or leave a backup.
  const std::string original = serverList({{olderName, primary}});
  const auto sharedList = dir / "shared-servers.dat";
  const auto elsewhere = dir / "elsewhere.txt";
  writeText(sharedList, original);
  writeText(elsewhere, "keep");
  std::filesystem::create_symlink(sharedList, game("servers.dat"));
  std::filesystem::create_directory(dir / "network");
  std::filesystem::create_symlink(elsewhere, network("last-address"));

  auto migrated = migrateServerList(app.root);
  ASSERT_TRUE(migrated.ok()) << migrated.error().message;
  auto pointed = setLocalServerAddress(app.root, "new.example.org:1");
  ASSERT_TRUE(pointed.ok()) << pointed.error().message;
  EXPECT_TRUE(std::filesystem::is_symlink(game("servers.dat")));
  EXPECT_EQ(readText(sharedList), original);
  EXPECT_FALSE(std::filesystem::exists(game("servers.dat.before-1.0.1")));
  EXPECT_FALSE(std::filesystem::exists(game("servers.dat.before-1.1.0")));
  EXPECT_FALSE(std::filesystem::is_symlink(network("last-address")));
  EXPECT_EQ(readText(network("last-address")), "new.example.org:1");
  EXPECT_EQ(readText(elsewhere), "keep");
}

// Unlike a missing list or a link, a list that cannot be read must be reported by both steps.
TEST_F(ServerListFiles, UnreadableListIsAnError) {
  std::filesystem::create_directory(game("servers.dat"));  // a folder cannot be read as a file
  EXPECT_FALSE(migrateServerList(app.root).ok());
  EXPECT_FALSE(setLocalServerAddress(app.root, "new.example.org:1").ok());
}

}  // namespace
}  // namespace brisval::clientsetup
