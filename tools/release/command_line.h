// The command line of brisval-release: the options a command is given, its
// exit statuses, what the commands share, and each command's help text and
// body (one file each, *_command.cpp).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "release.h"

namespace brisval::release {

inline constexpr std::string_view program = "brisval-release";
inline constexpr int exitRefused = 1;
inline constexpr int exitUsage = 2;

struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string, std::less<>> values;  // by option name, e.g. "--mods"
  std::set<std::string, std::less<>> flags;
  bool help = false;

  std::string value(std::string_view option) const {
    auto it = values.find(option);
    return it == values.end() ? std::string() : it->second;
  }
};

// "minecraft X with neoforge Y", as the help texts name the launcher's game.
std::string versions();

// "brisval-release COMMAND: error: MESSAGE" on standard error.
void printError(std::string_view command, std::string_view message);

// Prints the findings about a pack; when there are errors, also the refusal,
// and gives false.
bool accepted(const std::string& path, const PackReport& report);

// The one pack file a command takes, read whole. When there is none, the
// problem is printed and `status` is the exit status to give.
struct PackArgument {
  std::string path;
  std::string bytes;
};
std::optional<PackArgument> readPackArgument(std::string_view command, const Args& args, int& status);

// The commands: each one's help text, and its body giving the exit status.
std::string buildHelp();
int runBuild(const Args& args);
std::string checkHelp();
int runCheck(const Args& args);
std::string publishHelp();
int runPublish(const Args& args);
std::string keygenHelp();
int runKeygen(const Args& args);
std::string signHelp();
int runSign(const Args& args);
std::string serversDatHelp();
int runServersDat(const Args& args);

}  // namespace brisval::release
