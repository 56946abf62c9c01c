// The game server address the last good start reached, as it was kept.
#include "clientsetup/clientsetup.h"
#include "core/datafolder.h"
#include "files/files.h"

namespace brisval::clientsetup {

std::string rememberedServerAddress(const std::filesystem::path& root) {
  auto remembered = files::readFile(datafolder::serverAddress(root));
  return remembered ? *remembered : "";
}

}  // namespace brisval::clientsetup
