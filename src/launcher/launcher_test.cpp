#include "launcher/launcher.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <set>

#include "testkit.h"

namespace brisval::launcher {
namespace {

TEST(DataDir, Rules) {
  namespace fs = std::filesystem;
  auto cwd = fs::current_path();
  struct Case {
    std::optional<std::string> brisvalen, xdg, home;
    std::optional<fs::path> expected;  // nothing: an error
  } cases[] = {
      {"/srv/brisval", std::nullopt, "/home/p", fs::path("/srv/brisval")},
      {"/srv/./x/../brisval/", std::nullopt, "/home/p", fs::path("/srv/brisval")},
      {"rel/dir", std::nullopt, "/home/p", cwd / "rel/dir"},
      {"", std::nullopt, "/home/p", fs::path("/home/p/.config/Brisvalen Transport")},
      {std::nullopt, "/xdg", "/home/p", fs::path("/xdg/Brisvalen Transport")},
      {std::nullopt, "relative-xdg", "/home/p", fs::path("/home/p/.config/Brisvalen Transport")},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = dataDir([&](const char* name) -> std::optional<std::string> {
      const std::string_view variable = name;
      if (variable == "BRISVALEN_HOME") return c.brisvalen;
      if (variable == "XDG_CONFIG_HOME") return c.xdg;
      if (variable == "HOME") return c.home;
      return std::nullopt;
    });
    SCOPED_TRACE(c.brisvalen.value_or("(unset)"));
    if (c.expected) {
      ASSERT_TRUE(got.ok()) << got.error().message;
      EXPECT_EQ(*got, *c.expected);
    } else {
      EXPECT_FALSE(got.ok());
    }
  }
}

TEST(Token, FortyEightLowerHexDigitsNewEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto token = makeToken();
    ASSERT_TRUE(token.ok());
    ASSERT_EQ(token->size(), 48u);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(*token);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(DeviceCode, ValidationTable) {
  const std::pair<std::string, bool> cases[] = {
      {"AB12", true},
      {"ABCD-1234-EFGH-5", true},    // 16 characters with hyphens
      {"ABC", false},                // 3 characters
      {"ABCD-1234-EFGH-56", false},  // 17 characters
      {"ABcD", false},               // lower-case letter
      {"AB CD", false},              // space
      {"ABCДE", false},              // non-Latin letter
      {"", false},
      {"----", true},
  };
  for (const auto& [code, valid] : cases) {
    EXPECT_EQ(validDeviceCode(code), valid) << code;
    if (!valid) {
      auto copied = copyDeviceCode(code);
      ASSERT_FALSE(copied.ok());
      EXPECT_EQ(copied.error().message, "неверный код");
    }
  }
}

}  // namespace
}  // namespace brisval::launcher
