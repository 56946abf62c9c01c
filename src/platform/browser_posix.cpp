// The system's opener: `open` on macOS, freedesktop's xdg-open elsewhere.
// The build may name another; the macOS source's test on Linux names `open`.
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <thread>

#include "platform/browser.h"
#include "platform/process.h"

#ifndef BRISVAL_URL_OPENER
#ifdef __APPLE__
#define BRISVAL_URL_OPENER "open"
#else
#define BRISVAL_URL_OPENER "xdg-open"
#endif
#endif

namespace brisval::platform {

void openExternalURL(std::string_view url) {
  // The opener's output goes where the launcher's goes; the spawner keeps
  // the launcher's signal state and every other descriptor (a control
  // connection, a pipe) out of the browser.
  const ChildStream launcherStream{ChildStream::To::launcher};
  auto pid = spawnProcess(BRISVAL_URL_OPENER, {std::string(url)}, std::nullopt, launcherStream, launcherStream);
  if (!pid) return;
  // Only reaps the opener. Some openers stay until the browser they started
  // closes, so no owner may wait for this thread at exit; it touches nothing
  // but the process id, so it may run on until the process ends.
  std::thread([pid = *pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace brisval::platform
