// The launcher's one shared state record and its persisted settings. Every
// request handler, task and output reader works on the one App, under its one
// mutex `mu`; the page sees it through the state document once a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/reporter.h"
#include "core/result.h"

namespace brisval::http {
class Client;
}

namespace brisval {

// The player's settings, stored as config.json in the data folder.
struct Config {
  std::string Mode;           // "offline" or "microsoft"
  std::string Nick;           // nickname, or the Microsoft account's name
  std::int64_t MemoryGB = 0;  // minMemoryGB..maxMemoryGB
};

// The range the memory setting may take, in GB.
inline constexpr std::int64_t minMemoryGB = 4, maxMemoryGB = 12;
inline bool memoryAllowed(std::int64_t gb) {
  return gb >= minMemoryGB && gb <= maxMemoryGB;
}

inline constexpr size_t maxLogLines = 30;

// The task that holds the task slot: at most one at a time.
enum class TaskKind { none, play, signIn };

// Its name in the state document and the support report: "play", "login",
// or empty for none.
std::string_view taskName(TaskKind kind);

// What the last game run left behind, kept for the support report: the
// diagnosis the player saw and the parts of the run's files that explain it
// (each empty when the run left nothing of the kind).
struct GameRunRecord {
  std::string diagnosis;
  std::string crashReportName;
  std::string crashReport;  // its head
  std::string jvmCrashName;
  std::string jvmCrash;  // the JVM's fatal error summary
  std::string gameLog;   // the tail of the game's log
};

struct App {
  // Guards every field below that changes after start-up. Not re-entrant:
  // never call another operation of App while holding it.
  mutable std::mutex mu;

  // Fixed during start-up, read without the lock afterwards.
  std::filesystem::path root;      // the data folder
  std::filesystem::path pmcPath;   // the extracted game tool
  std::string token;               // per-run token, 48 lower-case hex digits
  http::Client* client = nullptr;  // shared HTTP client (owned by start-up)

  std::string status;                          // the status line under the play button
  bool statusIsError = false;                  // `status` tells of a failure (the page shows it so)
  std::deque<std::string> logs;                // last status lines, oldest first, at most 30
  StatusKind lastLogKind = StatusKind::stage;  // the kind of logs.back()
  TaskKind task = TaskKind::none;              // the task in the slot; none when it is free
  bool gameRunning = false;                    // the game was launched and still runs
  std::int64_t progress = 0;                   // 0..100; 0 means no figure known
  std::string version;                         // installed pack version, empty when none
  std::vector<std::string> accounts;           // Microsoft accounts the game tool knows
  std::string msaCode;                         // pending device code, empty when none
  std::string msaURL;                          // its sign-in page, empty when none
  Config config;
  std::string networkStatus;  // footer connection line, empty for default

  // The game server as its status ping last saw it (serverstatus): the quiet
  // line under the status, empty while unknown, and its message of the day.
  std::string serverStatus;
  std::string serverMotd;
  bool serverOnline = false;  // the last ping was answered
  // The game server the last good start reached and the voice server its
  // release named (empty: none, the game server's host then), remembered
  // between starts; reach owns them and every line below up to
  // lastConnectTime.
  std::string serverAddress;
  std::string namedVoiceAddress;
  // The voice-chat server as its UDP ping last saw it: its address and the
  // footer's line ("Голосовой чат · 12 мс"), both empty until checked.
  std::string voiceAddress;
  std::string voiceStatus;
  // How long the last start's connection to the game server took, as the
  // footer showed it ("Прямое соединение · 4 мс"); kept after the task ends.
  std::string lastConnectTime;
  // A newer launcher named by the release manifest: its version and the
  // https address of its download page; both empty when there is none.
  std::string launcherUpdate;
  std::string launcherUpdateURL;
  // The last game run since the launcher started.
  GameRunRecord lastRun;
  // When the page last fetched the state document.
  std::chrono::steady_clock::time_point pagePolled{};

  // The status line and the log show `text` as text::showable makes it: a
  // line that quotes outside text stays one line.
  void setStatus(std::string text, StatusKind kind = StatusKind::stage);
  // A status that tells of a failure: a stage of the log that the page shows
  // as an error. Whether a line is one is decided here, where it is made,
  // never by the page from its words.
  void setErrorStatus(std::string text);
  void setProgress(std::int64_t value);
  // The slot itself; the task runner (tasks::Tasks) claims and releases it
  // around the task it runs. `begin` claims it for `kind` and resets the
  // run's fields; false (and no change) when it is taken.
  bool begin(TaskKind kind);
  void finish();

  // Reads config.json at start-up (no lock: no other task exists yet).
  void loadConfig();
};

// The config.json bytes for `config`: five lines, two-space indent, keys in
// the order mode, nick, memoryGB, no line feed at the end.
std::string serializeConfig(const Config& config);

// Writes `config` as the config.json of the data folder `root`, through a
// temporary file and a rename. The one writer of that file.
Status saveConfig(const std::filesystem::path& root, const Config& config);

// Applies the keys of a config.json text to `config` (keys matched without
// regard to case; a wrong-typed value leaves its field unchanged). Returns
// false when the text is not JSON.
bool parseConfigInto(std::string_view text, Config& config);

}  // namespace brisval
