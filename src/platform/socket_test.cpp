// Sockets as the system back-end makes them: built with Linux's in
// system_test and, in platform_macos_test, with macOS's.
#include "platform/socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace brisval::platform {
namespace {

bool closeOnExec(int fd) {
  return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

bool nonBlocking(int fd) {
  return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

// A listener opened either way hands out connections that are close-on-exec
// and blocking: on macOS a connection would otherwise take the listener's
// non-blocking flag.
TEST(Socket, ListenerAndConnectionsAreCloseOnExecAndBlockingOnlyWhenAsked) {
  for (bool nonBlockingListener : {false, true}) {
    SCOPED_TRACE(nonBlockingListener ? "non-blocking listener" : "blocking listener");
    auto listener = openSocket(AF_INET, SOCK_STREAM, 0, nonBlockingListener);
    ASSERT_TRUE(listener.ok()) << listener.error().message;
    EXPECT_TRUE(closeOnExec(listener->get()));
    EXPECT_EQ(nonBlocking(listener->get()), nonBlockingListener);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener->get(), reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::getsockname(listener->get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
    ASSERT_EQ(::listen(listener->get(), 1), 0);

    auto client = openSocket(AF_INET, SOCK_STREAM, 0, false);
    ASSERT_TRUE(client.ok()) << client.error().message;
    // On loopback a blocking connect returns with the connection queued.
    ASSERT_EQ(::connect(client->get(), reinterpret_cast<sockaddr*>(&address), size), 0);
    auto connection = acceptConnection(listener->get());
    ASSERT_TRUE(connection.ok()) << connection.error().message;
    EXPECT_TRUE(closeOnExec(connection->get()));
    EXPECT_FALSE(nonBlocking(connection->get()));
  }
}

}  // namespace
}  // namespace brisval::platform
