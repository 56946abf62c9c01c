// The macOS back-end's sources that build on Linux, used as the launcher
// uses them: the player's folder, random bytes, the tool's cache, signal
// names, and the clipboard through a stand-in pbcopy. (The opener's tests
// are browser_test.cpp, built here with the macOS opener.)
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/toolenv.h"
#include "testkit.h"

namespace brisval::platform {
namespace {

TEST(UserConfigFolder, IsApplicationSupportInTheHomeFolder) {
  const std::string noHome = "не удалось найти папку пользователя: не задана переменная HOME";
  const struct {
    std::map<std::string, std::string> env;
    std::string folder;  // empty: the error
  } cases[] = {
      {{{"HOME", "/Users/anna"}}, "/Users/anna/Library/Application Support"},
      // The XDG rule is Linux's; macOS programs keep to the home folder.
      {{{"HOME", "/Users/anna"}, {"XDG_CONFIG_HOME", "/elsewhere"}}, "/Users/anna/Library/Application Support"},
      {{}, ""},
      {{{"HOME", ""}}, ""},
  };
  for (const auto& c : cases) {
    auto folder = userConfigFolder([&](const char* name) -> std::optional<std::string> {
      auto found = c.env.find(name);
      if (found == c.env.end()) return std::nullopt;
      return found->second;
    });
    if (c.folder.empty()) {
      ASSERT_FALSE(folder.ok()) << folder->string();
      EXPECT_EQ(folder.error().message, noHome);
    } else {
      ASSERT_TRUE(folder.ok()) << folder.error().message;
      EXPECT_EQ(folder->string(), c.folder);
    }
  }
}

TEST(RandomBytes, FillsEveryByte) {
  for (size_t size : {1u, 31u, 4096u}) {
    // A byte left as it was would stay zero in every round; a random one is
    // zero eight times in a row once in 2^64.
    std::vector<unsigned char> seen(size, 0);
    for (int round = 0; round < 8; ++round) {
      std::vector<unsigned char> bytes(size, 0);
      ASSERT_TRUE(randomBytes(bytes).ok());
      for (size_t i = 0; i < size; ++i) seen[i] |= bytes[i];
    }
    for (size_t i = 0; i < size; ++i) EXPECT_NE(seen[i], 0) << "byte " << i << " of " << size;
  }
}

// The tool's cache stays in ~/Library/Caches: nothing the tool reads moves
// it but HOME, which the game must keep.
TEST(CacheFolderEnvironment, MovesNothing) {
  EXPECT_TRUE(cacheFolderEnvironment("/data/cache").empty());
}

// The launcher shows how a game ended in the system's words, and the same
// words on both systems: the table must read as glibc does for every signal
// it names, and name every signal that both systems have.
TEST(SignalDescription, ReadsAsOnLinux) {
  for (int sig = -1; sig <= 64; ++sig) {
    auto description = signalDescription(sig);
    const char* glibc = ::sigdescr_np(sig);
    const bool linuxOnly = sig == SIGSTKFLT || sig == SIGPWR;
    if (sig >= 1 && sig < 32 && !linuxOnly) {
      ASSERT_TRUE(description.has_value()) << "signal " << sig << " (" << glibc << ") has no text";
    }
    if (description) {
      ASSERT_NE(glibc, nullptr) << sig;
      EXPECT_EQ(*description, glibc) << "signal " << sig;
    }
  }
  EXPECT_FALSE(signalDescription(0).has_value());
  EXPECT_FALSE(signalDescription(32).has_value());
}

// pbcopy as the launcher meets it: the launcher ignores SIGPIPE, and the
// stand-ins are the only programs on the search path.
class CopyToClipboard : public testing::Test {
 protected:
  CopyToClipboard() : savedPipe_(std::signal(SIGPIPE, SIG_IGN)) {}
  ~CopyToClipboard() override { std::signal(SIGPIPE, savedPipe_); }

  // Every pbcopy has been waited for: the launcher has no child left.
  static bool noChildLeft() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

  static std::string largeText() {
    // More than a pipe holds, so the writer waits for pbcopy to read.
    std::string text;
    for (int i = 0; text.size() < (1u << 20); ++i) text += "строка " + std::to_string(i) + "\n";
    return text;
  }

  testkit::TempDir dir;

 private:
  void (*savedPipe_)(int);
};

TEST_F(CopyToClipboard, GivesPbcopyExactlyTheText) {
  const auto clipboard = dir / "clipboard";
  testkit::StandIns standIns(/*onlyThese=*/true);
  // Arguments would be wrong; the text is the whole standard input.
  standIns.add("pbcopy", "[ $# -eq 0 ] || exit 2\nexec /bin/cat > " + clipboard.string() + "\n");
  for (const std::string& text :
       {std::string("ABCD-1234"), std::string("Код: ☃ ё\n\tконец без перевода строки"), std::string(), largeText()}) {
    auto copied = copyToClipboard(text);
    ASSERT_TRUE(copied.ok()) << copied.error().message;
    const std::string kept = testkit::readText(clipboard);
    EXPECT_EQ(kept.size(), text.size());
    EXPECT_TRUE(kept == text) << "pbcopy got other text (" << kept.size() << " bytes)";
    EXPECT_TRUE(noChildLeft());
  }
}

TEST_F(CopyToClipboard, FailsWithTheReason) {
  const struct {
    const char* name;
    std::optional<std::string> script;  // none: no pbcopy at all
    std::string message;
  } cases[] = {
      {"fails after reading", "/bin/cat > /dev/null; exit 1\n", "pbcopy: exit status 1"},
      // The text's write then fails too; pbcopy's end is the reason.
      {"fails without reading", "exit 1\n", "pbcopy: exit status 1"},
      {"killed", "kill -KILL $$\n", "pbcopy: signal: killed"},
      {"missing", std::nullopt, "не удалось запустить pbcopy: No such file or directory"},
  };
  const std::string text = largeText();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::StandIns standIns(/*onlyThese=*/true);
    if (c.script) standIns.add("pbcopy", *c.script);
    auto copied = copyToClipboard(text);
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error().message, c.message);
    EXPECT_TRUE(noChildLeft());
  }
}

}  // namespace
}  // namespace brisval::platform
