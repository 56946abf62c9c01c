#include "resolve/resolve.h"

#include <netdb.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "serveraddr/serveraddr.h"

namespace brisval::resolve {

// getaddrinfo has no limit of its own, so it runs on a helper thread; when
// the deadline passes first the caller stops waiting and the helper finishes
// alone, owning its results.
Result<std::vector<Endpoint>> endpoints(const std::string& address, int socketType,
                                        std::chrono::steady_clock::time_point deadline) {
  auto target = serveraddr::splitHostPort(address);
  if (!target) return makeError("неверный адрес " + address);
  struct Lookup {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::string failure;
    std::vector<Endpoint> endpoints;
  };
  auto lookup = std::make_shared<Lookup>();
  std::thread helper([lookup, target = *target, socketType] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = socketType;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    int rc = ::getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &list);
    std::string failure = rc == 0 ? "" : rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
    std::vector<Endpoint> endpoints;
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
      Endpoint e;
      std::memcpy(&e.address, ai->ai_addr, ai->ai_addrlen);
      e.length = ai->ai_addrlen;
      e.family = ai->ai_family;
      e.type = ai->ai_socktype;
      e.protocol = ai->ai_protocol;
      endpoints.push_back(e);
    }
    if (list != nullptr) ::freeaddrinfo(list);
    std::lock_guard lock(lookup->mu);
    lookup->failure = std::move(failure);
    lookup->endpoints = std::move(endpoints);
    lookup->done = true;
    lookup->cv.notify_all();
  });
  std::unique_lock lock(lookup->mu);
  if (!lookup->cv.wait_until(lock, deadline, [&] { return lookup->done; })) {
    // The system's name lookup cannot be cancelled, and the caller's time is
    // up: the helper is left to finish on its own. It owns everything it
    // touches (its copy of the name, the shared result) and nothing of the
    // launcher's, so it is safe to outlive the caller and even `main`.
    helper.detach();
    return makeError("подключение к " + address + ": время ожидания истекло", errorkind::timeout);
  }
  lock.unlock();
  helper.join();
  if (!lookup->failure.empty()) return makeError("поиск адреса " + target->host + ": " + lookup->failure);
  if (lookup->endpoints.empty()) return makeError("поиск адреса " + target->host + ": адресов нет");
  return std::move(lookup->endpoints);
}

}  // namespace brisval::resolve
