// A test fixture for the real launcher driven through its page interface: the
// token-guarded requests the page makes, and the state document polled as
// the page polls it, every document seen kept in order.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testkit.h"

namespace brisval::testkit {

class LauncherPageTest : public ::testing::Test {
 protected:
  using Json = nlohmann::json;

  // Starts the launcher (headless) and connects to its page interface.
  void startHeadless(const fs::path& home, std::map<std::string, std::string> env,
                     const fs::path& binary = launcherBinary());

  httplib::Result post(const std::string& path, const std::string& body);
  // The state document; null when the launcher does not answer.
  Json state();
  // Polls the state document like the page does until `done` holds for it.
  Json waitFor(const std::function<bool(const Json&)>& done, std::chrono::seconds limit = std::chrono::seconds(120));
  // Presses «Играть» for `nick`, then waits for the run to end.
  void press(const std::string& nick = "Kestrel");
  Json playToTheEnd(const std::string& nick = "Kestrel");
  bool everSeen(const std::function<bool(const Json&)>& test) const;

  std::unique_ptr<HeadlessLauncher> launcher;
  std::unique_ptr<httplib::Client> client;
  std::vector<Json> seen;
};

}  // namespace brisval::testkit
