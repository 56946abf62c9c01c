/*
 * Turns a release manifest into the launcher-update notice in App. checkOnce fetches one and hands
 * it to noteRelease, which judges it before taking app.mu and then writes both fields under one
 * lock, so a reader holding the lock sees a matching pair.
 */
#include "updatenotice/updatenotice.h"

#include "build_config.h"
#include "core/datafolder.h"

namespace brisval::update {

void noteRelease(App& app, const pack::Release& release) {
  Notice notice = noticeFor(release.LauncherVersion, release.LauncherURL);
  std::lock_guard lock(app.mu);
  app.launcherUpdate = std::move(notice.version);
  app.launcherUpdateURL = std::move(notice.url);
}

void checkOnce(App& app, const CancelToken& stopping) {
  auto release = pack::fetchRelease(*app.client, build::updateBaseURL,
                                    pack::ReleaseTrust{build::releaseKeys, datafolder::releasePublished(app.root),
                                                       datafolder::releaseSerial(app.root)},
                                    stopping);
  if (release) noteRelease(app, *release);
}

}  // namespace brisval::update
