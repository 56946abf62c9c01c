// The Microsoft accounts the game tool knows.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "files/files.h"
#include "tool/tool.h"

namespace brisval::tool {
namespace {

// Everything `fd` gives until its end or until `deadline`; nothing when the
// deadline passes first.
std::optional<std::string> readUntil(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string output;
  char buffer[65536];
  for (;;) {
    if (auto ready = files::waitReady(fd, POLLIN, deadline, "read"); !ready || !*ready) return std::nullopt;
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

}  // namespace brisval::tool
