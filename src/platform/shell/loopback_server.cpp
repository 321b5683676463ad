// The loopback HTTP bridge of the headless host. The request parser accepts
// only what the page and the tests send: one HTTP/1.1 request per connection,
// a bounded head, a Content-Length body (no chunked bodies), and refuses the
// rest before any handler runs.
#include "platform/shell/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include "platform/random.h"

namespace tovren::platform::shell {
namespace {

// Runs a small HTTP/1.1 server in which one thread accepts connections and a separate thread
// handles each of them. A connection's bytes pass through read_request into a Request; serve then
// checks host, origin and token before it picks the token entry, dialog control, a command, the
// event stream or an asset. Command replies may arrive on another thread and are handed back
// through a PendingReply. Event streams share a list of descriptors that emit_event writes to.
// Shutdown runs in a fixed order: stop the acceptor, shut the sockets down, join the connection
// threads, and only then close descriptors.
constexpr std::string_view kCookieName = "tovren_token";
constexpr std::string_view kTokenHeader = "x-tovren-token";

struct Request {
  std::string method;
  std::string path;   // the target before "?"
  std::string query;  // after "?", without it
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The comparison takes the same time wherever the first difference lies, so timing does not reveal
// how much of a guess matched. Only the length is compared openly. A missing cookie or header
// arrives as an empty string and fails on size against the 32-character token.
bool equal_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
    // by default end the whole process. A send may take only part of the data, so the loop drops
    // what went out and sends the rest.
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::string status_text(int status) {
  switch (status) {
    case 200: return "200 OK";
    case 302: return "302 Found";
    case 400: return "400 Bad Request";
    case 403: return "403 Forbidden";
    case 404: return "404 Not Found";
    case 405: return "405 Method Not Allowed";
    case 413: return "413 Content Too Large";
    default: return "500 Internal Server Error";
  }
}

// Header values are written as given, so callers must pass text without line breaks.
// Content-Length is sent for an empty body too, as 0, so the peer knows that nothing follows the
// head.
void send_response(int fd, int status, std::vector<std::pair<std::string, std::string>> headers = {},
                   std::string_view body = {}) {
  std::string head = "HTTP/1.1 " + status_text(status) + "\r\n";
  std::array<char, 24> digits{};
  const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), body.size());
  head += "Content-Length: " + std::string(digits.data(), ec == std::errc() ? end : digits.data()) + "\r\n";
  head += "Connection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  if (send_all(fd, head)) send_all(fd, body);
}

// Reads one request. A missing or malformed request gives the status to answer.
std::expected<Request, int> read_request(int fd) {
  std::string data;
  std::size_t head_end = std::string::npos;
  std::array<char, 4096> buffer{};
  while (head_end == std::string::npos) {
    // This bounds the data gathered while no blank line has been seen. One more read of up to 4096
    // bytes may still pass the limit, so the position of the head's end is checked again after the
    // loop: with 16000 bytes held, a read could place it at 17000, which gives 413.
    if (data.size() > LoopbackServer::kMaxHeadBytes) return std::unexpected(413);
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::unexpected(0);
    data.append(buffer.data(), static_cast<std::size_t>(got));
    // The search restarts at the beginning because the four-byte separator may be split across two
    // reads.
    head_end = data.find("\r\n\r\n");
  }
  if (head_end > LoopbackServer::kMaxHeadBytes) return std::unexpected(413);

  Request request;
  std::string_view head(data.data(), head_end);
  const std::size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  const std::size_t sp1 = line.find(' ');
  // If there is no first space, npos carries over and the next check refuses the line. For "GET /
  // HTTP/1.1", sp1 is 3 and sp2 is 5, so the target is the one character at 4. An extra space ends
  // up in the version part and gives 400.
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.substr(sp2 + 1) != "HTTP/1.1") return std::unexpected(400);
  request.method = std::string(line.substr(0, sp1));
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (target.empty() || target.front() != '/') return std::unexpected(400);
  const std::size_t question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));

  // A request line without any header fields leaves line_end at npos, and the field loop is
  // skipped.
  std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
  while (!rest.empty()) {
    const std::size_t next = rest.find("\r\n");
    const std::string_view field = rest.substr(0, next);
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 2);
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::unexpected(400);
    std::string name = lowered(field.substr(0, colon));
    // A repeated field could mean two different things to two readers.
    if (!request.headers.emplace(std::move(name), std::string(trimmed(field.substr(colon + 1)))).second) {
      return std::unexpected(400);
    }
  }
  if (request.headers.contains("transfer-encoding")) return std::unexpected(400);

  std::size_t length = 0;
  if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
    const std::string& text = it->second;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
    // Checking ptr refuses trailing characters: "12x" parses as 12 but stops at the x. Empty text,
    // a sign and a number too large for size_t also give 400, while a valid number above the body
    // limit gives 413.
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::unexpected(400);
    if (length > LoopbackServer::kMaxBodyBytes) return std::unexpected(413);
  }
  // The reads for the head may already have taken in part of the body. More bytes than announced,
  // such as a second request sent in the same go, are refused; without a Content-Length the
  // permitted length is 0.
  request.body = data.substr(head_end + 4);
  if (request.body.size() > length) return std::unexpected(400);
  while (request.body.size() < length) {
    // The read is capped at what is still missing, so the body can never grow past length.
    const ssize_t got = ::recv(fd, buffer.data(), std::min(buffer.size(), length - request.body.size()), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::unexpected(0);
    request.body.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return request;
}

// Returns the value of the first cookie with this name, or an empty string. From "a=1;
// tovren_token=xy" the first round skips "a=1", the second trims the leading space and returns
// "xy". Only the first "=" splits a pair, so a value may contain more of them.
std::string cookie_value(const Request& request, std::string_view name) {
  auto it = request.headers.find("cookie");
  if (it == request.headers.end()) return {};
  std::string_view cookies = it->second;
  while (!cookies.empty()) {
    const std::size_t semi = cookies.find(';');
    std::string_view pair = trimmed(cookies.substr(0, semi));
    cookies = semi == std::string_view::npos ? std::string_view() : cookies.substr(semi + 1);
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
  }
  return {};
}

std::string header(const Request& request, const std::string& name) {
  auto it = request.headers.find(name);
  return it == request.headers.end() ? std::string() : it->second;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX pairs and leaves everything else alone, "+" included. "%41" gives 4 * 16 + 1 = 65,
// the letter A. A cut-off or non-hexadecimal escape makes the whole text invalid.
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// Writes two lower-case digits per byte, high half first: 0xa7 becomes "a7", and the 16 token
// bytes become 32 characters. None of them needs escaping in a URL or a cookie.
std::string hex_token(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0f];
  }
  return out;
}

// One command's answer, handed from the replying thread to the connection.
struct PendingReply {
  std::mutex mutex;
  std::condition_variable ready;
  // Set under the mutex by the first reply; later replies see it and are ignored.
  bool answered = false;
  bool ok = false;
  std::string body;
};

}  // namespace

// The descriptor stays open until the thread has been joined. The thread sets finished as its last
// step, which tells reap_finished that a join will not wait for long.
struct LoopbackServer::Connection {
  int fd = -1;
  std::thread thread;
  std::atomic<bool> finished{false};
};

std::expected<std::unique_ptr<LoopbackServer>, ShellError> LoopbackServer::start(Handlers handlers,
                                                                                 std::string content_security_policy) {
  // The token is drawn before any descriptor is opened, so a failure here leaves nothing to close.
  auto token_bytes = random_bytes<16>();
  if (!token_bytes) return std::unexpected(ShellError{"the loopback bridge could not draw its token", {}});

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(ShellError{"the loopback bridge could not open a socket", {std::strerror(errno)}});
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 lets the kernel pick a free port; getsockname then writes the chosen one back into
  // address, from where it reaches the constructor.
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 32) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // The text is taken before close, which may itself change errno.
    const std::string cause = std::strerror(errno);
    ::close(fd);
    return std::unexpected(ShellError{"the loopback bridge could not listen on 127.0.0.1", {cause}});
  }
  std::array<int, 2> wake{};
  if (::pipe2(wake.data(), O_CLOEXEC) != 0) {
    const std::string cause = std::strerror(errno);
    ::close(fd);
    return std::unexpected(ShellError{"the loopback bridge could not create its wake pipe", {cause}});
  }
  // From here on the server owns the three descriptors, and stop() closes them.
  std::unique_ptr<LoopbackServer> server(new LoopbackServer(std::move(handlers), std::move(content_security_policy), fd,
                                                            wake[0], wake[1], ntohs(address.sin_port),
                                                            hex_token(*token_bytes)));
  // Wipes the raw bytes now that the server holds the token in hexadecimal form.
  OPENSSL_cleanse(token_bytes->data(), token_bytes->size());
  // The thread starts only after construction is complete. The raw pointer stays valid when the
  // unique_ptr is moved out, and the destructor joins the thread through stop().
  server->acceptor_ = std::thread([raw = server.get()] { raw->accept_loop(); });
  return server;
}

LoopbackServer::LoopbackServer(Handlers handlers, std::string csp, int listen_fd, int wake_read, int wake_write,
                               std::uint16_t port, std::string token)
    : handlers_(std::move(handlers)),
      csp_(std::move(csp)),
      listen_fd_(listen_fd),
      wake_read_(wake_read),
      wake_write_(wake_write),
      port_(port),
      token_(std::move(token)) {}

LoopbackServer::~LoopbackServer() { stop(); }

std::string LoopbackServer::address() const {
  std::array<char, 8> digits{};
  const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), port_);
  return "http://127.0.0.1:" + std::string(digits.data(), ec == std::errc() ? end : digits.data()) +
         "/?token=" + token_;
}

void LoopbackServer::stop() {
  // Only the first call does the work, so the destructor may follow an explicit stop() without
  // closing a descriptor twice.
  if (stopping_.exchange(true)) return;
  const char byte = 0;
  // The byte wakes the acceptor from poll at once instead of after its timeout. Joining it first
  // means that no connection can be added while the list is being emptied.
  [[maybe_unused]] const ssize_t woke = ::write(wake_write_, &byte, 1);
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(connections_mutex_);
    // Shutting the sockets down releases threads blocked in recv, send or poll; without it the
    // joins below could wait for the peers.
    for (Connection& connection : connections_) ::shutdown(connection.fd, SHUT_RDWR);
  }
  for (Connection& connection : connections_) {
    if (connection.thread.joinable()) connection.thread.join();
    ::close(connection.fd);
  }
  connections_.clear();
  ::close(listen_fd_);
  ::close(wake_read_);
  ::close(wake_write_);
}

void LoopbackServer::reap_finished() {
  std::lock_guard lock(connections_mutex_);
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (it->finished.load()) {
      it->thread.join();
      ::close(it->fd);
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void LoopbackServer::accept_loop() {
  while (!stopping_.load()) {
    std::array<pollfd, 2> fds{{{listen_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}}};
    // The timeout makes finished connections get reaped about once a second even when nobody
    // connects.
    const int ready = ::poll(fds.data(), fds.size(), 1000);
    reap_finished();
    if (ready < 0 && errno != EINTR) return;
    if (stopping_.load() || (fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Ten seconds for each blocking call. A silent peer makes read_request give up without an
    // answer, and an event stream whose peer stops reading makes send_all fail, so that emit_event
    // drops it.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    std::lock_guard lock(connections_mutex_);
    // Open event streams count towards the limit. A connection above it is closed without an
    // answer.
    if (connections_.size() >= kMaxConnections) {
      ::close(fd);
      continue;
    }
    // A std::list keeps its elements in place, so the reference captured by the thread survives
    // the adding and erasing of other connections. The descriptor is set before the thread starts
    // and reads it.
    Connection& connection = connections_.emplace_back();
    connection.fd = fd;
    connection.thread = std::thread([this, &connection] {
      serve(connection);
      // The peer sees the end of the response now; the descriptor itself is
      // closed by the accepting thread once this thread is joined, so that
      // stop() never touches a number that was closed and reused.
      ::shutdown(connection.fd, SHUT_RDWR);
      connection.finished.store(true);
    });
  }
}

void LoopbackServer::serve(Connection& connection) {
  const int fd = connection.fd;
  auto parsed = read_request(fd);
  if (!parsed) {
    if (parsed.error() != 0) send_response(fd, parsed.error());
    return;
  }
  const Request& request = *parsed;
  std::array<char, 8> digits{};
  const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), port_);
  const std::string own_host = "127.0.0.1:" + std::string(digits.data(), ec == std::errc() ? end : digits.data());
  const std::string own_origin = "http://" + own_host;
  const std::string origin = header(request, "origin");
  if (header(request, "host") != own_host || (request.headers.contains("origin") && origin != own_origin)) {
    send_response(fd, 403);
    return;
  }

  // The entry: exchanges the printed token for the session cookie.
  if (request.method == "GET" && request.path == "/" && request.query.starts_with("token=")) {
    // Skips the 6 characters of "token=" and compares all the rest, so a further query parameter
    // after the token gives 403.
    if (!equal_secret(std::string_view(request.query).substr(6), token_)) {
      send_response(fd, 403);
      return;
    }
    // The redirect takes the token out of the page's address. HttpOnly keeps scripts from reading
    // the cookie, and SameSite=Strict keeps browsers from sending it with requests that other
    // sites start.
    send_response(fd, 302,
                  {{"Location", "/index.html"},
                   {"Set-Cookie", std::string(kCookieName) + "=" + token_ + "; HttpOnly; SameSite=Strict; Path=/"}});
    return;
  }

  const std::string header_token = header(request, std::string(kTokenHeader));
  if (request.path == "/test/dialog") {
    // Test control takes the token in its header only, never from the page's cookie.
    if (!equal_secret(header_token, token_)) {
      send_response(fd, 403);
      return;
    }
    if (request.method != "POST") {
      send_response(fd, 405);
      return;
    }
    auto body = json::parse_strict(request.body, json::ParseLimits{kMaxBodyBytes});
    if (!body || !body->is_object() || !body->contains("answers") || !(*body)["answers"].is_array()) {
      send_response(fd, 400);
      return;
    }
    // The answers are collected first and queued only when all are valid, so a 400 leaves the
    // dialog queue unchanged.
    std::vector<std::optional<std::filesystem::path>> answers;
    for (const auto& answer : (*body)["answers"]) {
      if (answer.is_null()) {
        answers.emplace_back(std::nullopt);
      } else if (answer.is_object() && answer.contains("path") && answer["path"].is_string() &&
                 std::filesystem::path(answer["path"].get<std::string>()).is_absolute()) {
        answers.emplace_back(std::filesystem::path(answer["path"].get<std::string>()));
      } else {
        send_response(fd, 400);
        return;
      }
    }
    for (auto& answer : answers) handlers_.queue_dialog(std::move(answer));
    send_response(fd, 200, {{"Content-Type", "application/json"}}, "{}");
    return;
  }

  if (!equal_secret(cookie_value(request, kCookieName), token_) && !equal_secret(header_token, token_)) {
    send_response(fd, 403);
    return;
  }

  if (request.path.starts_with("/ipc/")) {
    if (request.method != "POST") {
      send_response(fd, 405);
      return;
    }
    if (origin.empty()) {  // a page's POST always names its origin
      send_response(fd, 403);
      return;
    }
    // Drops the 5 characters of "/ipc/" and decodes the rest: "/ipc/a%2Eb" names the command
    // "a.b".
    auto name = percent_decoded(std::string_view(request.path).substr(5));
    auto arguments = json::parse_strict(request.body, json::ParseLimits{kMaxBodyBytes});
    if (!name || name->empty() || !arguments || !arguments->is_object()) {
      send_response(fd, 400);
      return;
    }
    // Shared with the reply callback, so a reply that comes after this thread has left still finds
    // valid memory.
    auto pending = std::make_shared<PendingReply>();
    handlers_.command(std::move(*name), std::move(*arguments), [pending](bool ok, std::string body) {
      std::lock_guard lock(pending->mutex);
      if (pending->answered) return;
      pending->answered = true;
      pending->ok = ok;
      pending->body = std::move(body);
      pending->ready.notify_all();
    });
    // Locked only after the command call, because a handler may reply before it returns and the
    // callback takes the same mutex. stop() does not signal the condition, so the wait wakes every
    // 100 ms to look at stopping_.
    std::unique_lock lock(pending->mutex);
    while (!pending->answered && !stopping_.load()) pending->ready.wait_for(lock, std::chrono::milliseconds(100));
    if (!pending->answered) return;
    // The reply body is inserted unchanged and must therefore already be JSON text.
    const std::string envelope = std::string(pending->ok ? "{\"ok\":" : "{\"error\":") + pending->body + "}";
    lock.unlock();
    send_response(fd, 200, {{"Content-Type", "application/json"}}, envelope);
    return;
  }

  if (request.method != "GET") {
    send_response(fd, 405);
    return;
  }

  if (request.path == "/events") {
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "Connection: keep-alive\r\n\r\n: open\n\n";
    {
      // Holding the lock over both steps guarantees that the response head goes out before the
      // first event.
      std::lock_guard lock(streams_mutex_);
      if (!send_all(fd, head)) return;
      streams_.push_back(fd);
    }
    // The stream stays open until the peer goes away or the server stops;
    // events are written by emit_event. The socket is closed only after it
    // left the stream list.
    while (!stopping_.load()) {
      pollfd peer{fd, POLLIN | POLLRDHUP, 0};
      const int ready = ::poll(&peer, 1, 250);
      // Anything the client sends also ends the stream, as no input is expected after the request.
      if (ready > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLIN)) != 0) break;
    }
    std::lock_guard lock(streams_mutex_);
    // Must happen before this thread ends, so that emit_event never writes to a descriptor that
    // has been closed. If emit_event has already removed it, nothing is erased.
    std::erase(streams_, fd);
    return;
  }

  // The path is passed on without percent-decoding, and an unset asset handler answers like an
  // unknown path.
  auto asset = handlers_.asset ? handlers_.asset(request.path) : std::nullopt;
  if (!asset) {
    send_response(fd, 404);
    return;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size());
  send_response(fd, 200,
                {{"Content-Type", std::string(asset->content_type)}, {"Content-Security-Policy", csp_}}, bytes);
}

void LoopbackServer::emit_event(std::string_view name, const json::Json& payload) {
  const std::string message = "event: " + std::string(name) + "\ndata: " + json::dump(payload) + "\n\n";
  // The lock is held over all sends, so events from two threads cannot mix within a stream. A
  // stream that fails is only taken off the list; its connection thread still owns the socket.
  std::lock_guard lock(streams_mutex_);
  for (auto it = streams_.begin(); it != streams_.end();) {
    if (send_all(*it, message)) {
      ++it;
    } else {
      it = streams_.erase(it);
    }
  }
}

}  // namespace tovren::platform::shell
