// The migrations of the game's own files. Order matters for the player's
// safety: the one-time backup comes first, then the safe replace of the file,
// and only then the record that the change happened.
#include <sys/stat.h>
#include <cerrno>
#include <filesystem>
#include <optional>

#include "clientsetup/clientsetup.h"
#include "core/datafolder.h"
#include "files/files.h"

namespace brisval::clientsetup {
namespace {

namespace fs = std::filesystem;

fs::path withSuffix(fs::path path, std::string_view suffix) {
  path += suffix;
  return path;
}

// Keeps `content` beside `file` under the backup suffix, unless a backup is
// there already: it holds older content and is never overwritten.
Status backUp(const fs::path& file, std::string_view suffix, std::string_view content) {
  auto created = files::createExclusive(withSuffix(file, suffix), content);
  if (!created) return created.error();
  return {};
}

// A game file that is a symbolic link (the player's own, to share the file
// between games, or one a mod planted) is left alone: the launcher never
// writes through a link, and refusing to start would lock the player out
// until the link is gone. The game itself follows it as before.
bool leftAlone(const Error& error) {
  return hasKind(error, errorkind::symbolicLink);
}

// The file's content, or nothing when it does not exist or is left alone.
Result<std::optional<std::string>> readIfPresent(const fs::path& path) {
  auto content = files::readFile(path);
  if (content) return std::optional<std::string>(std::move(*content));
  if (hasKind(content.error(), errorkind::notFound) || leftAlone(content.error())) {
    return std::optional<std::string>();
  }
  return content.error();
}

}  // namespace

Status migrateServerList(const fs::path& root) {
  const fs::path path = datafolder::serverList(root);
  auto before = readIfPresent(path);
  if (!before) return before.error();
  if (!*before) return {};
  std::string after = updatedServerList(**before);
  if (after == **before) return {};
  if (auto st = backUp(path, ".before-1.0.1", **before); !st) return st;
  return files::replaceFile(path, after);
}

Status setLocalServerAddress(const fs::path& root, std::string_view address) {
  const fs::path lastAddress = datafolder::lastAddress(root);
  if (auto st = files::makeDirs(lastAddress.parent_path()); !st) return st;
  auto previous = readIfPresent(lastAddress);
  if (!previous) return previous.error();
  const std::string previousText = previous->value_or("");

  const fs::path path = datafolder::serverList(root);
  auto before = readIfPresent(path);
  if (!before) return before.error();
  if (*before) {
    std::string after = localServerList(**before, previousText, address);
    if (after != **before) {
      if (auto st = backUp(path, ".before-1.1.0", **before); !st) return st;
      // Until the list is replaced, both the new address and the older ones
      // count as the launcher's own: a crash in between leaves entries that
      // the next start still recognises, whichever file content survived.
      std::string both = std::string(address) + "\n" + previousText;
      if (auto st = files::replaceFile(lastAddress, both); !st) return st;
      if (auto st = files::replaceFile(path, after); !st) return st;
    }
  }
  return files::replaceFile(lastAddress, address);
}

Status migrateClientOptions(const fs::path& root) {
  const fs::path marker = datafolder::clientDefaultsMarker(root);
  struct stat info {};
  if (::stat(marker.c_str(), &info) == 0) return {};  // applied once already
  if (errno != ENOENT) return systemError("stat " + marker.string(), errno);

  const fs::path path = datafolder::clientOptions(root);
  auto before = files::readFile(path);
  // Not marked as applied: once the link is replaced by a file, it is.
  if (!before && leftAlone(before.error())) return {};
  if (!before) return before.error();
  std::string after = updatedClientOptions(*before);
  if (after != *before) {
    if (auto st = backUp(path, ".before-1.0.1", *before); !st) return st;
    if (auto st = files::replaceFile(path, after); !st) return st;
  }
  return files::writeFile(marker, "applied\n");
}

}  // namespace brisval::clientsetup
