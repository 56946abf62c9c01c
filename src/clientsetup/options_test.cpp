/*
 * Checks the options.txt edit at two levels: a table passes text straight to updatedClientOptions,
 * and the file tests run migrateClientOptions on a temporary data folder. The migration goes
 * through marker check, read, edit, backup, replace and marker, in that order. The file tests end
 * it at different steps and then look at what is on disk, since the next run decides from those
 * files alone what is still to do.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "clientsetup/clientsetup.h"
#include "state/state.h"
#include "testkit.h"

namespace brisval::clientsetup {
namespace {

using testkit::fileMode;
using testkit::FileSizeLimit;
using testkit::readText;
using testkit::TempDir;
using testkit::writeText;

// Ends with the colon, so a case adds just the key's value and its line end.
const std::string management = "key_key.backpacked.open_management:";
// A voice key that is not on V makes changesFor return before it looks for a free key, which
// leaves the render distance as the only possible change.
const std::string voiceOnB = "key_key.voice_chat:key.keyboard.b\n";  // keeps the bindings out of a case

// With key_key.inventory on K and no management line, both bindings count as default, K is
// occupied and J is free, so a management line on J is appended. Line ends decide other cases: one
// CR LF anywhere makes CR LF the separator, so "a:1\nrenderDistance:8\r\n" is a single line with
// the key "a", and its 8 is not seen as a render distance.
TEST(UpdatedClientOptions, Cases) {
  struct Case {
    // An empty want is unambiguous, because a changed text ends with a separator and so is never
    // empty. Even empty data splits into one empty line, which is written back as "\n" before the
    // management line.
    std::string label, data, want;  // want empty: the data comes back unchanged
  } cases[] = {
      {"render distance 8", "renderDistance:8\n" + voiceOnB, "renderDistance:16\n" + voiceOnB},
      {"render distance 12", "renderDistance:12\n" + voiceOnB, ""},
      {"render distance 08", "renderDistance:08\n" + voiceOnB, ""},
      {"render distance with a space", "renderDistance: 8\n" + voiceOnB, ""},
      {"render distance key with a space", "renderDistance :8\n" + voiceOnB, ""},
      {"two render distances, the last 8", "renderDistance:12\nrenderDistance:8\n" + voiceOnB,
       "renderDistance:16\nrenderDistance:8\n" + voiceOnB},
      {"rest of the rewritten line dropped", "renderDistance:8:x\nrenderDistance:8\n" + voiceOnB,
       "renderDistance:16\nrenderDistance:8\n" + voiceOnB},
      {"line without colon counts as its key", "renderDistance\nrenderDistance:8\n" + voiceOnB,
       "renderDistance:16\nrenderDistance:8\n" + voiceOnB},

      {"no bindings: appended on K", "lang:ru_ru\n", "lang:ru_ru\n" + management + "key.keyboard.k\n"},
      {"management on V, no voice", "a:1\n" + management + "key.keyboard.v\nb:2\n",
       "a:1\n" + management + "key.keyboard.k\nb:2\n"},
      {"both on V", management + "key.keyboard.v\nkey_key.voice_chat:key.keyboard.v\n",
       management + "key.keyboard.k\nkey_key.voice_chat:key.keyboard.v\n"},
      {"management on B", management + "key.keyboard.b\n", ""},
      {"management on V, voice on B", management + "key.keyboard.v\n" + voiceOnB, ""},
      {"voice on B, no management", voiceOnB, ""},
      {"voice on nothing", "key_key.voice_chat:key.keyboard.unknown\n", ""},
      {"K taken: J", "key_key.inventory:key.keyboard.k\n",
       "key_key.inventory:key.keyboard.k\n" + management + "key.keyboard.j\n"},
      {"K and J taken: U", "key_a:key.keyboard.k\nkey_b:key.keyboard.j\n",
       "key_a:key.keyboard.k\nkey_b:key.keyboard.j\n" + management + "key.keyboard.u\n"},
      {"K, J and U taken", "key_a:key.keyboard.k\nkey_b:key.keyboard.j\nkey_c:key.keyboard.u\n", ""},
      {"K taken only by an earlier value of a key", "key_a:key.keyboard.k\nkey_a:key.keyboard.x\n",
       "key_a:key.keyboard.k\nkey_a:key.keyboard.x\n" + management + "key.keyboard.k\n"},
      {"a setting that is no key binding does not take K", "lastKey:key.keyboard.k\n",
       "lastKey:key.keyboard.k\n" + management + "key.keyboard.k\n"},
      {"management's overridden line on K does not take K",
       management + "key.keyboard.k\n" + management + "key.keyboard.v\n",
       management + "key.keyboard.k\n" + management + "key.keyboard.v\n"},
      {"both changes", "renderDistance:8\n" + management + "key.keyboard.v\n",
       "renderDistance:16\n" + management + "key.keyboard.k\n"},

      {"CR LF kept on every line", "renderDistance:8\r\nkey_key.voice_chat:key.keyboard.b\r\n",
       "renderDistance:16\r\nkey_key.voice_chat:key.keyboard.b\r\n"},
      {"CR LF with an appended line", "renderDistance:8\r\n",
       "renderDistance:16\r\n" + management + "key.keyboard.k\r\n"},
      {"with CR LF a lone LF stays inside a line", "a:1\nrenderDistance:8\r\n",
       "a:1\nrenderDistance:8\r\n" + management + "key.keyboard.k\r\n"},
      {"changed file gains a final separator", "renderDistance:8\n" + voiceOnB + "lang:ru_ru",
       "renderDistance:16\n" + voiceOnB + "lang:ru_ru\n"},
      {"unchanged file keeps its missing separator", voiceOnB + "lang:ru_ru", ""},
      {"unchanged CR LF file", "key_key.voice_chat:key.keyboard.b\r\nlang:ru_ru\r\n", ""},
      {"LF file ending in a lone CR", voiceOnB + "renderDistance:8\r", voiceOnB + "renderDistance:16\n"},
      {"unchanged LF file ending in a lone CR", voiceOnB + "lang:ru_ru\r", ""},
      {"LF file ending in several lone CRs", voiceOnB + "renderDistance:8\r\r", voiceOnB + "renderDistance:16\n"},
      {"only a lone CR", "\r", "\n" + management + "key.keyboard.k\n"},
      {"empty file", "", "\n" + management + "key.keyboard.k\n"},
      {"only a line feed", "\n", "\n" + management + "key.keyboard.k\n"},
      {"blank lines kept", "\n\nrenderDistance:8\n\n" + voiceOnB, "\n\nrenderDistance:16\n\n" + voiceOnB},
  };
  for (const Case& c : cases) {
    const std::string& want = c.want.empty() ? c.data : c.want;
    EXPECT_EQ(updatedClientOptions(c.data), want) << c.label;
    // Once applied, applying again changes nothing.
    EXPECT_EQ(updatedClientOptions(want), want) << c.label << " (again)";
  }
}

// Tells a replaced file from an untouched one with equal content: a rename puts a different file,
// with its own inode, at the path. A missing file gives 0, so two missing files would compare
// equal; the caller therefore reads the content as well.
ino_t inode(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A data folder with its game folder.
class OptionsFile : public ::testing::Test {
 protected:
  // No options.txt is made here: each test first writes the state it needs, and a missing file is
  // a case of its own.
  void SetUp() override {
    app.root = dir.path();
    std::filesystem::create_directory(dir / "game");
  }
  std::filesystem::path options() const { return dir.path() / "game" / "options.txt"; }
  std::filesystem::path backup() const { return dir.path() / "game" / "options.txt.before-1.0.1"; }
  // Lies in the data folder itself, so the file counts taken in the game folder do not include it.
  std::filesystem::path marker() const { return dir.path() / "client-defaults-1.0.1"; }

  // GoogleTest builds a new fixture object for each test, so the tests do not share this member or
  // the App that points at it.
  TempDir dir;
  App app;
};

TEST_F(OptionsFile, AppliedOnceWithBackupAndMarker) {
  // A missing management line counts as a default key, and voice is on V, so the line is appended,
  // with the CR LF of the rest.
  const std::string old = "renderDistance:8\r\nkey_key.voice_chat:key.keyboard.v\r\n";
  writeText(options(), old);
  auto st = migrateClientOptions(app.root);
  ASSERT_TRUE(st.ok()) << st.error().message;
  EXPECT_EQ(readText(options()), "renderDistance:16\r\nkey_key.voice_chat:key.keyboard.v\r\n"
                                 "key_key.backpacked.open_management:key.keyboard.k\r\n");
  EXPECT_EQ(readText(backup()), old);
  EXPECT_EQ(readText(marker()), "applied\n");
  for (const auto& path : {options(), backup(), marker()}) EXPECT_EQ(fileMode(path), 0600u) << path;
  // The two entries are options.txt and its backup.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "game"), {}), 2) << "a temporary file stayed";

  // The player sets the old values back: the launcher leaves them alone.
  writeText(options(), old);
  // The marker ends this run before options.txt is read.
  ASSERT_TRUE(migrateClientOptions(app.root).ok());
  EXPECT_EQ(readText(options()), old);
}

// The marker is checked first, so the missing file that is an error in
// MissingOptionsIsAnErrorAndNoMarker goes unnoticed here.
TEST_F(OptionsFile, MarkerPresentAndNoOptionsIsFine) {
  writeText(marker(), "applied\n");
  EXPECT_TRUE(migrateClientOptions(app.root).ok());
  EXPECT_FALSE(std::filesystem::exists(options()));
}

// A link at options.txt (the player's, to share settings between games) is
// neither followed nor a reason to refuse the start; once it is a file again
// the migration runs.
TEST_F(OptionsFile, ALinkIsLeftAloneAndNotMarked) {
  const std::string shared = "renderDistance:8\n";
  const auto target = dir / "shared-options.txt";
  writeText(target, shared);
  std::filesystem::create_symlink(target, options());
  auto st = migrateClientOptions(app.root);
  ASSERT_TRUE(st.ok()) << st.error().message;
  EXPECT_TRUE(std::filesystem::is_symlink(options()));
  EXPECT_EQ(readText(target), shared);
  EXPECT_FALSE(std::filesystem::exists(backup()));
  // A marker written now would make the second half of this test return early and leave the new
  // file unmigrated.
  EXPECT_FALSE(std::filesystem::exists(marker()));

  // Removes the link, not its target, so the next write makes a regular file instead of writing
  // through to the shared one.
  std::filesystem::remove(options());
  writeText(options(), shared);
  ASSERT_TRUE(migrateClientOptions(app.root).ok());
  EXPECT_EQ(readText(options()), "renderDistance:16\nkey_key.backpacked.open_management:key.keyboard.k\n");
  EXPECT_EQ(readText(marker()), "applied\n");
}

TEST_F(OptionsFile, MissingOptionsIsAnErrorAndNoMarker) {
  auto st = migrateClientOptions(app.root);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(hasKind(st.error(), errorkind::notFound));
  EXPECT_FALSE(std::filesystem::exists(marker()));
}

TEST_F(OptionsFile, UnchangedFileIsNotRewrittenButMarked) {
  // The missing final line feed matters: a rewrite would add one, so the content check would
  // notice it too.
  const std::string data = "renderDistance:12\nkey_key.voice_chat:key.keyboard.b";
  writeText(options(), data);
  const ino_t before = inode(options());
  ASSERT_TRUE(migrateClientOptions(app.root).ok());
  EXPECT_EQ(inode(options()), before);
  EXPECT_EQ(readText(options()), data);
  EXPECT_FALSE(std::filesystem::exists(backup()));
  EXPECT_EQ(readText(marker()), "applied\n");
}

TEST_F(OptionsFile, RemovedMarkerAppliesAgainAndKeepsTheFirstBackup) {
  writeText(options(), "renderDistance:8\n");
  ASSERT_TRUE(migrateClientOptions(app.root).ok());
  const std::string firstBackup = readText(backup());
  std::filesystem::remove(marker());
  // Differs from the first content, so a backup overwritten by the second run would show.
  writeText(options(), "renderDistance:8\nkey_key.backpacked.open_management:key.keyboard.v\n");
  ASSERT_TRUE(migrateClientOptions(app.root).ok());
  EXPECT_EQ(readText(options()), "renderDistance:16\nkey_key.backpacked.open_management:key.keyboard.k\n");
  EXPECT_EQ(readText(backup()), firstBackup);
  EXPECT_EQ(firstBackup, "renderDistance:8\n");
}

TEST_F(OptionsFile, FailedReplaceLeavesTheFileAndNoMarker) {
  writeText(options(), "renderDistance:8\n");
  // With a backup in place beforehand, the test is about the replace and not about making a
  // backup.
  writeText(backup(), "renderDistance:8\n");
  {
    FileSizeLimit full(8);  // room for no new options file
    EXPECT_FALSE(migrateClientOptions(app.root).ok());
  }
  EXPECT_EQ(readText(options()), "renderDistance:8\n");
  // The marker text is 8 bytes and would fit the limit, so it is the order of steps that keeps it
  // out: a failed replace returns before the marker is written.
  EXPECT_FALSE(std::filesystem::exists(marker()));
}

// The disk fills while the backup is written: no backup, no change, no
// marker; the next run (with room again) backs up the whole file first.
TEST_F(OptionsFile, BackupCutShortByAFullDiskIsNotKept) {
  std::string old = "renderDistance:8\n";
  // Grows the file to at least 12000 bytes, well past the 4096 allowed below, so the backup cannot
  // be written whole. The filler bindings use X, which leaves K free.
  for (int i = 0; old.size() < 12000; ++i) old += "key_key.custom_" + std::to_string(i) + ":key.keyboard.x\n";
  writeText(options(), old);
  {
    FileSizeLimit full(4096);
    EXPECT_FALSE(migrateClientOptions(app.root).ok());
  }
  EXPECT_FALSE(std::filesystem::exists(backup()));
  EXPECT_EQ(readText(options()), old);
  EXPECT_FALSE(std::filesystem::exists(marker()));
  // Only options.txt may be left: a partial file under the backup's name would count as the backup
  // on the next run and keep the whole one from being made.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "game"), {}), 1) << "a temporary file stayed";

  // The limit ended with its block, so this run has room.
  ASSERT_TRUE(migrateClientOptions(app.root).ok());
  EXPECT_EQ(readText(backup()), old);
  EXPECT_TRUE(readText(options()).starts_with("renderDistance:16\n"));
  EXPECT_EQ(fileMode(backup()), 0600u);
}

// A file already there is never replaced by a backup, whatever its content.
TEST_F(OptionsFile, ExistingBackupIsNeverReplaced) {
  writeText(backup(), "older\n");
  writeText(options(), "renderDistance:8\n");
  ASSERT_TRUE(migrateClientOptions(app.root).ok());
  // The existing file also does not stop the migration: the run succeeds without adding a backup
  // of its own.
  EXPECT_EQ(readText(backup()), "older\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "game"), {}), 2) << "a temporary file stayed";
}

// Only ENOENT from the marker's stat means "not applied yet". Any other failure ends the run,
// since going on could repeat a migration that was already done.
TEST(ClientOptionsMigration, MarkerThatCannotBeCheckedIsAnError) {
  TempDir dir;
  writeText(dir / "file", "");
  App app;
  app.root = dir / "file";  // "file/client-defaults-1.0.1" fails with "not a directory"
  auto st = migrateClientOptions(app.root);
  ASSERT_FALSE(st.ok());
  EXPECT_FALSE(hasKind(st.error(), errorkind::notFound));
}

}  // namespace
}  // namespace brisval::clientsetup
