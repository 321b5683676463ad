// The scripted loopback HTTP server of the network tests.
#include "test_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tovren::testing {
namespace {

// Returns a listening socket that the caller must close, or -1; `port` is written only on success.
int make_listener(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname below reads back which one it took.
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// send may accept only part of the data, so the loop advances until nothing is left. False means
// the peer can no longer be written to.
bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a client that hung up into an error return; otherwise SIGPIPE
    // could end the whole test process.
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    // Any other status still gets a well-formed line: 503 is sent as "HTTP/1.1 503 Status".
    default: return "Status";
  }
}

}  // namespace

TestHttpServer::TestHttpServer() {
  // The socket and port are set before the acceptor thread starts and a failure throws before
  // there is a thread to join.
  listen_fd_ = make_listener(port_);
  if (listen_fd_ < 0) throw std::runtime_error("the test HTTP server could not listen");
  acceptor_ = std::thread([this] { accept_loop(); });
}

TestHttpServer::~TestHttpServer() { stop(); }

std::string TestHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void TestHttpServer::route(const std::string& path, TestResponse response) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier response for the path. A request already past its lookup keeps the copy it
  // took.
  routes_[path] = std::move(response);
}

std::size_t TestHttpServer::hits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = hits_.find(path);
  return found == hits_.end() ? 0 : found->second;
}

std::map<std::string, std::string> TestHttpServer::last_headers(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = headers_.find(path);
  return found == headers_.end() ? std::map<std::string, std::string>{} : found->second;
}

// The order matters: raise the flag, wake the pauses, join the acceptor, and only then collect the
// connection threads, because after that join no new ones can be added.
void TestHttpServer::stop() {
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    // Makes a repeated call return at once, so the destructor may follow an explicit stop().
    if (stopping_) return;
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  // Joined without the mutex, since connection threads take it themselves and would otherwise
  // deadlock with this loop.
  for (auto& connection : connections) connection.join();
}

bool TestHttpServer::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // True when the full duration passed, false when stop() cut it short. The predicate keeps
  // spurious wakeups from ending the pause.
  return !stopping_cv_.wait_for(lock, duration, [this] { return stopping_; });
}

void TestHttpServer::accept_loop() {
  for (;;) {
    pollfd waiting{listen_fd_, POLLIN, 0};
    // The 100 ms timeout bounds how long the loop goes without looking at `stopping_`.
    const int ready = ::poll(&waiting, 1, 100);
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    if (ready <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    // The thread owns `fd`: it is closed here after serve() returns, whichever of its exits was
    // taken.
    connections_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

void TestHttpServer::serve(int fd) {
  std::string request;
  char buffer[4096];
  // Reads up to the blank line that ends the headers, or until 64 KiB have gathered; a request
  // body is not interpreted.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 100) <= 0) {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      continue;
    }
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    // The client closed or the read failed before the head was complete, so the request is not
    // counted as a hit.
    if (got <= 0) return;
    request.append(buffer, static_cast<std::size_t>(got));
  }
  const auto line_end = request.find("\r\n");
  const std::string line = request.substr(0, line_end);
  const auto first = line.find(' ');
  const auto second = line.find(' ', first + 1);
  // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, giving 6 characters, "/a?x=1". The query
  // stays in the path, so routes and hit counts must include it.
  const std::string path = first == std::string::npos ? "" : line.substr(first + 1, second - first - 1);
  std::map<std::string, std::string> headers;
  for (std::size_t at = line_end + 2; at < request.size();) {
    const auto end = request.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    const std::string field = request.substr(at, end - at);
    if (const auto colon = field.find(':'); colon != std::string::npos) {
      std::string value = field.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      // A repeated header keeps its last value.
      headers[lower(field.substr(0, colon))] = value;
    }
    at = end + 2;
  }

  TestResponse response;
  bool found = false;
  {
    std::lock_guard lock(mutex_);
    // Counted before any stall, so a test can see that a request arrived while its answer is still
    // held back.
    ++hits_[path];
    headers_[path] = headers;
    if (const auto route = routes_.find(path); route != routes_.end()) {
      // Copied so that the mutex is free during the stalls and sends below.
      response = route->second;
      found = true;
    }
  }
  if (!found) response = TestResponse{404, "not found"};
  if (response.stall.count() > 0 && !pause(response.stall)) return;

  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
  // Announces the full body even when it will be cut: with 10 bytes and `cut_after` 4 the client
  // is promised 10 and gets 4.
  if (response.announce_length) head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (!send_all(fd, head.data(), head.size())) return;
  const std::size_t limit = response.cut_after ? std::min(*response.cut_after, response.body.size()) : response.body.size();
  // A chunk size of 0 sends everything in one piece. With a limit of 10 and chunks of 4 the pieces
  // are 4, 4 and 2, with pauses after the first two only.
  const std::size_t chunk = response.chunk_bytes == 0 ? limit : response.chunk_bytes;
  for (std::size_t sent = 0; sent < limit;) {
    const std::size_t piece = std::min(chunk, limit - sent);
    if (!send_all(fd, response.body.data() + sent, piece)) return;
    sent += piece;
    if (sent < limit && response.chunk_pause.count() > 0 && !pause(response.chunk_pause)) return;
  }
  ::shutdown(fd, SHUT_WR);
}

std::uint16_t refusing_port() {
  std::uint16_t port = 0;
  const int fd = make_listener(port);
  // Closing the listener frees the port just chosen, so connections to it are refused. Without a
  // listener the result is 0.
  if (fd >= 0) ::close(fd);
  return port;
}

}  // namespace tovren::testing
