// Pack installation: the ordered steps that turn a verified pack into an
// up-to-date game folder and installed.json.
#include <algorithm>
#include <system_error>

#include "files/files.h"
#include "pack/internal.h"
#include "pack/pack.h"
#include "state/state.h"

namespace brisval::pack {
namespace {

// Only the two files the launcher itself maintains afterwards survive a
// reinstall; every other override is written again.
bool keptWhenPresent(std::string_view name, SameFileName sameName) {
  return sameName(name, "options.txt") || sameName(name, "servers.dat");
}

// Whether a file of that name, by the file system's rule, is in the folder.
bool presentIn(const fs::path& folder, std::string_view name, SameFileName sameName) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (sameName(it->path().filename().string(), name)) return true;
  }
  return false;
}

void reportStatus(const Reporter& report, std::string text) {
  if (report.status) report.status(std::move(text));
}

void reportProgress(const Reporter& report, size_t done, size_t total) {
  if (report.progress) report.progress(static_cast<std::int64_t>(done * 100 / total));
}

// Every index file verified on disk, or fetched; their paths join `managed`.
Status installMods(http::Client& client, const fs::path& gameDir, const PackIndex& index, const Reporter& report,
                   const Timing& timing, std::vector<std::string>& managed) {
  const size_t n = index.Files.size();
  for (size_t i = 0; i < n; ++i) {
    const PackFile& file = index.Files[i];
    auto dest = checkModFile(gameDir, file);
    if (!dest) return dest.error();
    managed.push_back(file.Path);
    if (!verifyFile(*dest, file.Hashes.at("sha512"))) {
      std::string name = lastElement(file.Path);
      reportStatus(report, "Скачиваю мод " + std::to_string(i + 1) + " из " + std::to_string(n) + ": " + name);
      if (auto st = files::makeDirs(dest->parent_path()); !st) return st;
      if (auto st = fetchMod(client, file, *dest, timing); !st) return wrapError(name, st.error());
    }
    reportProgress(report, i + 1, n);
  }
  return {};
}

Status writeOverrides(const PackArchive& archive, const fs::path& gameDir, SameFileName sameName,
                      std::vector<std::string>& managed) {
  for (const auto& entry : archive.overrides()) {
    auto dest = safePath(gameDir, entry.name);
    if (!dest) return dest.error();
    managed.push_back(entry.name);
    if (keptWhenPresent(entry.name, sameName) && presentIn(gameDir, entry.name, sameName)) continue;
    // One byte more than the limit tells a larger entry: writing only its
    // first 20 MiB would leave a damaged file behind a successful install.
    auto content = archive.read(entry, static_cast<size_t>(maxPackSize) + 1);
    if (!content) return content.error();
    if (content->size() > static_cast<size_t>(maxPackSize)) {
      return makeError("файл сборки больше 20 МБ: " + entry.name);
    }
    if (auto st = files::makeDirs(dest->parent_path()); !st) return st;
    if (auto st = files::replaceFile(*dest, *content); !st) return st;
  }
  return {};
}

// Mods the previous installation placed and this one no longer lists. Only
// files under "mods/" are ever deleted; failures are of no consequence.
void removeStaleMods(const fs::path& root, const fs::path& gameDir, const std::vector<std::string>& managed,
                     SameFileName sameName) {
  auto previous = files::readFile(root / "installed.json");
  if (!previous) return;
  auto record = decodeInstallRecord(*previous);
  if (!record) return;
  for (const auto& name : record->Managed) {
    // A mod renamed only in letter case is, on some file systems, the very
    // file just verified.
    bool current = std::any_of(managed.begin(), managed.end(), [&](const std::string& m) { return sameName(m, name); });
    if (current || !name.starts_with("mods/")) continue;
    if (auto path = safePath(gameDir, name)) {
      std::error_code ec;
      fs::remove(*path, ec);
    }
  }
}

}  // namespace

Status installPack(http::Client& client, const fs::path& root, const Release& release, std::string_view archiveBytes,
                   const Reporter& report, const Timing& timing, SameFileName sameName) {
  auto archive = PackArchive::open(archiveBytes);
  if (!archive) return archive.error();
  if (auto st = checkCompatible(archive->index()); !st) return st;

  const fs::path gameDir = root / "game";
  if (auto st = files::makeDirs(gameDir); !st) return st;
  std::vector<std::string> managed;
  if (auto st = installMods(client, gameDir, archive->index(), report, timing, managed); !st) return st;
  if (auto st = writeOverrides(*archive, gameDir, sameName, managed); !st) return st;
  removeStaleMods(root, gameDir, managed, sameName);

  std::sort(managed.begin(), managed.end());
  return files::replaceFile(root / "installed.json", encodeInstallRecord({release.Version, std::move(managed)}));
}

Status installPack(App& app, const Release& release, std::string_view archive) {
  return installPack(*app.client, app.root, release, archive, appReporter(app));
}

}  // namespace brisval::pack
