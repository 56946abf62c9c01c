// The installed release kept beside installed.json, and its verification
// against its own index: what a start needs when the update server gives no
// release.
#include <map>

#include "core/datafolder.h"
#include "files/files.h"
#include "pack/pack.h"

namespace brisval::pack {

Status keepInstalledRelease(const fs::path& root, const Release& release, const PackArchive& archive) {
  auto index = archive.readNamed("modrinth.index.json", maxIndexBytes);
  if (!index) return index.error();
  Release kept = release;
  kept.LauncherVersion.clear();
  kept.LauncherURL.clear();
  const std::string manifest = encodeRelease(kept);
  // Renamed in this order, and installed.json after them: a run cut short
  // in between leaves a kept manifest of another version than installed.json
  // names, which does not verify, or one of the same version whose mods are
  // checked against whichever index is kept.
  const files::Replacement written[] = {{datafolder::installedRelease(root), manifest},
                                        {datafolder::installedIndex(root), *index}};
  return files::replaceFiles(written);
}

Result<Release> verifiedInstalledRelease(const fs::path& root, const Cancelled& cancelled) {
  const std::string version = installedVersion(root);
  if (version.empty()) return makeError("сборка не установлена", errorkind::notFound);
  auto manifest = files::readFile(datafolder::installedRelease(root));
  if (!manifest) return manifest.error();
  auto release = decodeRelease(*manifest);
  if (!release) return release.error();
  if (release->Version != version) {
    return makeError("сохранённый манифест сборки " + release->Version + " не той версии, что установлена: " + version);
  }
  auto text = files::readFile(datafolder::installedIndex(root));
  if (!text) return text.error();
  if (text->size() > maxIndexBytes) return makeError("сохранённый индекс сборки больше 2 МБ");
  PackIndex index;
  RETURN_IF_ERROR(decodePackIndexInto(*text, index));
  RETURN_IF_ERROR(checkCompatible(index));
  // Of a path listed twice only the last entry decides what it holds, as
  // when it was installed.
  const fs::path gameDir = datafolder::game(root);
  std::map<fs::path, std::string> expected;
  for (const PackFile& file : index.Files) {
    auto dest = checkModFile(gameDir, file);
    if (!dest) return dest.error();
    expected[*dest] = file.Hashes.at("sha512");
  }
  for (const auto& [path, sha512] : expected) {
    if (cancelled.cancelled()) return makeError("проверка сборки прервана", errorkind::cancelled);
    if (!verifyFile(path, sha512)) return makeError("мод отсутствует или изменён: " + path.filename().string());
  }
  return release;
}

}  // namespace brisval::pack
