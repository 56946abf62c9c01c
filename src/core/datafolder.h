// The data folder's layout: every file and folder the launcher keeps there,
// named in one place. Each takes the data folder and gives the path within
// it; what a file holds is told by the module that reads and writes it.
#pragma once

#include <filesystem>
#include <string>

namespace brisval::datafolder {

namespace fs = std::filesystem;

// The player's settings (state).
inline fs::path config(const fs::path& root) {
  return root / "config.json";
}
// What the last installation wrote or owns (pack).
inline fs::path installRecord(const fs::path& root) {
  return root / "installed.json";
}
// The installed release as it was accepted, and its pack's index
// (modrinth.index.json byte for byte), written just before installed.json:
// what starting the installed release needs when the update server gives
// no release (pack).
inline fs::path installedRelease(const fs::path& root) {
  return root / "installed-release.json";
}
inline fs::path installedIndex(const fs::path& root) {
  return root / "modrinth.index.json";
}
// The newest "published" time of a release seen, against replayed manifests
// (pack).
inline fs::path releasePublished(const fs::path& root) {
  return root / "release-published";
}
// The highest serial of a release seen, against replayed manifests (pack).
inline fs::path releaseSerial(const fs::path& root) {
  return root / "release-serial";
}
// Marks that the client's option defaults were applied once (clientsetup).
inline fs::path clientDefaultsMarker(const fs::path& root) {
  return root / "client-defaults-1.0.1";
}

// The game's own folder, which the pack installs into.
inline fs::path game(const fs::path& root) {
  return root / "game";
}
inline fs::path serverList(const fs::path& root) {
  return game(root) / "servers.dat";
}
inline fs::path clientOptions(const fs::path& root) {
  return game(root) / "options.txt";
}

// The downloaded packs and the game tool's version lists.
inline fs::path cache(const fs::path& root) {
  return root / "cache";
}
// The game tool's temporary folder.
inline fs::path toolTemp(const fs::path& root) {
  return cache(root) / "tmp";
}

// Where an update's mods are downloaded and verified before any of them
// reaches the game folder (pack): one folder per release, named by its
// pack's SHA-256, laid out as the game folder ("mods/<name>.jar"). It goes
// once an installation has been recorded.
inline fs::path staging(const fs::path& root) {
  return cache(root) / "staging";
}
inline fs::path stagedRelease(const fs::path& root, const std::string& packDigest) {
  return staging(root) / packDigest;
}

// The game tool's main folder and its Microsoft account store.
inline fs::path runtime(const fs::path& root) {
  return root / "runtime";
}
inline fs::path accountStore(const fs::path& root) {
  return runtime(root) / "portablemc_msa.json";
}

// What the last good start learned about the network, for the next run
// (reach, clientsetup).
inline fs::path network(const fs::path& root) {
  return root / "network";
}
// The game server the last start reached.
inline fs::path serverAddress(const fs::path& root) {
  return network(root) / "server-address";
}
// The voice-chat server the last start's release named; read once at
// start-up (reach).
inline fs::path voiceAddress(const fs::path& root) {
  return network(root) / "voice-address";
}
// The addresses the launcher last wrote into the game's server list.
inline fs::path lastAddress(const fs::path& root) {
  return network(root) / "last-address";
}

}  // namespace brisval::datafolder
