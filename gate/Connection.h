#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace gate {

class Gate;

// Serves one accepted connection of the owner's: requests judged by the policy, pages
// relayed from broadwayd, and the WebSocket handed to a tunnel.
void StartConnection(Gate& gate, boost::asio::ip::tcp::socket socket);

} // namespace gate
