// The play button: the play task, which brings the
// pack up to the current release (or, when the update server gives none,
// starts the installed release whose files verify), migrates the game's
// files, asks for the microphone, picks the server address and runs the game
// tool until the game closes. Strictly one stage after the other; the first
// failure ends the run.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/reporter.h"
#include "core/result.h"
#include "pack/pack.h"
#include "state/state.h"
#include "tasks/tasks.h"
#include "tool/tool.h"

namespace brisval::play {

// Starts the play task on `tasks` with the player's mode and nick (already
// checked); false when a task runs already. An admitted start takes the
// settings (the memory setting kept as it is) and saves them before it runs.
bool startPlay(App& app, tasks::Tasks& tasks, Config wanted);

// The play task's body: runGame, then the final status line of a game that
// closed. `stopping` tells that the launcher is closing.
Result<std::string> playTask(App& app, const Config& settings, const pack::Cancelled& stopping);

// The pipeline: the stages below, one after the other, and what each gives
// written into App here and nowhere else (the release's notice, the
// installed version, the game's run record; the addresses and their lines
// through reach, their one owner). Returns after the game tool has exited or
// a stage failed. A launcher that is closing stops fetching mods; the other
// stages go on, and a game is waited for.
Status runGame(App& app, const Config& settings, const pack::Cancelled& stopping);

// What the stages take from the launcher, fixed for one run: the shared
// client, the data folder, the extracted tool, whether the launcher is
// closing, and where to report: `report(kind)` gives the task's one reporter
// with its download lines of `kind`.
struct Road {
  http::Client& client;
  std::filesystem::path root;
  tool::Tool tool;
  pack::Cancelled stopping;
  std::function<Reporter(StatusKind downloads)> report;
};

// The play and sign-in tasks' binding of the reporter to App: status lines
// and the progress figure into the record, download lines of `downloads`.
Reporter appReporter(App& app, StatusKind downloads = StatusKind::modDownload);
// The road of a run on `app`.
Road appRoad(App& app, const pack::Cancelled& stopping = {});

// The pack's stages: the build's update URL and keys, the data folder (its
// "release-published", cache and game folders); the mods stop downloading
// once the road's `stopping` says so.
Result<pack::Release> fetchRelease(const Road& road);
Result<std::string> downloadPack(const Road& road, const pack::Release& release);
Status installPack(const Road& road, const pack::Release& release, std::string_view archive);

// The free-space stage: fails with the player's text when the disk of
// `folder` has less room than `need` plus a margin. A disk that cannot be
// asked passes.
Status checkFreeSpace(const std::filesystem::path& folder, const pack::DiskNeed& need);
// A step that failed on a full disk, said so: "На диске закончилось место: "
// and the step's error; any other outcome as it was.
Status sayDiskFull(Status step);

// When the release check failed with `failure`: the installed release to
// start instead, as pack::verifiedInstalledRelease finds it, with the line
// that says so ("Сервер обновлений недоступен: <failure's text>. Запускаю
// установленную сборку <version>."). Every failure of the update server to
// give an acceptable release falls back; a cancel (the launcher closing)
// does not, nor does an installation that does not verify. An error means
// that the start ends with `failure`.
Result<pack::Release> installedInstead(const Road& road, const Error& failure);

// The game tool's command line for a start: 17 arguments, 18 in Microsoft
// mode. Fails when `address` is not host:port.
Result<std::vector<std::string>> gameArguments(const std::filesystem::path& root, const Config& settings,
                                               std::string_view address);

}  // namespace brisval::play
