/*
 * Reads, writes and replaces files through POSIX calls, reporting failures as returned errors and
 * holding descriptors in owners that close them. A replacement travels one path: a temporary file
 * is created beside its target, written, flushed and closed, then renamed over it, and the folder
 * is flushed last. Until the rename, an early return leaves the target as it was and the temporary
 * file's destructor deletes the leftover. Reads that refuse links go through one opening routine
 * that also turns away anything but a regular file.
 */
#include "files/files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/random.h"
#include "text/text.h"

namespace brisval::files {
namespace {

// The error of a write, sync or close: a full disk (or quota) is told apart,
// so that the player can be told what to do.
Error writeError(std::string_view what, int errnum) {
  Error error = systemError(what, errnum);
  if (errnum == ENOSPC || errnum == EDQUOT) error.kind = errorkind::diskFull;
  return error;
}

// The one write loop; `offset` < 0 writes at the descriptor's own offset.
Status writeLoop(int fd, std::string_view data, off_t offset, const fs::path& name) {
  while (!data.empty()) {
    ssize_t n = offset < 0 ? ::write(fd, data.data(), data.size()) : ::pwrite(fd, data.data(), data.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return writeError("write " + name.string(), errno);
    }
    // A call may take only part of the data. With 10 bytes at offset 100 and 4 taken, the next
    // round writes the other 6 at 104.
    if (offset >= 0) offset += n;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// The name of a temporary file for `target`: ".<name>.<random>.tmp". The
// name is cut (at a character's start) so the whole stays within the
// 255 bytes a file name may have.
Result<fs::path> temporaryName(const fs::path& target) {
  unsigned char random[8];
  RETURN_IF_ERROR(platform::randomBytes(random));
  std::string name = target.filename().string();
  // Two dots, 16 hex digits and ".tmp" leave 255 - 1 - 1 - 16 - 4 = 233 bytes for the name. If a
  // two-byte character fills bytes 232 and 233, the cut moves back to 232 and drops it whole.
  constexpr size_t maxKept = 255 - 1 - 1 - 2 * sizeof random - 4;
  if (name.size() > maxKept) {
    size_t cut = maxKept;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  // The temporary file shares the target's folder because rename and link work only within one
  // file system.
  return target.parent_path() / ("." + name + "." + text::lowerHex(random) + ".tmp");
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this check, moving a handle onto itself would close the descriptor and then keep its
  // stale number.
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
  // The handle is emptied before the result is known, so the destructor cannot close the same
  // number again after a failure, when it may already belong to another file.
  int rc = ::close(std::exchange(fd_, -1));
  return rc == 0 ? 0 : errno;
}

Status writeAll(int fd, std::string_view data, const fs::path& name) {
  return writeLoop(fd, data, -1, name);
}

Status writeAllAt(int fd, std::string_view data, off_t offset, const fs::path& name) {
  return writeLoop(fd, data, offset, name);
}

// Each piece points into `buffer`, which the next read overwrites, so the callback must copy what
// it keeps. The buffer must not be empty: a read of zero bytes returns 0, which counts as the end
// here.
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
  // The size is only a hint for the allocation; the loop reads to the end even if the file grew or
  // reports size 0.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  auto read = readAll(
      fd, buf, [&](std::string_view piece) { out.append(piece); }, name);
  if (!read) return read.error();
  return out;
}

namespace {

Status addFlag(int fd, int get, int set, int flag, std::string_view what) {
  // Setting replaces the whole flag set, so the present flags are read first and kept.
  int flags = ::fcntl(fd, get);
  if (flags < 0 || ::fcntl(fd, set, flags | flag) != 0) return systemError(what, errno);
  return {};
}

}  // namespace

Status addCloseOnExec(int fd, std::string_view what) {
  return addFlag(fd, F_GETFD, F_SETFD, FD_CLOEXEC, what);
}

Status addNonBlocking(int fd, std::string_view what) {
  return addFlag(fd, F_GETFL, F_SETFL, O_NONBLOCK, what);
}

Result<bool> waitReady(int fd, short events, std::chrono::steady_clock::time_point deadline, std::string_view what) {
  for (;;) {
    // Rounded up, 0.3 ms left becomes a 1 ms wait; rounded down, it would be 0 and report a
    // timeout before the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd watch{fd, events, 0};
    // poll takes an int, so a longer wait is capped and the loop goes round again.
    int ready = ::poll(&watch, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
    // An error or hang-up on the descriptor also counts as ready; the caller learns of it from its
    // next read or write.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return systemError(what, errno);
  }
}

Result<Fd> openFile(const fs::path& path, int flags, mode_t mode) {
  Fd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) {
    // Saved at once, since building the message may change errno.
    const int err = errno;
    Error error = writeError("open " + path.string(), err);
    // With O_NOFOLLOW, ELOOP is what a link at the last element gives.
    if (err == ELOOP) error.kind = errorkind::symbolicLink;
    return error;
  }
  return fd;
}

Result<Fd> openRegular(const fs::path& path) {
  // Without O_NONBLOCK, opening a pipe would wait for a writer.
  auto fd = openFile(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return fd.error();
  struct stat st {};
  // Checks the opened descriptor, not the path, so the file checked is the file returned even if
  // the name is replaced meanwhile.
  if (::fstat(fd->get(), &st) != 0) return systemError("stat " + path.string(), errno);
  if (!S_ISREG(st.st_mode)) return makeError("open " + path.string() + ": не обычный файл");
  return fd;
}

Result<Fd> openKept(const fs::path& path, mode_t mode) {
  auto fd = openFile(path, O_RDWR | O_CREAT, mode);
  struct stat st {};
  // Only a link at the path leads on to the removal; success and every other failure are returned
  // as they are. Unlinking removes the link itself and leaves its target alone.
  if (fd || ::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return fd;
  if (::unlink(path.c_str()) != 0) return systemError("unlink " + path.string(), errno);
  return openFile(path, O_RDWR | O_CREAT, mode);
}

Result<TempFile> TempFile::create(const fs::path& target, mode_t mode) {
  // A name already taken is a file nobody should have made there: another
  // random name is tried, a few times.
  for (int attempt = 0;; ++attempt) {
    auto path = temporaryName(target);
    if (!path) return path.error();
    Fd fd(::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.valid()) return TempFile(std::move(*path), std::move(fd));
    // Attempts run from 0 to 3, so the fourth taken name is reported as an error. Any other error
    // ends the loop at once.
    if (errno != EEXIST || attempt == 3) return writeError("open " + path->string(), errno);
  }
}

// The source's path is emptied explicitly: if it kept its value, its destructor would delete the
// file that now belongs to this object.
TempFile::TempFile(TempFile&& other) noexcept : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // The file held so far is deleted before the other one is taken over.
    remove();
    path_ = std::exchange(other.path_, {});
    fd_ = std::move(other.fd_);
  }
  return *this;
}

TempFile::~TempFile() {
  remove();
}

void TempFile::remove() {
  fd_ = Fd();
  // An empty path means there is nothing to delete, as after a rename or a move.
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

Status TempFile::write(std::string_view data) {
  return writeAll(fd_.get(), data, path_);
}

Status TempFile::close(bool sync) {
  if (sync && ::fsync(fd_.get()) != 0) return writeError("sync " + path_.string(), errno);
  if (int error = fd_.close(); error != 0) return writeError("close " + path_.string(), error);
  return {};
}

Status TempFile::renameTo(const fs::path& target) {
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    return systemError("rename " + path_.string() + " " + target.string(), errno);
  }
  // The file now lives under the target's name, so the destructor must not unlink the old one.
  // After a failed rename the path stays and the temporary file is still deleted.
  path_.clear();
  return {};
}

Result<std::string> readFile(const fs::path& path, Links links) {
  Fd fd;
  if (links == Links::refuse) {
    auto regular = openRegular(path);
    if (!regular) return regular.error();
    fd = std::move(*regular);
  } else {
    fd = Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return systemError("open " + path.string(), errno);
  }
  return readAll(fd.get(), path);
}

Status writeFile(const fs::path& path, std::string_view data, mode_t mode) {
  // The old content is gone as soon as this opens, so a failed write leaves a partial file;
  // replaceFile keeps the old content until the new is complete.
  auto fd = openFile(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!fd) return fd.error();
  if (auto st = writeAll(fd->get(), data, path); !st) return st;
  if (int error = fd->close(); error != 0) return writeError("close " + path.string(), error);
  return {};
}

Status replaceFile(const fs::path& path, std::string_view data, mode_t mode) {
  const Replacement one[] = {{path, data, mode}};
  return replaceFiles(one);
}

// Every file is written and flushed before the first rename, so a full disk during writing changes
// no target. The renames are not one step: if the second of three fails, the first target is new
// and the other two stay old.
Status replaceFiles(std::span<const Replacement> files) {
  std::vector<TempFile> temps;
  for (const auto& file : files) {
    auto temp = TempFile::create(file.path, file.mode);
    if (!temp) return temp.error();
    if (auto st = temp->write(file.data); !st) return st;
    if (auto st = temp->close(true); !st) return st;
    temps.push_back(std::move(*temp));
  }
  for (size_t i = 0; i < files.size(); ++i) {
    if (auto st = temps[i].renameTo(files[i].path); !st) return st;
  }
  for (const auto& file : files) {
    // A rename survives a power loss only once the folder holding the name is flushed.
    if (auto st = syncFolder(file.path.parent_path()); !st) return st;
  }
  return {};
}

Status syncFolder(const fs::path& folder) {
  // A bare file name has an empty parent path, which stands for the current folder.
  Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return systemError("open " + folder.string(), errno);
  if (::fsync(fd.get()) != 0) return writeError("sync " + folder.string(), errno);
  return {};
}

Status moveSynced(const fs::path& from, const fs::path& to) {
  {
    auto fd = openFile(from, O_RDONLY);
    if (!fd) return fd.error();
    // The content is flushed before the rename, so the new name does not reach the disk ahead of
    // its data.
    if (::fsync(fd->get()) != 0) return writeError("sync " + from.string(), errno);
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return systemError("rename " + from.string() + " " + to.string(), errno);
  }
  RETURN_IF_ERROR(syncFolder(to.parent_path()));
  if (from.parent_path() != to.parent_path()) RETURN_IF_ERROR(syncFolder(from.parent_path()));
  return {};
}

Result<bool> createExclusive(const fs::path& path, std::string_view data) {
  // The content goes to a temporary file first and reaches `path` only
  // whole and flushed: an existing `path` is always a complete backup, and
  // linking never replaces one.
  struct stat existing {};
  // lstat sees a link itself, so even a dangling one counts as existing.
  if (::lstat(path.c_str(), &existing) == 0) return false;
  {
    auto temp = TempFile::create(path, 0600);
    if (!temp) return temp.error();
    RETURN_IF_ERROR(temp->write(data));
    RETURN_IF_ERROR(temp->close(true));
    if (::link(temp->path().c_str(), path.c_str()) != 0) {
      // Another process may have created the path since the first check; that is the same answer,
      // not an error.
      if (errno == EEXIST) return false;
      return systemError("link " + path.string(), errno);
    }
  }  // the temporary name goes
  // Runs after the temporary name is gone, so one flush covers both the new name and the removal.
  RETURN_IF_ERROR(syncFolder(path.parent_path()));
  return true;
}

Status makeDirs(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return {};
  fs::path partial;
  for (const auto& element : path) {
    partial /= element;
    if (partial.empty() || fs::is_directory(partial, ec)) continue;
    // EEXIST is accepted because another process may create the folder between the check and this
    // call.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return writeError("mkdir " + partial.string(), errno);
    }
  }
  return {};
}

Result<std::uint64_t> freeBytes(const fs::path& folder) {
  struct statvfs disk {};
  if (::statvfs(folder.c_str(), &disk) != 0) return systemError("statvfs " + folder.string(), errno);
  // Counts the blocks open to ordinary users, without those reserved for root: 1000 blocks of 4096
  // bytes give 4096000. Both factors are widened first so the product is computed in 64 bits.
  return static_cast<std::uint64_t>(disk.f_bavail) * static_cast<std::uint64_t>(disk.f_frsize);
}

}  // namespace brisval::files
