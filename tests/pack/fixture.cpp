/*
 * Builds the inputs the pack tests feed to an installation: seeded byte strings, index JSON whose
 * blank fields are filled from the mod's own content, and HTTP clients made from the launcher's
 * options. The no-argument client builder hands the default stall timeout to the other overload,
 * so both share one construction path and turn a failed build into an exception. The directory
 * listing reads a tree back so that a test can compare it after a run.
 */
#include "fixture.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <random>
#include <stdexcept>

namespace brisval::packtest {

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937_64 generator(seed);
  std::string out(n, '\0');
  for (size_t i = 0; i < n; i += 8) {
    std::uint64_t word = generator();
    // The bound on i + j trims the last word: for n = 10 the second word gives its two low bytes.
    for (size_t j = 0; j < 8 && i + j < n; ++j) out[i + j] = static_cast<char>(word >> (8 * j));
  }
  return out;
}

std::map<std::string, std::string> supportedDependencies() {
  return {{"minecraft", "1.21.1"}, {"neoforge", "21.1.250"}};
}

std::string indexJson(const std::vector<Mod>& mods, const std::map<std::string, std::string>& dependencies) {
  nlohmann::ordered_json index;
  index["formatVersion"] = 1;
  index["game"] = "minecraft";
  index["name"] = "test pack";
  index["dependencies"] = dependencies;
  index["files"] = nlohmann::ordered_json::array();
  for (const auto& mod : mods) {
    index["files"].push_back({
        {"path", mod.path},
        {"hashes", {{"sha1", "0000"}, {"sha512", mod.sha512.empty() ? pack::sha512Hex(mod.content) : mod.sha512}}},
        {"downloads", mod.downloads},
        {"fileSize", mod.fileSize < 0 ? static_cast<std::int64_t>(mod.content.size()) : mod.fileSize},
    });
  }
  return index.dump(2);
}

std::unique_ptr<http::Client> launcherClient() {
  return launcherClient(http::launcherClientOptions().stallTimeout);
}

std::unique_ptr<http::Client> launcherClient(std::chrono::seconds stallTimeout) {
  http::ClientOptions options = http::launcherClientOptions();
  options.stallTimeout = stallTimeout;
  auto client = http::makeClient(options);
  if (!client) throw std::runtime_error(client.error().message);
  return std::move(*client);
}

std::vector<std::string> listTree(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // A missing `dir` sets ec, so the result is an empty list and not an exception; tests use that
  // for a game folder that was not created.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    out.push_back(it->path().lexically_relative(dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace brisval::packtest
