// What a pack says reaches the operator's terminal only as visible escapes:
// a contributed pack whose names, addresses and version carry a terminal's
// control sequences can neither hide nor rewrite a line the tool prints.
#include <gtest/gtest.h>

#include "servers.h"
#include "testkit.h"
#include "toolrun.h"

namespace brisval::releasetest {
namespace {

using testkit::writeText;

// The control characters in `printed`, other than the line feeds that end
// its lines, one "\xHH" (or the C1 character's two UTF-8 bytes) each.
std::string controlsIn(std::string_view printed) {
  std::string found;
  for (size_t i = 0; i < printed.size(); ++i) {
    auto c = static_cast<unsigned char>(printed[i]);
    bool c1 = c == 0xC2 && i + 1 < printed.size() && static_cast<unsigned char>(printed[i + 1]) <= 0x9F;
    bool separator = printed.substr(i).starts_with("\u2028") || printed.substr(i).starts_with("\u2029");
    if ((c < 0x20 && c != '\n') || c == 0x7F || c1 || separator) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      found += hex;
    }
  }
  return found;
}

TEST(Terminal, APacksTextIsPrintedEscaped) {
  testkit::TempDir dir;
  const fs::path www = dir / "www";
  fs::create_directories(www / "mods");
  const std::string mod = noise(3000);
  writeText(www / "mods/a.jar", mod);
  testservers::NginxServer nginx{www};

  // A path that would clear the line, go up one and retitle the terminal; a
  // plain http source the fetch skips and an https one it fails, both
  // colouring and erasing; and a version that does the same.
  const std::string path = "mods/\x1b[2K\r\x1b[1Ahidden\x1b]0;TITLE\x07\u009b2K\u2028.jar";
  Json index = indexJson(Json::array({modJson(path, mod, nginx.url("/mods/a.jar"))}));
  index["files"][0]["downloads"] = Json::array(
      {"http://127.0.0.1:1/\x1b[31mred\x1b[0m.jar", nginx.url("/mods/missing\x1b[2K\r.jar"), nginx.url("/mods/a.jar")});
  index["versionId"] = "7.1\x1b[2K\r\x1b]0;pwned\x07\x7f";
  writeText(dir / "p.mrpack", testservers::zipArchive({{"modrinth.index.json", index.dump()}}));

  ToolRun check = runTool({"check", (dir / "p.mrpack").string(), "--fetch"});
  EXPECT_EQ(check.status, 0) << check.err;
  ToolRun publish = runTool({"publish", (dir / "p.mrpack").string(), "--root", (dir / "published").string()});
  EXPECT_EQ(publish.status, 0) << publish.err;

  for (const auto& [what, printed] :
       {std::pair{"check --fetch", check.out + check.err}, std::pair{"publish", publish.out + publish.err}}) {
    EXPECT_EQ(controlsIn(printed), "") << what << " printed:\n" << printed;
  }
  const std::string escapedPath = "mods/\\x1b[2K\\r\\x1b[1Ahidden\\x1b]0;TITLE\\x07\\u009b2K\\u2028.jar";
  for (const std::string& wanted :
       {"] " + escapedPath + "\n", std::string("  http://127.0.0.1:1/\\x1b[31mred\\x1b[0m.jar: skipped"),
        nginx.url("/mods/missing\\x1b[2K\\r.jar: "), nginx.url("/mods/a.jar: ok")}) {
    EXPECT_NE(check.err.find(wanted), std::string::npos) << wanted << " not in:\n" << check.err;
  }
  EXPECT_TRUE(publish.out.starts_with("published 7.1\\x1b[2K\\r\\x1b]0;pwned\\x07\\x7f: ")) << publish.out;
}

}  // namespace
}  // namespace brisval::releasetest
