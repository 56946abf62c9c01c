// The carried tool: its bytes inside the launcher, its file in the data
// folder, and the command and environment of every call of it.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <span>

#include "core/datafolder.h"
#include "core/embedded.h"
#include "files/files.h"
#include "platform/toolenv.h"
#include "text/text.h"
#include "tool/tool.h"

extern char** environ;

// The carried tool's bytes, placed in the executable by the build.
extern "C" const char brisval_game_tool_begin[], brisval_game_tool_end[];

namespace brisval::tool {

std::string_view carriedTool() {
  return embeddedBytes(brisval_game_tool_begin, brisval_game_tool_end);
}

std::string toolFileName(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return "portablemc-" + text::lowerHex(std::span(digest, 8));
}

Result<fs::path> extractTool(const fs::path& folder, std::string_view bytes) {
  fs::path path = folder / toolFileName(bytes);
  // Rewriting an identical file would only wear the disk and could fail
  // while an older launcher still runs the tool.
  if (auto existing = files::readFile(path); existing && *existing == bytes) return path;
  // Written to a new temporary file, so it gets mode 0700 and can be run.
  if (auto written = files::replaceFile(path, bytes, 0700); !written) return written.error();
  return path;
}

Result<Tool> preparePMC(const fs::path& root) {
  auto path = extractTool(root, carriedTool());
  if (!path) return path.error();
  return Tool{*path, root};
}

fs::path mainDir(const fs::path& root) {
  return datafolder::runtime(root);
}

void secureAuthDB(const fs::path& root) {
  // Opened without creating and without following a link planted at the
  // name (chmod would make the file it points to private instead); a pipe
  // there does not hold the open. A missing store only gives an error.
  if (auto store = files::openFile(datafolder::accountStore(root), O_RDONLY | O_NONBLOCK)) {
    (void)::fchmod(store->get(), 0600);
  }
}

fs::path toolCacheDir(const fs::path& root) {
  return datafolder::cache(root);
}
fs::path toolTempDir(const fs::path& root) {
  return datafolder::toolTemp(root);
}

Command toolCommand(const Tool& tool, std::vector<std::string> args) {
  // Best effort: without the folder the tool reports its own error.
  (void)files::makeDirs(toolTempDir(tool.root));
  Command command = plainCommand(tool.program.string(), std::move(args));
  command.environment = toolEnvironment(toolCacheDir(tool.root), toolTempDir(tool.root), environ);
  return command;
}

std::vector<std::string> toolEnvironment(const fs::path& cacheFolder, const fs::path& tempFolder,
                                         const char* const* inherited) {
  auto replaced = platform::cacheFolderEnvironment(cacheFolder);
  replaced.emplace_back("TMPDIR", tempFolder.string());
  std::vector<std::string> environment;
  for (; inherited != nullptr && *inherited != nullptr; ++inherited) {
    std::string_view entry = *inherited;
    std::string_view name = entry.substr(0, entry.find('='));
    if (name.starts_with("PMC_")) continue;
    bool isReplaced = std::any_of(replaced.begin(), replaced.end(), [&](const auto& v) { return v.first == name; });
    if (!isReplaced) environment.emplace_back(entry);
  }
  for (const auto& [name, value] : replaced) environment.push_back(name + "=" + value);
  return environment;
}

}  // namespace brisval::tool
