// A real window: the page is served over the "tovren://" scheme with its
// content-security policy (an inline script is refused), invokes commands
// through the bridge (a success and a rejection with the failure value),
// follows an event, and the window closes through the close hook. Skips
// itself when there is no display.
#include "platform/shell/gtk_shell.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

namespace tovren::platform::shell {
namespace {

using J = nlohmann::ordered_json;

constexpr std::string_view kPage =
    "<!doctype html><html><head><title>T</title></head><body>"
    "<script src=\"/app.js\"></script><script>window.__inline = 1;</script></body></html>";
constexpr std::string_view kScript = R"JS((async () => {
  const t = window.__TOVREN__;
  const pong = await t.invoke("ping", { n: 1 });
  let rejected = null;
  try { await t.invoke("fail", null); } catch (e) { rejected = e; }
  t.listen("evt", (e) => { t.invoke("got-event", e.payload); });
  await t.invoke("report", { pong, rejected, inline: typeof window.__inline, title: document.title });
})();)JS";

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(GtkShell, PageBridgeEventsAndClose) {
  static const std::array<EmbeddedAsset, 2> assets = {{
      {"/index.html", "text/html; charset=utf-8", bytes(kPage)},
      {"/app.js", "text/javascript", bytes(kScript)},
  }};
  J report;
  J event_payload;
  std::atomic<bool> setup_called{false};
  std::atomic<bool> done{false};
  int close_requests = 0;
  GtkShell* shell_ptr = nullptr;

  GtkShell::Config config;
  config.window = WindowSpec{"main", "Tovren", "index.html", 1280, 800, 1024, 680};
  config.content_security_policy = "default-src 'self'";
  config.assets = assets;
  config.on_setup = [&] { setup_called = true; };
  config.on_command = [&](std::string name, json::Json args, GtkShell::Reply reply) {
    if (name == "ping") {
      reply(true, json::dump(J{{"pong", args["n"]}}));
    } else if (name == "fail") {
      reply(false, R"({"code":"NOPE"})");
    } else if (name == "report") {
      report = args;
      reply(true, "null");
      shell_ptr->emit_event("evt", J{{"x", 1}});
    } else if (name == "got-event") {
      event_payload = args;
      reply(true, "null");
      done = true;
      EXPECT_TRUE(shell_ptr->request_window_close("main"));
    } else {
      reply(false, "\"unknown\"");
    }
  };
  config.on_close_requested = [&](std::string_view label) {
    EXPECT_EQ(label, "main");
    ++close_requests;
    return true;
  };
  config.on_exit_requested = [](int) { return true; };

  auto shell = GtkShell::create(std::move(config));
  if (!shell) GTEST_SKIP() << "no display: " << shell.error().message;
  shell_ptr = shell->get();
  EXPECT_FALSE((*shell)->window_exists("main"));

  // A watchdog closes the window if the page never finishes.
  std::mutex mutex;
  std::condition_variable cv;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return finished; })) {
      shell_ptr->request_window_close("main");
    }
  });
  (*shell)->run();
  {
    std::lock_guard lock(mutex);
    finished = true;
  }
  cv.notify_all();
  watchdog.join();

  EXPECT_TRUE(setup_called);
  ASSERT_TRUE(done) << "the page did not complete its script";
  // The page's object keys arrive in the engine's order: compare unordered.
  EXPECT_EQ(nlohmann::json::parse(json::dump(report)),
            nlohmann::json::parse(R"({"pong":{"pong":1},"rejected":{"code":"NOPE"},"inline":"undefined","title":"T"})"));
  EXPECT_EQ(event_payload, J::parse(R"({"x":1})"));
  EXPECT_EQ(close_requests, 1);
  EXPECT_FALSE((*shell)->window_exists("main"));
}

}  // namespace
}  // namespace tovren::platform::shell
