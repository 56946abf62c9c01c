// The play button: the play task, which brings the
// pack up to the current release, migrates the game's files, asks for the
// microphone, picks the server address and runs the game tool until the game
// closes. Strictly one stage after the other; the first failure ends the run.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "pack/pack.h"
#include "state/state.h"
#include "tasks/tasks.h"

namespace brisval::play {

// Starts the play task on `tasks` with the player's mode and nick (already
// checked); false when a task runs already. An admitted start takes the
// settings (the memory setting kept as it is) and saves them before it runs.
bool startPlay(App& app, tasks::Tasks& tasks, Config wanted);

// The play task's body: runGame, then the final status line of a game that
// closed. `stopping` tells that the launcher is closing.
Result<std::string> playTask(App& app, const Config& settings, const pack::Cancelled& stopping);

// The pipeline. Returns after the game tool has exited or a stage failed.
// A launcher that is closing stops fetching mods; the other stages go on,
// and a game is waited for.
Status runGame(App& app, const Config& settings, const pack::Cancelled& stopping);

// The pack's steps applied to the launcher: the build's update URL and
// keys, the data folder (its "release-published", cache and game folders),
// the shared client, the status line and the progress figure; the mods stop
// downloading once `stopping` says so.
pack::Reporter appReporter(App& app);
Result<pack::Release> fetchRelease(App& app, const pack::Cancelled& stopping = {});
Result<std::string> downloadPack(App& app, const pack::Release& release, const pack::Cancelled& stopping = {});
Status installPack(App& app, const pack::Release& release, std::string_view archive,
                   const pack::Cancelled& stopping = {});

// The game tool's command line for a start: 17 arguments, 18 in Microsoft
// mode. Fails when `address` is not host:port.
Result<std::vector<std::string>> gameArguments(const std::filesystem::path& root, const Config& settings,
                                               std::string_view address);

}  // namespace brisval::play
