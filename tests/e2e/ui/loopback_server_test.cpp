// Tests of the headless host's loopback bridge over real sockets: the token,
// Host and Origin checks, the command envelope, assets, scripted dialog
// answers, the event stream and stopping with connections still open.
#include "platform/shell/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tovren::platform::shell {
namespace {

// Drives a real LoopbackServer over TCP with hand-written HTTP, so malformed requests can be sent
// as easily as good ones. The fixture starts a server for each test with handlers that record what
// reaches them, and builds the Host, Origin and cookie values from the port and token the server
// reports. Most tests send one request per connection through request() and then check the status,
// the body and the recorded calls. The event test holds a Client open instead, because its stream
// outlives a single answer. Handlers and test bodies share the records under one mutex.
class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // A receive that waits five seconds fails, which ends read_until() with what it has so far, so
    // a silent server cannot block the test run forever.
    timeval timeout{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~Client() { ::close(fd_); }
  // The destructor closes fd_, so a copy would close the same descriptor twice.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  // MSG_NOSIGNAL turns a write to a closed peer into a failed assertion; without it SIGPIPE would
  // end the whole test process.
  void send(std::string_view data) const { ASSERT_EQ(::send(fd_, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size())); }

  // Reads until `marker` appears or the peer closes.
  std::string read_until(std::string_view marker = {}) const {
    std::string out;
    char buffer[4096];
    // An empty marker means reading until the peer closes. With a marker the result may run past
    // it, since bytes arrive in blocks, and those extra bytes are not kept for the next call.
    while (marker.empty() || out.find(marker) == std::string::npos) {
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
  }

 private:
  int fd_;
  bool connected_ = false;
};

struct Served {
  std::mutex mutex;
  std::vector<std::optional<std::filesystem::path>> dialogs;
  std::vector<std::string> commands;
};

class LoopbackServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoopbackServer::Handlers handlers;
    handlers.asset = [](std::string_view path) -> std::optional<LoopbackServer::Asset> {
      if (path != "/index.html") return std::nullopt;
      const std::string_view page = "<div id=\"root\"></div>";
      return LoopbackServer::Asset{"text/html; charset=utf-8", {page.begin(), page.end()}};
    };
    // The name is recorded before the reply is sent, so a test that has its response can rely on
    // finding the command in served_.
    handlers.command = [this](std::string name, json::Json arguments, HeadlessHost::Reply reply) {
      {
        std::lock_guard lock(served_.mutex);
        served_.commands.push_back(name);
      }
      // Answer from another thread, as the gateway does.
      std::thread([name = std::move(name), arguments = std::move(arguments), reply = std::move(reply)] {
        if (name == "echo") {
          reply(true, json::dump(arguments));
        } else {
          reply(false, R"({"code":"WRONG_SECRET"})");
        }
      }).detach();
    };
    // An empty optional is recorded for a null answer, a path for an answer that names one.
    handlers.queue_dialog = [this](std::optional<std::filesystem::path> answer) {
      std::lock_guard lock(served_.mutex);
      served_.dialogs.push_back(std::move(answer));
    };
    auto started = LoopbackServer::start(std::move(handlers), "default-src 'self'");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a null
    // server_.
    ASSERT_TRUE(started.has_value());
    server_ = std::move(*started);
    host_ = "127.0.0.1:" + std::to_string(server_->port());
    origin_ = "http://" + host_;
    cookie_ = "tovren_token=" + server_->token();
  }

  // Opens a new connection for each call and reads to its end, so it suits only answers after
  // which the server closes.
  std::string request(const std::string& method, const std::string& target, const std::vector<std::string>& headers,
                      const std::string& body = {}) {
    Client client(server_->port());
    EXPECT_TRUE(client.connected());
    std::string text = method + " " + target + " HTTP/1.1\r\n";
    for (const auto& field : headers) text += field + "\r\n";
    // A POST states its length even when the body is empty, as "Content-Length: 0".
    if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    client.send(text);
    return client.read_until();
  }

  static int status_of(const std::string& response) {
    // In "HTTP/1.1 403 ..." the code is the three characters from offset 9, so 12 characters are
    // needed; a shorter or empty response gives 0.
    return response.size() >= 12 ? std::stoi(response.substr(9, 3)) : 0;
  }

  static std::string body_of(const std::string& response) {
    const auto at = response.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : response.substr(at + 4);
  }

  // The handlers write here through `this`. Members are destroyed in reverse order, so server_
  // goes first and this must stay declared above it.
  Served served_;
  std::unique_ptr<LoopbackServer> server_;
  std::string host_, origin_, cookie_;
};

TEST_F(LoopbackServerTest, AddressCarriesPortAndToken) {
  EXPECT_EQ(server_->address(), origin_ + "/?token=" + server_->token());
  EXPECT_EQ(server_->token().size(), 32u);
}

TEST_F(LoopbackServerTest, RefusesRequestsWithoutTokenOrWithForeignHostOrOrigin) {
  const std::string good_host = "Host: " + host_;
  const std::string good_cookie = "Cookie: " + cookie_;
  const std::string good_origin = "Origin: " + origin_;
  struct Case {
    const char* what;
    std::string method, target;
    std::vector<std::string> headers;
  };
  // Each case gets one thing wrong and keeps the rest valid, so a 403 points to that check.
  // "localhost" with the right port counts as foreign, although it names the same machine.
  const std::vector<Case> cases = {
      {"no token", "GET", "/index.html", {good_host}},
      {"wrong token", "GET", "/index.html", {good_host, "Cookie: tovren_token=00"}},
      {"entry with a wrong token", "GET", "/?token=00", {good_host}},
      {"no Host", "GET", "/index.html", {good_cookie}},
      {"foreign Host", "GET", "/index.html", {"Host: localhost:" + std::to_string(server_->port()), good_cookie}},
      {"foreign Origin", "POST", "/ipc/echo", {good_host, good_cookie, "Origin: http://example.test"}},
      {"command without Origin", "POST", "/ipc/echo", {good_host, good_cookie}},
      {"test control with the cookie only", "POST", "/test/dialog", {good_host, good_cookie, good_origin}},
  };
  for (const Case& c : cases) {
    const std::string response = request(c.method, c.target, c.headers, c.method == "POST" ? "{}" : "");
    EXPECT_EQ(status_of(response), 403) << c.what;
    EXPECT_EQ(body_of(response), "") << c.what;
  }
  std::lock_guard lock(served_.mutex);
  EXPECT_TRUE(served_.commands.empty());
  EXPECT_TRUE(served_.dialogs.empty());
}

TEST_F(LoopbackServerTest, EntryExchangesTheTokenForTheCookie) {
  // No cookie is sent: on the entry address the token in the query is enough.
  const std::string response = request("GET", "/?token=" + server_->token(), {"Host: " + host_});
  EXPECT_EQ(status_of(response), 302);
  EXPECT_NE(response.find("Location: /index.html\r\n"), std::string::npos);
  EXPECT_NE(response.find("Set-Cookie: " + cookie_ + "; HttpOnly; SameSite=Strict; Path=/\r\n"), std::string::npos);
}

TEST_F(LoopbackServerTest, ServesAssetsWithThePolicyAndNothingElse) {
  // The token cookie comes second here, so it must be found among other pairs.
  const std::string page = request("GET", "/index.html", {"Host: " + host_, "Cookie: a=b; " + cookie_});
  EXPECT_EQ(status_of(page), 200);
  EXPECT_NE(page.find("Content-Security-Policy: default-src 'self'\r\n"), std::string::npos);
  EXPECT_EQ(body_of(page), "<div id=\"root\"></div>");
  // Near misses of the one known path: nothing is shortened, completed or normalised, and "/"
  // without a token query is no entry.
  for (const char* path : {"/", "/index.htm", "/assets/x.js", "/index.html/"}) {
    const std::string missing = request("GET", path, {"Host: " + host_, "Cookie: " + cookie_});
    EXPECT_EQ(status_of(missing), 404) << path;
    EXPECT_EQ(body_of(missing), "") << path;
  }
}

TEST_F(LoopbackServerTest, CommandsAnswerWithTheEnvelope) {
  const std::vector<std::string> headers = {"Host: " + host_, "Cookie: " + cookie_, "Origin: " + origin_};
  EXPECT_EQ(body_of(request("POST", "/ipc/echo", headers, R"({"a":[1,"x"]})")), R"({"ok":{"a":[1,"x"]}})");
  EXPECT_EQ(body_of(request("POST", "/ipc/security_unlock", headers, R"({"password":"p"})")),
            R"({"error":{"code":"WRONG_SECRET"}})");
  // The command name is percent-decoded.
  request("POST", "/ipc/plugin%3Awindow%7Cclose", headers, "{}");
  {
    std::lock_guard lock(served_.mutex);
    ASSERT_EQ(served_.commands.size(), 3u);
    EXPECT_EQ(served_.commands[2], "plugin:window|close");
  }
  // Arguments must be a single JSON object without repeated keys; an array, a duplicate "a", plain
  // text and an empty body each fail.
  for (const char* body : {"[]", "{\"a\":1,\"a\":2}", "not json", ""}) {
    EXPECT_EQ(status_of(request("POST", "/ipc/echo", headers, body)), 400) << body;
  }
  EXPECT_EQ(status_of(request("POST", "/ipc/bad%zz", headers, "{}")), 400);
  EXPECT_EQ(status_of(request("GET", "/ipc/echo", headers)), 405);
}

TEST_F(LoopbackServerTest, DialogAnswersAreQueuedInOrder) {
  // Test controls take the token in their own header, with neither cookie nor Origin.
  const std::vector<std::string> headers = {"Host: " + host_, "X-Tovren-Token: " + server_->token()};
  EXPECT_EQ(status_of(request("POST", "/test/dialog", headers, R"({"answers":[{"path":"/tmp/kit.txt"},null]})")), 200);
  EXPECT_EQ(status_of(request("POST", "/test/dialog", headers, R"({"answers":[{"path":"relative.txt"}]})")), 400);
  std::lock_guard lock(served_.mutex);
  // Still two: the refused relative path queued nothing.
  ASSERT_EQ(served_.dialogs.size(), 2u);
  EXPECT_EQ(served_.dialogs[0], std::filesystem::path("/tmp/kit.txt"));
  EXPECT_FALSE(served_.dialogs[1].has_value());
}

TEST_F(LoopbackServerTest, MalformedRequestsAreRefusedBeforeAnyHandler) {
  const std::string oversized(LoopbackServer::kMaxHeadBytes + 10, 'a');
  // No cookie is sent, yet the answer is 413 and not 403, so the size limit applies before the
  // token check.
  EXPECT_EQ(status_of(request("GET", "/index.html", {"Host: " + host_, "X-Big: " + oversized})), 413);
  // A repeated Host is refused even when both values are equal and correct.
  EXPECT_EQ(status_of(request("GET", "/index.html", {"Host: " + host_, "Host: " + host_, "Cookie: " + cookie_})), 400);
  EXPECT_EQ(status_of(request("POST", "/ipc/echo",
                              {"Host: " + host_, "Cookie: " + cookie_, "Origin: " + origin_, "Transfer-Encoding: chunked"})),
            400);
}

TEST_F(LoopbackServerTest, EventsReachOpenStreamsAndStopEndsThem) {
  Client stream(server_->port());
  ASSERT_TRUE(stream.connected());
  stream.send("GET /events HTTP/1.1\r\nHost: " + host_ + "\r\nCookie: " + cookie_ + "\r\n\r\n");
  // Waiting for the opening comment line ensures the stream is established before the event is
  // emitted; an event sent earlier could miss it.
  EXPECT_NE(stream.read_until(": open\n\n").find("Content-Type: text/event-stream"), std::string::npos);
  server_->emit_event("update-progress", json::Json{{"received", 1}, {"total", 2}});
  EXPECT_NE(stream.read_until("\n\n").find("event: update-progress\ndata: {\"received\":1,\"total\":2}\n\n"),
            std::string::npos);
  // A client that sent nothing yet must not hold the stop up either.
  Client idle(server_->port());
  ASSERT_TRUE(idle.connected());
  server_->stop();
  EXPECT_EQ(stream.read_until(), "");
}

}  // namespace
}  // namespace tovren::platform::shell
