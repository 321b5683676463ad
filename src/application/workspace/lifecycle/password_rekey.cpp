// The password check, the password-only re-key and the mapping of a key
// change into a command result.
#include "application/workspace/lifecycle/password_rekey.h"

#include <limits>
#include <utility>

#include "app/workspace_lease.h"
#include "base/ct.h"
#include "infrastructure/database/authorizer.h"
#include "infrastructure/database/connection.h"
#include "infrastructure/durability/anchor_file.h"
#include "infrastructure/durability/durable_file.h"
#include "infrastructure/durability/keymeta_file.h"
#include "application/workspace/lifecycle/lifecycle_support.h"
#include "application/workspace/lifecycle/workspace_creation.h"
#include "infrastructure/workspace_files/integrity_check.h"

namespace tovren::keys {
namespace {

using durability::NoticeList;
using durability::R5Error;
using domain::SecurityErrorKind;

// Counterpart of the Open mode that verify_connection_against_keymeta sets. The callers of that
// check run this afterwards on success and on failure, so that the connection rests in Locked mode
// between operations.
std::expected<void, R5Error> rest_authorizer(durability::WorkspaceConnection& record) {
  return database::set_workspace_authorizer(record, database::AuthorizerMode::Locked);
}

// Reads the outcome, so a caller has to set Partial before calling it for the reconciliation
// notice to be added. The failure's own code goes last, after the notice codes;
// finish_security_result relies on that position when it maps codes.back().
void fail(KeyChangeResult& result, R5Error code) {
  if (result.outcome == KeyChangeOutcome::Partial) {
    durability::push_notice_once(result.notices, kReconciliationRequired, durability::kNoticeProblem);
  }
  result.failure = code;
  result.codes = notice_codes(result.notices);
  result.codes.emplace_back(durability::r5_error_code(code));
}

}  // namespace

std::uint8_t KeyChangeResult::commit_mark() const noexcept {
  switch (outcome) {
    case KeyChangeOutcome::None: return kCommitNothing;
    case KeyChangeOutcome::Complete: return kCommitAcknowledged;
    case KeyChangeOutcome::Partial: return kCommitInDoubt;
  }
  // Reached when the stored value matches no enumerator. It counts as in doubt, since claiming
  // "nothing" or "acknowledged" could hide a durable change.
  return kCommitInDoubt;
}

app::SecurityCommandError security_error(SecurityErrorKind kind) noexcept {
  app::SecurityCommandError error;
  error.kind = kind;
  return error;
}

app::SecurityCommandError refusal_error(domain::LeaseRefusal refusal) noexcept {
  if (refusal == domain::LeaseRefusal::WriteUnacknowledged || refusal == domain::LeaseRefusal::SessionStorageFailed) {
    return security_error(SecurityErrorKind::Internal);
  }
  return security_error(SecurityErrorKind::Busy);
}

std::expected<void, R5Error> verify_connection_against_keymeta(durability::WorkspaceConnection& record,
                                                               const durability::KeyMeta& meta) {
  // The mode stays Open when this function returns, with or without an error. Putting it back to
  // Locked is the caller's duty.
  if (auto mode = database::set_workspace_authorizer(record, database::AuthorizerMode::Open); !mode) return mode;
  if (auto verified = database::verify_workspace_connection(record); !verified) return verified;
  if (auto bound = durability::check_keymeta_binding(meta, record.anchor_state); !bound) return bound;
  // The ids and the salt tie the metadata to this open connection: metadata of another workspace
  // is refused here even if it is well formed.
  if (meta.workspace_id != record.workspace_id || meta.cipher_salt != record.cipher_salt) {
    return std::unexpected(R5Error::WorkspaceTampered);
  }
  auto integrity = r5::check_database_integrity(record.connection, record.data_key.span(), meta.dek_generation);
  if (!integrity) return std::unexpected(integrity.error());
  const durability::AnchorMark& committed = record.anchor_state.committed;
  // The database content must be exactly what the anchor last recorded as committed. With a
  // committed sequence of 7, a database at 6 or 8 is refused, and so is one at 7 whose nonce,
  // digest or row count differs.
  if (integrity->txn.seq != committed.seq || integrity->txn.nonce != committed.nonce ||
      integrity->digest.digest != committed.digest || integrity->digest.item_count != committed.row_count) {
    return std::unexpected(R5Error::WorkspaceTampered);
  }
  return {};
}

std::expected<durability::KeyMeta, R5Error> verify_session_secret(durability::WorkspaceConnection& record,
                                                                  const WorkspaceSecret& credential) {
  auto meta = durability::read_keymeta(record.workspace_dir, workspace_inspector());
  if (!meta) return std::unexpected(meta.error());
  auto opened = unwrap_workspace_key(*meta, credential);
  if (!opened) return std::unexpected(opened.error());
  // Opening the slot proves the credential fits the file on disk; this comparison proves the file
  // belongs to the open session. The length is tested first, and the comparison runs in constant
  // time because both sides are key material.
  if (record.data_key.size() != kKeySize || !constant_time_equal(opened->span(), record.data_key.span())) {
    return std::unexpected(R5Error::WorkspaceTampered);
  }
  if (auto checked = verify_connection_against_keymeta(record, *meta); !checked) {
    return std::unexpected(checked.error());
  }
  return std::move(*meta);
}

std::expected<void, app::SecurityCommandError> check_password(app::SecurityBackend& backend,
                                                              const WorkspaceSecret& credential,
                                                              const LifecycleEnvironment& env) {
  const auto& controller = backend.controller();
  // This ticket is discarded. Capturing first means that a session that refuses tickets answers
  // with its refusal rather than with a throttling delay.
  if (auto first = controller->capture(); !first) return std::unexpected(refusal_error(first.error()));
  // The back-off is consulted before the credential is used, so a throttled attempt costs no key
  // derivation and reveals nothing about the secret.
  if (auto allowed = throttle_check(backend.failure_backoff, env.now()); !allowed) {
    app::SecurityCommandError throttled = security_error(SecurityErrorKind::Throttled);
    throttled.retry_after_ms = allowed.error().retry_after_ms;
    return std::unexpected(throttled);
  }
  auto ticket = controller->capture();
  if (!ticket) return std::unexpected(refusal_error(ticket.error()));
  auto lease = app::take_workspace_lease(*ticket, app::kLeaseModeRead);
  if (!lease) return std::unexpected(refusal_error(lease.error().refusal));

  KeyChangeResult result;
  {
    const auto& cell = lease->workspace()->connection;
    // A missing cell and a failed lock both end as an empty guard and are reported as a fenced
    // session.
    auto guard = cell ? cell->lock() : std::nullopt;
    if (!guard) {
      fail(result, R5Error::R5SessionFenced);
    } else {
      auto verified = verify_session_secret(**guard, credential);
      // Runs before either result is examined, so a rejected credential still brings the
      // authorizer back to Locked. If both fail, the verification error is the one reported.
      auto rested = rest_authorizer(**guard);
      if (!verified) {
        fail(result, verified.error());
      } else if (!rested) {
        fail(result, rested.error());
      }
    }
  }
  // The inner block has ended by now, so the connection lock is given up before the lease that
  // keeps the workspace in use.
  app::release_workspace_lease(std::move(*lease));
  if (!result.failure) {
    backend.failure_backoff.clear();
    return {};
  }
  // A failure is set on this path, so finish_security_result returns an error and reading
  // finished.error() is valid. That call also raises the back-off when the secret was rejected.
  auto finished = finish_security_result(backend, std::move(result), env.now());
  return std::unexpected(finished.error());
}

KeyChangeResult rewrap_data_key(durability::WorkspaceConnection& record, const WorkspaceSecret* credential,
                                std::span<const std::uint8_t> new_password,
                                std::span<const std::uint8_t, 32> recovery_digest, const LifecycleEnvironment& env) {
  KeyChangeResult result;
  std::optional<durability::KeyMeta> meta;
  if (credential != nullptr) {
    auto verified = verify_session_secret(record, *credential);
    if (!verified) {
      (void)rest_authorizer(record);
      fail(result, verified.error());
      return result;
    }
    meta = std::move(*verified);
  } else {
    auto read = durability::read_keymeta(record.workspace_dir, workspace_inspector());
    // Without a credential, the recovery digest is the proof. A failed read is carried into
    // `proven`, so the next step dereferences `read` only when it holds metadata.
    std::expected<void, R5Error> proven = read ? recovery_key_matches(*read, std::span<const std::uint8_t, 32>(
                                                                                 record.data_key.data(), kKeySize),
                                                                     recovery_digest)
                                               : std::unexpected(read.error());
    if (proven) proven = verify_connection_against_keymeta(record, *read);
    if (!proven) {
      (void)rest_authorizer(record);
      fail(result, proven.error());
      return result;
    }
    meta = std::move(*read);
  }
  // Checked before the increment, because an unsigned counter at its maximum would wrap to 0 and
  // the new image would look older than the one it replaces.
  if (meta->keymeta_generation == std::numeric_limits<std::uint64_t>::max()) {
    (void)rest_authorizer(record);
    fail(result, R5Error::CounterOverflow);
    return result;
  }
  durability::KeyMeta next_header = *meta;
  next_header.keymeta_generation += 1;
  // Sealing happens in memory. Up to this point a failure leaves the anchor state and the files
  // untouched, and the outcome stays None.
  auto resealed = reseal_key_slots(next_header, std::span<const std::uint8_t, 32>(record.data_key.data(), kKeySize),
                                   new_password, recovery_digest, env.random);
  if (!resealed) {
    (void)rest_authorizer(record);
    fail(result, resealed.error());
    return result;
  }
  const durability::KeymetaImage image = durability::write_keymeta_image(*resealed);
  const Sha256Digest image_digest = durability::keymeta_digest(image);

  // Announce the new image: from here on the session is fenced until the
  // change has finished, and whichever image survives a crash binds.
  record.anchor_state.next_keymeta_generation = resealed->keymeta_generation;
  // The current generation and digest stay beside the announced ones. Going from generation 4 to
  // 5, the anchor now names 4 as current and 5 as next, so either image can be matched after a
  // crash.
  record.anchor_state.next_keymeta_digest = image_digest;
  record.anchor_state.password_change_intent.reset();
  record.anchor_state.predecessor.reset();
  // Set before the first write and cleared at the very end; the early returns in between leave the
  // session fenced.
  record.retired = true;
  // Partial is set before the write rather than after it: a write that reports an error may still
  // have reached the disk, so "nothing changed" could no longer be claimed.
  result.outcome = KeyChangeOutcome::Partial;
  if (auto written = durability::write_anchor(env.fs(), record.anchor_key(), record.anchors_dir, record.anchor_state,
                                              result.notices, workspace_inspector());
      !written) {
    fail(result, written.error());
    return result;
  }
  env.step(LifecycleStep::RekeyAnnounced);

  const std::filesystem::path keymeta_path = record.workspace_dir / durability::kKeymetaFileName;
  // The entry is inspected just before it is replaced, as a file that must already exist (no
  // folder expected, missing not allowed). A refusal here comes after the announcement, so it
  // counts as Partial.
  if (auto entry = workspace_inspector()(record.workspace_dir, keymeta_path, false, false); !entry) {
    fail(result, entry.error());
    return result;
  }
  if (auto written = durability::write_file_durably(env.fs(), keymeta_path, image, result.notices); !written) {
    fail(result, written.error());
    return result;
  }
  env.step(LifecycleStep::RekeyKeymetaWritten);

  // The announced image becomes the current one and the announcement is cleared: 4 with next 5
  // turns into 5 with next 0. This must follow the durable write of the image; recorded earlier, a
  // crash could leave an anchor that no longer accepts the old file still on disk.
  record.anchor_state.keymeta_generation = resealed->keymeta_generation;
  record.anchor_state.keymeta_digest = image_digest;
  record.anchor_state.next_keymeta_generation = 0;
  record.anchor_state.next_keymeta_digest = {};
  if (auto written = durability::write_anchor(env.fs(), record.anchor_key(), record.anchors_dir, record.anchor_state,
                                              result.notices, workspace_inspector());
      !written) {
    fail(result, written.error());
    return result;
  }
  env.step(LifecycleStep::RekeyFinished);
  // A failure here still reports Partial and leaves the session retired, although the three
  // durable writes are done.
  if (auto rested = rest_authorizer(record); !rested) {
    fail(result, rested.error());
    return result;
  }
  record.retired = false;
  durability::push_notice_once(result.notices, kPreviousDekNotRevoked, durability::kNoticeProblem);
  durability::push_notice_once(result.notices, kKitNotDeliveredNotice, durability::kNoticeCompleted);
  // The kit text is built from the resealed metadata, the same value the image on disk was written
  // from, so load_recovery_kit_state can later compare the two.
  result.kit_text.emplace(keymeta_kit_text(*resealed, recovery_digest));
  result.outcome = KeyChangeOutcome::Complete;
  return result;
}

std::expected<KitText, app::SecurityCommandError> finish_security_result(app::SecurityBackend& backend,
                                                                         KeyChangeResult&& result,
                                                                         MonotonicInstant now) {
  if (!result.failure && result.kit_text) {
    backend.failure_backoff.clear();
    return std::move(*result.kit_text);
  }
  // No codes means the change never reached a failure recorded by fail(). A stored refusal decides
  // the error; without one the answer is Busy.
  if (result.codes.empty()) {
    if (result.refusal) return std::unexpected(refusal_error(*result.refusal));
    return std::unexpected(security_error(SecurityErrorKind::Busy));
  }
  // The whole list is searched, since notice codes may precede the rejection. This is the one
  // failure that raises the back-off; a damaged file or a fenced session does not count as a wrong
  // guess.
  for (const std::string& code : result.codes) {
    if (code == durability::r5_error_code(R5Error::SecretRejected)) {
      throttle_after_failure(backend.failure_backoff, now);
      return std::unexpected(security_error(SecurityErrorKind::WrongSecret));
    }
  }
  // The last code is the failure itself, as fail() appends it after the notices. Mapping the first
  // one could report a mere notice.
  return std::unexpected(security_error(durability::security_error_from_code(result.codes.back())));
}

}  // namespace tovren::keys
