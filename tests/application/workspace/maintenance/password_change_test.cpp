// The password change as the security commands call it: a wrong current
// password, the password policy, a reissue that keeps the password and the
// database file, and a change with rotation; the new kit waits in the
// backend and is never part of the result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/security_backend.h"
#include "app/session_controller.h"
#include "application/workspace/maintenance/password_change.h"
#include "file_contents.h"
#include "maintenance_fixture.h"

namespace tovren::keys::maintenance::test {
namespace {

// Copies the text range by range, zero bytes included, so two snapshots of a binary database
// compare equal with == only when every byte and the length agree.
std::vector<char> file_bytes(const fs::path& path) {
  const std::string text = tovren::testing::whole_file_text(path);
  return {text.begin(), text.end()};
}

class PasswordChangeTest : public MaintenanceFixture {
 protected:
  // The base SetUp has to run first: it opens the session whose cell_ is installed here. The
  // controller wants begin_open before install_open, and the admission gate and the install get
  // the same epoch. The fixture and the controller then share one connection cell.
  void SetUp() override {
    MaintenanceFixture::SetUp();
    controller_ = app::SessionController::create();
    const auto epoch = app::next_session_epoch();
    ASSERT_TRUE(controller_->begin_open().has_value());
    ASSERT_TRUE(controller_->install_open(
        std::make_shared<app::OpenWorkspace>(app::AdmissionGate::create(*epoch), cell_), layout_.db, *epoch));
    backend_ = std::make_unique<app::SecurityBackend>(layout_.db, controller_, true);
  }

  // An empty `next` keeps the current password, so (old, nullopt, false) is a plain reissue and
  // (old, new, true) a change with a new database key. The secrets are passed as views, which the
  // callers' literals outlive.
  std::expected<IssuedKit, app::SecurityCommandError> change(std::string_view current,
                                                              std::optional<std::string_view> next, bool rotate) {
    std::optional<std::span<const std::uint8_t>> next_bytes;
    if (next) next_bytes = bytes_of(*next);
    return change_password_rotate(*backend_, WorkspaceSecret::password(bytes_of(current)), next_bytes, rotate);
  }

  std::shared_ptr<app::SessionController> controller_;
  std::unique_ptr<app::SecurityBackend> backend_;
};

TEST_F(PasswordChangeTest, WrongPasswordAndPolicyAreRefused) {
  auto wrong = change("not the password", kNewPassword, false);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind, domain::SecurityErrorKind::WrongSecret);

  // Forgets the failed attempt above, so that the next call is judged on its new password and not
  // held back by the earlier failure. The current password is right this time, which leaves the
  // policy as the reason to refuse.
  backend_->failure_backoff.clear();
  auto short_one = change(kOldPassword, "12345", false);
  ASSERT_FALSE(short_one.has_value());
  EXPECT_EQ(short_one.error().kind, domain::SecurityErrorKind::PasswordPolicy);
  EXPECT_FALSE(backend_->pending_kit.has_value());

  // Six Arabic letters (twelve bytes) meet the policy.
  auto arabic = change(kOldPassword, "\xd8\xa7\xd8\xa8\xd8\xaa\xd8\xab\xd8\xac\xd8\xad", false);
  ASSERT_TRUE(arabic.has_value()) << static_cast<int>(arabic.error().kind);
  EXPECT_EQ(arabic->workspace_label, "Tovren workspace");
}

TEST_F(PasswordChangeTest, ReissueKeepsThePasswordAndTheDatabaseFile) {
  // Taken before the call, as the later comparison shows that without rotation only the key
  // metadata is rewritten and the database stays under the same key.
  const std::vector<char> before = file_bytes(layout_.db);
  auto issued = change(kOldPassword, std::nullopt, false);
  ASSERT_TRUE(issued.has_value()) << static_cast<int>(issued.error().kind);
  ASSERT_TRUE(backend_->pending_kit.has_value());
  EXPECT_EQ(backend_->pending_kit->created_at(), issued->created_at);
  EXPECT_FALSE(backend_->recovery_kit_confirmed);
  EXPECT_EQ(file_bytes(layout_.db), before);

  // Read back from disk, so the slots checked are those the next open would meet. The password
  // slot still opens with the old password, while the recovery slot has moved from the template's
  // key to the one in the waiting kit.
  const durability::KeyMeta meta = live_keymeta();
  EXPECT_TRUE(unwrap_workspace_key(meta, WorkspaceSecret::password(bytes_of(kOldPassword))).has_value());
  EXPECT_FALSE(unwrap_workspace_key(meta, recovery_->as_secret()).has_value());
  auto fresh = parse_recovery_key(backend_->pending_kit->recovery_key());
  ASSERT_TRUE(fresh.has_value());
  EXPECT_TRUE(unwrap_workspace_key(meta, fresh->as_secret()).has_value());
}

TEST_F(PasswordChangeTest, ChangeWithRotationMovesToTheNewKey) {
  auto issued = change(kOldPassword, kNewPassword, true);
  ASSERT_TRUE(issued.has_value()) << static_cast<int>(issued.error().kind);
  const durability::KeyMeta meta = live_keymeta();
  // create_workspace seals the metadata with its counters at 1, so a single rotation gives 2.
  EXPECT_EQ(meta.dek_generation, 2u);
  auto key = unwrap_workspace_key(meta, WorkspaceSecret::password(bytes_of(kNewPassword)));
  ASSERT_TRUE(key.has_value());
  // Unwrapping with the new password would also succeed had the old key merely been sealed again,
  // so the 32 key bytes themselves must differ.
  EXPECT_FALSE(std::equal(kKey.begin(), kKey.end(), key->data()));
  ASSERT_TRUE(backend_->pending_kit.has_value());
  const auto events = controller_->session_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().outcome, 1);
}

}  // namespace
}  // namespace tovren::keys::maintenance::test
