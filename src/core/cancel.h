// The one way to cancel work: a token that the work's owner (the play task,
// the update check) holds and hands to what it starts. Copies share one
// state. Cancelling is at once: the HTTP engine watches the tokens of its
// transfers and ends them when theirs is cancelled, and a pause through
// the token ends early; nothing polls a flag.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace brisval {

class CancelToken {
 public:
  struct State;

  // A token of its own, not cancelled.
  CancelToken();

  // Cancels the token and every copy of it; calls the watchers. Idempotent.
  void cancel() const;
  bool cancelled() const;

  // Waits `pause`, or less when the token is cancelled first; false then.
  bool pause(std::chrono::milliseconds pause) const;

  // Calls `wake` once when the token is cancelled (at once when it already
  // is), from the thread that cancels it, until the Watch goes. `wake`
  // must be quick and must not take a lock held around the Watch's end.
  class Watch {
   public:
    Watch() = default;
    Watch(Watch&& other) noexcept;
    Watch& operator=(Watch&& other) noexcept;
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch();

   private:
    friend class CancelToken;
    std::shared_ptr<State> token_;
    std::uint64_t id_ = 0;
  };
  Watch watch(std::function<void()> wake) const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace brisval
