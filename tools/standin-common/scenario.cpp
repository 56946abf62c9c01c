#include "scenario.h"

#include <signal.h>
#include <string.h>

#include <charconv>
#include <cstdlib>
#include <fstream>

namespace brisval::standin {

Result<std::vector<Line>> readScenario(const char* variable) {
  std::vector<Line> lines;
  const char* file = std::getenv(variable);
  if (file == nullptr || *file == '\0') return lines;
  std::ifstream in(file, std::ios::binary);
  if (!in) return makeError(std::string("cannot read ") + file);
  std::string text;
  while (std::getline(in, text)) {
    size_t space = text.find(' ');
    std::string word = text.substr(0, space);
    std::string rest = space == std::string::npos ? std::string() : text.substr(space + 1);
    lines.push_back({std::move(text), std::move(word), std::move(rest)});
  }
  return lines;
}

std::optional<std::vector<Line>> section(const std::vector<Line>& lines, std::string_view name) {
  std::optional<std::vector<Line>> found;
  bool inside = false;
  for (const Line& line : lines) {
    if (line.text.starts_with("== ")) {
      std::string_view header = std::string_view(line.text).substr(3);
      while (!header.empty() && (header.back() == ' ' || header.back() == '\r')) header.remove_suffix(1);
      inside = header == name;
      if (inside && !found) found.emplace();
    } else if (inside) {
      found->push_back(line);
    }
  }
  return found;
}

std::optional<double> seconds(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !(value >= 0)) return std::nullopt;
  return value;
}

std::optional<int> exitStatus(std::string_view text) {
  int code = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
  if (ec != std::errc() || end != text.data() + text.size() || code < 0 || code > 255) return std::nullopt;
  return code;
}

int signalNamed(std::string_view name) {
  if (name.starts_with("SIG")) name.remove_prefix(3);
  for (int sig = 1; sig < NSIG; ++sig) {
    const char* abbreviation = ::sigabbrev_np(sig);
    if (abbreviation != nullptr && name == abbreviation) return sig;
  }
  return 0;
}

Status appendLines(const std::string& file, const std::vector<std::string>& lines) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  for (const auto& line : lines) out << line << '\n';
  if (!out.flush()) return makeError("cannot write " + file);
  return {};
}

}  // namespace brisval::standin
