#pragma once

#include "Policy.h"

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/system/error_code.hpp>
#include <string>
#include <string_view>

// What every answer of the gate's own carries.
namespace gate {

// Headers on every answer: nothing cached, nothing sniffed, no address (with its token)
// sent on as a referrer, and no other page may frame the program.
template <class Body> void AddCommonHeaders(http::response<Body>& response) {
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  response.set("Referrer-Policy", "no-referrer");
  response.set(http::field::x_frame_options, "DENY");
  response.set("Content-Security-Policy", "frame-ancestors 'none'");
}

inline std::string_view ReasonText(http::status status) {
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

inline std::string Describe(const boost::system::error_code& error) {
  return error.message();
}

} // namespace gate
