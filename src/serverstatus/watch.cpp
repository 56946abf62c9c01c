// The watcher that keeps the page's server line fresh: a ping as soon as the
// page polls, then one every so often while it keeps polling and no task runs.
#include "files/files.h"
#include "serveraddr/serveraddr.h"
#include "serverstatus/serverstatus.h"
#include "state/state.h"

namespace brisval::serverstatus {
namespace {

using Clock = std::chrono::steady_clock;

// The remembered address of the last good start, else `fallback`.
std::string pingAddress(const App& app, std::string_view fallback) {
  auto remembered = files::readFile(app.root / "network" / "server-address");
  return serveraddr::Candidates("", remembered ? *remembered : "", fallback).front();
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
    bool due = Clock::now() >= next;
    if (due) {
      std::lock_guard state(app_.mu);
      due = !app_.busy && Clock::now() - app_.pagePolled < timing_.pageGone;
    }
    if (due) {
      lock.unlock();
      auto status = ping(pingAddress(app_, fallback_), timing_.limit);
      {
        std::lock_guard state(app_.mu);
        app_.serverStatus = statusLine(status);
        app_.serverMotd = status ? status->motd : "";
      }
      lock.lock();
      next = Clock::now() + timing_.every;
    }
    wake_.wait_for(lock, tick);
  }
}

}  // namespace brisval::serverstatus
