/*
 * Redirects a child's cache through one variable, so HOME keeps its inherited value.
 */
#include "platform/toolenv.h"

namespace brisval::platform {

std::vector<std::pair<std::string, std::string>> cacheFolderEnvironment(const std::filesystem::path& folder) {
  return {{"XDG_CACHE_HOME", folder.string()}};
}

}  // namespace brisval::platform
