// The running programs, from libproc: the list of process ids, then each
// one's executable path; a process of another user refuses it.
#include <libproc.h>

#include <algorithm>

#include "testkit.h"

namespace brisval::testkit {

std::vector<fs::path> runningPrograms() {
  // Without a buffer the call gives the number of processes now; some room
  // is left for those that start meanwhile.
  std::vector<pid_t> pids(static_cast<size_t>(std::max(::proc_listallpids(nullptr, 0), 0)) + 64);
  const int count = ::proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
  std::vector<fs::path> programs;
  for (int i = 0; i < count; ++i) {
    char path[PROC_PIDPATHINFO_MAXSIZE];
    if (::proc_pidpath(pids[static_cast<size_t>(i)], path, sizeof path) > 0) programs.emplace_back(path);
  }
  return programs;
}

}  // namespace brisval::testkit
