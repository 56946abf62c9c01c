/*
 * Turns POSIX descriptor calls into operations that either finish or return an error naming the
 * path. Writes to a path go through writeWith, which opens an Fd, runs writeLoop and closes
 * explicitly to catch late errors; on an early return the Fd destructor closes instead. The
 * replacing and backup functions build on it in a fixed order: flush the content under a temporary
 * name, give it the final name, then flush the folder. Reads go through the piecewise readAll,
 * with the string version collecting its pieces.
 */
#include "files/files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <system_error>
#include <utility>

namespace brisval::files {
namespace {

// The one write loop; `offset` < 0 writes at the descriptor's own offset.
Status writeLoop(int fd, std::string_view data, off_t offset, const fs::path& name) {
  while (!data.empty()) {
    ssize_t n = offset < 0 ? ::write(fd, data.data(), data.size()) : ::pwrite(fd, data.data(), data.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError("write " + name.string(), errno);
    }
    // A short write moves both ends along: 4 of 10 bytes written at offset 100 leave 6 to write at
    // 104. Without a given offset the kernel advances the descriptor itself.
    if (offset >= 0) offset += n;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// The caller's flags decide whether an existing file is truncated or refused. The mode counts just
// when the open creates the file, and the umask still applies to it.
Status writeWith(const fs::path& path, std::string_view data, int flags, mode_t mode, bool sync) {
  Fd fd(::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, mode));
  if (fd.get() < 0) return systemError("open " + path.string(), errno);
  if (auto st = writeAll(fd.get(), data, path); !st) return st;
  if (sync && ::fsync(fd.get()) != 0) return systemError("sync " + path.string(), errno);
  if (int error = fd.close(); error != 0) return systemError("close " + path.string(), error);
  return {};
}

// Flushes the folder's entries, so that a rename or link done in it
// survives a power cut.
Status syncFolder(const fs::path& folder) {
  // A bare name such as "data" has an empty parent path, which stands for the current folder.
  Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return systemError("open " + folder.string(), errno);
  if (::fsync(fd.get()) != 0) return systemError("sync " + folder.string(), errno);
  return {};
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this check a self-move would close the descriptor and then keep its dead number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);  // a caller that cares about the result uses close()
}

int Fd::release() {
  return std::exchange(fd_, -1);
}

int Fd::close() {
  // The number is given up before the result is known, so the destructor won't close it again even
  // when this close fails. An empty owner gets EBADF.
  int rc = ::close(std::exchange(fd_, -1));
  return rc == 0 ? 0 : errno;
}

Status writeAll(int fd, std::string_view data, const fs::path& name) {
  return writeLoop(fd, data, -1, name);
}

Status writeAllAt(int fd, std::string_view data, off_t offset, const fs::path& name) {
  return writeLoop(fd, data, offset, name);
}

// The view given to onPiece points into the buffer and is overwritten by the next read, so the
// callee must copy what it keeps. The buffer must not be empty, since a read of zero bytes looks
// like the end.
Status readAll(int fd, std::span<char> buffer, const std::function<void(std::string_view)>& onPiece,
               const fs::path& name) {
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError("read " + name.string(), errno);
    }
    if (n == 0) return {};
    onPiece(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
}

Result<std::string> readAll(int fd, const fs::path& name) {
  std::string out;
  struct stat st {};
  // The size is just a hint to save reallocations; the loop reads to the end whatever it says, as
  // a pipe has no useful size and a file can grow.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  auto read = readAll(
      fd, buf, [&](std::string_view piece) { out.append(piece); }, name);
  if (!read) return read.error();
  return out;
}

Result<bool> waitReady(int fd, short events, std::chrono::steady_clock::time_point deadline, std::string_view what) {
  for (;;) {
    // Rounded up, so 0.3 ms left waits 1 ms instead of counting as expired. A deadline already
    // passed gives false without polling, even if data is waiting.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd watch{fd, events, 0};
    // A wait too long for an int is capped; when poll then returns 0, the loop works out the
    // remaining time again.
    int ready = ::poll(&watch, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return systemError(what, errno);
  }
}

Result<std::string> readFile(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return systemError("open " + path.string(), errno);
  return readAll(fd.get(), path);
}

Status writeFile(const fs::path& path, std::string_view data, mode_t mode) {
  return writeWith(path, data, O_CREAT | O_TRUNC, mode, false);
}

Status replaceFile(const fs::path& path, std::string_view data, mode_t mode) {
  const Replacement one[] = {{path, data, mode}};
  return replaceFiles(one);
}

// Paths must differ: equal ones share a temporary name, and the second rename would find it gone.
// If a later rename fails, the earlier files stay replaced.
Status replaceFiles(std::span<const Replacement> files) {
  auto temporary = [](const fs::path& path) {
    fs::path temp = path;
    // Appending to the name keeps the temporary in the target's folder, as rename can't cross file
    // systems.
    temp += ".new";
    return temp;
  };
  for (const auto& file : files) {
    if (auto st = writeWith(temporary(file.path), file.data, O_CREAT | O_TRUNC, file.mode, true); !st) return st;
  }
  for (const auto& file : files) {
    if (::rename(temporary(file.path).c_str(), file.path.c_str()) != 0) {
      return systemError("rename " + temporary(file.path).string(), errno);
    }
  }
  for (const auto& file : files) {
    if (auto st = syncFolder(file.path.parent_path()); !st) return st;
  }
  return {};
}

Result<bool> createExclusive(const fs::path& path, std::string_view data) {
  // The content goes to a temporary name first and reaches `path` only
  // whole and flushed: an existing `path` is always a complete backup, and
  // linking never replaces one.
  struct stat existing {};
  // lstat doesn't follow links, so even a dangling symlink counts as existing.
  if (::lstat(path.c_str(), &existing) == 0) return false;
  fs::path temp = path;
  temp += ".partial";
  ::unlink(temp.c_str());  // left by an earlier run that stopped half-way
  auto removeTemp = [&] { ::unlink(temp.c_str()); };
  if (auto st = writeWith(temp, data, O_CREAT | O_EXCL | O_NOFOLLOW, 0600, true); !st) {
    removeTemp();
    return st.error();
  }
  if (::link(temp.c_str(), path.c_str()) != 0) {
    // Saved first because the unlink in removeTemp may overwrite errno.
    int error = errno;
    removeTemp();
    // Another process created the path after the lstat check; link refuses to replace it, so the
    // answer is the same as for a path found at the start.
    if (error == EEXIST) return false;
    return systemError("link " + path.string(), error);
  }
  removeTemp();
  if (auto st = syncFolder(path.parent_path()); !st) return st.error();
  return true;
}

Status makeDirs(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return {};
  fs::path partial;
  for (const auto& element : path) {
    // Grows one element at a time: "/a/b" is tried as "/", "/a" and "/a/b", so each parent exists
    // before its child.
    partial /= element;
    if (partial.empty() || fs::is_directory(partial, ec)) continue;
    // EEXIST is accepted because another process may create the folder between the check and
    // mkdir.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return systemError("mkdir " + partial.string(), errno);
    }
  }
  return {};
}

}  // namespace brisval::files
