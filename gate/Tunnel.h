#pragma once

#include "Policy.h"

#include <boost/beast/core/tcp_stream.hpp>

namespace gate {

class Gate;

// Takes over a browser's connection whose request `upgrade` asks for the WebSocket, and ties
// it to broadwayd's.
void StartTunnel(Gate& gate, boost::beast::tcp_stream browser,
                 http::request<http::empty_body> upgrade);

} // namespace gate
