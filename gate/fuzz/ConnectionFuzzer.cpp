// A whole connection to the gate fed arbitrary bytes, in front of a fake broadwayd whose answer
// is arbitrary too, with deadlines of milliseconds. An input is
//
//   FLAGS BROWSER-BYTES [@@display@@\n DISPLAY-BYTES]
//
// FLAGS bit 0: the browser ends its sending side once it has sent; bit 1: it reads nothing for
// a while, through a small receive buffer; bit 2: broadwayd holds its connections open after
// answering. In the browser's bytes {token}, {cookie} (name=value), {host}, {origin} and {key}
// (a good Sec-WebSocket-Key) stand for this launch's; in broadwayd's, {accept} for the answer
// to the key the gate sent. What must hold:
//   - nothing reaches broadwayd but requests of the gate's own constants, and only as many
//     connections as the browser sent requests carrying the session cookie;
//   - the session cookie is handed out only to a browser that sent the token;
//   - every answer carries the gate's headers, and no relayed page exceeds its limit;
//   - the connection, and broadwayd's, end within the deadlines.
#include "../tests/FakeDisplay.h"
#include "Gate.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;
using boost::system::error_code;
using tcp = net::ip::tcp;

gate::Limits FuzzLimits() {
  gate::Limits limits;
  limits.connections = 8;
  limits.headerBytes = 8 * 1024;
  limits.headerDeadline = 10ms;
  limits.keepAliveIdle = 10ms;
  limits.writeDeadline = 10ms;
  limits.displayDeadline = 10ms;
  limits.browserIdle = 20ms;
  limits.pageBytes = 16 * 1024;
  limits.browserMessageBytes = 1024;
  limits.displayMessageBytes = 64 * 1024;
  return limits;
}

// Made once, and never destroyed: libFuzzer ends the process with exit(), the gate's threads
// still running. The fake broadwayd's scratch folder goes then.
struct Harness {
  Harness() : display(io), gate(io, display.SocketPath(), FuzzLimits()) {
    static const std::filesystem::path folder =
        std::filesystem::path(display.SocketPath()).parent_path();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    });
    gate.Listen();
  }
  net::io_context io{1};
  gate::testing::FakeDisplay display;
  gate::Gate gate;
};

[[noreturn]] void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "connection fuzzer: %s\n%.*s\n", what,
               static_cast<int>(std::min<std::size_t>(detail.size(), 2000)), detail.data());
  std::abort();
}

void Check(bool holds, const char* what, std::string_view detail = {}) {
  if (!holds)
    Fail(what, detail);
}

std::size_t Count(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size()))
    ++count;
  return count;
}

void Replace(std::string& text, std::string_view placeholder, const std::string& value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
}

// broadwayd is asked only in requests of the gate's own making.
void CheckAsked(const std::string& asked, const gate::Launch& launch) {
  bool known = asked.rfind("GET /socket HTTP/1.1\r\n", 0) == 0;
  for (const gate::Page& page : gate::pages)
    known =
        known || asked.rfind("GET " + std::string(page.backendTarget) + " HTTP/1.1\r\n", 0) == 0;
  Check(known, "broadwayd was asked something of the browser's", asked);
  Check(asked.find(launch.cookieValue) == std::string::npos &&
            asked.find(launch.token) == std::string::npos,
        "a secret reached broadwayd", asked);
  std::size_t line = asked.find("\r\n") + 2;
  while (line < asked.size()) {
    const std::size_t end = asked.find("\r\n", line);
    if (end == std::string::npos || end == line)
      break;
    const std::string_view name =
        std::string_view(asked).substr(line, asked.find(':', line) - line);
    bool allowed = false;
    for (std::string_view own : {"Host", "Connection", "Upgrade", "Sec-WebSocket-Key",
                                 "Sec-WebSocket-Version", "Sec-WebSocket-Protocol"})
      allowed = allowed || name == own;
    Check(allowed, "broadwayd got a field of the browser's", asked);
    line = end + 2;
  }
}

// The answers as a browser reads them, in order; a HEAD's answer has no body. Checked up to a
// 101, an answer that closes, or bytes that no longer parse (a cut answer).
void CheckAnswers(std::string_view out, std::string_view sent, const gate::Limits& limits,
                  const gate::Launch& launch) {
  std::size_t request = 0;
  while (!out.empty()) {
    // The method of the request this answers: the browser's requests in order.
    std::size_t at = 0;
    for (std::size_t i = 0; i < request && at != std::string_view::npos; ++i) {
      at = sent.find("\r\n\r\n", at);
      at = at == std::string_view::npos ? at : at + 4;
    }
    const bool head = at != std::string_view::npos && sent.substr(at, 5) == "HEAD ";
    http::response_parser<http::string_body> parser;
    parser.eager(true);
    parser.skip(head);
    parser.body_limit(limits.pageBytes * 2);
    error_code error;
    const std::size_t used = parser.put(net::buffer(out.data(), out.size()), error);
    if (error || !parser.is_header_done())
      return;
    const auto& answer = parser.get();
    const std::string_view text = out.substr(0, used);
    for (const auto field : {http::field::cache_control, http::field::x_frame_options})
      Check(answer.count(field) == 1, "an answer without the gate's headers", text);
    Check(answer.count("X-Content-Type-Options") == 1 &&
              answer.count("Content-Security-Policy") >= 1,
          "an answer without the gate's headers", text);
    // A page may hold anything broadwayd sent, the secrets too once the fuzzer has learnt
    // them from the gate's comparisons; the cookie handed out is the gate's own doing.
    for (auto [it, end] = answer.equal_range(http::field::set_cookie); it != end; ++it)
      Check(it->value().find(launch.cookieValue) == std::string_view::npos ||
                sent.find("token=" + launch.token) != std::string_view::npos,
            "the session cookie went to a browser without the token", text);
    if (answer.result() == http::status::switching_protocols || !parser.is_done())
      return;
    Check(answer.body().size() <= limits.pageBytes, "a page over its limit", text.substr(0, 300));
    if (!answer.keep_alive())
      return;
    out.remove_prefix(used);
    ++request;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness* harness = new Harness;
  if (size == 0)
    return 0;
  const unsigned flags = data[0];
  std::string browser(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string display = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
  constexpr std::string_view separator = "@@display@@\n";
  if (const std::size_t cut = browser.find(separator); cut != std::string::npos) {
    display = browser.substr(cut + separator.size());
    browser.resize(cut);
  }
  const gate::Launch& launch = harness->gate.LaunchSecrets();
  Replace(browser, "{token}", launch.token);
  Replace(browser, "{cookie}", launch.cookieName + "=" + launch.cookieValue);
  Replace(browser, "{host}", launch.OwnHost());
  Replace(browser, "{origin}", launch.OwnOrigin());
  Replace(browser, "{key}", "dGhlIHNhbXBsZSBub25jZQ==");
  const bool finish = flags & 1;
  const bool slowReader = flags & 2;
  harness->display.Answer(display, flags & 4);
  harness->display.Forget();

  net::io_context& io = harness->io;
  // The browser's side of this input, apart from any other's: a handler left from one input
  // must not write into the next.
  struct Browser {
    explicit Browser(net::io_context& io) : socket(io), later(io) {}
    tcp::socket socket;
    net::steady_timer later;
    std::string sent;
    std::string out;
    bool ended = false;
    int pending = 0;
    char piece[16384];
  };
  auto client = std::make_shared<Browser>(io);
  client->sent = browser;
  client->socket.open(tcp::v4());
  if (slowReader)
    client->socket.set_option(net::socket_base::receive_buffer_size(2048));
  client->socket.connect(tcp::endpoint(net::ip::make_address_v4(launch.address),
                                       static_cast<unsigned short>(launch.port)));
  const std::function<void(std::shared_ptr<Browser>)> read = [&read](std::shared_ptr<Browser> c) {
    ++c->pending;
    c->socket.async_read_some(net::buffer(c->piece),
                              [c, &read](const error_code& error, std::size_t n) {
                                --c->pending;
                                c->out.append(c->piece, n);
                                if (error)
                                  c->ended = true;
                                else
                                  read(c);
                              });
  };
  ++client->pending;
  net::async_write(client->socket, net::buffer(client->sent),
                   [client, finish](const error_code& error, std::size_t) {
                     --client->pending;
                     error_code ignored;
                     if (!error && finish)
                       client->socket.shutdown(tcp::socket::shutdown_send, ignored);
                   });
  if (slowReader) {
    ++client->pending;
    client->later.expires_after(3 * FuzzLimits().writeDeadline);
    client->later.async_wait([client, &read](const error_code& error) {
      --client->pending;
      if (!error)
        read(client);
    });
  } else {
    read(client);
  }

  // Each request may wait for broadwayd and for its answer to go out; the connection then
  // waits for the next one, or its WebSocket for a ping's answer. Slack for a busy machine.
  const gate::Limits limits = FuzzLimits();
  const std::size_t requests = Count(browser, "\r\n\r\n") + 1;
  const auto bound = limits.headerDeadline + limits.keepAliveIdle + 2 * limits.browserIdle +
                     3 * limits.writeDeadline +
                     requests * (2 * limits.displayDeadline + limits.writeDeadline + 10ms) + 3s;
  const auto start = std::chrono::steady_clock::now();
  while (!client->ended || harness->gate.Connections().Size() > 0 || harness->display.Open() > 0) {
    io.run_one_for(5ms);
    if (std::chrono::steady_clock::now() - start > bound)
      Fail(!client->ended ? "the connection outlived its deadlines"
           : harness->gate.Connections().Size() > 0
               ? "the gate kept a connection the browser ended"
               : "broadwayd's connection outlived its deadlines",
           browser);
  }
  error_code ignored;
  client->later.cancel();
  client->socket.close(ignored);
  while (client->pending > 0)
    io.run_one();
  const std::string& out = client->out;

  const std::size_t sessions = Count(browser, launch.cookieValue);
  const auto asked = harness->display.Requests();
  Check(asked.size() <= sessions, "broadwayd reached without the session cookie", browser);
  for (const std::string& request : asked)
    CheckAsked(request, launch);
  CheckAnswers(out, browser, limits, launch);
  return 0;
}
