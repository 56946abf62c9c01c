/*
 * Checks what the player is told, and what Status comes back, for pairs of earlier permission and
 * answer. Lambdas stand in for the two system questions there, so no dialog is involved; the Linux
 * test calls the platform's own functions instead.
 */
#include <gtest/gtest.h>

#include "clientsetup/clientsetup.h"
#include "platform/microphone.h"

namespace brisval::clientsetup {
namespace {

const std::string asking = "Разреши доступ к микрофону в окне macOS";
const std::string allowed = "Доступ к микрофону разрешён";
const std::string refused = "Доступ к микрофону не разрешён. Играть можно без голосового чата";
const std::string noUsageText =
    "приложение не содержит настройки доступа к микрофону; открой Brisval Craft.app из нового ZIP";

// Lines are compared in order, so {0, 3} also proves that the dialog is announced before its
// outcome. For {0, 2} the announcement comes first, then the refusal, and the Status is still ok.
TEST(PrepareMicrophone, OutcomeTable) {
  struct Case {
    int before, answer;
    std::vector<std::string> lines;
    std::string error;  // empty: the start continues
  } cases[] = {
      {0, 3, {asking, allowed}, ""}, {0, 2, {asking, refused}, ""},  {3, 3, {allowed}, ""},    {1, 1, {refused}, ""},
      {2, 2, {refused}, ""},         {0, -1, {asking}, noUsageText}, {3, -1, {}, noUsageText}, {2, -1, {}, noUsageText},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    Reporter report{[&](std::string line) { lines.push_back(std::move(line)); }, {}, {}};
    int requests = 0;
    MicrophoneAccess microphone{[&] { return c.before; },
                                [&] {
                                  ++requests;
                                  return c.answer;
                                }};
    Status st = prepareMicrophone(report, microphone);
    std::string label = std::to_string(c.before) + " then " + std::to_string(c.answer);
    EXPECT_EQ(lines, c.lines) << label;
    // Access is requested once even when it was settled before. The outcome rests on this answer
    // alone: {3, -1} is an error despite the earlier 3.
    EXPECT_EQ(requests, 1) << label;
    if (c.error.empty()) {
      EXPECT_TRUE(st.ok()) << label;
    } else {
      ASSERT_FALSE(st.ok()) << label;
      EXPECT_EQ(st.error().message, c.error) << label;
    }
  }
}

TEST(PrepareMicrophone, LinuxAllowsWithoutAsking) {
  EXPECT_EQ(brisval_microphone_status(), platform::microphoneAuthorized);
  EXPECT_EQ(brisval_request_microphone(), platform::microphoneAuthorized);
  std::vector<std::string> lines;
  // With no second argument, systemMicrophone supplies the questions.
  ASSERT_TRUE(prepareMicrophone(Reporter{[&](std::string line) { lines.push_back(std::move(line)); }, {}, {}}).ok());
  EXPECT_EQ(lines, std::vector<std::string>{allowed});
}

}  // namespace
}  // namespace brisval::clientsetup
