// The addresses and both pings, and the one writer of each of their lines.
#include "reach/reach.h"

#include <fmt/core.h>

#include "clientsetup/clientsetup.h"
#include "core/datafolder.h"
#include "files/files.h"
#include "net/net.h"

namespace brisval::reach {
namespace {

using Clock = std::chrono::steady_clock;

// Keeps `text` in the network folder for the next run; a convenience that
// never stops this one.
void keep(const std::filesystem::path& file, std::string_view text) {
  if (files::makeDirs(file.parent_path())) (void)files::replaceFile(file, text);
}

void showServer(App& app, const Result<serverstatus::ServerStatus>& status) {
  std::lock_guard lock(app.mu);
  app.serverStatus = serverstatus::statusLine(status);
  app.serverOnline = status.ok();
  app.serverMotd = status ? status->motd : "";
}

// `untilATask`: shown only while no task holds the slot, as one step with
// that look, since a start checks the voice server itself.
void showVoice(App& app, const std::string& address, const Result<std::chrono::milliseconds>& roundTrip,
               bool untilATask = false) {
  std::lock_guard lock(app.mu);
  if (untilATask && app.task != TaskKind::none) return;
  app.voiceAddress = address;
  app.voiceStatus = voice::line(roundTrip);
}

// The game server the watcher pings: the one the last good start reached,
// else `fallback`.
std::string pingAddress(const App& app, std::string_view fallback) {
  std::lock_guard lock(app.mu);
  return serveraddr::Candidates("", app.serverAddress, fallback).front();
}

std::string voiceAddress(const App& app, std::string_view gameAddress) {
  std::lock_guard lock(app.mu);
  return serveraddr::VoiceAddress(app.namedVoiceAddress, gameAddress);
}

bool idle(App& app, Clock::time_point now, std::chrono::milliseconds pageGone) {
  std::lock_guard state(app.mu);
  return app.task == TaskKind::none && now - app.pagePolled < pageGone;
}

}  // namespace

void loadRemembered(App& app) {
  app.serverAddress = clientsetup::rememberedServerAddress(app.root);
  auto named = files::readFile(datafolder::voiceAddress(app.root));
  app.namedVoiceAddress = named ? *named : "";
}

Result<ReachableServer> chooseServer(App& app, std::string_view manifest, std::string_view fallback) {
  std::string remembered;
  {
    std::lock_guard lock(app.mu);
    remembered = app.serverAddress;
  }
  std::chrono::nanoseconds connectTime{};
  auto dial = [&](const std::string& address) -> Status {
    auto took = net::connectOnce(address);
    if (!took) return took.error();
    connectTime = *took;
    return {};
  };
  auto chosen = serveraddr::Choose(manifest, remembered, dial, fallback);
  if (!chosen) return chosen.error();
  keep(datafolder::serverAddress(app.root), *chosen);
  double millis = std::chrono::duration<double, std::milli>(connectTime).count();
  {
    std::lock_guard lock(app.mu);
    app.serverAddress = *chosen;
    app.networkStatus = fmt::format("Прямое соединение · {:.0f} мс", millis);
    app.lastConnectTime = app.networkStatus;
  }
  return ReachableServer{*chosen, connectTime};
}

VoiceCheck checkVoice(App& app, std::string_view named, std::string_view gameAddress) {
  const std::filesystem::path file = datafolder::voiceAddress(app.root);
  if (named.empty()) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  } else {
    keep(file, named);
  }
  {
    std::lock_guard lock(app.mu);
    app.namedVoiceAddress = std::string(named);
  }
  VoiceCheck check = voice::check(named, gameAddress);
  if (!check.address.empty()) showVoice(app, check.address, check.roundTrip);
  return check;
}

void startEnded(App& app) {
  std::lock_guard lock(app.mu);
  app.networkStatus.clear();
}

Watcher::Watcher(App& app, std::string fallback, WatchTiming timing)
    : app_(app), fallback_(std::move(fallback)), timing_(timing), thread_([this] { run(); }) {}

Watcher::~Watcher() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Watcher::run() {
  const auto tick = std::min<std::chrono::milliseconds>(timing_.every, std::chrono::seconds(1));
  Clock::time_point next = Clock::now();
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (Clock::now() >= next && idle(app_, Clock::now(), timing_.pageGone)) {
      lock.unlock();
      const std::string address = pingAddress(app_, fallback_);
      showServer(app_, serverstatus::ping(address, timing_.limit));
      // A start pressed meanwhile checks the voice server itself, perhaps
      // at the address its release names, and its word is the newer one.
      if (std::string voiceAt = voiceAddress(app_, address);
          !voiceAt.empty() && idle(app_, Clock::now(), timing_.pageGone)) {
        showVoice(app_, voiceAt, voice::ping(voiceAt, timing_.voice), /*untilATask=*/true);
      }
      lock.lock();
      next = Clock::now() + timing_.every;
    }
    wake_.wait_for(lock, tick);
  }
}

}  // namespace brisval::reach
