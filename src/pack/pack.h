// Pack update and installation: the release manifest of the update server,
// the resumable and checksum-verified download of the pack archive into the
// cache, and the installation of the pack into the game folder (mods
// verified by SHA-512 and fetched when missing, override files, stale mods
// removed, installed.json).
//
// Every step works over plain inputs (an http::Client, a base URL, a folder,
// a Reporter), so the release tool shares them without the launcher's
// state; the play step applies them to App.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "build_config.h"
#include "core/cancel.h"
#include "core/reporter.h"
#include "core/result.h"
#include "http/http.h"
#include "platform/filenames.h"

namespace brisval {

// The kinds of the failures the pack raises, and the release tool with the
// same rules: a path or a size an index or a pack must not have, a release
// manifest refused, its signature refused.
namespace errorkind {
inline constexpr ErrorKind unsafePath{"unsafe-path"};
inline constexpr ErrorKind unexpectedModPath{"unexpected-mod-path"};
inline constexpr ErrorKind overrideTooLarge{"override-too-large"};
inline constexpr ErrorKind overridesTooLarge{"overrides-too-large"};
inline constexpr ErrorKind noModSourceOrHash{"no-mod-source-or-hash"};
inline constexpr ErrorKind manifestTooLong{"manifest-too-long"};
inline constexpr ErrorKind publishedInvalid{"published-invalid"};
inline constexpr ErrorKind releaseReplayed{"release-replayed"};
inline constexpr ErrorKind serialInvalid{"serial-invalid"};
inline constexpr ErrorKind releaseNoVersion{"release-no-version"};
inline constexpr ErrorKind releaseSize{"release-size"};
inline constexpr ErrorKind releaseDigest{"release-digest"};
inline constexpr ErrorKind releasePath{"release-path"};
inline constexpr ErrorKind releasePathDots{"release-path-dots"};
inline constexpr ErrorKind releaseFileName{"release-file-name"};
inline constexpr ErrorKind signatureMissing{"signature-missing"};
inline constexpr ErrorKind signatureTooLong{"signature-too-long"};
inline constexpr ErrorKind signatureMalformed{"signature-malformed"};
inline constexpr ErrorKind signatureUnknownKey{"signature-unknown-key"};
inline constexpr ErrorKind signatureMismatch{"signature-mismatch"};
}  // namespace errorkind

namespace pack {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr std::int64_t maxPackSize = 20 * 1024 * 1024;  // also the limit of one override file
inline constexpr size_t maxManifestBytes = 16 * 1024;
inline constexpr size_t maxIndexBytes = 2 * 1024 * 1024;
inline constexpr std::int64_t maxModSize = 128 * 1024 * 1024;
inline constexpr int packAttempts = 5;
inline constexpr int modAttemptsPerSource = 3;
// Mods fetched at once, and at most from one host: enough to hide a mod
// host's latency behind other transfers, few enough to stay polite to it
// (browsers keep six connections per host; over HTTP/2 more transfers share
// one connection, as the many small requests of a web page do).
inline constexpr size_t maxParallelFetches = 8;
inline constexpr size_t maxFetchesPerHost = 6;  // one connection each over HTTP/1.1
// Once a mod host has answered over HTTP/2.
inline constexpr size_t maxParallelFetchesOverHttp2 = 16;
inline constexpr size_t maxStreamsPerHost = 16;

// The token of the task the work is for: once it is cancelled (the
// launcher is closing), transfers end at once and nothing new starts.
using Cancelled = CancelToken;

// How long the network steps may take and wait. The launcher always uses
// these defaults; tests shorten them.
struct Timing {
  // The whole exchange of one pack download attempt: request, head, body.
  std::chrono::milliseconds packAttempt = 45s;
  // After the k-th failed attempt on one mod source: a pause of k times this.
  std::chrono::milliseconds modRetryStep = 1s;
};

// Where the installer reports to: the status line, the progress figure
// (0..100) and the status line of a download in progress ("Скачиваю мод …").
using Reporter = brisval::Reporter;

// ---------------------------------------------------------------------------
// Release manifest, served as <update URL>/latest.json.

struct Release {
  std::string Version;    // "version"
  std::string File;       // "file": URL path of the pack, beginning with "/"
  std::int64_t Size = 0;  // "size": exact length of the pack in bytes
  std::string SHA256;     // "sha256": 64 lower-case hex digits
  std::string Server;     // "server": optional game server address
  // "published": when the release tool wrote this manifest, as UTC in the
  // form 2026-03-01T18:30:00Z. Covered by the signature, it orders signed
  // releases; read only when it is text (an unsigned manifest may carry
  // anything under this key, as under any key the launcher does not use).
  // Optional, so records may be written without it.
  std::string Published = {};
  // "launcher": {"version", "url"}, optional: the newest launcher and the
  // page it is downloaded from. A key of another shape is ignored, as an
  // older launcher ignores the whole key.
  std::string LauncherVersion{};
  std::string LauncherURL{};
  // "voice": optional, the voice-chat server as host:port when it is not on
  // the game server's host at the voice chat's own port.
  std::string Voice{};
  // "serial": the release tool's count of manifests published for this
  // server, one more each time. Covered by the signature, it orders signed
  // releases without any clock. 0: the manifest has none (published before
  // serials); -1: the key is there but holds no whole number from 1 up,
  // which a signed manifest may not carry.
  std::int64_t Serial = 0;
};

// The manifest record from the first JSON value of `text` (keys matched
// without regard to case, other keys ignored). A value of the wrong type is
// a decoding error. Does not apply the validity rules.
Result<Release> decodeRelease(std::string_view text);
// What players see when a manifest breaks a rule.
inline constexpr std::string_view manifestRefused = "неверный манифест сборки";

// The validity rules, checked in this order, each refusal a manifestRefused
// tagged with the rule broken: a version ("release-no-version"), 1 <= size
// <= 20 MiB ("release-size"), a digest of exactly 64 lower-case hex digits
// ("release-digest"), a file path that begins with "/" ("release-path"),
// holds no ".." ("release-path-dots") and ends in an ordinary file name (the
// cache file's name: not "." and no backslash or control character;
// "release-file-name").
Status validRelease(const Release& release);
// The manifest JSON as the update server publishes it (two-space indent;
// "server", "published", "serial", "launcher" and "voice" only when set).
std::string encodeRelease(const Release& release);

// ---------------------------------------------------------------------------
// Signed releases. Beside latest.json the update server may serve
// latest.json.sig: an Ed25519 signature over the exact bytes of latest.json,
// made with a private key the operator keeps off the server. The file is
// three lines of text, each ended by a line feed:
//
//   brisval-release-signature 1
//   key <key id>
//   ed25519 <signature>
//
// where the signature is its 64 bytes in standard base64 (88 characters).
// A public key is written as the base64 of its 32 raw bytes (44
// characters, the content of a .pub file and of the build's key list); its
// key id is the first 8 bytes of the SHA-256 of those 32 bytes, as 16
// lower-case hexadecimal digits.

inline constexpr size_t maxSignatureBytes = 1024;
inline constexpr std::string_view signatureSuffix = ".sig";

// What players see when a signed release does not pass.
inline constexpr std::string_view signatureRefused = "подпись сборки не прошла проверку";
inline constexpr std::string_view signatureMissing = "нет подписи сборки";
inline constexpr std::string_view releaseReplayed = "сервер предложил сборку старше уже полученной";

struct Signature {
  std::string keyId;  // 16 lower-case hex digits
  std::string value;  // the 64 signature bytes
};
std::string encodeSignature(const Signature& signature);
// The signature of a file's text in exactly the form above; an error naming
// what is wrong otherwise.
Result<Signature> decodeSignature(std::string_view text);

// The 32 raw bytes of a public key written as above (a final line feed is
// allowed); an error otherwise.
Result<std::string> decodePublicKey(std::string_view text);
std::string encodePublicKey(std::string_view raw);
std::string keyId(std::string_view rawPublicKey);
// The key id of a public key written as above; an error when it is not one.
Result<std::string> publicKeyId(std::string_view text);

// Checks `manifest` byte for byte against the signature file's text with
// the public keys (written as above; the signature's key id picks one).
// Errors: signatureMissing for an empty file, signatureRefused for any
// other failure (too long, malformed, an unknown key, a wrong signature).
Status verifyManifest(std::string_view manifest, std::string_view signatureFile,
                      std::span<const std::string_view> publicKeys);

// True for a "published" time of the form 2026-03-01T18:30:00Z (UTC, whole
// seconds). Such texts sort as their times do.
bool validPublished(std::string_view text);
// This computer's current time in that form.
std::string publishedNow();

// The signing half, used by the release tool and the tests: a new key pair
// (the private key as PKCS#8 PEM, the public key written as above), and the
// signature of `message` with a PEM private key.
struct KeyPair {
  std::string privatePem;
  std::string publicKey;
};
Result<KeyPair> generateKeyPair();
// The public key (written as above) of a PEM private key.
Result<std::string> publicKeyOf(std::string_view privatePem);
Result<Signature> sign(std::string_view privatePem, std::string_view message);

// What a launcher accepted before, against replayed manifests: the highest
// serial (0: none yet) and the newest "published" time ("" or a text of
// another form: none).
struct KeptRelease {
  std::int64_t serial = 0;
  std::string published = {};
};

// The one judgement of latest.json, made by the launcher on what it fetched
// and by the release tool on the files it checks. Without keys the manifest
// is read as the server sends it (its first 16 KiB). With keys, in order:
// the manifest may be at most 16 KiB (signatureRefused, tagged
// "manifest-too-long"), its signature file must verify (see verifyManifest),
// and after the rules of decodeRelease and validRelease it needs a valid
// "published" time (manifestRefused, tagged "published-invalid") and no
// "serial" other than a whole number from 1 up (manifestRefused, tagged
// "serial-invalid"). Then it must not be older than what was kept
// (releaseReplayed, tagged "release-replayed"): once a serial was kept, a
// manifest needs a serial at least as high; before that, a manifest with a
// serial passes (every manifest published before serials lacks one), and
// one without is judged by its "published" time against the kept time.
Result<Release> acceptRelease(std::string_view manifest, std::string_view signatureFile,
                              std::span<const std::string_view> keys, const KeptRelease& kept = {});

// What fetchRelease trusts. With no keys, manifests are taken as the server
// sends them. With keys, latest.json must come with a signature by one of
// them and must not be older than what was accepted before: the highest
// serial, kept in `serialFile`, and the newest "published" time, kept in
// `publishedFile` (but never later than `now`: a time kept from a clock that
// ran ahead would outdate every right one after it).
struct ReleaseTrust {
  std::span<const std::string_view> keys;
  fs::path publishedFile;  // empty: no time is kept or compared
  fs::path serialFile;     // empty: no serial is kept or compared
  std::string now = {};    // this computer's time as a "published" text; empty: read the clock
};

// GET <baseURL>/latest.json and, with keys, <baseURL>/latest.json.sig
// (signatureMissing, tagged "signature-missing", when there is none), judged
// by acceptRelease. Once `cancelled` is cancelled the request ends at once.
Result<Release> fetchRelease(http::Client& client, std::string_view baseURL, const ReleaseTrust& trust = {},
                             const Cancelled& cancelled = {});

// ---------------------------------------------------------------------------
// Digests, as lower-case hexadecimal text.

std::string sha256Hex(std::string_view data);
std::string sha512Hex(std::string_view data);
// The SHA-512 of a whole regular file; a link is not followed (as
// files::openRegular).
Result<std::string> fileSha512Hex(const fs::path& path);
// True only when the file reads to its end and its SHA-512 equals
// `expected` byte for byte; any open or read failure gives false.
bool verifyFile(const fs::path& path, std::string_view expected);

// ---------------------------------------------------------------------------
// Pack download into the cache.

// Called after every piece received with the bytes held so far (resumed
// bytes included) and the expected size.
using PackProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// The resumable download of the pack at `url` to the cache file `path`.
// Bytes of an unfinished download live in `path` + "." + digest + ".part"
// (a link there is removed, never followed), written as they arrive, and are asked for with a Range request by the
// next attempt or the next run (even after the launcher was killed). Up to
// five attempts of `timing.packAttempt` each; the result is the verified
// pack (at most 20 MiB), also stored at `path`.
Result<std::string> fetchPackStream(http::Client& client, const std::string& url, const fs::path& path,
                                    std::int64_t size, const std::string& digest, const PackProgress& progress,
                                    const Timing& timing = {}, const Cancelled& cancelled = {});

// The status line of the pack download.
std::string packProgressLine(std::int64_t done, std::int64_t total, double elapsedSeconds);

// The pack of `release`: from `cacheDir` when the cached file has the right
// size and digest (no request at all), otherwise downloaded from
// baseURL + File with the progress line sent to `status`.
Result<std::string> downloadPack(http::Client& client, std::string_view baseURL, const fs::path& cacheDir,
                                 const Release& release, const std::function<void(std::string)>& status,
                                 const Timing& timing = {}, const Cancelled& cancelled = {});

// What a step still has to write on the disk: the bytes its files will
// hold, and how many files.
struct DiskNeed {
  std::int64_t bytes = 0;
  std::int64_t files = 0;
};
// The pack download's: nothing when the cache file has the pack's size,
// otherwise the pack less what its part file holds.
DiskNeed packDiskNeed(const fs::path& cacheDir, const Release& release);

// ---------------------------------------------------------------------------
// Pack index ("modrinth.index.json") and its rules.

struct PackFile {
  std::string Path;                           // "path": relative to the game folder
  std::map<std::string, std::string> Hashes;  // "hashes": "sha512" is used
  std::vector<std::string> Downloads;         // "downloads": URLs, preferred first
  std::int64_t FileSize = 0;                  // "fileSize": <= 0 means not compared
};

struct PackIndex {
  std::map<std::string, std::string> Dependencies;  // "dependencies"
  std::vector<PackFile> Files;                      // "files"
};

// Decodes the first JSON value of `text` into `index`: keys present replace
// the fields (dependencies are added to), absent keys leave them as they
// were. A value of the wrong type is a decoding error.
Status decodePackIndexInto(std::string_view text, PackIndex& index);
// "несовместимая сборка" unless the index is for this build's Minecraft and
// NeoForge versions and lists at least one file.
Status checkCompatible(const PackIndex& index);

// `root` joined with `name` when `name` is a clean relative path that stays
// inside `root`: not empty, no backslash, no leading "/", already in clean
// form, and not ".", ".." or below "../". Otherwise the error "unsafe path".
Result<fs::path> safePath(const fs::path& root, std::string_view name);
// The checks of one index file before anything is written, in order: its
// destination through safePath, a path under "mods/" (else "неожиданный
// путь мода", tagged "unexpected-mod-path"), at least one download URL and a
// 128-byte "sha512" (else "нет адреса или хеша мода", tagged
// "no-mod-source-or-hash"). Returns the destination in `gameDir`.
Result<fs::path> checkModFile(const fs::path& gameDir, const PackFile& file);

// ---------------------------------------------------------------------------
// Mod downloads.

// Host name -> host name to try first. Keys are lower case.
using HostAlias = http::HostAlias;
// The public hosts of the game server map to its direct hosts.
inline constexpr std::array<HostAlias, 2> devAliases{{
    {build::primaryHost, build::directHost},
    {build::primaryShortHost, build::directShortHost},
}};

// The candidate URLs in the order they are tried: for each download URL
// whose host is an alias key, the URL on the aliased host (port kept)
// first, then every URL unchanged.
std::vector<std::string> modSources(const std::vector<std::string>& downloads,
                                    std::span<const HostAlias> aliases = devAliases);

// One GET of `url` into `dest` through a files::TempFile beside it: status
// 200, at most 128 MiB, `size` (when > 0) and SHA-512 checked, then renamed.
// A failed or cancelled download leaves no file; a cancelled one ends at
// once, and its error is "загрузка прервалась", tagged "cancelled".
Status downloadMod(http::Client& client, const std::string& url, const fs::path& dest, std::string_view expected,
                   std::int64_t size, const Cancelled& cancelled = {});

// What a fetch is told: the token that stops it, the limits it shares
// with the other fetches of its installation (none when empty), and, when
// given, who is told of each source passed over because it is not https
// and of each attempt's outcome (on the engine's sink thread).
struct FetchContext {
  Cancelled cancelled = {};
  http::Group group = {};
  std::function<void(const std::string& url)> skipped = {};
  std::function<void(const std::string& url, const Status& outcome)> attempted = {};
};

// How fetchMod tries each source: `attempts` times, with a pause of k times
// `pauseStep` after the k-th failed attempt. The installer makes
// modAttemptsPerSource attempts with its Timing's modRetryStep.
struct ModRetry {
  int attempts = modAttemptsPerSource;
  std::chrono::milliseconds pauseStep = Timing{}.modRetryStep;
};

// Fetches one index file into `dest` from its https sources (http::isHttpsURL)
// in modSources order, retried as `retry` says. On failure the last error,
// or "нет доступного источника мода" when no source is https. Once the
// context is cancelled, the transfer in progress or the pause between
// attempts ends at once: "загрузка прервалась", tagged "cancelled".
Status fetchMod(http::Client& client, const PackFile& file, const fs::path& dest, const ModRetry& retry = {},
                const FetchContext& context = {});
// The same, handed to the client's engine, which runs each attempt as its
// limits allow; returns at once. `starting` is asked before each attempt
// starts (on the engine's thread: quick), and false drops the fetch;
// `done` gets the outcome, on the engine's sink thread.
void startFetchMod(http::Client& client, const PackFile& file, const fs::path& dest, const ModRetry& retry,
                   const FetchContext& context, std::function<bool()> starting, std::function<void(Status)> done);

// ---------------------------------------------------------------------------
// The archive.

// A pack archive opened from memory, walked once: its index and its
// override entries in archive order. `bytes` must outlive the object.
class PackArchive {
 public:
  struct Override {
    std::string name;     // the entry name without "overrides/"
    std::uint64_t entry;  // its position in the archive
  };

  static Result<PackArchive> open(std::string_view bytes);
  PackArchive(PackArchive&&) noexcept;
  PackArchive& operator=(PackArchive&&) noexcept;
  ~PackArchive();

  const PackIndex& index() const { return index_; }
  bool hasIndex() const { return hasIndex_; }
  const std::vector<Override>& overrides() const { return overrides_; }
  // The content of an override entry, at most `limit` bytes of it. The
  // bytes inflated by all reads of overrides count together, whatever sizes
  // the archive declares: a read that would take them past 256 MiB fails
  // with "архив сборки: файлы overrides больше 256 МБ", tagged
  // "overrides-too-large".
  Result<std::string> read(const Override& entry, size_t limit = maxPackSize);
  // The content of the entry called exactly `name` (names are unique in an
  // archive that opened), at most `limit` bytes of it; an error tagged
  // "not-found" when there is none.
  Result<std::string> readNamed(std::string_view name, size_t limit) const;

  struct Handle;

 private:
  PackArchive();
  std::unique_ptr<Handle> zip_;
  PackIndex index_;
  bool hasIndex_ = false;
  std::vector<Override> overrides_;
  std::uint64_t overridesRead_ = 0;  // bytes inflated by read()
};

// ---------------------------------------------------------------------------
// Installation.

// installed.json: what the last successful installation wrote or owns.
struct InstallRecord {
  std::string Version;               // "version"
  std::vector<std::string> Managed;  // "managed": sorted by bytes
};
// The file's bytes: two-space indent, one name per line, no final line feed.
std::string encodeInstallRecord(const InstallRecord& record);
// The record of a file's text; an error when it is not such a record.
Result<InstallRecord> decodeInstallRecord(std::string_view text);
// The version the data folder `root` has installed: the record's "version",
// or "" when there is no record or it cannot be read.
std::string installedVersion(const fs::path& root);

// The line that tells the player, before the error of a start that failed
// before anything was moved into the game folder, that the installed
// release `version` is as it was; nothing when `version` is empty (nothing
// installed).
void reportUnchanged(const Reporter& report, std::string_view version);

// File names in the game folder are compared with `sameName`, the rule of
// the file system the game folder is on (the platform's; tests force
// another).
using SameFileName = bool (*)(std::string_view, std::string_view);

// Only the two files the launcher itself maintains afterwards survive a
// reinstall: an override "options.txt" or "servers.dat" is written only
// into a game folder that has no file of that name (by `sameName`).
bool keptWhenPresent(std::string_view name, SameFileName sameName = platform::sameFileName);
// The content of an override entry as the installer writes it, read with
// PackArchive::read: an entry over 20 MiB is refused ("файл сборки больше
// 20 МБ: <name>", tagged "override-too-large") and ends the installation,
// as do overrides that together inflate past 256 MiB.
Result<std::string> overrideContent(PackArchive& archive, const PackArchive::Override& entry);

// Installs the pack into root/"game", all or nothing: checks every index
// file before anything is written, verifies the present mods (in the game
// folder, else in the release's staging folder, datafolder::stagedRelease)
// on every core and fetches what is missing or damaged into staging
// (handed to the client's engine all at once, which runs at most
// maxParallelFetches at once and maxFetchesPerHost from one host;
// maxParallelFetchesOverHttp2 and maxStreamsPerHost once a host answered
// over HTTP/2; on a failure no new fetch starts and the error of the first
// failing file in index order is returned), writes the overrides into
// staging too (an existing "options.txt" or "servers.dat" is left alone).
// Until then the game folder is untouched, and a failure reports "Установленная
// сборка <version> не изменилась." before returning when a release was
// installed. Then it moves the staged files in, each flushed before its
// rename and its folder after, deletes mods the previous installation
// listed and this one does not, replaces root/"installed.json" and removes
// the staging folder. The progress figure only rises and ends at 100. Once
// `cancelled` is cancelled, fetches end at once and nothing is recorded.
Status installPack(http::Client& client, const fs::path& root, const Release& release, std::string_view archive,
                   const Reporter& report, const Timing& timing = {}, const Cancelled& cancelled = {},
                   SameFileName sameName = platform::sameFileName);

// The mods' of the pack `archive` for the game folder `gameDir`: the index
// size of every mod not there at that size (a mod of unknown size counts
// nothing). Fails as the archive fails to open.
Result<DiskNeed> modsDiskNeed(const fs::path& gameDir, std::string_view archive);

// The installed release, kept for the start that the update server gives no
// release to: the manifest it was installed from (root/"installed-release.json",
// as encodeRelease writes it, without its launcher notice: only the newest
// manifest may offer a launcher) and its pack's index, modrinth.index.json
// byte for byte (root/"modrinth.index.json"). Written by installPack just
// before installed.json, the manifest first, each file whole.
Status keepInstalledRelease(const fs::path& root, const Release& release, const PackArchive& archive);

// The release installed in `root` when its files verify against its own
// kept index: installed.json, the kept manifest and the kept index all
// there and readable, the manifest of installed.json's version, the index
// fit for this launcher (checkCompatible, checkModFile) and every mod it
// lists in place with its SHA-512 (of a path listed twice, its last entry).
// Override files are not looked at: they are settings and extras that the
// player and the game change as it runs (options.txt and servers.dat are
// the player's own), and the game starts without any of them, a mod writing
// its defaults for a missing config; a mod missing or changed is what keeps
// it from starting or from joining the server. An installation written
// before these files were kept does not verify.
// Otherwise the error saying what does not verify; once `cancelled` is
// cancelled no more files are read and the error is tagged "cancelled".
Result<Release> verifiedInstalledRelease(const fs::path& root, const Cancelled& cancelled = {});

}  // namespace pack
}  // namespace brisval
