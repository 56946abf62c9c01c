// Opens addresses in the user's default browser. Linux: xdg-open; macOS:
// open.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace brisval::platform {

// The system's opener for the launcher's run: starts it for an address and
// reaps it once it ends, on a thread of its own that the destructor joins.
// Some openers stay until the browser they started closes; one still
// running when the launcher closes is left to run (the system adopts it).
class Browser {
 public:
  Browser();
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Starts the opener with `url` as its only argument and returns at once:
  // whether it could start is not reported.
  void open(std::string_view url);

 private:
  void reap();

  std::mutex mu_;
  std::condition_variable wake_;
  std::vector<pid_t> running_;  // openers not reaped yet
  bool stopping_ = false;
  std::thread reaper_;
};

}  // namespace brisval::platform
