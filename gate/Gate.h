#pragma once

#include <libsoup/soup.h>
#include <string>

namespace gate {

// An HTTP server on 127.0.0.1 that lets through only the browser of whoever holds the
// launch secret, and relays what it lets through, page requests and the WebSocket, to
// broadwayd's Unix socket.
//
// A request passes when its Host is the gate's own address, any Origin it carries is the
// gate's own origin, and it carries the session cookie. The cookie is handed out, with a
// redirect to "/", for a request whose "token" query parameter is the secret. A WebSocket
// upgrade must carry the gate's own origin as well. Everything else gets 403.
class Gate {
public:
  // backendSocket: the path of broadwayd's HTTP Unix socket.
  explicit Gate(std::string backendSocket);
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // Listens on 127.0.0.1 on a port the kernel picks. Throws std::runtime_error.
  void Listen();

  // The address to open, with the secret in it: http://127.0.0.1:PORT/?token=…
  std::string TokenAddress() const;

private:
  struct Tunnel;

  static void OnRequestHeaders(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*,
                               gpointer) noexcept;
  static void OnRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
                        gpointer self) noexcept;
  static void OnWebSocket(SoupServer*, SoupServerMessage*, const char*,
                          SoupWebsocketConnection* browser, gpointer self) noexcept;
  static void OnBackendResponse(GObject* session, GAsyncResult* result, gpointer pending) noexcept;

  void Handle(SoupServerMessage* msg, const char* path, GHashTable* query);
  bool IsOwnHost(const char* host) const;
  bool IsOwnOrigin(const char* origin) const;
  bool HasSessionCookie(SoupServerMessage* msg) const;
  void HandOutCookie(SoupServerMessage* msg) const;
  void Relay(SoupServerMessage* msg);

  std::string backendSocket_;
  std::string token_;
  std::string sessionCookie_;
  std::string cookieName_;
  unsigned port_ = 0;
  SoupServer* server_ = nullptr;
  SoupSession* backend_ = nullptr;
};

} // namespace gate
