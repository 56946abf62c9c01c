#include "state/state.h"

#include "core/datafolder.h"
#include "files/files.h"
#include "jsonio/jsonio.h"
#include "text/text.h"

namespace brisval {

namespace {

// Sets the status line and logs it, under the lock the caller holds. Many a
// status line carries outside text (a tool's line, a file name, an error
// quoting a server), so every one is made showable here, where all pass.
void showStatus(App& app, std::string_view line, StatusKind kind, bool isError) {
  std::string shown = text::showable(line);
  app.status = shown;
  app.statusIsError = isError;
  if (kind != StatusKind::stage && !app.logs.empty() && app.lastLogKind == kind) {
    app.logs.back() = std::move(shown);
    return;
  }
  app.logs.push_back(std::move(shown));
  app.lastLogKind = kind;
  while (app.logs.size() > maxLogLines) app.logs.pop_front();
}

}  // namespace

void App::setStatus(std::string text, StatusKind kind) {
  std::lock_guard lock(mu);
  showStatus(*this, text, kind, false);
}

void App::setErrorStatus(std::string text) {
  std::lock_guard lock(mu);
  showStatus(*this, text, StatusKind::stage, true);
}

void App::setProgress(std::int64_t value) {
  std::lock_guard lock(mu);
  progress = value;
}

std::string_view taskName(TaskKind kind) {
  switch (kind) {
    case TaskKind::play:
      return "play";
    case TaskKind::signIn:
      return "login";
    case TaskKind::none:
      break;
  }
  return "";
}

bool App::begin(TaskKind kind) {
  std::lock_guard lock(mu);
  // Test and claim share one lock, so two callers cannot both find the slot free. A claim for none
  // would leave the slot looking free, so it is refused.
  if (task != TaskKind::none || kind == TaskKind::none) return false;
  task = kind;
  gameRunning = false;
  progress = 0;
  return true;
}

void App::finish() {
  std::lock_guard lock(mu);
  task = TaskKind::none;
  gameRunning = false;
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
  if (auto text = files::readFile(datafolder::config(root))) parseConfigInto(*text, config);
  if (config.Mode.empty()) config.Mode = "offline";
  if (!memoryAllowed(config.MemoryGB)) config.MemoryGB = minMemoryGB;
}

Status saveConfig(const std::filesystem::path& root, const Config& config) {
  // Through a temporary file and a rename: a crash or a full disk mid-write
  // must not cost the player their settings.
  return files::replaceFile(datafolder::config(root), serializeConfig(config));
}

}  // namespace brisval
