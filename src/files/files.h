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
// file), flushes it to disk, renames it over `path` and flushes the folder.
// On failure the ".new" file may stay; the next replace overwrites it.
Status replaceFile(const fs::path& path, std::string_view data, mode_t mode = 0600);

// One-time backup: writes `data` to `path` + ".partial" (mode 0600), flushes
// it, links it to `path` without ever replacing a file there, removes the
// temporary name and flushes the folder. Gives false (and writes nothing)
// when `path` already exists. A failure leaves no file behind, so an
// existing `path` is always a whole backup.
Result<bool> createExclusive(const fs::path& path, std::string_view data);

// Creates the folder and its missing parents with mode 0700; existing folders
// keep their permissions.
Status makeDirs(const fs::path& path);

}  // namespace brisval::files
