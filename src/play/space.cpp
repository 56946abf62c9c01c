// The free-space stage: before the pack and before its mods are
// downloaded, the data folder's disk must hold what they still need, so a
// full disk is said plainly instead of by a failing write.
#include <fmt/core.h>

#include "files/files.h"
#include "play/play.h"

namespace brisval::play {
namespace {

// Above the files' own sizes: a file takes whole blocks (4 KiB on ext4,
// APFS and tmpfs), and beside the files the installation writes its
// records, the pack's override files (our packs carry a few small ones:
// options.txt, servers.dat, configurations) and the first lines of the
// launcher's and the tool's logs. 10 MB covers those many times over and
// still lets a nearly full disk of a few gigabytes be used to its end.
constexpr std::int64_t marginBytes = 10'000'000;
constexpr std::int64_t blockBytes = 4096;

// The megabyte of the players' file managers: GNOME Files and the macOS
// Finder count 1,000,000 bytes to "МБ" (KDE's Dolphin, which counts
// 1,048,576, says "МиБ"), so the figures read as what the player sees
// when freeing space.
constexpr std::int64_t megabyte = 1'000'000;

}  // namespace

Status checkFreeSpace(const std::filesystem::path& folder, const pack::DiskNeed& need) {
  if (need.bytes <= 0) return {};
  auto free = files::freeBytes(folder);
  // A disk that cannot be asked is left to the writes to judge.
  if (!free) return {};
  const std::int64_t needed = need.bytes + need.files * blockBytes + marginBytes;
  if (static_cast<std::uint64_t>(needed) <= *free) return {};
  // What is needed rounds up and what is free rounds down: freeing the
  // figures shown is always enough.
  return makeError(fmt::format("Недостаточно места на диске: нужно {} МБ, свободно {} МБ. Освободи место и нажми "
                               "«Играть» снова.",
                               (needed + megabyte - 1) / megabyte, *free / static_cast<std::uint64_t>(megabyte)),
                   errorkind::diskFull);
}

Status sayDiskFull(Status step) {
  if (step || !hasKind(step.error(), errorkind::diskFull)) return step;
  return wrapError("На диске закончилось место", step.error());
}

}  // namespace brisval::play
