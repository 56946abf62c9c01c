/*
 * Runs a program to its end while collecting both of its output streams, and builds the JSON and
 * bytes that tests put into packs. runTool only puts the binary's path in front of the arguments;
 * runProgram starts the process, reads it and turns its end into an exit status. The index
 * builders return plain JSON, so a test can overwrite fields before writing it out.
 */
#include "toolrun.h"

#include <sys/wait.h>

#include <random>
#include <stdexcept>
#include <thread>

#include "build_config.h"
#include "testkit.h"

namespace brisval::releasetest {

ToolRun runProgram(std::vector<std::string> argv, const std::map<std::string, std::string>& env) {
  testkit::Process process(std::move(argv), env);
  ToolRun run;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // Standard error is drained while standard output is read, so neither
  // pipe can fill up and stall the program.
  for (;;) {
    if (auto line = process.readLine(std::chrono::milliseconds(20))) {
      run.out += *line + "\n";
    } else if (!process.running()) {
      // The program has ended, but lines it wrote last may still wait in the pipe; the loop below
      // collects them.
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.err += process.drainStderr();
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the program did not end in time");
  }
  while (auto line = process.readLine(std::chrono::milliseconds(100))) run.out += *line + "\n";
  run.err += process.drainStderr();
  auto status = process.wait(std::chrono::seconds(10));
  // A program killed by a signal, or one not reaped within ten seconds, keeps the status -1, so it
  // cannot pass for an exit with 0.
  if (status && WIFEXITED(*status)) run.status = WEXITSTATUS(*status);
  return run;
}

fs::path releaseTool() {
  return BRISVAL_RELEASE_TOOL;
}

ToolRun runTool(std::vector<std::string> args) {
  args.insert(args.begin(), releaseTool().string());
  return runProgram(std::move(args));
}

std::unique_ptr<http::Client> launcherClient() {
  auto client = http::makeClient(http::launcherClientOptions());
  if (!client) throw std::runtime_error(client.error().message);
  return std::move(*client);
}

Json modJson(const std::string& path, const std::string& content, const std::string& url) {
  return Json{{"path", path},
              {"hashes", Json{{"sha512", pack::sha512Hex(content)}}},
              {"downloads", Json::array({url})},
              {"fileSize", content.size()}};
}

Json indexJson(Json files) {
  return Json{{"formatVersion", 1},
              {"game", "minecraft"},
              {"versionId", "7.1"},
              {"files", std::move(files)},
              {"dependencies", Json{{"minecraft", std::string(build::minecraftVersion)},
                                    {"neoforge", std::string(build::neoforgeVersion)}}}};
}

// The standard fixes the sequence of mt19937, so a seed gives the same bytes with each library; a
// character keeps the low 8 bits of one draw.
std::string noise(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(random());
  return out;
}

}  // namespace brisval::releasetest
