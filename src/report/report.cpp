#include "report/report.h"

#include <fmt/core.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "build_config.h"
#include "clientsetup/clientsetup.h"
#include "core/datafolder.h"
#include "files/files.h"
#include "jsonio/jsonio.h"
#include "text/text.h"
#include "text/unicode.h"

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

// Replaces every `what`, in any ASCII letter case when `anyCase`.
void replaceAll(std::string& text, std::string_view what, std::string_view with, bool anyCase = false) {
  if (what.empty()) return;
  auto find = [&](size_t from) {
    return anyCase ? text::findIgnoringASCIICase(text, what, from) : text.find(what, from);
  };
  for (size_t at = find(0); at != std::string::npos; at = find(at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

constexpr std::string_view hidden = "<скрыто>";
constexpr std::size_t maxReport = 256 * 1024;
constexpr std::size_t accountStoreBytes = 1 << 20;

bool wordByte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
}

// True when a word may start at `at`: at the start, after a byte that is
// not part of a word, or after a slash written as %2F in a URL or a file
// name (whose "F" would otherwise join the word).
bool wordStart(std::string_view text, size_t at) {
  return at == 0 || !wordByte(text[at - 1]) || (at >= 3 && text::equalIgnoringASCIICase(text.substr(at - 3, 3), "%2F"));
}

// Replaces `what` where it stands as a whole word: a user name must not eat
// parts of other words.
void replaceWord(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    size_t end = at + what.size();
    bool whole = wordStart(text, at) && (end == text.size() || !wordByte(text[end]));
    if (!whole) {
      at = end;
      continue;
    }
    text.replace(at, what.size(), with);
    at += with.size();
  }
}

bool secretByte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-_.~+/=%").find(c) != std::string_view::npos;
}

// After each `marker` in any ASCII letter case (and the blanks, quotes,
// colons or equals signs after it), the run of bytes a secret is made of
// becomes <скрыто>.
void hideAfter(std::string& text, std::string_view marker) {
  for (size_t at = text::findIgnoringASCIICase(text, marker); at != std::string::npos;
       at = text::findIgnoringASCIICase(text, marker, at)) {
    size_t start = at + marker.size();
    while (start < text.size() && std::string_view(" \t\"':=").find(text[start]) != std::string_view::npos) ++start;
    size_t end = start;
    while (end < text.size() && secretByte(text[end])) ++end;
    if (end > start) text.replace(start, end - start, hidden);
    at = start;
  }
}

// Anything shaped like a JSON web token (three base64url parts, the first of
// a JSON header) becomes <скрыто>, whatever surrounds it.
void hideWebTokens(std::string& text) {
  for (size_t at = text.find("eyJ"); at != std::string::npos; at = text.find("eyJ", at)) {
    size_t end = at, dots = 0;
    for (; end < text.size() && (secretByte(text[end])); ++end) dots += text[end] == '.';
    if (dots >= 2) {
      text.replace(at, end - at, hidden);
      at += hidden.size();
    } else {
      at = end;
    }
  }
}

bool base64urlByte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

// A web token made by hand need not start "eyJ" (a blank or a line feed
// before the header's first key changes it), so a token is also known by its
// shape alone: a run of base64url bytes and dots with three dot-separated
// parts in a row of at least minTokenPart bytes each. The shortest header,
// {"alg":"none"}, is 19 bytes long in base64url, and payloads and signatures
// are longer; version numbers, host names and Java class names have parts far
// shorter, and a class name that is long has no two long parts next to it.
constexpr size_t minTokenPart = 16;

bool tokenShaped(std::string_view run) {
  size_t longInARow = 0;
  for (size_t start = 0; start <= run.size();) {
    size_t dot = std::min(run.find('.', start), run.size());
    longInARow = dot - start >= minTokenPart ? longInARow + 1 : 0;
    if (longInARow == 3) return true;
    start = dot + 1;
  }
  return false;
}

void hideTokenShapes(std::string& text) {
  for (size_t start = 0; start < text.size();) {
    size_t end = start;
    while (end < text.size() && (base64urlByte(text[end]) || text[end] == '.')) ++end;
    if (end == start) {
      ++start;
    } else if (tokenShaped(std::string_view(text).substr(start, end - start))) {
      text.replace(start, end - start, hidden);
      start += hidden.size();
    } else {
      start = end;
    }
  }
}

// Every text value under a key that names a token, at any depth.
void collectTokens(const jsonio::Json& value, bool underTokenKey, std::vector<std::string>& out) {
  if (value.is_string() && underTokenKey) out.push_back(value.get<std::string>());
  if (value.is_object()) {
    for (const auto& [key, inner] : value.items()) collectTokens(inner, text::mentionsToken(key), out);
  } else if (value.is_array()) {
    for (const auto& inner : value) collectTokens(inner, underTokenKey, out);
  }
}

// The access and refresh tokens of the game tool's account store.
std::vector<std::string> storedTokens(const App& app) {
  std::vector<std::string> tokens;
  auto store = files::readFile(datafolder::accountStore(app.root));
  if (!store || store->size() > accountStoreBytes) return tokens;
  if (auto json = jsonio::decodeFirstValue(*store)) collectTokens(*json, false, tokens);
  return tokens;
}

std::vector<std::string> userNames() {
  std::vector<std::string> names;
  if (const char* user = std::getenv("USER"); user != nullptr) names.emplace_back(user);
  // The re-entrant form: reports are made on the control server's
  // connection threads, and two may be made at once.
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      entry.pw_name != nullptr) {
    names.emplace_back(entry.pw_name);
  }
  return names;
}

// `text` with every byte but the URL's unreserved characters written as %XX
// (upper-case hex digits; the search for it ignores their case).
std::string percentEncoded(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (base64urlByte(c) || c == '.' || c == '~') {
      out += c;
    } else {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

// The last safety net over the whole text. Secrets go by value: the per-run
// token (hex digits, so in either letter case), the account store's tokens,
// the value after --accessToken or a bearer (in any letter case) and
// anything shaped like a web token. Paths are cut to the data folder's name,
// the home folder becomes "~", written plainly or percent-encoded as in a
// URL, the user's name "<пользователь>"; and a line that still speaks of a
// token goes.
std::string withoutSecrets(std::string text, const App& app) {
  replaceAll(text, app.token, hidden, true);
  for (const auto& token : storedTokens(app)) {
    // A value this short would hide ordinary words; the line rule below
    // still drops a line that names it as a token.
    if (token.size() >= 8) replaceAll(text, token, hidden);
  }
  for (std::string_view marker : {"--accessToken", "Bearer"}) hideAfter(text, marker);
  hideWebTokens(text);
  hideTokenShapes(text);
  const std::string folderName = app.root.filename().string();
  replaceAll(text, app.root.string(), folderName);
  if (const char* home = std::getenv("HOME"); home != nullptr && std::string_view(home).size() > 1) {
    replaceAll(text, home, "~");
    replaceAll(text, percentEncoded(home), "~", true);
  }
  for (const auto& name : userNames()) {
    if (name.size() >= 2) replaceWord(text, name, "<пользователь>");
  }
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(start, end - start);
    if (!text::mentionsToken(line)) {
      out.append(line);
      out += '\n';
    }
    start = end + 1;
  }
  return out;
}

// The text cut to `bytes` at a line end.
std::string cutAtLine(std::string text, size_t bytes) {
  if (text.size() <= bytes) return text;
  size_t feed = text.rfind('\n', bytes - 1);
  text.resize(feed == std::string::npos ? 0 : feed + 1);
  return text;
}

// The last `bytes` of the text, from a line start.
std::string tailAtLine(std::string_view text, size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  text.remove_prefix(text.size() - bytes);
  size_t feed = text.find('\n');
  return std::string(feed == std::string_view::npos ? std::string_view() : text.substr(feed + 1));
}

// One file of the last game run under its own heading, already cut to its
// part by lines (`body`), capped to `bytes` as well; nothing when the run
// left no such file.
void addSection(std::string& text, std::string_view heading, std::string body, size_t bytes, bool keepEnd) {
  if (body.empty()) return;
  text += fmt::format("\n=== {} ===\n", heading);
  text += keepEnd ? tailAtLine(body, bytes) : cutAtLine(std::move(body), bytes);
  if (!text.ends_with('\n')) text += '\n';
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
  std::string voiceAddress = app.voiceAddress;
  std::string voiceStatus = app.voiceStatus;
  std::string lastConnect = app.lastConnectTime;
  TaskKind task = app.task;
  GameRunRecord lastRun = app.lastRun;
  lock.unlock();

  const std::string remembered = clientsetup::rememberedServerAddress(app.root);
  // Every value stands on one line of its own: much of it is outside text
  // (the pack's version, the server's answers, status lines quoting files).
  std::string text;
  auto line = [&text](std::string_view label, std::string_view value) {
    text += fmt::format("{}: {}\n", label, text::showable(value));
  };
  text += "Отчёт лаунчера Brisval Craft\n";
  line("Лаунчер", build::launcherVersion);
  line("Система", systemName());
  line("Minecraft", fmt::format("{}, NeoForge {}", build::minecraftVersion, build::neoforgeVersion));
  line("Сборка", version.empty() ? "не установлена" : version);
  line("Папка данных", app.root.filename().string());
  line("Настройки", fmt::format("вход {}, ник {}, память {} ГБ", config.Mode, config.Nick.empty() ? "—" : config.Nick,
                                config.MemoryGB));
  line("Сервер", remembered.empty() ? "ещё не выбран" : remembered);
  line("Последнее подключение", lastConnect.empty() ? "в этом запуске не было" : lastConnect);
  line("Состояние сервера", serverStatus.empty() ? "неизвестно" : serverStatus);
  line("Голосовой сервер", voiceAddress.empty() ? "ещё не проверялся" : voiceAddress);
  line("Состояние голосового чата", voiceStatus.empty() ? "неизвестно" : voiceStatus);
  line("Задача", task != TaskKind::none ? taskName(task) : "нет");
  line("Папка игры", megabytes(folderSize(datafolder::game(app.root))));
  line("Кэш", megabytes(folderSize(datafolder::cache(app.root))));
  line("Статус", status);
  text += "Последние этапы:\n";
  if (logs.empty()) text += "  (нет)\n";
  for (const auto& entry : logs) text += "  " + text::showable(entry) + "\n";
  line("Последний диагноз", lastRun.diagnosis.empty() ? "нет" : lastRun.diagnosis);
  // The run's files are the player's text, not ours: each is capped, so the
  // whole report stays small enough to paste anywhere, and their names are
  // the game folder's, so they stay within their headings.
  addSection(text, fmt::format("Отчёт о сбое {}: начало", text::showable(lastRun.crashReportName)), lastRun.crashReport,
             96 * 1024, false);
  addSection(text, fmt::format("Журнал сбоя Java {}: сводка", text::showable(lastRun.jvmCrashName)), lastRun.jvmCrash,
             32 * 1024, false);
  addSection(text, "Журнал игры latest.log: последние строки", lastRun.gameLog, 96 * 1024, true);
  return cutAtLine(withoutSecrets(std::move(text), app), maxReport);
}

}  // namespace brisval::report
