// The game's server list is edited without a model of NBT: a named string
// field is stored as one self-delimiting byte sequence, so replacing the
// sequence for (name, old value) by the one for (name, new value) rewrites
// exactly those fields and leaves the document well-formed.
#include "clientsetup/clientsetup.h"

#include <vector>

#include "build_config.h"

namespace brisval::clientsetup {
namespace {

constexpr std::string_view currentName = "Brisval Craft";
// Older names of the launcher's entry, replaced in this order.
constexpr std::string_view olderNames[] = {"Brisvalen · Поезда и корабли", "Brisvalen Transport"};

// An uncompressed NBT document starts with the tag of its root compound.
bool isNbtDocument(std::string_view data) {
  return data.size() >= 3 && data[0] == 0x0A;
}

// Every occurrence of `from`, searched from the start without overlaps.
std::string replaceAll(std::string_view data, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(data.size());
  size_t start = 0;
  for (size_t hit; (hit = data.find(from, start)) != std::string_view::npos; start = hit + from.size()) {
    out.append(data, start, hit - start);
    out.append(to);
  }
  out.append(data, start);
  return out;
}

void appendLength(std::string& out, size_t length) {
  out.push_back(static_cast<char>((length >> 8) & 0xFF));
  out.push_back(static_cast<char>(length & 0xFF));
}

// Words of network/last-address: it only ever holds addresses this launcher
// wrote, separated by line feeds.
std::vector<std::string_view> words(std::string_view text) {
  constexpr std::string_view space = " \t\n\v\f\r";
  std::vector<std::string_view> out;
  for (size_t start = text.find_first_not_of(space); start != std::string_view::npos;) {
    size_t end = text.find_first_of(space, start);
    out.push_back(text.substr(start, end - start));
    start = text.find_first_not_of(space, end);
  }
  return out;
}

}  // namespace

std::string nbtStringTag(std::string_view name, std::string_view value) {
  std::string tag;
  tag.reserve(5 + name.size() + value.size());
  tag.push_back(0x08);
  appendLength(tag, name.size());
  tag.append(name);
  appendLength(tag, value.size());
  tag.append(value);
  return tag;
}

std::string updatedServerList(std::string_view data) {
  std::string out(data);
  if (!isNbtDocument(data)) return out;
  const std::string current = nbtStringTag("name", currentName);
  for (std::string_view old : olderNames) out = replaceAll(out, nbtStringTag("name", old), current);
  return out;
}

std::string localServerList(std::string_view data, std::string_view previous, std::string_view address) {
  std::string out(data);
  if (!isNbtDocument(data)) return out;
  const std::string primary(build::primaryHost), ip(build::serverIP);
  std::vector<std::string> known = {primary, std::string(build::primaryShortHost), primary + ":25565", ip,
                                    ip + ":25565"};
  for (std::string_view word : words(previous)) known.emplace_back(word);
  const std::string replacement = nbtStringTag("ip", address);
  for (const std::string& old : known) out = replaceAll(out, nbtStringTag("ip", old), replacement);
  return out;
}

}  // namespace brisval::clientsetup
