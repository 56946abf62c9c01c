/*
 * Turns a scenario file into lines, picks out named sections, and converts the text of single
 * values. readScenario splits each line, section filters that list by header, and the value
 * parsers work on whatever text a caller passes, usually a line's rest. The parsers return an
 * empty optional, or 0 for a signal, and leave the error message to the caller. No state is kept
 * between calls.
 */
#include "scenario.h"

#include <signal.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <locale>
#include <sstream>

namespace brisval::standin {

Result<std::vector<Line>> readScenario(const char* variable) {
  std::vector<Line> lines;
  const char* file = std::getenv(variable);
  if (file == nullptr || *file == '\0') return lines;
  std::ifstream in(file, std::ios::binary);
  if (!in) return makeError(std::string("cannot read ") + file);
  std::string text;
  while (std::getline(in, text)) {
    // Only the first space splits: "file a b" gives "file" and "a b". The word and rest are copied
    // out before `text` is moved from.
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
      // Emplacing again for a repeated header would discard the lines already collected. A header
      // with no lines under it still yields an empty list, not nothing.
      if (inside && !found) found.emplace();
    } else if (inside) {
      found->push_back(line);
    }
  }
  return found;
}

// Read through a stream in the classic locale: the C++ library of macOS 11
// has no std::from_chars for floating point.
std::optional<double> seconds(std::string_view text) {
  std::istringstream in{std::string(text)};
  in.imbue(std::locale::classic());
  double value = 0;
  in >> std::noskipws >> value;
  // The whole text must be the number: "1.5s" leaves an "s" unread, and " 2" fails because blanks
  // are not skipped. Writing !(value >= 0) rejects NaN as well as negatives.
  if (text.empty() || in.fail() || in.peek() != std::istringstream::traits_type::eof() || !(value >= 0)) {
    return std::nullopt;
  }
  return value;
}

std::optional<int> exitStatus(std::string_view text) {
  int code = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
  // "12x" stops before the end, and "256" parses but is out of range.
  if (ec != std::errc() || end != text.data() + text.size() || code < 0 || code > 255) return std::nullopt;
  return code;
}

namespace {

// The signals POSIX names, which Linux and macOS both have (glibc's
// sigabbrev_np would be Linux's alone).
constexpr struct {
  int sig;
  std::string_view name;
} signalNames[] = {
    {SIGHUP, "HUP"},   {SIGINT, "INT"},   {SIGQUIT, "QUIT"},   {SIGILL, "ILL"},   {SIGTRAP, "TRAP"},
    {SIGABRT, "ABRT"}, {SIGBUS, "BUS"},   {SIGFPE, "FPE"},     {SIGKILL, "KILL"}, {SIGUSR1, "USR1"},
    {SIGSEGV, "SEGV"}, {SIGUSR2, "USR2"}, {SIGPIPE, "PIPE"},   {SIGALRM, "ALRM"}, {SIGTERM, "TERM"},
    {SIGCHLD, "CHLD"}, {SIGCONT, "CONT"}, {SIGSTOP, "STOP"},   {SIGTSTP, "TSTP"}, {SIGTTIN, "TTIN"},
    {SIGTTOU, "TTOU"}, {SIGURG, "URG"},   {SIGXCPU, "XCPU"},   {SIGXFSZ, "XFSZ"}, {SIGVTALRM, "VTALRM"},
    {SIGPROF, "PROF"}, {SIGSYS, "SYS"},   {SIGWINCH, "WINCH"}, {SIGIO, "IO"},
};

}  // namespace

int signalNamed(std::string_view name) {
  // Table names carry no prefix, so "SIGKILL" is looked up as "KILL". The match is case-sensitive.
  if (name.starts_with("SIG")) name.remove_prefix(3);
  for (const auto& entry : signalNames) {
    if (name == entry.name) return entry.sig;
  }
  return 0;
}

// The view points at a string literal, so it stays valid for the whole run.
std::string_view signalName(int sig) {
  for (const auto& entry : signalNames) {
    if (sig == entry.sig) return entry.name;
  }
  return "?";
}

Status appendLines(const std::string& file, const std::vector<std::string>& lines) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  for (const auto& line : lines) out << line << '\n';
  // A failed open or write leaves the stream in a failed state, so this one check covers both.
  if (!out.flush()) return makeError("cannot write " + file);
  return {};
}

}  // namespace brisval::standin
