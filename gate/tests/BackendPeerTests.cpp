/*
 * Checks that BackendRefusal, given a connected Unix socket and a user id, returns nothing when
 * that user is at the other end, and otherwise a text naming the user who is. One test asks about
 * a socketpair made by this process. The other forks a child that gives up root and listens, with
 * one pipe to say it is ready and another to let it go.
 */
#include "BackendPeer.h"

#include <cstddef>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace gate {
namespace {

TEST(BackendPeer, OwnUsersSocketIsTalkedTo) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  EXPECT_EQ(BackendRefusal(ends[0], geteuid()), std::nullopt);
  // The peer is still this user, so expecting the next user id must give a refusal that names the
  // real one.
  const auto refusal = BackendRefusal(ends[0], geteuid() + 1);
  ASSERT_TRUE(refusal);
  EXPECT_NE(refusal->find("user " + std::to_string(geteuid()) + " listens there"),
            std::string::npos)
      << *refusal;
  close(ends[0]);
  close(ends[1]);
}

// What counts is who listens, not who connects: a listener another user made is refused.
TEST(BackendPeer, AnotherUsersListenerIsRefused) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root, to listen as another user";
  const uid_t other = 65534;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "twoforms-backend-peer-test-" + std::to_string(getpid());
  // The name starts after a zero byte, which makes it an abstract address: no file is left behind.
  // The length below stops at the name's last byte, as further zeros would be part of the name.
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());

  int ready[2];
  int done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char byte = 0;
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    // The group goes first, because without root it could no longer be changed. Binding and
    // listening come after, so that the listener is the other user's.
    const bool listening = setgid(other) == 0 && setuid(other) == 0 && listener >= 0 &&
                           bind(listener, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                           listen(listener, 1) == 0;
    byte = listening ? 'y' : 'n';
    // The child waits here with its listener open until the parent has finished asking.
    if (write(ready[1], &byte, 1) != 1 || read(done[0], &byte, 1) < 0)
      _exit(1);
    _exit(0);
  }
  char byte = 0;
  // Blocks until the child has reported, so the connect below cannot come before the listen.
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y') << "the child could not listen as user " << other;
  const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Succeeds though the child never accepts: the connection waits in the listener's queue.
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), length), 0)
      << std::strerror(errno);
  const auto refusal = BackendRefusal(client, geteuid());
  ASSERT_TRUE(refusal);
  EXPECT_NE(refusal->find("user " + std::to_string(other) + " listens there"), std::string::npos)
      << *refusal;
  EXPECT_EQ(BackendRefusal(client, other), std::nullopt);
  close(client);
  byte = 'x';
  ASSERT_EQ(write(done[1], &byte, 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]})
    close(fd);
}

} // namespace
} // namespace gate
