// Direct TCP connections against real listeners on the loopback.
#include <gtest/gtest.h>

#include "net/net.h"
#include "testkit.h"

namespace brisval::net {
namespace {

using testkit::Listener;
using testkit::refuseConnections;

TEST(ConnectOnce, OpenPortAnswersAndRefusedPortSaysWhy) {
  Listener open;
  auto took = connectOnce(open.address());
  ASSERT_TRUE(took.ok()) << took.error().message;
  EXPECT_GT(took->count(), 0);

  Listener closed{0, refuseConnections};
  auto refused = connectOnce(closed.address());
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(hasKind(refused.error(), errorkind::timeout)) << refused.error().message;
  EXPECT_TRUE(refused.error().message.starts_with("подключение к " + closed.address() + ": "))
      << refused.error().message;
}

TEST(ConnectOnce, SilentServerRunsIntoTheLimit) {
  // A backlog of 0 holds one connection; the kernel drops the handshakes of
  // any further one, so that attempt waits until its limit.
  Listener full(0, 0);
  ASSERT_TRUE(connectOnce(full.address()).ok());
  auto got = connectOnce(full.address(), std::chrono::milliseconds(300));
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(hasKind(got.error(), errorkind::timeout)) << got.error().message;
  EXPECT_EQ(got.error().message, "подключение к " + full.address() + ": время ожидания истекло");
}

}  // namespace
}  // namespace brisval::net
