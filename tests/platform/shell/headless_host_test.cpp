// The headless host's line protocol, with command and close handlers of the
// test's own.
#include "platform/shell/headless_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tovren::platform::shell {
namespace {

using J = nlohmann::ordered_json;

std::vector<J> lines_of(const std::string& text) {
  std::vector<J> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(J::parse(line));
  return lines;
}

struct Harness {
  std::ostringstream out;
  HeadlessHost host{out};
  std::vector<std::thread> workers;
  int close_requests = 0;
  // What a close request does: true closes at once; false runs `later` on a
  // thread and then reports the attempt finished.
  bool grant_close = true;
  std::function<void()> later;

  Harness() {
    host.set_handlers(
        [this](std::string name, json::Json args, HeadlessHost::Reply reply) {
          // Answer on another thread, the second command first, to show that
          // answers are matched by id, not by order.
          workers.emplace_back([name, args, reply = std::move(reply)] {
            if (name == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (name == "fail") {
              reply(false, R"({"code":"X"})");
            } else {
              reply(true, json::dump(J{{"name", name}, {"args", args}}));
            }
          });
        },
        [this](std::function<void()> finished) {
          ++close_requests;
          if (grant_close) return true;
          workers.emplace_back([this, finished] {
            if (later) later();
            if (finished) finished();
          });
          return false;
        });
  }
  int run(const std::string& script) {
    std::istringstream in(script);
    const int status = host.run(in);
    for (auto& w : workers) w.join();
    return status;
  }
};

TEST(HeadlessHost, CommandsAnswerWithTheirIds) {
  Harness h;
  const int status = h.run(
      "{\"id\":1,\"cmd\":\"slow\",\"args\":{\"a\":1}}\n"
      "{\"id\":\"two\",\"cmd\":\"fail\"}\n");
  EXPECT_EQ(status, HeadlessHost::kExitClosed);
  auto lines = lines_of(h.out.str());
  ASSERT_EQ(lines.size(), 2U);
  auto one = std::find_if(lines.begin(), lines.end(), [](const J& l) { return l["id"] == 1; });
  auto two = std::find_if(lines.begin(), lines.end(), [](const J& l) { return l["id"] == "two"; });
  ASSERT_NE(one, lines.end());
  ASSERT_NE(two, lines.end());
  EXPECT_EQ((*one)["ok"], J::parse(R"({"name":"slow","args":{"a":1}})"));
  EXPECT_EQ((*two)["error"], J::parse(R"({"code":"X"})"));
  EXPECT_EQ(h.close_requests, 1);  // end of input requested the close
}

TEST(HeadlessHost, DialogAnswersAndInputErrors) {
  Harness h;
  h.run(
      "{\"dialog\":\"/tmp/a.xlsx\"}\n"
      "{\"dialog\":null}\n"
      "{\"dialog\":\"relative.xlsx\"}\n"
      "not json\n"
      "[1]\n"
      "{\"id\":1,\"cmd\":\"x\",\"id\":2}\n"
      "{\"cmd\":\"no id\"}\n"
      "{\"close\":false}\n"
      "\n");
  const auto lines = lines_of(h.out.str());
  std::vector<int> error_lines;
  for (const auto& l : lines) error_lines.push_back(l["input_error"]["line"].get<int>());
  EXPECT_EQ(error_lines, (std::vector<int>{3, 4, 5, 6, 7, 8}));
  DialogRequest request{.kind = DialogKind::OpenFile,
                        .filter_name = "Contacts",
                        .filter_name_arabic = "ملف جهات الاتصال",
                        .extension = "vcf",
                        .suggested_name = ""};
  auto first = h.host.dialogs().show(request);
  EXPECT_EQ(first.kind, DialogAnswer::Kind::Chosen);
  EXPECT_EQ(first.path, "/tmp/a.xlsx");
  EXPECT_EQ(h.host.dialogs().show(request).kind, DialogAnswer::Kind::Cancelled);
}

TEST(HeadlessHost, GrantedCloseEndsTheInput) {
  Harness h;
  const int status = h.run("{\"close\":true}\n{\"id\":1,\"cmd\":\"after\"}\n");
  EXPECT_EQ(status, HeadlessHost::kExitClosed);
  EXPECT_TRUE(h.out.str().empty());
  EXPECT_EQ(h.close_requests, 1);
}

TEST(HeadlessHost, RefusedCloseWritesItsEventAndContinues) {
  Harness h;
  h.grant_close = false;
  h.later = [&] { h.host.emit_event("workspace-close-blocked", J{{"code", "SESSION_BUSY"}}); };
  const int status = h.run("{\"close\":true}\n{\"id\":1,\"cmd\":\"after\"}\n");
  EXPECT_EQ(status, HeadlessHost::kExitCloseRefused);
  const auto lines = lines_of(h.out.str());
  ASSERT_EQ(lines.size(), 3U);
  // The close waits for its attempt to finish, so the event precedes the
  // next command's answer.
  EXPECT_EQ(json::dump(lines[0]), R"({"event":"workspace-close-blocked","payload":{"code":"SESSION_BUSY"}})");
  EXPECT_EQ(lines[1]["id"], 1);
  EXPECT_EQ(lines[2]["event"], "workspace-close-blocked");  // the end-of-input close
  EXPECT_EQ(h.close_requests, 2);
}

TEST(HeadlessHost, CloseThatCompletesElsewhereClosesTheWindow) {
  Harness h;
  h.grant_close = false;
  // The close thread succeeds and asks the window to close, which the host
  // grants through the handler (now granting).
  h.later = [&] {
    h.grant_close = true;
    EXPECT_TRUE(h.host.request_window_close());
  };
  const int status = h.run("{\"close\":true}\n");
  EXPECT_EQ(status, HeadlessHost::kExitClosed);
  EXPECT_FALSE(h.host.window_open());
  EXPECT_FALSE(h.host.request_window_close());
}

TEST(HeadlessHost, RunWaitsForTheCloseToReportBackAfterItClosedTheWindow) {
  // The close thread closes the window first and reports back afterwards;
  // its report touches the host, so the run must not end (and the host go
  // away) before it.
  Harness h;
  h.grant_close = false;
  std::atomic<bool> reported{false};
  h.later = [&] {
    h.grant_close = true;
    EXPECT_TRUE(h.host.request_window_close());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reported = true;
  };
  std::istringstream in("{\"close\":true}\n");
  const int status = h.host.run(in);
  EXPECT_TRUE(reported.load());
  for (auto& w : h.workers) w.join();
  EXPECT_EQ(status, HeadlessHost::kExitClosed);
}

TEST(HeadlessHost, AWindowClosedFromElsewhereEndsARunThatWaitsForInput) {
  // The input is a pipe nobody writes to: the run waits for it and must end
  // as soon as the window closes (an update install, the page's own close).
  Harness h;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::istringstream nothing_buffered;
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(h.host.request_window_close());
  });
  const int status = h.host.run(nothing_buffered, fds[0]);
  closer.join();
  EXPECT_EQ(status, HeadlessHost::kExitClosed);
  EXPECT_EQ(h.close_requests, 1);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace tovren::platform::shell
