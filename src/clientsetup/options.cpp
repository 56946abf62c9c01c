// options.txt is edited line by line, never re-serialised: lines the
// migration does not change keep their exact bytes.
#include "clientsetup/clientsetup.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

namespace brisval::clientsetup {
namespace {

constexpr std::string_view renderDistanceKey = "renderDistance";
constexpr std::string_view managementKey = "key_key.backpacked.open_management";
constexpr std::string_view voiceKey = "key_key.voice_chat";
// The voice chat's key, which the backpack's management screen used too.
constexpr std::string_view keyV = "key.keyboard.v";
constexpr std::string_view managementChoices[] = {"key.keyboard.k", "key.keyboard.j", "key.keyboard.u"};

std::vector<std::string_view> splitLines(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    size_t end = text.find(separator, start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return lines;
    start = end + separator.size();
  }
}

// The new value of every setting that changes, by key.
std::map<std::string_view, std::string_view> changesFor(
    const std::map<std::string_view, std::string_view, std::less<>>& settings) {
  std::map<std::string_view, std::string_view> changes;
  auto value = [&](std::string_view key) -> std::optional<std::string_view> {
    auto it = settings.find(key);
    if (it == settings.end()) return std::nullopt;
    return it->second;
  };
  if (value(renderDistanceKey) == "8") changes[renderDistanceKey] = "16";

  auto management = value(managementKey), voice = value(voiceKey);
  bool onDefaultKeys = (!management || *management == keyV) && (!voice || *voice == keyV);
  if (!onDefaultKeys) return changes;  // the player chose their own keys
  for (std::string_view key : managementChoices) {
    bool occupied = std::any_of(settings.begin(), settings.end(), [&](const auto& setting) {
      return setting.first.starts_with("key_") && setting.first != managementKey && setting.second == key;
    });
    if (!occupied) {
      changes[managementKey] = key;
      break;
    }
  }
  return changes;
}

}  // namespace

std::string updatedClientOptions(std::string_view data) {
  const std::string_view separator = data.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::string_view text = data;
  if (text.ends_with(separator)) {
    text.remove_suffix(separator.size());
  } else if (separator == "\n") {
    // Lone CRs at the very end of a file without CR LF are line breaks to the
    // game, ending the file with empty lines. Kept inside the last line, they
    // would meet the line feed added after it and turn the file into one
    // that reads as CR LF.
    while (text.ends_with('\r')) text.remove_suffix(1);
  }
  const std::vector<std::string_view> lines = splitLines(text, separator);

  std::map<std::string_view, std::string_view, std::less<>> settings;  // a later line wins
  for (std::string_view line : lines) {
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) settings.insert_or_assign(line.substr(0, colon), line.substr(colon + 1));
  }

  auto changes = changesFor(settings);
  if (changes.empty()) return std::string(data);

  // Only the first line of a changed key is rewritten; a line without a
  // colon counts as a key of its own here.
  std::string out;
  out.reserve(data.size() + 64);
  auto appendSetting = [&](std::string_view key, std::string_view value) {
    out.append(key).append(":").append(value).append(separator);
  };
  for (std::string_view line : lines) {
    std::string_view key = line.substr(0, line.find(':'));
    if (auto it = changes.find(key); it != changes.end()) {
      appendSetting(key, it->second);
      changes.erase(it);
    } else {
      out.append(line).append(separator);
    }
  }
  if (auto it = changes.find(managementKey); it != changes.end()) appendSetting(managementKey, it->second);
  return out;
}

}  // namespace brisval::clientsetup
