// The system's opener: `open` on macOS, freedesktop's xdg-open elsewhere.
// The build may name another; the macOS source's test on Linux names `open`.
#include <algorithm>
#include <chrono>
#include <string>

#include "platform/browser.h"
#include "platform/process.h"

#ifndef BRISVAL_URL_OPENER
#ifdef __APPLE__
#define BRISVAL_URL_OPENER "open"
#else
#define BRISVAL_URL_OPENER "xdg-open"
#endif
#endif

namespace brisval::platform {
namespace {

// How often the reaper looks at the openers still running: a wait for one
// of them could not be ended when the launcher closes.
constexpr auto reapInterval = std::chrono::milliseconds(100);

}  // namespace

Browser::Browser() : reaper_([this] { reap(); }) {}

Browser::~Browser() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  reaper_.join();
}

void Browser::open(std::string_view url) {
  // The opener's output goes where the launcher's goes; the spawner keeps
  // the launcher's signal state and every other descriptor (a control
  // connection, a pipe) out of the browser.
  const ChildStream launcherStream{ChildStream::To::launcher};
  auto pid = spawnProcess(BRISVAL_URL_OPENER, {std::string(url)}, std::nullopt, launcherStream, launcherStream);
  if (!pid) return;
  {
    std::lock_guard lock(mu_);
    running_.push_back(*pid);
  }
  wake_.notify_all();
}

void Browser::reap() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (running_.empty()) {
      wake_.wait(lock, [this] { return stopping_ || !running_.empty(); });
      continue;
    }
    // How the opener ended is nobody's business: the browser, not the
    // opener, tells the player what happened.
    std::erase_if(running_, [](pid_t pid) {
      auto ended = reapIfEnded(pid);
      return !ended || ended->has_value();
    });
    wake_.wait_for(lock, reapInterval, [this] { return stopping_; });
  }
}

}  // namespace brisval::platform
