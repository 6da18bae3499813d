/*
 * Checks OwnerOfClientSocket on real loopback connections whose two ends this process holds, so
 * the right owner is known to be its own user. The fixture runs the same tests with an IPv4 client
 * and with an IPv6 client using a mapped address; a separate test covers a connection that is IPv6
 * at both ends. Each test looks up a pair of addresses, client first and server second, then
 * changes or closes something and expects no owner. MayServe, which compares an owner with the
 * gate's user, is checked from a table without sockets.
 */
#include "PeerOwner.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace gate {
namespace {

// A TCP connection over 127.0.0.1 made by this process, to an IPv4 listener as the gate's,
// from a client socket of the family the test names: both ends and their addresses as the
// gate's end sees them.
class LoopbackConnection : public ::testing::TestWithParam<int> {
protected:
  // Connects before accepting, in one thread: the kernel completes the connection in the listen
  // queue, so connect does not wait for accept4.
  void SetUp() override {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
    ASSERT_EQ(listen(listener_, 4), 0);
    // The port was left at zero for the kernel to choose; this reads back which one it took, for
    // the client to connect to.
    socklen_t length = sizeof(server_);
    ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&server_), &length), 0);

    client_ = socket(GetParam(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client_, 0);
    if (GetParam() == AF_INET) {
      ASSERT_EQ(connect(client_, reinterpret_cast<sockaddr*>(&server_), sizeof(server_)), 0);
    } else {
      // 127.0.0.1 as an IPv6 socket reaches it: ::ffff:127.0.0.1.
      sockaddr_in6 mapped{};
      mapped.sin6_family = AF_INET6;
      // Copied as it is, since both ports are in network byte order.
      mapped.sin6_port = server_.sin_port;
      ASSERT_EQ(inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr), 1);
      ASSERT_EQ(connect(client_, reinterpret_cast<sockaddr*>(&mapped), sizeof(mapped)), 0)
          << std::strerror(errno);
    }
    accepted_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted_, 0);
    length = sizeof(clientAddress_);
    ASSERT_EQ(getpeername(accepted_, reinterpret_cast<sockaddr*>(&clientAddress_), &length), 0);
    // Even the IPv6 client appears as plain IPv4 at this end, so the lookup gets an IPv4 address
    // for a socket of the other family.
    ASSERT_EQ(clientAddress_.sin_family, AF_INET);
  }

  void TearDown() override {
    // SetUp may stop at a failed assertion, and whatever it had not opened by then is still -1.
    for (int fd : {client_, accepted_, listener_})
      if (fd >= 0)
        close(fd);
  }

  int listener_ = -1;
  int client_ = -1;
  int accepted_ = -1;
  sockaddr_in server_{};
  sockaddr_in clientAddress_{};
};

INSTANTIATE_TEST_SUITE_P(ClientSocket, LoopbackConnection, ::testing::Values(AF_INET, AF_INET6),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // Gives the cases readable names in place of the numbers of the address
                           // families.
                           return std::string(info.param == AF_INET ? "IPv4" : "IPv6Mapped");
                         });

TEST_P(LoopbackConnection, ClientSocketBelongsToThisUser) {
  const OwnerLookup lookup = OwnerOfClientSocket(clientAddress_, server_);
  EXPECT_EQ(lookup.user, geteuid()) << DescribeFailure(lookup);
  // Finding an owner must also leave the error at zero.
  EXPECT_EQ(lookup.error, 0);
}

// Only the exact socket counts: a port or a destination off by one is nobody's.
TEST_P(LoopbackConnection, UnknownSocketsHaveNoOwner) {
  sockaddr_in nobody = clientAddress_;
  // Port 1, or 2 should the client itself have 1, so the number always differs from the client's.
  nobody.sin_port = htons(ntohs(clientAddress_.sin_port) == 1 ? 2 : 1);
  const OwnerLookup fromNobody = OwnerOfClientSocket(nobody, server_);
  EXPECT_EQ(fromNobody.user, std::nullopt) << "a port nobody connects from";
  // Finding no such socket is an answer and not a failure: no user, and no error either.
  EXPECT_EQ(fromNobody.error, 0) << DescribeFailure(fromNobody);

  sockaddr_in otherServer = server_;
  otherServer.sin_addr.s_addr = htonl(0x7f000002);
  EXPECT_EQ(OwnerOfClientSocket(clientAddress_, otherServer).user, std::nullopt)
      << "another destination";
}

// A client that has closed its end is held by no process: there is nobody to serve.
TEST_P(LoopbackConnection, ClosedClientHasNoOwner) {
  close(client_);
  // Keeps TearDown from closing the number again, when it might already belong to another
  // descriptor.
  client_ = -1;
  EXPECT_EQ(OwnerOfClientSocket(clientAddress_, server_).user, std::nullopt);
}

// The gate's [::1] listener: a connection between two IPv6 sockets, looked up as such.
TEST(Ipv6Loopback, ClientSocketBelongsToThisUser) {
  const int listener = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in6 server{};
  server.sin6_family = AF_INET6;
  server.sin6_addr = in6addr_loopback;
  // A machine without IPv6 loopback skips the test. The listener is closed first, because
  // GTEST_SKIP returns at once.
  if (bind(listener, reinterpret_cast<sockaddr*>(&server), sizeof(server)) != 0) {
    close(listener);
    GTEST_SKIP() << "no [::1] here: " << std::strerror(errno);
  }
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof(server);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&server), &length), 0);
  const int client = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&server), sizeof(server)), 0);
  const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  sockaddr_in6 clientAddress{};
  length = sizeof(clientAddress);
  // Taken while the client is open, so that the same address can be looked up again after it has
  // closed.
  ASSERT_EQ(getpeername(accepted, reinterpret_cast<sockaddr*>(&clientAddress), &length), 0);

  const OwnerLookup lookup = OwnerOfClientSocket(clientAddress, server);
  EXPECT_EQ(lookup.user, geteuid()) << DescribeFailure(lookup);
  sockaddr_in6 nobody = clientAddress;
  // Changes only the port, as in the IPv4 test; the address stays ::1.
  nobody.sin6_port = htons(ntohs(clientAddress.sin6_port) == 1 ? 2 : 1);
  EXPECT_EQ(OwnerOfClientSocket(nobody, server).user, std::nullopt) << "a port nobody uses";
  // The accepted end stays open, so the connection still has one side in this process; that side
  // must not be taken for the client's owner.
  close(client);
  EXPECT_EQ(OwnerOfClientSocket(clientAddress, server).user, std::nullopt) << "closed";
  close(accepted);
  close(listener);
}

// The user ids must be equal, with no exception for root: owner 0 is refused by a gate run as
// 1000. An unknown owner is refused even when the gate is user 0, so a missing value must not be
// read as zero.
TEST(MayServe, OnlyTheGatesOwnUser) {
  struct Case {
    std::optional<uid_t> owner;
    uid_t gateUser;
    bool served;
  };
  for (const Case& c :
       {Case{1000, 1000, true}, Case{1001, 1000, false}, Case{0, 1000, false},
        Case{std::nullopt, 1000, false}, Case{std::nullopt, 0, false}, Case{0, 0, true}})
    EXPECT_EQ(MayServe(c.owner, c.gateUser), c.served)
        << (c.owner ? std::to_string(*c.owner) : "unknown") << " to " << c.gateUser;
}

} // namespace
} // namespace gate
