// The rule table: what the game's and the JVM's files say, the cause behind
// it, and what the player should do, in plain Russian.
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "diagnosis/diagnosis.h"
#include "state/state.h"
#include "text/text.h"

namespace brisval::diagnosis {
namespace {

constexpr double gibibyte = 1024.0 * 1024.0 * 1024.0;
constexpr std::size_t maxQuoted = 160;  // bytes of a file's line quoted to the player

// Where a pattern was found: the whole text it was found in and its place.
struct Found {
  std::string_view text;
  std::size_t at = 0;
};

// The line of `text` around `at`, without its line end.
std::string_view lineAt(std::string_view text, std::size_t at) {
  std::size_t start = text.substr(0, at).rfind('\n');  // the line feed before `at`
  start = start == std::string_view::npos ? 0 : start + 1;
  std::size_t end = text.find('\n', at);
  std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
  while (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The text from `from` to the end of its line.
std::string_view restOfLine(std::string_view text, std::size_t from) {
  std::string_view line = lineAt(text, from);
  std::size_t lineStart = static_cast<std::size_t>(line.data() - text.data());
  return line.substr(from - lineStart);
}

// A line of a file without the white space and the comment marks around it.
std::string_view trimmed(std::string_view line) {
  return text::trimmed(line, " \t\r\n#");
}

// At most maxQuoted bytes of `line`, never cutting a character in two.
std::string quoted(std::string_view line) {
  line = trimmed(line);
  if (line.size() <= maxQuoted) return std::string(line);
  std::size_t end = maxQuoted;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  return std::string(line.substr(0, end)) + "…";
}

// The text between `before` and `after` that follows `from`, on one line.
std::string_view between(std::string_view text, std::size_t from, std::string_view before, std::string_view after) {
  std::size_t start = text.find(before, from);
  if (start == std::string_view::npos) return {};
  start += before.size();
  std::size_t end = text.find(after, start);
  std::size_t feed = text.find('\n', start);
  if (end == std::string_view::npos || end > feed) return {};
  return text.substr(start, end - start);
}

std::string gigabytes(double bytes) {
  std::string text = fmt::format("{:.1f}", bytes / gibibyte);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text + " ГБ";
}

// "ей выделено N ГБ, у компьютера M ГБ"
std::string memoryFacts(const Facts& facts) {
  std::string text = fmt::format("ей выделено {} ГБ", facts.memoryGB);
  if (facts.physicalBytes) text += ", у компьютера " + gigabytes(static_cast<double>(*facts.physicalBytes));
  return text;
}

std::optional<std::string> heapTooSmall(const Found&, const Facts& facts) {
  std::string text = "Игре не хватило памяти: " + memoryFacts(facts) + ". ";
  std::int64_t most = facts.physicalBytes ? suggestedMemoryGB(*facts.physicalBytes) : maxMemoryGB;
  if (facts.memoryGB >= most) return text + "Больше ей не выделить: закрой другие программы и запусти игру снова.";
  return text + fmt::format("Увеличь память в настройках до {} ГБ.", std::min(facts.memoryGB + 2, most));
}

std::optional<std::string> heapTooLarge(const Found&, const Facts& facts) {
  std::string text = "Компьютеру не хватило памяти, чтобы запустить игру: " + memoryFacts(facts) + ". ";
  std::int64_t suggested = facts.physicalBytes ? suggestedMemoryGB(*facts.physicalBytes) : facts.memoryGB - 2;
  if (suggested < facts.memoryGB && suggested >= minMemoryGB) {
    return text + fmt::format("Уменьши память в настройках до {} ГБ и закрой другие программы.", suggested);
  }
  return text + "Закрой другие программы и запусти игру снова.";
}

std::optional<std::string> diskFull(const Found&, const Facts&) {
  return "На диске закончилось место. Освободи несколько гигабайт и запусти игру снова.";
}

std::optional<std::string> graphics(const Found&, const Facts&) {
  return "Видеодрайвер не дал игре OpenGL. Обнови драйвер видеокарты и запусти игру снова.";
}

std::optional<std::string> wrongJava(const Found&, const Facts&) {
  return "Java игры не подходит. Удали папку runtime/jvm в папке данных лаунчера и нажми «Играть»: "
         "Java скачается заново.";
}

constexpr std::string_view recheck =
    "Нажми «Играть» ещё раз: лаунчер перепроверит сборку. Если ошибка повторится, сообщи администратору сервера.";

std::optional<std::string> missingDependency(const Found& found, const Facts&) {
  std::string_view needed = between(found.text, found.at, "Mod ID: '", "'");
  std::string_view by = between(found.text, found.at, "Requested by: '", "'");
  if (needed.empty() || by.empty()) {
    return "Модам сборки не хватает других модов, или их версии не подходят. " + std::string(recheck);
  }
  return fmt::format("Моду {} не хватает мода {}, или его версия не подходит. {}", quoted(by), quoted(needed), recheck);
}

// The file name at the end of the first "Mod file: PATH" line after `from`.
std::string_view modFile(std::string_view text, std::size_t from) {
  for (std::string_view label : {"Mod file: ", "Mod File: "}) {
    std::size_t at = text.find(label, from);
    if (at == std::string_view::npos) continue;
    std::string_view path = restOfLine(text, at + label.size());
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
  }
  return {};
}

// "id" in "Name (id), Version: 1.0".
std::string_view modId(std::string_view line) {
  std::size_t open = line.find('('), close = line.find(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return {};
  return line.substr(open + 1, close - open - 1);
}

std::optional<std::string> modFailed(const Found& found, const Facts&) {
  std::string_view line = lineAt(found.text, found.at);
  std::string_view id;
  bool suspected = line.find("Suspected Mod") != std::string_view::npos;
  if (suspected) {
    // "Suspected Mods: NONE": the game itself suspects no mod.
    std::string_view rest = trimmed(line.substr(line.find(':') + 1));
    if (rest == "NONE") return std::nullopt;
    // "Name (id), Version: 1.0" after the label or on the next line.
    id = modId(rest);
    if (id.empty()) {
      std::size_t next = found.text.find('\n', found.at);
      if (next != std::string_view::npos) id = modId(lineAt(found.text, next + 1));
    }
  } else {
    id = between(found.text, found.at, "-- Mod loading issue for: ", " --");
  }
  std::string_view file = modFile(found.text, found.at);
  if (id.empty()) return "Не загрузился один из модов сборки. " + std::string(recheck);
  // A mod the game suspects failed while the game ran; the others at loading.
  std::string name = (suspected ? "Сбой в моде " : "Не загрузился мод ") + quoted(id);
  if (!file.empty()) name += " (файл " + quoted(file) + ")";
  return name + ". " + std::string(recheck);
}

struct Rule {
  std::array<std::string_view, 4> patterns;  // the unused ones are empty
  // The advice for what was found, or nothing when a closer look says the
  // pattern does not mean this cause.
  std::optional<std::string> (*advice)(const Found&, const Facts&);
};

// The first rule that matches wins, so a cause that explains the others
// (memory, a full disk) comes first. Patterns are matched as written.
constexpr Rule rules[] = {
    // Memory: the game's heap is too small, or the computer cannot give it.
    {{"java.lang.OutOfMemoryError"}, heapTooSmall},
    // The JVM names the size it could not get: "… for 4194304KB object heap".
    {{"Could not reserve enough space for", "There is insufficient memory for the Java Runtime Environment"},
     heapTooLarge},
    {{"No space left on device"}, diskFull},
    {{"GLFW error 65542", "GLFW error 65543", "Pixel format not accelerated", "No OpenGL context"}, graphics},
    {{"UnsupportedClassVersionError"}, wrongJava},
    {{"Missing or unsupported mandatory dependencies", "Incompatible mods found"}, missingDependency},
    {{"-- Mod loading issue for: ", "Suspected Mods:", "Suspected Mod:"}, modFailed},
};

// What the files say when no rule knows it: the first exception line of the
// crash report (the first line after its description), or the first line of
// the JVM's summary that is not its banner.
std::string fallback(const RunFiles& files) {
  std::string_view report = files.crashReport;
  std::size_t at = report.starts_with("Description: ") ? 0 : report.find("\nDescription: ");
  if (at != std::string_view::npos) {
    for (std::size_t feed = report.find('\n', at + 1); feed != std::string_view::npos;
         feed = report.find('\n', feed + 1)) {
      std::string_view line = trimmed(lineAt(report, feed + 1));
      if (!line.empty()) return "в отчёте о сбое: " + quoted(line);
    }
  }
  std::string_view summary = files.jvmCrash;
  for (std::size_t start = 0; start < summary.size();) {
    std::string_view line = trimmed(lineAt(summary, start));
    if (!line.empty() && !line.starts_with("A fatal error has been detected")) {
      return "Java аварийно завершилась: " + quoted(line);
    }
    std::size_t feed = summary.find('\n', start);
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  return {};
}

}  // namespace

std::int64_t suggestedMemoryGB(std::uint64_t physicalBytes) {
  auto leaving2GB = static_cast<std::int64_t>(std::floor(static_cast<double>(physicalBytes) / gibibyte - 2));
  return std::clamp(leaving2GB, minMemoryGB, maxMemoryGB);
}

std::string memoryWarning(const Facts& facts) {
  if (!facts.physicalBytes) return {};
  double left = static_cast<double>(*facts.physicalBytes) - static_cast<double>(facts.memoryGB) * gibibyte;
  if (left >= 2 * gibibyte) return {};
  std::string text = fmt::format("Памяти мало: игре выделено {} ГБ из {} этого компьютера, остальному останется "
                                 "меньше 2 ГБ. ",
                                 facts.memoryGB, gigabytes(static_cast<double>(*facts.physicalBytes)));
  std::int64_t suggested = suggestedMemoryGB(*facts.physicalBytes);
  if (suggested < facts.memoryGB) return text + fmt::format("Лучше поставить {} ГБ в настройках.", suggested);
  return text + "Закрой другие программы перед игрой.";
}

std::string diagnose(const RunFiles& files, const Facts& facts) {
  const std::string_view sources[] = {files.crashReport, files.jvmCrash, files.gameLog, files.errorTail};
  for (const Rule& rule : rules) {
    for (std::string_view source : sources) {
      for (std::string_view pattern : rule.patterns) {
        if (pattern.empty()) continue;
        for (std::size_t at = source.find(pattern); at != std::string_view::npos;
             at = source.find(pattern, at + pattern.size())) {
          if (auto advice = rule.advice(Found{source, at}, facts)) return *advice;
        }
      }
    }
  }
  return fallback(files);
}

}  // namespace brisval::diagnosis
