// brisval-release check: a pack file, or a published release as the launcher
// takes it, judged by the launcher's own rules; with --fetch its mods and
// the voice chat as the launcher reaches them.
#include <iostream>
#include <optional>

#include "command_line.h"
#include "files/files.h"
#include "http/http.h"
#include "jsonio/jsonio.h"
#include "serveraddr/serveraddr.h"
#include "text/text.h"
#include "voice/voice.h"

namespace brisval::release {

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

namespace {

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
  const auto check = voice::check(release.Voice, serveraddr::Candidates(release.Server, "").front());
  if (check.address.empty()) return;
  const std::string address = text::showable(check.address);
  if (check.roundTrip) {
    out << "voice chat " << address << ": answered the UDP ping in " << check.roundTrip->count() << " ms\n";
    return;
  }
  out << "voice chat " << address << ": no answer to the UDP ping (" << text::showable(check.roundTrip.error().message)
      << "); players get no voice chat until UDP port " << text::showable(check.port()) << " is open on that host\n";
}

}  // namespace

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

}  // namespace brisval::release
