#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace gate {

class Gate;

// Where a connection came: the gate's address, or [::1] or 127.0.0.1 on its port, where every
// request is refused.
enum class Address { Own, Elsewhere };

// Serves one accepted connection of the owner's: requests judged by the policy, pages
// relayed from broadwayd, and the WebSocket handed to a tunnel.
void StartConnection(Gate& gate, boost::asio::ip::tcp::socket socket,
                     Address address = Address::Own);

} // namespace gate
