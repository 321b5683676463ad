// Key-change reconciliation: the staged-anchor reader and checks, the
// publication of the pending key metadata, the two sequences that finish a
// committed rotation, the settlement of an anchor's pending mark, and the
// recovery-kit confirmation query. See key_change_reconciliation.h.
#include "infrastructure/workspace_files/key_change_reconciliation.h"

#include <charconv>
#include <utility>

#include "base/sqlite_connection.h"
#include "infrastructure/database/authorizer.h"
#include "infrastructure/database/connection.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/durability/anchor_file.h"
#include "infrastructure/durability/durable_file.h"
#include "infrastructure/durability/keymeta_file.h"
#include "infrastructure/workspace_files/copy_inspection.h"
#include "infrastructure/workspace_files/directory_sweep.h"

namespace tovren::r5 {
namespace {

namespace fs = std::filesystem;
using durability::AnchorKey;
using durability::AnchorMark;
using durability::AnchorState;
using durability::KeyMeta;
using durability::NoticeList;
using Fail = std::unexpected<R5Error>;

// The inspector is built once, on the first call, and shared by the readers here. In direct calls
// the fourth argument false demands that the entry exist; true lets it be absent, and the answer
// then says whether it is there.
const durability::EntryInspector& key_inspector() {
  static const durability::EntryInspector inspect = database::inspect_workspace_entry;
  return inspect;
}

// The caller keeps ownership of the file system it passes in, so it must outlive the whole
// finalization.
platform::FileSystem& file_system(const RotationFinalizeOptions& options) {
  return options.file_system ? *options.file_system : platform::real_file_system();
}

// reconcile_keymeta_pending with a hook run once the superseded image is on
// disk (crash tests stop there).
std::expected<void, R5Error> publish_pending_keymeta(platform::FileSystem& fs, const fs::path& workspace_dir,
                                                     const KeyMeta& old_meta, const KeyMeta& new_meta,
                                                     NoticeList& notices, const std::function<void()>& on_kept);

void reached(const RotationFinalizeOptions& options, RotationFinalizeStep step) {
  if (options.after_step) options.after_step(step);
}

// An empty span counts as all zero.
bool is_all_zero(std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

fs::path live_anchor_path(const fs::path& anchor_dir, const std::array<std::uint8_t, 16>& workspace_id) {
  return durability::anchor_file_path(anchor_dir, workspace_id);
}

// Checks the staged anchor against the live one, verifies the published
// database against it, and (sequence 1 only) publishes the key metadata;
// then the second check and the anchor's publication.
std::expected<void, R5Error> finalize(const fs::path& workspace_dir, const fs::path& anchor_dir, const AnchorKey& key,
                                      const KeyMeta& meta, const KeyMeta* old_meta, NoticeList& notices,
                                      const RotationFinalizeOptions& options) {
  // This local name hides the namespace alias `fs` for ordinary lookup, but a name in front of
  // "::" is looked up among types and namespaces only, so `fs::path` further down still compiles.
  platform::FileSystem& fs = file_system(options);
  // Opening under the new key and matching `meta` come first, because every later step takes
  // `*staged` as its reference.
  auto staged = read_pending_anchor(key, anchor_dir, meta);
  if (!staged) return Fail(staged.error());
  if (auto checked = check_rotation_anchor(key, anchor_dir, *staged); !checked) return checked;
  reached(options, RotationFinalizeStep::StagedAnchorChecked);
  // The database must be proven before anything is published: the moves below put the new key
  // metadata and anchor in force, and they would be wrong for a database the rotation did not
  // produce.
  if (auto copy = verify_workspace_copy(workspace_dir, meta.dek_generation, key.data_key, *staged); !copy) {
    return copy;
  }
  reached(options, RotationFinalizeStep::CopyVerified);
  // A null `old_meta` selects sequence 2, where "workspace.keymeta" already holds `meta` and only
  // the anchor is left to move.
  if (old_meta != nullptr) {
    auto on_kept = [&] { reached(options, RotationFinalizeStep::SupersededWritten); };
    if (auto published = publish_pending_keymeta(fs, workspace_dir, *old_meta, meta, notices, on_kept);
        !published) {
      return published;
    }
    reached(options, RotationFinalizeStep::KeymetaPublished);
    // The live anchor is read afresh, since the move below replaces it: it must still be the
    // announcing one after the key metadata was published.
    if (auto checked = check_rotation_anchor(key, anchor_dir, *staged); !checked) return checked;
  }
  const fs::path live = live_anchor_path(anchor_dir, key.workspace_id);
  // The anchor moves last. Until then the staged anchor stays in place for a later attempt;
  // afterwards its name is gone, and the live anchor opens under the new key instead of the
  // predecessor's.
  if (auto moved = move_into_place(fs, anchor_dir, durability::pending_anchor_path(live), anchor_dir, live, notices);
      !moved) {
    return moved;
  }
  reached(options, RotationFinalizeStep::AnchorPublished);
  durability::push_notice_once(notices, kRotationFinalizedNotice, durability::kNoticeCompleted);
  return {};
}

// Only kKeymeta carries a code of its own to translate. The return after the switch covers a value
// outside the enumerators.
domain::SecurityErrorKind kind_of(const durability::KeymetaLoadError& error) {
  switch (error.kind) {
    case durability::KeymetaLoadRefusal::kWorkspaceUnsupported: return domain::SecurityErrorKind::WorkspaceUnsupported;
    case durability::KeymetaLoadRefusal::kWorkspaceUnreadable: return domain::SecurityErrorKind::WorkspaceUnreadable;
    case durability::KeymetaLoadRefusal::kInternal: return domain::SecurityErrorKind::Internal;
    case durability::KeymetaLoadRefusal::kKeymeta:
      return durability::security_error_from_code(durability::r5_error_code(error.code));
  }
  return domain::SecurityErrorKind::Internal;
}

// Fence and Failed both reach the user as INTERNAL, but Fence also makes
// read_recovery_kit_confirmed retire the session's connection, while Failed leaves the session
// usable.
enum class KitRead : std::uint8_t { Confirmed, NotConfirmed, Fence, Failed };

// Steps 3 and 4 of the confirmation read, under the record's lock.
KitRead read_confirmation_row(durability::WorkspaceConnection& record, std::string_view expected) {
  // The authorizer stays open from here until it is locked again before the query. A Fence return
  // in between leaves it as it is, and the caller then locks it while retiring the record.
  if (!database::set_workspace_authorizer(record, database::AuthorizerMode::Open)) return KitRead::Fence;
  if (!database::verify_workspace_connection(record)) return KitRead::Fence;
  const fs::path db = database::WorkspaceFileSet::database_in(record.workspace_dir);
  if (!database::check_workspace_file_set(record.workspace_dir, db, true)) return KitRead::Fence;
  // No journal, as every check of a live database counts one: an empty
  // journal is the leftover of a write cut short before its journal's first
  // byte, which SQLite never rolls back and which changed nothing.
  auto journal = journal_present(record.workspace_dir, db);
  if (!journal || *journal != 0) return KitRead::Fence;
  // The fixed-extent span below has undefined behaviour for any other length, so the size is
  // checked before it is built.
  if (record.data_key.size() != 32) return KitRead::Fence;
  auto second = database::open_keyed_database_file(db, std::span<const std::uint8_t, 32>(record.data_key.data(), 32),
                                                   database::KeyedAccess::kReadOnly);
  if (!second) return KitRead::Fence;
  // A plain BEGIN takes no snapshot until the first read. That read is the counter row below, so
  // the confirmation is read from the same snapshot whose row was matched, even if another
  // connection commits in between.
  if (!second->exec("PRAGMA query_only=ON; BEGIN;")) return KitRead::Fence;
  auto row = database::read_r5_txn_row(*second);
  // Sequence and nonce together identify the commit; a matching sequence alone could belong to a
  // different write.
  if (!row || row->seq != record.anchor_state.committed.seq || row->nonce != record.anchor_state.committed.nonce) {
    return KitRead::Fence;
  }
  if (!database::set_workspace_authorizer(record, database::AuthorizerMode::Locked)) return KitRead::Fence;

  KitRead answer = KitRead::Failed;
  {
    // The inner block ends the statement's life before ROLLBACK, so no read is still open on the
    // connection at that point.
    auto statement = second->prepare("SELECT value FROM app_metadata WHERE key=?1");
    if (!statement || !statement->bind_text(1, "security_recovery_kit_confirmed")) return KitRead::Failed;
    auto step = statement->step();
    if (!step) return KitRead::Failed;
    // A missing row is an ordinary answer, not a failure: nothing has been confirmed yet.
    answer = KitRead::NotConfirmed;
    if (*step == sqlite::StepResult::Row) {
      const bool text = statement->column_type(0) == sqlite::ColumnType::Text;
      // A value of another type, such as a blob with the same bytes, does not confirm. Neither
      // does the digest of an earlier key metadata image, so a confirmation lapses when a rotation
      // replaces the image.
      answer = text && statement->column_text(0) == expected ? KitRead::Confirmed : KitRead::NotConfirmed;
    }
  }
  (void)second->exec("ROLLBACK;");
  return answer;
}

}  // namespace

fs::path pending_anchor_path(const fs::path& anchor_dir, const std::array<std::uint8_t, 16>& workspace_id) {
  return durability::pending_anchor_path(live_anchor_path(anchor_dir, workspace_id));
}

std::string superseded_keymeta_name(std::uint64_t keymeta_generation) {
  // The largest 64-bit value has 20 decimal digits, so 24 characters suffice and the conversion
  // cannot fail. No terminator is written; the name is cut at `end`. Generation 7 gives
  // "workspace.keymeta.superseded-r7".
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, keymeta_generation).ptr;
  std::string name(kSupersededKeymetaPrefix);
  name.append(digits, end);
  return name;
}

std::expected<AnchorState, R5Error> read_pending_anchor(const AnchorKey& key, const fs::path& anchor_dir,
                                                        const KeyMeta& expected) {
  const fs::path path = pending_anchor_path(anchor_dir, key.workspace_id);
  if (auto exists = key_inspector()(anchor_dir, path, false, false); !exists) return Fail(exists.error());
  auto read = durability::read_anchor_at(key, anchor_dir, path, key_inspector());
  if (!read) return Fail(read.error());
  if (!*read) return Fail(R5Error::WorkspacePathNotContained);  // vanished after the check
  AnchorState state = std::move(**read);
  // A next generation of 0 with a zero digest means that nothing is announced. For expected
  // generation 5, a staged anchor at 5 that already announces 6 is refused, as is one still at 4.
  const bool clean = state.keymeta_generation == expected.keymeta_generation &&
                     state.keymeta_digest == durability::encode_keymeta(expected) &&
                     state.next_keymeta_generation == 0 && is_all_zero(state.next_keymeta_digest) &&
                     !state.pending && !state.recovery1 && !state.recovery2;
  if (!clean) return Fail(R5Error::RotationStale);
  return state;
}

std::expected<void, R5Error> check_rotation_anchor(const AnchorKey& key, const fs::path& anchor_dir,
                                                   const AnchorState& staged) {
  // resolve_write_intent drops the predecessor when it acknowledges a write, so an anchor that has
  // been through that can no longer pass as a staged one.
  if (!staged.predecessor) return Fail(R5Error::RotationStale);
  const durability::AnchorPredecessor& before = *staged.predecessor;
  if (before.data_key.size() != 32) return Fail(R5Error::RotationStale);
  const AnchorKey old_key{before.data_key.span(), key.workspace_id, before.cipher_salt};
  auto live = durability::read_anchor_file(old_key, anchor_dir, key_inspector());
  if (!live || !*live) return Fail(R5Error::RotationStale);
  const AnchorState& l = **live;
  // Both intents must be present before they are dereferenced and compared. With a predecessor at
  // generation 4 and a staged anchor at 5, the live anchor must stand at 4 and announce 5. Its
  // committed mark must also be the predecessor's, so a write committed to the live anchor after
  // staging makes the rotation stale.
  const bool announced = l.password_change_intent && staged.password_change_intent &&
                         *l.password_change_intent == *staged.password_change_intent &&
                         l.committed == before.mark && l.keymeta_generation == before.keymeta_generation &&
                         l.keymeta_digest == before.keymeta_digest &&
                         l.next_keymeta_generation == staged.keymeta_generation &&
                         l.next_keymeta_digest == staged.keymeta_digest && !l.pending && !l.recovery1 &&
                         !l.recovery2;
  if (!announced) return Fail(R5Error::RotationStale);
  return {};
}

std::expected<void, R5Error> reconcile_keymeta_pending(platform::FileSystem& fs, const fs::path& workspace_dir,
                                                       const KeyMeta& old_meta, const KeyMeta& new_meta,
                                                       NoticeList& notices) {
  return publish_pending_keymeta(fs, workspace_dir, old_meta, new_meta, notices, {});
}

namespace {

// Both images are checked before anything is written. Once the final move has succeeded, the live
// file holds `new_meta` and the first comparison refuses another run; what remains is the anchor,
// which settle_staged_anchor handles.
std::expected<void, R5Error> publish_pending_keymeta(platform::FileSystem& fs, const fs::path& workspace_dir,
                                                     const KeyMeta& old_meta, const KeyMeta& new_meta,
                                                     NoticeList& notices, const std::function<void()>& on_kept) {
  auto live = durability::read_keymeta(workspace_dir, key_inspector());
  if (!live) return Fail(live.error());
  if (!durability::keymeta_equal(*live, old_meta)) return Fail(R5Error::KeymetaMismatch);
  auto pending = durability::read_keymeta_named(workspace_dir, durability::kPendingKeymetaFileName, key_inspector());
  if (!pending) return Fail(pending.error());
  if (!durability::keymeta_equal(*pending, new_meta)) return Fail(R5Error::KeymetaMismatch);

  // The name carries the old generation, so a change from 4 to 5 keeps
  // "workspace.keymeta.superseded-r4" and images of different generations do not collide.
  const std::string superseded_name = superseded_keymeta_name(old_meta.keymeta_generation);
  const fs::path superseded = workspace_dir / superseded_name;
  auto present = key_inspector()(workspace_dir, superseded, false, true);
  if (!present) return Fail(present.error());
  if (*present) {
    // Kept from an earlier, interrupted publication: accepted only when it is
    // the old image, and never rewritten.
    auto kept = durability::read_keymeta_named(workspace_dir, superseded_name, key_inspector());
    // A kept file that cannot be read is treated like one with other contents, since it cannot
    // serve as the old image.
    if (!kept || !durability::keymeta_equal(*kept, old_meta)) return Fail(R5Error::KeymetaMismatch);
  } else {
    const durability::KeymetaImage image = durability::write_keymeta_image(old_meta);
    if (auto written = durability::write_file_durably(fs, superseded, image, notices); !written) return written;
  }
  // The hook also runs when the superseded file was already there, so the step is reported on a
  // resumed publication too.
  if (on_kept) on_kept();
  // The move takes the pending name away, and settle_staged_anchor relies on its absence to tell
  // that the key metadata is published.
  return move_into_place(fs, workspace_dir, workspace_dir / durability::kPendingKeymetaFileName, workspace_dir,
                         workspace_dir / durability::kKeymetaFileName, notices);
}

}  // namespace

// Take C at sequence 10 with nonce A, P at 11 with nonce B, and no recovery record. D equal to P
// makes 11 the committed mark; D equal to C drops P. D at 10 with another nonce is a fork, D at 9
// a rollback, and D at 12 leaves the anchor stale. The refusals return before `state` is touched.
std::expected<bool, R5Error> resolve_write_intent(AnchorState& state, const AnchorMark& d, NoticeList& notices) {
  const AnchorMark& c = state.committed;
  const std::optional<AnchorMark>& p = state.pending;
  if (d.seq == c.seq && d.nonce != c.nonce) return Fail(R5Error::WorkspaceForkDetected);
  if (p && d.seq == p->seq && d.nonce != p->nonce) return Fail(R5Error::WorkspaceForkDetected);
  // This comes before the acknowledgement, so with a recovery record even a D equal to P is
  // refused unless it is also C. A D behind C is then reported as tampering, not as a rollback.
  if ((state.recovery1 || state.recovery2) && d != c) return Fail(R5Error::WorkspaceTampered);
  // The whole mark must match, rows included. A D with P's sequence and nonce but other rows falls
  // through to the tampering answer below.
  if (p && d == *p) {
    state.committed = d;
    state.pending.reset();
    state.password_change_intent.reset();
    state.predecessor.reset();  // its data key is wiped with it
    durability::push_notice_once(notices, kIntentAcknowledgedNotice, durability::kNoticeCompleted);
    return true;
  }
  // An equal sequence with another nonce was already refused as a fork, so D has a different
  // sequence from C here.
  if (d.seq != c.seq || d.nonce != c.nonce) {
    if (!p || d.seq < c.seq) {
      return Fail(d.seq < c.seq ? R5Error::WorkspaceRollbackDetected : R5Error::AnchorStale);
    }
    return Fail(d.nonce != p->nonce || d.seq != p->seq ? R5Error::AnchorStale : R5Error::WorkspaceTampered);
  }
  if (d.digest != c.digest || d.row_count != c.row_count) return Fail(R5Error::WorkspaceTampered);
  // False tells the caller that the anchor on disk needs no rewrite.
  if (!p) return false;
  // The database still stands at C, so the announced write did not take effect. Only P is dropped;
  // the password-change intent and the predecessor stay, unlike in the acknowledgement above.
  state.pending.reset();
  durability::push_notice_once(notices, kIntentDiscardedNotice, durability::kNoticeCompleted);
  return true;
}

std::expected<void, R5Error> finalize_committed_rotation(const fs::path& workspace_dir, const fs::path& anchor_dir,
                                                         const AnchorKey& new_key, const KeyMeta& old_meta,
                                                         const KeyMeta& new_meta, NoticeList& notices,
                                                         const RotationFinalizeOptions& options) {
  auto done = finalize(workspace_dir, anchor_dir, new_key, new_meta, &old_meta, notices, options);
  if (!done) return done;
  // Pushed only once the anchor is published, so a failed attempt does not ask for a new kit.
  durability::push_notice_once(notices, kRecoveryKitReissueRequiredNotice, durability::kNoticeProblem);
  return {};
}

std::expected<void, R5Error> finalize_staged_anchor(const fs::path& workspace_dir, const fs::path& anchor_dir,
                                                    const AnchorKey& key, const KeyMeta& meta, NoticeList& notices,
                                                    const RotationFinalizeOptions& options) {
  // With no old image, the publication, the second anchor check and the two key metadata steps are
  // skipped.
  return finalize(workspace_dir, anchor_dir, key, meta, nullptr, notices, options);
}

std::expected<void, R5Error> publish_announced_keymeta(platform::FileSystem& fs, const fs::path& workspace_dir,
                                                       const fs::path& anchor_dir, const AnchorKey& old_key,
                                                       const KeyMeta& old_meta, const KeyMeta& new_meta,
                                                       NoticeList& notices) {
  // Only the presence of the staged anchor is tested, because `old_key` cannot open it. The proof
  // rests on the live anchor, which `old_key` does open.
  auto staged = key_inspector()(anchor_dir, pending_anchor_path(anchor_dir, old_key.workspace_id), false, true);
  if (!staged) return Fail(staged.error());
  if (!*staged) return Fail(R5Error::RotationStale);
  auto live = durability::read_anchor_file(old_key, anchor_dir, key_inspector());
  if (!live || !*live) return Fail(R5Error::RotationStale);
  const AnchorState& l = **live;
  // With `old_meta` at generation 4 and `new_meta` at 5, the live anchor must hold 4 and announce
  // 5, each with the digest of its image. A pending file the live anchor did not announce is
  // therefore never published here.
  const bool announced = l.password_change_intent && l.keymeta_generation == old_meta.keymeta_generation &&
                         l.keymeta_digest == durability::encode_keymeta(old_meta) &&
                         l.next_keymeta_generation == new_meta.keymeta_generation &&
                         l.next_keymeta_digest == durability::encode_keymeta(new_meta) && !l.pending &&
                         !l.recovery1 && !l.recovery2;
  if (!announced) return Fail(R5Error::RotationStale);
  if (auto published = reconcile_keymeta_pending(fs, workspace_dir, old_meta, new_meta, notices); !published) {
    return published;
  }
  // At this point the pending key metadata is gone, the staged anchor is present and the live
  // anchor still belongs to the old key, which is the state settle_staged_anchor picks up.
  durability::push_notice_once(notices, kRotationKeymetaPublishedNotice, durability::kNoticeCompleted);
  return {};
}

std::expected<bool, R5Error> settle_staged_anchor(const fs::path& workspace_dir, const fs::path& anchor_dir,
                                                  const AnchorKey& key, const KeyMeta& meta, NoticeList& notices,
                                                  const RotationFinalizeOptions& options) {
  auto pending_meta = key_inspector()(workspace_dir, workspace_dir / durability::kPendingKeymetaFileName, false, true);
  if (!pending_meta) return Fail(pending_meta.error());
  // A pending key metadata file means that sequence 1 or publish_announced_keymeta has to run
  // first.
  if (*pending_meta) return false;
  auto staged = key_inspector()(anchor_dir, pending_anchor_path(anchor_dir, key.workspace_id), false, true);
  if (!staged) return Fail(staged.error());
  if (!*staged) return false;
  auto live = durability::read_anchor_file(key, anchor_dir, key_inspector());
  // Any failed read, a missing anchor included, goes on to finalization. That is no shortcut:
  // check_rotation_anchor must still open the live anchor under the predecessor's key, so a
  // missing or damaged one ends as ROTATION_STALE.
  if (live && *live) return false;
  if (auto done = finalize_staged_anchor(workspace_dir, anchor_dir, key, meta, notices, options); !done) {
    return Fail(done.error());
  }
  return true;
}

std::expected<bool, domain::SecurityErrorKind> read_recovery_kit_confirmed(const fs::path& database_path,
                                                                           const KitStateLeaseSource& lease_source) {
  auto expected = durability::load_keymeta_for_database(database_path, key_inspector());
  if (!expected) return std::unexpected(kind_of(expected.error()));
  // Calling an empty std::function would throw, so this is answered as an error value.
  if (!lease_source) return std::unexpected(domain::SecurityErrorKind::Internal);
  auto lease = lease_source();
  if (!lease) {
    return std::unexpected(durability::security_error_from_code(domain::lease_refusal_code(lease.error())));
  }
  KitRead answer = KitRead::Failed;
  {
    // The guard lives in this block only, so the connection lock is released before the lease is
    // checked again and given up.
    auto guard = (*lease)->connection().lock();
    if (!guard) return std::unexpected(domain::SecurityErrorKind::Internal);
    durability::WorkspaceConnection& record = **guard;
    answer = read_confirmation_row(record, *expected);
    if (answer == KitRead::Fence) {
      // The session can no longer prove what it reads: fence it, so that
      // every later connection check fails.
      record.retired = true;
      (void)database::set_workspace_authorizer(record, database::AuthorizerMode::Locked);
    }
  }
  // A refusal here takes precedence over whatever was read, so an answer from a session that has
  // since lost its lease is not handed out.
  if (auto again = (*lease)->check_again(); !again) {
    return std::unexpected(durability::security_error_from_code(domain::lease_refusal_code(again.error())));
  }
  // This resets the unique_ptr inside the expected, which destroys the lease and so releases it
  // before the answer is returned.
  lease->reset();
  if (answer == KitRead::Confirmed) return true;
  if (answer == KitRead::NotConfirmed) return false;
  return std::unexpected(domain::SecurityErrorKind::Internal);
}

}  // namespace tovren::r5
