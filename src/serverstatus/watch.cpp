// The watcher that keeps the page's server lines fresh: the game server's and
// the voice chat's pings as soon as the page polls, then every so often while
// it keeps polling and no task runs.
#include "clientsetup/clientsetup.h"
#include "core/datafolder.h"
#include "files/files.h"
#include "serveraddr/serveraddr.h"
#include "serverstatus/serverstatus.h"
#include "state/state.h"

namespace brisval::serverstatus {
namespace {

using Clock = std::chrono::steady_clock;

// The remembered address of the last good start, else `fallback`.
std::string pingAddress(const App& app, std::string_view fallback) {
  return serveraddr::Candidates("", clientsetup::rememberedServerAddress(app.root), fallback).front();
}

// The voice server the last start was told of, else the game server's host
// on the voice port.
std::string voiceAddress(const App& app, std::string_view gameAddress) {
  auto remembered = files::readFile(datafolder::voiceAddress(app.root));
  return serveraddr::VoiceAddress(remembered ? *remembered : "", gameAddress);
}

bool idle(App& app, Clock::time_point now, std::chrono::milliseconds pageGone) {
  std::lock_guard state(app.mu);
  return app.task == TaskKind::none && now - app.pagePolled < pageGone;
}

}  // namespace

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
      auto status = ping(address, timing_.limit);
      {
        std::lock_guard state(app_.mu);
        app_.serverStatus = statusLine(status);
        app_.serverOnline = status.ok();
        app_.serverMotd = status ? status->motd : "";
      }
      // A start pressed meanwhile checks the voice server itself, perhaps
      // at the address its release names, and its word is the newer one.
      if (std::string voiceAt = voiceAddress(app_, address);
          !voiceAt.empty() && idle(app_, Clock::now(), timing_.pageGone)) {
        auto roundTrip = voice::ping(voiceAt, timing_.voice);
        std::lock_guard state(app_.mu);
        if (app_.task == TaskKind::none) {
          app_.voiceAddress = voiceAt;
          app_.voiceStatus = voice::line(roundTrip);
        }
      }
      lock.lock();
      next = Clock::now() + timing_.every;
    }
    wake_.wait_for(lock, tick);
  }
}

}  // namespace brisval::serverstatus
