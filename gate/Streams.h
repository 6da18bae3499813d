#pragma once

// The names a browser's connection and its WebSocket share: browsers come over TCP,
// broadwayd answers on its Unix socket.

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace gate {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;
using tcp = net::ip::tcp;
using local = net::local::stream_protocol;
using DisplayStream = beast::basic_stream<local>;

} // namespace gate
