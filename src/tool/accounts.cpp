// The Microsoft accounts the game tool knows.
#include <algorithm>

#include "tool/tool.h"

namespace brisval::tool {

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

std::vector<std::string> readAccounts(const Tool& tool, std::chrono::milliseconds limit) {
  std::string output;
  Run run;
  run.command = toolCommand(tool, {"--output", "machine", "auth", "list", "--main-dir", mainDir(tool.root).string()});
  run.onOut = [&](std::string_view line) { output.append(line).push_back('\n'); };
  run.deadline = std::chrono::steady_clock::now() + limit;
  auto end = runProgram(run);
  // A list read in part could lack the very account a player chose.
  if (!end.ended || end.timedOut || end.out != ScanEnd::eof) return {};
  return accountNames(output);
}

}  // namespace brisval::tool
