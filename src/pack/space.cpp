// What the pack and its mods still need on the disk, for the check of free
// space before they are downloaded. Sizes only: nothing is read or hashed.
#include <system_error>

#include "pack/internal.h"
#include "pack/pack.h"

namespace brisval::pack {
namespace {

// The size of a regular file at `path` (a link is not followed), or -1.
std::int64_t regularSize(const fs::path& path) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  if (ec || !fs::is_regular_file(status)) return -1;
  auto size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

}  // namespace

DiskNeed packDiskNeed(const fs::path& cacheDir, const Release& release) {
  const fs::path path = cacheDir / lastElement(release.File);
  if (regularSize(path) == release.Size) return {};
  fs::path part = path;
  part += "." + release.SHA256 + ".part";
  const std::int64_t held = regularSize(part);
  return {release.Size - (held > 0 && held <= release.Size ? held : 0), 1};
}

Result<DiskNeed> modsDiskNeed(const fs::path& gameDir, std::string_view archiveBytes) {
  auto archive = PackArchive::open(archiveBytes);
  if (!archive) return archive.error();
  DiskNeed need;
  for (const PackFile& file : archive->index().Files) {
    auto dest = checkModFile(gameDir, file);
    // A file the installer refuses is its to report.
    if (!dest || file.FileSize <= 0 || regularSize(*dest) == file.FileSize) continue;
    need.bytes += file.FileSize;
    ++need.files;
  }
  return need;
}

}  // namespace brisval::pack
