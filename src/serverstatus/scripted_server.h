// A game server of our own on loopback that answers a status ping as its
// script says: the status ping's tests and the watcher's share it.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>

#include "serverstatus/serverstatus.h"
#include "testkit.h"

namespace brisval::serverstatus::scripted {

using namespace std::chrono_literals;

inline std::string varInt(std::int32_t value) {
  std::string out;
  appendVarInt(out, value);
  return out;
}

// A packet as the server sends it, framed by the test itself.
inline std::string packet(std::string_view body) {
  return varInt(static_cast<std::int32_t>(body.size())) + std::string(body);
}

inline std::string answer(std::string_view json) {
  return packet(varInt(0) + varInt(static_cast<std::int32_t>(json.size())) + std::string(json));
}

// One loopback server that plays a script for every connection: it waits
// for the client's first bytes, sends `reply`, then (when `echoPing`) sends
// back the next ten bytes it gets, and then either closes the connection or
// keeps it open without a word until the server goes away.
class ScriptedServer {
 public:
  struct Script {
    std::string reply;
    bool echoPing = false;
    bool close = true;
  };

  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
  }
  std::string address() const { return listener_.address(); }

 private:
  bool readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  void serve() {
    while (!stop_) {
      files::Fd client = listener_.accept(20ms);
      if (!client.valid()) continue;
      char buffer[4096];
      if (readable(client.get()) && ::recv(client.get(), buffer, sizeof buffer, 0) > 0) {
        (void)::send(client.get(), script_.reply.data(), script_.reply.size(), MSG_NOSIGNAL);
        if (script_.echoPing && readable(client.get())) {
          ssize_t got = ::recv(client.get(), buffer, 10, MSG_WAITALL);
          if (got > 0) (void)::send(client.get(), buffer, static_cast<size_t>(got), MSG_NOSIGNAL);
        }
      }
      if (!script_.close) {
        while (!stop_) std::this_thread::sleep_for(10ms);
      }
    }
  }

  Script script_;
  testkit::Listener listener_{0, 4};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

inline const std::string goodJson = R"({"version":{"name":"1.21.1","protocol":767},"players":{"online":3,"max":20},)"
                                    R"("description":{"text":"§6Brisval §rCraft"}})";

}  // namespace brisval::serverstatus::scripted
