#include "Gate.h"

#include "Connection.h"
#include "PeerOwner.h"
#include "Secret.h"
#include "SocketOptions.h"

#include <boost/asio/ip/v6_only.hpp>
#include <optional>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace gate {

namespace net = boost::asio;
using boost::system::error_code;
using tcp = net::ip::tcp;

namespace {

// Out of descriptors or memory for the moment: the listener waits and tries again.
bool IsPassing(const error_code& error) {
  return error == net::error::no_descriptors || error == net::error::no_buffer_space ||
         error == net::error::no_memory || error == net::error::connection_aborted ||
         error == error_code(ENFILE, boost::system::system_category()) ||
         error == error_code(EPROTO, boost::system::system_category()) ||
         error == net::error::interrupted || error == net::error::try_again;
}

} // namespace

// ---- The gate -------------------------------------------------------------------------------

Gate::Gate(net::io_context& io, std::string displaySocket, Limits limits)
    : io_(io), displaySocket_(std::move(displaySocket)),
      limits_(limits), launch_{0, {}, NewSecret(), "twoforms_" + RandomHex(16), NewSecret()},
      user_(geteuid()), registry_(limits.connections), stderr_(STDERR_FILENO, 64),
      log_([this](std::string_view line) { stderr_.Post(line); }), acceptor_(io), ipv6Acceptor_(io),
      ipv4SlipAcceptor_(io), acceptRetry_(io), acceptRetry6_(io), acceptRetry4_(io), logFlush_(io) {
  // Checked once here: every connection to broadwayd makes its address from this path.
  if (displaySocket_.size() >= sizeof(sockaddr_un::sun_path))
    throw std::invalid_argument("broadwayd's socket path is " +
                                std::to_string(displaySocket_.size()) +
                                " bytes long, more than a Unix socket's address holds (" +
                                std::to_string(sizeof(sockaddr_un::sun_path) - 1) + ")");
}

void Gate::Run() {
  for (;;) {
    try {
      io_.run();
      return;
    } catch (const std::exception& e) {
      Log(std::string("twoforms-gate: a connection ended on an error: ") + e.what());
    }
  }
}

void Gate::Listen() {
  // Another user listening on [::1] or 127.0.0.1 at our port would catch an owner who opens
  // the address as localhost or 127.0.0.1: the port is taken on both, or another is picked.
  constexpr int attempts = 50;
  for (int attempt = 1;; ++attempt) {
    ListenOnOwnAddress();
    const tcp::endpoint ipv6Slip(net::ip::address_v6::loopback(), launch_.port);
    const tcp::endpoint ipv4Slip(net::ip::address_v4::loopback(), launch_.port);
    const bool ipv6Held = HoldSlip(ipv6Acceptor_, ipv6Slip);
    const bool ipv4Held = HoldSlip(ipv4SlipAcceptor_, ipv4Slip);
    if (ipv6Held && ipv4Held)
      break;
    if (attempt == attempts) {
      // Refusing to start would let any user of the host stop every launch; the printed
      // address names the gate's own, and the user is told what not to do.
      for (const auto& [held, name] : {std::pair{ipv6Held, std::string("[::1]")},
                                       std::pair{ipv4Held, std::string("127.0.0.1")}})
        if (!held)
          stderr_.Post("twoforms-gate: warning: another program holds " + name + " on each of " +
                       std::to_string(attempts) + " ports tried, " + name + ":" +
                       std::to_string(launch_.port) +
                       " too: open the address exactly as printed, never with localhost or " +
                       name + ", which would reach that program, token and all");
      break;
    }
    acceptor_.close();
    ipv6Acceptor_.close();
    ipv4SlipAcceptor_.close();
  }
  CheckOwnerLookup();
  Accept();
  if (ipv6Acceptor_.is_open())
    RefuseOn(ipv6Acceptor_, acceptRetry6_);
  if (ipv4SlipAcceptor_.is_open())
    RefuseOn(ipv4SlipAcceptor_, acceptRetry4_);
}

// A fresh address for each launch: its origin is one no page could have visited before, to
// leave a service worker or a cached page there, and no other user can take every port of it
// in advance, as she can of 127.0.0.1.
void Gate::ListenOnOwnAddress() {
  constexpr int attempts = 64;
  for (int attempt = 1;; ++attempt) {
    const net::ip::address_v4 address(RandomLoopbackAddress());
    // A listener on the wildcard address holds its port on every address, so another user
    // who holds every port the kernel gives could stop each launch: after a few tries the
    // gate draws its port from the whole unprivileged range itself.
    const tcp::endpoint at(address, attempt <= 4 ? 0 : RandomUnprivilegedPort());
    error_code error;
    acceptor_.open(at.protocol());
    acceptor_.bind(at, error);
    if (!error) {
      acceptor_.listen(net::socket_base::max_listen_connections);
      launch_.port = acceptor_.local_endpoint().port();
      launch_.address = address.to_string();
      return;
    }
    acceptor_.close();
    if (error != net::error::address_in_use || attempt == attempts)
      throw boost::system::system_error(error, "bind " + address.to_string());
  }
}

// The owner check must work here before the address goes out: a gate that cannot ask the
// kernel would shut its user out in silence, and one whose own user is what the kernel
// names every unmapped user (the overflow user, under a user namespace) would let them all
// in. So the gate looks up a connection of its own, and serves nobody unless that is its
// own user, known.
void Gate::CheckOwnerLookup() {
  const uid_t overflow = OverflowUser();
  if (user_ == overflow)
    throw std::runtime_error(
        "cannot start: the gate runs as user " + std::to_string(user_) +
        ", the kernel's overflow user, as which it names every user outside this user "
        "namespace, so it could not tell them from its own; run it as a user mapped into its "
        "namespace (not under unshare -U without a mapping)");
  tcp::socket probe(io_);
  const tcp::endpoint listening = acceptor_.local_endpoint();
  error_code error;
  probe.connect(listening, error);
  if (error == boost::system::errc::address_not_available) {
    // No port left to connect from (another program has bound them all, on 127.0.0.1 say):
    // the probe takes the gate's own port number, on another random loopback address, which
    // nobody holds at that port but by chance.
    for (int attempt = 0; attempt < 16; ++attempt) {
      const net::ip::address_v4 from(RandomLoopbackAddress());
      if (from == listening.address())
        continue;
      probe.close();
      probe.open(tcp::v4());
      probe.bind(tcp::endpoint(from, listening.port()), error);
      if (error == net::error::address_in_use)
        continue;
      if (!error)
        probe.connect(listening, error);
      break;
    }
  }
  if (error)
    throw boost::system::system_error(error, "connect to its own address");
  const tcp::endpoint probeEnd = probe.local_endpoint();
  // Whoever else connects meanwhile is closed unserved, one already reset too: anyone can
  // connect, and a stranger's connection must not stop the launch.
  tcp::socket accepted(io_);
  for (;;) {
    accepted = acceptor_.accept(error);
    if (error == net::error::connection_aborted)
      continue;
    if (error)
      throw boost::system::system_error(error, "accept its own connection");
    const tcp::endpoint peer = accepted.remote_endpoint(error);
    if (!error && peer == probeEnd)
      break;
  }
  const OwnerLookup lookup = LookUpOwner(accepted);
  if (lookup.error != 0)
    throw std::runtime_error(
        "cannot start: cannot ask the kernel who owns a connection (" + DescribeFailure(lookup) +
        "); the gate serves only its own user and needs the kernel's socket diagnostics "
        "(NETLINK_SOCK_DIAG with inet_diag and tcp_diag) to know it: allow AF_NETLINK sockets "
        "where a seccomp filter or container forbids them, or load those modules");
  if (!lookup.user)
    throw std::runtime_error(
        "cannot start: the kernel did not name the owner of the gate's own connection (" +
        DescribeFailure(lookup) +
        "); the gate serves only its own user and needs the kernel's socket diagnostics "
        "(NETLINK_SOCK_DIAG with inet_diag and tcp_diag) to know it");
  if (*lookup.user != user_)
    throw std::runtime_error("cannot start: the kernel names user " + std::to_string(*lookup.user) +
                             " as the owner of the gate's own connection, not its user " +
                             std::to_string(user_) + "; the gate could not tell users apart");
}

// True if `acceptor` holds `at`, or if there is no such address here (no IPv6): false only if
// another program has it.
bool Gate::HoldSlip(tcp::acceptor& acceptor, const tcp::endpoint& at) {
  error_code error;
  acceptor.open(at.protocol(), error);
  if (!error && at.protocol() == tcp::v6())
    acceptor.set_option(net::ip::v6_only(true), error);
  if (!error)
    acceptor.bind(at, error);
  if (!error)
    acceptor.listen(net::socket_base::max_listen_connections, error);
  if (!error)
    return true;
  acceptor.close();
  return error != net::error::address_in_use;
}

// Only the drawn address is this gate's; a browser sent to [::1] or 127.0.0.1 is told so.
void Gate::RefuseOn(tcp::acceptor& acceptor, net::steady_timer& retry) {
  acceptor.async_accept([this, &acceptor, &retry](const error_code& error, tcp::socket socket) {
    if (error == net::error::operation_aborted && !acceptor.is_open())
      return;
    if (error) {
      retry.expires_after(std::chrono::milliseconds(100));
      retry.async_wait([this, &acceptor, &retry](const error_code& waitError) {
        if (!waitError)
          RefuseOn(acceptor, retry);
      });
      return;
    }
    // Served like the owner's connections at the gate's address, but every request refused:
    // a tab gets the page that says to open the printed address.
    Admit(std::move(socket), Address::Elsewhere);
    RefuseOn(acceptor, retry);
  });
}

std::string Gate::TokenAddress() const {
  return "http://" + launch_.OwnHost() + "/?token=" + launch_.token;
}

void Gate::Log(std::string_view line) {
  if (!log_.Write(std::chrono::steady_clock::now(), line))
    ArmLogFlush();
}

// Lines were dropped: their count is written once their second has passed, also when
// nothing else comes.
void Gate::ArmLogFlush() {
  if (logFlushArmed_)
    return;
  logFlushArmed_ = true;
  logFlush_.expires_after(std::chrono::milliseconds(1100));
  logFlush_.async_wait([this](const error_code& error) {
    logFlushArmed_ = false;
    if (!error && log_.Flush(std::chrono::steady_clock::now()))
      ArmLogFlush();
  });
}

void Gate::Accept() {
  acceptor_.async_accept(
      [this](const error_code& error, tcp::socket socket) { OnAccept(error, std::move(socket)); });
}

void Gate::OnAccept(const error_code& error, tcp::socket socket) {
  if (error == net::error::operation_aborted && !acceptor_.is_open())
    return;
  if (error) {
    if (!IsPassing(error))
      return Fail("cannot accept connections: " + error.message());
    Log("twoforms-gate: cannot accept a connection for now: " + error.message());
    // A descriptor held by a client that has not asked for anything is the one to free.
    if (error != net::error::connection_aborted)
      registry_.EvictOldestWaiting();
    acceptRetry_.expires_after(std::chrono::milliseconds(100));
    acceptRetry_.async_wait([this](const error_code& waitError) {
      if (!waitError)
        Accept();
    });
    return;
  }
  // The next accept is armed first: whatever befalls this connection, the gate goes on.
  Accept();
  Admit(std::move(socket), Address::Own);
}

void Gate::Admit(tcp::socket socket, Address address) {
  // Any user of this host can connect to any loopback address, and may learn the gate's
  // (ss lists it), and a leaked token or cookie would let her in; so only the owner's own
  // programs (a browser, or sshd's session for a tunnel) are served. Nothing is read from
  // the others.
  if (!FromOwner(socket)) {
    error_code ignored;
    socket.close(ignored);
    return;
  }
  // Full: the client that has waited longest without a request makes room; if every one is
  // busy, the newcomer goes.
  if (registry_.Full() && !registry_.EvictOldestWaiting()) {
    Log("twoforms-gate: refused a connection: too many open");
    error_code ignored;
    socket.close(ignored);
    return;
  }
  error_code optionError;
  SetBrowserSocketOptions(socket, optionError);
  if (optionError)
    Log("twoforms-gate: cannot set TCP_NODELAY on a connection: " + optionError.message());
  StartConnection(*this, std::move(socket), address);
}

OwnerLookup Gate::LookUpOwner(const tcp::socket& socket) {
  error_code error;
  const tcp::endpoint client = socket.remote_endpoint(error);
  const tcp::endpoint server = error ? tcp::endpoint() : socket.local_endpoint(error);
  if (error)
    return OwnerLookup{std::nullopt, error.value(), "getpeername", false};
  if (client.protocol() == tcp::v6() && server.protocol() == tcp::v6())
    return OwnerOfClientSocket(*reinterpret_cast<const sockaddr_in6*>(client.data()),
                               *reinterpret_cast<const sockaddr_in6*>(server.data()));
  if (client.protocol() != tcp::v4() || server.protocol() != tcp::v4())
    return {};
  return OwnerOfClientSocket(*reinterpret_cast<const sockaddr_in*>(client.data()),
                             *reinterpret_cast<const sockaddr_in*>(server.data()));
}

bool Gate::FromOwner(const tcp::socket& socket) {
  const OwnerLookup lookup = LookUpOwner(socket);
  if (MayServe(lookup.user, user_))
    return true;
  if (lookup.user)
    Log("twoforms-gate: refused a connection from user " + std::to_string(*lookup.user));
  else
    Log("twoforms-gate: refused a connection whose user could not be found: " +
        DescribeFailure(lookup));
  return false;
}

void Gate::Shutdown() {
  error_code ignored;
  acceptor_.close(ignored);
  ipv6Acceptor_.close(ignored);
  ipv4SlipAcceptor_.close(ignored);
  acceptRetry_.cancel();
  acceptRetry6_.cancel();
  acceptRetry4_.cancel();
  logFlush_.cancel();
  registry_.CloseAll();
  io_.restart();
  io_.run_for(std::chrono::seconds(2));
}

void Gate::Fail(std::string_view why) {
  stderr_.Post("twoforms-gate: " + std::string(why));
  exitStatus_ = 1;
  io_.stop();
}

} // namespace gate
