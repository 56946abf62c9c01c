// Files and descriptors as the whole launcher uses them: the one owner of a
// descriptor, the one read and write loop, and the small file operations.
// Every replacement of a file goes through replaceFile, so a crash or a full
// disk leaves either the old or the new content, never half of one.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace brisval::files {

namespace fs = std::filesystem;

// One owned descriptor (a file, a pipe end, a socket), closed exactly once:
// by close() or when the owner goes away. Moving hands it over; the
// moved-from owner holds nothing and closes nothing.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release();
  // Closes now and gives 0, or the errno of close: after writing, the last
  // chance to hear that the data did not reach the file. The owner then
  // holds nothing.
  int close();

 private:
  int fd_ = -1;
};

// Writes all of `data` to `fd`, through short and interrupted writes. The
// error reads "write <name>: <system text>".
Status writeAll(int fd, std::string_view data, const fs::path& name);
// The same at file offset `offset` (pwrite): the descriptor's own offset
// stays where it was.
Status writeAllAt(int fd, std::string_view data, off_t offset, const fs::path& name);

// Reads `fd` to its end through `buffer`, handing each piece to `onPiece`;
// interrupted reads are retried. The error reads "read <name>: <system text>".
Status readAll(int fd, std::span<char> buffer, const std::function<void(std::string_view)>& onPiece,
               const fs::path& name);
// Everything left to read from `fd`.
Result<std::string> readAll(int fd, const fs::path& name);

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT; an end of stream
// or an error on it counts as ready) or until `deadline` passes, going on
// after interrupted waits: true when ready, false when the deadline passed
// first. A failed wait is an error "<what>: <system text>".
Result<bool> waitReady(int fd, short events, std::chrono::steady_clock::time_point deadline, std::string_view what);

// The whole file. A missing file is an error tagged "not-found".
Result<std::string> readFile(const fs::path& path);

// Creates or truncates `path` with `mode` (for a new file) and writes `data`.
Status writeFile(const fs::path& path, std::string_view data, mode_t mode = 0600);

// Safe replace: writes `data` completely to `path` + ".new" (mode for a new
// file), flushes it to disk, renames it over `path` and flushes the folder.
// On failure the ".new" file may stay; the next replace overwrites it.
Status replaceFile(const fs::path& path, std::string_view data, mode_t mode = 0600);

// Files that belong together (say a document and its signature) replaced
// as nearly at once as renames allow: each is written and flushed under its
// ".new" name first, then they are renamed in the order given, one right
// after the other, and their folders flushed. A failure before the first
// rename changes none of them.
struct Replacement {
  fs::path path;
  std::string_view data;
  mode_t mode = 0600;
};
Status replaceFiles(std::span<const Replacement> files);

// One-time backup: writes `data` to `path` + ".partial" (mode 0600), flushes
// it, links it to `path` without ever replacing a file there, removes the
// temporary name and flushes the folder. Gives false (and writes nothing)
// when `path` already exists. A failure leaves no file behind, so an
// existing `path` is always a whole backup.
Result<bool> createExclusive(const fs::path& path, std::string_view data);

// Creates the folder and its missing parents with mode 0700; existing folders
// keep their permissions.
Status makeDirs(const fs::path& path);

}  // namespace brisval::files
