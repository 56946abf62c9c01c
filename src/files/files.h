// Files and descriptors as the whole launcher uses them: the one owner of a
// descriptor, the one read and write loop, and the small file operations.
// Every replacement of a file goes through replaceFile, so a crash or a full
// disk leaves either the old or the new content, never half of one; no
// symbolic link planted in the launcher's folders is ever followed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace brisval::errorkind {
// An open refused because the name is a symbolic link (see Links below).
inline constexpr ErrorKind symbolicLink{"symbolic-link"};
// A write, sync or close that found the disk (or the player's quota) full.
inline constexpr ErrorKind diskFull{"disk-full"};
}  // namespace brisval::errorkind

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
// error reads "write <name>: <system text>", tagged "disk-full" when the
// disk is full (as the errors of the syncs and closes below).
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

// Adds close-on-exec, or the non-blocking status flag, to `fd`, keeping the
// flags it has. A failure is an error "<what>: <system text>".
Status addCloseOnExec(int fd, std::string_view what);
Status addNonBlocking(int fd, std::string_view what);

// Files in the data folder and the game folder can be planted by any
// program running as the player (a game mod): a symbolic link there may
// point at any other file of the player's. So every open below refuses a
// link at the last element of the path (O_NOFOLLOW; the error then reads
// "open <path>: <system text>"), and every temporary file is created new
// under a name nobody can guess. Only a path a person named (a command-line
// argument, a certificate file in the settings) is opened with
// Links::follow.
enum class Links { refuse, follow };

// Opens `path` with `flags` (as for open(2); O_NOFOLLOW and O_CLOEXEC are
// added) and `mode` for a file it creates. A link at `path` gives an error
// tagged "symbolic-link".
Result<Fd> openFile(const fs::path& path, int flags, mode_t mode = 0);

// Opens `path` for reading when it is a regular file, not a link, a pipe or
// a device: never blocks on a pipe nobody writes to. Anything else is an
// error "open <path>: не обычный файл".
Result<Fd> openRegular(const fs::path& path);

// Opens `path` for reading and writing, created with `mode` when missing:
// a file the launcher keeps under a fixed name across runs (a download to
// resume). A link at the name is removed (the link itself, never what it
// points to) and the file created anew.
Result<Fd> openKept(const fs::path& path, mode_t mode);

// A temporary file for content that reaches `target` only whole: a new
// file in `target`'s folder named ".<target's name>.<16 random hex
// digits>.tmp", created exclusively (O_CREAT | O_EXCL | O_NOFOLLOW) with
// `mode` before the process's file-creation mask, so no file or link
// already there is ever opened. It is removed when its owner goes away,
// unless renamed into place first. Only a crash leaves one behind, and the
// ".tmp" ending keeps the game from taking it for one of its files.
class TempFile {
 public:
  static Result<TempFile> create(const fs::path& target, mode_t mode);
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  int fd() const { return fd_.get(); }
  const fs::path& path() const { return path_; }
  // Writes all of `data` at the file's offset.
  Status write(std::string_view data);
  // Closes the file, first flushing it to disk when `sync`.
  Status close(bool sync);
  // Renames the file to `target`, replacing what is there; the owner then
  // has nothing to remove.
  Status renameTo(const fs::path& target);

 private:
  TempFile(fs::path path, Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  void remove();
  fs::path path_;  // empty once renamed
  Fd fd_;
};

// The whole file. A missing file is an error tagged "not-found". With
// Links::refuse only a regular file is read (as openRegular).
Result<std::string> readFile(const fs::path& path, Links links = Links::refuse);

// Creates or truncates `path` with `mode` (for a new file) and writes `data`;
// a link at `path` is refused.
Status writeFile(const fs::path& path, std::string_view data, mode_t mode = 0600);

// Safe replace: writes `data` completely to a TempFile for `path` (mode for
// the new file), flushes it to disk, renames it over `path` and flushes the
// folder. A link at `path` is replaced, never followed. On failure the
// temporary file is removed and `path` is as it was.
Status replaceFile(const fs::path& path, std::string_view data, mode_t mode = 0600);

// Files that belong together (say a document and its signature) replaced
// as nearly at once as renames allow: each is written and flushed to its
// TempFile first, then they are renamed in the order given, one right
// after the other, and their folders flushed. A failure before the first
// rename changes none of them.
struct Replacement {
  fs::path path;
  std::string_view data;
  mode_t mode = 0600;
};
Status replaceFiles(std::span<const Replacement> files);

// Moves a finished file into place for good: flushes `from` to disk, renames
// it to `to` (replacing a file or link there, never following one) and
// flushes the folders of both names, so that after a power cut `to` holds
// either what it held or all of `from`'s bytes, never a name with no data.
// A link at `from` is refused.
Status moveSynced(const fs::path& from, const fs::path& to);

// Flushes a folder's entries, so that a rename, link or removal done in it
// survives a power cut.
Status syncFolder(const fs::path& folder);

// One-time backup: writes `data` to a TempFile for `path` (mode 0600),
// flushes it, links it to `path` without ever replacing a file or a link
// there, removes the temporary name and flushes the folder. Gives false
// (and writes nothing) when `path` already exists. A failure leaves no file
// behind, so an existing `path` is always a whole backup.
Result<bool> createExclusive(const fs::path& path, std::string_view data);

// Creates the folder and its missing parents with mode 0700; existing folders
// keep their permissions.
Status makeDirs(const fs::path& path);

// The bytes an unprivileged program may still write on the disk that holds
// `folder` (statvfs: the blocks free to everyone, not the reserve kept for
// the system). The error reads "statvfs <folder>: <system text>".
Result<std::uint64_t> freeBytes(const fs::path& folder);

}  // namespace brisval::files
