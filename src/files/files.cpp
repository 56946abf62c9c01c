#include "files/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace brisval::files {
namespace {

// Owns one file descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the result; the destructor then does nothing.
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

Status writeAll(int fd, std::string_view data, const fs::path& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError("write " + path.string(), errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status writeWith(const fs::path& path, std::string_view data, int flags, mode_t mode, bool sync) {
  Fd fd(::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, mode));
  if (fd.get() < 0) return systemError("open " + path.string(), errno);
  if (auto st = writeAll(fd.get(), data, path); !st) return st;
  if (sync && ::fsync(fd.get()) != 0) return systemError("sync " + path.string(), errno);
  if (fd.close() != 0) return systemError("close " + path.string(), errno);
  return {};
}

// Flushes the folder's entries, so that a rename or link done in it
// survives a power cut.
Status syncFolder(const fs::path& folder) {
  Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return systemError("open " + folder.string(), errno);
  if (::fsync(fd.get()) != 0) return systemError("sync " + folder.string(), errno);
  return {};
}

}  // namespace

Result<std::string> readFile(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return systemError("open " + path.string(), errno);
  std::string out;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError("read " + path.string(), errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Status writeFile(const fs::path& path, std::string_view data, mode_t mode) {
  return writeWith(path, data, O_CREAT | O_TRUNC, mode, false);
}

Status replaceFile(const fs::path& path, std::string_view data, mode_t mode) {
  fs::path temp = path;
  temp += ".new";
  if (auto st = writeWith(temp, data, O_CREAT | O_TRUNC, mode, true); !st) return st;
  if (::rename(temp.c_str(), path.c_str()) != 0) return systemError("rename " + temp.string(), errno);
  return syncFolder(path.parent_path());
}

Result<bool> createExclusive(const fs::path& path, std::string_view data) {
  // The content goes to a temporary name first and reaches `path` only
  // whole and flushed: an existing `path` is always a complete backup, and
  // linking never replaces one.
  struct stat existing {};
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
    int error = errno;
    removeTemp();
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
    partial /= element;
    if (partial.empty() || fs::is_directory(partial, ec)) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return systemError("mkdir " + partial.string(), errno);
    }
  }
  return {};
}

}  // namespace brisval::files
