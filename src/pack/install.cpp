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

// A file of the update waiting in staging and where it goes in the game
// folder.
struct Move {
  fs::path staged;
  fs::path dest;
};

// Every index file verified in the game folder, or verified or fetched in
// `stagedDir` (a download verified there by an earlier try is not fetched
// again); their paths join `managed`, and each staged one that is to
// replace or join the game folder's files joins `moves`. Nothing in the
// game folder is written.
Status stageMods(http::Client& client, const fs::path& gameDir, const fs::path& stagedDir, const PackIndex& index,
                 const Reporter& report, const Timing& timing, const Cancelled& cancelled,
                 std::vector<std::string>& managed, std::vector<Move>& moves) {
  const size_t n = index.Files.size();
  // Every file passes its checks before anything is written.
  std::vector<fs::path> dests;
  std::vector<fs::path> staged;
  for (const PackFile& file : index.Files) {
    auto dest = checkModFile(gameDir, file);
    if (!dest) return dest.error();
    dests.push_back(std::move(*dest));
    staged.push_back(stagedDir / fs::path(file.Path));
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
  // Mods already in place, or already staged, are verified on every core;
  // each one found good moves the progress figure, which only rises. A
  // cancelled installation reads no more files: the fetches below then end
  // it at once.
  InstallProgress progress(n, report);
  enum : char { missing, inPlace, inStaging };
  std::vector<char> found(n, missing);
  parallelFor(n, cores(), [&](size_t i) {
    if (cancelled.cancelled()) return;
    const std::string& sha512 = index.Files[i].Hashes.at("sha512");
    if (superseded[i] || verifyFile(dests[i], sha512)) {
      found[i] = inPlace;
    } else if (verifyFile(staged[i], sha512)) {
      found[i] = inStaging;
    }
    if (found[i] != missing) progress.fileDone();
  });
  std::vector<size_t> fetched;
  for (size_t i = 0; i < n; ++i) {
    if (found[i] == missing) fetched.push_back(i);
    if (found[i] != inPlace) moves.push_back({staged[i], dests[i]});
  }
  return fetchMissing(client, index, staged, fetched, progress, report, timing, cancelled);
}

// The overrides written whole into `stagedDir`/overrides (an existing
// "options.txt" or "servers.dat" of the player's is left alone), each
// joining `moves` and `managed`. Nothing in the game folder is written.
Status stageOverrides(PackArchive& archive, const fs::path& gameDir, const fs::path& stagedDir, SameFileName sameName,
                      std::vector<std::string>& managed, std::vector<Move>& moves) {
  for (const auto& entry : archive.overrides()) {
    auto dest = safePath(gameDir, entry.name);
    if (!dest) return dest.error();
    managed.push_back(entry.name);
    if (keptWhenPresent(entry.name, sameName) && presentIn(gameDir, entry.name, sameName)) continue;
    auto content = overrideContent(archive, entry);
    if (!content) return content.error();
    fs::path staged = stagedDir / "overrides" / fs::path(entry.name);
    if (auto st = files::makeDirs(staged.parent_path()); !st) return st;
    if (auto st = files::replaceFile(staged, *content); !st) return st;
    moves.push_back({std::move(staged), std::move(*dest)});
  }
  return {};
}

// The record the previous installation left, if one can be read.
std::optional<InstallRecord> previousRecord(const fs::path& root) {
  auto text = files::readFile(datafolder::installRecord(root));
  if (!text) return std::nullopt;
  auto record = decodeInstallRecord(*text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

// Mods the previous installation placed and this one no longer lists. Only
// files under "mods/" are ever deleted; failures are of no consequence.
void removeStaleMods(const std::optional<InstallRecord>& previous, const fs::path& gameDir,
                     const std::vector<std::string>& managed, SameFileName sameName) {
  if (!previous) return;
  for (const auto& name : previous->Managed) {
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

// Everything staged moved into the game folder, mods first (an override of
// the same name wins, as it always has), each flushed before its rename and
// its folder after.
Status moveStaged(const std::vector<Move>& moves) {
  for (const Move& move : moves) {
    if (auto st = files::makeDirs(move.dest.parent_path()); !st) return st;
    if (auto st = files::moveSynced(move.staged, move.dest); !st) return st;
  }
  return {};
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

// All or nothing: every new mod and override is first verified or written
// in staging, and the game folder is not touched until all of them are
// there; a failure or a cancel before that leaves it as it was and says
// so. Then the moves, the stale mods' removal and the record.
//
// A crash during the moves leaves some files of the new release in the
// game folder while the record still names the old one. So before the
// first move the record is rewritten with the old version and every file
// of both releases: the next start then installs again, finds the moved
// files good in place and the rest good in staging, moves those and
// removes whatever the record lists that the release it installs does not
// (even when that is a third release), and only then records it.
void reportUnchanged(const Reporter& report, std::string_view version) {
  if (!version.empty()) reportStatus(report, "Установленная сборка " + std::string(version) + " не изменилась.");
}

Status installPack(http::Client& client, const fs::path& root, const Release& release, std::string_view archiveBytes,
                   const Reporter& report, const Timing& timing, const Cancelled& cancelled, SameFileName sameName) {
  const std::optional<InstallRecord> previous = previousRecord(root);
  const fs::path gameDir = datafolder::game(root);
  const fs::path stagedDir = datafolder::stagedRelease(root, release.SHA256);
  std::vector<std::string> managed;
  std::vector<Move> moves;
  std::optional<PackArchive> archive;
  auto staged = [&]() -> Status {
    auto opened = PackArchive::open(archiveBytes);
    if (!opened) return opened.error();
    archive = std::move(*opened);
    if (auto st = checkCompatible(archive->index()); !st) return st;
    if (auto st = files::makeDirs(gameDir); !st) return st;
    if (auto st = stageMods(client, gameDir, stagedDir, archive->index(), report, timing, cancelled, managed, moves);
        !st) {
      return st;
    }
    return stageOverrides(*archive, gameDir, stagedDir, sameName, managed, moves);
  }();
  if (!staged) {
    reportUnchanged(report, previous ? previous->Version : std::string());
    return staged;
  }

  std::sort(managed.begin(), managed.end());
  if (!moves.empty()) {
    InstallRecord during{previous ? previous->Version : std::string(), managed};
    if (previous) during.Managed.insert(during.Managed.end(), previous->Managed.begin(), previous->Managed.end());
    std::sort(during.Managed.begin(), during.Managed.end());
    during.Managed.erase(std::unique(during.Managed.begin(), during.Managed.end()), during.Managed.end());
    if (auto st = files::replaceFile(datafolder::installRecord(root), encodeInstallRecord(during)); !st) return st;
    if (auto st = moveStaged(moves); !st) return st;
  }
  removeStaleMods(previous, gameDir, managed, sameName);
  if (auto st = keepInstalledRelease(root, release, *archive); !st) return st;
  if (auto st = files::replaceFile(datafolder::installRecord(root),
                                   encodeInstallRecord({release.Version, std::move(managed)}));
      !st) {
    return st;
  }
  std::error_code ec;
  fs::remove_all(datafolder::staging(root), ec);  // of no consequence: the next update stages anew
  return {};
}

}  // namespace brisval::pack
