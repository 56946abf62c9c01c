/*
 * Asks getrandom for the missing bytes until the span is full.
 */
#include <sys/random.h>

#include <cerrno>

#include "platform/random.h"

namespace brisval::platform {

Status randomBytes(std::span<unsigned char> bytes) {
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      // A signal came before any byte; `got` is unchanged, so the request repeats.
      if (errno == EINTR) continue;
      return systemError("источник случайных чисел", errno);
    }
    got += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace brisval::platform
