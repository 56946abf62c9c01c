#include "report/report.h"

#include <fmt/core.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <vector>

#include "build_config.h"
#include "files/files.h"

namespace brisval::report {
namespace {

namespace fs = std::filesystem;

std::string systemName() {
  utsname name{};
  if (uname(&name) != 0) return "неизвестна";
  return fmt::format("{} {} {}", name.sysname, name.release, name.machine);
}

std::string megabytes(const FolderSize& size) {
  return fmt::format("{:.1f} МБ, файлов: {}", static_cast<double>(size.bytes) / 1048576.0, size.files);
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

bool mentionsToken(std::string_view line) {
  std::string lower(line);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("token") != std::string::npos;
}

// The last safety net over the whole text: paths are cut to the data
// folder's name, the home folder becomes "~", and a line that holds the
// per-run token or speaks of a token goes.
std::string withoutSecrets(std::string text, const App& app) {
  const std::string folderName = app.root.filename().string();
  replaceAll(text, app.root.string(), folderName);
  if (const char* home = std::getenv("HOME"); home != nullptr && std::string_view(home).size() > 1) {
    replaceAll(text, home, "~");
  }
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(start, end - start);
    bool secret = (!app.token.empty() && line.find(app.token) != std::string_view::npos) || mentionsToken(line);
    if (!secret) {
      out.append(line);
      out += '\n';
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

FolderSize folderSize(const fs::path& folder) {
  FolderSize size;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code statError;
    if (!it->is_regular_file(statError) || it->is_symlink(statError)) continue;
    auto bytes = it->file_size(statError);
    if (statError) continue;
    size.bytes += bytes;
    size.files += 1;
  }
  return size;
}

std::string supportReport(const App& app) {
  std::unique_lock lock(app.mu);
  Config config = app.config;
  std::string version = app.version;
  std::string status = app.status;
  std::vector<std::string> logs(app.logs.begin(), app.logs.end());
  std::string serverStatus = app.serverStatus;
  std::string lastConnect = app.lastConnectTime;
  bool busy = app.busy;
  std::string task = app.task;
  lock.unlock();

  auto remembered = files::readFile(app.root / "network" / "server-address");
  std::string text;
  auto line = [&text](std::string_view label, std::string_view value) {
    text += fmt::format("{}: {}\n", label, value);
  };
  text += "Отчёт лаунчера Brisval Craft\n";
  line("Лаунчер", build::launcherVersion);
  line("Система", systemName());
  line("Minecraft", fmt::format("{}, NeoForge {}", build::minecraftVersion, build::neoforgeVersion));
  line("Сборка", version.empty() ? "не установлена" : version);
  line("Папка данных", app.root.filename().string());
  line("Настройки", fmt::format("вход {}, ник {}, память {} ГБ", config.Mode, config.Nick.empty() ? "—" : config.Nick,
                                config.MemoryGB));
  line("Сервер", remembered && !remembered->empty() ? *remembered : "ещё не выбран");
  line("Последнее подключение", lastConnect.empty() ? "в этом запуске не было" : lastConnect);
  line("Состояние сервера", serverStatus.empty() ? "неизвестно" : serverStatus);
  line("Задача", busy ? task : "нет");
  line("Папка игры", megabytes(folderSize(app.root / "game")));
  line("Кэш", megabytes(folderSize(app.root / "cache")));
  line("Статус", status);
  text += "Последние этапы:\n";
  if (logs.empty()) text += "  (нет)\n";
  for (const auto& entry : logs) text += "  " + entry + "\n";
  return withoutSecrets(std::move(text), app);
}

control::Handler reportHandler(App& app) {
  return [&app](const control::Request&, control::Response& res) {
    res.status = 200;
    res.headers.emplace("Cache-Control", "no-store");
    control::setContent(res, supportReport(app), "text/plain; charset=utf-8");
  };
}

}  // namespace brisval::report
