// The release tool's parts: building a pack from a folder of mods and an
// overrides tree, checking a pack with the launcher's own rules (and,
// optionally, downloading its mods the way the launcher does), publishing
// it with the manifest the launcher reads, and writing a server list file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "pack/pack.h"

namespace brisval::release {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// What the tool has to say about a pack, printed one line each as
// "FILE: LEVEL: WHERE: TEXT", each part as text::showable makes it: the
// parts quote the pack, and no byte of a pack may steer the terminal. The
// tool prints everything else it takes from a pack, a manifest or a server
// the same way.

enum class Level { error, note };

struct Finding {
  Level level;
  std::string where;  // the part of the pack concerned, e.g. files[2] "mods/a.jar"
  std::string text;
};

struct Findings {
  std::vector<Finding> items;

  void error(std::string where, std::string text) {
    items.push_back({Level::error, std::move(where), std::move(text)});
  }
  void note(std::string where, std::string text) { items.push_back({Level::note, std::move(where), std::move(text)}); }
  size_t errors() const;
};

void printFindings(std::ostream& out, std::string_view file, const Findings& findings);

// ---------------------------------------------------------------------------
// ZIP archives written in memory (libzip). Packs are read with the
// launcher's own archive code (pack::PackArchive); only the tool writes them.

struct ZipEntry {
  std::string name;
  std::string data;
};

// An archive of `entries` in the given order. Every entry is deflated and
// carries the same fixed time (1980-01-01 00:00) and permissions, so the
// same entries always give the same bytes.
Result<std::string> writeZip(const std::vector<ZipEntry>& entries);

// ---------------------------------------------------------------------------
// build

struct BuildInput {
  fs::path modsDir;       // every *.jar directly inside becomes an index file
  fs::path overridesDir;  // empty: no overrides
  std::string baseURL;    // mods are downloaded from baseURL + "/mods/" + name
  std::string version;    // "versionId" of the index
  std::string name;       // "name" of the index
};

// The pack archive: "modrinth.index.json" first, then "overrides/..." in
// byte order of the names.
Result<std::string> buildPack(const BuildInput& input);

// `name` with every byte outside the URL's unreserved characters written
// as %XX, so any file name is one path segment of the download URL.
std::string percentEncode(std::string_view name);

// ---------------------------------------------------------------------------
// check

struct PackReport {
  Findings findings;
  pack::PackIndex index;        // as the launcher decodes it; empty when unreadable
  std::vector<bool> modPassed;  // per index file: it passed every rule checked without downloading
  size_t overrides = 0;         // override files the launcher would write
};

// Applies the rules the launcher applies to a pack before it downloads
// anything, with its own functions: the size limit, the archive and its
// index, compatibility, the checks of every index file, https sources,
// digests that can match, safe override names, the size limit of an
// override, and the overrides written only when the player has none.
PackReport checkPack(std::string_view bytes);

// Downloads every index file that passed the static rules with the
// installer's own fetch (its candidate URLs in its order, its download and
// digest check), into a temporary folder that is removed afterwards. One
// attempt per candidate and no pauses: a failing source is reported at once
// instead of being retried.
// Progress lines (paths and URLs as text::showable makes them) go to
// `progress`; failures become errors of `report`.
void fetchMods(http::Client& client, PackReport& report, std::ostream& progress);

// ---------------------------------------------------------------------------
// publish

struct PrivateKey;

struct PublishInput {
  fs::path root;                           // the folder the update server serves
  std::string name;                        // file name of the pack under root/packs/
  std::string version;                     // the release's version label
  std::string server;                      // game server address, or empty
  std::string published;                   // the "published" time of a new release (now, in UTC)
  const PrivateKey* signingKey = nullptr;  // none: latest.json goes unsigned
  // The newest launcher and its download page ("launcher" in the manifest),
  // both empty or both given.
  std::string launcherVersion;
  std::string launcherURL;
  std::string voice;  // the voice-chat server's address, or empty: the game server's host on port 24454
  // The manifest's "serial"; 0: one more than the serial of the manifest
  // served from root now (1 when there is none or it has no serial).
  std::int64_t serial = 0;
};

// Copies the pack to root/packs/<name> and then replaces root/latest.json
// with its manifest and, with a signing key, root/latest.json.sig with its
// signature (without one, a signature left from before is removed), each by
// a safe replace, with the files readable by the web server. Every publish
// writes its own "published" time and the next serial, so launchers that
// took the manifest before take this one, whatever their clocks say; a
// served manifest whose serial cannot be read is refused unless the serial
// is given. The manifest is checked with the launcher's own rules first;
// nothing is written when any rule fails.
Result<pack::Release> publishPack(const PublishInput& input, std::string_view bytes);

// The "versionId" of a pack's index, or empty when it has none.
Result<std::string> packVersion(std::string_view bytes);

// ---------------------------------------------------------------------------
// keygen, sign, and checking a signature

// A private key read from its file; the bytes are wiped when it goes.
struct PrivateKey {
  std::string pem;
  std::string id;         // the key id of its public key
  std::string publicKey;  // its public key, written as in a .pub file
  PrivateKey(std::string pem, std::string id) : pem(std::move(pem)), id(std::move(id)) {}
  PrivateKey(const PrivateKey&) = delete;
  PrivateKey& operator=(const PrivateKey&) = delete;
  PrivateKey(PrivateKey&&) = default;
  ~PrivateKey();
};

// The public key file of a private key file: its name with ".pub" in place
// of its extension (release.key -> release.pub).
fs::path publicKeyPath(const fs::path& privateKey);
// The signature file of a manifest: its name with ".sig" appended.
fs::path signaturePath(const fs::path& manifest);

// Makes a key pair: the private key in a new file of mode 0600, the public
// key (one line) beside it with mode 0644. Refuses when either file exists.
// Gives the public key.
Result<std::string> writeKeyPair(const fs::path& privateKey);
Result<PrivateKey> readPrivateKey(const fs::path& path);
// The one-line public key of a .pub file, checked.
Result<std::string> readPublicKey(const fs::path& path);

// The signature file's text for a manifest's exact bytes, and writing it
// beside the manifest.
Result<std::string> signatureFile(std::string_view manifest, const PrivateKey& key);
Status writeSignatureFile(const fs::path& manifest, std::string_view text);

// latest.json with this signature file judged by the launcher's own
// acceptance (pack::acceptRelease) as a launcher built with `publicKey`
// judges it (empty: one built without keys): the release it takes, or an
// error quoting the launcher's text in «» with the rule behind it.
Result<pack::Release> judgeManifest(std::string_view manifest, std::string_view signatureFile,
                                    std::string_view publicKey);

// ---------------------------------------------------------------------------
// servers-dat

// An uncompressed NBT document as the game stores its server list: a root
// compound holding the list "servers" of compounds, each with the strings
// "name" and "ip", in the given order.
Result<std::string> serverList(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace brisval::release
