// publish: the pack copied into the update server's folder, then the
// manifest pointed at it, so latest.json never names a pack that is not
// there yet.
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <system_error>

#include "files/files.h"
#include "jsonio/jsonio.h"
#include "release.h"
#include "serveraddr/serveraddr.h"
#include "update/update.h"

namespace brisval::release {
namespace {

// Published files must be readable by the web server, which usually runs as
// another user than the operator.
constexpr mode_t publicFile = 0644;

// The pack's name becomes one segment of the URL path the launcher requests
// as it is, so it may use only characters that need no escaping there.
bool urlSafeName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (unsigned char c : name) {
    bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                   c == '_' || c == '+';
    if (!allowed) return false;
  }
  return true;
}

// The manifest rule `release` breaks, by the kind of the launcher's refusal.
std::string manifestRule(const Error& refusal, const pack::Release& release) {
  if (hasKind(refusal, errorkind::releaseNoVersion)) return "the version is empty";
  if (hasKind(refusal, errorkind::releaseSize) && release.Size < 1) return "the pack is empty";
  if (hasKind(refusal, errorkind::releaseSize)) {
    return "the pack has " + std::to_string(release.Size) + " bytes; the launcher takes at most 20 MiB (" +
           std::to_string(pack::maxPackSize) + " bytes)";
  }
  if (hasKind(refusal, errorkind::releasePathDots)) return "the file path " + release.File + " contains \"..\"";
  return "it breaks the launcher's manifest rules";
}

// Folders of the published tree, created with the usual permissions (not the
// launcher's private 0700) so that the web server can enter them.
Status makePublicDirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return makeError("mkdir " + dir.string() + ": " + ec.message());
  return {};
}

// The serial of the next manifest: the one given, or one more than the
// served manifest's. A served manifest from before serials counts as 0; one
// that cannot be read may have carried any serial, and guessing low would
// make every launcher that took it refuse the new one.
Result<std::int64_t> nextSerial(const fs::path& manifestPath, std::int64_t given) {
  if (given > 0) return given;
  auto current = files::readFile(manifestPath, files::Links::follow);
  if (!current && hasKind(current.error(), errorkind::notFound)) return 1;
  const std::string unreadable = manifestPath.string() + ": cannot tell its \"serial\" (";
  const std::string giveSerial = "); give --serial N, higher than any serial published for this server before";
  if (!current) return makeError(unreadable + current.error().message + giveSerial);
  auto served = pack::decodeRelease(*current);
  if (!served) return makeError(unreadable + served.error().message + giveSerial);
  if (served->Serial < 0) return makeError(unreadable + "not a whole number from 1 up" + giveSerial);
  if (served->Serial == std::numeric_limits<std::int64_t>::max()) {
    return makeError(unreadable + "the highest there is" + giveSerial);
  }
  return served->Serial + 1;
}

}  // namespace

Result<std::string> packVersion(std::string_view bytes) {
  auto archive = pack::PackArchive::open(bytes);
  if (!archive) return archive.error();
  auto text = archive->readNamed("modrinth.index.json", pack::maxIndexBytes);
  if (!text) return text.error();
  auto index = jsonio::decodeFirstValue(*text);
  if (!index) return index.error();
  std::string version;
  bool wrongType = false;
  if (index->is_object()) jsonio::readString(*index, "versionId", version, wrongType);
  return version;
}

namespace {

// The operator's options, each judged as the launcher would take it.
Status checkInput(const PublishInput& input) {
  if (!urlSafeName(input.name)) {
    return makeError(jsonio::quote(input.name) +
                     ": a pack's file name may use only letters, digits, \".\", \"-\", \"_\" and \"+\" and must not "
                     "begin with \".\", because the launcher requests it in a URL as it is");
  }
  if (!input.server.empty() && !serveraddr::Valid(input.server)) {
    return makeError("--server " + jsonio::quote(input.server) +
                     ": the launcher would skip this address; give HOST:PORT with a DNS name of at least two labels "
                     "or a dotted IPv4 address, and a port from 1 to 65535 (no IPv6 literals)");
  }
  if (!input.voice.empty() && !serveraddr::Valid(input.voice)) {
    return makeError("--voice " + jsonio::quote(input.voice) +
                     ": the launcher would check the game server's host instead; give HOST:PORT with a DNS name of "
                     "at least two labels or a dotted IPv4 address, and a port from 1 to 65535 (no IPv6 literals)");
  }
  if (input.launcherVersion.empty() != input.launcherURL.empty()) {
    return makeError("give --launcher-version and --launcher-url together");
  }
  if (!input.launcherVersion.empty() && !update::newerVersion(input.launcherVersion, "0")) {
    return makeError("--launcher-version " + jsonio::quote(input.launcherVersion) +
                     ": give dotted numbers such as 1.2.0, which the launcher compares with its own version");
  }
  if (!input.launcherURL.empty() && !update::downloadAddressAccepted(input.launcherURL)) {
    return makeError("--launcher-url " + jsonio::quote(input.launcherURL) +
                     ": the launcher opens only https addresses on its update host or its primary host, written "
                     "plainly (no user name, backslash, space, non-ASCII letter or empty port), since a browser "
                     "may read another host in anything else");
  }
  return {};
}

// The manifest of this release, signed when a key is given.
struct SignedManifest {
  pack::Release release;
  std::string manifest;
  std::optional<std::string> signature;
};

Result<SignedManifest> signedManifest(const PublishInput& input, std::string_view bytes, const fs::path& manifestPath) {
  pack::Release release{input.version,          "/packs/" + input.name, static_cast<std::int64_t>(bytes.size()),
                        pack::sha256Hex(bytes), input.server,           input.published,
                        input.launcherVersion,  input.launcherURL,      input.voice};
  if (auto valid = pack::validRelease(release); !valid) {
    return makeError("the launcher would find latest.json «" + valid.error().message +
                     "»: " + manifestRule(valid.error(), release));
  }
  auto serial = nextSerial(manifestPath, input.serial);
  if (!serial) return serial.error();
  release.Serial = *serial;
  const std::string manifest = pack::encodeRelease(release);
  std::optional<std::string> signature;
  if (input.signingKey != nullptr) {
    auto made = signatureFile(manifest, *input.signingKey);
    if (!made) return made.error();
    signature = std::move(*made);
  }
  return SignedManifest{std::move(release), manifest, std::move(signature)};
}

// The pack under packs/, written once: a name already taken by other bytes
// is refused.
Status placePack(const PublishInput& input, std::string_view bytes) {
  fs::path packs = input.root / "packs";
  RETURN_IF_ERROR(makePublicDirs(packs));
  fs::path target = packs / input.name;
  auto existing = files::readFile(target, files::Links::follow);
  if (existing && *existing != bytes) {
    return makeError(target.string() +
                     " already holds a different pack: give every release its own file name, since players "
                     "resume an interrupted download from the file under the same name");
  }
  if (!existing && !hasKind(existing.error(), errorkind::notFound)) return existing.error();
  if (!existing) {
    RETURN_IF_ERROR(files::replaceFile(target, bytes, publicFile));
  }
  return {};
}

Status writeManifest(const fs::path& manifestPath, const std::string& manifest,
                     const std::optional<std::string>& signature) {
  if (signature) {
    // The two files are written whole first and then renamed back to back,
    // the signature first: a launcher reads the manifest before its
    // signature, so one that finds the new manifest finds its signature
    // too. One that read the old manifest just before may find the new
    // signature; it fetches the pair once more when they do not match.
    const files::Replacement pair[] = {{signaturePath(manifestPath), *signature, publicFile},
                                       {manifestPath, manifest, publicFile}};
    RETURN_IF_ERROR(files::replaceFiles(pair));
  } else if (auto st = files::replaceFile(manifestPath, manifest, publicFile); !st) {
    return st.error();
  } else if (::unlink(signaturePath(manifestPath).c_str()) != 0 && errno != ENOENT) {
    // A signature of the manifest before would tell signed launchers that
    // this one was tampered with; none tells them it is not signed.
    return systemError("remove " + signaturePath(manifestPath).string(), errno);
  }
  return {};
}

}  // namespace

Result<pack::Release> publishPack(const PublishInput& input, std::string_view bytes) {
  RETURN_IF_ERROR(checkInput(input));
  const fs::path manifestPath = input.root / "latest.json";
  auto made = signedManifest(input, bytes, manifestPath);
  if (!made) return made.error();
  RETURN_IF_ERROR(placePack(input, bytes));
  RETURN_IF_ERROR(writeManifest(manifestPath, made->manifest, made->signature));
  return std::move(made->release);
}

}  // namespace brisval::release
