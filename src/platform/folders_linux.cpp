/*
 * Builds the path from the given lookup's answers, without checking that it exists.
 */
#include "platform/folders.h"

namespace brisval::platform {

Result<std::filesystem::path> userConfigFolder(const Environment& env) {
  auto xdgConfigHome = env("XDG_CONFIG_HOME");
  // An empty or relative value falls through to HOME.
  if (xdgConfigHome && std::filesystem::path(*xdgConfigHome).is_absolute())
    return std::filesystem::path(*xdgConfigHome);
  auto home = env("HOME");
  if (home && !home->empty()) return std::filesystem::path(*home) / ".config";
  return makeError("не удалось найти папку пользователя: не задана переменная HOME");
}

}  // namespace brisval::platform
