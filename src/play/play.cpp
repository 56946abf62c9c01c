#include "play/play.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "build_config.h"
#include "clientsetup/clientsetup.h"
#include "core/datafolder.h"
#include "diagnosis/diagnosis.h"
#include "files/files.h"
#include "platform/memory.h"
#include "reach/reach.h"
#include "serveraddr/serveraddr.h"
#include "tool/tool.h"
#include "updatenotice/updatenotice.h"

namespace brisval::play {
namespace {

// The time that every file written on the disk of `folder` from now on
// carries at least. File times come from a coarser clock than the process's
// (a kernel tick on Linux, a whole second on some Mac disks), so a file
// written just after reading the process's clock can carry an earlier time;
// the time of a file written now is the one to compare with.
std::filesystem::file_time_type fileClockNow(const std::filesystem::path& folder) {
  std::filesystem::path marker = folder / "run-started";
  std::error_code ec;
  if (files::makeDirs(folder) && files::writeFile(marker, "1")) {
    auto written = std::filesystem::last_write_time(marker, ec);
    if (!ec) return written;
  }
  return std::filesystem::file_time_type::clock::now() - std::chrono::seconds(2);
}

// The voice chat's server, checked once the game server is chosen. The game
// plays without voice, so a silent server never stops the start: the player
// gets one line that says what to do about it.
void checkVoice(App& app, const Reporter& report, std::string_view named, std::string_view gameAddress) {
  auto check = reach::checkVoice(app, named, gameAddress);
  if (check.address.empty() || check.roundTrip) return;
  reportStatus(report,
               fmt::format("Голосовой чат не отвечает. Игра запустится, но голосовой чат в ней работать не будет. "
                           "Сообщи администратору сервера, что на нём должен быть открыт UDP-порт {}.",
                           check.port()));
}

diagnosis::Facts computerFacts(const Config& settings) {
  return {settings.MemoryGB, platform::physicalMemoryBytes()};
}

// How the game's end reads once the files of its run are looked at: a game
// that wrote a crash report or whose JVM wrote a fatal error log crashed,
// whatever the tool said; a failed game gets the cause in plain Russian
// after its error; and the details dialog names the files, which `record`
// keeps for the support report (nothing when the game never started).
struct GameEnd {
  Status ended;
  std::optional<GameRunRecord> record;
};

GameEnd explainGameEnd(const Road& road, const Config& settings, Status ended, const tool::GameRun& run,
                       std::filesystem::file_time_type since) {
  if (!run.pid) return {std::move(ended), std::nullopt};  // the game never started: the tool's own error says why
  const Reporter report = road.report(StatusKind::stage);
  auto files = diagnosis::collectRunFiles(datafolder::game(road.root), run.pid, since, run.errorTail);
  std::string cause;
  if (!ended || files.crashed()) cause = diagnosis::diagnose(files, computerFacts(settings));
  // A file's line may quote a secret; what speaks of one is not shown.
  if (!tool::showable(cause, cause.size())) cause.clear();
  if (!files.crashReportName.empty()) {
    reportStatus(report, "Отчёт о сбое: " + files.crashReportName);
    if (auto description = tool::showable(diagnosis::crashDescription(files.crashReport), 250);
        description && !description->empty()) {
      reportStatus(report, "Описание: " + *description);
    }
  }
  if (!files.jvmCrashName.empty()) reportStatus(report, "Журнал сбоя Java: " + files.jvmCrashName);
  GameRunRecord record{cause,          files.crashReportName, files.crashReport, files.jvmCrashName,
                       files.jvmCrash, files.gameLog};
  if (ended && !files.crashed()) return {std::move(ended), std::move(record)};
  // The tool saw a normal end (it reports a game killed by a signal as 0).
  Error error = ended ? wrapError(tool::gameLabel, makeError("Minecraft аварийно завершился", errorkind::gameCrashed))
                      : ended.error();
  if (!cause.empty()) error.message += ": " + cause;
  return {std::move(error), std::move(record)};
}

// The game's stage: the tool started for `address` until the game closes.
// `launched` is told when the game is open.
GameEnd playGame(const Road& road, const Config& settings, std::string_view address, std::function<void()> launched) {
  auto args = gameArguments(road.root, settings, address);
  if (!args) return {args.error(), std::nullopt};
  // The tool's temporary folder lies in the data folder, like the game's.
  auto since = fileClockNow(tool::toolTempDir(road.root));
  tool::GameRun run;
  run.launched = std::move(launched);
  Status ended = tool::runProcess(road.tool, tool::gameLabel, tool::OutputMode::game, *args,
                                  road.report(StatusKind::gameDownload), &std::chrono::steady_clock::now, &run);
  return explainGameEnd(road, settings, std::move(ended), run, since);
}

}  // namespace

Result<std::vector<std::string>> gameArguments(const std::filesystem::path& root, const Config& settings,
                                               std::string_view address) {
  auto split = serveraddr::splitHostPort(address);
  if (!split) {
    return wrapError("адрес игрового соединения", makeError("неверный адрес " + std::string(address)));
  }
  std::vector<std::string> args = {
      "--output",
      "machine",
      "start",
      "--main-dir",
      datafolder::runtime(root).string(),
      "--mc-dir",
      datafolder::game(root).string(),
      "--join-server",
      split->host,
      "--join-server-port",
      split->port,
      "--jvm-policy",
      "mojang",
      fmt::format("--jvm-arg=-Xmx{}G", settings.MemoryGB),
      "-u",
      settings.Nick,
  };
  if (settings.Mode == "microsoft") args.emplace_back("-a");
  args.push_back(fmt::format("neoforge::{}", build::neoforgeVersion));
  return args;
}

Reporter appReporter(App& app, StatusKind downloads) {
  return Reporter{
      [&app](std::string text) { app.setStatus(std::move(text)); },
      [&app](std::int64_t value) { app.setProgress(value); },
      [&app, downloads](std::string text) { app.setStatus(std::move(text), downloads); },
  };
}

Road appRoad(App& app, const pack::Cancelled& stopping) {
  return Road{*app.client, app.root, tool::Tool{app.pmcPath, app.root}, stopping,
              [&app](StatusKind downloads) { return appReporter(app, downloads); }};
}

Result<pack::Release> fetchRelease(const Road& road) {
  return pack::fetchRelease(road.client, build::updateBaseURL,
                            pack::ReleaseTrust{build::releaseKeys, datafolder::releasePublished(road.root),
                                               datafolder::releaseSerial(road.root)},
                            road.stopping);
}

Result<std::string> downloadPack(const Road& road, const pack::Release& release) {
  return pack::downloadPack(road.client, build::updateBaseURL, datafolder::cache(road.root), release,
                            road.report(StatusKind::packDownload).downloadStatus, {}, road.stopping);
}

Status installPack(const Road& road, const pack::Release& release, std::string_view archive) {
  return pack::installPack(road.client, road.root, release, archive, road.report(StatusKind::modDownload), {},
                           road.stopping);
}

Result<pack::Release> installedInstead(const Road& road, const Error& failure) {
  // The kinds of the failures that do fall back: none (no connection, no
  // name, TLS), "timeout", "eof", the pack's refusals of a manifest or its
  // signature, "release-replayed", and an HTTP status. Only the launcher
  // closing is no reason to start a game.
  if (hasKind(failure, errorkind::cancelled) || road.stopping.cancelled()) return failure;
  auto installed = pack::verifiedInstalledRelease(road.root, road.stopping);
  if (!installed) return installed.error();
  reportStatus(road.report(StatusKind::stage),
               fmt::format("Сервер обновлений недоступен: {}. Запускаю установленную сборку {}.", failure.message,
                           installed->Version));
  return installed;
}

Status runGame(App& app, const Config& settings, const pack::Cancelled& stopping) {
  struct FooterBack {
    App& app;
    ~FooterBack() { reach::startEnded(app); }
  } footerBack{app};
  const Road road = appRoad(app, stopping);
  const Reporter report = road.report(StatusKind::modDownload);
  reportStatus(report, "Проверяю актуальную сборку");
  auto release = fetchRelease(road);
  if (release) {
    update::noteRelease(app, *release);
    // Until the installation moves its files, a failure leaves the installed
    // release as it was, and the player is told so before the error (the
    // installation says it itself).
    auto unchanged = [&](Status failed) {
      pack::reportUnchanged(report, pack::installedVersion(road.root));
      return failed;
    };
    if (auto fits = checkFreeSpace(road.root, pack::packDiskNeed(datafolder::cache(road.root), *release)); !fits) {
      return unchanged(fits);
    }
    // The pack lives in this block alone: the game does not need it in memory.
    auto archive = downloadPack(road, *release);
    if (!archive) return unchanged(sayDiskFull(archive.error()));
    if (auto need = pack::modsDiskNeed(datafolder::game(road.root), *archive)) {
      if (auto fits = checkFreeSpace(road.root, *need); !fits) return unchanged(fits);
    }
    if (auto installed = installPack(road, *release, *archive); !installed) return sayDiskFull(installed);
  } else if (auto installed = installedInstead(road, release.error()); installed) {
    // Nothing of the failed answer is used: the addresses below are the
    // installed release's, and the notice of a newer launcher stays as it was.
    release = std::move(*installed);
  } else {
    return release.error();
  }

  if (auto migrated = clientsetup::migrateClientOptions(road.root); !migrated) {
    return wrapError("обновление настроек", migrated.error());
  }
  if (auto migrated = clientsetup::migrateServerList(road.root); !migrated) {
    return wrapError("обновление списка серверов", migrated.error());
  }
  {
    std::lock_guard lock(app.mu);
    app.version = release->Version;
  }
  reportProgress(report, 0);  // the mod check may have left it at 100
  if (auto microphone = clientsetup::prepareMicrophone(report); !microphone) return microphone;

  reportStatus(report, "Проверяю прямое соединение…");
  auto server = reach::chooseServer(app, release->Server);
  if (!server) return server.error();
  if (auto pointed = clientsetup::setLocalServerAddress(road.root, server->address); !pointed) return pointed;
  checkVoice(app, report, release->Voice, server->address);

  // A setting that leaves the system too little memory is the player's to
  // change; the start goes on.
  if (auto warning = diagnosis::memoryWarning(computerFacts(settings)); !warning.empty()) {
    reportStatus(report, warning);
  }
  reportStatus(report, "Устанавливаю Minecraft, NeoForge и Java при необходимости");
  GameEnd end = playGame(road, settings, server->address, [&app] {
    std::lock_guard lock(app.mu);
    app.gameRunning = true;
  });
  if (end.record) {
    std::lock_guard lock(app.mu);
    app.lastRun = std::move(*end.record);
  }
  return std::move(end.ended);
}

Result<std::string> playTask(App& app, const Config& settings, const pack::Cancelled& stopping) {
  if (Status played = runGame(app, settings, stopping); !played) return played.error();
  return std::string("Игра закрыта. Можно запустить снова.");
}

bool startPlay(App& app, tasks::Tasks& tasks, Config wanted) {
  // The settings take effect with the admitted start, before it runs.
  auto settings = std::make_shared<Config>();
  auto admitted = [&app, &wanted, settings] {
    {
      std::lock_guard lock(app.mu);
      wanted.MemoryGB = app.config.MemoryGB;
      app.config = wanted;
      *settings = wanted;
    }
    // The start goes on with the settings it was given; settings that
    // could not be kept only cost the next start its preselection.
    (void)saveConfig(app.root, *settings);
  };
  auto task = [&app, settings](tasks::Tasks& owner) { return playTask(app, *settings, owner.cancelToken()); };
  return tasks.start(TaskKind::play, task, admitted);
}

}  // namespace brisval::play
