// A thread joined when it goes out of scope, as C++20's jthread is.
// Apple's C++ library in Xcode 15 has that only behind its
// experimental-library flag, so the launcher keeps this small one.
#pragma once

#include <thread>
#include <type_traits>
#include <utility>

namespace brisval {

class JoiningThread {
 public:
  // Not for a JoiningThread itself, which the move constructor takes.
  template <class Function, class = std::enable_if_t<!std::is_same_v<std::remove_cvref_t<Function>, JoiningThread>>>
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
