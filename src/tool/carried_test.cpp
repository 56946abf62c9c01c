// The carried tool: its file in the data folder, put there once per build,
// and the environment every call of it runs in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/toolenv.h"
#include "testkit.h"
#include "tool/tool.h"

namespace brisval::tool {
namespace {

namespace fs = std::filesystem;
using testkit::readText;
using testkit::writeText;

TEST(ToolEnvironment, NothingOutsideSteersTheToolAndItsCacheMovesIn) {
  const char* inherited[] = {"HOME=/home/p",
                             "PMC_MAIN_DIR=/elsewhere",
                             "PMC_MSA_DB_FILE=/stolen.json",
                             "PMC_MSA_AZURE_APP_ID=other",
                             "PMC_OUTPUT=human",
                             "XDG_CACHE_HOME=/home/p/.cache",
                             "TMPDIR=/tmp",
                             "BRISVAL_STANDIN_SCENARIO=/s",
                             "PMC=kept",
                             "XPMC_X=kept",
                             nullptr};
  // The system's own cache variable (Linux: XDG_CACHE_HOME) is replaced
  // where the system has one that moves the tool's cache, and kept otherwise.
  const auto moved = platform::cacheFolderEnvironment("/data/cache");
  std::vector<std::string> expected{"HOME=/home/p"};
  if (std::none_of(moved.begin(), moved.end(), [](const auto& entry) { return entry.first == "XDG_CACHE_HOME"; }))
    expected.emplace_back("XDG_CACHE_HOME=/home/p/.cache");
  expected.insert(expected.end(), {"BRISVAL_STANDIN_SCENARIO=/s", "PMC=kept", "XPMC_X=kept"});
  for (const auto& [name, value] : moved) expected.push_back(name + "=" + value);
  expected.emplace_back("TMPDIR=/data/cache/tmp");
  EXPECT_EQ(toolEnvironment("/data/cache", "/data/cache/tmp", inherited), expected);
}

struct FileId {
  ino_t inode;
  fs::file_time_type::rep mtime;  // to the nanosecond, as the system keeps it
};

FileId fileId(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  std::error_code ec;
  return {st.st_ino, fs::last_write_time(path, ec).time_since_epoch().count()};
}

TEST(ExtractTool, NamesTheFileAfterTheDigest) {
  // SHA-256("abc") begins ba7816bf8f01cfea.
  EXPECT_EQ(toolFileName("abc"), "portablemc-ba7816bf8f01cfea");
}

TEST(ExtractTool, WritesOnceAndReplacesOnlyOtherBytes) {
  testkit::TempDir dir;
  const std::string bytes = "#!/bin/sh\necho tool build 1\n";
  const fs::path path = dir / toolFileName(bytes);
  writeText(dir / "portablemc-0000000000000000", "an older build");

  // A fresh folder: written with mode 0700, no temporary file left behind.
  auto extracted = extractTool(dir.path(), bytes);
  ASSERT_TRUE(extracted.ok()) << extracted.error().message;
  EXPECT_EQ(*extracted, path);
  EXPECT_EQ(readText(path), bytes);
  EXPECT_EQ(testkit::fileMode(path), 0700u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2);

  // The same bytes again: the file is not touched at all.
  timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  FileId before = fileId(path);
  ASSERT_TRUE(extractTool(dir.path(), bytes).ok());
  FileId after = fileId(path);
  EXPECT_EQ(after.inode, before.inode);
  EXPECT_EQ(after.mtime, before.mtime);

  // Other bytes under the name (a damaged file, or a link planted there):
  // replaced by a rename, so the file is a new one.
  writeText(path, "damaged");
  before = fileId(path);
  ASSERT_TRUE(extractTool(dir.path(), bytes).ok());
  EXPECT_EQ(readText(path), bytes);
  EXPECT_NE(fileId(path).inode, before.inode);
  EXPECT_EQ(testkit::fileMode(path), 0700u);
  writeText(dir / "victim", bytes);  // the very bytes, elsewhere
  fs::remove(path);
  fs::create_symlink(dir / "victim", path);
  ASSERT_TRUE(extractTool(dir.path(), bytes).ok());
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
  EXPECT_EQ(testkit::fileMode(path), 0700u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 3);

  EXPECT_EQ(readText(dir / "portablemc-0000000000000000"), "an older build");
}

TEST(ExtractTool, FailureLeavesTheOldFileAndIsReported) {
  testkit::TempDir dir;
  const std::string bytes = "tool";
  const fs::path path = dir / toolFileName(bytes);
  writeText(path, "old");
  testkit::FileSizeLimit full(2);  // the new file cannot be written
  auto extracted = extractTool(dir.path(), bytes);
  ASSERT_FALSE(extracted.ok());
  EXPECT_TRUE(extracted.error().message.starts_with("write " + (dir / ".").string())) << extracted.error().message;
  EXPECT_EQ(readText(path), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
}

TEST(PreparePMC, PutsTheCarriedToolIntoTheDataFolder) {
  testkit::TempDir dir;
  auto tool = preparePMC(dir.path());
  ASSERT_TRUE(tool.ok());
  EXPECT_EQ(tool->root, dir.path());
  EXPECT_EQ(tool->program, dir / toolFileName(carriedTool()));
  EXPECT_EQ(readText(tool->program), carriedTool());
  EXPECT_EQ(testkit::fileMode(tool->program), 0700u);
#ifdef BRISVAL_CARRIES_STANDIN
  EXPECT_EQ(carriedTool(), readText(BRISVAL_STANDIN_TOOL));
  // The extracted copy runs.
  auto child = ChildProcess::start(plainCommand(tool->program.string(), {"--version"}), Pipes{.out = true});
  ASSERT_TRUE(child.ok());
  std::string version;
  scanLines(child->outFd(), maxToolLine, [&](std::string_view line) { version += line; });
  EXPECT_TRUE(child->wait().ok());
  EXPECT_NE(version.find("STAND-IN"), std::string::npos) << version;
#endif
}

TEST(SecureAuthDB, RestrictsTheStoreAndNeverCreatesIt) {
  testkit::TempDir dir;
  const fs::path store = dir / "runtime" / "portablemc_msa.json";

  secureAuthDB(dir.path());  // no runtime folder yet
  EXPECT_FALSE(fs::exists(dir / "runtime"));
  fs::create_directory(dir / "runtime");
  secureAuthDB(dir.path());
  EXPECT_FALSE(fs::exists(store));

  writeText(store, "{}");
  chmod(store.c_str(), 0644);
  secureAuthDB(dir.path());
  EXPECT_EQ(testkit::fileMode(store), 0600u);
  EXPECT_EQ(readText(store), "{}");

  // A link planted at the name: the file it points to keeps its mode.
  writeText(dir / "shared.txt", "a file the player shares");
  chmod((dir / "shared.txt").c_str(), 0644);
  fs::remove(store);
  fs::create_symlink(dir / "shared.txt", store);
  secureAuthDB(dir.path());
  EXPECT_EQ(testkit::fileMode(dir / "shared.txt"), 0644u);
}

}  // namespace
}  // namespace brisval::tool
