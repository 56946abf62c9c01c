// The descriptor owner and the read and write loops, against real files and
// real pipes.
#include "files/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "testkit.h"

namespace brisval::files {
namespace {

bool isOpen(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

int openNull() {
  return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// A descriptor number is reused as soon as it is free: an owner that closed
// its descriptor twice, or a moved-from owner that closed it too, would close
// the file that took the number meanwhile.
TEST(Fd, ClosesExactlyOnce) {
  Fd successor;
  {
    Fd owner(openNull());
    const int number = owner.get();
    ASSERT_TRUE(isOpen(number));
    EXPECT_EQ(owner.close(), 0);
    EXPECT_FALSE(owner.valid());
    successor = Fd(openNull());
    ASSERT_EQ(successor.get(), number);
  }  // the closed owner goes away
  EXPECT_TRUE(isOpen(successor.get()));

  int number = -1;
  Fd kept;
  {
    Fd owner(openNull());
    number = owner.get();
    Fd moved(std::move(owner));
    EXPECT_EQ(owner.get(), -1);  // NOLINT(bugprone-use-after-move): the moved-from state is what is tested
    kept = std::move(moved);
    EXPECT_EQ(moved.get(), -1);  // NOLINT(bugprone-use-after-move)
  }                              // the two moved-from owners go away
  EXPECT_EQ(kept.get(), number);
  EXPECT_TRUE(isOpen(number));

  // Assigning over an owner closes what it held before.
  Fd other(openNull());
  const int replaced = kept.get();
  kept = std::move(other);
  EXPECT_FALSE(isOpen(replaced));

  // Released, the descriptor is the caller's.
  const int released = kept.release();
  { Fd empty = std::move(kept); }
  EXPECT_TRUE(isOpen(released));
  ::close(released);
}

TEST(Fd, CloseReportsTheSystemsError) {
  int fd = openNull();
  Fd owner(fd);
  ::close(fd);  // gone behind the owner's back
  EXPECT_EQ(owner.close(), EBADF);
}

// More than a pipe holds at once, so the writer sees short writes and blocks
// until the reader catches up.
TEST(ReadWriteAll, LargeBufferThroughAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Fd readEnd(fds[0]), writeEnd(fds[1]);
  std::string data(8 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4093);

  Status written;
  std::thread writer([&] {
    written = writeAll(writeEnd.get(), data, "pipe");
    writeEnd.close();
  });
  auto read = readAll(readEnd.get(), "pipe");
  writer.join();
  ASSERT_TRUE(written.ok()) << written.error().message;
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_TRUE(*read == data) << "read " << read->size() << " of " << data.size() << " bytes";
}

TEST(WaitReady, ReadyOrTheDeadline) {
  using namespace std::chrono_literals;
  struct Case {
    const char* what;
    std::string written;  // put into the pipe first
    bool closeWriter;
    bool waitToWrite;  // POLLOUT on the write end instead of POLLIN on the read end
    std::chrono::milliseconds limit;
    bool ready;
  } cases[] = {
      {"data waiting", "x", false, false, 10s, true},
      {"the writer gone: the end of the stream", "", true, false, 10s, true},
      {"room to write", "", false, true, 10s, true},
      {"nothing before a short deadline", "", false, false, 20ms, false},
      {"a deadline already passed, data or not", "x", false, false, -1ms, false},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    Fd readEnd(fds[0]), writeEnd(fds[1]);
    ASSERT_TRUE(writeAll(writeEnd.get(), c.written, "pipe").ok());
    if (c.closeWriter) writeEnd.close();
    int fd = c.waitToWrite ? writeEnd.get() : readEnd.get();
    auto got = waitReady(fd, c.waitToWrite ? POLLOUT : POLLIN, std::chrono::steady_clock::now() + c.limit, "wait");
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().message;
    EXPECT_EQ(*got, c.ready) << c.what;
  }
}

TEST(ReadWriteAll, FilesAndTheirErrors) {
  testkit::TempDir dir;
  const auto path = dir / "data";
  std::string content(200'000, 'x');
  content += "tail";
  ASSERT_TRUE(writeFile(path, content).ok());
  {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string pieces;
    char small[4096];
    size_t calls = 0;
    auto read = readAll(
        fd.get(), small,
        [&](std::string_view piece) {
          pieces.append(piece);
          ++calls;
        },
        path);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_TRUE(pieces == content);
    EXPECT_GE(calls, content.size() / sizeof small);
  }

  // Positional writes leave the descriptor's own offset alone.
  {
    Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(writeAllAt(fd.get(), "AB", 3, path).ok());
    ASSERT_TRUE(writeAll(fd.get(), "c", path).ok());
    EXPECT_EQ(fd.close(), 0);
  }
  EXPECT_EQ(readFile(path)->substr(0, 6), "cxxABx");

  // A descriptor open the wrong way round fails with its name in the text.
  Fd writeOnly(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  auto read = readAll(writeOnly.get(), path);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message, "read " + path.string() + ": Bad file descriptor");
  Fd readOnly(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  auto written = writeAll(readOnly.get(), "x", path);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message, "write " + path.string() + ": Bad file descriptor");
  EXPECT_FALSE(hasKind(written.error(), errorkind::diskFull));
  // A full disk is told apart from every other failing write.
  if (Fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC)); full.valid()) {
    auto refused = writeAll(full.get(), "x", "/dev/full");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "write /dev/full: No space left on device");
    EXPECT_TRUE(hasKind(refused.error(), errorkind::diskFull));
  }

  auto free = freeBytes(dir.path());
  ASSERT_TRUE(free.ok()) << free.error().message;
  EXPECT_GT(*free, 0u);
  auto nowhere = freeBytes(dir / "missing");
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.error().message, "statvfs " + (dir / "missing").string() + ": No such file or directory");

  auto missing = readFile(dir / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(hasKind(missing.error(), errorkind::notFound));
}

// The names in `folder`, sorted.
std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A program running as the player (a game mod) can plant symbolic links in
// the game folder, at the name the launcher writes or at a temporary name
// it once used, pointing at another file of the player's, or at a name
// where none is yet. Every write goes around the link: the other file is
// untouched (or not created), and the written name ends as a file of its
// own, with nothing else left in the folder.
TEST(PlantedLinks, NoWriteGoesThroughALink) {
  const auto replace = [](const fs::path& path) { return replaceFile(path, "new"); };
  const auto replaceTwo = [](const fs::path& path) {
    fs::path other = path.parent_path().parent_path() / "other.txt";
    const Replacement both[] = {{path, "new"}, {other, "other"}};
    return replaceFiles(both);
  };
  const auto exclusive = [](const fs::path& path) -> Status {
    auto created = createExclusive(path, "new");
    if (!created) return created.error();
    return *created ? Status{} : makeError("exists");
  };
  const auto write = [](const fs::path& path) { return writeFile(path, "new"); };
  struct Case {
    const char* what;
    std::function<Status(const fs::path&)> write;
    std::string link;  // planted in the folder
    bool dangling;     // the link points at a file not there
    bool written;      // "options.txt" then holds "new"
  } cases[] = {
      {"replaceFile, a link at the target", replace, "options.txt", false, true},
      {"replaceFile, a link at the target to no file", replace, "options.txt", true, true},
      {"replaceFile, a link at the old temporary name", replace, "options.txt.new", false, true},
      {"replaceFile, a link there to no file", replace, "options.txt.new", true, true},
      {"replaceFiles, a link at the old temporary name", replaceTwo, "options.txt.new", false, true},
      {"createExclusive, a link at the target", exclusive, "options.txt", false, false},
      {"createExclusive, a link at the target to no file", exclusive, "options.txt", true, false},
      {"createExclusive, a link at the old temporary name", exclusive, "options.txt.partial", false, true},
      {"createExclusive, a link there to no file", exclusive, "options.txt.partial", true, true},
      {"writeFile, a link at the target", write, "options.txt", false, false},
      {"writeFile, a link at the target to no file", write, "options.txt", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir home;
    const fs::path victim = home / "victim";
    if (!c.dangling) testkit::writeText(victim, "victim");
    const fs::path game = home / "game";
    fs::create_directory(game);
    fs::create_symlink(victim, game / c.link);

    Status st = c.write(game / "options.txt");
    EXPECT_EQ(st.ok(), c.written) << (st ? "written" : st.error().message);
    if (c.dangling) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
    } else {
      EXPECT_EQ(testkit::readText(victim), "victim");
    }
    std::vector<std::string> left{"options.txt"};
    if (c.link != "options.txt") left.push_back(c.link);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(names(game), left);
    if (c.written) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(game / "options.txt")));
      EXPECT_EQ(testkit::readText(game / "options.txt"), "new");
      EXPECT_EQ(testkit::fileMode(game / "options.txt"), 0600u);
    } else {
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(game / "options.txt")));
    }
  }
}

// Reading a file the game folder holds: a link or a pipe planted under its
// name is refused, at once, and never read through.
TEST(PlantedLinks, ReadsOnlyRegularFiles) {
  testkit::TempDir home;
  testkit::writeText(home / "victim", "victim");
  testkit::writeText(home / "plain", "plain");
  fs::create_symlink(home / "victim", home / "link");
  ASSERT_EQ(::mkfifo((home / "pipe").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string content;  // empty: refused
  } cases[] = {{"plain", "plain"}, {"link", ""}, {"pipe", ""}, {"missing", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = readFile(home / c.name);
    EXPECT_EQ(read ? *read : "", c.content);
  }
  // A path a person named is followed.
  EXPECT_EQ(*readFile(home / "link", Links::follow), "victim");
}

// Each temporary file is new, under its own unguessable name beside the
// target, and goes with its owner unless renamed into place.
TEST(TempFile, NewUnderARandomNameAndRemovedUnlessPlaced) {
  testkit::TempDir dir;
  const fs::path target = dir / "servers.dat";
  {
    auto a = TempFile::create(target, 0644);
    auto b = TempFile::create(target, 0644);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(a->path(), b->path());
    for (const auto* temp : {&*a, &*b}) {
      std::string name = temp->path().filename().string();
      EXPECT_EQ(temp->path().parent_path(), dir.path());
      EXPECT_TRUE(name.starts_with(".servers.dat.") && name.ends_with(".tmp") && name.size() == 33) << name;
    }
    ASSERT_TRUE(a->write("placed").ok());
    ASSERT_TRUE(a->close(true).ok());
    ASSERT_TRUE(a->renameTo(target).ok());
    TempFile moved = std::move(*b);
    EXPECT_EQ(names(dir.path()).size(), 2u);
  }
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"servers.dat"});
  EXPECT_EQ(testkit::readText(target), "placed");

  // A file name near the longest a folder takes still gets a temporary name.
  const std::string longName(250, 'n');
  ASSERT_TRUE(replaceFile(dir / longName, "long").ok());
  EXPECT_EQ(testkit::readText(dir / longName), "long");

  // A rename that fails (a folder in the way) leaves no temporary file.
  fs::create_directories(dir / "busy" / "inside");
  EXPECT_FALSE(replaceFile(dir / "busy", "x").ok());
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"busy", longName, "servers.dat"}));
}

}  // namespace
}  // namespace brisval::files
