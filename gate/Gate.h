#pragma once

#include "Connection.h"
#include "LogWriter.h"
#include "PeerOwner.h"
#include "Policy.h"
#include "RefusalLog.h"
#include "Registry.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <string>
#include <sys/types.h>

namespace gate {

// How much one client may take of the gate. Every deadline of a connection comes from here, in
// milliseconds, so that a test or fuzzer can set them to a few and reach each of them at once.
struct Limits {
  std::size_t connections = 128;
  // As much as a browser sends to one host: it keeps up to 180 cookies of 4 KiB for a site,
  // and a page on any other port of the gate's address may set them. Only the owner's own
  // connections get as far as sending it.
  std::size_t headerBytes = 1024 * 1024;
  std::chrono::milliseconds headerDeadline{5000};
  std::chrono::milliseconds keepAliveIdle{15000};
  // For an answer to reach the browser, through a slow tunnel too.
  std::chrono::milliseconds writeDeadline{30000};
  std::chrono::milliseconds displayDeadline{10000};
  // A browser's WebSocket silent this long, pings unanswered, is gone.
  std::chrono::milliseconds browserIdle{60000};
  std::size_t pageBytes = 4 * 1024 * 1024;
  // broadway.js sends input events of at most twelve 32-bit numbers (48 bytes).
  std::size_t browserMessageBytes = 1024;
  // broadwayd sends a window's whole image in one message.
  std::size_t displayMessageBytes = 64 * 1024 * 1024;
};

// An HTTP server on a loopback address of its own that lets through only the browser of whoever
// holds the launch secret, and relays what it lets through, the pages and the WebSocket, to
// broadwayd's Unix socket; every request to broadwayd is made of the gate's own constants.
class Gate {
public:
  // Throws std::invalid_argument if `displaySocket` is too long for a Unix socket's address.
  Gate(boost::asio::io_context& io, std::string displaySocket, Limits limits = {});

  // Listens on a random address of 127.0.0.0/8 (never 127.0.0.1) on a port the kernel picks,
  // and holds the same port on 127.0.0.1 and, where the host has IPv6, on [::1] (refusing all
  // there, a tab with the page that says what to do); if another program holds either on
  // every port tried, logs a warning and goes on. Then checks that it can tell its own user's
  // connections from others'. Throws boost::system::system_error, or std::runtime_error with
  // why it cannot serve.
  void Listen();

  // Runs the io_context until it stops. An exception out of a handler, which can only be one
  // connection's (that connection's state goes with the handler), is logged and the gate
  // goes on serving the others.
  void Run();

  // The address to open, with the secret in it: http://127.x.y.z:PORT/?token=…
  std::string TokenAddress() const;

  // Stops listening and closes every connection, then lets what they had pending finish, so
  // that none outlives the gate. For after the io_context has stopped.
  void Shutdown();

  // 0 while all is well; 1 once the gate could not go on (the io_context is then stopped).
  int ExitStatus() const { return exitStatus_; }

  const Launch& LaunchSecrets() const { return launch_; }
  const Limits& Limit() const { return limits_; }
  const std::string& DisplaySocket() const { return displaySocket_; }
  uid_t User() const { return user_; }
  Registry& Connections() { return registry_; }
  boost::asio::io_context& Io() { return io_; }

  // A refusal or trouble worth a line on stderr, rate-limited; never waits for stderr.
  void Log(std::string_view line);

  // Waits at most `timeout` for the lines logged so far to be written.
  bool DrainLog(std::chrono::milliseconds timeout) { return stderr_.Drain(timeout); }

private:
  void Accept();
  void OnAccept(const boost::system::error_code& error, boost::asio::ip::tcp::socket socket);
  void Admit(boost::asio::ip::tcp::socket socket, Address address);
  void ListenOnOwnAddress();
  bool HoldSlip(boost::asio::ip::tcp::acceptor& acceptor, const boost::asio::ip::tcp::endpoint& at);
  void RefuseOn(boost::asio::ip::tcp::acceptor& acceptor, boost::asio::steady_timer& retry);
  void CheckOwnerLookup();
  static OwnerLookup LookUpOwner(const boost::asio::ip::tcp::socket& socket);
  bool FromOwner(const boost::asio::ip::tcp::socket& socket);
  void Fail(std::string_view why);
  void ArmLogFlush();

  boost::asio::io_context& io_;
  std::string displaySocket_;
  Limits limits_;
  Launch launch_;
  uid_t user_;
  Registry registry_;
  LogWriter stderr_;
  RefusalLog log_;
  boost::asio::ip::tcp::acceptor acceptor_;
  // Where an owner may slip to: [::1] and 127.0.0.1 on the gate's port.
  boost::asio::ip::tcp::acceptor ipv6Acceptor_;
  boost::asio::ip::tcp::acceptor ipv4SlipAcceptor_;
  boost::asio::steady_timer acceptRetry_;
  boost::asio::steady_timer acceptRetry6_;
  boost::asio::steady_timer acceptRetry4_;
  boost::asio::steady_timer logFlush_;
  bool logFlushArmed_ = false;
  int exitStatus_ = 0;
};

} // namespace gate
