// The player's own folders as the system names them. Linux: the XDG base
// directory rule; macOS: the Library folder in the home folder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"

namespace brisval::platform {

// Reads one environment variable; nothing when it is not set.
using Environment = std::function<std::optional<std::string>(const char* name)>;

// The per-user configuration folder, where programs keep their settings
// and data (Linux: $XDG_CONFIG_HOME when it is an absolute path, otherwise
// .config in the home folder; macOS: Library/Application Support in the
// home folder). An error when the environment names no home
// folder. Not created here.
Result<std::filesystem::path> userConfigFolder(const Environment& env);

}  // namespace brisval::platform
