// The one owner of server reachability: which game server and which voice
// server this run talks to, both pings (the game's status ping and the voice
// chat's UDP ping) and the lines they leave in the state record
// (serverStatus, serverOnline, serverMotd, voiceAddress, voiceStatus,
// networkStatus, lastConnectTime), each written here and nowhere else. The
// play task and the background watcher both go through it.
//
// The addresses live in App: the game server's that the last good start
// reached (App::serverAddress) and the voice server that its release named
// (App::namedVoiceAddress). Between runs they are kept in the data folder
// (network/server-address, network/voice-address), written by the start that
// learns them and read once, at start-up; the watcher reads no file.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/result.h"
#include "serveraddr/serveraddr.h"
#include "serverstatus/serverstatus.h"
#include "state/state.h"
#include "voice/voice.h"

namespace brisval::reach {

// Start-up, before any task or watcher runs: the addresses the last run kept
// in the data folder, taken into App.
void loadRemembered(App& app);

struct ReachableServer {
  std::string address;
  std::chrono::nanoseconds connectTime{};
};

// A start's address choice: the first of the release's address, the one the
// last good start reached and `fallback` that accepts a TCP connection, and
// how long that connection took. The winner becomes App::serverAddress and is
// written to network/server-address (failures to write it are ignored); the
// footer shows the connection ("Прямое соединение · 4 мс"). When none
// answers, the serveraddr::UnreachableError.
Result<ReachableServer> chooseServer(App& app, std::string_view manifest,
                                     std::string_view fallback = serveraddr::defaultAddress());

// The voice chat's check once the game server is chosen: the voice server
// `named` by the release (kept as App::namedVoiceAddress and in
// network/voice-address for the next run; none removes it), else the game
// server's host on the voice port, pinged, and the footer's line. Gives the
// address checked, empty when there is none (then nothing is pinged), and
// the round trip.
using VoiceCheck = voice::Check;
VoiceCheck checkVoice(App& app, std::string_view named, std::string_view gameAddress);

// The end of a start, however it ended: the footer's connection line back to
// its default (lastConnectTime keeps it for the report).
void startEnded(App& app);

// ---- Keeping the page's lines fresh ----

struct WatchTiming {
  std::chrono::milliseconds every = std::chrono::seconds(30);    // between two pings
  std::chrono::milliseconds pageGone = std::chrono::seconds(5);  // no poll for this long: the page is away
  std::chrono::milliseconds limit = serverstatus::pingLimit;     // one ping in all
  voice::Timing voice = {};                                      // the voice server's ping
};

// Pings App::serverAddress or `fallback` as soon as the page has polled the
// state document (at start-up that is within a second of the window
// opening), then every `every` while the page keeps polling and no task
// holds the slot, and shows the line and the message of the day. Each time,
// while still no task runs, it also pings the voice server (the one the last
// release named, or the game server's host on the voice port) and shows its
// line. Runs on its own thread, so nothing ever waits for a ping; the
// destructor stops the thread (an attempt under way ends within its limit).
class Watcher {
 public:
  Watcher(App& app, std::string fallback, WatchTiming timing = {});
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

 private:
  void run();

  App& app_;
  std::string fallback_;
  WatchTiming timing_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace brisval::reach
