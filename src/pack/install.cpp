// Pack installation: the ordered steps that turn a verified pack into an
// up-to-date game folder and installed.json.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <optional>
#include <system_error>
#include <thread>

#include "core/datafolder.h"
#include "core/joining_thread.h"
#include "files/files.h"
#include "pack/internal.h"
#include "pack/pack.h"

namespace brisval::pack {
namespace {

// Whether a file of that name, by the file system's rule, is in the folder.
bool presentIn(const fs::path& folder, std::string_view name, SameFileName sameName) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (sameName(it->path().filename().string(), name)) return true;
  }
  return false;
}

// The installer's one way of running work on several threads: `worker` on
// `threads` threads, this one among them, until every one has returned.
void runWorkers(size_t threads, const std::function<void()>& worker) {
  if (threads == 0) return;
  std::vector<JoiningThread> pool;
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
}

// Runs `work(i)` for every i below `count` on up to `threads` threads.
void parallelFor(size_t count, size_t threads, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  runWorkers(std::min(threads, count), [&] {
    for (size_t i; (i = next.fetch_add(1)) < count;) work(i);
  });
}

// The progress figure of one installation: the index files found good in
// place or fetched, out of all of them, reported under one lock from
// whichever thread finished a file, so that it only rises.
class InstallProgress {
 public:
  InstallProgress(size_t total, const Reporter& report) : total_(total), report_(report) {}

  void fileDone() {
    std::lock_guard lock(mu_);
    ++done_;
    if (report_.progress) report_.progress(static_cast<std::int64_t>(done_ * 100 / total_));
  }

 private:
  std::mutex mu_;
  size_t done_ = 0;
  const size_t total_;
  const Reporter& report_;
};

size_t cores() {
  return std::max<size_t>(1, std::thread::hardware_concurrency());
}

// The fetches of one installation, all handed to the client's engine at
// once, which starts them in index order as the limits allow; this thread
// only waits for their outcomes. What the player sees (the status line
// naming each mod as it starts, a progress figure that only rises) is
// reported under one lock.
Status fetchMissing(http::Client& client, const PackIndex& index, const std::vector<fs::path>& dests,
                    const std::vector<size_t>& missing, InstallProgress& progress, const Reporter& report,
                    const Timing& timing, const Cancelled& cancelled) {
  const size_t n = index.Files.size();
  FetchContext context{cancelled, http::makeGroup({maxFetchesPerHost, maxStreamsPerHost, maxParallelFetches,
                                                   maxParallelFetchesOverHttp2})};
  std::mutex mu;  // guards the fields below and the reporting
  std::condition_variable ended;
  size_t left = missing.size();
  bool stopped = false;
  std::vector<char> begun(n, 0);
  std::optional<std::pair<size_t, Error>> failure;
  auto fail = [&](size_t i, const Error& error) {
    stopped = true;
    // The first failing file in index order is the one to report, whatever
    // the order in which the transfers ended.
    if (!failure || i < failure->first) failure.emplace(i, wrapError(lastElement(index.Files[i].Path), error));
  };
  for (size_t i : missing) {
    if (auto made = files::makeDirs(dests[i].parent_path()); !made) {
      std::lock_guard lock(mu);
      fail(i, made.error());
      --left;
      continue;
    }
    // A file begins once: after a failure no new file begins, retries of
    // one that has go on.
    auto starting = [&, i] {
      std::lock_guard lock(mu);
      if (begun[i]) return true;
      if (stopped) return false;
      begun[i] = 1;
      std::string line = "Скачиваю мод " + std::to_string(i + 1) + " из " + std::to_string(n) + ": " +
                         lastElement(index.Files[i].Path);
      if (report.downloadStatus) {
        report.downloadStatus(std::move(line));
      } else if (report.status) {
        report.status(std::move(line));
      }
      return true;
    };
    auto done = [&, i](const Status& fetched) {
      // Told under the lock: once the last one is told, this function may
      // return and its lock and condition go.
      std::lock_guard lock(mu);
      // A file that never began was dropped (after a failure, or as the
      // launcher closes), unless it failed on its own, as without sources.
      if (fetched) {
        progress.fileDone();
      } else if (begun[i] || !hasKind(fetched.error(), errorkind::cancelled)) {
        fail(i, fetched.error());
      }
      --left;
      ended.notify_all();
    };
    startFetchMod(client, index.Files[i], dests[i], {modAttemptsPerSource, timing.modRetryStep}, context,
                  std::move(starting), std::move(done));
  }
  std::unique_lock lock(mu);
  ended.wait(lock, [&] { return left == 0; });
  if (failure) return failure->second;
  if (cancelled.cancelled()) return makeError("установка прервана: лаунчер закрывается", errorkind::cancelled);
  return {};
}

// Every index file verified on disk, or fetched; their paths join `managed`.
Status installMods(http::Client& client, const fs::path& gameDir, const PackIndex& index, const Reporter& report,
                   const Timing& timing, const Cancelled& cancelled, std::vector<std::string>& managed) {
  const size_t n = index.Files.size();
  // Every file passes its checks before anything is written.
  std::vector<fs::path> dests;
  for (const PackFile& file : index.Files) {
    auto dest = checkModFile(gameDir, file);
    if (!dest) return dest.error();
    dests.push_back(std::move(*dest));
    managed.push_back(file.Path);
  }
  // A path listed twice is one file: only its last entry decides what it
  // holds, as if the entries were installed one after another.
  std::vector<bool> superseded(n, false);
  {
    std::map<fs::path, size_t> last;
    for (size_t i = 0; i < n; ++i) {
      if (auto [it, fresh] = last.try_emplace(dests[i], i); !fresh) {
        superseded[it->second] = true;
        it->second = i;
      }
    }
  }
  // Mods already in place are verified on every core; each one found good
  // moves the progress figure, which only rises. A cancelled installation
  // reads no more files: the fetches below then end it at once.
  InstallProgress progress(n, report);
  std::vector<char> present(n, 0);
  parallelFor(n, cores(), [&](size_t i) {
    if (cancelled.cancelled()) return;
    present[i] = superseded[i] || verifyFile(dests[i], index.Files[i].Hashes.at("sha512"));
    if (present[i]) progress.fileDone();
  });
  std::vector<size_t> missing;
  for (size_t i = 0; i < n; ++i) {
    if (!present[i]) missing.push_back(i);
  }
  return fetchMissing(client, index, dests, missing, progress, report, timing, cancelled);
}

Status writeOverrides(PackArchive& archive, const fs::path& gameDir, SameFileName sameName,
                      std::vector<std::string>& managed) {
  for (const auto& entry : archive.overrides()) {
    auto dest = safePath(gameDir, entry.name);
    if (!dest) return dest.error();
    managed.push_back(entry.name);
    if (keptWhenPresent(entry.name, sameName) && presentIn(gameDir, entry.name, sameName)) continue;
    auto content = overrideContent(archive, entry);
    if (!content) return content.error();
    if (auto st = files::makeDirs(dest->parent_path()); !st) return st;
    if (auto st = files::replaceFile(*dest, *content); !st) return st;
  }
  return {};
}

// Mods the previous installation placed and this one no longer lists. Only
// files under "mods/" are ever deleted; failures are of no consequence.
void removeStaleMods(const fs::path& root, const fs::path& gameDir, const std::vector<std::string>& managed,
                     SameFileName sameName) {
  auto previous = files::readFile(datafolder::installRecord(root));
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

bool keptWhenPresent(std::string_view name, SameFileName sameName) {
  return sameName(name, "options.txt") || sameName(name, "servers.dat");
}

Result<std::string> overrideContent(PackArchive& archive, const PackArchive::Override& entry) {
  // One byte more than the limit tells a larger entry: writing only its
  // first 20 MiB would leave a damaged file behind a successful install.
  auto content = archive.read(entry, static_cast<size_t>(maxPackSize) + 1);
  if (!content) return content.error();
  if (content->size() > static_cast<size_t>(maxPackSize)) {
    return makeError("файл сборки больше 20 МБ: " + entry.name, errorkind::overrideTooLarge);
  }
  return content;
}

std::string installedVersion(const fs::path& root) {
  auto text = files::readFile(datafolder::installRecord(root));
  if (!text) return {};
  auto record = decodeInstallRecord(*text);
  return record ? record->Version : "";
}

Status installPack(http::Client& client, const fs::path& root, const Release& release, std::string_view archiveBytes,
                   const Reporter& report, const Timing& timing, const Cancelled& cancelled, SameFileName sameName) {
  auto archive = PackArchive::open(archiveBytes);
  if (!archive) return archive.error();
  if (auto st = checkCompatible(archive->index()); !st) return st;

  const fs::path gameDir = datafolder::game(root);
  if (auto st = files::makeDirs(gameDir); !st) return st;
  std::vector<std::string> managed;
  if (auto st = installMods(client, gameDir, archive->index(), report, timing, cancelled, managed); !st) return st;
  if (auto st = writeOverrides(*archive, gameDir, sameName, managed); !st) return st;
  removeStaleMods(root, gameDir, managed, sameName);

  std::sort(managed.begin(), managed.end());
  if (auto st = keepInstalledRelease(root, release, *archive); !st) return st;
  return files::replaceFile(datafolder::installRecord(root),
                            encodeInstallRecord({release.Version, std::move(managed)}));
}

}  // namespace brisval::pack
