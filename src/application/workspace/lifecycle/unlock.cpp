// Unlock: proof of the secret, the session attempt, the settling of the key
// metadata and of interrupted changes, the recovery steps and checks, the
// open, and the answer; plus the new password of a recovery-key unlock.
#include "application/workspace/lifecycle/unlock.h"

#include <limits>
#include <utility>

#include "app/session_events.h"
#include "app/startup.h"
#include "app/workspace_lease.h"
#include "infrastructure/database/connection.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/durability/anchor_file.h"
#include "infrastructure/durability/file_name_timestamp.h"
#include "infrastructure/durability/keymeta_file.h"
#include "application/workspace/lifecycle/lifecycle_support.h"
#include "application/workspace/lifecycle/session_attempt.h"
#include "application/workspace/lifecycle/workspace_creation.h"
#include "infrastructure/workspace_files/copy_inspection.h"
#include "infrastructure/workspace_files/directory_sweep.h"
#include "infrastructure/workspace_files/integrity_check.h"
#include "infrastructure/workspace_files/key_change_reconciliation.h"
#include "infrastructure/workspace_files/restore_file_set.h"
#include "infrastructure/workspace_files/startup_cleanup.h"

namespace tovren::keys {
namespace {

using domain::SecurityErrorKind;
using durability::NoticeList;
using durability::R5Error;
namespace fs = std::filesystem;

inline constexpr std::string_view kContainmentRefused = "SR1_STARTUP_CONTAINMENT_REFUSED";
inline constexpr std::string_view kUnlockRefused = "R5_UNLOCK_REFUSED";
inline constexpr std::string_view kAcknowledgedAdmissionFailed = "R5_ACKNOWLEDGED_ADMISSION_FAILED";
inline constexpr std::string_view kHistoricalBackups = "ROTATION_HISTORICAL_BACKUPS_REMAIN_DECRYPTABLE";
inline constexpr std::string_view kPredecessorRetained = "ROTATION_ENCRYPTED_PREDECESSOR_RETAINED_UNTIL_WRITE";
inline constexpr std::string_view kPasswordIntentResolved = "R5_PASSWORD_INTENT_RESOLVED";

std::string_view code_of(R5Error code) { return durability::r5_error_code(code); }

// Goes through the code text, the same route answer_without_session takes, so a failure found in
// phase A gets the same error kind as one found during the attempt.
app::SecurityCommandError by_code(R5Error code) {
  return security_error(durability::security_error_from_code(code_of(code)));
}

// The lease of the live session as the kit-state query needs it.
class ControllerKitLease final : public r5::KitStateLease {
 public:
  // Keeps a plain reference to the controller. kit_confirmed_of passes one that its caller holds
  // by shared pointer for the whole query.
  ControllerKitLease(app::SessionController& controller, app::WorkspaceLease lease)
      : controller_(controller), lease_(std::move(lease)) {}
  ~ControllerKitLease() override {
    if (lease_) app::release_workspace_lease(std::move(*lease_));
  }
  durability::WorkspaceConnectionCell& connection() override { return *lease_->workspace()->connection; }
  std::expected<void, domain::LeaseRefusal> check_again() override {
    // Asks with the epoch of the lease, so the check concerns the session the lease was taken from
    // and not whichever session is open at that moment.
    return app::check_workspace_lease(controller_, lease_->epoch());
  }

 private:
  app::SessionController& controller_;
  std::optional<app::WorkspaceLease> lease_;
};

std::expected<bool, SecurityErrorKind> kit_confirmed_of(const std::shared_ptr<app::SessionController>& controller,
                                                        const fs::path& database_path) {
  // The query gets a way to obtain a lease, not a lease. Each call captures the session afresh,
  // and the returned object gives the lease back when it is destroyed.
  return r5::read_recovery_kit_confirmed(
      database_path, [&]() -> std::expected<std::unique_ptr<r5::KitStateLease>, domain::LeaseRefusal> {
        auto ticket = controller->capture();
        if (!ticket) return std::unexpected(ticket.error());
        auto lease = app::take_workspace_lease(*ticket, app::kLeaseModeRead);
        if (!lease) return std::unexpected(lease.error().refusal);
        if (!lease->workspace() || !lease->workspace()->connection) {
          app::release_workspace_lease(std::move(*lease));
          return std::unexpected(domain::LeaseRefusal::WorkspaceLocked);
        }
        return std::make_unique<ControllerKitLease>(*controller, std::move(*lease));
      });
}

// Phase A's proof of the secret on the recovery path: only proves, the key
// is wiped at once.
std::expected<void, R5Error> prove_secret(const fs::path& dir, const WorkspaceSecret& secret) {
  // Tries the live key metadata first and then a pending one, because after an interrupted
  // rotation the user's current secret may open just the pending file. Nothing is written, and
  // which file accepted the secret is not reported: settle_and_check decides that again under the
  // instance lock.
  auto live = durability::read_keymeta(dir, workspace_inspector());
  if (!live) return std::unexpected(live.error());
  auto opened = unwrap_workspace_key(*live, secret);
  if (opened) return {};
  // Only a rejected secret leads on to the pending file. Any other failure of the live metadata is
  // answered as it is.
  if (opened.error() != R5Error::SecretRejected) return std::unexpected(opened.error());
  const fs::path pending = dir / durability::kPendingKeymetaFileName;
  auto present = database::inspect_workspace_entry(dir, pending, false, true);
  if (!present) return std::unexpected(present.error());
  if (!*present) return std::unexpected(R5Error::SecretRejected);
  auto staged = durability::read_keymeta_named(dir, durability::kPendingKeymetaFileName, workspace_inspector());
  if (!staged) return std::unexpected(staged.error());
  // Checked before the secret is tried: a pending file of another workspace could accept the
  // secret and still prove nothing about this one.
  if (staged->workspace_id != live->workspace_id) return std::unexpected(R5Error::KeymetaMismatch);
  auto staged_key = unwrap_workspace_key(*staged, secret);
  if (!staged_key) return std::unexpected(staged_key.error());
  return {};
}

struct OpenedRecord {
  std::unique_ptr<durability::WorkspaceConnectionCell> cell;
};

// Phases C and D: the key metadata settled, recovery run, the database
// checked against its anchor; answers the session record.
std::expected<OpenedRecord, R5Error> settle_and_check(const fs::path& path, const WorkspaceSecret& secret,
                                                      NoticeList& notices, std::uint8_t& commit_mark,
                                                      const LifecycleEnvironment& env) {
  const fs::path dir = path.parent_path();
  platform::FileSystem& files = env.fs();

  // C1 to C4.
  auto db_present = database::inspect_workspace_entry(dir, path, false, true);
  // An absent database is no error at this point. The salt comparisons are skipped for it, and D5
  // demands the file once recovery has run.
  if (!db_present) return std::unexpected(db_present.error());
  const bool db_existed = *db_present;
  r5::CipherSalt first_salt{};
  if (db_existed) {
    auto salt = r5::read_cipher_salt(dir, path);
    if (!salt) return std::unexpected(salt.error());
    first_salt = *salt;
  }
  auto live = durability::read_keymeta(dir, workspace_inspector());
  if (!live) return std::unexpected(live.error());
  r5::CipherSalt judged_salt{};
  if (db_existed) {
    // The salt is read on both sides of the key metadata. judged_salt selects the metadata, and D1
    // compares first_salt with that choice, so a database replaced between the two reads ends in
    // MetaForeign.
    auto salt = r5::read_cipher_salt(dir, path);
    if (!salt) return std::unexpected(salt.error());
    judged_salt = *salt;
  }
  // The result is kept and not returned at once, because a secret the live metadata rejects may be
  // the new secret of a rotation that was cut short.
  auto live_key = unwrap_workspace_key(*live, secret);
  const fs::path pending_path = dir / durability::kPendingKeymetaFileName;
  auto pending_present = database::inspect_workspace_entry(dir, pending_path, false, true);
  if (!pending_present) return std::unexpected(pending_present.error());

  // C5: which key metadata K is chosen.
  if (!live_key && live_key.error() != R5Error::SecretRejected) return std::unexpected(live_key.error());
  const bool live_rejects = !live_key;
  // Two situations lead to the pending metadata: the secret does not open the live one, or it does
  // but the database lies under another salt. With live salt A and database salt B, even a correct
  // live secret goes this way. With no database, an accepted secret stays on the live path.
  const bool pending_path_taken = live_rejects || (db_existed && judged_salt != live->cipher_salt);

  durability::KeyMeta chosen = *live;
  SecretKey data_key;
  std::optional<r5::AnchorDirRecord> anchors;
  // Called once the metadata to work with is known, since the anchor directory depends on its
  // workspace id. The restore marker's content is not used here; an error from reading it stops
  // the unlock.
  auto prepare_anchors = [&](const durability::KeyMeta& meta) -> std::expected<void, R5Error> {
    auto record = r5::prepare_anchor_dir(files, env.env(), meta.workspace_id);
    if (!record) return std::unexpected(record.error());
    if (auto marker = r5::read_restore_marker(*record, dir); !marker) return std::unexpected(marker.error());
    for (const durability::StartupNotice& notice : record->notices) {
      durability::push_notice_once(notices, notice.code, notice.level);
    }
    // The record is moved last, after the marker check and the loop have used it. Later steps
    // dereference anchors, so they may run only after this lambda has succeeded.
    anchors.emplace(std::move(*record));
    return {};
  };

  if (pending_path_taken) {
    // C6. A pending key metadata speaks for the database beside it only
    // once it is proven to belong to it: the same workspace, and the
    // database under its cipher salt. Otherwise it is a leftover that
    // proves nothing, and the answer is the one without it: a database
    // under neither key metadata's salt (one copied in from elsewhere) is
    // foreign whichever of the workspace's secrets is given, never a wrong
    // secret, which would lead its user to give the workspace up.
    if (!*pending_present) return std::unexpected(live_rejects ? R5Error::SecretRejected : R5Error::MetaForeign);
    auto staged = durability::read_keymeta_named(dir, durability::kPendingKeymetaFileName, workspace_inspector());
    // If the live metadata accepted the secret, the database's foreign salt is already established
    // and remains the answer. The read error is reported only when the pending file was the last
    // chance for the secret.
    if (!staged) return std::unexpected(live_rejects ? staged.error() : R5Error::MetaForeign);
    const bool pending_belongs = db_existed && judged_salt == staged->cipher_salt;
    auto staged_key = unwrap_workspace_key(*staged, secret);
    if (!staged_key) {
      // Both files were tried. A SecretRejected from here reaches the user as a wrong secret and
      // counts towards the throttle.
      if (live_rejects) return std::unexpected(staged_key.error());
      if (!pending_belongs || staged->workspace_id != live->workspace_id) {
        return std::unexpected(R5Error::MetaForeign);
      }
      // The predecessor's secret, and the database already re-keyed: the
      // rotation committed, and the secret no longer opens the workspace.
      // What the old key can prove is settled now, so that the old secret
      // and the old kit are refused from here on as after a finished
      // rotation and the new secret opens the workspace at once.
      if (staged_key.error() == R5Error::SecretRejected) {
        if (auto prepared = prepare_anchors(*live); !prepared) return std::unexpected(prepared.error());
        // The anchor key is built from the live metadata, because the old secret yields the old
        // data key and nothing of the new one.
        const durability::AnchorKey old_key{live_key->span(), live->workspace_id, live->cipher_salt};
        if (auto published = r5::publish_announced_keymeta(files, dir, anchors->anchor_dir, old_key, *live, *staged,
                                                           notices);
            !published) {
          return std::unexpected(published.error());
        }
      }
      // The old secret opens no session, even after its settling step has succeeded. The user is
      // sent to the new secret.
      return std::unexpected(R5Error::RotationCommittedUseNewSecret);
    }
    if (!pending_belongs) {
      // The re-keyed database is not in place: the old secret opens the
      // workspace, unless the database beside it is under the live salt
      // neither.
      if (db_existed && judged_salt != live->cipher_salt) return std::unexpected(R5Error::MetaForeign);
      // Only a secret that the live metadata rejected gets this far: an accepted one came here
      // because the salts differ, and the check above has answered that case.
      return std::unexpected(R5Error::RotationNotCommittedUseOldSecret);
    }
    // The pending metadata must be the direct successor of the live one: data key generation 3 and
    // metadata generation 7 demand 4 and 8. The limits are tested before the additions, so a
    // counter at its maximum cannot wrap to 0 and match. The two salts must differ too, as
    // judged_salt equals the staged one here.
    if (staged->workspace_id != live->workspace_id || live->cipher_salt == judged_salt ||
        live->dek_generation == std::numeric_limits<std::uint32_t>::max() ||
        live->keymeta_generation == std::numeric_limits<std::uint64_t>::max() ||
        staged->dek_generation != live->dek_generation + 1 ||
        staged->keymeta_generation != live->keymeta_generation + 1) {
      return std::unexpected(R5Error::RotationStale);
    }
    if (auto prepared = prepare_anchors(*staged); !prepared) return std::unexpected(prepared.error());
    // Set before the finalizing call, so that a failure inside it is reported as a change of
    // unknown outcome and not as nothing done.
    commit_mark = kCommitInDoubt;
    const durability::AnchorKey new_key{staged_key->span(), staged->workspace_id, staged->cipher_salt};
    r5::RotationFinalizeOptions options;
    options.file_system = env.file_system;
    if (auto finalized = r5::finalize_committed_rotation(dir, anchors->anchor_dir, new_key, *live, *staged, notices,
                                                         options);
        !finalized) {
      return std::unexpected(finalized.error());
    }
    // D5 reads the live metadata from disk again and demands that it equal this choice, so
    // finalizing must have put the pending image in the live file's place by then.
    chosen = *staged;
    data_key = std::move(*staged_key);
  } else {
    // C7.
    data_key = std::move(*live_key);
    if (auto prepared = prepare_anchors(chosen); !prepared) return std::unexpected(prepared.error());
    const durability::AnchorKey key{data_key.span(), chosen.workspace_id, chosen.cipher_salt};
    r5::RotationFinalizeOptions options;
    options.file_system = env.file_system;
    auto settled = r5::settle_staged_anchor(dir, anchors->anchor_dir, key, chosen, notices, options);
    if (!settled) return std::unexpected(settled.error());
    // A true answer marks the attempt as in doubt, which also forces the anchor to be written in
    // D11 when nothing else has changed.
    if (*settled) commit_mark = kCommitInDoubt;
  }
  const fs::path anchor_dir = anchors->anchor_dir;
  const durability::AnchorKey key{data_key.span(), chosen.workspace_id, chosen.cipher_salt};

  // D1, D2.
  if (db_existed && first_salt != chosen.cipher_salt) return std::unexpected(R5Error::MetaForeign);
  auto anchor_read = durability::read_anchor_file(key, anchor_dir, workspace_inspector());
  if (!anchor_read) return std::unexpected(anchor_read.error());
  std::optional<durability::AnchorState> anchor = std::move(*anchor_read);
  if (anchor) {
    if (auto bound = durability::check_keymeta_binding(chosen, *anchor); !bound) return std::unexpected(bound.error());
  }

  // D3, D4.
  {
    auto journal = r5::journal_present(dir, path);
    if (!journal) return std::unexpected(journal.error());
    // A journal on disk or a recovery entry in the anchor means that earlier work was interrupted.
    // The mark is raised before recovery runs, so a failure in the middle of it is not reported as
    // harmless.
    if (*journal > 0 || (anchor && (anchor->recovery1 || anchor->recovery2))) commit_mark = kCommitInDoubt;
  }
  if (auto recovered = r5::recover_workspace_at_startup(files, dir, anchor_dir, key, chosen, anchor, notices);
      !recovered) {
    return std::unexpected(recovered.error());
  }

  // D5.
  auto again = durability::read_keymeta(dir, workspace_inspector());
  // Recovery works on the directory, so the earlier readings no longer count. Metadata, salt, file
  // set and journal are judged again from disk before the database is opened.
  if (!again) return std::unexpected(again.error());
  if (!durability::keymeta_equal(*again, chosen)) return std::unexpected(R5Error::KeymetaMismatch);
  auto salt_now = r5::read_cipher_salt(dir, path);
  if (!salt_now) return std::unexpected(salt_now.error());
  if (*salt_now != chosen.cipher_salt) return std::unexpected(R5Error::MetaForeign);
  if (auto set = database::check_workspace_file_set(dir, path, true); !set) return std::unexpected(set.error());
  auto journal = r5::journal_present(dir, path);
  if (!journal) return std::unexpected(journal.error());
  // Recovery has to leave no journal behind. One that remains or has newly appeared stops the
  // unlock before a connection sees it.
  if (*journal != 0) return std::unexpected(R5Error::JournalChangedDuringRecovery);
  if (auto exists = database::inspect_workspace_entry(dir, path, false, false); !exists) {
    return std::unexpected(exists.error());
  }

  // D6.
  auto connection = database::open_keyed_database_file(
      path, std::span<const std::uint8_t, 32>(data_key.data(), kKeySize), database::KeyedAccess::kReadWrite);
  if (!connection) return std::unexpected(connection.error());
  if (auto pragmas = database::apply_connection_pragmas(*connection); !pragmas) {
    return std::unexpected(pragmas.error());
  }
  auto integrity = r5::check_database_integrity(*connection, data_key.span(), chosen.dek_generation, env.check_options);
  if (!integrity) return std::unexpected(integrity.error());
  // This mark describes the database as it was just read: sequence, nonce, content digest and item
  // count. resolve_write_intent uses it to settle a write the anchor still has open.
  const durability::AnchorMark database_mark{integrity->txn.seq, integrity->txn.nonce, integrity->digest.digest,
                                             integrity->digest.item_count};

  // D7 to D10.
  if (!anchor) return std::unexpected(R5Error::AnchorMissing);
  durability::AnchorState& state = *anchor;
  // These notices are repeated at every unlock that gets this far while the anchor still names a
  // predecessor. They report a problem but do not stop the open.
  if (state.predecessor) {
    durability::push_notice_once(notices, kHistoricalBackups, durability::kNoticeProblem);
    durability::push_notice_once(notices, kPredecessorRetained, durability::kNoticeProblem);
    durability::push_notice_once(notices, r5::kRecoveryKitReissueRequiredNotice, durability::kNoticeProblem);
  }
  auto resolved = r5::resolve_write_intent(state, database_mark, notices);
  if (!resolved) return std::unexpected(resolved.error());
  // Collects whether the anchor in memory has moved away from the one on disk, which decides about
  // the write in D11.
  bool changed = *resolved;
  // Generation 0 means that no change is announced. Otherwise the anchor adopts the metadata that
  // was chosen and proven above: with 4 recorded and 5 announced, a chosen 5 is recorded as 5 and
  // a chosen 4 stays 4. The announcement is cleared in both cases.
  if (state.next_keymeta_generation != 0 && !state.password_change_intent) {
    state.keymeta_generation = chosen.keymeta_generation;
    state.keymeta_digest = durability::encode_keymeta(chosen);
    state.next_keymeta_generation = 0;
    state.next_keymeta_digest = {};
    durability::push_notice_once(notices, kPasswordIntentResolved, durability::kNoticeCompleted);
    durability::push_notice_once(notices, kPreviousDekNotRevoked, durability::kNoticeProblem);
    durability::push_notice_once(notices, r5::kRecoveryKitReissueRequiredNotice, durability::kNoticeProblem);
    changed = true;
  }
  if (state.recovery1) {
    state.recovery2 = std::move(state.recovery1);
    // A moved-from optional still counts as holding a value, so without this reset recovery1 would
    // look occupied to the anchor write and to retire_private_copies.
    state.recovery1.reset();
    changed = true;
  }

  // D11, D12.
  if (changed || commit_mark == kCommitInDoubt || state.recovery2) {
    if (auto written = durability::write_anchor(files, key, anchor_dir, state, notices, workspace_inspector());
        !written) {
      // A write that failed may still have reached the disk, so the outcome is unknown.
      commit_mark = kCommitInDoubt;
      return std::unexpected(written.error());
    }
    // The new anchor stands. A later failure keeps this mark, and unlock_workspace then adds the
    // notice that an acknowledged change did not lead to a session.
    commit_mark = kCommitAcknowledged;
    if (state.recovery2) {
      // Runs after the anchor write, so the anchor on disk already shows the entry in its second
      // slot when the copy is retired.
      if (auto retired = r5::retire_recovery_copy(files, dir, anchor_dir, key, state, notices); !retired) {
        return std::unexpected(retired.error());
      }
    }
  }
  // Runs on every successful pass, whether or not an anchor was written. The two flags tell which
  // recovery entries the state still has at this point.
  if (auto retired = r5::retire_private_copies(files, anchor_dir, key, state.recovery1.has_value(),
                                               state.recovery2.has_value(), notices);
      !retired) {
    durability::push_notice_once(notices, r5::kPrivateCopyRetireFailed, durability::kNoticeProblem);
    commit_mark = kCommitAcknowledged;
    return std::unexpected(retired.error());
  }

  // D13.
  r5::DatabaseIdentityInput input;
  input.data_key = data_key.span();
  input.workspace_id = chosen.workspace_id;
  input.cipher_salt = chosen.cipher_salt;
  input.workspace_dir = dir;
  input.anchors_dir = anchor_dir;
  input.anchor = &state;
  auto cell = r5::read_database_identity(std::move(*connection), input, NoticeList{});
  if (!cell) return std::unexpected(cell.error());
  commit_mark = kCommitAcknowledged;
  return OpenedRecord{std::move(*cell)};
}

// Phase E5: the answer of an attempt that installed nothing.
app::SecurityCommandError answer_without_session(app::SecurityBackend& backend, const AttemptOutcome& outcome,
                                                 MonotonicInstant now) {
  // Looks through the whole list, because a rejected secret takes precedence over the other codes.
  // It is also the one answer here that charges the throttle, so a damaged file does not slow the
  // user's next try.
  for (const std::string& code : outcome.codes) {
    if (code == code_of(R5Error::SecretRejected)) {
      throttle_after_failure(backend.failure_backoff, now);
      return security_error(SecurityErrorKind::WrongSecret);
    }
  }
  if (outcome.codes.empty()) {
    return security_error(outcome.failure_class >= 4 ? SecurityErrorKind::Internal : SecurityErrorKind::Busy);
  }
  // finish_session_attempt puts the notices first and the failure last, so the last code is the
  // cause.
  return security_error(durability::security_error_from_code(outcome.codes.back()));
}

// A recovery-key unlock whose password reset failed closes the new session.
void close_failed_recovery_session(app::SecurityBackend& backend) {
  const auto& controller = backend.controller();
  bool closed = false;
  if (auto guard = controller->begin_close(); guard) {
    // A guard whose commit fails leaves closed false, and the weaker close_if_unused is then tried
    // unless the backend holds the session.
    closed = guard->commit().has_value();
  }
  if (!closed && !backend.session_hold) controller->close_if_unused();
  // Goes by the controller's state and not by the local flag, since close_if_unused reports
  // nothing here. If the session could not be closed, the backend keeps its fields and still
  // counts as unlocked.
  if (controller->state() == app::SessionState::Closed) {
    backend.pending_kit.reset();
    backend.session_hold = false;
    backend.unlocked = false;
    (void)controller->reset_if_idle();
  }
}

}  // namespace

// Decodes the password as strict UTF-8 and counts code points, not bytes: the two bytes C3 A9
// count as one. Malformed text is refused like a password that is too short, while the upper limit
// is in bytes.
bool password_meets_policy(std::span<const std::uint8_t> password) noexcept {
  if (password.size() > kMaxSecretBytes) return false;
  std::size_t scalars = 0;
  for (std::size_t i = 0; i < password.size();) {
    const std::uint8_t lead = password[i];
    std::size_t length = 0;
    std::uint32_t value = 0;
    if (lead < 0x80) {
      length = 1;
      // The high bits of the lead byte give the length, the rest its first value bits. E2 matches
      // E0 under the mask F0, so the sequence has three bytes and value starts at 2.
      value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      value = lead & 0x07;
    } else {
      // A continuation byte in lead position, 80 to BF, or a byte from F8 upwards starts no
      // character.
      return false;
    }
    // A sequence cut off by the end of the password is refused before the loop below could read
    // past the span.
    if (i + length > password.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((password[i + k] & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits. For E2 82 AC the value goes from 2 to 0x82 and then
      // to 0x20AC.
      value = (value << 6) | (password[i + k] & 0x3F);
    }
    // The smallest value that needs the given length, indexed by that length. It refuses overlong
    // forms: C0 80 decodes to 0, below 0x80. Surrogates, such as ED A0 80 for D800, and values
    // above 10FFFF are refused with them.
    static constexpr std::uint32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kMinimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    ++scalars;
    i += length;
  }
  return scalars >= kMinPasswordScalars;
}

KeyChangeResult reset_password_after_recovery(app::SessionController& controller,
                                              std::span<const std::uint8_t> new_password,
                                              std::span<const std::uint8_t, 32> recovery_digest,
                                              const LifecycleEnvironment& env) {
  // Needs an installed session, since the data key is wrapped anew over that session's connection.
  // It leaves the session open in every case; closing it after a failure is up to
  // unlock_workspace.
  KeyChangeResult result;
  auto ticket = controller.capture();
  if (!ticket) {
    result.codes.emplace_back(domain::lease_refusal_code(ticket.error()));
    result.refusal = ticket.error();
    app::record_session_event(controller, std::nullopt, app::kEventOutcomeNotCommitted, result.codes);
    return result;
  }
  auto lease = app::take_write_lease_after_readers(*ticket);
  if (!lease) {
    // The refusal brings its own codes, and no event is recorded here for it, unlike for the
    // failed capture above.
    result.codes = std::move(lease.error().codes);
    result.refusal = lease.error().refusal;
    return result;
  }
  {
    const auto& cell = lease->workspace()->connection;
    // The connection lock lives only in this block, so it is gone before the event is recorded and
    // the lease released. A missing cell and a refused lock both count as a fenced session.
    auto guard = cell ? cell->lock() : std::nullopt;
    if (!guard) {
      result.failure = R5Error::R5SessionFenced;
      result.codes.emplace_back(code_of(R5Error::R5SessionFenced));
    } else {
      result = rewrap_data_key(**guard, nullptr, new_password, recovery_digest, env);
    }
  }
  // A success puts its notices into the event, a failure its codes. They are copied because the
  // caller still needs the result.
  std::vector<std::string> codes = result.failure ? result.codes : notice_codes(result.notices);
  // A failure of unknown outcome may have changed the key metadata, so the gate counts it as one
  // more write in doubt.
  if (result.failure && result.commit_mark() == kCommitInDoubt && lease->workspace()->admission) {
    lease->workspace()->admission->add_unknown_write();
  }
  // Comes before the release, which consumes the lease and with it the epoch read here.
  app::record_session_event(controller, lease->epoch(), result.commit_mark(), std::move(codes));
  app::release_workspace_lease(std::move(*lease));
  return result;
}

std::expected<void, app::SecurityCommandError> unlock_workspace(app::SecurityBackend& backend,
                                                                const fs::path& database_path,
                                                                const WorkspaceSecret& secret,
                                                                std::optional<RecoveryUnlock> recovery,
                                                                const LifecycleEnvironment& env) {
  // Phase A refuses before the controller leaves its initial state, so its errors start no attempt
  // back-off. After phase B begins, a begun attempt must be ended exactly once. A recovery-key
  // unlock then goes on to set the new password inside the installed session.
  const std::shared_ptr<app::SessionController>& controller = backend.controller();

  // Phase A.
  if (controller->state() != app::SessionState::Uninitialized) {
    return std::unexpected(security_error(SecurityErrorKind::Busy));
  }
  // Asked before the secret is tried, so a throttled caller learns nothing about it and is told
  // how long to wait.
  if (auto allowed = throttle_check(backend.failure_backoff, env.now()); !allowed) {
    app::SecurityCommandError throttled = security_error(SecurityErrorKind::Throttled);
    throttled.retry_after_ms = allowed.error().retry_after_ms;
    return std::unexpected(throttled);
  }
  std::optional<std::string> created_at;
  if (recovery) {
    // The new kit is made from the typed key: without it nothing can be
    // delivered, so nothing is touched.
    if (recovery->typed_key == nullptr) return std::unexpected(security_error(SecurityErrorKind::Internal));
    if (database_path.filename() != database::WorkspaceFileSet::kDatabase) {
      return std::unexpected(security_error(SecurityErrorKind::WorkspaceUnsupported));
    }
    if (!is_workspace_database_path(database_path)) {
      return std::unexpected(security_error(SecurityErrorKind::WorkspaceUnreadable));
    }
    // The recovery key is proven before the new password is judged. A wrong key is therefore
    // reported as such, and a password that breaks the policy is refused while the workspace is
    // still unopened.
    if (auto proven = prove_secret(database_path.parent_path(), secret); !proven) {
      if (proven.error() == R5Error::SecretRejected) {
        throttle_after_failure(backend.failure_backoff, env.now());
        return std::unexpected(security_error(SecurityErrorKind::WrongSecret));
      }
      return std::unexpected(by_code(proven.error()));
    }
    backend.failure_backoff.clear();
    if (!password_meets_policy(recovery->new_password)) {
      return std::unexpected(security_error(SecurityErrorKind::PasswordPolicy));
    }
    // Taken before any change, so that a missing timestamp refuses the unlock while the old
    // password still holds.
    created_at = durability::file_name_timestamp();
    if (!created_at) return std::unexpected(security_error(SecurityErrorKind::Internal));
  }
  const fs::path path = database_path;

  // Phase B.
  auto attempt = begin_session_attempt(controller, env.now());
  if (!attempt) {
    // No guard exists here, so the refusal is recorded without raising the failure count or
    // starting a back-off.
    AttemptOutcome refused = refuse_session_attempt(*controller, attempt.error());
    return std::unexpected(answer_without_session(backend, refused, env.now()));
  }
  const std::optional<std::uint64_t> epoch = app::next_session_epoch();
  if (!epoch) {
    AttemptOutcome refused = refuse_session_attempt(*controller, domain::LeaseRefusal::SessionStorageFailed);
    // The attempt has begun by now, so unlike the refusal above it must be ended as failed, and
    // its back-off is waited out before the answer.
    session_failure_backoff(*attempt, false, env.now());
    env.wait_until(controller->next_unlock_at());
    refused.failure_class = 5;
    return std::unexpected(answer_without_session(backend, refused, env.now()));
  }

  NoticeList notices;
  std::uint8_t commit_mark = kCommitNothing;
  // From here to E3 errors are stored, not returned. Each step runs only while this is empty, so
  // the first failure is kept and the begun attempt always reaches finish_session_attempt, which
  // records its event.
  std::optional<R5Error> failure;
  std::shared_ptr<app::AdmissionGate> gate = app::AdmissionGate::create(*epoch);
  app::AdmissionPermit permit;
  std::shared_ptr<InstanceLock> lock;
  std::unique_ptr<durability::WorkspaceConnectionCell> cell;
  const fs::path dir = path.parent_path();

  // The opening is admitted as work of the new gate and holds its permit until the workspace
  // object is complete.
  auto permitted = gate->admit(*epoch, app::admission_kind::kOpenSession);
  if (!permitted) {
    failure = R5Error::R5SessionFenced;
  } else {
    permit = std::move(*permitted);
    // The path is checked before the lock, the settling of interrupted work and the key files, all
    // of which act inside this directory.
    if (!app::verify_workspace_dir_chain(path)) failure = R5Error::WorkspacePathNotContained;
  }
  if (!failure && !is_workspace_database_path(path)) failure = R5Error::WorkspacePathNotContained;
  if (!failure) {
    if (auto valid = database::validate_path_components(dir); !valid) {
      failure = valid.error();
    } else if (auto entry = database::inspect_workspace_entry(dir, path, false, true); !entry) {
      failure = entry.error();
    }
  }
  if (!failure) {
    // Held before settle_interrupted_work, so the work on the workspace's files starts only once
    // this instance has the lock. It sits in a shared pointer because the open workspace takes it
    // over later.
    auto taken = acquire_instance_lock(env.fs(), path, workspace_path_checks());
    if (!taken) {
      failure = taken.error();
    } else {
      lock = std::make_shared<InstanceLock>(std::move(*taken));
    }
  }
  if (!failure) {
    if (auto settled = settle_interrupted_work(dir, notices, env); !settled) failure = settled.error();
  }
  if (!failure) {
    if (auto sidecars = database::check_workspace_sidecars(dir); !sidecars) {
      // Notices come before the failure's own code in the outcome, so this one adds detail without
      // replacing the cause that the answer is made from.
      durability::push_notice_once(notices, kContainmentRefused, durability::kNoticeProblem);
      failure = sidecars.error();
    }
  }
  if (!failure) {
    if (auto set = database::check_workspace_file_set(dir, path, true); !set) failure = set.error();
  }

  // Phases C and D.
  if (!failure) {
    auto opened = settle_and_check(path, secret, notices, commit_mark, env);
    if (!opened) {
      failure = opened.error();
      durability::push_notice_once(notices, kUnlockRefused, durability::kNoticeProblem);
      // The commit mark tells what the failed unlock left behind: a change that stands, a change
      // of unknown outcome, or nothing worth a further notice.
      if (commit_mark == kCommitAcknowledged) {
        durability::push_notice_once(notices, kAcknowledgedAdmissionFailed, durability::kNoticeProblem);
      } else if (commit_mark == kCommitInDoubt) {
        durability::push_notice_once(notices, kReconciliationRequired, durability::kNoticeProblem);
      }
    } else {
      cell = std::move(opened->cell);
    }
  }

  // Phase E1, E2.
  if (!failure) {
    r5::OpenWorkspaceOptions options = env.open_options;
    // A file system already set in the open options wins; the environment's one merely fills the
    // gap.
    if (options.file_system == nullptr) options.file_system = env.file_system;
    if (auto migrated = r5::open_workspace_connection(*cell, false, notices, commit_mark, options); !migrated) {
      failure = migrated.error();
    }
  }
  std::shared_ptr<const staging::StagingKey> staging_key;
  if (!failure) {
    // Obtained before the cleanup, which needs scratch keys made from it. The same key then goes
    // to the open workspace.
    staging_key = session_staging_key(*cell);
    SessionCleanupGate cleanup_gate(gate);
    r5::StartupCleanupOptions cleanup;
    cleanup.file_system = env.file_system;
    cleanup.environment = env.environment;
    cleanup.scratch_key = scratch_keys_of(staging_key);
    if (auto cleaned = r5::authenticated_startup_cleanup(*cell, path, cleanup_gate, notices, cleanup); !cleaned) {
      failure = cleaned.error();
    }
  }
  std::shared_ptr<app::OpenWorkspace> opened;
  if (!failure) {
    opened = std::make_shared<app::OpenWorkspace>(gate,
                                                  std::shared_ptr<durability::WorkspaceConnectionCell>(std::move(cell)));
    opened->instance_lock = lock;
    opened->staging_key = std::move(staging_key);
  }
  // After a success the cell is already empty and the workspace holds its own share of the lock.
  // After a failure the order matters: the connection goes first and the lock second, so no other
  // instance can take the lock while this connection is open.
  cell.reset();
  lock.reset();
  permit.reset();

  // E3.
  AttemptOutcome outcome =
      finish_session_attempt(*attempt, path, *epoch, std::move(opened), failure, commit_mark, notices, env.now());
  if (!outcome.session) {
    // The attempt's back-off is part of its own work: the answer comes once
    // it has passed, so that the next attempt is not refused for it.
    env.wait_until(controller->next_unlock_at());
    return std::unexpected(answer_without_session(backend, outcome, env.now()));
  }

  // E4.
  backend.failure_backoff.clear();
  backend.unlocked = true;
  if (!recovery) {
    // Read through the session just installed, which is why it cannot happen earlier.
    auto confirmed = kit_confirmed_of(controller, path);
    if (!confirmed) return std::unexpected(security_error(confirmed.error()));
    backend.recovery_kit_confirmed = *confirmed;
    return {};
  }
  // The new password is set only now, because wrapping the data key again needs the open session's
  // connection.
  KeyChangeResult reset =
      reset_password_after_recovery(*controller, recovery->new_password, recovery->typed_key->digest(), env);
  // An outcome in doubt counts as well: once the key metadata may have changed, a confirmation of
  // the earlier kit is no longer relied on. The mark has to be read before the result is moved
  // away in the next step.
  if (reset.commit_mark() != kCommitNothing) backend.recovery_kit_confirmed = false;
  auto finished = finish_security_result(backend, std::move(reset), env.now());
  if (!finished) {
    // A recovery-key session is not kept when its new password could not be set.
    close_failed_recovery_session(backend);
    return std::unexpected(finished.error());
  }
  if (!created_at || created_at->size() != 19) {
    return std::unexpected(security_error(SecurityErrorKind::Internal));
  }
  // The kit is stored before the confirmation is read, so a failure of that read still leaves it
  // pending for delivery.
  backend.pending_kit.emplace(*recovery->typed_key, *finished, *created_at);
  auto confirmed = kit_confirmed_of(controller, path);
  if (!confirmed) return std::unexpected(security_error(confirmed.error()));
  backend.recovery_kit_confirmed = *confirmed;
  return {};
}

std::expected<void, app::SecurityCommandError> unlock_with_password(app::SecurityBackend& backend,
                                                                    std::span<const std::uint8_t> password,
                                                                    const LifecycleEnvironment& env) {
  // Without recovery data, phase A makes no proof of its own. A wrong password shows up in
  // settle_and_check, and answer_without_session charges the throttle for it.
  return unlock_workspace(backend, backend.database_path(), WorkspaceSecret::password(password), std::nullopt, env);
}

std::expected<void, app::SecurityCommandError> unlock_with_recovery_key(app::SecurityBackend& backend,
                                                                        const RecoveryKey& recovery_key,
                                                                        std::span<const std::uint8_t> new_password,
                                                                        const LifecycleEnvironment& env) {
  // The same key serves twice: as the secret that opens the workspace and, by pointer, as the
  // source of the new kit. It has to outlive the call.
  return unlock_workspace(backend, backend.database_path(), recovery_key.as_secret(),
                          RecoveryUnlock{new_password, &recovery_key}, env);
}

}  // namespace tovren::keys
