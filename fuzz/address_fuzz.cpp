// Fuzzes the address rules: any two texts, no crash, and the candidate list
// keeps its promises (valid, distinct, trimmed, the fallback included).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "serveraddr/serveraddr.h"

using namespace brisval;
using namespace brisval::serveraddr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider input(bytes, size);
  const std::string manifest = input.ConsumeRandomLengthString(300);
  const std::string remembered = input.ConsumeRemainingBytesAsString();
  const std::string fallback = "fallback.example.org:25565";

  for (const std::string& text : {manifest, remembered}) {
    if (!Valid(text)) continue;
    auto parts = splitHostPort(text);
    if (!parts || !validHostname(parts->host) || parts->port.empty()) std::abort();
    if (std::to_string(std::stoi(parts->port)) != parts->port) std::abort();
  }

  const auto list = Candidates(manifest, remembered, fallback);
  // The fallback is always there, last unless one of the texts equals it.
  if (list.empty() || list.size() > 3 || std::count(list.begin(), list.end(), fallback) != 1) std::abort();
  for (const std::string& address : list) {
    if (!Valid(address) || std::count(list.begin(), list.end(), address) != 1) std::abort();
  }
  // White space around the texts makes no difference.
  if (Candidates(" \t" + manifest + "\r\n", "\u00a0" + remembered + "\u3000", fallback) != list) std::abort();

  std::vector<std::string> tried;
  auto chosen = Choose(
      manifest, remembered,
      [&](const std::string& address) -> Status {
        tried.push_back(address);
        return makeError("no");
      },
      fallback);
  if (chosen.ok() || tried != list) std::abort();
  if (chosen.error().message != "сервер " + list.front() + " недоступен: no") std::abort();
  return 0;
}
