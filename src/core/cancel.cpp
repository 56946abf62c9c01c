/*
 * Lets one thread tell others to stop. Copies of a token share one State, whose mutex guards the
 * flag and the watchers. cancel() sets the flag once, calls the watchers, then wakes sleepers in
 * pause(). A Watch keeps the State alive and removes its callback when destroyed.
 */
#include "core/cancel.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

namespace brisval {

struct CancelToken::State {
  std::mutex mu;
  std::condition_variable changed;
  bool cancelled = false;
  std::uint64_t nextWatch = 1;
  std::map<std::uint64_t, std::function<void()>> watchers;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
  {
    // The watchers are called under the lock, so that none is called once
    // its Watch has gone.
    std::lock_guard lock(state_->mu);
    if (state_->cancelled) return;
    state_->cancelled = true;
    // The mutex isn't recursive, so a callback must not use this token or drop one of its Watches.
    for (auto& [id, wake] : state_->watchers) wake();
  }
  state_->changed.notify_all();
}

bool CancelToken::cancelled() const {
  std::lock_guard lock(state_->mu);
  return state_->cancelled;
}

// True when the full time passed, false as soon as the token is cancelled, or at once if it
// already was.
bool CancelToken::pause(std::chrono::milliseconds pause) const {
  std::unique_lock lock(state_->mu);
  return !state_->changed.wait_for(lock, pause, [this] { return state_->cancelled; });
}

CancelToken::Watch CancelToken::watch(std::function<void()> wake) const {
  Watch watch;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->cancelled) {
      watch.token_ = state_;
      watch.id_ = state_->nextWatch++;
      state_->watchers.emplace(watch.id_, std::move(wake));
      return watch;
    }
  }
  // Already cancelled: the callback runs here, outside the lock, and the returned Watch is empty.
  wake();
  return watch;
}

CancelToken::Watch::Watch(Watch&& other) noexcept : token_(std::move(other.token_)), id_(std::exchange(other.id_, 0)) {}

CancelToken::Watch& CancelToken::Watch::operator=(Watch&& other) noexcept {
  if (this != &other) {
    // Takes over the old registration, and removes it when this block ends.
    Watch gone(std::move(*this));
    token_ = std::move(other.token_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

CancelToken::Watch::~Watch() {
  if (!token_) return;
  std::lock_guard lock(token_->mu);
  token_->watchers.erase(id_);
}

}  // namespace brisval
