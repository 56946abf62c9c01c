// Game client setup before each start: the server address remembered from
// the last good start, the game's server list (servers.dat), its options
// (options.txt) and the microphone permission. Every function takes the data
// folder and reports through a Reporter; none knows the launcher's state. The game's files belong to the player: every
// change is exact, keeps a one-time backup of the old content, and replaces the file in one rename, so a crash leaves
// either the old or the new file.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/reporter.h"
#include "core/result.h"

namespace brisval::clientsetup {

// ---- Server address ----

// The game server address the last good start reached and remembered in
// network/server-address, or "" when there is none (an unreadable file counts
// as none). The address choice (reach) takes it once at start-up and tries it
// first; the support report names it.
std::string rememberedServerAddress(const std::filesystem::path& root);

// ---- Server list (game/servers.dat) ----

// One NBT string tag: 0x08, the name's length (2 bytes, big-endian), the name,
// the value's length (2 bytes), the value. Both must be shorter than 64 KiB.
std::string nbtStringTag(std::string_view name, std::string_view value);

// Entries named by one of the older server names get the current name. Data
// that is not an uncompressed NBT document comes back unchanged.
std::string updatedServerList(std::string_view data);

// Entries holding one of the launcher's known addresses (the built-in ones,
// then every word of `previous`, the old content of network/last-address)
// get `address`. Data that is not an uncompressed NBT document comes back
// unchanged.
std::string localServerList(std::string_view data, std::string_view previous, std::string_view address);

// Renames the launcher's entries in game/servers.dat, once, keeping the old
// file as servers.dat.before-1.0.1. A missing list is not an error.
Status migrateServerList(const std::filesystem::path& root);

// Points the launcher's entries in game/servers.dat at `address` (backup
// servers.dat.before-1.1.0) and records it in network/last-address.
Status setLocalServerAddress(const std::filesystem::path& root, std::string_view address);

// ---- Options (game/options.txt) ----

// The options text with a render distance of 8 raised to 16 and the backpack
// management key moved off V to the first free of K, J and U. The very same
// bytes when nothing needs a change.
std::string updatedClientOptions(std::string_view data);

// Applies updatedClientOptions to game/options.txt once per data folder,
// keeping the old file as options.txt.before-1.0.1, then writes the marker
// client-defaults-1.0.1. A missing options file is an error, so the next
// start tries again.
Status migrateClientOptions(const std::filesystem::path& root);

// ---- Microphone ----

// The two questions the system answers about microphone access, with the
// values of platform/microphone.h. Tests replace them.
struct MicrophoneAccess {
  std::function<int()> status;   // the current permission, never asks
  std::function<int()> request;  // asks the player when still undecided
};

// The platform's own answers.
MicrophoneAccess systemMicrophone();

// Asks for microphone access and tells the player the outcome in the status
// line. A refusal is not an error (the game runs without voice chat); a
// program without a microphone usage description is.
Status prepareMicrophone(const Reporter& report, const MicrophoneAccess& microphone = systemMicrophone());

}  // namespace brisval::clientsetup
