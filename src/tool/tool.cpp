#include "tool/tool.h"

#include <fmt/core.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <deque>
#include <locale>
#include <optional>
#include <sstream>

#include "core/datafolder.h"
#include "core/embedded.h"
#include "core/joining_thread.h"
#include "files/files.h"
#include "platform/toolenv.h"

extern char** environ;

// The carried tool's bytes, placed in the executable by the build.
extern "C" const char brisval_game_tool_begin[], brisval_game_tool_end[];

namespace brisval::tool {
namespace {

using namespace std::chrono_literals;

std::string_view cut(std::string_view text, size_t bytes) {
  return text.substr(0, std::min(text.size(), bytes));
}

// True when the lower-case form of `text` contains "token". Besides ASCII,
// one character lowers into these letters: the Kelvin sign U+212A becomes
// "k", so "TO\u212AEN" is caught too.
bool mentionsToken(std::string_view text) {
  std::string folded;
  folded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 3) == "\xE2\x84\xAA") {
      folded += 'k';
      i += 2;
      continue;
    }
    char c = text[i];
    folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return folded.find("token") != std::string::npos;
}

template <class Integer>
std::optional<Integer> parseNumber(std::string_view text) {
  Integer value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The whole text as a decimal number, read the same whatever locale the
// window's toolkit set (where the decimal point may be a comma). Apple's C++
// library has std::from_chars for floating point only from macOS 26 on.
std::optional<double> parseDecimal(std::string_view text) {
  std::istringstream in{std::string(text)};
  in.imbue(std::locale::classic());
  double value = 0;
  in >> std::noskipws >> value;
  if (text.empty() || in.fail() || in.peek() != std::istringstream::traits_type::eof()) return std::nullopt;
  return value;
}

double mebibytes(double bytes) {
  return bytes / 1048576.0;
}

// One line of machine output under the game label: the status text and the
// progress it sets, or nothing when the line is not shown.
struct GameLine {
  std::string_view prefix;
  std::optional<std::int64_t> progress;
  std::string_view text;  // empty: the line itself, cut to 250 bytes
  bool gameLaunched = false;
};

// A first start installs NeoForge for minutes after the game's own files are
// down: its stages get lines of their own, so the status never sits still.
constexpr GameLine gameLines[] = {
    {"resources_downloaded", 100, "Файлы скачаны. Подготавливаю Minecraft…"},
    {"forge_install", std::nullopt, "Устанавливаю NeoForge…"},
    {"neoforge_installing", std::nullopt, "Устанавливаю NeoForge…"},
    {"neoforge_fetch_installer", std::nullopt, "Скачиваю установщик NeoForge…"},
    {"neoforge_game_installing", std::nullopt, "Устанавливаю Minecraft для NeoForge…"},
    {"neoforge_installer_libraries_fetching", std::nullopt, "Скачиваю библиотеки NeoForge…"},
    {"neoforge_installer_processor", std::nullopt, "Собираю клиент NeoForge…"},
    {"neoforge_installed", std::nullopt, "NeoForge установлен."},
    {"load_jvm", std::nullopt, "Проверяю Java 21…"},
    {"launching", std::nullopt, "Запускаю Minecraft…"},
    {"launched", std::nullopt, "Игра открыта. Подключаюсь к серверу…", true},
    {"error_", std::nullopt, {}},
};

constexpr size_t maxErrorLine = 250;
constexpr size_t maxGameErrorLine = 1000;
constexpr size_t maxOtherLine = 300;
constexpr auto downloadInterval = 2s;

// Turns the lines of one output stream into status lines. Each stream has
// its own reader, so each is throttled and de-duplicated on its own; what it
// learns about the run is read once both readers have finished.
class StatusReader {
 public:
  StatusReader(App& app, OutputMode mode, const Clock& now) : app_(app), mode_(mode), now_(now) {}

  void line(std::string_view line) {
    if (line.starts_with("error_")) sawErrorLine = true;
    std::string text;
    StatusKind kind = StatusKind::stage;
    if (mode_ == OutputMode::game) {
      auto translated = translate(line);
      if (!translated) return;
      text = std::move(*translated);
      if (line.starts_with("download\t")) kind = StatusKind::gameDownload;
    } else {
      text = cut(line, maxOtherLine);
    }
    if (mentionsToken(text) || text == lastShown_) return;
    app_.setStatus(text, kind);
    lastShown_ = std::move(text);
  }

  bool sawErrorLine = false;
  std::optional<std::int64_t> gameExitCode;  // from the tool's "terminated" line
  std::optional<pid_t> gamePid;              // from the tool's "launched" line

 private:
  std::optional<std::string> translate(std::string_view line) {
    if (line.starts_with("download\t")) {
      auto now = now_();
      if (lastDownload_ && now - *lastDownload_ < downloadInterval) return std::nullopt;
      lastDownload_ = now;
      auto progress = minecraftDownloadProgress(line);
      app_.setProgress(progress.percent);
      return std::move(progress.text);
    }
    if (auto fields = splitFields(line, '\t'); fields[0] == "terminated" && fields.size() >= 2) {
      gameExitCode = parseNumber<std::int64_t>(fields[1]);
      return std::nullopt;
    }
    for (const auto& row : gameLines) {
      if (!line.starts_with(row.prefix)) continue;
      if (row.progress) app_.setProgress(*row.progress);
      if (row.gameLaunched) {
        if (auto fields = splitFields(line, '\t'); fields.size() >= 2) gamePid = parseNumber<pid_t>(fields[1]);
        std::lock_guard lock(app_.mu);
        app_.gameRunning = true;
      }
      return std::string(row.text.empty() ? cut(line, maxErrorLine) : row.text);
    }
    return std::nullopt;
  }

  App& app_;
  OutputMode mode_;
  const Clock& now_;
  std::string lastShown_;
  std::optional<std::chrono::steady_clock::time_point> lastDownload_;
};

// Everything `fd` gives until its end or until `deadline`; nothing when the
// deadline passes first.
std::optional<std::string> readUntil(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string output;
  char buffer[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{fd, POLLIN, 0};
    int polled = ::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
    if (polled < 0 && errno != EINTR) return std::nullopt;
    if (polled <= 0) continue;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return output;
    output.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

bool validNick(std::string_view nick) {
  if (nick.size() < 3 || nick.size() > 16) return false;
  for (char c : nick) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string_view carriedTool() {
  return embeddedBytes(brisval_game_tool_begin, brisval_game_tool_end);
}

std::vector<std::string_view> splitFields(std::string_view line, char separator) {
  std::vector<std::string_view> fields;
  for (;;) {
    size_t at = line.find(separator);
    fields.push_back(line.substr(0, at));
    if (at == std::string_view::npos) return fields;
    line.remove_prefix(at + 1);
  }
}

std::string toolFileName(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string name = "portablemc-";
  for (int i = 0; i < 8; ++i) name += fmt::format("{:02x}", digest[i]);
  return name;
}

Result<fs::path> extractTool(const fs::path& folder, std::string_view bytes) {
  fs::path path = folder / toolFileName(bytes);
  // Rewriting an identical file would only wear the disk and could fail
  // while an older launcher still runs the tool.
  if (auto existing = files::readFile(path); existing && *existing == bytes) return path;
  // A ".new" left from an earlier failure would keep its own mode when
  // truncated; created afresh it gets 0700 and the tool can be run.
  fs::path temp = path;
  temp += ".new";
  (void)::unlink(temp.c_str());
  if (auto written = files::replaceFile(path, bytes, 0700); !written) return written.error();
  return path;
}

Status preparePMC(App& app) {
  auto path = extractTool(app.root, carriedTool());
  if (!path) return path.error();
  app.pmcPath = *path;
  return {};
}

fs::path mainDir(const App& app) {
  return datafolder::runtime(app.root);
}

void secureAuthDB(const App& app) {
  // chmod never creates a file, and a missing one only gives an error.
  (void)::chmod(datafolder::accountStore(app.root).c_str(), 0600);
}

fs::path toolCacheDir(const App& app) {
  return datafolder::cache(app.root);
}
fs::path toolTempDir(const App& app) {
  return datafolder::toolTemp(app.root);
}

Command toolCommand(const App& app, std::vector<std::string> args) {
  // Best effort: without the folder the tool reports its own error.
  (void)files::makeDirs(toolTempDir(app));
  Command command = backgroundCommand(app.pmcPath.string(), std::move(args));
  command.environment = toolEnvironment(toolCacheDir(app), toolTempDir(app), environ);
  return command;
}

std::vector<std::string> toolEnvironment(const fs::path& cacheFolder, const fs::path& tempFolder,
                                         const char* const* inherited) {
  auto replaced = platform::cacheFolderEnvironment(cacheFolder);
  replaced.emplace_back("TMPDIR", tempFolder.string());
  std::vector<std::string> environment;
  for (; inherited != nullptr && *inherited != nullptr; ++inherited) {
    std::string_view entry = *inherited;
    std::string_view name = entry.substr(0, entry.find('='));
    if (name.starts_with("PMC_")) continue;
    bool isReplaced = std::any_of(replaced.begin(), replaced.end(), [&](const auto& v) { return v.first == name; });
    if (!isReplaced) environment.emplace_back(entry);
  }
  for (const auto& [name, value] : replaced) environment.push_back(name + "=" + value);
  return environment;
}

std::vector<std::string> accountNames(std::string_view output) {
  auto lines = splitFields(output, '\n');
  // The tool prints its table header as a "row" too, then "sep"; a name that
  // happens to be "username" is a real account after it.
  bool hasSeparator = std::find(lines.begin(), lines.end(), "sep") != lines.end();
  bool inHeader = hasSeparator;
  std::vector<std::string> names;
  for (auto line : lines) {
    if (line == "sep") {
      inHeader = false;
      continue;
    }
    auto fields = splitFields(line, '\t');
    if (inHeader || fields.size() < 2 || fields[0] != "row" || !validNick(fields[1])) continue;
    if (!hasSeparator && fields[1] == "username") continue;
    names.emplace_back(fields[1]);
  }
  return names;
}

std::vector<std::string> readAccounts(const App& app, std::chrono::milliseconds limit) {
  auto command = toolCommand(app, {"--output", "machine", "auth", "list", "--main-dir", mainDir(app).string()});
  auto child = ChildProcess::start(command, Pipes{.out = true});
  if (!child) return {};
  // A child still running when this returns is killed and reaped by its owner.
  auto output = readUntil(child->outFd(), std::chrono::steady_clock::now() + limit);
  if (!output || !child->wait()) return {};
  return accountNames(*output);
}

DownloadProgress minecraftDownloadProgress(std::string_view line) {
  DownloadProgress fallback{"Скачиваю файлы Minecraft…", 0};
  auto fields = splitFields(line, '\t');
  if (fields.size() < 5) return fallback;
  auto amounts = splitFields(fields[2], '/');
  if (amounts.size() != 2) return fallback;
  auto done = parseNumber<std::uint64_t>(amounts[0]);
  auto total = parseNumber<std::uint64_t>(amounts[1]);
  auto speed = parseDecimal(fields[4]);
  // "not at least 0" also turns away a speed that is not a number.
  if (!done || !total || !speed || !(*speed >= 0)) return fallback;

  double doneMiB = mebibytes(static_cast<double>(*done));
  double speedMiB = mebibytes(*speed);
  if (*total == 0) return {fmt::format("Скачиваю Minecraft: {:.1f} МБ · {:.1f} МБ/с", doneMiB, speedMiB), 0};
  // Capped before the conversion, so that a huge ratio cannot overflow.
  double ratio = static_cast<double>(*done) / static_cast<double>(*total) * 100;
  auto percent = ratio > 100 ? std::int64_t{100} : static_cast<std::int64_t>(ratio);
  return {fmt::format("Скачиваю Minecraft: {}% · {:.1f} / {:.1f} МБ · {:.1f} МБ/с", percent, doneMiB,
                      mebibytes(static_cast<double>(*total)), speedMiB),
          percent};
}

std::optional<std::string> showable(std::string_view line, size_t bytes) {
  auto text = cut(line, bytes);
  if (mentionsToken(text)) return std::nullopt;
  return std::string(text);
}

void ErrorTail::line(std::string_view line) {
  auto text = showable(line, maxErrorLine);
  if (!text) return;
  auto first = text->find_first_not_of(" \t");
  if (first == std::string::npos) return;
  std::string_view start = std::string_view(*text).substr(first);
  // A usage error or a crash prints its reason first and advice after it;
  // the reason is what the player (or whoever they ask) needs to see.
  bool errorLike = start.size() >= 5 && std::equal(start.begin(), start.begin() + 5, "error",
                                                   [](char a, char b) { return (a | 0x20) == b; });
  if (errorLike || start.find(" panicked at ") != std::string_view::npos) lastErrorLike_ = *text;
  last_ = std::move(*text);
}

Error ErrorTail::explain(Error end) const {
  const std::string& line = lastErrorLike_.empty() ? last_ : lastErrorLike_;
  if (line.empty()) return end;
  return makeError(end.message + ": " + line, end.kind);
}

ErrorTail readOutput(const ChildProcess& child, size_t maxLine, const LineHandler& onOut, const LineHandler& onErr) {
  ErrorTail tail;
  {
    JoiningThread outReader([&] { scanLines(child.outFd(), maxLine, onOut); });
    JoiningThread errReader([&] {
      scanLines(child.errFd(), maxLine, [&](std::string_view line) {
        tail.line(line);
        if (onErr) onErr(line);
      });
    });
  }
  return tail;
}

Status runProcess(App& app, std::string_view label, OutputMode mode, const std::vector<std::string>& args,
                  const Clock& now, GameRun* run) {
  auto child = ChildProcess::start(toolCommand(app, args), Pipes{.out = true, .err = true});
  if (!child) return child.error();
  StatusReader out(app, mode, now), err(app, mode, now);
  std::deque<std::string> errLines;  // only the standard-error reader touches it
  ErrorTail errTail = readOutput(
      *child, maxToolLine, [&](std::string_view line) { out.line(line); },
      [&](std::string_view line) {
        err.line(line);
        if (!run) return;
        errLines.emplace_back(cut(line, maxGameErrorLine));
        if (errLines.size() > gameErrorLines) errLines.pop_front();
      });
  if (run) {
    run->pid = out.gamePid ? out.gamePid : err.gamePid;
    run->errorTail.clear();
    for (const auto& line : errLines) run->errorTail += line + "\n";
  }
  if (auto ended = child->wait(); !ended) {
    // With a machine error line the player has already seen why; without one
    // (a usage error, a crash of the tool) standard error is all there is.
    if (out.sawErrorLine || err.sawErrorLine) return wrapError(label, ended.error());
    return wrapError(label, errTail.explain(ended.error()));
  }
  // The tool reports success however the game ended; a crash is in its
  // "terminated" line.
  auto gameExit = out.gameExitCode ? out.gameExitCode : err.gameExitCode;
  if (gameExit && *gameExit != 0) {
    return wrapError(label,
                     makeError(fmt::format("Minecraft завершился с ошибкой (код {})", *gameExit), "game-crashed"));
  }
  return {};
}

}  // namespace brisval::tool
