// A small HTTP/1.1 server on 127.0.0.1 for tests of network clients. Each
// path answers with a scripted response: a status, a body sent in chunks
// with an optional pause between them, with or without Content-Length, cut
// short after some bytes (the connection then closes), or held back for a
// while before anything is sent (a stalled server). Every connection is
// served on a thread of its own and closed after one response; stop() ends
// pauses early and joins every thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tovren::testing {

struct TestResponse {
  TestResponse(int status_code = 200, std::string body_bytes = {}, bool announce = true,
               std::optional<std::size_t> cut = std::nullopt)
      : status(status_code), body(std::move(body_bytes)), announce_length(announce), cut_after(cut) {}

  int status = 200;
  std::string body;
  bool announce_length = true;                 // send Content-Length: body.size()
  std::optional<std::size_t> cut_after;        // send only this many body bytes, then close
  std::chrono::milliseconds stall{0};          // wait this long before the status line
  std::size_t chunk_bytes = 64 * 1024;         // body written in pieces of this size
  std::chrono::milliseconds chunk_pause{0};    // pause between pieces
  std::vector<std::pair<std::string, std::string>> headers;
};

class TestHttpServer {
 public:
  // Listens on 127.0.0.1 at a free port; throws std::runtime_error when it
  // cannot.
  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by `path`.
  std::string url(const std::string& path) const;

  // A path without a route answers 404.
  void route(const std::string& path, TestResponse response);
  // Requests received for `path` so far.
  std::size_t hits(const std::string& path) const;
  // The request headers of the last request for `path` (names lower-cased).
  std::map<std::string, std::string> last_headers(const std::string& path) const;

  void stop();

 private:
  void accept_loop();
  void serve(int fd);
  bool pause(std::chrono::milliseconds duration);

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::map<std::string, TestResponse> routes_;
  std::map<std::string, std::size_t> hits_;
  std::map<std::string, std::map<std::string, std::string>> headers_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// A port on 127.0.0.1 where nothing listens (a connection is refused).
std::uint16_t refusing_port();

}  // namespace tovren::testing
