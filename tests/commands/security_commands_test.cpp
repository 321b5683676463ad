// The security commands' own checks, without opening a workspace: the status
// by the files present and the deleted mark, refusals that come before any
// key is derived, the back-off after a malformed recovery key, and argument
// errors.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "app/application.h"
#include "commands/security.h"
#include "command_reply.h"
#include "infrastructure/durability/keymeta.h"
#include "temp_dir.h"

namespace tovren::commands {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;

using command_reply::failure;
using command_reply::Reply;
using command_reply::success;

// Writes a key file with both slots described but no real wrapped key, which is enough for the
// status check. The folder must exist already, because the stream does not create it. The stream
// is a temporary, so the file is closed and complete when the function returns.
void write_keymeta(const fs::path& folder) {
  durability::KeyMeta meta;
  meta.workspace_id.fill(3);
  meta.password_slot.kind = durability::kSlotKindPassword;
  meta.password_slot.algorithm = durability::kSlotAlgorithmArgon2id;
  meta.password_slot.memory_kib = durability::kMinMemoryKib;
  meta.password_slot.iterations = durability::kMinIterations;
  meta.password_slot.parallelism = durability::kMinParallelism;
  meta.recovery_slot.kind = durability::kSlotKindRecovery;
  meta.recovery_slot.algorithm = durability::kSlotAlgorithmRecoveryHkdf;
  const auto image = durability::write_keymeta_image(meta);
  std::ofstream(folder / "workspace.keymeta", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

struct SecurityCommands : ::testing::Test {
  // Declared before the application, so it is destroyed after it.
  testing::TempDir dir;
  std::shared_ptr<app::Application> application;

  void SetUp() override {
    auto context = app::generate_app_context();
    app::WorkspaceLocation location;
    location.app_data_root = dir / "data";
    location.product_folder = location.app_data_root / "Tovren";
    location.workspace_folder = location.product_folder / "workspace";
    location.database_path = location.workspace_folder / "workspace.db";
    // The workspace folder itself is left out, so a test starts uninitialized and can check that a
    // refused command did not create it.
    fs::create_directories(location.product_folder);
    app::Runtime::Options options;
    options.workers = 1;
    application = std::make_shared<app::Application>(std::move(*context), std::move(location), false,
                                                      std::make_unique<app::Runtime>(options));
  }
  void TearDown() override { application->shutdown(); }

  // Read back from the application because `SetUp` moved its own copy of the location into it.
  const fs::path& workspace() const { return application->location().workspace_folder; }

  Reply call(void (*body)(app::CommandRequest), std::string name, J args = nullptr) {
    return command_reply::call_body(application, body, std::move(name), std::move(args));
  }
};

TEST_F(SecurityCommands, StatusFollowsTheFilesAndTheDeletedMark) {
  // Used again below for the deleted mark, where the same body must come back although the files
  // are still there.
  const J uninitialized = {{"workspace", "uninitialized"}, {"recovery_kit_confirmed", false}};
  EXPECT_EQ(call(&security_status, "security_status"), success(uninitialized));
  fs::create_directories(workspace());
  write_keymeta(workspace());
  application->security_backend()->recovery_kit_confirmed = true;
  EXPECT_EQ(call(&security_status, "security_status"),
            success({{"workspace", "locked"}, {"recovery_kit_confirmed", true}}));
  application->security_backend()->deleted = true;
  // The mark wins over the files on disk, and it also hides the confirmed flag: that is still true
  // in the backend, yet the reply says false.
  EXPECT_EQ(call(&security_status, "security_status"), success(uninitialized));
  application->security_backend()->deleted = false;
  // A plain, unencrypted SQLite header: 15 characters and a NUL make the 16 header bytes, followed
  // by 100 filler bytes. The NUL is added separately because a literal converted to a string would
  // stop at it.
  std::ofstream(workspace() / "workspace.db") << std::string("SQLite format 3") + '\0' + std::string(100, 'x');
  EXPECT_EQ(call(&security_status, "security_status"), failure("WORKSPACE_UNSUPPORTED"));
  // Refused before anything: a workspace exists.
  EXPECT_EQ(call(&security_create_workspace, "security_create_workspace", {{"password", "long enough"}}),
            failure("WORKSPACE_UNSUPPORTED"));
}

TEST_F(SecurityCommands, RefusalsWithoutASession) {
  // Locking with nothing open is no error; it succeeds with null and leaves the session state as
  // it was.
  EXPECT_EQ(call(&security_lock, "security_lock"), success(nullptr));
  EXPECT_EQ(application->session_controller()->state(), app::SessionState::Uninitialized);
  EXPECT_EQ(call(&security_save_recovery_kit, "security_save_recovery_kit"), failure("BUSY"));
  EXPECT_EQ(call(&security_confirm_recovery_kit, "security_confirm_recovery_kit"), failure("BUSY"));
  EXPECT_EQ(call(&security_reissue_recovery_kit, "security_reissue_recovery_kit", {{"password", "whatever"}}),
            failure("BUSY"));
  // All three arguments are given and have the right types, so `BUSY` cannot be confused with an
  // argument error.
  EXPECT_EQ(call(&security_change_password, "security_change_password",
                 {{"currentPassword", "a password"}, {"newPassword", "another one"}, {"rotateKey", true}}),
            failure("BUSY"));
  // Five characters are too short. No workspace exists here, so the refusal comes from the
  // password policy and not from the check for an existing workspace.
  EXPECT_EQ(call(&security_create_workspace, "security_create_workspace", {{"password", "abcde"}}),
            failure("PASSWORD_POLICY"));
  EXPECT_FALSE(fs::exists(workspace() / "workspace.db"));
}

TEST_F(SecurityCommands, MalformedRecoveryKeyArmsTheBackOffWithoutTouchingTheDisk) {
  const struct {
    // The first two keys are one character shorter and one longer than 30; the third has 30
    // characters but consists of the letter O.
    std::string key;
  } malformed[] = {{std::string(29, 'A')}, {std::string(31, 'A')}, {std::string(30, 'O')}};
  for (const auto& c : malformed) {
    // Without this the second round would answer `THROTTLED` instead of `WRONG_SECRET`, because
    // the failure of the round before is still in force.
    application->security_backend()->failure_backoff.clear();
    EXPECT_EQ(call(&security_unlock_with_recovery_key, "security_unlock_with_recovery_key",
                   {{"recoveryKey", c.key}, {"newPassword", "new password"}}),
              failure("WRONG_SECRET"))
        << c.key;
    // A different command is throttled, so the back-off is shared between unlocking by password
    // and by recovery key.
    const Reply throttled = call(&security_unlock, "security_unlock", {{"password", "any password"}});
    EXPECT_EQ(throttled.value["code"], "THROTTLED");
    ASSERT_TRUE(throttled.value.contains("retry_after_ms"));
    // The reply gives the time that is left, which shrinks between the two calls, so a range is
    // checked instead of an exact value.
    EXPECT_GE(throttled.value["retry_after_ms"].get<std::uint64_t>(), 1U);
    EXPECT_LE(throttled.value["retry_after_ms"].get<std::uint64_t>(), 250U);
  }
  EXPECT_FALSE(fs::exists(workspace()));
  // The count was cleared at the start of the last round and its malformed key added one. The
  // throttled unlock did not add another.
  EXPECT_EQ(application->security_backend()->failure_backoff.failed_attempts, 1U);
}

TEST_F(SecurityCommands, AMissingArgumentIsTheShellsTextErrorAndTheSecretIsWiped) {
  auto promise = std::make_shared<std::promise<Reply>>();
  // `rotateKey` is the missing argument; both passwords are present, so the current one has
  // already been taken when the error arises.
  auto request = app::make_request("security_change_password", J{{"currentPassword", "secret words"}, {"newPassword", "x"}},
                                   [promise](app::ReplyKind kind, std::string text) {
                                     promise->set_value({kind, J::parse(text)});
                                   },
                                   application);
  // Keeps hold of the argument JSON, since the request itself is moved into the command on the
  // next line.
  auto arguments = request.arguments;
  security_change_password(std::move(request));
  const Reply reply = promise->get_future().get();
  EXPECT_EQ(reply.kind, app::ReplyKind::Failure);
  EXPECT_TRUE(reply.value.is_string());
  // "secret words" has 12 characters, and the same number of NULs stands in its place: the text is
  // overwritten at its full length, not removed or shortened.
  EXPECT_EQ((*arguments)["currentPassword"], std::string(12, '\0'));
}

}  // namespace
}  // namespace tovren::commands
