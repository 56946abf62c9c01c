// brisval-release: the server operator's tool for the pack releases the
// launcher installs. Exit status 0 means done (for check: the launcher would
// install the pack), 1 a refusal or failure, 2 a wrong command line.
#include <algorithm>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "build_config.h"
#include "files/files.h"
#include "http/http.h"
#include "release.h"

namespace brisval::release {
namespace {

constexpr std::string_view program = "brisval-release";
constexpr int exitRefused = 1;
constexpr int exitUsage = 2;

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

struct Command {
  std::string_view name;
  std::string (*help)();
  std::vector<std::string_view> valued;  // options that take a value
  std::vector<std::string_view> flags;
  std::vector<std::string_view> required;
  int (*run)(const Args&);
};

// ---------------------------------------------------------------------------
// Help texts.

std::string versions() {
  return "minecraft " + std::string(build::minecraftVersion) + " with neoforge " + std::string(build::neoforgeVersion);
}

std::string mainHelp() {
  return "Usage: brisval-release COMMAND [OPTIONS]\n"
         "\n"
         "Builds, checks and publishes the mod pack releases that the Brisval Craft\n"
         "launcher installs (" +
         versions() +
         ").\n"
         "\n"
         "Commands:\n"
         "  build        make a pack from a folder of mods and an overrides tree\n"
         "  check        apply the launcher's rules to a pack; --fetch also downloads its mods\n"
         "  publish      copy a pack into the update server's folder and point latest.json at it\n"
         "  servers-dat  write a game server list (servers.dat) for a pack's overrides\n"
         "\n"
         "Run \"brisval-release COMMAND --help\" for the options of a command.\n"
         "Exit status: 0 done, 1 refused or failed, 2 wrong command line.\n";
}

std::string buildHelp() {
  return "Usage: brisval-release build --mods DIR --base-url URL --version V -o PACK.mrpack\n"
         "                             [--overrides DIR] [--name NAME]\n"
         "\n"
         "Writes a pack whose modrinth.index.json lists every .jar directly inside the mods\n"
         "folder as \"mods/NAME\" with its SHA-512, SHA-1, size and the download URL\n"
         "URL/mods/NAME, requires " +
         versions() +
         ", and carries the files of the\n"
         "overrides folder under \"overrides/\". The same inputs give the same bytes. The\n"
         "pack is checked as by \"check\" and written only when the launcher would take it.\n"
         "\n"
         "Options:\n"
         "  --mods DIR             folder of the mod files (*.jar)\n"
         "  --overrides DIR        files the launcher copies into the player's game folder\n"
         "  --base-url URL         https URL the mods are served under (as URL/mods/NAME)\n"
         "  --version V            the release's version label (\"versionId\"; publish uses it)\n"
         "  --name NAME            the pack's display name (default: the output file's name)\n"
         "  -o, --output FILE      where to write the pack\n";
}

std::string checkHelp() {
  return "Usage: brisval-release check PACK.mrpack [--fetch]\n"
         "\n"
         "Applies the launcher's own rules to a pack: at most 20 MiB, a readable archive\n"
         "with modrinth.index.json for " +
         versions() +
         ",\n"
         "at least one file, every file under \"mods/\" with a safe path, an https\n"
         "download URL and a 128-character lower-case \"sha512\", and safe override names.\n"
         "Refusals name the file and the rule, with the launcher's own message in «».\n"
         "\n"
         "Options:\n"
         "  --fetch    also download every mod as the launcher would (its candidate URLs in\n"
         "             its order, one attempt each) and verify size and SHA-512; progress\n"
         "             goes to standard error\n"
         "\n"
         "Exit status 0 only when the launcher would install the pack (with --fetch: and\n"
         "every mod could be downloaded).\n";
}

std::string publishHelp() {
  return "Usage: brisval-release publish PACK.mrpack --root DIR [--server HOST:PORT] [--version V]\n"
         "                               [--launcher-version V --launcher-url URL]\n"
         "\n"
         "Checks the pack as \"check\" does, copies it to DIR/packs/NAME (NAME: the pack's\n"
         "file name) and then replaces DIR/latest.json atomically with the manifest the\n"
         "launcher reads: \"version\", \"file\", \"size\", \"sha256\" and, when given, \"server\"\n"
         "and \"launcher\".\n"
         "Serve DIR as the launcher's update URL with an HTTPS server that honours byte\n"
         "ranges. A different pack already published under the same name is refused.\n"
         "\n"
         "Options:\n"
         "  --root DIR            the folder the update server serves\n"
         "  --server HOST:PORT    the game server address the launcher tries first\n"
         "  --version V           the release's version label (default: the pack's \"versionId\")\n"
         "  --launcher-version V  the newest launcher; players with an older one see a notice\n"
         "  --launcher-url URL    its download page (https, on the update host or the primary host)\n";
}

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

// ---------------------------------------------------------------------------
// Commands.

void printError(std::string_view command, std::string_view message) {
  std::cerr << program << " " << command << ": error: " << message << '\n';
}

// Prints the findings about a pack; when there are errors, also the refusal,
// and gives false.
bool accepted(const std::string& path, const PackReport& report) {
  printFindings(std::cerr, path, report.findings);
  size_t errors = report.findings.errors();
  if (errors == 0) return true;
  std::cerr << path << ": refused: the launcher would not install this pack (" << errors
            << (errors == 1 ? " error" : " errors") << ")\n";
  return false;
}

int runBuild(const Args& args) {
  std::string output = args.value("--output");
  BuildInput input{args.value("--mods"), args.value("--overrides"), args.value("--base-url"), args.value("--version"),
                   args.value("--name")};
  while (input.baseURL.ends_with('/')) input.baseURL.pop_back();
  if (input.name.empty()) input.name = fs::path(output).stem().string();
  if (input.version.empty()) {
    printError("build", "--version is empty");
    return exitRefused;
  }
  auto bytes = buildPack(input);
  if (!bytes) {
    printError("build", bytes.error().message);
    return exitRefused;
  }
  PackReport report = checkPack(*bytes);
  if (!accepted(output, report)) {
    std::cerr << output << ": not written\n";
    return exitRefused;
  }
  if (auto st = files::replaceFile(output, *bytes, 0644); !st) {
    printError("build", st.error().message);
    return exitRefused;
  }
  std::cout << output << ": " << report.index.Files.size() << " mods, " << report.overrides << " override files, "
            << bytes->size() << " bytes, sha256 " << pack::sha256Hex(*bytes) << '\n';
  return 0;
}

// The one pack file a command takes, read whole. When there is none, the
// problem is printed and `status` is the exit status to give.
struct PackArgument {
  std::string path;
  std::string bytes;
};
std::optional<PackArgument> readPackArgument(std::string_view command, const Args& args, int& status) {
  if (args.positional.size() != 1) {
    printError(command, "give exactly one pack file");
    status = exitUsage;
    return std::nullopt;
  }
  auto bytes = files::readFile(args.positional[0]);
  if (!bytes) {
    printError(command, bytes.error().message);
    status = exitRefused;
    return std::nullopt;
  }
  return PackArgument{args.positional[0], std::move(*bytes)};
}

int runCheck(const Args& args) {
  int status = 0;
  auto pack = readPackArgument("check", args, status);
  if (!pack) return status;
  const auto& [path, bytes] = *pack;
  PackReport report = checkPack(bytes);
  bool fetch = args.flags.contains("--fetch");
  if (fetch && report.findings.errors() == 0) {
    auto client = http::makeClient(http::launcherClientOptions());
    if (!client) {
      printError("check", client.error().message);
      return exitRefused;
    }
    fetchMods(**client, report, std::cerr);
  }
  if (!accepted(path, report)) return exitRefused;
  std::cout << path << ": the launcher would install this pack: " << report.index.Files.size()
            << (fetch ? " mods downloaded and verified, " : " mods, ") << report.overrides << " override files\n";
  if (!fetch) std::cout << "(the mods were not downloaded; run with --fetch once they are on the server)\n";
  return 0;
}

int runPublish(const Args& args) {
  int status = 0;
  auto pack = readPackArgument("publish", args, status);
  if (!pack) return status;
  const auto& [path, bytes] = *pack;
  if (!accepted(path, checkPack(bytes))) return exitRefused;
  PublishInput input{args.value("--root"), fs::path(path).filename().string(), args.value("--version"),
                     args.value("--server"), args.value("--launcher-version"), args.value("--launcher-url")};
  if (input.version.empty()) {
    auto version = packVersion(bytes);
    if (!version || version->empty()) {
      printError("publish", path + ": the pack's index has no \"versionId\"; give --version");
      return exitRefused;
    }
    input.version = *version;
  }
  auto release = publishPack(input, bytes);
  if (!release) {
    printError("publish", release.error().message);
    return exitRefused;
  }
  std::cout << "published " << release->Version << ": " << (input.root / "latest.json").string() << " -> "
            << release->File << " (" << release->Size << " bytes, sha256 " << release->SHA256;
  if (!release->Server.empty()) std::cout << ", server " << release->Server;
  if (!release->LauncherVersion.empty()) std::cout << ", launcher " << release->LauncherVersion;
  std::cout << ")\n";
  return 0;
}

int runServersDat(const Args& args) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& arg : args.positional) {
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

const std::vector<Command>& commands() {
  static const std::vector<Command> table{
      {"build",
       buildHelp,
       {"--mods", "--overrides", "--base-url", "--version", "--name", "--output"},
       {},
       {"--mods", "--base-url", "--version", "--output"},
       runBuild},
      {"check", checkHelp, {}, {"--fetch"}, {}, runCheck},
      {"publish",
       publishHelp,
       {"--root", "--server", "--version", "--launcher-version", "--launcher-url"},
       {},
       {"--root"},
       runPublish},
      {"servers-dat", serversDatHelp, {"--output"}, {}, {"--output"}, runServersDat},
  };
  return table;
}

// Options as "--name value", "--name=value" or "-o value"; "--" ends them.
Result<Args> parseArgs(const Command& command, std::span<char*> argv) {
  Args args;
  bool optionsEnded = false;
  for (size_t i = 0; i < argv.size(); ++i) {
    std::string arg = argv[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      args.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      args.help = true;
      continue;
    }
    if (arg == "-o") arg = "--output";
    std::string name = arg.substr(0, arg.find('='));
    auto has = [&](const std::vector<std::string_view>& list) {
      return std::find(list.begin(), list.end(), name) != list.end();
    };
    if (has(command.flags) && name == arg) {
      args.flags.insert(name);
    } else if (has(command.valued)) {
      if (name != arg) {
        args.values[name] = arg.substr(name.size() + 1);
      } else if (i + 1 < argv.size()) {
        args.values[name] = argv[++i];
      } else {
        return makeError(name + " needs a value");
      }
    } else {
      return makeError("unknown option " + arg);
    }
  }
  if (args.help) return args;
  for (auto option : command.required) {
    if (!args.values.contains(option)) return makeError(std::string(option) + " is required");
  }
  return args;
}

int run(std::span<char*> argv) {
  if (argv.size() < 2) {
    std::cerr << mainHelp();
    return exitUsage;
  }
  std::string_view name = argv[1];
  if (name == "-h" || name == "--help" || name == "help") {
    std::cout << mainHelp();
    return 0;
  }
  for (const auto& command : commands()) {
    if (command.name != name) continue;
    auto args = parseArgs(command, argv.subspan(2));
    if (!args) {
      printError(name, args.error().message);
      std::cerr << "Run \"" << program << " " << name << " --help\" for its options.\n";
      return exitUsage;
    }
    if (args->help) {
      std::cout << command.help();
      return 0;
    }
    return command.run(*args);
  }
  std::cerr << program << ": unknown command \"" << name << "\"\n\n" << mainHelp();
  return exitUsage;
}

}  // namespace
}  // namespace brisval::release

int main(int argc, char** argv) { return brisval::release::run(std::span<char*>(argv, static_cast<size_t>(argc))); }
