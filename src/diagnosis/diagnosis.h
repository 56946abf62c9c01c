// Why the game died, told to a player who is not a Java person: the files a
// game run leaves in the game folder (the game's crash report, the JVM's
// fatal error log, the game's own log), read bounded as untrusted text, and
// one table of rules that turns what they say into a cause and advice in
// plain Russian.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brisval::diagnosis {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Reading untrusted text. A crash report or a log can be huge, and a hostile
// or broken one must neither hang nor balloon the launcher: every read is
// capped in bytes before it is cut into lines, and bytes that are not valid
// UTF-8 become U+FFFD, so the text can go anywhere text goes. Its lines stay
// lines: a value taken out of it to stand on one line goes through
// text::showable first. Only regular files are read: a program in the game
// folder can plant a symbolic link named like a crash report, pointing at
// any other file of the player's, and such a link is never followed.

// `text` with every byte that is not part of valid UTF-8 replaced by U+FFFD
// (text::validUtf8).
std::string validText(std::string_view text);

// At most the first `maxLines` lines of at most the first `maxBytes` bytes of
// the file; empty when it cannot be read or is not a regular file.
std::string readHead(const fs::path& path, std::size_t maxBytes, std::size_t maxLines);

// At most the last `maxLines` whole lines of at most the last `maxBytes` bytes
// of the file (a line cut by the byte cap is left out); empty when it cannot
// be read or is not a regular file.
std::string readTail(const fs::path& path, std::size_t maxBytes, std::size_t maxLines);

// The first `maxLines` lines, or the last ones, of a text.
std::string firstLines(std::string_view text, std::size_t maxLines);
std::string lastLines(std::string_view text, std::size_t maxLines);

// ---------------------------------------------------------------------------
// What one run of the game left.

inline constexpr std::size_t crashReportLines = 200;
inline constexpr std::size_t jvmSummaryLines = 60;
inline constexpr std::size_t gameLogLines = 200;

struct RunFiles {
  std::string crashReportName;  // "crash-….txt" as text::showable, empty when this run wrote none
  std::string crashReport;      // its first crashReportLines lines
  std::string jvmCrashName;     // "hs_err_pid<PID>.log", empty when there is none
  std::string jvmCrash;         // its summary: the first jvmSummaryLines lines
  std::string gameLog;          // the last gameLogLines lines of logs/latest.log
  std::string errorTail;        // the game's last standard-error lines

  // The game or the JVM wrote down that it crashed.
  bool crashed() const { return !crashReportName.empty() || !jvmCrashName.empty(); }
};

// What the run with the JVM process `pid` (the game) left in `gameFolder`,
// the JVM's working folder: the newest crash-reports/crash-*.txt, the JVM's
// hs_err_pid<PID>.log and logs/latest.log, each only when it is a regular
// file (a link is passed over) written at `since` or later, so a file of an
// earlier run never speaks for this one.
RunFiles collectRunFiles(const fs::path& gameFolder, std::optional<pid_t> pid, fs::file_time_type since,
                         std::string errorTail);

// The "Description:" line of a crash report, without the label; empty when
// there is none. As the file has it: text::showable before it stands on a line.
std::string crashDescription(std::string_view crashReport);

// ---------------------------------------------------------------------------
// The diagnosis.

// What the advice may name about this computer.
struct Facts {
  std::int64_t memoryGB = 0;                   // the memory setting
  std::optional<std::uint64_t> physicalBytes;  // this computer's memory, when known
};

// The cause and the player's next step in plain Russian, from the first rule
// of the table whose pattern one of the files shows; without one, the first
// exception line of the crash report or the first line of the JVM's summary,
// cut short. Empty when the files say nothing.
std::string diagnose(const RunFiles& files, const Facts& facts);

// The memory setting that leaves the rest of a computer with `physicalBytes`
// at least 2 GB, within the setting's 4..12 GB.
std::int64_t suggestedMemoryGB(std::uint64_t physicalBytes);

// The status line before a start whose memory setting leaves less than 2 GB
// to the rest of the system; empty when it leaves enough.
std::string memoryWarning(const Facts& facts);

}  // namespace brisval::diagnosis
