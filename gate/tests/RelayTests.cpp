// The gate whole, on its own loopback address in this process, in front of a fake broadwayd, with
// deadlines of tens of milliseconds: what broadwayd's answers may do to it, and each deadline
// reached.
#include "FakeDisplay.h"
#include "Gate.h"

#include <arpa/inet.h>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace gate {
namespace {

using namespace std::chrono_literals;

Limits ShortLimits() {
  Limits limits;
  limits.headerDeadline = 40ms;
  limits.keepAliveIdle = 40ms;
  limits.writeDeadline = 40ms;
  limits.displayDeadline = 40ms;
  limits.browserIdle = 80ms;
  limits.pageBytes = 16 * 1024;
  return limits;
}

// One connection to the gate, as a browser's, with blocking calls bounded so that a gate that
// never answers fails the test rather than hanging it.
class Client {
public:
  Client(const std::string& host, unsigned port, int receiveBuffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0)
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    timeval bound{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    connected_ = inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1 &&
                 connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The client sends no more.
  void Finish() { shutdown(fd_, SHUT_WR); }

  bool Send(const std::string& bytes) {
    return connected_ && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                             static_cast<ssize_t>(bytes.size());
  }

  // Everything up to the gate's end of the connection; false if it had not ended in 10 s.
  bool ReadToEnd(std::string& received) {
    char piece[65536];
    for (;;) {
      const ssize_t n = recv(fd_, piece, sizeof piece, 0);
      if (n > 0) {
        received.append(piece, static_cast<std::size_t>(n));
        continue;
      }
      return n == 0 || errno == ECONNRESET;
    }
  }

  // Reads until `text` has come.
  bool ReadUntil(std::string& received, std::string_view text) {
    char piece[4096];
    while (received.find(text) == std::string::npos) {
      const ssize_t n = recv(fd_, piece, sizeof piece, 0);
      if (n <= 0)
        return false;
      received.append(piece, static_cast<std::size_t>(n));
    }
    return true;
  }

private:
  int fd_ = -1;
  bool connected_ = false;
};

class GateRelay : public ::testing::Test {
protected:
  void Start(Limits limits = ShortLimits()) {
    limits_ = limits;
    gate_ = std::make_unique<Gate>(io_, display_.SocketPath(), limits);
    gate_->Listen();
    runner_ = std::thread([this] { gate_->Run(); });
  }

  void TearDown() override {
    io_.stop();
    if (runner_.joinable())
      runner_.join();
    display_.Stop();
    if (gate_)
      gate_->Shutdown();
  }

  unsigned Port() const { return gate_->LaunchSecrets().port; }
  const std::string& Host() const { return gate_->LaunchSecrets().address; }

  // A request that passes the policy, for `target`, with `extra` header lines.
  std::string Allowed(const std::string& target, const std::string& extra = {}) const {
    const Launch& launch = gate_->LaunchSecrets();
    return "GET " + target + " HTTP/1.1\r\nHost: " + launch.OwnHost() +
           "\r\nCookie: " + launch.cookieName + "=" + launch.cookieValue + "\r\n" + extra + "\r\n";
  }

  std::string Upgrade(const std::string& key) const {
    return Allowed("/socket", "Origin: " + gate_->LaunchSecrets().OwnOrigin() +
                                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                  "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " +
                                  key + "\r\n");
  }

  // One request on a connection of its own, closed by the client once sent.
  std::string Exchange(const std::string& request) {
    Client client(Host(), Port());
    std::string received;
    EXPECT_TRUE(client.Send(request));
    client.Finish();
    EXPECT_TRUE(client.ReadToEnd(received)) << "the gate never ended the connection";
    return received;
  }

  boost::asio::io_context io_{1};
  testing::FakeDisplay display_{io_};
  Limits limits_;
  std::unique_ptr<Gate> gate_;
  std::thread runner_;
};

std::string Status(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n"));
}

std::string Body(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// What every answer carries, the gate's own refusals and relayed pages alike.
void ExpectCommonHeaders(const std::string& answer) {
  const std::string head = answer.substr(0, answer.find("\r\n\r\n"));
  for (const char* line :
       {"Cache-Control: no-store", "X-Content-Type-Options: nosniff", "X-Frame-Options: DENY",
        "Content-Security-Policy: ", "Referrer-Policy: no-referrer"})
    EXPECT_NE(head.find(line), std::string::npos) << line << " missing in:\n" << head;
}

struct PageCase {
  const char* name;
  std::string answer; // broadwayd's
  bool relayed;
  std::size_t bodyBytes = 0;
};

void PrintTo(const PageCase& c, std::ostream* out) {
  *out << c.name;
}

std::string Page(const std::string& head, std::size_t bytes, const std::string& tail = {}) {
  return "HTTP/1.1 200 OK\r\n" + head + "\r\n" + std::string(bytes, 'p') + tail;
}

std::string Chunked(std::size_t chunks, std::size_t bytes) {
  std::string text = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", bytes);
  for (std::size_t i = 0; i < chunks; ++i)
    text += size + std::string(bytes, 'c') + "\r\n";
  return text + "0\r\n\r\n";
}

constexpr std::size_t pageLimit = 16 * 1024;

class PageBound : public GateRelay, public ::testing::WithParamInterface<PageCase> {};

// A page is relayed only within Limits::pageBytes, however broadwayd frames it; an answer that
// announces more is refused before its body is read, and the gate goes on.
TEST_P(PageBound, RelaysOnlyWithinTheLimit) {
  Start();
  const PageCase& c = GetParam();
  display_.Answer(c.answer);
  const std::string answer = Exchange(Allowed("/"));
  if (c.relayed) {
    EXPECT_EQ(Status(answer), "HTTP/1.1 200 OK");
    EXPECT_EQ(Body(answer).size(), c.bodyBytes);
  } else {
    EXPECT_EQ(Status(answer), "HTTP/1.1 502 Bad Gateway");
  }
  ExpectCommonHeaders(answer);
  // Still serving, the same page as broadwayd answers it well.
  display_.Answer(Page("Content-Length: 5\r\n", 5));
  EXPECT_EQ(Body(Exchange(Allowed("/"))), "ppppp");
}

INSTANTIATE_TEST_SUITE_P(
    Gate, PageBound,
    ::testing::Values(
        PageCase{"length_at_the_limit", Page("Content-Length: 16384\r\n", pageLimit), true,
                 pageLimit},
        PageCase{"length_over_in_one_read", Page("Content-Length: 16396\r\n", pageLimit + 12),
                 false},
        PageCase{"length_of_a_tebibyte", Page("Content-Length: 1099511627776\r\n", 100), false},
        PageCase{"length_of_2_to_the_64th_less_1",
                 Page("Content-Length: 18446744073709551615\r\n", 100), false},
        PageCase{"more_sent_than_announced", Page("Content-Length: 100\r\n", 20000), true, 100},
        PageCase{"to_the_end_within", Page("", pageLimit), true, pageLimit},
        PageCase{"to_the_end_over", Page("", pageLimit + 1), false},
        PageCase{"to_the_end_far_over", Page("", 40 * pageLimit), false},
        PageCase{"chunked_within", Chunked(4, 4096), true, pageLimit},
        PageCase{"chunked_over", Chunked(3, 8000), false},
        PageCase{"one_chunk_of_a_tebibyte",
                 Page("Transfer-Encoding: chunked\r\n", 0, "10000000000\r\nxxxx"), false},
        PageCase{"not_ok", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false},
        PageCase{"not_http", "SSH-2.0-OpenSSH\r\n\r\n", false}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

// broadwayd's answer to the WebSocket handshake is read by Beast, which would reserve a body of
// whatever length it announces: only a 101 is let through to it.
TEST_F(GateRelay, HandshakeAnswerOtherThanSwitchingIsRefusedUnread) {
  Start();
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  for (const std::string& answer :
       {std::string("HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\nxx"),
        std::string("HTTP/1.1 403 Forbidden\r\nContent-Length: 3\r\n\r\nno\n"),
        std::string("HTTP/1.0 101 Switching Protocols\r\n\r\n")}) {
    display_.Answer(answer);
    const std::string received = Exchange(Upgrade(key));
    EXPECT_EQ(Status(received), "HTTP/1.1 502 Bad Gateway") << answer;
    ExpectCommonHeaders(received);
  }
  display_.Answer("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\nSec-WebSocket-Accept: {accept}\r\n"
                  "Sec-WebSocket-Protocol: broadway\r\n\r\n");
  EXPECT_EQ(Status(Exchange(Upgrade(key))), "HTTP/1.1 101 Switching Protocols");
}

// An upgrade Beast's accept would refuse is refused by the gate, with its headers, and
// broadwayd never hears of it; a good one reaches it as a request of the gate's own.
TEST_F(GateRelay, BadWebSocketKeyNeverReachesTheDisplay) {
  Start();
  display_.Answer("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\nSec-WebSocket-Accept: {accept}\r\n\r\n");
  for (const std::string& key :
       {std::string(25, 'A'), std::string(4000, 'k'), std::string("dGhlIHNhbXBsZSBub25jZQ")}) {
    const std::string answer = Exchange(Upgrade(key));
    EXPECT_EQ(Status(answer), "HTTP/1.1 400 Bad Request") << key;
    ExpectCommonHeaders(answer);
  }
  EXPECT_EQ(display_.Connections(), 0u);

  const std::string answer = Exchange(Upgrade("dGhlIHNhbXBsZSBub25jZQ=="));
  EXPECT_EQ(Status(answer), "HTTP/1.1 101 Switching Protocols");
  ExpectCommonHeaders(answer);
  ASSERT_EQ(display_.Connections(), 1u);
  const std::string asked = display_.Requests().front();
  EXPECT_EQ(asked.substr(0, asked.find("\r\n")), "GET /socket HTTP/1.1");
  EXPECT_EQ(asked.find("dGhlIHNhbXBsZSBub25jZQ=="), std::string::npos) << asked;
  EXPECT_EQ(asked.find(gate_->LaunchSecrets().cookieValue), std::string::npos) << asked;
}

// Each launch has an origin of its own: an address of 127.0.0.0/8 other than 127.0.0.1, which
// another user's page may have visited before (leaving a service worker or a cached page) and
// whose ports she may hold. A tab that slips to 127.0.0.1 on the gate's port, or names it as
// Host, is told what to do and gets nothing else, the token notwithstanding.
TEST_F(GateRelay, ServesOnAFreshLoopbackAddressAndTurnsAway127001) {
  Start();
  const Launch& launch = gate_->LaunchSecrets();
  in_addr own{};
  ASSERT_EQ(inet_pton(AF_INET, launch.address.c_str(), &own), 1) << launch.address;
  EXPECT_EQ(ntohl(own.s_addr) >> 24, 127u) << launch.address;
  EXPECT_NE(launch.address, "127.0.0.1");
  EXPECT_EQ(gate_->TokenAddress(),
            "http://" + launch.address + ":" + std::to_string(Port()) + "/?token=" + launch.token);

  // What the gate listens on is what it prints.
  display_.Answer(Page("Content-Length: 2\r\n", 2));
  EXPECT_EQ(Status(Exchange(Allowed("/"))), "HTTP/1.1 200 OK");

  const std::string slipHost = "127.0.0.1:" + std::to_string(Port());
  const std::string tab = "Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\n"
                          "Sec-Fetch-Dest: document\r\n\r\n";
  struct Case {
    const char* name;
    std::string connectTo;
    std::string host;
  };
  for (const Case& c : {Case{"Host 127.0.0.1 at the gate's address", Host(), slipHost},
                        Case{"a tab at 127.0.0.1 on the gate's port", "127.0.0.1", slipHost},
                        Case{"the gate's Host sent to 127.0.0.1", "127.0.0.1", launch.OwnHost()}}) {
    SCOPED_TRACE(c.name);
    Client client(c.connectTo, Port());
    ASSERT_TRUE(
        client.Send("GET /?token=" + launch.token + " HTTP/1.1\r\nHost: " + c.host + "\r\n" + tab));
    std::string received;
    EXPECT_TRUE(client.ReadToEnd(received));
    EXPECT_EQ(Status(received), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(Body(received), explainPage);
    EXPECT_EQ(received.find("Set-Cookie"), std::string::npos) << received;
  }

  // Another launch draws another address.
  boost::asio::io_context io;
  Gate second(io, display_.SocketPath(), ShortLimits());
  second.Listen();
  EXPECT_NE(second.LaunchSecrets().address, launch.address);
  second.Shutdown();
  EXPECT_EQ(display_.Connections(), 1u);
}

// Each deadline, reached in milliseconds.
TEST_F(GateRelay, HeaderNotCompleteInTimeIsDroppedUnanswered) {
  Start();
  Client client(Host(), Port());
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: " + Host()));
  std::string received;
  EXPECT_TRUE(client.ReadToEnd(received));
  EXPECT_EQ(received, "");
  EXPECT_EQ(display_.Connections(), 0u);
}

TEST_F(GateRelay, IdleKeepAliveConnectionIsClosedAfterItsAnswer) {
  Start();
  display_.Answer(Page("Content-Length: 5\r\n", 5));
  Client client(Host(), Port());
  ASSERT_TRUE(client.Send(Allowed("/")));
  std::string received;
  EXPECT_TRUE(client.ReadToEnd(received));
  EXPECT_EQ(Status(received), "HTTP/1.1 200 OK");
  EXPECT_EQ(Body(received), "ppppp");
}

TEST_F(GateRelay, AnswerNotTakenInTimeIsCut) {
  Limits limits = ShortLimits();
  limits.pageBytes = 16 * 1024 * 1024;
  Start(limits);
  const std::size_t page = 12 * 1024 * 1024;
  display_.Answer(Page("Content-Length: " + std::to_string(page) + "\r\n", page));
  Client client(Host(), Port(), 4096);
  ASSERT_TRUE(client.Send(Allowed("/")));
  // Far past the write deadline before anything is read.
  std::this_thread::sleep_for(10 * limits.writeDeadline);
  std::string received;
  EXPECT_TRUE(client.ReadToEnd(received));
  EXPECT_EQ(Status(received), "HTTP/1.1 200 OK");
  EXPECT_LT(Body(received).size(), page);
}

TEST_F(GateRelay, DisplayThatNeverAnswersGetsBadGateway) {
  Start();
  display_.Answer("", true);
  const std::string answer = Exchange(Allowed("/"));
  EXPECT_EQ(Status(answer), "HTTP/1.1 502 Bad Gateway");
  ExpectCommonHeaders(answer);
}

TEST_F(GateRelay, SilentWebSocketIsClosed) {
  Start();
  display_.Answer("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\nSec-WebSocket-Accept: {accept}\r\n\r\n",
                  true);
  Client client(Host(), Port());
  ASSERT_TRUE(client.Send(Upgrade("dGhlIHNhbXBsZSBub25jZQ==")));
  std::string received;
  EXPECT_TRUE(client.ReadToEnd(received)) << "the tunnel outlived the browser's silence";
  EXPECT_EQ(Status(received), "HTTP/1.1 101 Switching Protocols");
}

// An exception out of one connection's handler ends that connection only.
TEST_F(GateRelay, ExceptionInAHandlerLeavesTheGateServing) {
  Start();
  boost::asio::post(io_, [] { throw std::bad_alloc(); });
  display_.Answer(Page("Content-Length: 5\r\n", 5));
  EXPECT_EQ(Body(Exchange(Allowed("/"))), "ppppp");
}

TEST(GateStart, RefusesASocketPathTooLongForAnAddress) {
  boost::asio::io_context io;
  EXPECT_THROW(Gate(io, "/tmp/" + std::string(103, 'd')), std::invalid_argument);
  EXPECT_NO_THROW(Gate(io, "/tmp/" + std::string(102, 'd')));
}

} // namespace
} // namespace gate
