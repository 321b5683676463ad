// The workspace life cycle end to end on a real folder: a workspace created
// under a password with its recovery kit, locked, unlocked by password and by
// recovery key into new sessions; wrong secrets refused and delayed (on an
// injected clock); one holder of the instance lock at a time; creation
// refusals that touch nothing; the recovery-kit confirmation; the password
// check; the restore lock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/workspace_lease.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/durability/keymeta_file.h"
#include "infrastructure/keys/instance_lock.h"
#include "application/workspace/lifecycle/lifecycle_support.h"
#include "application/workspace/lifecycle/password_rekey.h"
#include "application/workspace/lifecycle/restore_lock.h"
#include "application/workspace/lifecycle/session_attempt.h"
#include "lifecycle_fixture.h"

namespace tovren::keys::test {
namespace {

using domain::SecurityErrorKind;
namespace fs = std::filesystem;

// The steps share one workspace folder and a clock that moves only through advance(), so their
// order matters: a wrong secret leaves a delay which the next unlock must wait out, and a password
// set by one step is the one that later steps type.
TEST_F(LifecycleFixture, CreatedWorkspaceUnlocksByPasswordAndRecoveryKey) {
  // The shared workspace was created (and locked) by create_workspace_session.
  copy_template(temp_.path() / "copy");
  const std::string typed_key = workspace_template().recovery_key;
  EXPECT_FALSE(fs::exists(database_.parent_path() / kCreationMarkerName));

  // A wrong password: WRONG_SECRET, then THROTTLED until the delay passed.
  auto wrong = unlock("incorrect horse");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind, SecurityErrorKind::WrongSecret);
  EXPECT_EQ(controller_->state(), app::SessionState::Uninitialized);
  // A first wrong secret costs 250 ms. After 100 ms even the right password is refused, with 250 -
  // 100 = 150 ms left to wait.
  advance(std::chrono::milliseconds(100));
  auto throttled = unlock(kTemplatePassword);
  ASSERT_FALSE(throttled.has_value());
  EXPECT_EQ(throttled.error().kind, SecurityErrorKind::Throttled);
  EXPECT_EQ(throttled.error().retry_after_ms, 150u);
  // This makes 300 ms since the wrong password, past its 250 ms, but only 200 ms since the
  // throttled attempt. The unlock below therefore also shows that a throttled attempt does not
  // start the delay afresh.
  advance(std::chrono::milliseconds(200));
  ASSERT_TRUE(unlock(kTemplatePassword).has_value()) << last_codes();
  EXPECT_EQ(controller_->state(), app::SessionState::Open);
  EXPECT_FALSE(backend_->recovery_kit_confirmed);  // never confirmed
  // The successful unlock clears the count, so a later mistake starts again at the shortest delay.
  EXPECT_EQ(backend_->failure_backoff.failed_attempts, 0u);

  // The password check of the open session.
  EXPECT_TRUE(check_password(*backend_, WorkspaceSecret::password(bytes_of(kTemplatePassword)), env_).has_value());
  // One capital letter is the whole difference, so the check must tell case apart. The refusal
  // leaves the session open, which lock_session() relies on.
  auto bad_check = check_password(*backend_, WorkspaceSecret::password(bytes_of("Correct horse")), env_);
  ASSERT_FALSE(bad_check.has_value());
  EXPECT_EQ(bad_check.error().kind, SecurityErrorKind::WrongSecret);
  // Longer than the 250 ms of a first failure, so that no delay from the failed check can turn the
  // next unlock into Throttled.
  advance(std::chrono::milliseconds(300));
  lock_session();

  // The recovery key, typed in lower case with dashes, sets a new password.
  std::string lowered;
  // A dash goes before the characters at 5, 10, 15, 20 and 25, so the 30 characters become six
  // groups of five, 35 characters long. The cast to unsigned char is needed because tolower() is
  // undefined for negative values.
  for (std::size_t i = 0; i < typed_key.size(); ++i) {
    if (i > 0 && i % 5 == 0) lowered += '-';
    lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(typed_key[i])));
  }
  std::optional<RecoveryKey> parsed = parse_recovery_key(lowered);
  ASSERT_TRUE(parsed.has_value());
  // The new password is refused by the policy although the key is right. The next call succeeds
  // with no advance() between, so this refusal starts neither the wrong-secret delay nor the
  // controller's back-off.
  auto too_short = unlock_with_recovery_key(*backend_, *parsed, bytes_of("12345"), env_);
  ASSERT_FALSE(too_short.has_value());
  EXPECT_EQ(too_short.error().kind, SecurityErrorKind::PasswordPolicy);
  EXPECT_EQ(controller_->state(), app::SessionState::Uninitialized);
  ASSERT_TRUE(unlock_with_recovery_key(*backend_, *parsed, bytes_of("battery staple"), env_).has_value())
      << last_codes();
  EXPECT_EQ(controller_->state(), app::SessionState::Open);
  // Setting a password through the recovery key leaves a new kit to confirm. It carries the key in
  // the template's spelling, not in the lower-case form with dashes typed above.
  ASSERT_TRUE(backend_->pending_kit.has_value());
  EXPECT_EQ(backend_->pending_kit->kit_text().size(), kKitTextLength);
  EXPECT_EQ(backend_->pending_kit->recovery_key(), typed_key);
  EXPECT_FALSE(backend_->recovery_kit_confirmed);

  // The pending kit matches the disk; its confirmation is recorded once.
  EXPECT_TRUE(load_recovery_kit_state(*backend_).has_value());
  // Loading the kit state above leaves the pending kit in place, but confirming uses it up: the
  // second confirmation has nothing left to confirm and answers Busy.
  EXPECT_TRUE(confirm_recovery_kit(*backend_).has_value());
  EXPECT_TRUE(backend_->recovery_kit_confirmed);
  auto again = confirm_recovery_kit(*backend_);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, SecurityErrorKind::Busy);
  lock_session();

  // The old password no longer opens it; the new one does, and reads the
  // confirmation back; the same recovery key still works.
  auto old = unlock(kTemplatePassword);
  ASSERT_FALSE(old.has_value());
  EXPECT_EQ(old.error().kind, SecurityErrorKind::WrongSecret);
  // 300 ms is enough because earlier failures no longer count: a second wrong secret in a row
  // would cost 500 ms.
  advance(std::chrono::milliseconds(300));
  ASSERT_TRUE(unlock("battery staple").has_value()) << last_codes();
  EXPECT_TRUE(backend_->recovery_kit_confirmed);
  lock_session();
  ASSERT_TRUE(unlock_with_recovery_key(*backend_, *parsed, bytes_of("third password"), env_).has_value());
  EXPECT_FALSE(backend_->recovery_kit_confirmed);  // the kit names the new key metadata
}

// Two separate delays are told apart here: the backend's failure_backoff, which counts wrong
// secrets, and the controller's back-off, which follows an attempt that failed for another reason
// such as a held lock.
TEST_F(LifecycleFixture, OneHolderOfTheInstanceLockAndTheAttemptBackoff) {
  copy_template(temp_.path() / "copy");

  // Another holder of the lock (its own descriptor, as another process).
  auto other = acquire_instance_lock(env_.fs(), database_, workspace_path_checks());
  ASSERT_TRUE(other.has_value());
  auto refused = unlock("correct horse");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(any_event_has("WORKSPACE_IN_USE")) << last_codes();
  EXPECT_EQ(backend_->failure_backoff.failed_attempts, 0u);  // not a wrong secret
  other->release();

  // The failed attempt started the controller's back-off: 40 ms.
  auto early = unlock("correct horse");
  // The lock is free again, yet the clock has not moved since the failed attempt, so the answer is
  // Busy rather than a second try at the lock.
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error().kind, SecurityErrorKind::Busy);
  // last_codes() puts a space after each code, hence the one at the end of the expected text.
  EXPECT_EQ(last_codes(), "SESSION_BUSY ");
  // Exactly 40 ms is enough, so the end of the back-off belongs to the allowed time, and the early
  // attempt did not prolong it.
  advance(std::chrono::milliseconds(40));
  ASSERT_TRUE(unlock("correct horse").has_value()) << last_codes();

  // While a session is open, another unlock is BUSY at once.
  auto busy = unlock("correct horse");
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().kind, SecurityErrorKind::Busy);

  // The session's own lock stays held: a second taker is refused.
  auto second = acquire_instance_lock(env_.fs(), database_, workspace_path_checks());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), R5Error::WorkspaceInUse);
  lock_session();
  EXPECT_TRUE(acquire_instance_lock(env_.fs(), database_, workspace_path_checks()).has_value());
}

TEST(AttemptBackoff, DoublesFromFortyMillisecondsToOneSecond) {
  // The delay is 40 ms times two to the power n - 1, cut off at one second: the fifth failure
  // gives 640 ms, the sixth would give 1280 ms and gets 1000. Counting starts at 1, hence
  // expected[n - 1].
  const std::array<std::int64_t, 8> expected = {40, 80, 160, 320, 640, 1000, 1000, 1000};
  for (std::uint32_t n = 1; n <= expected.size(); ++n) {
    EXPECT_EQ(attempt_backoff_delay(n).count(), expected[n - 1]) << n;
  }
}

TEST_F(LifecycleFixture, CreationRefusalsTouchNothing) {
  RecoveryKey key = fresh_key();
  struct Case {
    const char* name;
    const char* existing;  // a file placed in the workspace folder first
    fs::path path;
    const char* code;
  };
  const fs::path dir = database_.parent_path();
  // Each row stops creation at a different check. The first gives a path whose file name differs
  // from the accepted one in case; the others use the right path and put one file in its way,
  // which decides the code.
  const Case cases[] = {
      {"capital W", nullptr, dir / "Workspace.db", "WORKSPACE_PATH_NOT_CONTAINED"},
      {"a WAL file", "workspace.db-wal", database_, "WORKSPACE_UNSUPPORTED_SIDECAR"},
      {"a key-metadata file", "workspace.keymeta", database_, "KEY_DB_EXISTS"},
      {"a database", "workspace.db", database_, "KEY_DB_EXISTS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting without the folder keeps a lock file left by the previous row out of the entry
    // count below.
    fs::remove_all(dir);
    if (c.existing != nullptr) {
      fs::create_directories(dir);
      std::ofstream(dir / c.existing) << "x";
    }
    // A failed attempt can start a back-off in its controller, and the clock stands still in this
    // loop. With a shared controller a later row could get SESSION_BUSY instead of its own code.
    auto controller = app::SessionController::create();
    CreateOutcome outcome = create_workspace(c.path, controller, bytes_of("correct horse"), key, env_);
    EXPECT_FALSE(outcome.session.has_value());
    ASSERT_FALSE(outcome.codes.empty());
    EXPECT_EQ(outcome.codes.back(), c.code);
    EXPECT_EQ(controller->state(), app::SessionState::Uninitialized);
    EXPECT_FALSE(fs::exists(dir / kCreationMarkerName));
    if (c.existing != nullptr) {
      EXPECT_TRUE(fs::exists(dir / c.existing));
      EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()),
                c.path == database_ ? 2 : 1);  // the file and, once locked, the lock file
    }
  }
}

TEST_F(LifecycleFixture, RestoreLockTakesTheWorkspaceOnlyWhenUnused) {
  copy_template(temp_.path() / "copy");
  ASSERT_TRUE(unlock(kTemplatePassword).has_value()) << last_codes();

  {
    // A reader holding the open workspace: SESSION_BUSY, the session stays.
    std::shared_ptr<app::OpenWorkspace> held = controller_->open_workspace();
    auto guard = controller_->begin_close();
    ASSERT_TRUE(guard.has_value());
    auto refused = lock_session_for_restore(std::move(*guard));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), domain::LeaseRefusal::SessionBusy);
  }
  EXPECT_EQ(controller_->state(), app::SessionState::Open);
  // A refused takeover must leave the session working, not merely marked Open: a ticket can be
  // captured and a lease is granted. The lease is given back before the next takeover so that
  // nothing is using the workspace then.
  auto ticket = controller_->capture();
  ASSERT_TRUE(ticket.has_value());
  auto lease = app::acquire_workspace_lease(*ticket, app::kLeaseModeRead);
  ASSERT_TRUE(lease.has_value());  // admitting work again
  app::release_workspace_lease(std::move(*lease));

  auto guard = controller_->begin_close();
  ASSERT_TRUE(guard.has_value());
  auto taken = lock_session_for_restore(std::move(*guard));
  ASSERT_TRUE(taken.has_value());
  // The controller has let go of the workspace but is not back at Uninitialized: the takeover
  // holds it between the two states, and `taken` now owns the connection and the instance lock.
  EXPECT_EQ(controller_->state(), app::SessionState::Transitional);
  EXPECT_EQ(controller_->open_workspace(), nullptr);
  EXPECT_EQ(taken->session_path, database_);
  // The epoch has moved on, so a ticket captured before the takeover no longer carries the current
  // one.
  EXPECT_GT(taken->epoch, ticket->epoch);
  ASSERT_TRUE(taken->workspace->connection);
  // The takeover keeps the instance lock.
  EXPECT_FALSE(acquire_instance_lock(env_.fs(), database_, workspace_path_checks()).has_value());
  // Dropping the workspace is what frees the instance lock, as the next line shows by taking it.
  taken->workspace.reset();
  EXPECT_TRUE(acquire_instance_lock(env_.fs(), database_, workspace_path_checks()).has_value());
}

}  // namespace
}  // namespace tovren::keys::test

namespace tovren::keys::test {
namespace {

TEST_F(LifecycleFixture, PendingKitMustBelongToTheKeyMetadataOnDisk) {
  copy_template(temp_.path() / "copy");
  ASSERT_TRUE(unlock(kTemplatePassword).has_value()) << last_codes();
  RecoveryKey key = template_key();
  auto meta = durability::read_keymeta(database_.parent_path(), workspace_inspector());
  ASSERT_TRUE(meta.has_value());
  // The kit text is worked out from the key metadata on disk and the digest of the recovery key,
  // so a change in the metadata gives a different text for the same key.
  const KitText real = keymeta_kit_text(*meta, key.digest());
  const std::string text(real.text());

  struct Case {
    const char* name;
    std::string kit;
    std::optional<domain::SecurityErrorKind> error;
  };
  std::string other_generation_meta;
  {
    durability::KeyMeta older = *meta;
    // Such a kit is well formed but names other metadata than the file's, which is answered with
    // Busy. The malformed texts below get Internal instead.
    older.keymeta_generation += 1;  // still parses, no longer the file's
    other_generation_meta = std::string(keymeta_kit_text(older, key.digest()).text());
  }
  std::string odd = text;
  odd.pop_back();
  std::string lower_prefix = text;
  lower_prefix.replace(0, 6, "tvkit1");
  std::string upper_hex = text;
  for (char& c : upper_hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A colon after the first 104 characters splits the last field, giving four fields where the
  // real kit has three.
  std::string fourth_field = text.substr(0, 104) + ":" + text.substr(104, 40);
  const Case cases[] = {
      {"the real kit", text, std::nullopt},
      {"upper-case hex digits", upper_hex, std::nullopt},
      {"another generation", other_generation_meta, domain::SecurityErrorKind::Busy},
      {"odd image length", odd, domain::SecurityErrorKind::Internal},
      {"lower-case prefix", lower_prefix, domain::SecurityErrorKind::Internal},
      {"a fourth field", fourth_field, domain::SecurityErrorKind::Internal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KitText kit;
    ASSERT_TRUE(kit.assign(std::string_view(c.kit)));
    // emplace() replaces the kit of the previous row, so the rows do not affect one another.
    backend_->pending_kit.emplace(key, kit, "2026-01-02T03:04:05");
    auto state = load_recovery_kit_state(*backend_);
    if (!c.error) {
      EXPECT_TRUE(state.has_value());
    } else {
      ASSERT_FALSE(state.has_value());
      EXPECT_EQ(state.error().kind, *c.error);
    }
  }
  // With no pending kit the answer is Busy too, the same as for a kit of another generation.
  backend_->pending_kit.reset();
  auto none = load_recovery_kit_state(*backend_);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind, domain::SecurityErrorKind::Busy);
}

}  // namespace
}  // namespace tovren::keys::test

namespace tovren::keys::test {
namespace {

TEST(CreationBackoff, SecretRejectedRaisesTheDelayOtherCodesMapByName) {
  FailureBackoff backoff;
  const MonotonicInstant now = platform::monotonic_now();
  // The delay doubles from 250 ms up to 32 seconds; the next step would be 64 seconds and is held
  // at 60. The calls share one `now`, so the function records a failure even while the previous
  // delay is still running.
  const std::array<std::int64_t, 10> delays = {250, 500, 1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
  for (const std::int64_t delay : delays) {
    CreateOutcome outcome;
    outcome.codes = {"R5_UNLOCK_REFUSED", "SECRET_REJECTED"};
    auto answered = throttle_on_secret_rejected(backoff, std::move(outcome), now);
    ASSERT_FALSE(answered.has_value());
    EXPECT_EQ(answered.error().kind, domain::SecurityErrorKind::WrongSecret);
    EXPECT_FALSE(answered.error().retry_after_ms.has_value());
    ASSERT_TRUE(backoff.next_attempt_at.has_value());
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(*backoff.next_attempt_at - now).count(), delay);
  }
  struct Case {
    std::vector<std::string> codes;
    std::optional<domain::LeaseRefusal> refusal;
    domain::SecurityErrorKind kind;
  };
  // A code decides the kind when there is one. With no codes the refusal decides: a storage
  // failure becomes Internal, a closing session Busy.
  const Case cases[] = {
      {{"SESSION_BUSY"}, domain::LeaseRefusal::SessionBusy, domain::SecurityErrorKind::Busy},
      {{"KEY_DB_EXISTS"}, std::nullopt, durability::security_error_from_code("KEY_DB_EXISTS")},
      {{}, domain::LeaseRefusal::SessionStorageFailed, domain::SecurityErrorKind::Internal},
      {{}, domain::LeaseRefusal::SessionClosing, domain::SecurityErrorKind::Busy},
  };
  for (const Case& c : cases) {
    CreateOutcome outcome;
    outcome.codes = c.codes;
    outcome.refusal = c.refusal;
    auto answered = throttle_on_secret_rejected(backoff, std::move(outcome), now);
    ASSERT_FALSE(answered.has_value());
    EXPECT_EQ(answered.error().kind, c.kind);
  }
  // Ten rejected secrets were counted, and the four other outcomes added nothing.
  EXPECT_EQ(backoff.failed_attempts, delays.size());  // only SECRET_REJECTED counts
}

}  // namespace
}  // namespace tovren::keys::test
