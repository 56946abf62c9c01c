// brisval-release servers-dat: the game's server list file.
#include <iostream>

#include "command_line.h"
#include "files/files.h"

namespace brisval::release {

// Turns NAME=HOST:PORT arguments into a server list file. runServersDat splits every argument
// first, lets serverList encode the pairs in memory and only then replaces the output file, so a
// bad argument or an overlong name leaves an existing file alone.
std::string serversDatHelp() {
  return "Usage: brisval-release servers-dat -o FILE NAME=HOST:PORT...\n"
         "\n"
         "Writes the game's server list (an uncompressed NBT servers.dat) with one entry per\n"
         "argument, in order. Put it in a pack's overrides: the launcher writes it only into\n"
         "a game folder that has none yet, so players keep their own list.\n"
         "\n"
         "Options:\n"
         "  -o, --output FILE    where to write the list\n";
}

int runServersDat(const Args& args) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& arg : args.positional) {
    // Splits at the last equals sign, so a name may contain one: "A=B=host:25565" gives the name
    // "A=B" and the address "host:25565". Neither side may be empty, but the address is not
    // examined further.
    auto eq = arg.rfind('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == arg.size()) {
      printError("servers-dat", "\"" + arg + "\": give each server as NAME=HOST:PORT");
      return exitUsage;
    }
    entries.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
  }
  if (entries.empty()) {
    printError("servers-dat", "give at least one server as NAME=HOST:PORT");
    return exitUsage;
  }
  auto data = serverList(entries);
  if (!data) {
    printError("servers-dat", data.error().message);
    return exitRefused;
  }
  if (auto st = files::replaceFile(args.value("--output"), *data, 0644); !st) {
    printError("servers-dat", st.error().message);
    return exitRefused;
  }
  return 0;
}

}  // namespace brisval::release
