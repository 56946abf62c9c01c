#include "tasks/tasks.h"

#include <exception>
#include <utility>

namespace brisval::tasks {

Tasks::Tasks(App& app) : app_(app) {}

Tasks::~Tasks() {
  shutDown();
}

bool Tasks::start(TaskKind kind, Body body, const std::function<void()>& admitted) {
  std::lock_guard lock(mu_);
  if (stopping_ || !app_.begin(kind)) return false;
  // The slot is free, so the task before has released it as its last step
  // and its thread is returning.
  if (thread_.joinable()) thread_.join();
  running_ = true;
  kind_ = kind;
  token_ = CancelToken();
  try {
    if (admitted) admitted();
    thread_ = std::thread([this, kind, body = std::move(body)] { run(kind, body); });
  } catch (...) {
    running_ = false;
    app_.finish();
    throw;
  }
  return true;
}

void Tasks::run(TaskKind kind, const Body& body) {
  const std::string prefix = kind == TaskKind::signIn ? "Ошибка входа: " : "Ошибка: ";
  // The one place where a task's end becomes its last status line.
  try {
    auto ended = body(*this);
    if (ended) {
      app_.setStatus(*ended);
    } else {
      app_.setErrorStatus(prefix + ended.error().message);
    }
  } catch (const std::exception& e) {
    app_.setErrorStatus(prefix + e.what());
  }
  {
    // Released under this object's lock, so that `start` finds the slot
    // free only once this thread has nothing left to do here but return.
    std::lock_guard lock(mu_);
    ender_ = {};
    running_ = false;
    app_.finish();
  }
  ended_.notify_all();
}

void Tasks::setEnder(Ender ender) {
  std::lock_guard lock(mu_);
  ender_ = std::move(ender);
  if (stopping_ && ender_) ender_(false);
}

void Tasks::clearEnder() {
  std::lock_guard lock(mu_);
  ender_ = {};
}

bool Tasks::stopping() {
  std::lock_guard lock(mu_);
  return stopping_;
}

CancelToken Tasks::cancelToken() {
  std::lock_guard lock(mu_);
  return token_;
}

void Tasks::wait() {
  std::unique_lock lock(mu_);
  ended_.wait(lock, [this] { return !running_; });
}

void Tasks::shutDown(std::chrono::milliseconds signInEndLimit) {
  std::unique_lock lock(mu_);
  // From here a start still downloading ends its transfers at once and
  // fails (nothing new starts); a sign-in is ended below.
  stopping_ = true;
  token_.cancel();
  // Nobody is left to show a sign-in's code to, and its tool must not
  // outlive the launcher; a game is the player's and is waited for.
  if (running_ && kind_ == TaskKind::signIn) {
    if (ender_) ender_(false);
    if (!ended_.wait_for(lock, signInEndLimit, [this] { return !running_; }) && ender_) ender_(true);
  }
  ended_.wait(lock, [this] { return !running_; });
  std::thread last = std::move(thread_);
  lock.unlock();
  if (last.joinable()) last.join();
}

}  // namespace brisval::tasks
