// The relay's socket options and framing as a browser meets them: a gate in this process, in front
// of a fake broadwayd on a Unix socket, reached over loopback by a plain socket that looks at what
// arrives.
#include "Gate.h"
#include "Streams.h"

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace gate {
namespace {

// broadwayd's side, on a thread of its own: takes one WebSocket and sends it one binary
// message of `bytes`, then holds it until the gate lets go.
class OneMessageDisplay {
public:
  OneMessageDisplay(const std::string& path, std::size_t bytes)
      : acceptor_(io_, local::endpoint(path)), payload_(bytes, 'x') {
    acceptor_.async_accept([this](const error_code& error, local::socket socket) {
      if (!error)
        Serve(std::move(socket));
    });
    thread_ = std::thread([this] { io_.run(); });
  }
  ~OneMessageDisplay() {
    io_.stop();
    thread_.join();
  }

private:
  void Serve(local::socket socket) {
    display_.emplace(std::move(socket));
    display_->async_accept([this](const error_code& error) {
      if (error)
        return;
      display_->binary(true);
      display_->async_write(net::buffer(payload_), [this](const error_code& error, std::size_t) {
        if (!error)
          display_->async_read(buffer_, [](const error_code&, std::size_t) {});
      });
    });
  }

  net::io_context io_;
  local::acceptor acceptor_;
  std::string payload_;
  std::optional<websocket::stream<local::socket>> display_;
  beast::flat_buffer buffer_;
  std::thread thread_;
};

class GateInProcess : public ::testing::Test {
protected:
  void SetUp() override {
    char dir[] = "/tmp/twoforms-gate-relay.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    gate_.emplace(io_, dir_ + "/broadway.socket");
    gate_->Listen();
    port_ = gate_->LaunchSecrets().port;
    thread_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override {
    io_.stop();
    if (thread_.joinable())
      thread_.join();
    display_.reset();
    gate_->Shutdown();
    std::filesystem::remove_all(dir_);
  }

  tcp::socket Connect() {
    tcp::socket socket(client_);
    socket.connect(tcp::endpoint(net::ip::make_address_v4(gate_->LaunchSecrets().address),
                                 static_cast<unsigned short>(port_)));
    return socket;
  }

  // The descriptor of this process's socket at the gate's address whose peer is `client`: the
  // gate's end of the connection, once it has accepted it.
  int GatesEnd(const tcp::endpoint& client) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in local{}, peer{};
        socklen_t length = sizeof(local);
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != port_)
          continue;
        length = sizeof(peer);
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            ntohs(peer.sin_port) == client.port())
          return fd;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  net::io_context io_;
  net::io_context client_;
  std::string dir_;
  std::optional<Gate> gate_;
  std::optional<OneMessageDisplay> display_;
  unsigned port_ = 0;
  std::thread thread_;
};

// Nagle's algorithm would hold each small message back for the browser's delayed
// acknowledgement of the one before.
TEST_F(GateInProcess, AcceptedBrowserSocketsSendWithoutDelay) {
  tcp::socket client = Connect();
  const int fd = GatesEnd(client.local_endpoint());
  ASSERT_GE(fd, 0) << "the gate did not accept the connection";
  // The descriptor is there as soon as the kernel hands it over, a moment before the gate's
  // own handler sees it.
  int noDelay = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  do {
    socklen_t length = sizeof(noDelay);
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    if (noDelay == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (noDelay == 0 && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(noDelay, 1);
}

// A window's image from broadwayd reaches the browser as broadwayd sent it: one final frame,
// not pieces the size of a write buffer.
TEST_F(GateInProcess, DisplayMessageReachesBrowserAsOneFrame) {
  constexpr std::size_t bytes = 100000;
  display_.emplace(dir_ + "/broadway.socket", bytes);
  tcp::socket client = Connect();
  const Launch& launch = gate_->LaunchSecrets();
  const std::string upgrade =
      "GET /socket HTTP/1.1\r\nHost: " + launch.OwnHost() + "\r\nOrigin: " + launch.OwnOrigin() +
      "\r\nCookie: " + launch.cookieName + "=" + launch.cookieValue +
      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: broadway\r\n\r\n";
  net::write(client, net::buffer(upgrade));
  std::string received;
  const std::size_t headerEnd = net::read_until(client, net::dynamic_buffer(received), "\r\n\r\n");
  ASSERT_EQ(received.rfind("HTTP/1.1 101", 0), 0u) << received;
  received.erase(0, headerEnd);
  // FIN and binary, then the 64-bit length.
  if (received.size() < 10)
    net::read(client, net::dynamic_buffer(received), net::transfer_at_least(10 - received.size()));
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(received[i]); };
  EXPECT_EQ(byte(0), 0x82) << "not one final binary frame";
  ASSERT_EQ(byte(1), 127);
  std::uint64_t length = 0;
  for (std::size_t i = 2; i < 10; ++i)
    length = length << 8 | byte(i);
  EXPECT_EQ(length, bytes);
}

} // namespace
} // namespace gate
