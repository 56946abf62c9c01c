// The address choice before a start: the first of the candidate addresses
// that accepts a direct TCP connection (net.h), remembered for the next one.
#include "clientsetup/clientsetup.h"
#include "core/datafolder.h"
#include "files/files.h"
#include "net/net.h"
#include "state/state.h"

namespace brisval::clientsetup {

std::string rememberedServerAddress(const std::filesystem::path& root) {
  auto remembered = files::readFile(datafolder::serverAddress(root));
  return remembered ? *remembered : "";
}

Result<ReachableServer> reachableServer(App& app, std::string_view manifest, std::string_view fallback) {
  const std::string remembered = rememberedServerAddress(app.root);

  std::chrono::nanoseconds connectTime{};
  auto dial = [&](const std::string& address) -> Status {
    auto took = net::connectOnce(address);
    if (!took) return took.error();
    connectTime = *took;
    return {};
  };
  auto chosen = serveraddr::Choose(manifest, remembered, dial, fallback);
  if (!chosen) return chosen.error();

  // Remembering the winner is a convenience for the next start; failing to
  // do so never stops this one.
  const std::filesystem::path file = datafolder::serverAddress(app.root);
  if (files::makeDirs(file.parent_path())) (void)files::replaceFile(file, *chosen);
  return ReachableServer{*chosen, connectTime};
}

}  // namespace brisval::clientsetup
