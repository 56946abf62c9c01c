// Helpers of the release tool's tests: running the real binary, the
// launcher's own HTTP client, and pack indexes as JSON to bend per case.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "http/http.h"
#include "jsonio/jsonio.h"
#include "pack/pack.h"

namespace brisval::releasetest {

namespace fs = std::filesystem;
using jsonio::Json;

// What one run of a program printed, and how it ended.
struct ToolRun {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs `argv` to its end (at most two minutes) with `env` added.
ToolRun runProgram(std::vector<std::string> argv, const std::map<std::string, std::string>& env = {});
// Runs brisval-release with `args`.
ToolRun runTool(std::vector<std::string> args);
fs::path releaseTool();

// The client the launcher builds, trusting this build's development CA.
std::unique_ptr<http::Client> launcherClient();
// Retry pauses of a millisecond, so failing sources cost no time.
inline const pack::Timing fast{std::chrono::seconds(10), std::chrono::milliseconds(1)};

// One index file as the launcher reads it: the digest and size of `content`,
// downloaded from `url`.
Json modJson(const std::string& path, const std::string& content, const std::string& url);
// An index for this build's Minecraft and NeoForge versions.
Json indexJson(Json files);

// Deterministic bytes that do not compress.
std::string noise(size_t n, unsigned seed = 1);

}  // namespace brisval::releasetest
