// servers-dat: the game's server list as a small uncompressed NBT document,
// for packs that give new players the server in their list.
#include "release.h"

namespace brisval::release {
namespace {

constexpr char tagEnd = 0x00;
constexpr char tagString = 0x08;
constexpr char tagList = 0x09;
constexpr char tagCompound = 0x0A;

// NBT numbers are big-endian.
void putU16(std::string& out, size_t value) {
  out += static_cast<char>((value >> 8) & 0xFF);
  out += static_cast<char>(value & 0xFF);
}

void putI32(std::string& out, size_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// A tag's type and name; the payload follows.
void putTagHead(std::string& out, char type, std::string_view name) {
  out += type;
  putU16(out, name.size());
  out += name;
}

// Texts are written as their UTF-8 bytes, which the game reads the same way
// for every character except U+0000 and those beyond U+FFFF.
void putString(std::string& out, std::string_view name, std::string_view value) {
  putTagHead(out, tagString, name);
  putU16(out, value.size());
  out += value;
}

}  // namespace

Result<std::string> serverList(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out;
  putTagHead(out, tagCompound, "");
  putTagHead(out, tagList, "servers");
  out += tagCompound;
  putI32(out, entries.size());
  for (const auto& [name, address] : entries) {
    if (name.size() > 0xFFFF || address.size() > 0xFFFF) return makeError("a server name or address is too long");
    putString(out, "name", name);
    putString(out, "ip", address);
    out += tagEnd;
  }
  out += tagEnd;
  return out;
}

}  // namespace brisval::release
