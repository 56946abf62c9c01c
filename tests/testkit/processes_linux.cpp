// The running programs, from /proc: each process's exe link names its
// executable; a process of another user hides it.
#include <system_error>

#include "testkit.h"

namespace brisval::testkit {

std::vector<fs::path> runningPrograms() {
  std::vector<fs::path> programs;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code ec;
    fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
    if (!ec) programs.push_back(exe);
  }
  return programs;
}

}  // namespace brisval::testkit
