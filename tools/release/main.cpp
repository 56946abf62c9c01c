// brisval-release: the server operator's tool for the pack releases the
// launcher installs. Exit status 0 means done (for check: the launcher would
// install the pack), 1 a refusal or failure, 2 a wrong command line. Each
// command is in a file of its own (*_command.cpp); this one reads the
// command line and runs the command it names.
#include <algorithm>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "command_line.h"

namespace brisval::release {
namespace {

// One row of the table in commands(). parseArgs reads `valued`, `flags` and `required`; `run` is
// called only when parsing succeeded and no help was asked for, and its result becomes the exit
// status.
struct Command {
  std::string_view name;
  // A function rather than a string, because some of the texts insert versions() when they are
  // printed.
  std::string (*help)();
  std::vector<std::string_view> valued;  // options that take a value
  std::vector<std::string_view> flags;
  std::vector<std::string_view> required;
  int (*run)(const Args&);
};

// Goes to standard output when asked for and to standard error when the command line is wrong; see
// run().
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
         "  check        apply the launcher's rules to a pack or a published release (and its\n"
         "               signature); --fetch also downloads its mods\n"
         "  publish      copy a pack into the update server's folder and point latest.json at it\n"
         "  keygen       make a key pair for signing releases\n"
         "  sign         sign a latest.json (writes latest.json.sig beside it)\n"
         "  servers-dat  write a game server list (servers.dat) for a pack's overrides\n"
         "\n"
         "Run \"brisval-release COMMAND --help\" for the options of a command.\n"
         "Exit status: 0 done, 1 refused or failed, 2 wrong command line.\n";
}

const std::vector<Command>& commands() {
  static const std::vector<Command> table{
      {"build",
       buildHelp,
       {"--mods", "--overrides", "--base-url", "--version", "--name", "--output"},
       {},
       {"--mods", "--base-url", "--version", "--output"},
       runBuild},
      {"check", checkHelp, {"--root", "--public-key"}, {"--fetch"}, {}, runCheck},
      {"publish",
       publishHelp,
       {"--root", "--server", "--voice", "--version", "--sign", "--launcher-version", "--launcher-url", "--serial"},
       {},
       {"--root"},
       runPublish},
      {"keygen", keygenHelp, {"--output"}, {}, {"--output"}, runKeygen},
      {"sign", signHelp, {"--key"}, {}, {"--key"}, runSign},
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
    // An empty argument and a lone "-" are positional, and so is everything after "--", which lets
    // a file name begin with a dash.
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      args.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      // Parsing goes on after --help, so an unknown option elsewhere on the line is still an
      // error.
      args.help = true;
      continue;
    }
    // Only "-o" on its own is rewritten; "-oFILE" and "-o=FILE" end as unknown options.
    if (arg == "-o") arg = "--output";
    // Cuts at the first "=", so "--mods=a=b" is the option "--mods" with the value "a=b". Without
    // "=" find gives npos and substr takes the whole argument.
    std::string name = arg.substr(0, arg.find('='));
    auto has = [&](const std::vector<std::string_view>& list) {
      return std::find(list.begin(), list.end(), name) != list.end();
    };
    // A flag takes no value: for "--fetch=1" the name differs from the argument, the valued list
    // does not have it either, and it is refused as unknown.
    if (has(command.flags) && name == arg) {
      args.flags.insert(name);
    } else if (has(command.valued)) {
      if (name != arg) {
        // "--name=" gives an empty value, because substr may start right at the end of the string.
        // When an option is repeated, the last value wins.
        args.values[name] = arg.substr(name.size() + 1);
      } else if (i + 1 < argv.size()) {
        // Takes the next argument as it stands, even one that begins with a dash: "--name --fetch"
        // names the pack "--fetch". Advancing `i` keeps the loop from reading it again as an
        // option.
        args.values[name] = argv[++i];
      } else {
        return makeError(name + " needs a value");
      }
    } else {
      return makeError("unknown option " + arg);
    }
  }
  // Returns before the required options are tested, so "build --help" works without any of them.
  if (args.help) return args;
  for (auto option : command.required) {
    if (!args.values.contains(option)) return makeError(std::string(option) + " is required");
  }
  return args;
}

// argv[0] is the program's own name and argv[1] the command, so parseArgs gets the rest from index
// 2. Help that was asked for goes to standard output with status 0; a missing or unknown command
// gets the same text on standard error with status 2.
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
    // Must come before command.run: parseArgs skipped the required options in this case, and the
    // command would meet missing values.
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

int main(int argc, char** argv) {
  // A failure the commands did not foresee (a folder that cannot be listed,
  // memory) ends the run with its text, not with an abort.
  try {
    // The span covers argc entries, program name included, and leaves out the null pointer that
    // ends argv.
    return brisval::release::run(std::span<char*>(argv, static_cast<size_t>(argc)));
  } catch (const std::exception& e) {
    std::cerr << "brisval-release: " << e.what() << "\n";
    // The same status as exitRefused, so a script sees an unforeseen failure as it sees any other
    // refusal.
    return 1;
  }
}
