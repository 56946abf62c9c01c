// The launcher-update notice in the launcher: the rules of update.h applied
// to App with every manifest fetched (with each play and once at start-up,
// best effort: any failure simply leaves the notice as it was); the page's
// command opens the noted address (App::launcherUpdateURL) once
// checkedDownloadAddress passes it again. The
// functions keep the update namespace of the rules they apply.
#pragma once

#include "pack/pack.h"
#include "state/state.h"
#include "update/update.h"

namespace brisval::update {

// Publishes the manifest's launcher in App when it is newer than this
// launcher and its address is accepted; clears the notice otherwise.
void noteRelease(App& app, const pack::Release& release);

// Fetches the manifest as the play step does and notes it; failures are
// silent. Cancelling `stopping` ends the request at once.
void checkOnce(App& app, const CancelToken& stopping = {});

}  // namespace brisval::update
