#pragma once

#include <array>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <string>
#include <string_view>

// What the gate lets through, decided from a request's header alone, apart from any I/O.
namespace gate {

namespace http = boost::beast::http;

// One launch's secrets and address.
struct Launch {
  unsigned port = 0;
  std::string address;     // 127.x.y.z, drawn anew for each launch
  std::string token;       // in the printed address only
  std::string cookieName;  // twoforms_ and 32 hex digits, unknown to other pages
  std::string cookieValue; // the session, handed out for the token

  std::string OwnHost() const;   // 127.x.y.z:PORT
  std::string OwnOrigin() const; // http://127.x.y.z:PORT
};

// The pages broadwayd serves, the only list of them: the path a browser asks for, the
// target the gate asks broadwayd for in a request made of constants, and the type the gate
// gives the answer. A page added here is let through and relayed with no other change.
struct Page {
  std::string_view path;
  std::string_view backendTarget;
  std::string_view contentType;
};
inline constexpr std::array<Page, 3> pages{{
    {"/", "/", "text/html; charset=utf-8"},
    {"/client.html", "/client.html", "text/html; charset=utf-8"},
    {"/broadway.js", "/broadway.js", "text/javascript; charset=utf-8"},
}};

enum class Outcome {
  Relay,         // GET or HEAD of a page
  WebSocket,     // the upgrade at /socket
  HandOutCookie, // the token exchange: 303 to "/" with the session cookie
  // The token exchange for a navigation another page started: the cookie with enterPage,
  // which moves on to "/" from the gate's own origin, so that the browser sends the cookie.
  EnterByPage,
  Refuse, // answer `status` in a word and close
  // Answer `status` with explainPage and close: a tab the gate does not let in (at another
  // name or address, with a wrong or earlier token, without a session).
  Explain,
};

// What the gate's own pages allow: no script, nothing loaded, no frame around them.
inline constexpr std::string_view ownPagePolicy =
    "default-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The page that goes on to the program: a refresh, since ownPagePolicy allows no script.
inline constexpr std::string_view enterPage =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<meta http-equiv=\"refresh\" content=\"0; url=/\"><title>twoforms</title></head>\n"
    "<body><p><a href=\"/\">Open twoforms</a></p></body></html>\n";

// For every tab the gate does not let in, wherever it slipped; the same page everywhere, with
// no secret on it.
inline constexpr std::string_view explainPage =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<title>twoforms: not let in</title></head>\n<body>\n"
    "<h1>twoforms did not let this tab in</h1>\n"
    "<p>Open the address that run.sh or twoforms-browser printed, exactly as printed, in "
    "this browser: with its own numbers, not <code>localhost</code>, <code>127.0.0.1</code> "
    "or <code>[::1]</code>, and with the token of the launch running now (each launch prints "
    "a new address and token).</p>\n"
    "<p>That address gives this browser a session, which it keeps until twoforms ends, unless "
    "it drops the cookie.</p>\n</body></html>\n";

struct Decision {
  Outcome outcome = Outcome::Refuse;
  http::status status = http::status::forbidden;
  const Page* page = nullptr; // for Relay
  std::string_view reason;    // for the log
};

// A parser for one request's header block of at most `headerBytes`. It takes a body of any
// announced length, never to read it, so that the header itself is judged and refused.
void PrepareRequestParser(http::request_parser<http::empty_body>& parser, std::size_t headerBytes);

// Whether `received` holds enough for the parser to decide: the end of a header block
// (CRLF CRLF), or a bare LF, which it refuses. `scanned` is where the next look starts, kept
// between calls so that a header block arriving in pieces is scanned once.
bool HeaderBlockReady(std::string_view received, std::size_t& scanned);

// Of a Cookie header, the pairs named `name` alone ("name=a; name=b"), empty if none.
std::string CookiesNamed(std::string_view header, std::string_view name);

// A request parser that keeps of each Cookie header only the cookies named `cookieName`: a
// browser may send hundreds of kilobytes of other pages' cookies in one header, more than a
// field may hold. A field still too long is a bad request, not an exception.
class RequestParser : public http::request_parser<http::empty_body> {
public:
  explicit RequestParser(std::string cookieName) : cookieName_(std::move(cookieName)) {}

private:
  void on_field_impl(http::field name, boost::beast::string_view nameText,
                     boost::beast::string_view value, boost::beast::error_code& error) override;

  std::string cookieName_;
};

// The whole decision for a request whose header block parsed.
Decision Decide(const http::request_header<>& request, const Launch& launch);

// The decision for a request at an address that is not the gate's ([::1] or 127.0.0.1 on its
// port): refused, a tab with explainPage.
Decision DecideElsewhere(const http::request_header<>& request);

// A request whose header did not parse: 413 if what arrived announces a body, else 431 for a
// header block over the limit, else 400.
Decision DecideUnparsed(std::string_view received, bool overLimit);

// True if the fields announce a body: any Content-Length but "0", any Transfer-Encoding.
bool AnnouncesBody(const http::fields& fields);

// The same judged from raw header bytes, for a header block the parser refused.
bool RawHeaderAnnouncesBody(std::string_view received);

// The session cookie among all Cookie headers, whatever else they hold.
bool HasSessionCookie(const http::fields& fields, const Launch& launch);

// A Sec-WebSocket-Key as a browser makes it: 16 bytes in base64, 24 characters.
bool IsWebSocketKey(std::string_view key);

// `text` fit for a terminal: bytes outside printable ASCII and backslashes as \xNN, at most
// `limit` bytes of it.
std::string Printable(std::string_view text, std::size_t limit = 120);

// A request target for the log: its path only, as the query may hold the token.
std::string LoggedTarget(std::string_view target);

} // namespace gate
