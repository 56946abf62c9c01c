// The descriptor owner and the read and write loops, against real files and
// real pipes.
#include "files/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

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

  auto missing = readFile(dir / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(hasKind(missing.error(), errorkind::notFound));
}

}  // namespace
}  // namespace brisval::files
