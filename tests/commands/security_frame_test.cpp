// The secure command frame: one secure command at a time, BUSY without
// waiting, INTERNAL once poisoned, secret arguments taken out of the JSON,
// the argument error text and the reply shapes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "app/application.h"
#include "commands/security_frame.h"

namespace tovren::commands {
namespace {

using J = nlohmann::ordered_json;

// Keeps the reply as raw text, so the tests compare the exact JSON including the order of its
// members.
struct Reply {
  app::ReplyKind kind;
  std::string text;
};

std::shared_ptr<app::Application> make_app() {
  auto context = app::generate_app_context();
  app::WorkspaceLocation location;
  location.app_data_root = "/nonexistent-frame-test";
  location.product_folder = location.app_data_root / "Tovren";
  location.workspace_folder = location.product_folder / "workspace";
  location.database_path = location.workspace_folder / "workspace.db";
  app::Runtime::Options options;
  options.workers = 1;
  return std::make_shared<app::Application>(std::move(*context), std::move(location), false,
                                            std::make_unique<app::Runtime>(options));
}

struct FrameFixture : ::testing::Test {
  // A new application for each test, so a lock poisoned in one test does not reach the next.
  std::shared_ptr<app::Application> application = make_app();
  void TearDown() override { application->shutdown(); }

  // Returns a future instead of waiting, because one test needs two commands in flight. A body
  // that captures locals by reference requires the test to collect the reply before those locals
  // end.
  std::future<Reply> run(SecureBody body, J args = nullptr) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    auto request = app::make_request("security_test", std::move(args),
                                     [promise](app::ReplyKind kind, std::string text) {
                                       promise->set_value({kind, std::move(text)});
                                     },
                                     application);
    run_secure_command(std::move(request), std::move(body));
    return future;
  }
};

TEST_F(FrameFixture, SecondCommandAnswersBusyAtOnceWhileTheFirstHoldsTheLock) {
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false;
  bool release = false;
  // This body stays inside the frame until `release` is set. Waiting on the condition variable
  // gives up `mutex`, which lets the test thread read `entered` and later set `release`.
  auto first = run([&](SecureCall&) -> SecureResult {
    std::unique_lock lock(mutex);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return J("first");
  });
  {
    std::unique_lock lock(mutex);
    // The second command may be sent only after the first body has been entered; otherwise the
    // second could get the frame first and no `BUSY` would appear.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
  }
  std::atomic<bool> second_ran{false};
  auto second = run([&](SecureCall&) -> SecureResult {
    second_ran = true;
    return J(nullptr);
  });
  // `release` is still false here, so a frame that waited for the lock would not answer. The time
  // limit turns that into a failed test instead of a hang.
  ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const Reply busy = second.get();
  EXPECT_EQ(busy.kind, app::ReplyKind::Failure);
  EXPECT_EQ(busy.text, R"({"code":"BUSY"})");
  EXPECT_FALSE(second_ran);
  {
    // Changed under the mutex, so the waiting body cannot miss the notification between testing
    // the flag and going to sleep.
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  const Reply done = first.get();
  EXPECT_EQ(done.kind, app::ReplyKind::Success);
  EXPECT_EQ(done.text, R"("first")");
}

TEST_F(FrameFixture, AThrowingBodyPoisonsTheLockForEveryLaterCommand) {
  // The caller gets the bare code; the exception's own text does not appear in the reply.
  const Reply thrown = run([](SecureCall&) -> SecureResult { throw std::runtime_error("boom"); }).get();
  EXPECT_EQ(thrown.kind, app::ReplyKind::Failure);
  EXPECT_EQ(thrown.text, R"({"code":"INTERNAL"})");
  std::atomic<bool> ran{false};
  const Reply later = run([&](SecureCall&) -> SecureResult {
                        ran = true;
                        return J(nullptr);
                      }).get();
  // This body would have succeeded. It is not run, and the answer is `INTERNAL` and not `BUSY`,
  // because the lock is poisoned and no longer merely held.
  EXPECT_EQ(later.text, R"({"code":"INTERNAL"})");
  EXPECT_FALSE(ran);
}

TEST_F(FrameFixture, ErrorsCarryTheDelayOnlyWhenThrottled) {
  const Reply throttled =
      run([](SecureCall&) -> SecureResult {
        // The delay of 250 reappears as `retry_after_ms`. The second error below has an empty
        // delay, and its reply leaves the member out instead of writing null.
        return std::unexpected(app::SecurityCommandError{domain::SecurityErrorKind::Throttled, 250});
      }).get();
  EXPECT_EQ(throttled.text, R"({"code":"THROTTLED","retry_after_ms":250})");
  const Reply wrong = run([](SecureCall&) -> SecureResult {
                        return std::unexpected(app::SecurityCommandError{domain::SecurityErrorKind::WrongSecret, {}});
                      }).get();
  EXPECT_EQ(wrong.text, R"({"code":"WRONG_SECRET"})");
}

TEST_F(FrameFixture, ATaskTheRuntimeNoLongerRunsAnswersInternal) {
  // Stopped before the command is sent, so the body has nowhere to run; the caller must still
  // receive a reply.
  application->runtime().shutdown();
  std::atomic<bool> ran{false};
  const Reply reply = run([&](SecureCall&) -> SecureResult {
                        ran = true;
                        return J(nullptr);
                      }).get();
  EXPECT_EQ(reply.text, R"({"code":"INTERNAL"})");
  EXPECT_FALSE(ran);
}

TEST(SecretArguments, TakenIntoABufferAndOverwrittenInTheArguments) {
  auto request = app::make_request("security_unlock", J{{"password", "correct horse"}, {"rotateKey", true}},
                                   [](app::ReplyKind, std::string) {}, nullptr);
  auto secret = take_secret_argument(request, "password");
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->text(), "correct horse");
  // "correct horse" has 13 characters, each replaced by a NUL. The buffer compared above is a
  // separate copy and is not affected.
  EXPECT_EQ(request.args()["password"], std::string(13, '\0'));
  // A value that is not text and a name that is absent both give an empty result. The failed take
  // leaves `rotateKey` intact, as the read of it below shows.
  EXPECT_FALSE(take_secret_argument(request, "rotateKey"));
  EXPECT_FALSE(take_secret_argument(request, "missing"));
  // Compared with a full optional, so that a present `false` would not pass as merely present.
  EXPECT_EQ(bool_argument(request, "rotateKey"), std::optional<bool>(true));
  EXPECT_FALSE(bool_argument(request, "password"));

  // At the limit the text is taken whole; past it, as its first bytes up to
  // one past the limit, so that every use sees it over the limit (a policy
  // breach, a wrong secret), never an argument that does not decode. The
  // arguments' copy is overwritten whole either way.
  for (const std::size_t length : {kSecretTextLimit, kSecretTextLimit + 1, 3 * kSecretTextLimit}) {
    SCOPED_TRACE(length);
    std::string text(length, 'p');
    // A distinct first character makes the comparison fail if the text were taken from anywhere
    // but its beginning.
    text[0] = 'q';
    auto long_request = app::make_request("security_unlock", J{{"password", text}},
                                          [](app::ReplyKind, std::string) {}, nullptr);
    auto taken = take_secret_argument(long_request, "password");
    ASSERT_TRUE(taken);
    // `substr` stops at the end of the text, so the first two lengths are expected whole, and the
    // third, three times the limit, is expected as its first limit + 1 bytes.
    EXPECT_EQ(taken->text(), text.substr(0, kSecretTextLimit + 1));
    EXPECT_EQ(taken->size() > kSecretTextLimit, length > kSecretTextLimit);
    // The wipe covers the original length, including the part of an overlong text that was not
    // taken.
    EXPECT_EQ(long_request.args()["password"], std::string(length, '\0'));
  }
}

TEST(SecretArguments, ArgumentErrorIsAPlainText) {
  // The text has to parse as JSON, because it is sent as the reply itself. Of its wording, only
  // the argument's name is checked.
  const J parsed = J::parse(argument_error_text("security_unlock", "password"));
  ASSERT_TRUE(parsed.is_string());
  EXPECT_NE(parsed.get<std::string>().find("password"), std::string::npos);
}

TEST(SecureReplies, ShapesAndMemberOrder) {
  // The view takes just the label and the time, and its `recovery_key` member is written as null.
  EXPECT_EQ(json::dump(recovery_kit_view_json("Tovren workspace", "2026-12-15T21:30:05")),
            R"({"recovery_key":null,"workspace_label":"Tovren workspace","created_at":"2026-12-15T21:30:05"})");
  EXPECT_EQ(json::dump(security_state_json("locked", false)), R"({"workspace":"locked","recovery_kit_confirmed":false})");
  EXPECT_EQ(json::dump(saved_kit_json(std::string("kit.txt"))), R"({"file_name":"kit.txt"})");
  // Without a saved file the whole reply is null, not an object with a null name.
  EXPECT_EQ(json::dump(saved_kit_json(std::nullopt)), "null");
}

}  // namespace
}  // namespace tovren::commands
