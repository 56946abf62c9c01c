// Fuzzes the servers.dat rewrites: any document, previous-address text and
// chosen address, no crash; a rewritten list needs no second rewrite; a list
// without the fields being looked for keeps its bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "clientsetup/clientsetup.h"
#include "serveraddr/serveraddr.h"

using namespace brisval::clientsetup;

namespace {

bool contains(const std::string& data, const std::string& part) {
  return data.find(part) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider input(bytes, size);
  // The chosen address always passed the address rules before it gets here.
  std::string address = input.ConsumeRandomLengthString(64);
  if (!brisval::serveraddr::Valid(address)) address = "new.example.org:25565";
  const std::string previous = input.ConsumeRandomLengthString(256);
  const std::string data = input.ConsumeRemainingBytesAsString();
  const bool document = data.size() >= 3 && data[0] == 0x0a;

  const std::string renamed = updatedServerList(data);
  if (updatedServerList(renamed) != renamed) std::abort();
  if (!contains(data, nbtStringTag("name", "Brisvalen · Поезда и корабли")) &&
      !contains(data, nbtStringTag("name", "Brisvalen Transport")) && renamed != data) {
    std::abort();
  }

  const std::string readdressed = localServerList(renamed, previous, address);
  if (localServerList(readdressed, previous, address) != readdressed) std::abort();
  // Every address field that gets rewritten starts with these bytes.
  if (!contains(renamed, std::string("\x08\x00\x02ip", 5)) && readdressed != renamed) std::abort();

  if (!document && (renamed != data || readdressed != data)) std::abort();
  return 0;
}
