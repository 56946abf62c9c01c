// The owner of the launcher's tasks: the play task and the sign-in task run
// on threads that this object starts, owns and joins. It claims the one task
// slot of App for a task, catches what the task throws, writes the task's
// final status line, and releases the slot; at shutdown it refuses new
// tasks, cancels the running task's token (its transfers end at once), ends
// a sign-in through the way its task registered, and waits for a running
// game.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/cancel.h"
#include "core/result.h"
#include "state/state.h"

namespace brisval::tasks {

class Tasks;

// What a task does. On success it gives its final status line; its error
// becomes the final status line after the task's error prefix ("Ошибка: "
// for a start, "Ошибка входа: " for a sign-in).
using Body = std::function<Result<std::string>(Tasks&)>;

// How a task's outside work (a tool it runs) is ended at shutdown: first
// asked (`force` false), then, when the task has not ended in time, made to
// end (`force` true).
using Ender = std::function<void(bool force)>;

class Tasks {
 public:
  explicit Tasks(App& app);
  // Shuts down (with the default limit) when that was not done.
  ~Tasks();
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;

  // Claims the task slot for `kind`, calls `admitted` on the caller's thread
  // (what must hold before the task runs, such as the settings it starts
  // with), then runs `body` on a thread of its own. False, with nothing
  // called, when the slot is taken or shutdown has begun.
  bool start(TaskKind kind, Body body, const std::function<void()>& admitted = {});

  // Called by the running task: how to end what it runs now, replacing any
  // earlier one. When shutdown has already begun it is asked at once.
  // After clearEnder returns the ender is never called again, so a task may
  // withdraw it before it reaps the child that the ender would signal.
  void setEnder(Ender ender);
  void clearEnder();

  // True once shutdown has begun: a task stops what it may leave unfinished.
  bool stopping();
  // The running task's token: cancelled first thing at shutdown, which ends
  // the task's transfers at once. Each task gets a fresh one.
  CancelToken cancelToken();

  // Waits until the task that runs now, if any, has ended.
  void wait();

  // Takes no new task; cancels the running task's token; ends a running
  // sign-in (asked, then forced after `signInEndLimit`); waits for a running
  // game. Idempotent.
  void shutDown(std::chrono::milliseconds signInEndLimit = std::chrono::seconds(5));

 private:
  void run(TaskKind kind, const Body& body);
  void endSignIn(std::chrono::milliseconds limit);

  App& app_;
  // Guards the fields below; taken before App's lock, never after it.
  std::mutex mu_;
  std::condition_variable ended_;  // a task released the slot
  bool stopping_ = false;
  bool running_ = false;  // a task's body runs or is about to
  TaskKind kind_ = TaskKind::none;
  Ender ender_;
  CancelToken token_;
  std::thread thread_;
};

}  // namespace brisval::tasks
