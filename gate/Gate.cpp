#include "Gate.h"

#include "PeerOwner.h"
#include "Secret.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace gate {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;
using tcp = net::ip::tcp;
using local = net::local::stream_protocol;
using DisplayStream = beast::basic_stream<local>;

// ---- Registry ---------------------------------------------------------------------------

bool Registry::EvictOldestWaiting() {
  for (Peer* peer : peers_) {
    if (!peer->waiting_)
      continue;
    peers_.erase(peer->entry_);
    peer->listed_ = false;
    peer->Close();
    return true;
  }
  return false;
}

void Registry::CloseAll() {
  while (!peers_.empty()) {
    Peer* peer = peers_.front();
    peers_.pop_front();
    peer->listed_ = false;
    peer->Close();
  }
}

Peer::Peer(Registry& registry) : registry_(registry) {
  entry_ = registry_.peers_.insert(registry_.peers_.end(), this);
}

Peer::~Peer() {
  if (listed_)
    registry_.peers_.erase(entry_);
}

void Peer::SetWaiting(bool waiting) {
  waiting_ = waiting;
  if (waiting && listed_)
    registry_.peers_.splice(registry_.peers_.end(), registry_.peers_, entry_);
}

namespace {

// Headers on every answer: nothing cached, nothing sniffed, no address (with its token)
// sent on as a referrer, and no other page may frame the program.
template <class Body> void AddCommonHeaders(http::response<Body>& response) {
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  response.set("Referrer-Policy", "no-referrer");
  response.set(http::field::x_frame_options, "DENY");
  response.set("Content-Security-Policy", "frame-ancestors 'none'");
}

std::string_view ReasonText(http::status status) {
  switch (status) {
  case http::status::bad_request:
    return "Bad Request\n";
  case http::status::forbidden:
    return "Forbidden\n";
  case http::status::not_found:
    return "Not Found\n";
  case http::status::method_not_allowed:
    return "Method Not Allowed\n";
  case http::status::payload_too_large:
    return "Payload Too Large\n";
  case http::status::request_header_fields_too_large:
    return "Request Header Fields Too Large\n";
  default:
    return "Bad Gateway\n";
  }
}

std::string Describe(const error_code& error) {
  return error.message();
}

// ---- The WebSocket ------------------------------------------------------------------------

// One browser WebSocket and its counterpart on broadwayd. Messages go across one at a time
// in each direction, text as text and binary as binary; the next is read only once the last
// is written, so neither side can pile data up in the gate. When either side ends, both go.
class Tunnel final : public Peer, public std::enable_shared_from_this<Tunnel> {
public:
  Tunnel(Gate& gate, beast::tcp_stream browser, http::request<http::empty_body> upgrade)
      : Peer(gate.Connections()), gate_(gate), browser_(std::move(browser)),
        display_(gate.Io().get_executor()), upgrade_(std::move(upgrade)) {}

  void Start() {
    auto& stream = beast::get_lowest_layer(display_);
    stream.expires_after(gate_.Limit().displayDeadline);
    stream.async_connect(
        local::endpoint(gate_.DisplaySocket()),
        [self = shared_from_this()](const error_code& error) { self->OnDisplayConnected(error); });
  }

  void Close() override { Finish(); }

private:
  void OnDisplayConnected(const error_code& error) {
    if (error)
      return DisplayFailed(error);
    display_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
      request.set(http::field::sec_websocket_protocol, "broadway");
      request.erase(http::field::user_agent);
    }));
    display_.set_option(websocket::stream_base::timeout{gate_.Limit().displayDeadline,
                                                        websocket::stream_base::none(), false});
    display_.read_message_max(gate_.Limit().displayMessageBytes);
    beast::get_lowest_layer(display_).expires_never();
    display_.async_handshake("localhost", "/socket",
                             [self = shared_from_this()](const error_code& error) {
                               if (error)
                                 return self->DisplayFailed(error);
                               self->AcceptBrowser();
                             });
  }

  // broadwayd is not there: the browser still gets an HTTP answer.
  void DisplayFailed(const error_code& error) {
    gate_.Log("twoforms-gate: broadwayd's WebSocket: " + Describe(error));
    beast::get_lowest_layer(display_).close();
    auto response = std::make_shared<http::response<http::string_body>>(
        http::status::bad_gateway, upgrade_.version(),
        std::string(ReasonText(http::status::bad_gateway)));
    AddCommonHeaders(*response);
    response->set(http::field::content_type, "text/plain; charset=utf-8");
    response->keep_alive(false);
    response->prepare_payload();
    auto& stream = beast::get_lowest_layer(browser_);
    stream.expires_after(gate_.Limit().headerDeadline);
    http::async_write(
        stream, *response,
        [self = shared_from_this(), response](const error_code&, std::size_t) { self->Finish(); });
  }

  void AcceptBrowser() {
    bool offered = false;
    for (auto [it, end] = upgrade_.equal_range(http::field::sec_websocket_protocol); it != end;
         ++it)
      offered = offered || http::token_list{it->value()}.exists("broadway");
    browser_.set_option(websocket::stream_base::decorator([offered](websocket::response_type& r) {
      if (offered)
        r.set(http::field::sec_websocket_protocol, "broadway");
      r.set(http::field::server, "twoforms-gate");
    }));
    // The browser answers pings by itself; one that stops answering is gone.
    browser_.set_option(websocket::stream_base::timeout{gate_.Limit().headerDeadline,
                                                        std::chrono::seconds(60), true});
    browser_.read_message_max(gate_.Limit().browserMessageBytes);
    beast::get_lowest_layer(browser_).expires_never();
    browser_.async_accept(upgrade_, [self = shared_from_this()](const error_code& error) {
      if (error) {
        self->gate_.Log("twoforms-gate: WebSocket handshake with the browser: " + Describe(error));
        return self->Finish();
      }
      // Its headers, cookies and all, are not needed any more.
      self->upgrade_ = {};
      self->ReadBrowser();
      self->ReadDisplay();
    });
  }

  void ReadBrowser() {
    browser_.async_read(
        fromBrowser_, [self = shared_from_this()](const error_code& error, std::size_t) {
          if (error) {
            if (error == websocket::error::message_too_big)
              self->gate_.Log("twoforms-gate: refused a WebSocket message over the limit");
            return self->Finish();
          }
          self->display_.text(self->browser_.got_text());
          self->display_.async_write(self->fromBrowser_.data(),
                                     [self](const error_code& error, std::size_t) {
                                       self->fromBrowser_.consume(self->fromBrowser_.size());
                                       if (error)
                                         return self->Finish();
                                       self->ReadBrowser();
                                     });
        });
  }

  void ReadDisplay() {
    display_.async_read(
        fromDisplay_, [self = shared_from_this()](const error_code& error, std::size_t) {
          if (error)
            return self->Finish();
          self->browser_.text(self->display_.got_text());
          self->browser_.async_write(self->fromDisplay_.data(),
                                     [self](const error_code& error, std::size_t) {
                                       self->fromDisplay_.consume(self->fromDisplay_.size());
                                       // A whole window's image need not stay allocated for the
                                       // small updates after it.
                                       if (self->fromDisplay_.capacity() > 1024 * 1024)
                                         self->fromDisplay_.shrink_to_fit();
                                       if (error)
                                         return self->Finish();
                                       self->ReadDisplay();
                                     });
        });
  }

  // Both sockets go at once; the operations still pending end with an error and let go of
  // the tunnel.
  void Finish() {
    if (finished_)
      return;
    finished_ = true;
    error_code ignored;
    beast::get_lowest_layer(browser_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(browser_).close();
    beast::get_lowest_layer(display_).close();
  }

  Gate& gate_;
  websocket::stream<beast::tcp_stream> browser_;
  websocket::stream<DisplayStream> display_;
  http::request<http::empty_body> upgrade_;
  beast::flat_buffer fromBrowser_;
  beast::flat_buffer fromDisplay_;
  bool finished_ = false;
};

// ---- One HTTP connection from a browser -----------------------------------------------------

class Connection final : public Peer, public std::enable_shared_from_this<Connection> {
public:
  Connection(Gate& gate, tcp::socket socket)
      : Peer(gate.Connections()), gate_(gate), stream_(std::move(socket)),
        buffer_(gate.Limit().headerBytes + 64 * 1024) {}

  void Start() { ReadRequest(gate_.Limit().headerDeadline); }

  void Close() override {
    closed_ = true;
    stream_.close();
    if (display_)
      display_->close();
  }

private:
  // The header block is read by hand and parsed in place, so that the bytes of one the parser
  // refuses are still there to be judged (a body it announces means 413, not 400).
  void ReadRequest(std::chrono::seconds deadline) {
    SetWaiting(true);
    // A megabyte of cookies need not stay with a connection left idle.
    if (buffer_.size() == 0 && buffer_.capacity() > 64 * 1024)
      buffer_.shrink_to_fit();
    parser_.emplace(gate_.LaunchSecrets().cookieName);
    PrepareRequestParser(*parser_, gate_.Limit().headerBytes);
    scanned_ = 0;
    stream_.expires_after(deadline);
    // A pipelined request may be here already.
    if (buffer_.size() > 0)
      return Parse();
    ReadMore();
  }

  void ReadMore() {
    const std::size_t room = buffer_.max_size() - buffer_.size();
    if (room == 0)
      return OnUnparsed(http::error::header_limit);
    stream_.async_read_some(buffer_.prepare(std::min<std::size_t>(room, 16 * 1024)),
                            [self = shared_from_this()](const error_code& error, std::size_t n) {
                              self->OnRead(error, n);
                            });
  }

  void OnRead(const error_code& error, std::size_t bytes) {
    if (closed_)
      return;
    buffer_.commit(bytes);
    if (error == beast::error::timeout) {
      if (buffer_.size() > 0)
        gate_.Log("twoforms-gate: refused a request not complete within the deadline");
      return Close();
    }
    if (error)
      return Close();
    Parse();
  }

  // The parser gets the header block whole: given part of one, it takes the lines it has
  // parsed, and those would be missing from the bytes judged if it then refused the rest.
  void Parse() {
    const std::string_view received(static_cast<const char*>(buffer_.data().data()),
                                    buffer_.size());
    if (!HeaderBlockReady(received, scanned_)) {
      if (received.size() > gate_.Limit().headerBytes)
        return OnUnparsed(http::error::header_limit);
      return ReadMore();
    }
    error_code error;
    const std::size_t used = parser_->put(buffer_.data(), error);
    if (error == http::error::need_more)
      error = http::error::partial_message;
    if (error)
      return OnUnparsed(error);
    buffer_.consume(used);
    OnRequest();
  }

  void OnUnparsed(const error_code& error) {
    SetWaiting(false);
    const auto bytes = static_cast<const char*>(buffer_.data().data());
    const bool overLimit = error == http::error::header_limit;
    Refuse(DecideUnparsed({bytes, buffer_.size()}, overLimit), "-", "-");
  }

  void OnRequest() {
    SetWaiting(false);
    const auto& request = parser_->get();
    const Decision decision = Decide(request, gate_.LaunchSecrets());
    switch (decision.outcome) {
    case Outcome::Refuse:
      return Refuse(decision, request.method_string(), request.target());
    case Outcome::HandOutCookie:
      return HandOutCookie(request);
    case Outcome::Relay:
      return Relay(request, decision.page);
    case Outcome::WebSocket:
      return Upgrade();
    }
  }

  // The answer goes out and the connection closes; whatever else the client sent, a body
  // above all, is never read.
  void Refuse(const Decision& decision, std::string_view method, std::string_view target) {
    gate_.Log("twoforms-gate: refused " + Printable(method, 16) + " " + LoggedTarget(target) +
              ": " + std::string(decision.reason) + " (" +
              std::to_string(static_cast<unsigned>(decision.status)) + ")");
    auto response = std::make_shared<http::response<http::string_body>>(
        decision.status, 11, std::string(ReasonText(decision.status)));
    AddCommonHeaders(*response);
    response->set(http::field::content_type, "text/plain; charset=utf-8");
    response->keep_alive(false);
    response->prepare_payload();
    Send(response, false);
  }

  // The cookie is valid for this launch only (no expiry: it goes with the browser session)
  // and is sent by the browser only to pages of this site that it opened itself.
  void HandOutCookie(const http::request<http::empty_body>& request) {
    const Launch& launch = gate_.LaunchSecrets();
    auto response = std::make_shared<http::response<http::string_body>>(http::status::see_other,
                                                                        request.version());
    AddCommonHeaders(*response);
    response->set(http::field::location, "/");
    response->set(http::field::set_cookie, launch.cookieName + "=" + launch.cookieValue +
                                               "; Path=/; HttpOnly; SameSite=Strict");
    response->keep_alive(request.keep_alive());
    response->prepare_payload();
    Send(response, request.keep_alive());
  }

  template <class Body> void Send(std::shared_ptr<http::response<Body>> response, bool keepAlive) {
    stream_.expires_after(gate_.Limit().writeDeadline);
    http::async_write(
        stream_, *response,
        [self = shared_from_this(), response, keepAlive](const error_code& error, std::size_t) {
          self->AfterAnswer(error, keepAlive);
        });
  }

  void AfterAnswer(const error_code& error, bool keepAlive) {
    if (closed_)
      return;
    if (error || !keepAlive) {
      error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
      return Close();
    }
    ReadRequest(gate_.Limit().keepAliveIdle);
  }

  // ---- A page, fetched from broadwayd with a request of constants ----

  void Relay(const http::request<http::empty_body>& request, Page page) {
    head_ = request.method() == http::verb::head;
    version_ = request.version();
    keepAlive_ = request.keep_alive();
    page_ = page;
    display_.emplace(gate_.Io().get_executor());
    display_->expires_after(gate_.Limit().displayDeadline);
    display_->async_connect(local::endpoint(gate_.DisplaySocket()),
                            [self = shared_from_this()](const error_code& error) {
                              if (error)
                                return self->DisplayFailed(error);
                              self->AskDisplay();
                            });
  }

  void AskDisplay() {
    auto ask = std::make_shared<http::request<http::empty_body>>(
        http::verb::get, std::string(RouteOf(page_).backendTarget), 11);
    ask->set(http::field::host, "localhost");
    ask->set(http::field::connection, "close");
    http::async_write(*display_, *ask,
                      [self = shared_from_this(), ask](const error_code& error, std::size_t) {
                        if (error)
                          return self->DisplayFailed(error);
                        self->ReadDisplayAnswer();
                      });
  }

  void ReadDisplayAnswer() {
    displayBuffer_.emplace(gate_.Limit().pageBytes + gate_.Limit().headerBytes);
    displayAnswer_.emplace();
    displayAnswer_->header_limit(static_cast<std::uint32_t>(gate_.Limit().headerBytes));
    displayAnswer_->body_limit(gate_.Limit().pageBytes);
    http::async_read(*display_, *displayBuffer_, *displayAnswer_,
                     [self = shared_from_this()](const error_code& error, std::size_t) {
                       self->OnDisplayAnswer(error);
                     });
  }

  void OnDisplayAnswer(error_code error) {
    display_->close();
    display_.reset();
    displayBuffer_.reset();
    if (!error && displayAnswer_->get().result() != http::status::ok)
      error = http::error::bad_status;
    if (error)
      return DisplayFailed(error);
    auto response = std::make_shared<http::response<http::string_body>>(
        http::status::ok, version_, std::move(displayAnswer_->get().body()));
    displayAnswer_.reset();
    AddCommonHeaders(*response);
    response->set(http::field::content_type, RouteOf(page_).contentType);
    response->keep_alive(keepAlive_);
    response->prepare_payload();
    if (!head_)
      return Send(response, keepAlive_);
    // HEAD: the same header, with the length of the body it does not carry.
    auto serializer = std::make_shared<http::response_serializer<http::string_body>>(*response);
    stream_.expires_after(gate_.Limit().writeDeadline);
    http::async_write_header(stream_, *serializer,
                             [self = shared_from_this(), response, serializer,
                              keepAlive = keepAlive_](const error_code& error, std::size_t) {
                               self->AfterAnswer(error, keepAlive);
                             });
  }

  void DisplayFailed(const error_code& error) {
    if (closed_)
      return;
    gate_.Log("twoforms-gate: broadwayd did not answer: " + Describe(error));
    if (display_)
      display_->close();
    display_.reset();
    displayBuffer_.reset();
    displayAnswer_.reset();
    auto response = std::make_shared<http::response<http::string_body>>(
        http::status::bad_gateway, version_, std::string(ReasonText(http::status::bad_gateway)));
    AddCommonHeaders(*response);
    response->set(http::field::content_type, "text/plain; charset=utf-8");
    response->keep_alive(false);
    response->prepare_payload();
    Send(response, false);
  }

  // ---- The WebSocket: the socket moves to a tunnel of its own ----

  void Upgrade() {
    closed_ = true;
    stream_.expires_never();
    auto tunnel = std::make_shared<Tunnel>(gate_, std::move(stream_), parser_->release());
    tunnel->Start();
  }

  Gate& gate_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  std::size_t scanned_ = 0;
  std::optional<DisplayStream> display_;
  std::optional<beast::flat_buffer> displayBuffer_;
  std::optional<http::response_parser<http::string_body>> displayAnswer_;
  bool closed_ = false;
  bool head_ = false;
  bool keepAlive_ = false;
  unsigned version_ = 11;
  Page page_ = Page::Index;
};

// Out of descriptors or memory for the moment: the listener waits and tries again.
bool IsPassing(const error_code& error) {
  return error == net::error::no_descriptors || error == net::error::no_buffer_space ||
         error == net::error::no_memory || error == net::error::connection_aborted ||
         error == error_code(ENFILE, boost::system::system_category()) ||
         error == error_code(EPROTO, boost::system::system_category()) ||
         error == net::error::interrupted || error == net::error::try_again;
}

} // namespace

// ---- The gate -------------------------------------------------------------------------------

Gate::Gate(net::io_context& io, std::string displaySocket, Limits limits)
    : io_(io), displaySocket_(std::move(displaySocket)),
      limits_(limits), launch_{0, NewSecret(), "twoforms_" + RandomHex(16), NewSecret()},
      user_(geteuid()), registry_(limits.connections), stderr_(STDERR_FILENO, 64),
      log_([this](std::string_view line) { stderr_.Post(line); }), acceptor_(io), ipv6Acceptor_(io),
      acceptRetry_(io), acceptRetry6_(io), logFlush_(io) {}

void Gate::Listen() {
  const tcp::endpoint loopback(net::ip::address_v4::loopback(), 0);
  // Another user listening on [::1] at our port would catch an owner who opens the address
  // as localhost: the port is taken on both, or another is picked.
  for (int attempt = 1;; ++attempt) {
    acceptor_.open(loopback.protocol());
    acceptor_.bind(loopback);
    acceptor_.listen(net::socket_base::max_listen_connections);
    launch_.port = acceptor_.local_endpoint().port();
    if (HoldIpv6Loopback() || attempt == 50)
      break;
    acceptor_.close();
  }
  Accept();
  if (ipv6Acceptor_.is_open())
    RefuseOnIpv6();
}

bool Gate::HoldIpv6Loopback() {
  error_code error;
  ipv6Acceptor_.open(tcp::v6(), error);
  if (!error)
    ipv6Acceptor_.set_option(net::ip::v6_only(true), error);
  if (!error)
    ipv6Acceptor_.bind(tcp::endpoint(net::ip::address_v6::loopback(), launch_.port), error);
  if (!error)
    ipv6Acceptor_.listen(net::socket_base::max_listen_connections, error);
  if (!error)
    return true;
  ipv6Acceptor_.close();
  // Without IPv6 on this host there is no [::1] for anyone to take.
  return error != net::error::address_in_use;
}

// Only 127.0.0.1:PORT is this gate's address; a browser sent to [::1] is told so.
void Gate::RefuseOnIpv6() {
  ipv6Acceptor_.async_accept([this](const error_code& error, tcp::socket socket) {
    if (error == net::error::operation_aborted && !ipv6Acceptor_.is_open())
      return;
    if (error) {
      acceptRetry6_.expires_after(std::chrono::milliseconds(100));
      acceptRetry6_.async_wait([this](const error_code& waitError) {
        if (!waitError)
          RefuseOnIpv6();
      });
      return;
    }
    static constexpr std::string_view refusal =
        "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Content-Length: 10\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n"
        "Forbidden\n";
    // A fresh socket's send buffer takes it whole; nothing is read.
    [[maybe_unused]] const ssize_t sent =
        ::send(socket.native_handle(), refusal.data(), refusal.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
    Log("twoforms-gate: refused a connection on [::1]: the address is 127.0.0.1");
    RefuseOnIpv6();
  });
}

std::string Gate::TokenAddress() const {
  return "http://" + launch_.OwnHost() + "/?token=" + launch_.token;
}

void Gate::Log(std::string_view line) {
  if (!log_.Write(std::chrono::steady_clock::now(), line))
    ArmLogFlush();
}

// Lines were dropped: their count is written once their second has passed, also when
// nothing else comes.
void Gate::ArmLogFlush() {
  if (logFlushArmed_)
    return;
  logFlushArmed_ = true;
  logFlush_.expires_after(std::chrono::milliseconds(1100));
  logFlush_.async_wait([this](const error_code& error) {
    logFlushArmed_ = false;
    if (!error && log_.Flush(std::chrono::steady_clock::now()))
      ArmLogFlush();
  });
}

void Gate::Accept() {
  acceptor_.async_accept(
      [this](const error_code& error, tcp::socket socket) { OnAccept(error, std::move(socket)); });
}

void Gate::OnAccept(const error_code& error, tcp::socket socket) {
  if (error == net::error::operation_aborted && !acceptor_.is_open())
    return;
  if (error) {
    if (!IsPassing(error))
      return Fail("cannot accept connections: " + error.message());
    Log("twoforms-gate: cannot accept a connection for now: " + error.message());
    // A descriptor held by a client that has not asked for anything is the one to free.
    if (error != net::error::connection_aborted)
      registry_.EvictOldestWaiting();
    acceptRetry_.expires_after(std::chrono::milliseconds(100));
    acceptRetry_.async_wait([this](const error_code& waitError) {
      if (!waitError)
        Accept();
    });
    return;
  }
  // Any user of this host can connect to 127.0.0.1, and any page on another port of it
  // can carry the owner's cookie to its own server; so only the owner's own programs (a
  // browser, or sshd's session for a tunnel) are served. Nothing is read from the others.
  if (!FromOwner(socket)) {
    error_code ignored;
    socket.close(ignored);
    return Accept();
  }
  // Full: the client that has waited longest without a request makes room; if every one is
  // busy, the newcomer goes.
  if (registry_.Full() && !registry_.EvictOldestWaiting()) {
    Log("twoforms-gate: refused a connection: too many open");
    error_code ignored;
    socket.close(ignored);
  } else {
    std::make_shared<Connection>(*this, std::move(socket))->Start();
  }
  Accept();
}

bool Gate::FromOwner(const tcp::socket& socket) {
  error_code error;
  const tcp::endpoint client = socket.remote_endpoint(error);
  const tcp::endpoint server = error ? tcp::endpoint() : socket.local_endpoint(error);
  std::optional<uid_t> owner;
  if (!error && client.protocol() == tcp::v4() && server.protocol() == tcp::v4())
    owner = OwnerOfClientSocket(*reinterpret_cast<const sockaddr_in*>(client.data()),
                                *reinterpret_cast<const sockaddr_in*>(server.data()));
  if (MayServe(owner, user_))
    return true;
  if (owner)
    Log("twoforms-gate: refused a connection from user " + std::to_string(*owner));
  else
    Log("twoforms-gate: refused a connection whose user could not be found");
  return false;
}

void Gate::Shutdown() {
  error_code ignored;
  acceptor_.close(ignored);
  ipv6Acceptor_.close(ignored);
  acceptRetry_.cancel();
  acceptRetry6_.cancel();
  logFlush_.cancel();
  registry_.CloseAll();
  io_.restart();
  io_.run_for(std::chrono::seconds(2));
}

void Gate::Fail(std::string_view why) {
  stderr_.Post("twoforms-gate: " + std::string(why));
  exitStatus_ = 1;
  io_.stop();
}

} // namespace gate
