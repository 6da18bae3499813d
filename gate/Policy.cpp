#include "Policy.h"

#include <stdexcept>

#include "Secret.h"

#include <array>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cstdio>
#include <limits>

namespace gate {

namespace {

using http::field;
using http::status;

Decision Refusal(status code, std::string_view reason) {
  return {Outcome::Refuse, code, nullptr, reason};
}

// A refusal of who or where: the owner's tab, which may have slipped (localhost, an earlier
// launch's token, a session gone), is told what to do; anything else gets a word.
Decision NotLetIn(bool tabNavigation, std::string_view reason) {
  return {tabNavigation ? Outcome::Explain : Outcome::Refuse, status::forbidden, nullptr, reason};
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsSpace(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back()))
    text.remove_suffix(1);
  return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

// The one value of a field that must appear at most once; a repeated one counts as wrong.
enum class Presence { Absent, Once, Repeated };
template <class Name>
Presence Single(const http::fields& fields, Name name, std::string_view& value) {
  auto [first, last] = fields.equal_range(name);
  if (first == last)
    return Presence::Absent;
  value = first->value();
  return ++first == last ? Presence::Once : Presence::Repeated;
}

// A top-level navigation of a tab: the owner opening an address, from wherever. Never a
// frame, an image, a script or a fetch.
bool IsTabNavigation(const http::request_header<>& request) {
  std::string_view mode;
  std::string_view destination;
  return request.method() == http::verb::get &&
         Single(request, std::string_view("Sec-Fetch-Mode"), mode) == Presence::Once &&
         mode == "navigate" &&
         Single(request, std::string_view("Sec-Fetch-Dest"), destination) == Presence::Once &&
         destination == "document";
}

// Everything Beast's accept checks, so that an upgrade let through is one it takes: its
// refusal would come after broadwayd's WebSocket is open, and without our headers.
bool IsWebSocketUpgrade(const http::request_header<>& request) {
  if (request.version() != 11 || !boost::beast::websocket::is_upgrade(request))
    return false;
  std::string_view version;
  std::string_view key;
  return Single(request, field::sec_websocket_version, version) == Presence::Once &&
         version == "13" && Single(request, field::sec_websocket_key, key) == Presence::Once &&
         IsWebSocketKey(key);
}

} // namespace

std::string Launch::OwnHost() const {
  return address + ":" + std::to_string(port);
}

std::string Launch::OwnOrigin() const {
  return "http://" + OwnHost();
}

void PrepareRequestParser(http::request_parser<http::empty_body>& parser, std::size_t headerBytes) {
  parser.header_limit(static_cast<std::uint32_t>(headerBytes));
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
}

bool HeaderBlockReady(std::string_view received, std::size_t& scanned) {
  for (std::size_t i = std::min(scanned, received.size()); i < received.size(); ++i) {
    if (received[i] != '\n')
      continue;
    if (i == 0 || received[i - 1] != '\r')
      return true;
    if (i >= 3 && received.substr(i - 3, 4) == "\r\n\r\n")
      return true;
  }
  // The next look starts where a CRLF CRLF cut here could still complete.
  scanned = received.size() > 3 ? received.size() - 3 : 0;
  return false;
}

std::string CookiesNamed(std::string_view header, std::string_view name) {
  std::string kept;
  while (!header.empty()) {
    const std::size_t cut = std::min(header.find(';'), header.size());
    const std::string_view pair = Trimmed(header.substr(0, cut));
    header.remove_prefix(std::min(cut + 1, header.size()));
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos || Trimmed(pair.substr(0, equals)) != name)
      continue;
    if (!kept.empty())
      kept += "; ";
    kept += pair;
  }
  return kept;
}

void RequestParser::on_field_impl(http::field name, boost::beast::string_view nameText,
                                  boost::beast::string_view value,
                                  boost::beast::error_code& error) {
  std::string cookies;
  if (name == field::cookie) {
    cookies = CookiesNamed(value, cookieName_);
    value = cookies;
  }
  try {
    get().insert(name, nameText, value);
  } catch (const std::length_error&) {
    error = http::error::bad_field;
  }
}

bool AnnouncesBody(const http::fields& fields) {
  if (fields.count(field::transfer_encoding) > 0)
    return true;
  for (auto [it, end] = fields.equal_range(field::content_length); it != end; ++it)
    if (Trimmed(it->value()) != "0")
      return true;
  return false;
}

bool RawHeaderAnnouncesBody(std::string_view received) {
  // Every line but the request line, up to the end of the header block if it came.
  std::size_t start = received.find('\n');
  while (start != std::string_view::npos && start + 1 < received.size()) {
    ++start;
    std::size_t end = received.find('\n', start);
    std::string_view line =
        received.substr(start, end == std::string_view::npos ? end : end - start);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (line.empty())
      break;
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view name = Trimmed(line.substr(0, colon));
      std::string_view value = Trimmed(line.substr(colon + 1));
      if (EqualsIgnoringCase(name, "transfer-encoding") ||
          (EqualsIgnoringCase(name, "content-length") && value != "0"))
        return true;
    }
    start = end;
  }
  return false;
}

Decision DecideUnparsed(std::string_view received, bool overLimit) {
  if (RawHeaderAnnouncesBody(received))
    return Refusal(status::payload_too_large, "a request body");
  if (overLimit)
    return Refusal(status::request_header_fields_too_large, "header block too large");
  return Refusal(status::bad_request, "malformed request");
}

// Another page of this host can set a cookie of our name only if it knows the name; one
// it sets under another name, or twice under ours, must not hide ours.
bool HasSessionCookie(const http::fields& fields, const Launch& launch) {
  bool found = false;
  for (auto [it, end] = fields.equal_range(field::cookie); it != end; ++it) {
    std::string_view rest = it->value();
    while (!rest.empty()) {
      const std::size_t cut = std::min(rest.find(';'), rest.size());
      const std::string_view pair = rest.substr(0, cut);
      rest.remove_prefix(std::min(cut + 1, rest.size()));
      const std::size_t equals = pair.find('=');
      if (equals == std::string_view::npos)
        continue;
      // Every pair is compared in full, so the time says nothing about which one matched.
      const bool name = SecretEquals(launch.cookieName, Trimmed(pair.substr(0, equals)));
      const bool value = SecretEquals(launch.cookieValue, Trimmed(pair.substr(equals + 1)));
      found = found || (name && value);
    }
  }
  return found;
}

Decision Decide(const http::request_header<>& request, const Launch& launch) {
  // A body is never read, whatever else is wrong with the request.
  if (AnnouncesBody(request))
    return Refusal(status::payload_too_large, "a request body");

  const bool tabNavigation = IsTabNavigation(request);
  // A name that resolves to this address by a rebinding trick still carries its own Host, and
  // localhost may reach another user's server on [::1] or 127.0.0.1, so it is no name of ours.
  std::string_view host;
  if (Single(request, field::host, host) != Presence::Once || host != launch.OwnHost())
    return NotLetIn(tabNavigation, "Host is not this gate's address");

  // A page on another port of this address is the same site to the browser but another
  // origin; these two headers tell it apart.
  std::string_view fetchSite;
  const Presence fetchSitePresence = Single(request, std::string_view("Sec-Fetch-Site"), fetchSite);
  if (fetchSitePresence == Presence::Repeated)
    return Refusal(status::forbidden, "Sec-Fetch-Site is not same-origin");
  const bool fromElsewhere =
      fetchSitePresence == Presence::Once && fetchSite != "same-origin" && fetchSite != "none";
  // Another page may send the owner's tab here, by a link to the printed address above all;
  // it gets no more than the token buys, or a page that says what to do.
  if (fromElsewhere && !tabNavigation)
    return Refusal(status::forbidden, "Sec-Fetch-Site is not same-origin");
  std::string_view origin;
  const Presence originPresence = Single(request, field::origin, origin);
  if (originPresence == Presence::Repeated ||
      (originPresence == Presence::Once && origin != launch.OwnOrigin()))
    return Refusal(status::forbidden, "Origin is not this gate's");

  const std::string_view target = request.target();
  if (target.empty() || target.front() != '/')
    return Refusal(status::bad_request, "not a path");
  const std::size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const bool hasQuery = question != std::string_view::npos;
  const std::string_view query = hasQuery ? target.substr(question + 1) : std::string_view{};
  const http::verb method = request.method();

  constexpr std::string_view tokenKey = "token=";
  if (path == "/" && query.substr(0, tokenKey.size()) == tokenKey) {
    if (method != http::verb::get)
      return Refusal(status::method_not_allowed, "token exchange not by GET");
    if (!SecretEquals(launch.token, query.substr(tokenKey.size())))
      return NotLetIn(tabNavigation, "wrong token");
    // After a 303 the browser would count the request for "/" as another site's too, and
    // keep the SameSite=Strict cookie from it; a page of this origin moving on does not.
    if (fromElsewhere)
      return {Outcome::EnterByPage, status::ok, nullptr, {}};
    return {Outcome::HandOutCookie, status::see_other, nullptr, {}};
  }

  if (fromElsewhere)
    return NotLetIn(true, "a navigation from another site");
  if (!HasSessionCookie(request, launch))
    return NotLetIn(tabNavigation, "no session cookie");

  if (path == "/socket" && !hasQuery) {
    if (method != http::verb::get)
      return Refusal(status::method_not_allowed, "method not allowed");
    if (originPresence != Presence::Once)
      return Refusal(status::forbidden, "WebSocket without an Origin");
    if (!IsWebSocketUpgrade(request))
      return Refusal(status::bad_request, "not a WebSocket upgrade");
    return {Outcome::WebSocket, status::switching_protocols, nullptr, {}};
  }
  for (const Page& page : pages) {
    if (path != page.path || hasQuery)
      continue;
    if (method != http::verb::get && method != http::verb::head)
      return Refusal(status::method_not_allowed, "method not allowed");
    if (request.count(field::upgrade) > 0)
      return Refusal(status::bad_request, "an upgrade outside /socket");
    return {Outcome::Relay, status::ok, &page, {}};
  }
  return Refusal(status::not_found, "not a page of the program");
}

Decision DecideElsewhere(const http::request_header<>& request) {
  if (AnnouncesBody(request))
    return Refusal(status::payload_too_large, "a request body");
  return NotLetIn(IsTabNavigation(request), "[::1] or 127.0.0.1 is not this gate's address");
}

bool IsWebSocketKey(std::string_view key) {
  // 16 bytes are 22 digits of base64, the last carrying 2 bits and 4 zero bits, and "==".
  constexpr std::string_view digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (key.size() != 24 || key.substr(22) != "==")
    return false;
  for (std::size_t i = 0; i < 22; ++i) {
    const std::size_t digit = digits.find(key[i]);
    if (digit == std::string_view::npos || (i == 21 && digit % 16 != 0))
      return false;
  }
  return true;
}

std::string Printable(std::string_view text, std::size_t limit) {
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (shown.size() >= limit) {
      shown += "...";
      break;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      shown += escaped;
    }
  }
  return shown;
}

std::string LoggedTarget(std::string_view target) {
  const std::size_t question = target.find('?');
  std::string shown = Printable(target.substr(0, question));
  if (question != std::string_view::npos)
    shown += "?...";
  return shown;
}

} // namespace gate
