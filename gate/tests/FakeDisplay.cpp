/*
 * Plays the display server for tests through a chain of asynchronous steps: accept, read the
 * header block, write the prepared answer, then drain until the peer ends. Each connection has a
 * Session, which the pending handler keeps alive by shared_ptr. The handlers hold the FakeDisplay
 * itself by plain pointer, so it must outlive the sessions' handlers. The mutex guards the answer,
 * the recorded requests and the open count, which tests may use from another thread while the
 * io_context runs.
 */
#include "FakeDisplay.h"

#include <boost/asio/write.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace gate::testing {

namespace net = boost::asio;
using local = net::local::stream_protocol;
using boost::system::error_code;

// One connection's state. The buffers live here because an asynchronous read or write uses them
// after the function that started it has returned. index is the connection's place in requests_.
struct FakeDisplay::Session {
  explicit Session(net::io_context& io) : socket(io) {}
  local::socket socket;
  std::size_t index = 0;
  std::string received;
  std::string answer;
  bool hold = false;
  bool ended = false;
  char piece[4096];
};

std::string AcceptKey(std::string_view key) {
  boost::beast::websocket::detail::sec_ws_accept_type accept;
  boost::beast::websocket::detail::make_sec_ws_accept(accept, key);
  return std::string(accept.data(), accept.size());
}

FakeDisplay::FakeDisplay(net::io_context& io) : io_(io), acceptor_(io) {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp writes the final name over the X's, so it needs a
  // string of its own to change.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/gate-display-XXXXXX";
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("cannot make a scratch folder for the fake broadwayd");
  folder_ = pattern;
  path_ = folder_ + "/broadway.socket";
  acceptor_.open();
  acceptor_.bind(local::endpoint(path_));
  acceptor_.listen();
  // Only queues the first accept; nothing is served until the io_context runs.
  Accept();
}

// Closing and removing both take an error code, so that nothing is thrown from the destructor.
FakeDisplay::~FakeDisplay() {
  error_code ignored;
  acceptor_.close(ignored);
  std::error_code notRemoved;
  std::filesystem::remove_all(folder_, notRemoved);
}

// Holds for connections accepted from now on; those already accepted keep the copy they took.
void FakeDisplay::Answer(std::string bytes, bool hold) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(bytes);
  hold_ = hold;
}

std::vector<std::string> FakeDisplay::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Counts from the last Forget(), and includes a connection that has sent nothing yet.
std::size_t FakeDisplay::Connections() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

// Not reset by Forget(): it falls only when a connection ends.
std::size_t FakeDisplay::Open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void FakeDisplay::Forget() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

// The pending accept completes as aborted and is not renewed, while open connections go on. The
// acceptor is outside the mutex, so no handler may be using it at the same time.
void FakeDisplay::Stop() {
  error_code ignored;
  acceptor_.close(ignored);
}

void FakeDisplay::Accept() {
  auto session = std::make_shared<Session>(io_);
  acceptor_.async_accept(session->socket, [this, session](const error_code& error) {
    if (error == net::error::operation_aborted)
      return;
    if (!error) {
      {
        std::lock_guard lock(mutex_);
        // The place is taken on accepting, so requests stand in the order of connections even if a
        // later one finishes its header first.
        session->index = requests_.size();
        requests_.emplace_back();
        session->answer = answer_;
        session->hold = hold_;
        ++open_;
      }
      Serve(session);
    }
    // Renewed after an error too, so that one failed accept does not end the service.
    Accept();
  });
}

// Reads up to the end of the header block; the answer goes out once it is there.
void FakeDisplay::Serve(std::shared_ptr<Session> session) {
  session->socket.async_read_some(
      net::buffer(session->piece), [this, session](const error_code& error, std::size_t n) {
        if (error)
          return End(*session);
        session->received.append(session->piece, n);
        {
          std::lock_guard lock(mutex_);
          // Forget() may have emptied the list since this connection took its place.
          if (session->index < requests_.size())
            requests_[session->index] = session->received;
        }
        const std::size_t end = session->received.find("\r\n\r\n");
        // The search covers all that was received, so an end split between reads is found. At 64
        // KiB without one, the answer goes out anyway.
        if (end == std::string::npos && session->received.size() < 64 * 1024)
          return Serve(session);
        Answer(session);
      });
}

void FakeDisplay::Answer(std::shared_ptr<Session> session) {
  std::string& answer = session->answer;
  const std::string keyField = "Sec-WebSocket-Key: ";
  const std::size_t key = session->received.find(keyField);
  const std::size_t placeholder = answer.find("{accept}");
  // Without a key in exactly this spelling the placeholder is sent as it stands. The 8 below is
  // the length of "{accept}".
  if (key != std::string::npos && placeholder != std::string::npos) {
    const std::size_t start = key + keyField.size();
    const std::size_t end = session->received.find("\r\n", start);
    answer.replace(placeholder, 8, AcceptKey(session->received.substr(start, end - start)));
  }
  net::async_write(session->socket, net::buffer(answer),
                   [this, session](const error_code& error, std::size_t) {
                     if (error)
                       return End(*session);
                     // Only the sending side is shut: the peer reads the end of the answer but can
                     // still send, which Drain takes in.
                     if (!session->hold) {
                       error_code ignored;
                       session->socket.shutdown(local::socket::shutdown_send, ignored);
                     }
                     Drain(session);
                   });
}

// Whatever the gate sends on is read and dropped until it ends the connection.
void FakeDisplay::Drain(std::shared_ptr<Session> session) {
  session->socket.async_read_some(net::buffer(session->piece),
                                  [this, session](const error_code& error, std::size_t) {
                                    if (error)
                                      return End(*session);
                                    Drain(session);
                                  });
}

void FakeDisplay::End(Session& session) {
  // A second call must not lower open_ again, as it is unsigned and would wrap around at zero.
  if (session.ended)
    return;
  session.ended = true;
  error_code ignored;
  session.socket.close(ignored);
  std::lock_guard lock(mutex_);
  --open_;
}

} // namespace gate::testing
