// pack_fetch URL PATH SIZE DIGEST KILL_AT: the launcher's pack download in a
// process of its own that dies by SIGKILL once KILL_AT bytes are held, as
// a launcher killed in the middle of a download.
#include <signal.h>

#include <cstdio>
#include <string>

#include "http/http.h"
#include "pack/pack.h"

int main(int argc, char** argv) {
  using namespace brisval;
  if (argc != 6) {
    std::fprintf(stderr, "usage: pack_fetch URL PATH SIZE DIGEST KILL_AT\n");
    return 2;
  }
  const std::int64_t killAt = std::stoll(argv[5]);
  auto client = http::makeClient(http::launcherClientOptions());
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().message.c_str());
    return 1;
  }
  auto pack = pack::fetchPackStream(**client, argv[1], argv[2], std::stoll(argv[3]), argv[4],
                                    [&](std::int64_t done, std::int64_t) {
                                      if (done >= killAt) raise(SIGKILL);
                                    });
  if (!pack) {
    std::fprintf(stderr, "%s\n", pack.error().message.c_str());
    return 1;
  }
  return 0;
}
