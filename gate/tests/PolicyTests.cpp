/*
 * Checks the gate's decisions from raw header text, with no socket opened, along with the helpers
 * for cookies, header ends, WebSocket keys, secrets and log text. Request builds a text that would
 * be let in, a table row alters what it is about, and DecideRaw parses the result and passes it to
 * Decide, or to DecideUnparsed when the parser gives up. DecideTest then compares the Decision
 * with the row. DecideElsewhereTest parses for itself, because it exercises a different decision
 * function. The constants built from one launch are shared by the tests and never changed, so no
 * test depends on another having run.
 */
#include "Policy.h"
#include "Secret.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <gtest/gtest.h>
#include <string>

namespace gate {
namespace {

using http::status;

// The token is 64 times 'a' and the cookie value 64 times 'b', so the two can't be mistaken for
// each other. Rows that send 64 times 'b' as a token therefore also show that the cookie's value
// does not serve as the token. Objects at namespace scope are initialised from top to bottom
// within a file, so this must stay above the strings built from it.
const Launch launch{4242, "127.31.4.9", std::string(64, 'a'), "twoforms_" + std::string(32, 'c'),
                    std::string(64, 'b')};
// The bare pair without a field name or line end, so that rows can set it between other cookies or
// in a second Cookie header.
const std::string ownCookie = launch.cookieName + "=" + launch.cookieValue;

// The header block as the gate reads it: a parser with the gate's limit, and the fallback for
// what it refuses.
Decision DecideRaw(const std::string& raw) {
  // The parser is told the cookie's name before it reads anything, as the session cookie has to be
  // picked out while the fields go by.
  RequestParser parser(launch.cookieName);
  // The limit of 1 MiB is 1048576 bytes. The two sizes of CookieJar used below lie on either side
  // of it.
  PrepareRequestParser(parser, 1024 * 1024);
  boost::beast::error_code error;
  std::size_t used = 0;
  // One put may take only part of the text, so what is left is offered again from `used` on until
  // the header is done or an error is set.
  while (!parser.is_header_done() && !error) {
    std::size_t n = parser.put(boost::asio::buffer(raw.data() + used, raw.size() - used), error);
    used += n;
    // A pass that takes nothing and reports nothing would repeat forever on the same bytes;
    // leaving here turns it into an unparsed request.
    if (n == 0 && !error)
      break;
  }
  // The raw text goes along because a parser that stopped early has not seen the later fields. In
  // the row "body on a malformed request" the line without a colon comes before Content-Length,
  // and the answer must still be 413. The flag tells a block over the limit, answered with 431,
  // from one that is malformed, answered with 400.
  if (error || !parser.is_header_done())
    return DecideUnparsed(raw, error == http::error::header_limit);
  // The parser ends with this function while the Decision goes on to the caller. Its page can
  // still be read there, since it points into the table of pages and not into the request.
  return Decide(parser.get(), launch);
}

// A request that passes every check but the one a case changes.
std::string Request(std::string requestLine, std::string extra = {},
                    std::string host = "127.31.4.9:4242", bool withCookie = true) {
  std::string text = requestLine + "\r\n";
  // An empty host leaves the field out altogether, rather than sending it with no value; the row
  // "no Host" relies on this.
  if (!host.empty())
    text += "Host: " + host + "\r\n";
  // Rows that bring a Cookie line of their own pass false here. Otherwise the valid cookie would
  // go along too and a row meant to be refused for its cookie would be let in.
  if (withCookie)
    text += "Cookie: " + ownCookie + "\r\n";
  // `extra` comes after Host and Cookie, so a Host line in it becomes the second one. Each line in
  // it must end in its own CRLF, because the CRLF added here is the empty line that closes the
  // block.
  return text + extra + "\r\n";
}

// `count` cookies of 4 KiB each, as a page on another port of the host may set them.
std::string CookieJar(int count) {
  // A jar of 180 comes to 737348 bytes, under the limit of 1 MiB, and one of 260 to 1065108 bytes,
  // over it. Changing the length of a value or the limit means working out both counts again.
  std::string jar;
  // The index keeps the names apart, and the separator goes before each pair but the first, so the
  // jar can be joined to another pair with "; ". A pair takes 4093 bytes for c0, and with its
  // separator 4095 for c1 to c9, 4096 for c10 to c99 and 4097 from c100 on.
  for (int i = 0; i < count; ++i)
    jar += (i ? "; c" : "c") + std::to_string(i) + "=" + std::string(4090, 'v');
  return jar;
}

// Holds no Origin, so that a row can leave it out or send a foreign one; an upgrade that passes is
// `ownOrigin + upgrade`.
const std::string upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                            "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: broadway\r\n";
const std::string ownOrigin = "Origin: http://127.31.4.9:4242\r\n";

// The upgrade's headers with another Sec-WebSocket-Key.
std::string WithKey(const std::string& key) {
  // Every other header is one that a valid upgrade may have, so a 400 in these rows comes from the
  // key alone.
  return "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
         "\r\nSec-WebSocket-Version: 13\r\n";
}

// One row of the table: a complete header block and what must come of it. The name serves both as
// the printed value and, after conversion, as part of the test's name.
struct Case {
  const char* name;
  std::string raw;
  Outcome outcome;
  // Compared only when the outcome is Refuse or Explain. In rows with another outcome it tells the
  // reader which answer goes with it, and changing it there changes no result.
  status code;
  // Read only when the outcome is Relay. The default suits the rows that ask for "/", and a row
  // for another page has to name it. The view must point at text that outlives the table, as the
  // literals here do.
  std::string_view page = "/"; // the path of the page relayed
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failure would show the bytes of the struct instead of a name.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

// Carries no state of its own; it only ties the parameter type to the tests and to the table
// below.
class DecideTest : public testing::TestWithParam<Case> {};

// Runs once for each row, and each run parses its text with a new parser, so the order of the rows
// doesn't matter.
TEST_P(DecideTest, Decides) {
  const Case& c = GetParam();
  const Decision decision = DecideRaw(c.raw);
  EXPECT_EQ(decision.outcome, c.outcome);
  // The status is left alone for the other outcomes, so these tests don't say what a Decision to
  // relay, to hand out the cookie or to open the WebSocket holds there.
  if (c.outcome == Outcome::Refuse || c.outcome == Outcome::Explain) {
    EXPECT_EQ(decision.status, c.code);
  }
  if (c.outcome == Outcome::Relay) {
    // ASSERT and not EXPECT, because the next check follows the pointer and a null one would end
    // the whole test program instead of failing one row.
    ASSERT_NE(decision.page, nullptr);
    // Compares the path only; PagesTest checks that the pointer is to the table's own entry.
    EXPECT_EQ(decision.page->path, c.page);
  }
}

// Despite its name this is a whole request line, with the token as the entire query. The rows that
// need the bare value use launch.token.
const std::string token = "GET /?token=" + launch.token + " HTTP/1.1";
// What a browser sends when a tab opens an address, and what it sends for a frame.
const std::string navigation = "Sec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n";
// Differs from `navigation` in the destination alone. Both have the mode "navigate", so a decision
// that looked at the mode only would treat a frame as a tab.
const std::string frame = "Sec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: iframe\r\n";
// Browsers send this when the request comes from an unrelated site.
const std::string crossSite = "Sec-Fetch-Site: cross-site\r\n";
// A site is scheme and host without the port, so this is what a page on another port of the same
// address causes. It is foreign to the gate all the same, and only "same-origin" and "none" may
// pass.
const std::string sameSite = "Sec-Fetch-Site: same-site\r\n";
// The same text as the default of Request's `host`. Rows spell it out only to reach the argument
// after it, which drops the cookie.
const std::string ownHost = "127.31.4.9:4242";

// Where a request breaks several rules, the expected status also pins the order of the checks. A
// POST with the token is answered 405 when it comes with no sign of another site, but 403 from
// another site's form, so who asks is judged before the method. An announced body comes before
// everything: POST to /%00 without Host or cookie gives 413. Content-Length: 0 is no body, so POST
// to "/" with it gives 405. The rows with a body send none of it; the header alone must settle the
// matter.
INSTANTIATE_TEST_SUITE_P(
    Gate, DecideTest,
    testing::Values(
        // The token exchange.
        Case{"right token", Request(token, "Sec-Fetch-Site: none\r\n", "127.31.4.9:4242", false),
             Outcome::HandOutCookie, status::see_other},
        Case{"wrong token",
             Request("GET /?token=" + std::string(63, 'a') + "b HTTP/1.1", {}, "127.31.4.9:4242",
                     false),
             Outcome::Refuse, status::forbidden},
        Case{"token and more", Request("GET /?token=" + launch.token + "&x=1 HTTP/1.1", {}),
             Outcome::Refuse, status::forbidden},
        Case{"token by POST", Request("POST /?token=" + launch.token + " HTTP/1.1", {}),
             Outcome::Refuse, status::method_not_allowed},
        Case{"token from another port's page",
             Request(token, "Sec-Fetch-Site: same-site\r\n", "127.31.4.9:4242", false),
             Outcome::Refuse, status::forbidden},
        Case{"token typed in a tab", Request(token, "Sec-Fetch-Site: none\r\n" + navigation),
             Outcome::HandOutCookie, status::see_other},
        Case{"token from a page of the gate",
             Request(token, "Sec-Fetch-Site: same-origin\r\n" + navigation, ownHost, false),
             Outcome::HandOutCookie, status::see_other},
        Case{"token without fetch metadata", Request(token, {}, ownHost, false),
             Outcome::HandOutCookie, status::see_other},
        // A link to the printed address, in a terminal, a chat or notes: the cookie comes with
        // a page of the gate's own, whatever cookies of another site's making come along.
        Case{"token by a link of another site",
             Request(token, crossSite + navigation, ownHost, false), Outcome::EnterByPage,
             status::ok},
        Case{"token by a link of another port", Request(token, sameSite + navigation),
             Outcome::EnterByPage, status::ok},
        Case{"wrong token by a link of another site",
             Request("GET /?token=" + std::string(64, 'b') + " HTTP/1.1", crossSite + navigation,
                     ownHost, false),
             Outcome::Explain, status::forbidden},
        Case{"token in another site's frame", Request(token, crossSite + frame, ownHost, false),
             Outcome::Refuse, status::forbidden},
        Case{"token in another site's image",
             Request(token, crossSite + "Sec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\n",
                     ownHost, false),
             Outcome::Refuse, status::forbidden},
        Case{"token fetched by another site",
             Request(token, crossSite + "Sec-Fetch-Mode: cors\r\nSec-Fetch-Dest: empty\r\n",
                     ownHost, false),
             Outcome::Refuse, status::forbidden},
        Case{"token posted by another site's form",
             Request("POST /?token=" + launch.token + " HTTP/1.1",
                     crossSite + navigation + "Content-Length: 0\r\n", ownHost, false),
             Outcome::Refuse, status::forbidden},
        Case{
            "token by a link, the mode twice",
            Request(token, crossSite + navigation + "Sec-Fetch-Mode: navigate\r\n", ownHost, false),
            Outcome::Refuse, status::forbidden},
        Case{"token by a link, the site twice",
             Request(token, crossSite + sameSite + navigation, ownHost, false), Outcome::Refuse,
             status::forbidden},
        Case{"token by a link with another Origin",
             Request(token, crossSite + navigation + "Origin: http://127.0.0.1:8080\r\n", ownHost,
                     false),
             Outcome::Refuse, status::forbidden},
        Case{"token by a link at localhost",
             Request(token, crossSite + navigation, "localhost:4242"), Outcome::Explain,
             status::forbidden},
        // A tab without a session is told what to do; nothing else is.
        Case{"tab without the cookie", Request("GET / HTTP/1.1", navigation, ownHost, false),
             Outcome::Explain, status::forbidden},
        Case{"tab reloaded without the cookie",
             Request("GET / HTTP/1.1", "Sec-Fetch-Site: none\r\n" + navigation, ownHost, false),
             Outcome::Explain, status::forbidden},
        Case{"tab with a wrong cookie",
             Request("GET /client.html HTTP/1.1",
                     navigation + "Cookie: " + launch.cookieName + "=" + launch.token + "\r\n",
                     ownHost, false),
             Outcome::Explain, status::forbidden},
        Case{"tab sent from another site, with the cookie",
             Request("GET / HTTP/1.1", crossSite + navigation), Outcome::Explain,
             status::forbidden},
        Case{"tab sent from another port, with the cookie",
             Request("GET / HTTP/1.1", sameSite + navigation), Outcome::Explain, status::forbidden},
        Case{"frame without the cookie", Request("GET / HTTP/1.1", frame, ownHost, false),
             Outcome::Refuse, status::forbidden},
        Case{"script without the cookie",
             Request("GET /broadway.js HTTP/1.1",
                     "Sec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: script\r\n", ownHost, false),
             Outcome::Refuse, status::forbidden},
        // Every slip of the owner's in a tab gets that page: another name or address, a wrong
        // or earlier launch's token, no session.
        Case{"tab at localhost without the cookie",
             Request("GET / HTTP/1.1", navigation, "localhost:4242", false), Outcome::Explain,
             status::forbidden},
        Case{"tab at localhost with the token",
             Request(token, "Sec-Fetch-Site: none\r\n" + navigation, "localhost:4242", false),
             Outcome::Explain, status::forbidden},
        Case{"tab at [::1] with the cookie",
             Request("GET / HTTP/1.1", "Sec-Fetch-Site: none\r\n" + navigation, "[::1]:4242"),
             Outcome::Explain, status::forbidden},
        Case{"tab at another port of 127.0.0.1",
             Request("GET / HTTP/1.1", navigation, "127.0.0.1:4243"), Outcome::Explain,
             status::forbidden},
        Case{"tab at 127.0.0.1 on the gate's port with the token",
             Request(token, "Sec-Fetch-Site: none\r\n" + navigation, "127.0.0.1:4242", false),
             Outcome::Explain, status::forbidden},
        Case{"earlier launch's token typed in a tab",
             Request("GET /?token=" + std::string(64, 'b') + " HTTP/1.1",
                     "Sec-Fetch-Site: none\r\n" + navigation, ownHost, false),
             Outcome::Explain, status::forbidden},
        Case{"earlier launch's token in a tab holding this launch's cookie",
             Request("GET /?token=" + std::string(64, 'b') + " HTTP/1.1",
                     "Sec-Fetch-Site: none\r\n" + navigation),
             Outcome::Explain, status::forbidden},
        Case{"token cut short in a tab",
             Request("GET /?token=" + launch.token.substr(0, 40) + " HTTP/1.1", navigation, ownHost,
                     false),
             Outcome::Explain, status::forbidden},
        // The rest stays a word: what is not a tab, and a tab let in that asks for no page.
        Case{"image at localhost",
             Request("GET / HTTP/1.1", "Sec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\n",
                     "localhost:4242"),
             Outcome::Refuse, status::forbidden},
        Case{"earlier launch's token fetched",
             Request("GET /?token=" + std::string(64, 'b') + " HTTP/1.1",
                     "Sec-Fetch-Mode: cors\r\nSec-Fetch-Dest: empty\r\n", ownHost, false),
             Outcome::Refuse, status::forbidden},
        Case{"tab let in, at a path of no page", Request("GET /nothing HTTP/1.1", navigation),
             Outcome::Refuse, status::not_found},
        Case{"navigation by HEAD without the cookie",
             Request("HEAD / HTTP/1.1", navigation, ownHost, false), Outcome::Refuse,
             status::forbidden},
        Case{"tab with the cookie", Request("GET / HTTP/1.1", navigation), Outcome::Relay,
             status::ok, "/"},
        // Host: our address exactly, nothing else.
        Case{"localhost", Request("GET / HTTP/1.1", {}, "localhost:4242"), Outcome::Refuse,
             status::forbidden},
        Case{"IPv6 loopback", Request("GET / HTTP/1.1", {}, "[::1]:4242"), Outcome::Refuse,
             status::forbidden},
        Case{"127.0.0.1 on the gate's port", Request("GET / HTTP/1.1", {}, "127.0.0.1:4242"),
             Outcome::Refuse, status::forbidden},
        Case{"another loopback address", Request("GET / HTTP/1.1", {}, "127.31.4.8:4242"),
             Outcome::Refuse, status::forbidden},
        Case{"own address with a longer last number",
             Request("GET / HTTP/1.1", {}, "127.31.4.99:4242"), Outcome::Refuse, status::forbidden},
        Case{"other port", Request("GET / HTTP/1.1", {}, "127.31.4.9:4243"), Outcome::Refuse,
             status::forbidden},
        Case{"no port", Request("GET / HTTP/1.1", {}, "127.31.4.9"), Outcome::Refuse,
             status::forbidden},
        Case{"rebound name", Request("GET / HTTP/1.1", {}, "evil.example:4242"), Outcome::Refuse,
             status::forbidden},
        Case{"no Host", Request("GET / HTTP/1.1", {}, ""), Outcome::Refuse, status::forbidden},
        Case{"two Hosts", Request("GET / HTTP/1.1", "Host: evil.example\r\n"), Outcome::Refuse,
             status::forbidden},
        // The session cookie, wherever it is among others.
        Case{"no cookie", Request("GET / HTTP/1.1", {}, "127.31.4.9:4242", false), Outcome::Refuse,
             status::forbidden},
        Case{"cookie among others",
             Request("GET / HTTP/1.1", "Cookie: a=1; " + ownCookie + "; b=2\r\n", "127.31.4.9:4242",
                     false),
             Outcome::Relay, status::ok},
        Case{"same name set twice, ours second",
             Request("GET / HTTP/1.1",
                     "Cookie: " + launch.cookieName + "=planted; " + ownCookie + "\r\n",
                     "127.31.4.9:4242", false),
             Outcome::Relay, status::ok},
        Case{"ours after a site's whole jar of 4 KiB cookies",
             Request("GET / HTTP/1.1", "Cookie: " + CookieJar(180) + "; " + ownCookie + "\r\n",
                     "127.31.4.9:4242", false),
             Outcome::Relay, status::ok},
        Case{"a whole jar without ours",
             Request("GET / HTTP/1.1", "Cookie: " + CookieJar(180) + "\r\n", "127.31.4.9:4242",
                     false),
             Outcome::Refuse, status::forbidden},
        Case{"another field longer than a field may be",
             Request("GET / HTTP/1.1", "X-Long: " + std::string(70000, 'x') + "\r\n"),
             Outcome::Refuse, status::bad_request},
        Case{"ours in a second Cookie header",
             Request("GET / HTTP/1.1", "Cookie: x=y\r\nCookie: " + ownCookie + "\r\n",
                     "127.31.4.9:4242", false),
             Outcome::Relay, status::ok},
        Case{"right value, other name",
             Request("GET / HTTP/1.1", "Cookie: twoforms-gate-4242=" + launch.cookieValue + "\r\n",
                     "127.31.4.9:4242", false),
             Outcome::Refuse, status::forbidden},
        Case{"right name, wrong value",
             Request("GET / HTTP/1.1", "Cookie: " + launch.cookieName + "=" + launch.token + "\r\n",
                     "127.31.4.9:4242", false),
             Outcome::Refuse, status::forbidden},
        Case{
            "token as the cookie",
            Request("GET / HTTP/1.1", "Cookie: " + launch.token + "\r\n", "127.31.4.9:4242", false),
            Outcome::Refuse, status::forbidden},
        // Who asked.
        Case{"same-origin fetch", Request("GET / HTTP/1.1", "Sec-Fetch-Site: same-origin\r\n"),
             Outcome::Relay, status::ok},
        Case{"same-site fetch", Request("GET / HTTP/1.1", "Sec-Fetch-Site: same-site\r\n"),
             Outcome::Refuse, status::forbidden},
        Case{"cross-site fetch", Request("GET / HTTP/1.1", "Sec-Fetch-Site: cross-site\r\n"),
             Outcome::Refuse, status::forbidden},
        Case{"two Sec-Fetch-Site",
             Request("GET / HTTP/1.1", "Sec-Fetch-Site: none\r\nSec-Fetch-Site: cross-site\r\n"),
             Outcome::Refuse, status::forbidden},
        Case{"own Origin", Request("GET / HTTP/1.1", ownOrigin), Outcome::Relay, status::ok},
        Case{"Origin of another port",
             Request("GET / HTTP/1.1", "Origin: http://127.0.0.1:8080\r\n"), Outcome::Refuse,
             status::forbidden},
        Case{"Origin of 127.0.0.1 on the gate's port",
             Request("GET / HTTP/1.1", "Origin: http://127.0.0.1:4242\r\n"), Outcome::Refuse,
             status::forbidden},
        Case{"Origin null", Request("GET / HTTP/1.1", "Origin: null\r\n"), Outcome::Refuse,
             status::forbidden},
        Case{"Origin localhost", Request("GET / HTTP/1.1", "Origin: http://localhost:4242\r\n"),
             Outcome::Refuse, status::forbidden},
        // The pages, and nothing else.
        Case{"index", Request("GET / HTTP/1.1"), Outcome::Relay, status::ok, "/"},
        Case{"client.html", Request("GET /client.html HTTP/1.1"), Outcome::Relay, status::ok,
             "/client.html"},
        Case{"broadway.js by HEAD", Request("HEAD /broadway.js HTTP/1.1"), Outcome::Relay,
             status::ok, "/broadway.js"},
        Case{"HTTP/1.0", Request("GET /broadway.js HTTP/1.0"), Outcome::Relay, status::ok,
             "/broadway.js"},
        Case{"page with a query", Request("GET /?x=1 HTTP/1.1"), Outcome::Refuse,
             status::not_found},
        Case{"encoded line break", Request("GET /%0D%0AUpgrade:%20websocket HTTP/1.1"),
             Outcome::Refuse, status::not_found},
        Case{"encoded dot segments", Request("GET /x/%2e%2e%2fbroadway.js HTTP/1.1"),
             Outcome::Refuse, status::not_found},
        Case{"encoded page name", Request("GET /%62roadway.js HTTP/1.1"), Outcome::Refuse,
             status::not_found},
        Case{"encoded NUL", Request("GET /%00 HTTP/1.1"), Outcome::Refuse, status::not_found},
        Case{"absolute target", Request("GET https://127.31.4.9:4242/ HTTP/1.1"), Outcome::Refuse,
             status::bad_request},
        Case{"asterisk target", Request("OPTIONS * HTTP/1.1"), Outcome::Refuse,
             status::bad_request},
        Case{"POST to a page", Request("POST / HTTP/1.1", "Content-Length: 0\r\n"), Outcome::Refuse,
             status::method_not_allowed},
        Case{"unknown method", Request("BREW /client.html HTTP/1.1"), Outcome::Refuse,
             status::method_not_allowed},
        Case{"upgrade on a page", Request("GET / HTTP/1.1", ownOrigin + upgrade), Outcome::Refuse,
             status::bad_request},
        // The WebSocket.
        Case{"WebSocket", Request("GET /socket HTTP/1.1", ownOrigin + upgrade), Outcome::WebSocket,
             status::switching_protocols},
        Case{"WebSocket without Origin", Request("GET /socket HTTP/1.1", upgrade), Outcome::Refuse,
             status::forbidden},
        Case{"WebSocket from another port",
             Request("GET /socket HTTP/1.1", "Origin: http://127.0.0.1:1\r\n" + upgrade),
             Outcome::Refuse, status::forbidden},
        Case{"WebSocket without cookie",
             Request("GET /socket HTTP/1.1", ownOrigin + upgrade, "127.31.4.9:4242", false),
             Outcome::Refuse, status::forbidden},
        Case{"socket without upgrade", Request("GET /socket HTTP/1.1", ownOrigin), Outcome::Refuse,
             status::bad_request},
        Case{"socket with a query", Request("GET /socket?x HTTP/1.1", ownOrigin + upgrade),
             Outcome::Refuse, status::not_found},
        // Whatever Beast's accept would refuse is refused before broadwayd is asked.
        Case{"WebSocket with an over-long key",
             Request("GET /socket HTTP/1.1", ownOrigin + WithKey(std::string(25, 'A'))),
             Outcome::Refuse, status::bad_request},
        Case{"WebSocket with a short key",
             Request("GET /socket HTTP/1.1", ownOrigin + WithKey("dGhlIHNhbXBsZSBub25jZQ=")),
             Outcome::Refuse, status::bad_request},
        Case{"WebSocket with two keys",
             Request("GET /socket HTTP/1.1",
                     ownOrigin + upgrade + "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"),
             Outcome::Refuse, status::bad_request},
        Case{"WebSocket by HTTP/1.2", Request("GET /socket HTTP/1.2", ownOrigin + upgrade),
             Outcome::Refuse, status::bad_request},
        Case{"WebSocket of another version",
             Request("GET /socket HTTP/1.1", ownOrigin +
                                                 "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                                 "Sec-WebSocket-Version: 8\r\n"),
             Outcome::Refuse, status::bad_request},
        // A body is refused before anything else, unread.
        Case{"body on a page", Request("GET / HTTP/1.1", "Content-Length: 5\r\n"), Outcome::Refuse,
             status::payload_too_large},
        Case{"body, no Host, no cookie",
             Request("POST /%00 HTTP/1.1", "Content-Length: 268435456\r\n", "", false),
             Outcome::Refuse, status::payload_too_large},
        Case{"chunked", Request("PUT /x HTTP/1.1", "Transfer-Encoding: chunked\r\n"),
             Outcome::Refuse, status::payload_too_large},
        Case{"chunked and a length",
             Request("POST / HTTP/1.1", "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n"),
             Outcome::Refuse, status::payload_too_large},
        Case{"two lengths",
             Request("POST / HTTP/1.1", "Content-Length: 3\r\nContent-Length: 4\r\n"),
             Outcome::Refuse, status::payload_too_large},
        Case{"bad length", Request("POST / HTTP/1.1", "Content-Length: lots\r\n"), Outcome::Refuse,
             status::payload_too_large},
        Case{"body on a malformed request",
             "GET / HTTP/1.1\r\nHost 127.0.0.1\r\nContent-Length: 9\r\n\r\n", Outcome::Refuse,
             status::payload_too_large},
        Case{"body on an over-long header",
             Request("GET / HTTP/1.1", "Content-Length: 9\r\nCookie: " + CookieJar(260) + "\r\n"),
             Outcome::Refuse, status::payload_too_large},
        // Malformed and oversized.
        Case{"header block over 1 MiB",
             Request("GET / HTTP/1.1", "Cookie: " + CookieJar(260) + "\r\n"), Outcome::Refuse,
             status::request_header_fields_too_large},
        Case{"no colon", "GET / HTTP/1.1\r\nHost 127.31.4.9:4242\r\n\r\n", Outcome::Refuse,
             status::bad_request},
        Case{"bare line feed in a field", "GET / HTTP/1.1\r\nHost: 127.31.4.9:4242\nX: y\r\n\r\n",
             Outcome::Refuse, status::bad_request},
        Case{"not HTTP", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", Outcome::Refuse,
             status::bad_request}),
    [](const testing::TestParamInfo<Case>& info) {
      // GoogleTest takes only letters, digits and underscores in the name of a test, so "HTTP/1.0"
      // becomes "HTTP_1_0". Names must also stay unique after this: two rows that differ only in
      // spaces or punctuation would get the same one, and GoogleTest stops the program at a
      // duplicate.
      std::string name;
      // The cast is needed because isalnum is undefined for negative values, which a plain char
      // may hold.
      for (const char* c = info.param.name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

// At [::1] nothing passes, whatever it holds; a tab is told what to do, nothing else is.
TEST(DecideElsewhereTest, RefusesAllAndExplainsToATab) {
  // Hides the outer Case within this test. It has no page, since nothing is relayed here, and its
  // code is compared in every row, as each expects Refuse or Explain.
  struct Case {
    const char* name;
    std::string raw;
    Outcome outcome;
    status code;
  };
  // "none" is what a browser sends for an address typed or opened from a bookmark, so these rows
  // fail for the place they arrive at and not for who sent them.
  const std::string tab = "Sec-Fetch-Site: none\r\n" + navigation;
  for (const Case& c : {
           Case{"tab", Request("GET / HTTP/1.1", tab, "[::1]:4242", false), Outcome::Explain,
                status::forbidden},
           Case{"tab as localhost", Request("GET / HTTP/1.1", tab, "localhost:4242", false),
                Outcome::Explain, status::forbidden},
           Case{"tab with the token", Request(token, tab, "[::1]:4242", false), Outcome::Explain,
                status::forbidden},
           Case{"with the cookie and our very Host", Request("GET / HTTP/1.1", tab),
                Outcome::Explain, status::forbidden},
           Case{"WebSocket with everything", Request("GET /socket HTTP/1.1", ownOrigin + upgrade),
                Outcome::Refuse, status::forbidden},
           Case{"plain request", Request("GET / HTTP/1.1", {}, "[::1]:4242"), Outcome::Refuse,
                status::forbidden},
           Case{"frame", Request("GET / HTTP/1.1", frame, "[::1]:4242"), Outcome::Refuse,
                status::forbidden},
           Case{"body", Request("POST / HTTP/1.1", "Content-Length: 3\r\n", "[::1]:4242"),
                Outcome::Refuse, status::payload_too_large},
       }) {
    // A new parser for every row, as one parser reads one message and keeps its state afterwards.
    RequestParser parser(launch.cookieName);
    PrepareRequestParser(parser, 1024 * 1024);
    boost::beast::error_code error;
    // A single put without DecideRaw's loop is enough for these short, complete blocks, and the
    // two checks below make sure of it. They are ASSERTs, so a text that does not parse ends the
    // test there and the later rows do not run.
    parser.put(boost::asio::buffer(c.raw), error);
    ASSERT_FALSE(error) << c.name << ": " << error.message();
    ASSERT_TRUE(parser.is_header_done()) << c.name;
    // Takes no launch, so it has no cookie, token or address to compare with. That is why the row
    // with the right cookie and the right Host is only explained, where Decide would relay the
    // same text.
    const Decision decision = DecideElsewhere(parser.get());
    EXPECT_EQ(decision.outcome, c.outcome) << c.name;
    EXPECT_EQ(decision.status, c.code) << c.name;
  }
}

// Every page of the table, and only those, is relayed as its own entry.
TEST(PagesTest, EachPageOfTheTableIsRelayedAsItself) {
  // By reference, not by copy: the check of `&page` below compares addresses, and a copy would
  // never be the entry that the Decision points to.
  for (const Page& page : pages) {
    for (const char* method : {"GET", "HEAD"}) {
      // Request adds the right Host and the cookie, so the path and the method are all that varies
      // between the passes.
      const Decision decision =
          DecideRaw(Request(std::string(method) + " " + std::string(page.path) + " HTTP/1.1"));
      EXPECT_EQ(decision.outcome, Outcome::Relay) << method << " " << page.path;
      // Being the same entry, not just one with the same path, also guarantees the backend target
      // and content type that belong to it.
      EXPECT_EQ(decision.page, &page) << method << " " << page.path;
    }
    // A request target of the usual form begins with a slash. With an empty target, substr(0, 1)
    // yields an empty text, so the check fails in the ordinary way and nothing is thrown.
    EXPECT_EQ(page.backendTarget.substr(0, 1), "/") << page.path;
    EXPECT_FALSE(page.contentType.empty()) << page.path;
  }
}

// Pairs of the same name are all kept, in their order. A page on another port can set a cookie
// under the gate's name, so the right one may come second, and keeping only the first would shut
// the owner out.
TEST(CookiesNamedTest, KeepsOnlyPairsOfThatName) {
  struct Case {
    std::string header;
    std::string kept;
  };
  // " n=2 ;n=3" gives "n=2; n=3": blanks around a pair go and the pairs are joined anew with "; ".
  // The name has to match as a whole and be followed by "=", so nn, n2 and a lone n are dropped,
  // while "n=" stays with its empty value. In "n = 4" the blank after the name does not hinder the
  // match, and the blanks inside the pair are kept.
  for (const Case& c :
       {Case{"a=1; n=2; b=3", "n=2"}, Case{" n=2 ;n=3", "n=2; n=3"}, Case{"nn=1; n2=2; n", ""},
        Case{"n=; =n", "n="}, Case{"", ""}, Case{"a=n; n = 4", "n = 4"}})
    EXPECT_EQ(CookiesNamed(c.header, "n"), c.kept) << c.header;
}

// Ready means that waiting for more bytes is pointless, not that the block is valid. A line feed
// without a carriage return before it already makes the request malformed, so it counts as ready
// at once, even as the very first byte.
TEST(HeaderBlockReadyTest, WaitsForTheEndOrABareLineFeed) {
  struct Case {
    std::string received;
    bool ready;
  };
  for (const Case& c : {Case{"GET / HTTP/1.1\r\nHost: a\r\n\r\n", true},
                        Case{"GET / HTTP/1.1\r\nHost: a\r\n", false},
                        Case{"GET / HTTP/1.1\r\nHost: a\r\n\r", false},
                        Case{"GET / HTTP/1.1\nHost", true}, Case{"\n", true}, Case{"", false}}) {
    // Starts at zero for each row, as every row is a different text; a position left from the row
    // before would make the search begin in the wrong place.
    std::size_t scanned = 0;
    EXPECT_EQ(HeaderBlockReady(c.received, scanned), c.ready) << c.received;
  }
  // Byte by byte, the end is still found where a piece cut it.
  const std::string block = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  // Here one position serves all the calls, because each is given a longer beginning of the same
  // block.
  std::size_t scanned = 0;
  // The block has 27 bytes, so the lengths 1 to 26 must give false and 27 true. At 16 the text
  // ends in the line feed of the first line, whose carriage return came with the call before;
  // looking at the new byte alone would take it for a bare one.
  for (std::size_t n = 1; n <= block.size(); ++n)
    EXPECT_EQ(HeaderBlockReady(std::string_view(block).substr(0, n), scanned), n == block.size())
        << n;
}

// A key is 16 bytes in Base64, which makes exactly 24 characters with "==" at the end. Beast's
// accept refuses others, so the gate has to find out before it asks the backend.
TEST(WebSocketKeyTest, OnlySixteenBytesOfBase64) {
  struct Case {
    std::string key;
    bool valid;
  };
  // The 22 characters before the padding carry 22 * 6 = 132 bits, 4 more than the 128 of 16 bytes,
  // and those 4 must be zero. The last character Q stands for 16, binary 010000, and passes; R
  // stands for 17, binary 010001, and does not. Without padding 24 characters make 18 bytes, so 24
  // times 'A' is too long. The '-' belongs to the URL variant of Base64, which is not accepted.
  for (const Case& c :
       {Case{"dGhlIHNhbXBsZSBub25jZQ==", true}, Case{"AAAAAAAAAAAAAAAAAAAAAA==", true},
        Case{"+/+/+/+/+/+/+/+/+/+/+w==", true},
        Case{"dGhlIHNhbXBsZSBub25jZR==", false}, // bits past the 16th byte
        Case{"dGhlIHNhbXBsZSBub25jZQ=", false}, Case{"dGhlIHNhbXBsZSBub25jZQ===", false},
        Case{"dGhlIHNhbXBsZSBub25jZQAA", false}, Case{"dGhlIHNhbXBsZSBub25j-Q==", false},
        Case{std::string(24, 'A'), false}, Case{"", false}})
    EXPECT_EQ(IsWebSocketKey(c.key), c.valid) << c.key;
}

// The argument is tried both shorter and longer than the first value: a comparison over the common
// length alone would take "ab" and "abcd" for "abc".
TEST(SecretTest, ComparesWholeValues) {
  EXPECT_TRUE(SecretEquals("abc", "abc"));
  // The difference is in the last character, so a comparison that stops one short would be caught.
  EXPECT_FALSE(SecretEquals("abc", "abd"));
  EXPECT_FALSE(SecretEquals("abc", "ab"));
  EXPECT_FALSE(SecretEquals("abc", "abcd"));
  EXPECT_FALSE(SecretEquals("abc", ""));
}

// Checks form and difference only; how well the values are spread can't be seen from a few draws.
TEST(SecretTest, IsFreshHex) {
  const std::string a = NewSecret();
  EXPECT_EQ(a.size(), 64u);
  // npos means that no character lies outside the set, so upper-case digits would fail too.
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  // If all 256 bits are random, two equal draws do not happen in practice, so a failure here
  // points at the source of the values and not at chance.
  EXPECT_NE(a, NewSecret());
  // The argument counts bytes, and each byte gives two digits: 16 make 32 characters, and the 64
  // of a secret stand for 32 bytes.
  EXPECT_EQ(RandomHex(16).size(), 32u);
}

TEST(LogTextTest, KeepsTheTerminalAndTheTokenSafe) {
  // The backslash is escaped as well, as \x5c. Otherwise a request that contains the four
  // characters \x0a would look in the log just like one with a real line feed.
  EXPECT_EQ(Printable("a\x1b[2J\r\n\\b"), "a\\x1b[2J\\x0d\\x0a\\x5cb");
  // The limit of 10 counts the characters kept, and the dots come on top, so the result is 13
  // long.
  EXPECT_EQ(Printable(std::string(500, 'x'), 10), std::string(10, 'x') + "...");
  // The whole query is replaced, not just the token's value, so a misspelt parameter name can't
  // bring the token into the log. The question mark stays to show that there was a query.
  EXPECT_EQ(LoggedTarget("/?token=" + launch.token), "/?...");
  // Bytes beyond ASCII are escaped too, so the log line stays plain ASCII whatever the target
  // holds.
  EXPECT_EQ(LoggedTarget("/x\xff"), "/x\\xff");
}

} // namespace
} // namespace gate
