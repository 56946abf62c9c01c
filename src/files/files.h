// Small file operations shared by the whole launcher. Every replacement of a
// file goes through replaceFile, so a crash or a full disk leaves either the
// old or the new content, never half of one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "core/result.h"

namespace brisval::files {

namespace fs = std::filesystem;

// The whole file. A missing file is an error tagged "not-found".
Result<std::string> readFile(const fs::path& path);

// Creates or truncates `path` with `mode` (for a new file) and writes `data`.
Status writeFile(const fs::path& path, std::string_view data, mode_t mode = 0600);

// Safe replace: writes `data` completely to `path` + ".new" (mode for a new
// file), flushes it to disk and renames it over `path`. On failure the
// ".new" file may stay; the next replace overwrites it.
Status replaceFile(const fs::path& path, std::string_view data, mode_t mode = 0600);

// One-time backup: creates `path` exclusively with mode 0600 and writes
// `data`. Gives false (and writes nothing) when the file already exists.
Result<bool> createExclusive(const fs::path& path, std::string_view data);

// Creates the folder and its missing parents with mode 0700; existing folders
// keep their permissions.
Status makeDirs(const fs::path& path);

}  // namespace brisval::files
