// Fuzzes the decoding of the control API's command bodies: the first JSON
// value of at most 4096 bytes, read with the typed readers the play and
// settings commands use. Nothing crashes, and a text that decodes gives the
// same value when its first value is re-encoded and decoded again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "jsonio/jsonio.h"

using namespace brisval;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(bytes), std::min<size_t>(size, 4096));
  auto value = jsonio::decodeFirstValue(body);
  if (!value) return 0;
  if (value->is_object()) {
    std::string mode, nick;
    std::int64_t memory = 0;
    bool typeError = false;
    jsonio::readString(*value, "mode", mode, typeError);
    jsonio::readString(*value, "nick", nick, typeError);
    jsonio::readInt(*value, "memoryGB", memory, typeError);
  }
  auto again = jsonio::decodeFirstValue(value->dump());
  if (!again || *again != *value) std::abort();
  std::string quoted = jsonio::quote(body);
  auto text = jsonio::decodeFirstValue(quoted);
  if (!text || !text->is_string()) std::abort();
  return 0;
}
