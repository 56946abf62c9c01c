#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "http/http.h"

namespace brisval::http {
namespace {

using std::nullopt;

TEST(Url, ReadsThePartsAndWritesThemBack) {
  struct Case {
    std::string text;
    std::optional<Url> parts;  // nothing: refused
    std::string written = {};  // formatUrl of the parts; empty: the text itself
  };
  const Case cases[] = {
      {"https://mc.example.org:8443/mods/a.jar", Url{"https", nullopt, "mc.example.org", "8443", "/mods/a.jar"}},
      {"HTTPS://MC.Example.ORG/a.jar?x=1#f", Url{"https", nullopt, "MC.Example.ORG", "", "/a.jar", "x=1", "f"},
       "https://MC.Example.ORG/a.jar?x=1#f"},
      {"https://example.org", Url{"https", nullopt, "example.org", "", ""}},
      {"https://example.org?q#", Url{"https", nullopt, "example.org", "", "", "q", ""}},
      {"https://example.org/x?", Url{"https", nullopt, "example.org", "", "/x", ""}},
      {"https://example.org/a%20b.jar", Url{"https", nullopt, "example.org", "", "/a%20b.jar"}},
      {"https://example.org/a/../b//c/./", Url{"https", nullopt, "example.org", "", "/a/../b//c/./"}},
      {"https://example.org/a?b=/c?d#e?f#g", Url{"https", nullopt, "example.org", "", "/a", "b=/c?d", "e?f#g"}},
      {"https://example.org:443/", Url{"https", nullopt, "example.org", "443", "/"}},
      {"https://user:pw@example.org:1/x", Url{"https", "user:pw", "example.org", "1", "/x"}},
      {"https://user@example.org/x", Url{"https", "user", "example.org", "", "/x"}},
      {"https://[::1]:8443/x", Url{"https", nullopt, "[::1]", "8443", "/x"}},
      {"https://[fe80::1%25eth0]/x", Url{"https", nullopt, "[fe80::1%25eth0]", "", "/x"}},
      {"http://127.0.0.1/x", Url{"http", nullopt, "127.0.0.1", "", "/x"}},
      {"gopher://example.org/x", Url{"gopher", nullopt, "example.org", "", "/x"}},
      // The client's own reading of the authority is the one that counts.
      {"https://127.1/x", Url{"https", nullopt, "127.0.0.1", "", "/x"}, "https://127.0.0.1/x"},
      {"https://www%2eexample.org/x", Url{"https", nullopt, "www.example.org", "", "/x"}, "https://www.example.org/x"},
      {"https://a%25b.example/x", Url{"https", nullopt, "a%b.example", "", "/x"}},
      {"https://%33/x", nullopt},  // "3" would read back as 0.0.0.3
      {"https:/example.org/x", Url{"https", nullopt, "example.org", "", "/x"}, "https://example.org/x"},
      {"https:///example.org/x", Url{"https", nullopt, "example.org", "", "/x"}, "https://example.org/x"},

      {"", nullopt},
      {"not a url", nullopt},
      {"mods/a.jar", nullopt},
      {"://example.org/x", nullopt},
      {"https:example.org/x", nullopt},
      {"https:////example.org/x", nullopt},
      {"https:\\\\example.org/x", nullopt},
      {"https://", nullopt},
      {"https:///", nullopt},
      {"https://exa mple.org/x", nullopt},
      {" https://example.org/x", nullopt},
      {"https://example.org/x y", nullopt},
      {"https://example.org/x\n", nullopt},
      {std::string("https://example.org/x\0y", 23), nullopt},
      {"https://example.org:99999/x", nullopt},
      {"https://example.org:port/x", nullopt},
      {"https://example.org:443:443/x", nullopt},
      {"https://[::1/x", nullopt},
      {"https://a@b@c/x", nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = parseUrl(c.text);
    ASSERT_EQ(url.has_value(), c.parts.has_value());
    if (!url) continue;
    const Url& expected = *c.parts;
    EXPECT_EQ(url->scheme, expected.scheme);
    EXPECT_EQ(url->userinfo, expected.userinfo);
    EXPECT_EQ(url->host, expected.host);
    EXPECT_EQ(url->port, expected.port);
    EXPECT_EQ(url->path, expected.path);
    EXPECT_EQ(url->query, expected.query);
    EXPECT_EQ(url->fragment, expected.fragment);
    std::string written = formatUrl(*url);
    EXPECT_EQ(written, c.written.empty() ? c.text : c.written);
    // What it writes reads back to the same parts.
    auto again = parseUrl(written);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(formatUrl(*again), written);
  }
}

TEST(Url, HostsAndSchemesAsTheLauncherComparesThem) {
  struct Case {
    std::string text;
    bool https;
    std::string hostKey;  // empty: does not parse
  };
  const Case cases[] = {
      {"https://MC.Example.ORG:8443/x", true, "mc.example.org"},
      {"HTTPS://example.org/x", false, "example.org"},
      {"http://example.org/x", false, "example.org"},
      {"https:/example.org/x", false, "example.org"},
      {"https:example.org/x", false, ""},
      {"https://[::1]/x", true, "[::1]"},
      {"https://", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isHttpsURL(c.text), c.https);
    auto url = parseUrl(c.text);
    EXPECT_EQ(url ? hostKey(*url) : "", c.hostKey);
  }
}

TEST(Url, ReplacesAnAliasedHostKeepingEverythingElse) {
  const std::array<HostAlias, 3> aliases{
      {{"mc.example.org", "direct.example.org"}, {"example.org", "10.0.0.7"}, {"[::1]", "[::2]"}}};
  struct Case {
    std::string text;
    std::optional<std::string> aliased;
  };
  const Case cases[] = {
      {"https://mc.example.org:8443/mods/a.jar", "https://direct.example.org:8443/mods/a.jar"},
      {"https://MC.Example.ORG/a.jar?x=1#f", "https://direct.example.org/a.jar?x=1#f"},
      {"https://user:pw@example.org/a/../b", "https://user:pw@10.0.0.7/a/../b"},
      {"http://example.org", "http://10.0.0.7/"},
      {"https://example.org?#", "https://10.0.0.7/"},
      {"https://example.org/x?#f", "https://10.0.0.7/x#f"},
      {"https://[::1]:8443/x", "https://[::2]:8443/x"},
      {"https://sub.mc.example.org/a.jar", nullopt},
      {"https://mc.example.org.evil.test/a.jar", nullopt},
      {"https://evil.test/?mc.example.org", nullopt},
      {"https://mc.example.org@evil.test/a.jar", nullopt},
      {"https:/mc.example.org/a.jar", "https://direct.example.org/a.jar"},
      {"https:mc.example.org/a.jar", nullopt},
      {"not a url", nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(aliasedURL(c.text, aliases), c.aliased);
  }
}

TEST(OpenableAddress, OnlyHttpsOnTheGivenHostsAsEveryReaderReadsIt) {
  const std::string_view hosts[] = {"www.example.com", "example.com"};
  struct Case {
    std::string address;
    std::optional<std::string> opened;  // nothing: refused
  } cases[] = {
      {"https://www.example.com/link", "https://www.example.com/link"},
      {"https://example.com/link", "https://example.com/link"},
      {"HTTPS://www.example.com/link", "https://www.example.com/link"},
      {"https://www.example.com:443/link", "https://www.example.com:443/link"},
      {"https://www.example.com", "https://www.example.com"},
      {"https://www.example.com/link?otc=AB%2DCD#top", "https://www.example.com/link?otc=AB%2DCD#top"},
      {"http://www.example.com/link", std::nullopt},
      {"https://WWW.MICROSOFT.COM/link", std::nullopt},
      {"https://login.example.org/link", std::nullopt},
      {"https://www.example.com.evil.test/link", std::nullopt},
      {"https://www.example.com./link", std::nullopt},
      {"https://evil.test/?www.example.com", std::nullopt},
      {"www.example.com/link", std::nullopt},
      {"", std::nullopt},
      // Addresses that browsers and URL libraries read differently.
      {"https://evil.test\\@www.example.com/link", std::nullopt},
      {"https://user@www.example.com/link", std::nullopt},
      {"https://www.example.com@evil.test/link", std::nullopt},
      {"https://www.example.com:443@evil.test/link", std::nullopt},
      {"https://www.example.com\\@evil.test/link", std::nullopt},
      {"https://www.example.com\\evil.test", std::nullopt},
      {"https://www.example.com/link\\..\\x", std::nullopt},
      {"https:\\\\www.example.com/link", std::nullopt},
      {"https:/www.example.com/link", std::nullopt},
      {"https://www.example.com%2eevil.test/link", std::nullopt},
      {"https://www%2eexample.com/link", std::nullopt},
      {"https://www.example.com:/link", std::nullopt},
      {"https://www.example.com:4430000/link", std::nullopt},
      {"https://www.example.com:443:443/link", std::nullopt},
      {"https://www.example.com:65536/link", std::nullopt},
      {"https://www.example.com:00443/link", std::nullopt},
      {"https:///www.example.com/link", std::nullopt},
      {" https://www.example.com/link", std::nullopt},
      {"https://www.example.com/link ", std::nullopt},
      {"https://www.micro\tsoft.com/link", std::nullopt},
      {"https://www.example.com/li\nnk", std::nullopt},
      {"https://www.example.com/link%zz", std::nullopt},
      {"https://www.example.com/l\xc3\xafnk", std::nullopt},
      {"https://www.example.com/<script>", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto checked = openableAddress(c.address, hosts);
    EXPECT_EQ(checked ? std::optional(checked->text()) : std::nullopt, c.opened);
  }
}

}  // namespace
}  // namespace brisval::http
