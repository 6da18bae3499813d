#include "Tunnel.h"

#include "Answers.h"
#include "BackendPeer.h"
#include "Gate.h"
#include "HandshakeGuard.h"
#include "Streams.h"

#include <memory>
#include <utility>

namespace gate {

namespace {

// One browser WebSocket and its counterpart on broadwayd. Messages go across one at a time
// in each direction, text as text and binary as binary; the next is read only once the last
// is written, so neither side can pile data up in the gate. When either side ends, both go.
class Tunnel final : public Peer, public std::enable_shared_from_this<Tunnel> {
public:
  Tunnel(Gate& gate, beast::tcp_stream browser, http::request<http::empty_body> upgrade)
      : Peer(gate.Connections()), gate_(gate), browser_(std::move(browser)),
        display_(gate.Io().get_executor()), upgrade_(std::move(upgrade)) {}

  // Separate from the constructor because shared_from_this works only once a shared_ptr owns the
  // object.
  void Start() {
    auto& stream = beast::get_lowest_layer(display_);
    stream.expires_after(gate_.Limit().displayDeadline);
    stream.async_connect(
        local::endpoint(gate_.DisplaySocket()),
        [self = shared_from_this()](const error_code& error) { self->OnDisplayConnected(error); });
  }

  // Nothing here calls SetWaiting, so EvictOldestWaiting passes a tunnel over; CloseAll does reach
  // it. The object lives on until its pending handlers have run.
  void Close() override { Finish(); }

private:
  void OnDisplayConnected(const error_code& error) {
    if (error)
      return DisplayFailed(error);
    // Nothing of the browser's, not even the handshake, goes to another user's socket.
    if (auto refusal = BackendRefusal(beast::get_lowest_layer(display_).socket().native_handle(),
                                      gate_.User()))
      return BadGateway(*refusal);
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

  void DisplayFailed(const error_code& error) {
    BadGateway("broadwayd's WebSocket: " + Describe(error));
  }

  // broadwayd is not there, or not the gate's user's: the browser still gets an HTTP answer.
  void BadGateway(const std::string& why) {
    gate_.Log("twoforms-gate: " + why);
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
      AddCommonHeaders(r);
    }));
    // The browser answers pings by itself; one that stops answering is gone.
    browser_.set_option(websocket::stream_base::timeout{gate_.Limit().headerDeadline,
                                                        gate_.Limit().browserIdle, true});
    browser_.read_message_max(gate_.Limit().browserMessageBytes);
    // Each message from broadwayd goes out as one frame in one write, as broadwayd would send
    // it; Beast's default cuts it into frames of its 4 KiB write buffer, a write each.
    browser_.auto_fragment(false);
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
          // Set before the write starts, since it decides the type of the message sent next.
          self->display_.text(self->browser_.got_text());
          self->display_.async_write(self->fromBrowser_.data(),
                                     [self](const error_code& error, std::size_t) {
                                       // The write sends straight from this buffer, so it is
                                       // emptied only now; left full, the next read would append
                                       // to the old message.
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
    // Closing makes the other pending operations fail, and their handlers call this again.
    if (finished_)
      return;
    finished_ = true;
    error_code ignored;
    // The browser may be gone already, so an error from the shutdown changes nothing.
    beast::get_lowest_layer(browser_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(browser_).close();
    beast::get_lowest_layer(display_).close();
  }

  Gate& gate_;
  websocket::stream<beast::tcp_stream> browser_;
  websocket::stream<HandshakeGuard<DisplayStream>> display_;
  http::request<http::empty_body> upgrade_;
  beast::flat_buffer fromBrowser_;
  beast::flat_buffer fromDisplay_;
  bool finished_ = false;
};

} // namespace

void StartTunnel(Gate& gate, beast::tcp_stream browser, http::request<http::empty_body> upgrade) {
  // After this line the pending connect's handler is what owns the tunnel.
  std::make_shared<Tunnel>(gate, std::move(browser), std::move(upgrade))->Start();
}

} // namespace gate
