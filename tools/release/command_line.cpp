// What the commands of brisval-release share: the versions their help names,
// the one form of an error, the verdict on a pack, the pack file argument.
#include <iostream>

#include "build_config.h"
#include "command_line.h"
#include "files/files.h"
#include "text/text.h"

namespace brisval::release {

std::string versions() {
  return "minecraft " + std::string(build::minecraftVersion) + " with neoforge " + std::string(build::neoforgeVersion);
}

// Messages quote the pack, the manifest and the servers, whose bytes must not
// steer the operator's terminal.
void printError(std::string_view command, std::string_view message) {
  std::cerr << program << " " << command << ": error: " << text::showable(message) << '\n';
}

bool accepted(const std::string& path, const PackReport& report) {
  printFindings(std::cerr, path, report.findings);
  size_t errors = report.findings.errors();
  if (errors == 0) return true;
  std::cerr << path << ": refused: the launcher would not install this pack (" << errors
            << (errors == 1 ? " error" : " errors") << ")\n";
  return false;
}

std::optional<PackArgument> readPackArgument(std::string_view command, const Args& args, int& status) {
  if (args.positional.size() != 1) {
    printError(command, "give exactly one pack file");
    status = exitUsage;
    return std::nullopt;
  }
  auto bytes = files::readFile(args.positional[0], files::Links::follow);
  if (!bytes) {
    printError(command, bytes.error().message);
    status = exitRefused;
    return std::nullopt;
  }
  return PackArgument{args.positional[0], std::move(*bytes)};
}

}  // namespace brisval::release
