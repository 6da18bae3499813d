#pragma once

#include "Streams.h"

#include <boost/asio/compose.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <cstddef>
#include <string_view>
#include <utility>

namespace gate {

// A stream under the WebSocket to broadwayd that lets through only an answer to the handshake
// that begins as a 101. Beast reads any other answer's body into a string it first reserves
// at the announced length, unchecked by Beast 1.74 against its limit: a length of a TiB would
// throw std::bad_alloc out of the gate. A 101 has no body. Past its first bytes, the stream
// is its next layer's.
template <class Next> class HandshakeGuard {
public:
  using next_layer_type = Next;
  using executor_type = typename Next::executor_type;

  template <class... Args>
  explicit HandshakeGuard(Args&&... args) : next_(std::forward<Args>(args)...) {}

  next_layer_type& next_layer() { return next_; }
  const next_layer_type& next_layer() const { return next_; }
  executor_type get_executor() { return next_.get_executor(); }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return next_.async_write_some(buffers, std::forward<Token>(token));
  }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    if (matched_ == expected.size())
      return next_.async_read_some(buffers, std::forward<Token>(token));
    return net::async_compose<Token, void(error_code, std::size_t)>(
        [this, buffers, started = false](auto& self, error_code error = {},
                                         std::size_t bytes = 0) mutable {
          if (!started) {
            started = true;
            return next_.async_read_some(buffers, std::move(self));
          }
          if (!error)
            error = Check(buffers, bytes);
          self.complete(error, bytes);
        },
        token, next_);
  }

private:
  static constexpr std::string_view expected = "HTTP/1.1 101 ";

  template <class Buffers> error_code Check(const Buffers& buffers, std::size_t bytes) {
    for (auto it = net::buffer_sequence_begin(buffers);
         it != net::buffer_sequence_end(buffers) && bytes > 0 && matched_ < expected.size(); ++it) {
      const net::const_buffer piece(*it);
      const auto* data = static_cast<const char*>(piece.data());
      for (std::size_t i = 0; i < piece.size() && i < bytes && matched_ < expected.size(); ++i)
        if (data[i] != expected[matched_++])
          return http::error::bad_status;
      bytes -= std::min(bytes, piece.size());
    }
    return {};
  }

  Next next_;
  std::size_t matched_ = 0;
};

template <class Next>
void teardown(beast::role_type role, HandshakeGuard<Next>& stream, error_code& error) {
  using websocket::teardown;
  teardown(role, stream.next_layer(), error);
}

template <class Next, class Handler>
void async_teardown(beast::role_type role, HandshakeGuard<Next>& stream, Handler&& handler) {
  using websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

} // namespace gate
