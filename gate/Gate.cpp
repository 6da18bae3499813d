#include "Gate.h"

#include "Secret.h"

#include <algorithm>
#include <gio/gunixsocketaddress.h>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace gate {

namespace {

// broadway.js opens its socket with this subprotocol and broadwayd answers with it.
char broadwayProtocol[] = "broadway";
char* broadwayProtocols[] = {broadwayProtocol, nullptr};

// Headers on every answer: nothing cached, nothing sniffed, no address (with its token)
// sent on as a referrer, and no other page may frame the program.
void AddCommonHeaders(SoupServerMessage* msg) {
  SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(out, "Cache-Control", "no-store");
  soup_message_headers_replace(out, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(out, "Referrer-Policy", "no-referrer");
  soup_message_headers_replace(out, "X-Frame-Options", "DENY");
  soup_message_headers_replace(out, "Content-Security-Policy", "frame-ancestors 'none'");
}

void Answer(SoupServerMessage* msg, guint status, std::string_view text) {
  AddCommonHeaders(msg);
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text.data(),
                                   text.size());
}

// The reason goes to the log, never the query (it may hold a token) nor any header value.
void Refuse(SoupServerMessage* msg, const char* path, const char* reason) {
  Answer(msg, SOUP_STATUS_FORBIDDEN, "Forbidden\n");
  // Both come from whoever sent the request, who must not write to the user's terminal.
  g_autofree gchar* shownMethod = g_strescape(soup_server_message_get_method(msg), nullptr);
  g_autofree gchar* shownPath = g_strescape(path, nullptr);
  g_printerr("twoforms-gate: refused %s %s: %s\n", shownMethod, shownPath, reason);
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && g_ascii_isspace(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && g_ascii_isspace(text.back()))
    text.remove_suffix(1);
  return text;
}

bool IsOpen(SoupWebsocketConnection* connection) {
  return connection && soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN;
}

struct PendingRequest {
  SoupServerMessage* msg;
  SoupMessage* out;
  GCancellable* cancel;
  gulong onDisconnected;
};

} // namespace

// One browser WebSocket and its counterpart on broadwayd. Messages go across unchanged,
// text as text and binary as binary; when either side closes, the other is closed.
struct Gate::Tunnel {
  SoupWebsocketConnection* browser;
  SoupWebsocketConnection* backend = nullptr;
  GCancellable* connecting = g_cancellable_new();
  // What the browser sent before broadwayd's side was open.
  std::vector<std::pair<SoupWebsocketDataType, GBytes*>> waiting;
  bool freeing = false;

  explicit Tunnel(SoupWebsocketConnection* b)
      : browser(static_cast<SoupWebsocketConnection*>(g_object_ref(b))) {}

  static void FromBrowser(SoupWebsocketConnection*, gint type, GBytes* message,
                          gpointer self) noexcept {
    auto* tunnel = static_cast<Tunnel*>(self);
    auto dataType = static_cast<SoupWebsocketDataType>(type);
    if (tunnel->backend) {
      if (IsOpen(tunnel->backend))
        soup_websocket_connection_send_message(tunnel->backend, dataType, message);
    } else {
      tunnel->waiting.emplace_back(dataType, g_bytes_ref(message));
    }
  }

  static void FromBackend(SoupWebsocketConnection*, gint type, GBytes* message,
                          gpointer self) noexcept {
    auto* tunnel = static_cast<Tunnel*>(self);
    if (IsOpen(tunnel->browser))
      soup_websocket_connection_send_message(tunnel->browser,
                                             static_cast<SoupWebsocketDataType>(type), message);
  }

  static void BrowserClosed(SoupWebsocketConnection*, gpointer self) noexcept {
    auto* tunnel = static_cast<Tunnel*>(self);
    if (tunnel->connecting)
      g_cancellable_cancel(tunnel->connecting);
    if (IsOpen(tunnel->backend))
      soup_websocket_connection_close(tunnel->backend, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    tunnel->FreeWhenDone();
  }

  static void BackendClosed(SoupWebsocketConnection*, gpointer self) noexcept {
    auto* tunnel = static_cast<Tunnel*>(self);
    if (IsOpen(tunnel->browser))
      soup_websocket_connection_close(tunnel->browser, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
    tunnel->FreeWhenDone();
  }

  static void BackendConnected(GObject* session, GAsyncResult* result, gpointer self) noexcept {
    auto* tunnel = static_cast<Tunnel*>(self);
    GError* error = nullptr;
    SoupWebsocketConnection* backend =
        soup_session_websocket_connect_finish(SOUP_SESSION(session), result, &error);
    g_clear_object(&tunnel->connecting);
    if (!backend) {
      if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        g_printerr("twoforms-gate: broadwayd's WebSocket: %s\n", error->message);
      g_error_free(error);
      if (IsOpen(tunnel->browser))
        soup_websocket_connection_close(tunnel->browser, SOUP_WEBSOCKET_CLOSE_SERVER_ERROR,
                                        nullptr);
      tunnel->FreeWhenDone();
      return;
    }
    tunnel->backend = backend;
    // broadwayd sends whole window images in one message; it is trusted, so no limit.
    g_object_set(backend, "max-incoming-payload-size", guint64{0}, nullptr);
    g_signal_connect(backend, "message", G_CALLBACK(FromBackend), tunnel);
    g_signal_connect(backend, "closed", G_CALLBACK(BackendClosed), tunnel);
    for (auto& [type, message] : tunnel->waiting) {
      if (IsOpen(tunnel->browser))
        soup_websocket_connection_send_message(backend, type, message);
      g_bytes_unref(message);
    }
    tunnel->waiting.clear();
    if (!IsOpen(tunnel->browser))
      soup_websocket_connection_close(backend, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    tunnel->FreeWhenDone();
  }

  // Frees the tunnel once both sides are closed, from the main loop rather than from
  // inside a connection's own signal.
  void FreeWhenDone() {
    auto closed = [](SoupWebsocketConnection* c) {
      return !c || soup_websocket_connection_get_state(c) == SOUP_WEBSOCKET_STATE_CLOSED;
    };
    if (freeing || connecting || !closed(browser) || !closed(backend))
      return;
    freeing = true;
    g_idle_add(
        [](gpointer self) noexcept -> gboolean {
          delete static_cast<Tunnel*>(self);
          return G_SOURCE_REMOVE;
        },
        this);
  }

  ~Tunnel() {
    for (auto& entry : waiting)
      g_bytes_unref(entry.second);
    g_signal_handlers_disconnect_by_data(browser, this);
    g_object_unref(browser);
    if (backend) {
      g_signal_handlers_disconnect_by_data(backend, this);
      g_object_unref(backend);
    }
  }
};

Gate::Gate(std::string backendSocket)
    : backendSocket_(std::move(backendSocket)), token_(NewSecret()), sessionCookie_(NewSecret()) {
  GSocketAddress* address = g_unix_socket_address_new(backendSocket_.c_str());
  // Every connection goes to broadwayd's socket; no proxy from the environment applies.
  backend_ = soup_session_new_with_options("remote-connectable", address, "proxy-resolver", nullptr,
                                           nullptr);
  g_object_unref(address);

  server_ = soup_server_new("server-header", "twoforms-gate", nullptr);
  // Nothing here takes a request body: drop it as it arrives rather than hold it in memory.
  soup_server_add_early_handler(server_, nullptr, OnRequestHeaders, nullptr, nullptr);
  soup_server_add_early_handler(server_, "/socket", OnRequestHeaders, nullptr, nullptr);
  // The same checks run for "/socket" as for everything else; only when they pass is the
  // status left unset, so that the WebSocket handler answers the handshake.
  soup_server_add_handler(server_, nullptr, OnRequest, this, nullptr);
  soup_server_add_handler(server_, "/socket", OnRequest, this, nullptr);
  soup_server_add_websocket_handler(server_, "/socket", nullptr, broadwayProtocols, OnWebSocket,
                                    this, nullptr);
}

Gate::~Gate() {
  soup_server_disconnect(server_);
  g_object_unref(server_);
  g_object_unref(backend_);
}

void Gate::Listen() {
  GError* error = nullptr;
  if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot listen on 127.0.0.1: " + message);
  }
  GSList* uris = soup_server_get_uris(server_);
  port_ = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  // Browsers do not keep cookies apart by port; the port in the name keeps two launches
  // in one browser from taking each other's cookie.
  cookieName_ = "twoforms-gate-" + std::to_string(port_);
}

std::string Gate::TokenAddress() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
}

void Gate::OnRequestHeaders(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*,
                            gpointer) noexcept {
  soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
}

void Gate::OnRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
                     gpointer self) noexcept {
  static_cast<Gate*>(self)->Handle(msg, path, query);
}

void Gate::Handle(SoupServerMessage* msg, const char* path, GHashTable* query) {
  SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
  // A name that resolves to 127.0.0.1 only by a rebinding trick still carries its own Host.
  if (!IsOwnHost(soup_message_headers_get_one(in, "Host")))
    return Refuse(msg, path, "Host is not this gate's address");

  const char* token =
      query ? static_cast<const char*>(g_hash_table_lookup(query, "token")) : nullptr;
  if (token) {
    if (!SecretEquals(token_, token))
      return Refuse(msg, path, "wrong token");
    return HandOutCookie(msg);
  }
  if (!HasSessionCookie(msg))
    return Refuse(msg, path, "no session cookie");

  // The browser sends the cookie from pages on any port of this host too, so the socket
  // that carries the program's input also needs the gate's own origin.
  const char* origin = soup_message_headers_get_one(in, "Origin");
  if (origin && !IsOwnOrigin(origin))
    return Refuse(msg, path, "Origin is not this gate's");
  const bool upgrade = soup_message_headers_header_contains(in, "Upgrade", "websocket");
  if (g_str_equal(path, "/socket")) {
    if (!origin)
      return Refuse(msg, path, "WebSocket without an Origin");
    return; // the WebSocket handler answers the handshake, or refuses what is not one
  }
  if (upgrade)
    return Answer(msg, SOUP_STATUS_BAD_REQUEST, "Bad Request\n");

  const char* method = soup_server_message_get_method(msg);
  if (method != SOUP_METHOD_GET && method != SOUP_METHOD_HEAD)
    return Answer(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "Method Not Allowed\n");
  Relay(msg);
}

bool Gate::IsOwnHost(const char* host) const {
  if (!host)
    return false;
  std::string port = ":" + std::to_string(port_);
  return g_str_equal(host, ("127.0.0.1" + port).c_str()) ||
         g_ascii_strcasecmp(host, ("localhost" + port).c_str()) == 0;
}

bool Gate::IsOwnOrigin(const char* origin) const {
  return g_ascii_strncasecmp(origin, "http://", 7) == 0 && IsOwnHost(origin + 7);
}

// A page on another port of this host can set a cookie of the same name (browsers do not
// keep cookies apart by port), which the browser may send before ours: every pair with our
// name is tried, in every Cookie header.
bool Gate::HasSessionCookie(SoupServerMessage* msg) const {
  struct Search {
    const Gate* gate;
    bool found;
  } search{this, false};
  soup_message_headers_foreach(
      soup_server_message_get_request_headers(msg),
      [](const char* name, const char* value, gpointer data) noexcept {
        auto* search = static_cast<Search*>(data);
        if (search->found || g_ascii_strcasecmp(name, "Cookie") != 0)
          return;
        std::string_view rest = value;
        while (!rest.empty() && !search->found) {
          const size_t end = std::min(rest.find(';'), rest.size());
          const std::string_view pair = rest.substr(0, end);
          rest.remove_prefix(std::min(end + 1, rest.size()));
          const size_t equals = pair.find('=');
          if (equals != std::string_view::npos &&
              Trimmed(pair.substr(0, equals)) == search->gate->cookieName_ &&
              SecretEquals(search->gate->sessionCookie_, Trimmed(pair.substr(equals + 1))))
            search->found = true;
        }
      },
      &search);
  return search.found;
}

// The cookie is valid for this launch only (no expiry: it goes with the browser session)
// and is sent by the browser only to pages of the same site that it opened itself.
void Gate::HandOutCookie(SoupServerMessage* msg) const {
  AddCommonHeaders(msg);
  std::string cookie = cookieName_ + "=" + sessionCookie_ + "; Path=/; HttpOnly; SameSite=Strict";
  soup_message_headers_append(soup_server_message_get_response_headers(msg), "Set-Cookie",
                              cookie.c_str());
  soup_server_message_set_redirect(msg, SOUP_STATUS_SEE_OTHER, "/");
}

void Gate::Relay(SoupServerMessage* msg) {
  GUri* target =
      soup_uri_copy(soup_server_message_get_uri(msg), SOUP_URI_HOST, "localhost", SOUP_URI_PORT, 80,
                    SOUP_URI_QUERY, nullptr, SOUP_URI_FRAGMENT, nullptr, SOUP_URI_NONE);
  SoupMessage* out = soup_message_new_from_uri(SOUP_METHOD_GET, target);
  g_uri_unref(target);
  auto* pending = new PendingRequest{static_cast<SoupServerMessage*>(g_object_ref(msg)), out,
                                     g_cancellable_new(), 0};
  pending->onDisconnected = g_signal_connect_swapped(
      msg, "disconnected", G_CALLBACK(g_cancellable_cancel), pending->cancel);
  soup_server_message_pause(msg);
  soup_session_send_and_read_async(backend_, out, G_PRIORITY_DEFAULT, pending->cancel,
                                   OnBackendResponse, pending);
}

void Gate::OnBackendResponse(GObject* session, GAsyncResult* result, gpointer data) noexcept {
  auto* pending = static_cast<PendingRequest*>(data);
  GError* error = nullptr;
  GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(session), result, &error);
  if (!g_cancellable_is_cancelled(pending->cancel)) {
    if (body) {
      AddCommonHeaders(pending->msg);
      soup_server_message_set_status(pending->msg, soup_message_get_status(pending->out), nullptr);
      const char* type = soup_message_headers_get_one(
          soup_message_get_response_headers(pending->out), "Content-Type");
      gsize size = 0;
      gconstpointer bytes = g_bytes_get_data(body, &size);
      if (size > 0)
        soup_server_message_set_response(pending->msg, type ? type : "application/octet-stream",
                                         SOUP_MEMORY_COPY, static_cast<const char*>(bytes), size);
    } else {
      g_printerr("twoforms-gate: broadwayd did not answer: %s\n", error->message);
      Answer(pending->msg, SOUP_STATUS_BAD_GATEWAY, "Bad Gateway\n");
    }
    soup_server_message_unpause(pending->msg);
  }
  if (body)
    g_bytes_unref(body);
  g_clear_error(&error);
  g_signal_handler_disconnect(pending->msg, pending->onDisconnected);
  g_object_unref(pending->msg);
  g_object_unref(pending->out);
  g_object_unref(pending->cancel);
  delete pending;
}

void Gate::OnWebSocket(SoupServer*, SoupServerMessage*, const char*,
                       SoupWebsocketConnection* browser, gpointer self) noexcept {
  auto* gate = static_cast<Gate*>(self);
  auto* tunnel = new Tunnel(browser);
  g_signal_connect(browser, "message", G_CALLBACK(Tunnel::FromBrowser), tunnel);
  g_signal_connect(browser, "closed", G_CALLBACK(Tunnel::BrowserClosed), tunnel);
  SoupMessage* out = soup_message_new(SOUP_METHOD_GET, "http://localhost/socket");
  soup_session_websocket_connect_async(gate->backend_, out, nullptr, broadwayProtocols,
                                       G_PRIORITY_DEFAULT, tunnel->connecting,
                                       Tunnel::BackendConnected, tunnel);
  g_object_unref(out);
}

} // namespace gate
