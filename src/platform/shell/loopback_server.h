// The loopback bridge of the headless host (`tovren-headless --serve`): a
// small HTTP/1.1 server on 127.0.0.1 that serves the embedded asset table and
// carries the page's commands and the backend's events, so the web
// application can run in an ordinary browser for tests.
//
// Protocol (the page's side is ui/src/bridge/bridge.ts):
//   GET /?token=T            302 to /index.html, sets the cookie tovren_token=T
//   GET /PATH                an asset of the table, with the content-security
//                            policy; 404 with no body for any other path
//   POST /ipc/NAME           body: the JSON arguments object; answer 200 with
//                            {"ok":VALUE} or {"error":BODY}
//   GET /events              server-sent events "event: NAME\ndata: JSON\n\n"
//   POST /test/dialog        header X-Tovren-Token only; body
//                            {"answers":[{"path":"/abs"} | null, ...]} queues
//                            answers of the scripted file dialogs
// Every request must carry the per-run token (the cookie or the header
// X-Tovren-Token), a Host header equal to "127.0.0.1:PORT" and, when it has an
// Origin header (required for POST), the origin "http://127.0.0.1:PORT";
// anything else answers 403 with no body. Each response closes its
// connection, except the event stream.
//
// Threads: one accepting thread and one thread per connection (at most
// kMaxConnections at once); handlers are called on connection threads and
// command replies may come from any thread. stop() (also run by the
// destructor) closes the listening socket and every connection and joins all
// threads; replies that arrive later are dropped.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/shell/headless_host.h"
#include "platform/shell/shell_error.h"

namespace tovren::platform::shell {

class LoopbackServer {
 public:
  static constexpr std::size_t kMaxConnections = 64;
  static constexpr std::size_t kMaxHeadBytes = 16 * 1024;
  static constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;

  struct Asset {
    std::string_view content_type;
    std::vector<std::uint8_t> bytes;
  };

  struct Handlers {
    // The asset at an exact request path, or nothing.
    std::function<std::optional<Asset>(std::string_view path)> asset;
    // Runs one command; answers through the reply, once, from any thread.
    HeadlessHost::CommandHandler command;
    // Queues the answer of the next file dialog (nullopt: closed without a choice).
    std::function<void(std::optional<std::filesystem::path>)> queue_dialog;
  };

  // Binds 127.0.0.1 on a free port, draws the token and starts accepting.
  static std::expected<std::unique_ptr<LoopbackServer>, ShellError> start(Handlers handlers,
                                                                          std::string content_security_policy);

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer();

  // "http://127.0.0.1:PORT/?token=TOKEN": the address to open.
  std::string address() const;
  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }

  // Sends one event to every open event stream. Safe from any thread.
  void emit_event(std::string_view name, const json::Json& payload);

  void stop();

 private:
  struct Connection;
  LoopbackServer(Handlers handlers, std::string csp, int listen_fd, int wake_read, int wake_write,
                 std::uint16_t port, std::string token);

  void accept_loop();
  void serve(Connection& connection);
  void reap_finished();

  Handlers handlers_;
  std::string csp_;
  int listen_fd_;
  int wake_read_;
  int wake_write_;
  std::uint16_t port_;
  std::string token_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;

  std::mutex connections_mutex_;
  std::list<Connection> connections_;

  std::mutex streams_mutex_;
  std::vector<int> streams_;  // sockets of open event streams
};

}  // namespace tovren::platform::shell
