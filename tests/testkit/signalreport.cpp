// brisval-signal-report [FILE]: which signals this program started with
// blocked, and which ignored, for the tests of how the launcher starts
// programs (a child must start with no signal blocked and every signal at
// its default action). Writes "blocked: N N ..." and "ignored: N ..." with
// the signals' numbers, to FILE (written whole, then renamed into place, so
// that a test waiting for FILE reads it complete) or to standard output.
// Asking the process itself works alike on every system, where a look from
// outside (Linux's /proc/PID/status) does not.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  sigset_t mask;
  if (argc > 2 || ::sigprocmask(SIG_BLOCK, nullptr, &mask) != 0) return 2;
  std::string blocked = "blocked:", ignored = "ignored:";
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&mask, sig) == 1) blocked += " " + std::to_string(sig);
    // A signal the C library keeps to itself (glibc's two real-time ones)
    // cannot be asked about; it is left out.
    struct sigaction action {};
    if (::sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) ignored += " " + std::to_string(sig);
  }
  const std::string report = blocked + "\n" + ignored + "\n";
  if (argc == 1) {
    std::cout << report;
    return std::cout.flush() ? 0 : 1;
  }
  const std::string file = argv[1], partial = file + ".partial";
  std::ofstream out(partial);
  out << report;
  out.close();
  return out && std::rename(partial.c_str(), file.c_str()) == 0 ? 0 : 1;
}
