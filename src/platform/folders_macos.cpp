#include "platform/folders.h"

namespace brisval::platform {

// The folder NSFileManager names NSApplicationSupportDirectory in the user
// domain; programs keep both settings and data there.
Result<std::filesystem::path> userConfigFolder(const Environment& env) {
  auto home = env("HOME");
  if (!home || home->empty()) return makeError("не удалось найти папку пользователя: не задана переменная HOME");
  return std::filesystem::path(*home) / "Library" / "Application Support";
}

}  // namespace brisval::platform
