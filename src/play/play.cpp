#include "play/play.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "build_config.h"
#include "clientsetup/clientsetup.h"
#include "core/datafolder.h"
#include "diagnosis/diagnosis.h"
#include "files/files.h"
#include "pack/pack.h"
#include "platform/memory.h"
#include "serveraddr/serveraddr.h"
#include "tool/tool.h"
#include "updatenotice/updatenotice.h"
#include "voice/voice.h"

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
void checkVoice(App& app, std::string_view named, const std::string& gameAddress) {
  // Remembered for the status watcher, which has no manifest between starts.
  const std::filesystem::path file = datafolder::voiceAddress(app.root);
  if (named.empty()) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  } else if (files::makeDirs(file.parent_path())) {
    (void)files::replaceFile(file, named);
  }
  std::string address = serveraddr::VoiceAddress(named, gameAddress);
  if (address.empty()) return;
  auto roundTrip = voice::ping(address);
  {
    std::lock_guard lock(app.mu);
    app.voiceAddress = address;
    app.voiceStatus = voice::line(roundTrip);
  }
  if (roundTrip) return;
  auto split = serveraddr::splitHostPort(address);
  app.setStatus(fmt::format(
      "Голосовой чат не отвечает. Игра запустится, но голосовой чат в ней работать не будет. Сообщи администратору "
      "сервера, что на нём должен быть открыт UDP-порт {}.",
      split ? split->port : std::string(serveraddr::defaultVoicePort)));
}

diagnosis::Facts computerFacts(const Config& settings) {
  return {settings.MemoryGB, platform::physicalMemoryBytes()};
}

// How the game's end reads once the files of its run are looked at: a game
// that wrote a crash report or whose JVM wrote a fatal error log crashed,
// whatever the tool said; a failed game gets the cause in plain Russian
// after its error; and the details dialog names the files.
Status explainGameEnd(App& app, const Config& settings, Status ended, const tool::GameRun& run,
                      std::filesystem::file_time_type since) {
  if (!run.pid) return ended;  // the game never started: the tool's own error says why
  auto files = diagnosis::collectRunFiles(datafolder::game(app.root), run.pid, since, run.errorTail);
  std::string cause;
  if (!ended || files.crashed()) cause = diagnosis::diagnose(files, computerFacts(settings));
  // A file's line may quote a secret; what speaks of one is not shown.
  if (!tool::showable(cause, cause.size())) cause.clear();
  if (!files.crashReportName.empty()) {
    app.setStatus("Отчёт о сбое: " + files.crashReportName);
    if (auto description = tool::showable(diagnosis::crashDescription(files.crashReport), 250);
        description && !description->empty()) {
      app.setStatus("Описание: " + *description);
    }
  }
  if (!files.jvmCrashName.empty()) app.setStatus("Журнал сбоя Java: " + files.jvmCrashName);
  {
    std::lock_guard lock(app.mu);
    app.lastRun = {cause, files.crashReportName, files.crashReport, files.jvmCrashName, files.jvmCrash, files.gameLog};
  }
  if (ended && !files.crashed()) return ended;
  // The tool saw a normal end (it reports a game killed by a signal as 0).
  Error error = ended ? wrapError(tool::gameLabel, makeError("Minecraft аварийно завершился", errorkind::gameCrashed))
                      : ended.error();
  if (!cause.empty()) error.message += ": " + cause;
  return error;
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

pack::Reporter appReporter(App& app) {
  return pack::Reporter{
      [&app](std::string text) { app.setStatus(std::move(text)); },
      [&app](std::int64_t value) { app.setProgress(value); },
      [&app](std::string text) { app.setStatus(std::move(text), StatusKind::modDownload); },
  };
}

Result<pack::Release> fetchRelease(App& app, const pack::Cancelled& stopping) {
  return pack::fetchRelease(*app.client, build::updateBaseURL,
                            pack::ReleaseTrust{build::releaseKeys, datafolder::releasePublished(app.root),
                                               datafolder::releaseSerial(app.root)},
                            stopping);
}

Result<std::string> downloadPack(App& app, const pack::Release& release, const pack::Cancelled& stopping) {
  return pack::downloadPack(
      *app.client, build::updateBaseURL, datafolder::cache(app.root), release,
      [&app](std::string text) { app.setStatus(std::move(text), StatusKind::packDownload); }, {}, stopping);
}

Status installPack(App& app, const pack::Release& release, std::string_view archive, const pack::Cancelled& stopping) {
  return pack::installPack(*app.client, app.root, release, archive, appReporter(app), {}, stopping);
}

Status runGame(App& app, const Config& settings, const pack::Cancelled& stopping) {
  app.setStatus("Проверяю актуальную сборку");
  auto release = fetchRelease(app, stopping);
  if (!release) return release.error();
  update::noteRelease(app, *release);
  auto archive = downloadPack(app, *release, stopping);
  if (!archive) return archive.error();
  if (auto installed = installPack(app, *release, *archive, stopping); !installed) return installed;
  archive = std::string();  // the pack is not needed in memory while the game runs

  if (auto migrated = clientsetup::migrateClientOptions(app); !migrated) {
    return wrapError("обновление настроек", migrated.error());
  }
  if (auto migrated = clientsetup::migrateServerList(app); !migrated) {
    return wrapError("обновление списка серверов", migrated.error());
  }
  {
    std::lock_guard lock(app.mu);
    app.version = release->Version;
  }
  app.setProgress(0);  // the mod check may have left it at 100
  if (auto microphone = clientsetup::prepareMicrophone(app); !microphone) return microphone;

  app.setStatus("Проверяю прямое соединение…");
  auto server = clientsetup::reachableServer(app, release->Server);
  if (!server) return server.error();
  {
    double millis = std::chrono::duration<double, std::milli>(server->connectTime).count();
    std::lock_guard lock(app.mu);
    app.networkStatus = fmt::format("Прямое соединение · {:.0f} мс", millis);
    app.lastConnectTime = app.networkStatus;
  }
  if (auto pointed = clientsetup::setLocalServerAddress(app, server->address); !pointed) return pointed;
  checkVoice(app, release->Voice, server->address);

  // A setting that leaves the system too little memory is the player's to
  // change; the start goes on.
  if (auto warning = diagnosis::memoryWarning(computerFacts(settings)); !warning.empty()) app.setStatus(warning);
  app.setStatus("Устанавливаю Minecraft, NeoForge и Java при необходимости");
  auto args = gameArguments(app.root, settings, server->address);
  if (!args) return args.error();
  // The tool's temporary folder lies in the data folder, like the game's.
  auto since = fileClockNow(tool::toolTempDir(app));
  tool::GameRun run;
  Status ended =
      tool::runProcess(app, tool::gameLabel, tool::OutputMode::game, *args, &std::chrono::steady_clock::now, &run);
  return explainGameEnd(app, settings, std::move(ended), run, since);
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
