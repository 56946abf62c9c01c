// Bounded reads of untrusted text files and the files a game run leaves.
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "diagnosis/diagnosis.h"
#include "files/files.h"
#include "text/text.h"

namespace brisval::diagnosis {
namespace {

// Up to `maxBytes` bytes of a regular file (never a link: a program in the
// game folder can plant one there, pointing at any other file of the
// player's), from `fromEnd` bytes before its end (from its start when
// `fromEnd` is false); `cut` tells that the file holds more.
struct Capped {
  std::string bytes;
  bool cut = false;
};
Capped readCapped(const fs::path& path, std::size_t maxBytes, bool fromEnd) {
  auto fd = files::openRegular(path);
  struct stat st {};
  if (!fd || ::fstat(fd->get(), &st) != 0) return {};
  auto size = static_cast<std::uintmax_t>(st.st_size);
  std::size_t want = static_cast<std::size_t>(std::min<std::uintmax_t>(size, maxBytes));
  Capped capped{std::string(want, '\0'), want < size};
  off_t at = fromEnd ? static_cast<off_t>(size - want) : 0;
  std::size_t got = 0;
  while (got < want) {
    ssize_t n = ::pread(fd->get(), capped.bytes.data() + got, want - got, at + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  capped.bytes.resize(got);
  return capped;
}

// A regular file itself, not a link to one.
bool isRegular(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.symlink_status(ec).type() == fs::file_type::regular;
}

// The file in `folder` named `prefix`…`suffix` that was written last, at
// `since` or later; empty when there is none.
fs::path newestFile(const fs::path& folder, std::string_view prefix, std::string_view suffix,
                    fs::file_time_type since) {
  fs::path newest;
  fs::file_time_type newestTime = since;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code statError;
    std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(suffix) || !isRegular(*it)) continue;
    auto written = it->last_write_time(statError);
    if (statError || written < newestTime) continue;
    newest = it->path();
    newestTime = written;
  }
  return newest;
}

bool writtenSince(const fs::path& path, fs::file_time_type since) {
  std::error_code ec;
  fs::directory_entry entry(path, ec);
  if (ec || !isRegular(entry)) return false;
  auto written = entry.last_write_time(ec);
  return !ec && written >= since;
}

// A crash report or JVM log that is larger than anything real: the head that
// is shown needs no more.
constexpr std::size_t headBytes = 256 * 1024;
constexpr std::size_t tailBytes = 256 * 1024;

}  // namespace

std::string validText(std::string_view text) {
  return text::validUtf8(text);
}

std::string firstLines(std::string_view text, std::size_t maxLines) {
  std::size_t end = 0;
  for (std::size_t lines = 0; lines < maxLines && end < text.size(); ++lines) {
    std::size_t feed = text.find('\n', end);
    end = feed == std::string_view::npos ? text.size() : feed + 1;
  }
  return std::string(text.substr(0, end));
}

std::string lastLines(std::string_view text, std::size_t maxLines) {
  // The line feed that ends the text does not start another line.
  std::size_t start = text.size() - (text.ends_with('\n') ? 1 : 0);
  for (std::size_t lines = 0; lines < maxLines; ++lines) {
    if (start == 0) return std::string(text);
    std::size_t feed = text.rfind('\n', start - 1);
    if (feed == std::string_view::npos) return std::string(text);
    start = feed;
  }
  return std::string(text.substr(start + 1));
}

std::string readHead(const fs::path& path, std::size_t maxBytes, std::size_t maxLines) {
  return validText(firstLines(readCapped(path, maxBytes, false).bytes, maxLines));
}

std::string readTail(const fs::path& path, std::size_t maxBytes, std::size_t maxLines) {
  auto [bytes, cut] = readCapped(path, maxBytes, true);
  // Cut by the cap, the first line is only part of one.
  if (cut) {
    auto feed = bytes.find('\n');
    bytes.erase(0, feed == std::string::npos ? bytes.size() : feed + 1);
  }
  return validText(lastLines(bytes, maxLines));
}

RunFiles collectRunFiles(const fs::path& gameFolder, std::optional<pid_t> pid, fs::file_time_type since,
                         std::string errorTail) {
  RunFiles files;
  if (auto report = newestFile(gameFolder / "crash-reports", "crash-", ".txt", since); !report.empty()) {
    // The name is the game folder's, so anything: it goes onto status lines
    // and into a heading of the support report.
    files.crashReportName = text::showable(report.filename().string());
    files.crashReport = readHead(report, headBytes, crashReportLines);
  }
  if (pid) {
    // The JVM writes its fatal error log into its working folder, which the
    // game tool sets to the game folder.
    std::string name = fmt::format("hs_err_pid{}.log", *pid);
    if (writtenSince(gameFolder / name, since)) {
      files.jvmCrashName = name;
      files.jvmCrash = readHead(gameFolder / name, headBytes, jvmSummaryLines);
    }
  }
  if (fs::path log = gameFolder / "logs" / "latest.log"; writtenSince(log, since)) {
    files.gameLog = readTail(log, tailBytes, gameLogLines);
  }
  files.errorTail = validText(errorTail);
  return files;
}

std::string crashDescription(std::string_view crashReport) {
  constexpr std::string_view label = "Description: ";
  for (std::size_t start = 0; start < crashReport.size();) {
    std::size_t feed = crashReport.find('\n', start);
    std::string_view line = crashReport.substr(start, feed == std::string_view::npos ? feed : feed - start);
    if (line.starts_with(label)) {
      line.remove_prefix(label.size());
      while (line.ends_with('\r')) line.remove_suffix(1);
      return std::string(line);
    }
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  return {};
}

}  // namespace brisval::diagnosis
