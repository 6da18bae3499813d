#include "Connection.h"

#include "Answers.h"
#include "BackendPeer.h"
#include "Gate.h"
#include "Streams.h"
#include "Tunnel.h"

#include <memory>
#include <optional>
#include <utility>

namespace gate {

namespace {

// What one read from broadwayd may take beyond the header block.
constexpr std::size_t displayPieceBytes = 64 * 1024;

// The gate's own pages: HTML that may run and load nothing.
void SetOwnPageHeaders(http::response<http::string_body>& response) {
  response.set(http::field::content_type, "text/html; charset=utf-8");
  response.set("Content-Security-Policy", ownPagePolicy);
}

class Connection final : public Peer, public std::enable_shared_from_this<Connection> {
public:
  Connection(Gate& gate, tcp::socket socket, Address address)
      : Peer(gate.Connections()), gate_(gate), address_(address), stream_(std::move(socket)),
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
  void ReadRequest(std::chrono::milliseconds deadline) {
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
    const Decision decision = address_ == Address::Own ? Decide(request, gate_.LaunchSecrets())
                                                       : DecideElsewhere(request);
    switch (decision.outcome) {
    case Outcome::Refuse:
    case Outcome::Explain:
      return Refuse(decision, request.method_string(), request.target());
    case Outcome::HandOutCookie:
    case Outcome::EnterByPage:
      return HandOutCookie(request, decision.outcome == Outcome::EnterByPage);
    case Outcome::Relay:
      return Relay(request, *decision.page);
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
    const bool explain = decision.outcome == Outcome::Explain;
    auto response = std::make_shared<http::response<http::string_body>>(
        decision.status, 11, std::string(explain ? explainPage : ReasonText(decision.status)));
    AddCommonHeaders(*response);
    if (explain)
      SetOwnPageHeaders(*response);
    else
      response->set(http::field::content_type, "text/plain; charset=utf-8");
    response->keep_alive(false);
    response->prepare_payload();
    Send(response, false);
  }

  // The cookie is valid for this launch only (no expiry: it goes with the browser session)
  // and is sent by the browser only to pages of this site that it opened itself. `byPage`:
  // a page of the gate's moves on to "/" rather than a 303 (see Outcome::EnterByPage).
  void HandOutCookie(const http::request<http::empty_body>& request, bool byPage) {
    const Launch& launch = gate_.LaunchSecrets();
    auto response = std::make_shared<http::response<http::string_body>>(
        byPage ? http::status::ok : http::status::see_other, request.version());
    AddCommonHeaders(*response);
    if (byPage) {
      SetOwnPageHeaders(*response);
      response->body() = enterPage;
    } else {
      response->set(http::field::location, "/");
    }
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

  void Relay(const http::request<http::empty_body>& request, const Page& page) {
    head_ = request.method() == http::verb::head;
    version_ = request.version();
    keepAlive_ = request.keep_alive();
    page_ = &page;
    display_.emplace(gate_.Io().get_executor());
    display_->expires_after(gate_.Limit().displayDeadline);
    display_->async_connect(local::endpoint(gate_.DisplaySocket()),
                            [self = shared_from_this()](const error_code& error) {
                              if (error)
                                return self->DisplayFailed(error);
                              if (auto refusal = BackendRefusal(
                                      self->display_->socket().native_handle(), self->gate_.User()))
                                return self->BadGateway(*refusal);
                              self->AskDisplay();
                            });
  }

  void AskDisplay() {
    auto ask = std::make_shared<http::request<http::empty_body>>(
        http::verb::get, std::string(page_->backendTarget), 11);
    ask->set(http::field::host, "localhost");
    ask->set(http::field::connection, "close");
    http::async_write(*display_, *ask,
                      [self = shared_from_this(), ask](const error_code& error, std::size_t) {
                        if (error)
                          return self->DisplayFailed(error);
                        self->ReadDisplayAnswer();
                      });
  }

  // The header first, alone: its announced length is judged before the body is taken, as
  // string_body reserves all of it at once, and Beast 1.74 does not check it against the
  // parser's body limit. Then the body piece by piece, never past Limits::pageBytes.
  void ReadDisplayAnswer() {
    // Room for the header block and one piece of the body.
    displayBuffer_.emplace(gate_.Limit().headerBytes + displayPieceBytes);
    displayAnswer_.emplace();
    displayAnswer_->header_limit(static_cast<std::uint32_t>(gate_.Limit().headerBytes));
    displayAnswer_->body_limit(gate_.Limit().pageBytes);
    http::async_read_header(*display_, *displayBuffer_, *displayAnswer_,
                            [self = shared_from_this()](const error_code& error, std::size_t) {
                              self->OnDisplayHeader(error);
                            });
  }

  void OnDisplayHeader(error_code error) {
    if (!error && displayAnswer_->get().result() != http::status::ok)
      error = http::error::bad_status;
    if (!error && displayAnswer_->content_length().value_or(0) > gate_.Limit().pageBytes)
      error = http::error::body_limit;
    if (error)
      return DisplayFailed(error);
    displayAnswer_->eager(true);
    ReadDisplayBody();
  }

  void ReadDisplayBody() {
    if (displayAnswer_->is_done())
      return OnDisplayAnswer();
    http::async_read_some(*display_, *displayBuffer_, *displayAnswer_,
                          [self = shared_from_this()](error_code error, std::size_t) {
                            if (!error && self->displayAnswer_->get().body().size() >
                                              self->gate_.Limit().pageBytes)
                              error = http::error::body_limit;
                            if (error)
                              return self->DisplayFailed(error);
                            self->ReadDisplayBody();
                          });
  }

  void OnDisplayAnswer() {
    display_->close();
    display_.reset();
    displayBuffer_.reset();
    auto response = std::make_shared<http::response<http::string_body>>(
        http::status::ok, version_, std::move(displayAnswer_->get().body()));
    displayAnswer_.reset();
    AddCommonHeaders(*response);
    response->set(http::field::content_type, page_->contentType);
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
    BadGateway("broadwayd did not answer: " + Describe(error));
  }

  void BadGateway(const std::string& why) {
    if (closed_)
      return;
    gate_.Log("twoforms-gate: " + why);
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
    StartTunnel(gate_, std::move(stream_), parser_->release());
  }

  Gate& gate_;
  const Address address_;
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
  const Page* page_ = nullptr;
};

} // namespace

void StartConnection(Gate& gate, tcp::socket socket, Address address) {
  std::make_shared<Connection>(gate, std::move(socket), address)->Start();
}

} // namespace gate
