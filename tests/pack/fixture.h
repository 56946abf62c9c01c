// Small builders shared by the pack tests: pack indexes, random content,
// the launcher's own HTTP client, and a listing of what lies in a folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "http/http.h"
#include "pack/pack.h"

namespace brisval::packtest {

namespace fs = std::filesystem;

// Short durations so that retries cost milliseconds.
inline const pack::Timing fast{std::chrono::seconds(3), std::chrono::milliseconds(1)};

// Deterministic bytes that do not compress.
std::string randomBytes(size_t n, unsigned seed = 1);

// One mod of a pack index. An empty sha512 means the digest of `content`;
// a negative fileSize means the length of `content`.
struct Mod {
  std::string path;
  std::string content;
  std::vector<std::string> downloads = {};
  std::int64_t fileSize = -1;
  std::string sha512 = {};
};

std::map<std::string, std::string> supportedDependencies();
std::string indexJson(const std::vector<Mod>& mods,
                      const std::map<std::string, std::string>& dependencies = supportedDependencies());

// The client the launcher itself builds (trusting the development CA).
std::unique_ptr<http::Client> launcherClient();
// The same with a shorter stall limit, so that a stalled source costs little.
std::unique_ptr<http::Client> launcherClient(std::chrono::seconds stallTimeout);

// Every file and folder below `dir` (links not followed), relative, sorted.
std::vector<std::string> listTree(const fs::path& dir);

}  // namespace brisval::packtest
