// How a child program is told where its per-user cache lives. Linux: the
// XDG base-directory variable, which the game tool's cache follows; macOS:
// nothing moves it (toolenv_macos.cpp says why).
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace brisval::platform {

// The environment entries ("NAME", "value") that make a child keep its
// per-user cache under `folder` instead of the player's own cache folder.
// Every entry named here replaces the inherited one.
std::vector<std::pair<std::string, std::string>> cacheFolderEnvironment(const std::filesystem::path& folder);

}  // namespace brisval::platform
