// The support report: a plain-text summary of this launcher and its last
// start that a player can copy from the details dialog and send to whoever
// runs the server. It names what helps to find a fault and nothing that
// must stay with the player: no token, no account data, no path above the
// data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "state/state.h"

namespace brisval::report {

// Bytes and files under a folder, symbolic links not followed; unreadable
// parts are left out. A missing folder counts as empty.
struct FolderSize {
  std::uintmax_t bytes = 0;
  std::uintmax_t files = 0;
};
FolderSize folderSize(const std::filesystem::path& folder);

// The report's text, read from `app` under one hold of its lock and from the
// data folder, with every secret the launcher knows of removed: by value,
// in any letter case where case does not make the secret, and paths also
// percent-encoded. Every value and heading stays on its line
// (text::showable); only the quoted parts of the last run's files have lines
// of their own.
std::string supportReport(const App& app);

}  // namespace brisval::report
