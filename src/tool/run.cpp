// The one run of a program: its output read on two threads, its deadline,
// its ender, its end.
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "core/joining_thread.h"
#include "tool/tool.h"

namespace brisval::tool {
namespace {

// Kills the child at the deadline unless stopped first. Stopped before the
// child is reaped: until then its process id stays reserved, so the signal
// can only reach this child.
class Deadline {
 public:
  Deadline(pid_t pid, std::optional<std::chrono::steady_clock::time_point> at) {
    if (!at) return;
    thread_.emplace([this, pid, at = *at] {
      std::unique_lock lock(mu_);
      if (wake_.wait_until(lock, at, [this] { return stopped_; })) return;
      ::kill(pid, SIGKILL);
      killed_ = true;
    });
  }
  ~Deadline() { stop(); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // Ends the wait; true when the deadline had killed the child.
  bool stop() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    wake_.notify_all();
    thread_.reset();
    return killed_;
  }

 private:
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopped_ = false;
  bool killed_ = false;  // written by the thread, read after it is joined
  std::optional<JoiningThread> thread_;
};

// The ender offered for the child's life, withdrawn on every way out before
// the child is reaped.
class Offered {
 public:
  Offered(const EndOffer& ender, pid_t pid) : ender_(ender) {
    if (ender_.offer) ender_.offer([pid](bool force) { ::kill(pid, force ? SIGKILL : SIGTERM); });
  }
  ~Offered() { withdraw(); }
  Offered(const Offered&) = delete;
  Offered& operator=(const Offered&) = delete;
  void withdraw() {
    if (ender_.withdraw && !withdrawn_) ender_.withdraw();
    withdrawn_ = true;
  }

 private:
  const EndOffer& ender_;
  bool withdrawn_ = false;
};

}  // namespace

RunEnd runProgram(const Run& run) {
  RunEnd end;
  auto child = ChildProcess::start(run.command, Pipes{.out = true, .err = true});
  if (!child) {
    end.ended = child.error();
    return end;
  }
  end.started = true;
  Offered offered(run.ender, child->pid());
  Deadline deadline(child->pid(), run.deadline);
  {
    JoiningThread outReader([&] {
      end.out = scanLines(child->outFd(), run.maxLine, [&](std::string_view line) {
        if (run.onOut) run.onOut(line);
      });
    });
    JoiningThread errReader([&] {
      end.err = scanLines(child->errFd(), run.maxLine, [&](std::string_view line) {
        end.errors.line(line);
        if (run.onErr) run.onErr(line);
      });
    });
  }
  child->waitUntilEnded();
  offered.withdraw();
  end.timedOut = deadline.stop();
  end.ended = child->wait();
  return end;
}

std::optional<std::string> scanEndLine(ScanEnd end, size_t maxLine) {
  switch (end) {
    case ScanEnd::eof:
      break;
    case ScanEnd::lineTooLong:
      return "Часть вывода инструмента игры пропущена: строка длиннее " + std::to_string(maxLine) + " байт.";
    case ScanEnd::readError:
      return std::string("Часть вывода инструмента игры пропущена: ошибка чтения.");
  }
  return std::nullopt;
}

}  // namespace brisval::tool
