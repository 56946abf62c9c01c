#include <cstdio>
#include <cstdlib>

#include "launcher/launcher.h"

int main(int argc, char** argv) {
  int status = brisval::launcher::run(argc, argv);
  // Threads the launcher leaves running on purpose (the best-effort check for
  // a newer launcher, a sign-in being ended) may still be inside the network
  // and TLS libraries. Their exit-time cleanup must not pull that state away
  // under them, so the process ends without it, once the output is flushed.
  std::fflush(nullptr);
  std::quick_exit(status);
}
