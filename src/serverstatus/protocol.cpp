// The status ping's packets and the reading of the server's answer. Nothing
// here touches the network, so every rule can be tried on bytes alone.
#include <fmt/core.h>

#include "jsonio/jsonio.h"
#include "serverstatus/serverstatus.h"

namespace brisval::serverstatus {
namespace {

// A 32-bit value at seven bits a byte fills at most five bytes, so a fifth byte that still has its
// top bit set makes the read tooLong.
constexpr int maxVarIntBytes = 5;
// Arrays and objects both count as levels, so nested {"extra":[...]} parts use two each:
// components at depths 0, 2 and so on up to 16 are read, deeper ones dropped without an error.
constexpr int maxComponentDepth = 16;

enum class VarIntRead { value, needMore, tooLong };

// Reads a VarInt at `pos`, moving `pos` past it.
VarIntRead readVarInt(std::string_view data, size_t& pos, std::int32_t& value) {
  std::uint32_t result = 0;
  for (int i = 0; i < maxVarIntBytes; ++i) {
    // `pos` moves only on success, so a caller that gets needMore can start again from the same
    // place once more bytes arrive.
    if (pos + i >= data.size()) return VarIntRead::needMore;
    auto byte = static_cast<std::uint8_t>(data[pos + i]);
    // The lowest group comes first: dd c7 01 gives 93 + (71 << 7) + (1 << 14) = 25565. In the
    // fifth byte the shift is 28, so only its low four bits fit and the others fall off.
    result |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) {
      pos += i + 1;
      value = static_cast<std::int32_t>(result);
      return VarIntRead::value;
    }
  }
  return VarIntRead::tooLong;
}

Error badAnswer(std::string_view what) {
  return makeError("неверный ответ сервера: " + std::string(what));
}

// The texts of a chat component, depth first, stopping once `out` is long
// enough to fill the line (the rest would be cut anyway).
void collectText(const jsonio::Json& component, std::string& out, int depth) {
  // The size is checked before an append, not during it, so one long string can still take `out`
  // past the limit; plainMotd makes the exact cut.
  if (depth > maxComponentDepth || out.size() > 4 * maxMotd) return;
  if (component.is_string()) {
    out += component.get<std::string>();
  } else if (component.is_array()) {
    for (const auto& part : component) collectText(part, out, depth + 1);
  } else if (component.is_object()) {
    // The component's own text goes before its "extra" parts, which keeps the reading order. A
    // "text" that is not a string is skipped.
    if (auto it = component.find("text"); it != component.end() && it->is_string()) out += it->get<std::string>();
    if (auto it = component.find("extra"); it != component.end()) collectText(*it, out, depth + 1);
  }
}

// Length of the UTF-8 sequence that `lead` starts (1 for a stray byte).
size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// An absent key, a non-integer such as 1.5 or "20", and a number outside 0 to a billion all give
// -1, which statusLine takes as not stated.
std::int64_t playerCount(const jsonio::Json& players, const char* key) {
  auto it = players.find(key);
  if (it == players.end() || !it->is_number_integer()) return -1;
  auto value = it->get<std::int64_t>();
  return value >= 0 && value <= 1'000'000'000 ? value : -1;
}

}  // namespace

void appendVarInt(std::string& out, std::int32_t value) {
  // Shifting the unsigned form brings in zeros, so a negative number ends too: -1 becomes ff ff ff
  // ff 0f. The do-while still writes one byte for 0.
  auto bits = static_cast<std::uint32_t>(value);
  do {
    auto byte = static_cast<std::uint8_t>(bits & 0x7F);
    bits >>= 7;
    if (bits != 0) byte |= 0x80;
    out += static_cast<char>(byte);
  } while (bits != 0);
}

Result<std::optional<Packet>> takePacket(std::string& buffer) {
  size_t pos = 0;
  std::int32_t length = 0;
  switch (readVarInt(buffer, pos, length)) {
    case VarIntRead::needMore:
      return std::optional<Packet>();
    case VarIntRead::tooLong:
      return badAnswer("длина пакета");
    case VarIntRead::value:
      break;
  }
  // Checked before waiting for the body, so an oversized length is refused at once instead of
  // being buffered for. The lower bound is 1 because the id takes at least one byte.
  if (length < 1 || length > maxPacket) return badAnswer(fmt::format("длина пакета {}", length));
  if (buffer.size() - pos < static_cast<size_t>(length)) return std::optional<Packet>();
  std::string_view body = std::string_view(buffer).substr(pos, static_cast<size_t>(length));
  size_t inner = 0;
  Packet packet;
  // Here needMore is an error as well: the body is complete, so later bytes could not finish its
  // id.
  if (readVarInt(body, inner, packet.id) != VarIntRead::value) return badAnswer("номер пакета");
  // The payload is copied out before the erase, since `body` is a view into `buffer`. The erase
  // comes last, so every earlier return leaves the buffer as it was.
  packet.payload = body.substr(inner);
  buffer.erase(0, pos + static_cast<size_t>(length));
  return std::optional<Packet>(std::move(packet));
}

void appendString(std::string& out, std::string_view text) {
  appendVarInt(out, static_cast<std::int32_t>(text.size()));
  out += text;
}

std::string framed(std::string_view body) {
  std::string out;
  appendVarInt(out, static_cast<std::int32_t>(body.size()));
  out += body;
  return out;
}

std::string handshake(std::string_view host, std::uint16_t port, NextState next) {
  std::string body;
  appendVarInt(body, 0x00);
  appendVarInt(body, protocolVersion);
  appendString(body, host);
  // The port goes high byte first, unlike the VarInts: 25565 is 0x63DD and is sent as 63 dd.
  body += static_cast<char>(port >> 8);
  body += static_cast<char>(port & 0xFF);
  appendVarInt(body, static_cast<std::int32_t>(next));
  return framed(body);
}

std::string statusRequest(std::string_view host, std::uint16_t port) {
  // The request is an id of 0 with no fields, framed as 01 00.
  return handshake(host, port, NextState::status) + framed(std::string(1, '\0'));
}

std::string pingPacket(std::int64_t payload) {
  std::string body(1, '\x01');
  for (int shift = 56; shift >= 0; shift -= 8)
    body += static_cast<char>((static_cast<std::uint64_t>(payload) >> shift) & 0xFF);
  return framed(body);
}

Result<ServerStatus> parseStatusAnswer(std::string_view payload) {
  size_t pos = 0;
  std::int32_t length = 0;
  if (readVarInt(payload, pos, length) != VarIntRead::value) return badAnswer("длина текста");
  // Bytes after the stated text are ignored; only a text longer than what is left is refused.
  if (length < 0 || static_cast<size_t>(length) > payload.size() - pos) return badAnswer("длина текста");
  auto json = jsonio::decodeFirstValue(payload.substr(pos, static_cast<size_t>(length)));
  if (!json) return wrapError("неверный ответ сервера", json.error());
  if (!json->is_object()) return badAnswer("не объект");

  ServerStatus status;
  // Absent parts are no error: the counts stay at -1 and the message stays empty.
  if (auto players = json->find("players"); players != json->end() && players->is_object()) {
    status.online = playerCount(*players, "online");
    status.max = playerCount(*players, "max");
  }
  if (auto description = json->find("description"); description != json->end()) {
    std::string text;
    collectText(*description, text, 0);
    status.motd = plainMotd(text);
  }
  return status;
}

std::string plainMotd(std::string_view text) {
  constexpr std::string_view section = "\xC2\xA7";  // §, the formatting code's mark
  std::string out;
  bool space = false;
  for (size_t i = 0; i < text.size();) {
    if (text.substr(i, section.size()) == section) {
      i += section.size();
      // The mark may be the last thing in the text, hence the check. A step past the end only ends
      // the loop.
      if (i < text.size()) i += sequenceLength(static_cast<unsigned char>(text[i]));
      continue;
    }
    auto byte = static_cast<unsigned char>(text[i]);
    size_t length = std::min(sequenceLength(byte), text.size() - i);
    bool blank = byte < 0x20 || byte == 0x7F || byte == ' ';
    if (blank) {
      // A blank is only remembered here and written before the next visible character, so leading
      // and trailing blanks vanish and a run becomes one space.
      space = !out.empty();
      i += 1;
      continue;
    }
    size_t needed = length + (space ? 1 : 0);
    // The pending space counts towards the limit, and a character that does not fit ends the text,
    // so none is split.
    if (out.size() + needed > maxMotd) break;
    if (space) out += ' ';
    space = false;
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

std::string statusLine(const Result<ServerStatus>& status) {
  if (!status) return "Сервер не отвечает";
  std::string line = "Сервер онлайн";
  // The counts are shown as a pair or not at all.
  if (status->online >= 0 && status->max >= 0) line += fmt::format(" · {} из {}", status->online, status->max);
  line += fmt::format(" · {} мс", status->ping.count());
  return line;
}

}  // namespace brisval::serverstatus
