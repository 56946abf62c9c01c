#include "state/state.h"

#include "files/files.h"
#include "jsonio/jsonio.h"

namespace brisval {

void App::setStatus(std::string text, StatusKind kind) {
  std::lock_guard lock(mu);
  status = text;
  if (kind != StatusKind::stage && !logs.empty() && lastLogKind == kind) {
    logs.back() = std::move(text);
    return;
  }
  logs.push_back(std::move(text));
  lastLogKind = kind;
  while (logs.size() > maxLogLines) logs.pop_front();
}

void App::setProgress(std::int64_t value) {
  std::lock_guard lock(mu);
  progress = value;
}

bool App::begin(std::string_view taskName) {
  std::lock_guard lock(mu);
  if (busy) return false;
  busy = true;
  task = taskName;
  gameRunning = false;
  progress = 0;
  donePromise.emplace();
  done = donePromise->get_future().share();
  return true;
}

void App::finish() {
  std::lock_guard lock(mu);
  busy = false;
  task.clear();
  gameRunning = false;
  networkStatus.clear();
  if (donePromise) {
    donePromise->set_value();
    donePromise.reset();
  }
  done = {};
}

std::string serializeConfig(const Config& config) {
  std::string out = "{\n";
  out += "  \"mode\": " + jsonio::quote(config.Mode) + ",\n";
  out += "  \"nick\": " + jsonio::quote(config.Nick) + ",\n";
  out += "  \"memoryGB\": " + std::to_string(config.MemoryGB) + "\n";
  out += "}";
  return out;
}

bool parseConfigInto(std::string_view text, Config& config) {
  auto value = jsonio::decodeFirstValue(text);
  if (!value) return false;
  bool typeError = false;
  jsonio::readString(*value, "mode", config.Mode, typeError);
  jsonio::readString(*value, "nick", config.Nick, typeError);
  jsonio::readInt(*value, "memoryGB", config.MemoryGB, typeError);
  return true;
}

void App::loadConfig() {
  if (auto text = files::readFile(root / "config.json")) parseConfigInto(*text, config);
  if (config.Mode.empty()) config.Mode = "offline";
  if (config.MemoryGB < 4 || config.MemoryGB > 12) config.MemoryGB = 4;
}

void App::saveConfig() {
  Config copy;
  {
    std::lock_guard lock(mu);
    copy = config;
  }
  // Through a temporary file and a rename: a crash or a full disk mid-write
  // must not cost the player their settings.
  (void)files::replaceFile(root / "config.json", serializeConfig(copy));
}

std::string App::readInstalledVersion() const {
  auto text = files::readFile(root / "installed.json");
  if (!text) return {};
  auto value = jsonio::decodeFirstValue(*text);
  if (!value) return {};
  std::string version;
  bool typeError = false;
  jsonio::readString(*value, "version", version, typeError);
  return version;
}

}  // namespace brisval
