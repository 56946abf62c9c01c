/*
 * Drives a launcher process over HTTP on loopback. startHeadless must run first, since it creates
 * the client that requests go through and the launcher whose token they carry. Polled states
 * collect in seen, which waitFor fills and everSeen searches afterwards.
 */
#include "launcherpage.h"

#include <algorithm>
#include <thread>

namespace brisval::testkit {

void LauncherPageTest::startHeadless(const fs::path& home, std::map<std::string, std::string> env,
                                     const fs::path& binary) {
  launcher = std::make_unique<HeadlessLauncher>(home, std::move(env), binary);
  client = std::make_unique<httplib::Client>("127.0.0.1", launcher->port());
}

httplib::Result LauncherPageTest::post(const std::string& path, const std::string& body) {
  return client->Post(path.c_str(), {{"X-Brisvalen-Token", launcher->token()}}, body, "application/json");
}

LauncherPageTest::Json LauncherPageTest::state() {
  auto res = client->Get("/api/state", {{"X-Brisvalen-Token", launcher->token()}});
  // A failed request and a status other than 200 both give null, which waitFor skips before it
  // tries again.
  if (!res || res->status != 200) return Json();
  return Json::parse(res->body);
}

LauncherPageTest::Json LauncherPageTest::waitFor(const std::function<bool(const Json&)>& done,
                                                 std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    Json s = state();
    if (!s.is_null()) {
      seen.push_back(s);
      if (done(s)) return s;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The failure is not fatal, so the test goes on with the last document seen, or null when there
  // was none.
  ADD_FAILURE() << "state never reached; last: " << (seen.empty() ? "none" : seen.back().dump());
  return seen.empty() ? Json() : seen.back();
}

void LauncherPageTest::press(const std::string& nick) {
  auto res = post("/api/play", R"({"mode":"offline","nick":")" + nick + R"("})");
  EXPECT_TRUE(res && res->status == 202) << (res ? res->body : "no answer");
}

LauncherPageTest::Json LauncherPageTest::playToTheEnd(const std::string& nick) {
  // The first document with busy false ends the wait, even one polled right after the press.
  press(nick);
  return waitFor([](const Json& s) { return !s["busy"].get<bool>(); });
}

bool LauncherPageTest::everSeen(const std::function<bool(const Json&)>& test) const {
  return std::any_of(seen.begin(), seen.end(), test);
}

}  // namespace brisval::testkit
