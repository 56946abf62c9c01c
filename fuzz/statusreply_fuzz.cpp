// Fuzzes the game server's answer to the status ping as it arrives on the
// socket: the packets taken off the receive buffer one by one (VarInt
// lengths and ids), the status answer's JSON read into the player counts
// and the message of the day, and the message of the day rule on raw bytes.
// A taken packet is exactly the bytes its length names, the counts are -1
// or sane, and the message of the day is short, one line and already plain.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "jsonio/jsonio.h"
#include "serverstatus/serverstatus.h"
#include "text/text.h"

using namespace brisval;
using namespace brisval::serverstatus;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

bool plain(std::string_view motd) {
  if (motd.size() > maxMotd || motd.starts_with(' ') || motd.ends_with(' ')) return false;
  if (motd.find("  ") != std::string_view::npos || motd.find("\xC2\xA7") != std::string_view::npos) return false;
  for (unsigned char c : motd) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(bytes), size);

  std::string buffer(input);
  for (;;) {
    const size_t before = buffer.size();
    auto packet = takePacket(buffer);
    if (!packet) {
      require(buffer.size() == before);
      break;
    }
    if (!*packet) break;
    // What was taken is the front of the input: a length and an id of one
    // to five bytes each, then the payload.
    const size_t taken = before - buffer.size();
    const std::string_view front = input.substr(size - before, taken);
    require(front.ends_with((*packet)->payload));
    require(taken - (*packet)->payload.size() >= 2 && taken - (*packet)->payload.size() <= 10);

    if ((*packet)->id != 0) continue;
    auto status = parseStatusAnswer((*packet)->payload);
    if (!status) continue;
    require(status->online >= -1 && status->online <= 1'000'000'000);
    require(status->max >= -1 && status->max <= 1'000'000'000);
    require(plain(status->motd) && plainMotd(status->motd) == status->motd);
    require(text::validUtf8(status->motd) == status->motd);
    require(!statusLine(*status).empty());
  }

  // Straight from bytes that need not be UTF-8 (the JSON reader lets only
  // valid UTF-8 through, so only the bound holds here: a stray lead byte
  // takes the bytes after it along).
  require(plainMotd(input).size() <= maxMotd);
  return 0;
}
