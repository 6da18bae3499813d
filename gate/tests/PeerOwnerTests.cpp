#include "PeerOwner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace gate {
namespace {

// A TCP connection over 127.0.0.1 made by this process: both ends and their addresses.
class LoopbackConnection : public ::testing::Test {
protected:
  void SetUp() override {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
    ASSERT_EQ(listen(listener_, 4), 0);
    socklen_t length = sizeof(server_);
    ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&server_), &length), 0);

    client_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client_, 0);
    ASSERT_EQ(connect(client_, reinterpret_cast<sockaddr*>(&server_), sizeof(server_)), 0);
    length = sizeof(clientAddress_);
    ASSERT_EQ(getsockname(client_, reinterpret_cast<sockaddr*>(&clientAddress_), &length), 0);
    accepted_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted_, 0);
  }

  void TearDown() override {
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

TEST_F(LoopbackConnection, ClientSocketBelongsToThisUser) {
  EXPECT_EQ(OwnerOfClientSocket(clientAddress_, server_), geteuid());
}

// Only the exact socket counts: a port or a destination off by one is nobody's.
TEST_F(LoopbackConnection, UnknownSocketsHaveNoOwner) {
  sockaddr_in nobody = clientAddress_;
  nobody.sin_port = htons(ntohs(clientAddress_.sin_port) == 1 ? 2 : 1);
  EXPECT_EQ(OwnerOfClientSocket(nobody, server_), std::nullopt) << "a port nobody connects from";

  sockaddr_in otherServer = server_;
  otherServer.sin_addr.s_addr = htonl(0x7f000002);
  EXPECT_EQ(OwnerOfClientSocket(clientAddress_, otherServer), std::nullopt)
      << "another destination";
}

// A client that has closed its end is held by no process: there is nobody to serve.
TEST_F(LoopbackConnection, ClosedClientHasNoOwner) {
  close(client_);
  client_ = -1;
  EXPECT_EQ(OwnerOfClientSocket(clientAddress_, server_), std::nullopt);
}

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
