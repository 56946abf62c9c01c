#include "platform/toolenv.h"

namespace brisval::platform {

// The game tool keeps its cache in "portablemc-cache" under the folder that
// the `dirs` crate gives for caches on macOS, $HOME/Library/Caches (with the
// password file's home folder when HOME is unset or empty). No other
// variable and no option of the tool moves it: XDG_CACHE_HOME counts only on
// Linux. Moving HOME for the tool would move it, but also the home folder of
// everything the tool starts, the game included. So nothing here: the cache
// stays in ~/Library/Caches/portablemc-cache. That is acceptable: it holds
// only public documents the tool fetched by address (the version and Java
// runtime lists, the loaders' version lists), a few small files, in the folder
// macOS meant for such files; the tool fetches them again when they are
// gone. The rest of the tool runner's environment holds here as on Linux:
// the tool reads its PMC_* settings, which the runner removes, on every
// system, and takes its temporary folder from TMPDIR (Rust's temp_dir reads
// it first on macOS too), which the runner sets inside the data folder.
std::vector<std::pair<std::string, std::string>> cacheFolderEnvironment(const std::filesystem::path&) {
  return {};
}

}  // namespace brisval::platform
