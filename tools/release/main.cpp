// brisval-release: the server operator's tool for the pack releases the
// launcher installs. Exit status 0 means done (for check: the launcher would
// install the pack), 1 a refusal or failure, 2 a wrong command line.
#include <algorithm>
#include <charconv>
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
#include "jsonio/jsonio.h"
#include "release.h"
#include "serveraddr/serveraddr.h"
#include "text/text.h"
#include "voice/voice.h"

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
         "       brisval-release check --root DIR [--public-key KEY.pub] [--fetch]\n"
         "\n"
         "With --root, checks the release published in DIR as the launcher takes it:\n"
         "DIR/latest.json by the launcher's manifest rules and, with --public-key, its\n"
         "signature DIR/latest.json.sig by that key, its \"published\" time and \"serial\"; then the\n"
         "pack it names, its size and SHA-256, and the pack itself as below.\n"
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
         "  --root DIR             the folder the update server serves\n"
         "  --public-key KEY.pub   the public key the launcher is built with (keygen's .pub)\n"
         "  --fetch                also download every mod as the launcher would (its candidate\n"
         "                         URLs in its order, one attempt each) and verify size and\n"
         "                         SHA-512; progress goes to standard error. Then ping the voice\n"
         "                         chat over UDP as the launcher does (the manifest's \"voice\", else\n"
         "                         the game server's host on port 24454) and say whether it\n"
         "                         answered; silence refuses nothing\n"
         "\n"
         "Exit status 0 only when the launcher would install the pack (with --fetch: and\n"
         "every mod could be downloaded).\n";
}

std::string publishHelp() {
  return "Usage: brisval-release publish PACK.mrpack --root DIR [--server HOST:PORT] [--voice HOST:PORT]\n"
         "                                          [--version V] [--sign KEY]\n"
         "                                          [--launcher-version V --launcher-url URL]\n"
         "                                          [--serial N]\n"
         "\n"
         "Checks the pack as \"check\" does, copies it to DIR/packs/NAME (NAME: the pack's\n"
         "file name) and then replaces DIR/latest.json atomically with the manifest the\n"
         "launcher reads: \"version\", \"file\", \"size\", \"sha256\", \"server\", \"voice\" and \"launcher\"\n"
         "when given, \"published\", the time of publishing in UTC, and \"serial\", one more than\n"
         "the serial of the latest.json it replaces (1 for the first). Launchers take no\n"
         "manifest with a lower serial than one they took before, whatever the clocks say.\n"
         "With --sign, DIR/latest.json.sig then holds the signature of\n"
         "latest.json by KEY; without, a signature left from before is removed. Serve DIR\n"
         "as the launcher's update URL with an HTTPS server that honours byte ranges. A\n"
         "different pack already published under the same name is refused.\n"
         "\n"
         "Options:\n"
         "  --root DIR            the folder the update server serves\n"
         "  --server HOST:PORT    the game server address the launcher tries first\n"
         "  --voice HOST:PORT     the voice chat's UDP address, when it is not the game server's host\n"
         "                        on port 24454\n"
         "  --version V           the release's version label (default: the pack's \"versionId\")\n"
         "  --sign KEY            the private key file (from keygen) to sign latest.json with\n"
         "  --launcher-version V  the newest launcher; players with an older one see a notice\n"
         "  --launcher-url URL    its download page (https, on the update host or the primary host,\n"
         "                        written plainly: no user name, backslash or space)\n"
         "  --serial N            the manifest's serial instead of the next one: for a DIR that does\n"
         "                        not hold the served latest.json; players who took a higher serial\n"
         "                        refuse this release\n";
}

std::string keygenHelp() {
  return "Usage: brisval-release keygen -o FILE.key\n"
         "\n"
         "Makes an Ed25519 key pair for signing releases: the private key in FILE.key\n"
         "(PKCS#8 PEM, mode 0600, never printed) and the public key in FILE.pub (one line\n"
         "of base64, mode 0644). Prints the public key and its key id. Existing files are\n"
         "never overwritten. Keep the private key off the update server; build the\n"
         "launcher with -DBRISVAL_RELEASE_KEYS=<the line of FILE.pub>.\n"
         "\n"
         "Options:\n"
         "  -o, --output FILE    where to write the private key\n";
}

std::string signHelp() {
  return "Usage: brisval-release sign LATEST.json --key KEY\n"
         "\n"
         "Signs the exact bytes of a manifest written by \"publish\" and writes the\n"
         "signature beside it (LATEST.json.sig, mode 0644). The manifest must pass the\n"
         "launcher's rules and carry its \"published\" time; it is not changed. For\n"
         "signing on a machine other than the update server: copy latest.json there,\n"
         "sign, and put latest.json.sig back beside it.\n"
         "\n"
         "Options:\n"
         "  --key KEY    the private key file (from keygen)\n";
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

// Messages quote the pack, the manifest and the servers, whose bytes must not
// steer the operator's terminal.
void printError(std::string_view command, std::string_view message) {
  std::cerr << program << " " << command << ": error: " << text::showable(message) << '\n';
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
  auto bytes = files::readFile(args.positional[0], files::Links::follow);
  if (!bytes) {
    printError(command, bytes.error().message);
    status = exitRefused;
    return std::nullopt;
  }
  return PackArgument{args.positional[0], std::move(*bytes)};
}

// A published release as the launcher takes it: the manifest (and with a
// public key its signature), then the pack it names. Gives the pack's bytes
// when the launcher would get that far; the manifest goes into `seen` once
// the launcher would take it.
std::optional<std::string> checkRelease(const fs::path& root, const Args& args, Findings& findings,
                                        pack::Release& seen) {
  const fs::path manifestPath = root / "latest.json";
  auto manifest = files::readFile(manifestPath, files::Links::follow);
  if (!manifest) {
    findings.error("", manifest.error().message);
    return std::nullopt;
  }
  std::string publicKey;
  std::string signature;
  if (args.values.contains("--public-key")) {
    auto read = readPublicKey(args.value("--public-key"));
    if (!read) {
      findings.error("", read.error().message);
      return std::nullopt;
    }
    publicKey = std::move(*read);
    if (auto file = files::readFile(signaturePath(manifestPath), files::Links::follow)) signature = std::move(*file);
  } else {
    findings.note("", "signature not checked; give --public-key to check it as a signed launcher does");
  }
  auto release = judgeManifest(*manifest, signature, publicKey);
  if (!release) {
    findings.error("", release.error().message);
    return std::nullopt;
  }
  seen = *release;
  // Launchers keep at most their own time, so a time ahead of the clocks
  // outdates nothing for good; but it says the clock that published it is
  // wrong, and launchers without a serial kept still compare it.
  if (const std::string now = pack::publishedNow(); release->Published > now) {
    findings.note("\"published\" " + jsonio::quote(release->Published),
                  "later than this computer's clock (" + now +
                      "): the clock of the machine that published it ran ahead; set it right and publish again");
  }
  if (!publicKey.empty() && release->Serial == 0) {
    findings.note("", "no \"serial\": launchers order this release by its \"published\" time alone; publish again "
                      "to give it one");
  }
  if (!release->Voice.empty() && serveraddr::VoiceAddress(release->Voice, "").empty()) {
    findings.note("\"voice\" " + jsonio::quote(release->Voice),
                  "not HOST:PORT the launcher can use; it checks the game server's host on port " +
                      std::string(serveraddr::defaultVoicePort) + " instead");
  }
  std::string where = "\"file\" " + jsonio::quote(release->File);
  auto bytes = files::readFile(root / release->File.substr(1), files::Links::follow);
  if (!bytes) {
    findings.error(where, "the pack it names is not there: " + bytes.error().message);
    return std::nullopt;
  }
  if (bytes->size() != static_cast<size_t>(release->Size) || pack::sha256Hex(*bytes) != release->SHA256) {
    findings.error(where, "the pack there is not the one latest.json names (size or SHA-256 differ): every "
                          "download ends in «контрольная сумма сборки не совпала»");
    return std::nullopt;
  }
  return std::move(*bytes);
}

// The voice chat's UDP ping, as the launcher sends it before each start. Its
// silence does not stop a start, so it is reported and refuses nothing.
void checkVoice(const pack::Release& release, std::ostream& out) {
  std::string game = serveraddr::Candidates(release.Server, "").front();
  std::string address = serveraddr::VoiceAddress(release.Voice, game);
  if (address.empty()) return;
  auto roundTrip = voice::ping(address);
  if (roundTrip) {
    out << "voice chat " << text::showable(address) << ": answered the UDP ping in " << roundTrip->count() << " ms\n";
    return;
  }
  auto port = serveraddr::splitHostPort(address);
  out << "voice chat " << text::showable(address) << ": no answer to the UDP ping ("
      << text::showable(roundTrip.error().message) << "); players get no voice chat until UDP port "
      << text::showable(port ? port->port : "") << " is open on that host\n";
}

int runCheck(const Args& args) {
  int status = 0;
  std::string path;
  std::string bytes;
  Findings releaseFindings;
  pack::Release release;  // none without --root: the built-in game server, its host on the voice port
  if (args.values.contains("--root")) {
    if (!args.positional.empty()) {
      printError("check", "give either a pack file or --root, not both");
      return exitUsage;
    }
    path = (fs::path(args.value("--root")) / "latest.json").string();
    auto published = checkRelease(args.value("--root"), args, releaseFindings, release);
    if (!published) {
      printFindings(std::cerr, path, releaseFindings);
      std::cerr << path << ": refused: the launcher would not install this release\n";
      return exitRefused;
    }
    bytes = std::move(*published);
  } else if (args.values.contains("--public-key")) {
    printError("check", "--public-key checks a published release; give --root too");
    return exitUsage;
  } else {
    auto pack = readPackArgument("check", args, status);
    if (!pack) return status;
    path = pack->path;
    bytes = std::move(pack->bytes);
  }
  PackReport report = checkPack(bytes);
  report.findings.items.insert(report.findings.items.begin(), releaseFindings.items.begin(),
                               releaseFindings.items.end());
  bool fetch = args.flags.contains("--fetch");
  if (fetch && report.findings.errors() == 0) {
    auto client = http::makeClient(http::launcherClientOptions());
    if (!client) {
      printError("check", client.error().message);
      return exitRefused;
    }
    fetchMods(**client, report, std::cerr);
  }
  if (fetch) checkVoice(release, std::cout);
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
  std::optional<PrivateKey> key;
  if (args.values.contains("--sign")) {
    auto read = readPrivateKey(args.value("--sign"));
    if (!read) {
      printError("publish", read.error().message);
      return exitRefused;
    }
    key.emplace(std::move(*read));
  }
  std::int64_t serial = 0;
  if (args.values.contains("--serial")) {
    const std::string& given = args.value("--serial");
    auto [end, error] = std::from_chars(given.data(), given.data() + given.size(), serial);
    if (error != std::errc() || end != given.data() + given.size() || serial < 1) {
      printError("publish", "--serial " + jsonio::quote(given) + ": give a whole number from 1 up");
      return exitUsage;
    }
  }
  if (!accepted(path, checkPack(bytes))) return exitRefused;
  PublishInput input{args.value("--root"),
                     fs::path(path).filename().string(),
                     args.value("--version"),
                     args.value("--server"),
                     pack::publishedNow(),
                     key ? &*key : nullptr,
                     args.value("--launcher-version"),
                     args.value("--launcher-url"),
                     args.value("--voice"),
                     serial};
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
  // The version may be the pack's own "versionId", and a pack can come from
  // anyone: no byte of it may steer the operator's terminal.
  std::cout << "published " << text::showable(release->Version) << ": " << (input.root / "latest.json").string()
            << " -> " << text::showable(release->File) << " (" << release->Size << " bytes, sha256 " << release->SHA256;
  if (!release->Server.empty()) std::cout << ", server " << text::showable(release->Server);
  if (!release->Voice.empty()) std::cout << ", voice " << text::showable(release->Voice);
  if (!release->LauncherVersion.empty()) std::cout << ", launcher " << text::showable(release->LauncherVersion);
  std::cout << ", published " << text::showable(release->Published) << ", serial " << release->Serial << ")\n";
  if (key) {
    std::cout << "signed with key " << key->id << ": " << signaturePath(input.root / "latest.json").string() << "\n";
  }
  return 0;
}

int runKeygen(const Args& args) {
  if (!args.positional.empty()) {
    printError("keygen", "give the private key file with -o");
    return exitUsage;
  }
  fs::path privateKey = args.value("--output");
  auto publicKey = writeKeyPair(privateKey);
  if (!publicKey) {
    printError("keygen", publicKey.error().message);
    return exitRefused;
  }
  auto id = pack::publicKeyId(*publicKey);
  if (!id) {
    printError("keygen", id.error().message);
    return exitRefused;
  }
  std::cout << "private key: " << privateKey.string() << " (keep it off the update server)\n"
            << "public key:  " << publicKeyPath(privateKey).string() << "\n"
            << "key id:      " << *id << "\n"
            << "build the launcher with -DBRISVAL_RELEASE_KEYS=" << *publicKey << "\n";
  return 0;
}

int runSign(const Args& args) {
  if (args.positional.size() != 1) {
    printError("sign", "give exactly one manifest (latest.json)");
    return exitUsage;
  }
  const fs::path manifestPath = args.positional[0];
  auto key = readPrivateKey(args.value("--key"));
  if (!key) {
    printError("sign", key.error().message);
    return exitRefused;
  }
  auto manifest = files::readFile(manifestPath, files::Links::follow);
  if (!manifest) {
    printError("sign", manifest.error().message);
    return exitRefused;
  }
  auto signature = signatureFile(*manifest, *key);
  if (!signature) {
    printError("sign", signature.error().message);
    return exitRefused;
  }
  // Signed only what a launcher trusting this key would take with it.
  if (auto judged = judgeManifest(*manifest, *signature, key->publicKey); !judged) {
    printError("sign", manifestPath.string() + ": " + judged.error().message + "; not signed");
    return exitRefused;
  }
  if (auto st = writeSignatureFile(manifestPath, *signature); !st) {
    printError("sign", st.error().message);
    return exitRefused;
  }
  std::cout << "signed with key " << key->id << ": " << signaturePath(manifestPath).string() << "\n";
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

int main(int argc, char** argv) {
  // A failure the commands did not foresee (a folder that cannot be listed,
  // memory) ends the run with its text, not with an abort.
  try {
    return brisval::release::run(std::span<char*>(argv, static_cast<size_t>(argc)));
  } catch (const std::exception& e) {
    std::cerr << "brisval-release: " << e.what() << "\n";
    return 1;
  }
}
