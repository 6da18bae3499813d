// The request decision fed arbitrary bytes: the header-block scan, the parser with its cookie
// filter, Decide or DecideUnparsed, and the log's text. Each check is what must hold whatever
// a client sends, said without the code under test.
#include "Policy.h"

#include <boost/asio/buffer.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using gate::Decision;
using gate::Outcome;

// The secrets as the seeds carry them.
const gate::Launch launch{4242, "127.31.4.9", std::string(64, 'a'),
                          "twoforms_" + std::string(32, 'c'), std::string(64, 'b')};

// Ends the run by abort(), which libFuzzer takes for a crash and keeps the input for. The detail
// is a view with no terminator, so its length goes in as the precision; a zero byte in it still
// ends the printed text early.
[[noreturn]] void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "policy fuzzer: %s: %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

void Check(bool holds, const char* what, std::string_view detail = {}) {
  if (!holds)
    Fail(what, detail);
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Printable: printable ASCII only, within its limit, and its escapes read back to the input.
void CheckPrintable(std::string_view text, std::size_t limit) {
  const std::string shown = gate::Printable(text, limit);
  // Three of the six spare characters are the closing dots. The other three leave room for a
  // four-character escape that starts in the last place within the limit: with a limit of 120, at
  // most 126 characters.
  Check(shown.size() <= limit + 3 + 3, "Printable over its limit", shown);
  std::string decoded;
  std::string_view rest = shown;
  // The dots are taken off only when the text is longer than the limit, so an input such as "a..."
  // that fits is compared with its own dots.
  if (rest.size() >= 3 && rest.substr(rest.size() - 3) == "..." && shown.size() > limit)
    rest.remove_suffix(3);
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const auto c = static_cast<unsigned char>(rest[i]);
    Check(c >= 0x20 && c < 0x7f, "Printable let a control byte through", shown);
    // A backslash may only begin an escape, so one in the input has to come out as "\x5c"; shown
    // bare, it could not be told from an escape.
    if (c != '\\') {
      decoded += rest[i];
      continue;
    }
    // Both digits must be there: an escape at 0 needs four characters. "\x0a" then gives "0a",
    // read in base 16 as 10.
    Check(i + 3 < rest.size() && rest[i + 1] == 'x', "Printable's escape is cut", shown);
    decoded +=
        static_cast<char>(std::strtoul(std::string(rest.substr(i + 2, 2)).c_str(), nullptr, 16));
    // With the loop's own step this passes all four characters of the escape.
    i += 3;
  }
  // What was shown must be a beginning of the input. substr stops at the end of the input, so
  // decoding to more bytes than came in fails too.
  Check(text.substr(0, decoded.size()) == decoded, "Printable does not read back", shown);
  // A byte takes four characters at most, so a cut is accepted only once a quarter of the limit
  // has been shown: 30 bytes for 120. Below a limit of 4 this asks for nothing.
  Check(decoded.size() == text.size() || decoded.size() >= limit / 4,
        "Printable dropped bytes within its limit", shown);
}

// The log shows a target's path, never its query: where the token is.
void CheckLoggedTarget(std::string_view target) {
  const std::string shown = gate::LoggedTarget(target);
  const std::size_t question = shown.find('?');
  // From the first question mark on, only "?..." may stand; a target shown without a question mark
  // passes.
  Check(question == std::string::npos || shown.substr(question) == "?...",
        "the logged target shows its query", shown);
}

// Ready exactly when there is a CRLF CRLF or a bare LF, also scanned piece by piece.
void CheckHeaderScan(std::string_view received, std::size_t step) {
  // The same variable goes to every call while the prefix grows, so an end split between pieces is
  // tried: with a step of 3, "a\r\n\r\n" is first seen as "a\r\n", not ready, then whole. The step
  // must be at least 1 for the loop to end.
  std::size_t scanned = 0;
  for (std::size_t end = 0; end < received.size();) {
    end = std::min(received.size(), end + step);
    const std::string_view prefix = received.substr(0, end);
    // Worked out afresh from the whole prefix each time, with nothing carried over. "\n" and "a\n"
    // count as ready, "\r\n" alone does not.
    bool expected = Contains(prefix, "\r\n\r\n");
    for (std::size_t i = 0; i < prefix.size() && !expected; ++i)
      expected = prefix[i] == '\n' && (i == 0 || prefix[i - 1] != '\r');
    const bool ready = gate::HeaderBlockReady(prefix, scanned);
    Check(ready == expected, "HeaderBlockReady is wrong on a piece", prefix);
    if (ready)
      return;
  }
}

// Filtering a second time must change nothing, since whatever the first pass wrongly kept should
// fall out in the second. The name must also occur in the header whenever something is kept.
void CheckCookiesNamed(std::string_view header) {
  const std::string kept = gate::CookiesNamed(header, launch.cookieName);
  Check(gate::CookiesNamed(kept, launch.cookieName) == kept, "CookiesNamed keeps another's", kept);
  if (!kept.empty())
    Check(Contains(header, launch.cookieName), "CookiesNamed made up a cookie", kept);
}

// The decision as the gate makes it from what a client sent.
void CheckDecision(std::string_view raw) {
  std::size_t scanned = 0;
  if (!gate::HeaderBlockReady(raw, scanned))
    return;
  gate::RequestParser parser(launch.cookieName);
  gate::PrepareRequestParser(parser, 8 * 1024);
  boost::beast::error_code error;
  parser.put(boost::asio::buffer(raw.data(), raw.size()), error);
  // The scan also accepts a bare LF, after which the parser may still ask for more. No more bytes
  // will come, so this is a cut message and not a request to decide on.
  if (error == boost::beast::http::error::need_more)
    error = boost::beast::http::error::partial_message;
  if (error) {
    // A header block over the limit is told apart from the other parse errors, but the outcome
    // must be Refuse for both.
    const Decision decision =
        gate::DecideUnparsed(raw, error == boost::beast::http::error::header_limit);
    Check(decision.outcome == Outcome::Refuse, "an unparsed request let through", raw);
    return;
  }
  const auto& request = parser.get();
  const Decision decision = gate::Decide(request, launch);
  // Both are looked for anywhere in the raw bytes, so they do not depend on the parser. They are
  // necessary and not sufficient: access granted without them is wrong, while a refusal with them
  // is no failure.
  const bool session = Contains(raw, launch.cookieName) && Contains(raw, launch.cookieValue);
  const bool ownHost = Contains(raw, launch.OwnHost());
  switch (decision.outcome) {
  case Outcome::Relay:
    Check(session && ownHost, "a page without the session", raw);
    // Has to come before the target check below, which reads through the pointer.
    Check(decision.page != nullptr, "a relay without a page", raw);
    Check(request.method() == boost::beast::http::verb::get ||
              request.method() == boost::beast::http::verb::head,
          "a page by another method", raw);
    Check(request.target() == decision.page->path, "a page at another target", raw);
    break;
  case Outcome::WebSocket: {
    Check(session && ownHost, "a WebSocket without the session", raw);
    Check(Contains(raw, launch.OwnOrigin()), "a WebSocket without its Origin", raw);
    // Beast writes the version as major times ten plus minor, so 11 is HTTP/1.1.
    Check(request.version() == 11, "a WebSocket not by HTTP/1.1", raw);
    const auto key = request[boost::beast::http::field::sec_websocket_key];
    // The key is 16 bytes in base64: six groups of four characters, padding included, make 24.
    Check(key.size() == 24 && gate::IsWebSocketKey(key), "a WebSocket with a bad key", raw);
    break;
  }
  case Outcome::HandOutCookie:
  case Outcome::EnterByPage:
    // The session cookie is not asked for here, only the token and the gate's own host.
    Check(Contains(raw, "token=" + launch.token) && ownHost, "a cookie without the token", raw);
    break;
  case Outcome::Refuse:
  case Outcome::Explain:
    Check(decision.status != boost::beast::http::status::ok, "a refusal answered 200", raw);
    break;
  }
  // Applies after every outcome above: an announced body must give 413 even where another reason
  // to refuse holds as well.
  if (gate::AnnouncesBody(request))
    Check(decision.status == boost::beast::http::status::payload_too_large,
          "a body not refused first", raw);
}

} // namespace

// Called by libFuzzer once for each input. The same bytes serve in turn as log text, target,
// header block, cookie header and whole request.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  // The first byte picks a piece size from 1 to 17: 'G' is 71, and 71 % 17 + 1 is 4. An empty
  // input has no byte to read.
  const std::size_t step = size > 0 ? data[0] % 17 + 1 : 1;
  // The last byte is the limit, 0 to 255, so small limits are tried as well; an input ending in LF
  // gets 10.
  CheckPrintable(raw, size > 0 ? data[size - 1] : 120);
  CheckLoggedTarget(raw);
  CheckHeaderScan(raw, step);
  CheckCookiesNamed(raw);
  CheckDecision(raw);
  return 0;
}
