// A thread joined when it goes out of scope, as C++20's jthread is.
// Apple's C++ library in Xcode 15 has that only behind its
// experimental-library flag, so the launcher keeps this small one.
#pragma once

#include <thread>
#include <utility>

namespace brisval {

class JoiningThread {
 public:
  template <class Function>
  explicit JoiningThread(Function&& function) : thread_(std::forward<Function>(function)) {}
  ~JoiningThread() {
    if (thread_.joinable()) thread_.join();
  }
  JoiningThread(JoiningThread&&) noexcept = default;
  JoiningThread& operator=(JoiningThread&&) = delete;
  JoiningThread(const JoiningThread&) = delete;
  JoiningThread& operator=(const JoiningThread&) = delete;

 private:
  std::thread thread_;
};

}  // namespace brisval
