#include "updatenotice/updatenotice.h"

#include <gtest/gtest.h>

#include "build_config.h"

namespace brisval::update {
namespace {

TEST(Notice, FollowsEachManifest) {
  App app;
  auto notice = [&] {
    std::lock_guard lock(app.mu);
    return std::pair(app.launcherUpdate, app.launcherUpdateURL);
  };

  pack::Release release;
  release.LauncherVersion = "99.0";
  release.LauncherURL = "https://" + std::string(build::primaryHost) + "/launcher";
  noteRelease(app, release);
  EXPECT_EQ(notice(), std::pair(release.LauncherVersion, release.LauncherURL));

  // What is shown and opened is the address as checked, rebuilt.
  release.LauncherURL = "HTTPS://" + std::string(build::primaryHost) + "/launcher";
  noteRelease(app, release);
  EXPECT_EQ(notice().second, "https://" + std::string(build::primaryHost) + "/launcher");

  // A later manifest without a newer launcher, or with a foreign address,
  // takes the notice away.
  for (auto [version, url] :
       {std::pair<std::string, std::string>{std::string(build::launcherVersion), release.LauncherURL},
        {"99.0", "https://evil.example/launcher"},
        {"99.0", "https://evil.example\\@" + std::string(build::primaryHost) + "/launcher"},
        {"", ""}}) {
    noteRelease(app, release);
    pack::Release later;
    later.LauncherVersion = version;
    later.LauncherURL = url;
    noteRelease(app, later);
    EXPECT_EQ(notice(), std::pair(std::string(), std::string())) << version << " " << url;
  }
}

}  // namespace
}  // namespace brisval::update
