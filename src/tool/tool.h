// The game tool as the launcher drives it: the one way every child process
// is started, its output read and its end told (process.cpp), the one run of
// a program under line handlers, a deadline and an ender (run.cpp), the tool
// executable carried inside the launcher and put on disk once per tool build
// (carried.cpp), the Microsoft accounts the tool knows (accounts.cpp), and
// the tool's machine output turned into status lines and a progress figure
// on a Reporter (output.cpp). Nothing here knows the launcher's state.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/reporter.h"
#include "core/result.h"
#include "files/files.h"

namespace brisval::tool {

namespace fs = std::filesystem;

// The label under which the launch pipeline runs the tool: the prefix of
// the errors of a game start.
inline constexpr std::string_view gameLabel = "Игра";

// The longest output line the readers of a tool run accept.
inline constexpr size_t maxToolLine = 1 << 20;

// The longest part of a tool's error line that is shown to the player.
inline constexpr size_t maxErrorLine = 250;

// The fields of a text split at every `separator` (a machine line splits at
// tabs); an empty text gives one empty field.
std::vector<std::string_view> splitFields(std::string_view line, char separator);

// The text of a tool line shown to the player or put into an error: its first
// `bytes` bytes, or nothing when it mentions a token in any letter case.
std::optional<std::string> showable(std::string_view line, size_t bytes);

// ---------------------------------------------------------------------------
// Child processes.

// What to start: a program and its arguments, never through a shell. A
// program name without "/" is looked up in PATH.
struct Command {
  std::string program;
  std::vector<std::string> args;
  // The child's whole environment as "NAME=value" entries; none: the
  // launcher's own.
  std::optional<std::vector<std::string>> environment;
};

// Every child process of the launcher is described here and nowhere else.
// It sets nothing beyond the program and its arguments: the child inherits
// the launcher's environment and working folder.
Command plainCommand(std::string program, std::vector<std::string> args);

// Which output streams of a child come back as pipes; a stream that is not
// piped goes to the null device, like standard input always does.
struct Pipes {
  bool out = false;
  bool err = false;
};

// A running child process. It starts with an empty signal mask and default
// signal actions (the launcher blocks SIGINT/SIGTERM and ignores SIGPIPE,
// which a game must not inherit), and with no descriptor of the launcher
// beyond its three standard streams. A child that was never waited for is
// killed and reaped when the object goes away, so none is left behind; to
// let a child run on, move the object into a thread that waits for it.
class ChildProcess {
 public:
  // Starts the command. The error names the program and the system's reason.
  static Result<ChildProcess> start(const Command& command, Pipes pipes = {});

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Read ends of the piped streams; -1 for a stream that is not piped.
  int outFd() const { return out_.get(); }
  int errFd() const { return err_.get(); }

  // Blocks until the child has ended without reaping it: until wait() its
  // process id stays reserved, so a signal sent to it meanwhile can only
  // reach this child.
  void waitUntilEnded();

  // Waits until the child has ended. Success for exit status 0; otherwise an
  // error whose text describes the end: "exit status N", or "signal: NAME"
  // with the system's description of the signal in lower case ("killed",
  // "terminated", "segmentation fault").
  Status wait();

 private:
  ChildProcess(pid_t pid, files::Fd out, files::Fd err) : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}
  void killAndReap();

  pid_t pid_ = -1;
  files::Fd out_;
  files::Fd err_;
};

// How a stream scan ended.
enum class ScanEnd {
  eof,          // every line was delivered
  lineTooLong,  // a line exceeded maxLine; it and the rest of the stream were read and discarded
  readError,
};

// Reads `fd` to its end and calls `onLine` for each line, without its line
// feed; a carriage return just before the line feed is dropped, and a last
// line without a line feed counts too. The buffer starts at 4 KiB and grows
// for long lines up to `maxLine` bytes (a carriage return counts). After a
// longer line the rest of the stream is still read and thrown away, so a
// child writing to the pipe never blocks on it.
ScanEnd scanLines(int fd, size_t maxLine, const std::function<void(std::string_view)>& onLine);

// The last telling line of a tool's standard error: what a tool that fails
// without a machine error line (a usage error, a crash) has to say.
class ErrorTail {
 public:
  void line(std::string_view line);
  // "<end>: <line>", or `end` alone when there was no such line.
  Error explain(Error end) const;

 private:
  std::string last_;
  std::string lastErrorLike_;  // the last line that starts like an error report
};

using LineHandler = std::function<void(std::string_view)>;

// How the task that runs a program lets its owner end it (the ender of
// tasks::Tasks): `offer` hands over how to end the child, asked (`force`
// false) or made to; `withdraw` takes that back before the child is reaped,
// so a signal can never reach another process that got its process id.
// Both empty: nobody ends the child but its deadline.
struct EndOffer {
  std::function<void(std::function<void(bool force)>)> offer;
  std::function<void()> withdraw;
};

// One run of a program with both output streams piped.
struct Run {
  Command command;
  LineHandler onOut;  // each line of standard output; may be empty
  LineHandler onErr;  // each line of standard error; may be empty
  size_t maxLine = maxToolLine;
  // Past it the child is killed (SIGKILL); none: it runs until it ends.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  EndOffer ender;
};

// How a run went.
struct RunEnd {
  // The failure to start as it came; otherwise how the child ended, as
  // ChildProcess::wait tells it.
  Status ended;
  bool started = false;
  bool timedOut = false;  // the deadline killed the child
  // How the scans of standard output and standard error ended.
  ScanEnd out = ScanEnd::eof;
  ScanEnd err = ScanEnd::eof;
  // The tail of standard error, which explains an end that the tool's
  // machine lines did not.
  ErrorTail errors;
};

// Starts `run.command`, offers its ender, reads both output streams to
// their ends at once, each on a thread of its own, so that the child never
// blocks on a full pipe (each line as scanLines gives it, at most
// `run.maxLine` bytes), waits for the child's end, withdraws the ender,
// stops the deadline and reaps the child. The one way the launcher runs a
// program and reads what it says: the game, the account list, the sign-in.
RunEnd runProgram(const Run& run);

// The status line that tells the player a scan stopped before the end of
// its stream (a line longer than `maxLine`, or a failed read): what the tool
// said after it is lost. Nothing for a scan that read every line.
std::optional<std::string> scanEndLine(ScanEnd end, size_t maxLine);

// ---------------------------------------------------------------------------
// The carried tool.

// The tool executable carried inside this launcher.
std::string_view carriedTool();

// "portablemc-" followed by the first 8 bytes of the SHA-256 digest of
// `bytes` in lower-case hex: each tool build gets a file of its own.
std::string toolFileName(std::string_view bytes);

// Puts `bytes` into `folder` under toolFileName(bytes) with mode 0700 and
// gives its path. A file there with exactly these bytes is left untouched;
// any other (a link there too) is replaced through files::replaceFile.
Result<fs::path> extractTool(const fs::path& folder, std::string_view bytes);

// The tool as every call of it needs it: the extracted executable and the
// data folder whose folders it uses.
struct Tool {
  fs::path program;
  fs::path root;
};

// Start-up: extracts the carried tool into the data folder `root` and gives
// the tool there. The launcher does not start without it.
Result<Tool> preparePMC(const fs::path& root);

// The tool's main folder: "runtime" in the data folder.
fs::path mainDir(const fs::path& root);

// Restricts the tool's Microsoft account store (runtime/portablemc_msa.json)
// to its owner (mode 0600). Failures, a missing file included, are ignored;
// the file is never created, and a link at its name is left alone.
void secureAuthDB(const fs::path& root);

// The tool's per-user cache (its copies of the game's version lists): "cache"
// in the data folder, beside the pack.
fs::path toolCacheDir(const fs::path& root);
// The tool's temporary folder: "cache/tmp" in the data folder, the player's
// own (mode 0700).
fs::path toolTempDir(const fs::path& root);

// A game tool call: the extracted tool with `args`, in toolEnvironment (the
// temporary folder is made if needed).
Command toolCommand(const Tool& tool, std::vector<std::string> args);

// The environment of every game tool run: the launcher's own without the
// tool's PMC_* settings (nothing outside the launcher steers the tool), with
// the tool's per-user cache moved into `cacheFolder`, so the data folder
// holds everything the tool keeps, and with TMPDIR at `tempFolder`: the tool
// unpacks the NeoForge installer under a fixed name in the temporary folder,
// which in a shared /tmp another user could prepare. `inherited` is a
// null-terminated "NAME=value" list such as `environ`.
std::vector<std::string> toolEnvironment(const fs::path& cacheFolder, const fs::path& tempFolder,
                                         const char* const* inherited);

// ---------------------------------------------------------------------------
// Accounts.

// A nickname or a Minecraft account name: 3 to 16 bytes, each an ASCII
// letter, digit or underscore.
bool validNick(std::string_view nick);

// How long the account listing may take before the tool is killed and the
// list counts as empty: a hung tool must not hold up start-up or a play press.
inline constexpr std::chrono::seconds accountListLimit{10};

// The names of the Microsoft accounts the tool knows, in the tool's order,
// duplicates kept. Any failure (an output line not read whole included), or
// a tool that takes longer than `limit`, gives an empty list.
std::vector<std::string> readAccounts(const Tool& tool, std::chrono::milliseconds limit = accountListLimit);

// The account names in the output of "auth list": field 2 of the "row"
// lines after the header, which ends at the line "sep" (without a "sep"
// line, rows naming "username" are the header), that pass validNick.
std::vector<std::string> accountNames(std::string_view output);

// ---------------------------------------------------------------------------
// The game's output.

struct DownloadProgress {
  std::string text;
  std::int64_t percent = 0;
};

// The status text and percent of one "download" machine line. A line that
// cannot be read gives "Скачиваю файлы Minecraft…" and 0.
DownloadProgress minecraftDownloadProgress(std::string_view line);

// The function runProcess asks for the time; tests give one that follows a script.
using NowFunction = std::function<std::chrono::steady_clock::time_point()>;

// How runProcess shows the tool's output lines.
enum class OutputMode {
  game,   // the machine lines of a game start, translated into Russian status lines
  plain,  // every line as the tool wrote it, cut to 300 bytes (shown as every status line, text::showable)
};

// What a game start tells about the game itself, beyond its status lines.
struct GameRun {
  // The game's process, from the "launched" line; nothing when the game was
  // never started.
  std::optional<pid_t> pid;
  // The last lines of the tool's standard error, where the game's own
  // standard error passes through unframed: at most gameErrorLines lines of
  // at most 1,000 bytes each.
  std::string errorTail;
  // Called when the tool says the game is launched; may be empty.
  std::function<void()> launched;
};
inline constexpr size_t gameErrorLines = 100;

// Runs the tool with `args` through runProgram and waits until it has ended
// and both of its output streams are read. Each stream's lines become status
// lines on `report` as `mode` says (download lines as its download status,
// with the progress figure); a scan that stopped early gets its scanEndLine
// once the streams are read; in game mode download lines at most once per 2 seconds per
// stream, as measured by `now`. Lines mentioning a token and repeats of a
// stream's last shown line are dropped. A failure to start comes back as it
// is; an unsuccessful end as "<label>: <exit description>", followed by the
// last telling standard-error line when the tool printed no machine error
// line; and in game mode a game that ended with a non-zero code
// ("terminated" line) as "<label>: Minecraft завершился с ошибкой (код N)".
// `run`, when given, learns about the game.
Status runProcess(const Tool& tool, std::string_view label, OutputMode mode, const std::vector<std::string>& args,
                  const Reporter& report, const NowFunction& now = &std::chrono::steady_clock::now,
                  GameRun* run = nullptr);

}  // namespace brisval::tool
