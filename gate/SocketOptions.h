#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace gate {

// What every browser socket the gate accepts is set to before anything is written to it:
// TCP_NODELAY. With Nagle's algorithm a small write waits until the peer has acknowledged
// the one before, and a browser acknowledges late (delayed ACKs, about 40 ms): broadwayd's
// burst of small WebSocket messages after a click would arrive one round of that apart.
// The relay writes each message whole as soon as it has it, so nothing is gained by waiting.
void SetBrowserSocketOptions(boost::asio::ip::tcp::socket& socket,
                             boost::system::error_code& error);

} // namespace gate
