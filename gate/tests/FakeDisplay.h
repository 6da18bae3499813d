#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace gate::testing {

// A stand-in for broadwayd on a Unix socket in a scratch folder of its own, served on the
// io_context it is given: it reads each connection's request header, keeps it, and answers
// with the bytes it was set, "{accept}" in them replaced by the answer to the request's
// Sec-WebSocket-Key. Then it ends its side, or holds the connection until the gate ends it.
class FakeDisplay {
public:
  explicit FakeDisplay(boost::asio::io_context& io);
  ~FakeDisplay();
  FakeDisplay(const FakeDisplay&) = delete;
  FakeDisplay& operator=(const FakeDisplay&) = delete;

  const std::string& SocketPath() const { return path_; }

  // What to answer; safe to call from any thread.
  void Answer(std::string bytes, bool hold = false);

  // Each connection's request header as received (a part, if the gate ended it early).
  std::vector<std::string> Requests() const;
  std::size_t Connections() const;
  // Connections not ended yet.
  std::size_t Open() const;
  void Forget();
  // Stops listening, so that the io_context can run out of work.
  void Stop();

private:
  struct Session;
  void Accept();
  void Serve(std::shared_ptr<Session> session);
  void Answer(std::shared_ptr<Session> session);
  void Drain(std::shared_ptr<Session> session);
  void End(Session& session);

  boost::asio::io_context& io_;
  std::string folder_;
  std::string path_;
  boost::asio::local::stream_protocol::acceptor acceptor_;
  mutable std::mutex mutex_;
  std::string answer_;
  bool hold_ = false;
  std::vector<std::string> requests_;
  std::size_t open_ = 0;
};

// Sec-WebSocket-Accept for a Sec-WebSocket-Key.
std::string AcceptKey(std::string_view key);

} // namespace gate::testing
