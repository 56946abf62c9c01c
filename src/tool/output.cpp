// The game tool's output as the player sees it: machine lines turned into
// Russian status lines and a progress figure, and a whole run of the tool.
#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <locale>
#include <optional>
#include <sstream>

#include "text/unicode.h"
#include "tool/tool.h"

namespace brisval::tool {
namespace {

using namespace std::chrono_literals;

std::string_view cut(std::string_view text, size_t bytes) {
  return text.substr(0, std::min(text.size(), bytes));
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

constexpr size_t maxGameErrorLine = 1000;
constexpr size_t maxOtherLine = 300;
constexpr auto downloadInterval = 2s;

// Turns the lines of one output stream into status lines. Each stream has
// its own reader, so each is throttled and de-duplicated on its own; what it
// learns about the run is read once both readers have finished.
class StatusReader {
 public:
  StatusReader(const Reporter& report, OutputMode mode, const NowFunction& now, const GameRun* run)
      : report_(report), mode_(mode), now_(now), run_(run) {}

  void line(std::string_view line) {
    if (line.starts_with("error_")) sawErrorLine = true;
    std::string text;
    bool download = false;
    if (mode_ == OutputMode::game) {
      auto translated = translate(line);
      if (!translated) return;
      text = std::move(*translated);
      download = line.starts_with("download\t");
    } else {
      text = cut(line, maxOtherLine);
    }
    if (text::mentionsToken(text) || text == lastShown_) return;
    if (download) {
      reportDownload(report_, text);
    } else {
      reportStatus(report_, text);
    }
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
      reportProgress(report_, progress.percent);
      return std::move(progress.text);
    }
    if (auto fields = splitFields(line, '\t'); fields[0] == "terminated" && fields.size() >= 2) {
      gameExitCode = parseNumber<std::int64_t>(fields[1]);
      return std::nullopt;
    }
    for (const auto& row : gameLines) {
      if (!line.starts_with(row.prefix)) continue;
      if (row.progress) reportProgress(report_, *row.progress);
      if (row.gameLaunched) {
        if (auto fields = splitFields(line, '\t'); fields.size() >= 2) gamePid = parseNumber<pid_t>(fields[1]);
        if (run_ && run_->launched) run_->launched();
      }
      return std::string(row.text.empty() ? cut(line, maxErrorLine) : row.text);
    }
    return std::nullopt;
  }

  const Reporter& report_;
  OutputMode mode_;
  const NowFunction& now_;
  const GameRun* run_;
  std::string lastShown_;
  std::optional<std::chrono::steady_clock::time_point> lastDownload_;
};

}  // namespace

std::vector<std::string_view> splitFields(std::string_view line, char separator) {
  std::vector<std::string_view> fields;
  for (;;) {
    size_t at = line.find(separator);
    fields.push_back(line.substr(0, at));
    if (at == std::string_view::npos) return fields;
    line.remove_prefix(at + 1);
  }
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
  if (text::mentionsToken(text)) return std::nullopt;
  return std::string(text);
}

Status runProcess(const Tool& tool, std::string_view label, OutputMode mode, const std::vector<std::string>& args,
                  const Reporter& report, const NowFunction& now, GameRun* run) {
  StatusReader out(report, mode, now, run), err(report, mode, now, run);
  std::deque<std::string> errLines;  // only the standard-error reader touches it
  Run program;
  program.command = toolCommand(tool, args);
  program.onOut = [&](std::string_view line) { out.line(line); };
  program.onErr = [&](std::string_view line) {
    err.line(line);
    if (!run) return;
    errLines.emplace_back(cut(line, maxGameErrorLine));
    if (errLines.size() > gameErrorLines) errLines.pop_front();
  };
  RunEnd ended = runProgram(program);
  if (!ended.started) return ended.ended;
  for (ScanEnd scan : {ended.out, ended.err}) {
    if (auto line = scanEndLine(scan, program.maxLine)) reportStatus(report, *line);
  }
  if (run) {
    run->pid = out.gamePid ? out.gamePid : err.gamePid;
    run->errorTail.clear();
    for (const auto& line : errLines) run->errorTail += line + "\n";
  }
  if (!ended.ended) {
    // With a machine error line the player has already seen why; without one
    // (a usage error, a crash of the tool) standard error is all there is.
    if (out.sawErrorLine || err.sawErrorLine) return wrapError(label, ended.ended.error());
    return wrapError(label, ended.errors.explain(ended.ended.error()));
  }
  // The tool reports success however the game ended; a crash is in its
  // "terminated" line.
  auto gameExit = out.gameExitCode ? out.gameExitCode : err.gameExitCode;
  if (gameExit && *gameExit != 0) {
    return wrapError(
        label, makeError(fmt::format("Minecraft завершился с ошибкой (код {})", *gameExit), errorkind::gameCrashed));
  }
  return {};
}

}  // namespace brisval::tool
