/*
 * Sets one TCP option; failure comes back in `error`, not as an exception.
 */
#include "SocketOptions.h"

namespace gate {

void SetBrowserSocketOptions(boost::asio::ip::tcp::socket& socket,
                             boost::system::error_code& error) {
  socket.set_option(boost::asio::ip::tcp::no_delay(true), error);
}

} // namespace gate
