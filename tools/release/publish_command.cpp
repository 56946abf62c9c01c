// brisval-release publish: a checked pack and the manifest that names it,
// signed when a key is given.
#include <charconv>
#include <iostream>
#include <optional>

#include "command_line.h"
#include "jsonio/jsonio.h"
#include "text/text.h"

namespace brisval::release {

// Carries a publish from parsed arguments to the printed summary. runPublish gathers the pack
// bytes, the optional signing key and the optional serial, has the pack checked, settles the
// version label and hands it all to publishPack in one PublishInput. The target folder is used
// only in that last call, so a refusal before it leaves the folder as it was. A malformed serial
// ends with the usage status, while a refused key, pack, version or publish ends with the refused
// status.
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

// Each step returns at its first failure, so later steps can rely on what earlier ones produced.
// When no pack could be read, the status to return is the one readPackArgument stored in its third
// argument.
int runPublish(const Args& args) {
  int status = 0;
  auto pack = readPackArgument("publish", args, status);
  if (!pack) return status;
  const auto& [path, bytes] = *pack;
  // Declared at function level because PublishInput holds only a pointer to the key: it must
  // outlive the publishPack call, and its id is printed at the end. Leaving the function by any
  // return destroys it, which wipes the private bytes.
  std::optional<PrivateKey> key;
  if (args.values.contains("--sign")) {
    auto read = readPrivateKey(args.value("--sign"));
    if (!read) {
      printError("publish", read.error().message);
      return exitRefused;
    }
    key.emplace(std::move(*read));
  }
  // Zero stays in place when the option is absent and tells publishPack to pick the next serial
  // itself.
  std::int64_t serial = 0;
  if (args.values.contains("--serial")) {
    const std::string& given = args.value("--serial");
    auto [end, error] = std::from_chars(given.data(), given.data() + given.size(), serial);
    // The whole text must be one number in range. "12x" parses as 12 but stops before the x, ""
    // and "+5" do not parse, and a number beyond 64 bits gives a range error. "0" is refused too,
    // since zero already means that no serial was given.
    if (error != std::errc() || end != given.data() + given.size() || serial < 1) {
      printError("publish", "--serial " + jsonio::quote(given) + ": give a whole number from 1 up");
      return exitUsage;
    }
  }
  // Runs the static rules only; the mods themselves are not downloaded here.
  if (!accepted(path, checkPack(bytes))) return exitRefused;
  // The fields are filled by position, so this order must follow the declaration of PublishInput.
  // Several neighbours are plain strings, and swapping two of them would still compile. Of the
  // pack's path only the last part is kept: "out/a.mrpack" is published as "a.mrpack".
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
  // An empty label falls back to the one inside the pack. An index that cannot be read and one
  // without a label end in the same message, because giving the label by hand is the way on in
  // both cases.
  if (input.version.empty()) {
    auto version = packVersion(bytes);
    if (!version || version->empty()) {
      printError("publish", path + ": the pack's index has no \"versionId\"; give --version");
      return exitRefused;
    }
    input.version = *version;
  }
  // The summary below is printed from the returned release, not from the input, so it shows the
  // serial that was really used even when the input held 0.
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
  // The path comes from the same function that writeSignatureFile uses, so the two cannot drift
  // apart.
  if (key) {
    std::cout << "signed with key " << key->id << ": " << signaturePath(input.root / "latest.json").string() << "\n";
  }
  return 0;
}

}  // namespace brisval::release
