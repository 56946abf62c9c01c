// brisval-release build: a pack from a folder of mods and an overrides tree.
#include <iostream>

#include "command_line.h"
#include "files/files.h"

namespace brisval::release {

// The versions() call splices the required game versions into the middle of the text, so the
// strings on both sides of it must still read as one sentence.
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

int runBuild(const Args& args) {
  std::string output = args.value("--output");
  BuildInput input{args.value("--mods"), args.value("--overrides"), args.value("--base-url"), args.value("--version"),
                   args.value("--name")};
  while (input.baseURL.ends_with('/')) input.baseURL.pop_back();
  // Only the last extension goes: "out/pack-1.2.mrpack" names the pack "pack-1.2".
  if (input.name.empty()) input.name = fs::path(output).stem().string();
  // buildPack tests the version for valid UTF-8 only, and an empty string passes that, so
  // emptiness is refused here.
  if (input.version.empty()) {
    printError("build", "--version is empty");
    return exitRefused;
  }
  auto bytes = buildPack(input);
  if (!bytes) {
    printError("build", bytes.error().message);
    return exitRefused;
  }
  // The check reads the finished bytes in memory, before anything touches the output path. A
  // refused pack therefore leaves a file already at that path as it was.
  PackReport report = checkPack(*bytes);
  if (!accepted(output, report)) {
    std::cerr << output << ": not written\n";
    return exitRefused;
  }
  if (auto st = files::replaceFile(output, *bytes, 0644); !st) {
    printError("build", st.error().message);
    return exitRefused;
  }
  // Both counts come from the check's report, so they describe what was read back out of the
  // archive.
  std::cout << output << ": " << report.index.Files.size() << " mods, " << report.overrides << " override files, "
            << bytes->size() << " bytes, sha256 " << pack::sha256Hex(*bytes) << '\n';
  return 0;
}

}  // namespace brisval::release
