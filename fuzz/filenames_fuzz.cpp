// Fuzzes the macOS file-name rule with names as pack indexes and archives
// give them (any bytes): no crash, and it stays an equivalence that a folder
// name does not change (the installer's collision checks rely on both).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/filenames.h"

using brisval::platform::sameFileNameIgnoringCase;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider input(bytes, size);
  const std::string a = input.ConsumeRandomLengthString(200);
  const std::string b = input.ConsumeRandomLengthString(200);
  const std::string c = input.ConsumeRemainingBytesAsString();
  const bool ab = sameFileNameIgnoringCase(a, b);
  const bool bc = sameFileNameIgnoringCase(b, c);
  if (!sameFileNameIgnoringCase(a, a)) std::abort();
  if (sameFileNameIgnoringCase(b, a) != ab) std::abort();
  if (ab && bc && !sameFileNameIgnoringCase(a, c)) std::abort();
  if (sameFileNameIgnoringCase("mods/" + a, "mods/" + b) != ab) std::abort();
  return 0;
}
