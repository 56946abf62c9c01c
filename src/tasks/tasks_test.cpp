/*
 * Runs Tasks against a plain App and reads each outcome back from the App's status line, error
 * flag and task slot. Bodies run on another thread while the test thread waits or shuts down, so
 * promises mark the points a body must have reached before the test goes on. FakeTool plays an
 * outside program: the body registers an ender that signals it, then blocks until it has ended.
 * The recorded signals show whether shutdown asked, forced or left it alone.
 */
#include "tasks/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <vector>

namespace brisval::tasks {
namespace {

using namespace std::chrono_literals;

TEST(Tasks, TheEndOfATaskBecomesItsLastStatusLine) {
  struct Case {
    const char* name;
    TaskKind kind;
    // A body can return text, return an error or throw. Both failures read the same, and the kind
    // picks the prefix: "Ошибка: " for play, "Ошибка входа: " for signIn.
    std::function<Result<std::string>()> body;
    std::string status;
    bool isError;
  } cases[] = {
      {"a game that closed", TaskKind::play, [] { return Result<std::string>("Игра закрыта. Можно запустить снова."); },
       "Игра закрыта. Можно запустить снова.", false},
      {"a failed start", TaskKind::play, [] { return Result<std::string>(makeError("нет связи")); },
       "Ошибка: нет связи", true},
      {"a failed sign-in", TaskKind::signIn, [] { return Result<std::string>(makeError("отказ")); },
       "Ошибка входа: отказ", true},
      {"a start that threw", TaskKind::play, []() -> Result<std::string> { throw std::runtime_error("сломалось"); },
       "Ошибка: сломалось", true},
      {"a sign-in that threw", TaskKind::signIn, []() -> Result<std::string> { throw std::runtime_error("сломалось"); },
       "Ошибка входа: сломалось", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App app;
    // Tasks writes into app, so app is declared first and is destroyed last.
    Tasks tasks(app);
    // The body holds c by reference, so wait() has to return before the loop moves on.
    ASSERT_TRUE(tasks.start(c.kind, [&c](Tasks&) { return c.body(); }));
    tasks.wait();
    EXPECT_EQ(app.status, c.status);
    EXPECT_EQ(app.statusIsError, c.isError);
    EXPECT_EQ(app.task, TaskKind::none) << "the slot is free once the task has ended";
  }
}

TEST(Tasks, OneAtATimeAndTheSlotIsFreeTheMomentTheTaskEnds) {
  App app;
  Tasks tasks(app);
  std::promise<void> release;
  // A shared_future can be copied along with the lambda that captures it; a plain future could
  // only be moved.
  auto released = release.get_future().share();
  std::vector<std::string> order;
  // The body blocks until release is set, so the slot is certain to be taken when the second start
  // is tried.
  ASSERT_TRUE(tasks.start(
      TaskKind::play,
      [&order, released](Tasks&) {
        released.wait();
        order.emplace_back("body");
        return Result<std::string>("готово");
      },
      [&order] { order.emplace_back("admitted"); }));
  EXPECT_EQ(app.task, TaskKind::play);
  bool calledWhenRefused = false;
  EXPECT_FALSE(tasks.start(
      TaskKind::signIn, [](Tasks&) { return Result<std::string>("нет"); }, [&] { calledWhenRefused = true; }));
  EXPECT_FALSE(calledWhenRefused);
  release.set_value();
  tasks.wait();
  EXPECT_EQ(order, (std::vector<std::string>{"admitted", "body"}));

  // A start pressed right after a task ended is never refused: the slot is
  // released only when its thread is done with it.
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(tasks.start(TaskKind::play, [](Tasks&) { return Result<std::string>("готово"); })) << i;
    // Polls the slot instead of calling wait(), so the next start comes as close as possible to
    // the moment the slot is freed.
    for (;;) {
      // The lock lasts for one pass only, leaving app.mu free between looks.
      std::lock_guard lock(app.mu);
      if (app.task == TaskKind::none) break;
    }
  }
}

// A fake tool that ends when asked, or only when forced.
struct FakeTool {
  bool obeysTerm = true;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<bool> signals;  // force per call
  bool ended = false;

  void signal(bool force) {
    std::lock_guard lock(mu);
    signals.push_back(force);
    // With obeysTerm false, signal(false) is only recorded and signal(true) ends the tool.
    if (force || obeysTerm) ended = true;
    // Notifies even when the tool has not ended, because a body may be waiting for the signal
    // itself.
    cv.notify_all();
  }
  void runUntilEnded() {
    std::unique_lock lock(mu);
    // The predicate is checked under mu before sleeping, so a signal that came earlier is not
    // missed.
    cv.wait(lock, [this] { return ended; });
  }
};

TEST(Tasks, ShutdownEndsASignInAskingFirstThenForcing) {
  for (bool obeysTerm : {true, false}) {
    SCOPED_TRACE(obeysTerm ? "ends when asked" : "ends only when forced");
    App app;
    Tasks tasks(app);
    FakeTool tool;
    tool.obeysTerm = obeysTerm;
    std::promise<void> registered;
    ASSERT_TRUE(tasks.start(TaskKind::signIn, [&](Tasks& owner) {
      owner.setEnder([&tool](bool force) { tool.signal(force); });
      registered.set_value();
      tool.runUntilEnded();
      owner.clearEnder();
      return Result<std::string>(makeError("вход прерван"));
    }));
    // Without this wait, shutdown could begin before the ender is registered.
    registered.get_future().wait();
    // The 50 ms separate asking from forcing: an obedient tool records {false}, a stubborn one
    // {false, true}.
    tasks.shutDown(50ms);
    const std::vector<bool> expected = obeysTerm ? std::vector<bool>{false} : std::vector<bool>{false, true};
    EXPECT_EQ(tool.signals, expected);
    EXPECT_EQ(app.task, TaskKind::none);
    EXPECT_FALSE(tasks.start(TaskKind::play, [](Tasks&) { return Result<std::string>("нет"); }))
        << "no task starts after shutdown";
  }
}

TEST(Tasks, ShutdownWaitsForAGameWithoutEndingIt) {
  App app;
  Tasks tasks(app);
  FakeTool game;
  std::promise<void> registered;
  ASSERT_TRUE(tasks.start(TaskKind::play, [&](Tasks& owner) {
    owner.setEnder([&game](bool force) { game.signal(force); });
    registered.set_value();
    game.runUntilEnded();
    owner.clearEnder();
    return Result<std::string>("Игра закрыта. Можно запустить снова.");
  }));
  registered.get_future().wait();
  std::atomic<bool> shutDown = false;
  std::thread closer([&] {
    // With 1 ms of patience, a shutdown that treated play like signIn would soon leave signals in
    // the game.
    tasks.shutDown(1ms);
    shutDown = true;
  });
  // The player closes the game; only then does shutdown return.
  {
    std::lock_guard lock(game.mu);
    // Holds however the threads are scheduled: the body cannot return before ended is set below.
    EXPECT_FALSE(shutDown);
    // Set directly and not through signal(), so signals stays empty unless shutdown called the
    // ender.
    game.ended = true;
    game.cv.notify_all();
  }
  closer.join();
  EXPECT_TRUE(game.signals.empty()) << "a game is the player's, never ended by the launcher";
  EXPECT_EQ(app.status, "Игра закрыта. Можно запустить снова.");
}

// A start still downloading waits on its task's cancel token and ends
// there: shutdown cancels the token before it waits for the task (a task
// that waited out its pause would hang here for an hour).
TEST(Tasks, ARunningTaskLearnsThatTheLauncherIsClosing) {
  App app;
  Tasks tasks(app);
  std::promise<void> started;
  ASSERT_TRUE(tasks.start(TaskKind::play, [&](Tasks& owner) {
    CancelToken token = owner.cancelToken();
    started.set_value();
    // pause() gives true when the whole hour passed and false when the token was cancelled, so
    // only a cancelled task gets past this line.
    if (token.pause(std::chrono::hours(1))) return Result<std::string>(std::string("not cancelled"));
    EXPECT_TRUE(owner.stopping());
    return Result<std::string>(makeError("установка прервана: лаунчер закрывается", errorkind::cancelled));
  }));
  started.get_future().wait();
  EXPECT_FALSE(tasks.stopping());
  tasks.shutDown();
  EXPECT_TRUE(tasks.stopping());
  EXPECT_EQ(app.status, "Ошибка: установка прервана: лаунчер закрывается");
}

// Each task gets a token of its own: one cancelled before does not end the
// next.
TEST(Tasks, EachTaskHasAFreshToken) {
  App app;
  Tasks tasks(app);
  CancelToken first;
  ASSERT_TRUE(tasks.start(TaskKind::play, [&](Tasks& owner) {
    first = owner.cancelToken();
    return Result<std::string>(std::string("first"));
  }));
  tasks.wait();
  // Cancels the copy kept from the finished task; if the second task shared that token, the status
  // would read "cancelled".
  first.cancel();
  ASSERT_TRUE(tasks.start(TaskKind::play, [&](Tasks& owner) {
    return Result<std::string>(std::string(owner.cancelToken().cancelled() ? "cancelled" : "fresh"));
  }));
  tasks.wait();
  EXPECT_EQ(app.status, "fresh");
}

TEST(Tasks, AnEnderSetAfterShutdownBeganIsAskedAtOnceAndAWithdrawnOneNever) {
  App app;
  Tasks tasks(app);
  FakeTool withdrawn, first, tool;
  first.obeysTerm = false;  // only tells the task that shutdown began
  std::promise<void> ready;
  ASSERT_TRUE(tasks.start(TaskKind::signIn, [&](Tasks& owner) {
    owner.setEnder([&withdrawn](bool force) { withdrawn.signal(force); });
    owner.clearEnder();
    owner.setEnder([&first](bool force) { first.signal(force); });
    ready.set_value();
    {
      std::unique_lock lock(first.mu);
      // Waits for the request and not for ended, which stays false here because first ignores a
      // plain request.
      first.cv.wait(lock, [&first] { return !first.signals.empty(); });
    }
    // A second tool starts only now, while shutdown waits for this task.
    owner.setEnder([&tool](bool force) { tool.signal(force); });
    // Nothing but the ender signals this tool, so the body goes on only if an ender set during
    // shutdown is called too.
    tool.runUntilEnded();
    owner.clearEnder();
    return Result<std::string>(makeError("вход прерван"));
  }));
  ready.get_future().wait();
  // Ten seconds keep forcing out of the picture: a late ender that was not asked at once would
  // show up as a true in signals.
  tasks.shutDown(10s);
  EXPECT_EQ(first.signals, (std::vector<bool>{false}));
  EXPECT_EQ(tool.signals, (std::vector<bool>{false}));
  EXPECT_TRUE(withdrawn.signals.empty());
}

}  // namespace
}  // namespace brisval::tasks
