/*
 * Runs the address rules and the server choice on plain strings, with no network. Tables pair an
 * input with its expected result and go through splitting, validation, the candidate list and the
 * voice address. Choose is driven by a scripted dial that answers from a list and records its
 * calls, so both the chosen address and the attempts made can be compared. Where the default
 * fallback matters, the build's own direct host is used; elsewhere the tests pass a fixed one.
 */
#include "serveraddr/serveraddr.h"

#include <gtest/gtest.h>

#include "build_config.h"

namespace brisval::serveraddr {
namespace {

// A host of `total` bytes made of 63-byte labels and one shorter last label.
std::string hostOfLength(size_t total) {
  // The loop stops once at most 64 bytes remain. A total of 253 gives three full labels with their
  // dots, 192 bytes, and a last label of 61; 254 gives 192 and 62. Both last labels stay within
  // 63, so only the total length tells the two hosts apart.
  std::string host;
  while (host.size() + 64 < total) host += std::string(63, 'a') + ".";
  return host + std::string(total - host.size(), 'b');
}

TEST(Valid, AddressForms) {
  // One label at the limit and one a byte over it. The rows pair them with a short second label,
  // so the whole name stays far below 253 bytes and only the label decides.
  const std::string label63(63, 'x'), label64(64, 'x');
  struct Case {
    std::string address;
    bool valid;
  } cases[] = {
      {"mc.example.org:25565", true},
      {"127.0.0.1:25565", true},
      {"[127.0.0.1]:25565", true},
      {"[mc.example.org]:25565", true},  // brackets go, whatever the host
      {"mc.example.org:1", true},
      {"mc.example.org:65535", true},
      {"my-server.example.org:25565", true},
      {"MC.Example.ORG:25565", true},
      {hostOfLength(253) + ":25565", true},
      {label63 + ".org:25565", true},
      {"a.b:9", true},

      {"localhost:25565", false},  // a single label
      {":25565", false},
      {"[]:25565", false},
      {"mc.example.org:0", false},
      {"mc.example.org:65536", false},
      {"mc.example.org:025565", false},
      {"mc.example.org:+25565", false},
      {"mc.example.org:-1", false},
      {"mc.example.org:", false},
      {"mc.example.org:255650", false},
      {"mc.example.org:2a", false},
      {"mc.example.org", false},
      {"", false},
      {"[::1]:25565", false},
      {"::1:25565", false},
      {"[2001:db8::1]:25565", false},
      {"[::ffff:127.0.0.1]:25565", false},
      {"[fe80::1%lo]:25565", false},
      {"my_server.example.org:25565", false},
      {"mc.example.org.:25565", false},
      {".mc.example.org:25565", false},
      {"mc..example.org:25565", false},
      {"сервер.example.org:25565", false},
      {"mc.exämple.org:25565", false},
      {"-mc.example.org:25565", false},
      {"mc-.example.org:25565", false},
      {"mc.example.org-:25565", false},
      {hostOfLength(254) + ":25565", false},
      {label64 + ".org:25565", false},
      {"mc example.org:25565", false},
      {" mc.example.org:25565", false},  // Valid itself does not trim
      {"[mc.example.org:25565", false},
      {"mc.example.org]:25565", false},
      {"[127.0.0.1]x:25565", false},
      {"[127.0.0.1]]:25565", false},
      {"[[127.0.0.1]:25565", false},
      {"https://mc.example.org:25565", false},
      {"mc.example.org:25565/x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Valid(c.address), c.valid) << c.address;
  }
}

TEST(Valid, HostNameLengthLimits) {
  // The helper is checked first: a host of the wrong size would put the two checks below on the
  // wrong side of the limit.
  ASSERT_EQ(hostOfLength(253).size(), 253u);
  EXPECT_TRUE(validHostname(hostOfLength(253)));
  EXPECT_FALSE(validHostname(hostOfLength(254)));
  EXPECT_TRUE(validHostname(std::string(63, 'a') + ".b"));
  EXPECT_FALSE(validHostname(std::string(64, 'a') + ".b"));
  // The last label has no dot after it, yet it is measured before the function returns true, so
  // the limit holds there too.
  EXPECT_FALSE(validHostname("a." + std::string(64, 'b')));
}

TEST(Valid, BuiltInAddressIsUsable) {
  EXPECT_EQ(defaultAddress(), std::string(build::directHost) + ":25565");
  // Candidates takes the fallback without checking it, so a malformed direct host would reach the
  // dial. A single label such as localhost would fail here.
  EXPECT_TRUE(Valid(defaultAddress())) << "the build's direct host must be a host name or IPv4 address";
}

// Splitting does not judge the parts: an empty host or port still counts as a split, and Valid
// refuses it later. In "[::1]" the last colon is at index 2 and the closing bracket at 4, so the
// bracket does not stand right before the colon and nothing is returned.
TEST(SplitHostPort, Forms) {
  struct Case {
    std::string address;
    std::optional<HostPort> parts;
  } cases[] = {
      {"mc.example.org:25565", HostPort{"mc.example.org", "25565"}},
      {"[::1]:80", HostPort{"::1", "80"}},
      {"[127.0.0.1]:", HostPort{"127.0.0.1", ""}},
      {":1", HostPort{"", "1"}},
      {"a:b:1", std::nullopt},
      {"[::1]", std::nullopt},
      {"[::1]x:1", std::nullopt},
      {"noport", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = splitHostPort(c.address);
    // A mismatch ends the test here, so after the next line both sides hold a value and can be
    // dereferenced.
    ASSERT_EQ(got.has_value(), c.parts.has_value()) << c.address;
    if (!got) continue;
    EXPECT_EQ(got->host, c.parts->host) << c.address;
    EXPECT_EQ(got->port, c.parts->port) << c.address;
  }
}

TEST(Candidates, OrderTrimmingAndRepeats) {
  const std::string fallback = "127.0.0.1:25565";
  // Repeats are compared byte for byte after trimming, so spellings that differ only in case both
  // stay. White space inside an address is not removed and makes it invalid.
  struct Case {
    std::string manifest, remembered;
    std::vector<std::string> want;
  } cases[] = {
      {"", "", {fallback}},
      {"a.example.org:1", "b.example.org:2", {"a.example.org:1", "b.example.org:2", fallback}},
      {"  a.example.org:1\n", "\tb.example.org:2\r\n", {"a.example.org:1", "b.example.org:2", fallback}},
      // no-break space, ideographic space, line separator and NEL count as white space
      {"\u00a0a.example.org:1\u3000", "\u2028b.example.org:2\u0085", {"a.example.org:1", "b.example.org:2", fallback}},
      {"a.example.org:1", " a.example.org:1 ", {"a.example.org:1", fallback}},
      {"A.example.org:1", "a.example.org:1", {"A.example.org:1", "a.example.org:1", fallback}},
      {fallback, "", {fallback}},
      {"", " " + fallback + "\n", {fallback}},
      {"localhost:25565", "[::1]:25565", {fallback}},
      {"a.example.org:0", "b.example.org:25565", {"b.example.org:25565", fallback}},
      {"a.exam ple.org:1", "a.example.org\u00a0:1", {fallback}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Candidates(c.manifest, c.remembered, fallback), c.want) << c.manifest << " | " << c.remembered;
  }
}

TEST(Candidates, BuiltInAddressIsLast) {
  // The third argument is left out to exercise the default. The empty remembered address adds
  // nothing, hence two entries.
  auto list = Candidates("a.example.org:1", "");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.back(), defaultAddress());
}

// A dial that answers from a table and records the order of its calls.
struct ScriptedDial {
  std::vector<std::string> reachable;
  std::vector<std::string> calls;
  // An empty Status means success. The refusal names its address, so a test can tell which attempt
  // an error came from.
  Status operator()(const std::string& address) {
    calls.push_back(address);
    if (std::find(reachable.begin(), reachable.end(), address) != reachable.end()) return {};
    return makeError("refused " + address, errorkind::refused);
  }
};

// The game address is only split, not validated, which is why "[::1]:25565" still gives a result.
// Brackets are put back only around a host that holds a colon, so "[mc.example.org]" loses them.
TEST(VoiceAddress, NamedWhenUsableElseTheGameHostOnTheVoicePort) {
  struct Case {
    std::string named, game, want;
  } cases[] = {
      {"voice.example.org:24460", "mc.example.org:25565", "voice.example.org:24460"},
      {" \t127.0.0.1:30000\n", "mc.example.org:25565", "127.0.0.1:30000"},
      {"", "mc.example.org:25565", "mc.example.org:24454"},
      {"", " 127.0.0.1:25566 ", "127.0.0.1:24454"},
      {"voice.example.org", "mc.example.org:25565", "mc.example.org:24454"},  // no port: not used
      {"localhost:24454", "mc.example.org:25565", "mc.example.org:24454"},
      {"voice.example.org:0", "[mc.example.org]:25565", "mc.example.org:24454"},
      {"", "[::1]:25565", "[::1]:24454"},  // the game address comes unchecked from the fallback
      {"", "mc.example.org", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VoiceAddress(c.named, c.game), c.want) << c.named << " / " << c.game;
  }
}

TEST(Choose, TriesInOrderAndStopsAtTheFirstSuccess) {
  const std::string m = "m.example.org:1", r = "r.example.org:2", d = "d.example.org:3";
  struct Case {
    std::string manifest, remembered;
    std::vector<std::string> reachable;
    std::string chosen;
    std::vector<std::string> calls;
  } cases[] = {
      {m, r, {m, r, d}, m, {m}}, {m, r, {r, d}, r, {m, r}},
      {m, r, {d}, d, {m, r, d}}, {m, m, {d}, d, {m, d}},             // listed and tried once
      {"", "", {d}, d, {d}},     {" " + m + "\n", "", {m}, m, {m}},  // the trimmed form is dialled and returned
  };
  for (const Case& c : cases) {
    ScriptedDial dial{c.reachable, {}};
    // Dial is a std::function and would copy the object; std::ref makes the calls land in this
    // one, whose record is read below.
    auto chosen = Choose(c.manifest, c.remembered, std::ref(dial), d);
    ASSERT_TRUE(chosen.ok()) << chosen.error().message;
    EXPECT_EQ(*chosen, c.chosen);
    EXPECT_EQ(dial.calls, c.calls);
  }
}

TEST(Choose, NoAnswerNamesTheFirstCandidateWithTheLastCause) {
  ScriptedDial dial;
  // The message takes its address from the first candidate, already trimmed, and its cause from
  // the third, because each failed attempt replaces the error before it.
  auto chosen = Choose("  m.example.org:1 ", "r.example.org:2", std::ref(dial), "d.example.org:3");
  ASSERT_FALSE(chosen.ok());
  const Error& error = chosen.error();
  EXPECT_EQ(error.message, "сервер m.example.org:1 недоступен: refused d.example.org:3");
  EXPECT_EQ(dial.calls.size(), 3u);
  EXPECT_TRUE(hasKind(error, errorkind::unreachable));
  EXPECT_TRUE(hasKind(error, errorkind::refused));  // the cause stays reachable through the chain
  ASSERT_TRUE(error.cause);
  EXPECT_EQ(error.cause->message, "refused d.example.org:3");
}

TEST(Choose, UnreachableErrorMessage) {
  UnreachableError unreachable{"a.example.org:1", makeError("время ожидания истекло", errorkind::timeout)};
  Error error = unreachable.error();
  EXPECT_EQ(error.message, "сервер a.example.org:1 недоступен: время ожидания истекло");
  // The outer error carries its own kind; the timeout is found through its cause.
  EXPECT_EQ(error.kind, errorkind::unreachable);
  EXPECT_TRUE(hasKind(error, errorkind::timeout));
}

}  // namespace
}  // namespace brisval::serveraddr
