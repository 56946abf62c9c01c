// Fuzzes the options.txt rewrite: any bytes, no crash; a rewritten file
// needs no second rewrite; a file with nothing to change keeps its bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "clientsetup/clientsetup.h"

using brisval::clientsetup::updatedClientOptions;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string data(reinterpret_cast<const char*>(bytes), size);

  const std::string once = updatedClientOptions(data);
  if (updatedClientOptions(once) != once) std::abort();

  // Without a render distance and with the voice chat on B as the last
  // setting, there is nothing to change.
  if (data.find("renderDistance") == std::string::npos && data.find("key_key.voice_chat") == std::string::npos) {
    const std::string separator = data.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    const std::string settled = data + separator + "key_key.voice_chat:key.keyboard.b";
    if (updatedClientOptions(settled) != settled) std::abort();
  }
  return 0;
}
