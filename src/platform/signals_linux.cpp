/*
 * Copies glibc's untranslated signal text into a string; an unknown number's null becomes nothing.
 */
#include <string.h>

#include "platform/process.h"

namespace brisval::platform {

std::optional<std::string> signalDescription(int sig) {
  const char* description = ::sigdescr_np(sig);
  if (description == nullptr) return std::nullopt;
  return std::string(description);
}

}  // namespace brisval::platform
