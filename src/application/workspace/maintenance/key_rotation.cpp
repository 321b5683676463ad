// Rotation of the workspace data key. See key_rotation.h for the contract;
// the comments below name what each durable step leaves behind if the
// process dies right after it.
#include "application/workspace/maintenance/key_rotation.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string>
#include <utility>

#include "base/hex.h"
#include "base/secret.h"
#include "base/sha256.h"
#include "domain/utf8.h"
#include "infrastructure/database/authorizer.h"
#include "infrastructure/database/change_log.h"
#include "infrastructure/database/connection.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/database/snapshot.h"
#include "infrastructure/durability/anchor_file.h"
#include "infrastructure/durability/durable_file.h"
#include "infrastructure/durability/keymeta_file.h"
#include "infrastructure/keys/key_slots.h"
#include "infrastructure/keys/schema_fingerprint.h"
#include "infrastructure/workspace_files/copy_inspection.h"
#include "infrastructure/workspace_files/directory_sweep.h"
#include "infrastructure/workspace_files/integrity_check.h"
#include "infrastructure/workspace_files/key_change_reconciliation.h"
#include "platform/random.h"

namespace tovren::keys::maintenance {
namespace {

namespace fs = std::filesystem;
using durability::AnchorState;
using durability::KeyMeta;

// The caller's file system may be null, which selects the real one. The reference is kept for the
// whole run, so a supplied file system must outlive the rotation.
platform::FileSystem& file_system_of(const RotationOptions& options) {
  return options.file_system != nullptr ? *options.file_system : platform::real_file_system();
}

// Wraps a code so that one return works in functions with different value types: std::unexpected
// converts to any std::expected whose error is R5Error.
std::unexpected<R5Error> fail(R5Error code) { return std::unexpected(code); }

// A PRAGMA that answers one integer, prepared without parameters.
std::expected<std::int64_t, R5Error> read_integer_pragma(sqlite::Connection& connection, std::string_view sql) {
  // A statement that fails to prepare, expects parameters or answers no row gives the same error;
  // only the first column of the first row is read.
  auto statement = connection.prepare(sql);
  if (!statement || statement->parameter_count() != 0) return fail(R5Error::R5WriteFailed);
  auto step = statement->step();
  if (!step || *step != sqlite::StepResult::Row) return fail(R5Error::R5WriteFailed);
  return statement->column_int64(0);
}

// The longest value, -9223372036854775808, takes 20 characters, so the 24-byte buffer always
// suffices and the error code can be dropped.
std::string decimal(std::int64_t value) {
  std::array<char, 24> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  (void)ec;
  return std::string(buffer.data(), end);
}

// Joins the transaction's seq and nonce with the content digest and item count, so comparing two
// marks covers both the last transaction and the content.
durability::AnchorMark mark_of(const r5::IntegrityResult& result) {
  return durability::AnchorMark{result.txn.seq, result.txn.nonce, result.digest.digest, result.digest.item_count};
}

// Appends to the file name without touching its extension or adding a separator: "a.db" with
// "-journal" becomes "a.db-journal", the name SQLite gives a rollback journal.
fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out += std::string(suffix);
  return out;
}

// Everything the rotation keeps between its steps.
class Rotation {
 public:
  // Everything except the result is held by reference or span. The record, metadata, password,
  // digest and options must all stay alive and unmoved until run() returns.
  Rotation(durability::WorkspaceConnection& record, const KeyMeta& current, std::span<const std::uint8_t> password,
           std::span<const std::uint8_t, 32> recovery_digest, const RotationOptions& options)
      : record_(record),
        m_(current),
        password_(password),
        recovery_digest_(recovery_digest),
        options_(options),
        fs_(file_system_of(options)) {}

  // Runs the steps once and moves the result out, so a Rotation serves a single call. A failure
  // adds its code and a notice but leaves the outcome as the steps set it, which tells the caller
  // how far the change got.
  KeyChangeResult run() {
    auto done = steps();
    if (!done) {
      result_.failure = done.error();
      durability::push_notice_once(result_.notices, kRotationIncomplete, durability::kNoticeProblem);
    }
    return std::move(result_);
  }

 private:
  // An empty hook never fires. The hook is asked just before a step's action, so a fired fault
  // leaves the disk as the previous step left it.
  bool fault(RotationStep step) const { return options_.fault && options_.fault(step); }

  // The order here is the recovery design: the intent is recorded, the copy is made and checked,
  // the key metadata and anchor are staged, and only then are the three files published. A return
  // before the intent leaves the record's retired flag as it was; a later one leaves it set unless
  // reopen() clears it.
  std::expected<void, R5Error> steps() {
    const fs::path& ws = record_.workspace_dir;
    const fs::path& anchors = record_.anchors_dir;
    const fs::path rotate_new = ws / kRotateNewName;
    const fs::path pending_meta = ws / durability::kPendingKeymetaFileName;
    const fs::path staged_anchor = r5::pending_anchor_path(anchors, record_.workspace_id);
    if (record_.data_key.size() != 32) return fail(R5Error::WorkspaceTampered);

    // 2. Counters.
    if (m_.dek_generation == std::numeric_limits<std::uint32_t>::max() ||
        m_.keymeta_generation == std::numeric_limits<std::uint64_t>::max()) {
      return fail(R5Error::CounterOverflow);
    }
    const std::uint32_t g = m_.dek_generation + 1;
    const std::uint64_t k = m_.keymeta_generation + 1;

    // The session connection reads and exports without restriction until the
    // rotation ends (the record is retired before anything durable changes).
    if (!database::set_workspace_authorizer(record_, database::AuthorizerMode::Open)) {
      return fail(R5Error::R5WriteFailed);
    }

    // 3. Fingerprints of the live database, as it is and as it will be.
    auto f0 = schema_fingerprint(record_.connection, false, 0);
    auto f1 = schema_fingerprint(record_.connection, true, g);
    if (!f0 || !f1) return fail(R5Error::R5WriteFailed);

    // 4. The header item and its two integers.
    auto identity = database::read_user_version_and_application_id(record_.connection);
    if (!identity) return fail(identity.error());
    auto user_version = read_integer_pragma(record_.connection, "PRAGMA user_version");
    auto application_id = read_integer_pragma(record_.connection, "PRAGMA application_id");
    if (!user_version || !application_id) return fail(R5Error::R5WriteFailed);

    // 5, 6. The folder is sound; leftovers of an earlier rotation are set
    // aside, never removed.
    if (auto set = database::check_workspace_file_set(ws, rotate_new, true); !set) return fail(set.error());
    // The target, its journal and the pending metadata lie in the workspace folder, the staged
    // anchor in the anchors folder. Clearing all four names first matters because the export
    // refuses a target that already exists.
    for (const auto& [folder, path] : {std::pair{ws, rotate_new}, std::pair{ws, with_suffix(rotate_new, "-journal")},
                                       std::pair{ws, pending_meta}, std::pair{anchors, staged_anchor}}) {
      if (auto kept = preserve_abandoned_file(fs_, folder, path, result_.notices); !kept) return fail(kept.error());
    }

    // 7, 8. The intent: from here on the session cannot write, and the live
    // anchor (old key) says a key change has begun. Crash: old secrets.
    auto intent = platform::random_bytes<16>();
    if (!intent) return fail(R5Error::R5RandomFailed);
    // A reference, so these edits change the session's own record at once, even if the write below
    // fails. What an earlier change left in the predecessor and next fields is cleared before the
    // new intent is set.
    AnchorState& live = record_.anchor_state;
    live.predecessor.reset();
    live.next_keymeta_generation = 0;
    live.next_keymeta_digest.fill(0);
    live.password_change_intent = *intent;
    record_.retired = true;
    // Set before the write is tried: a write that reports failure may still have reached the disk,
    // so from here the caller cannot be told that nothing changed.
    result_.outcome = KeyChangeOutcome::Partial;
    if (fault(RotationStep::kIntentAnchor)) return fail(R5Error::R5DurableIoFailed);
    if (auto w = durability::write_anchor(fs_, record_.anchor_key(), anchors, live, result_.notices,
                                          database::inspect_workspace_entry);
        !w) {
      return fail(w.error());
    }

    // 9, 10. The new key and the re-encrypted copy; the session connection
    // is retired whatever the export answered.
    SecretKey new_key;
    // The span n points into this buffer and is used until reopen() returns, so new_key must not
    // be resized, moved or reassigned after this.
    new_key.resize(32);
    if (!platform::fill_random(new_key.span())) return fail(R5Error::R5RandomFailed);
    const std::span<const std::uint8_t, 32> n(new_key.data(), 32);
    // The injected fault stands in for the export's result instead of returning, so the connection
    // below is retired on that path too.
    std::expected<void, R5Error> exported = fault(RotationStep::kExport)
                                                ? std::expected<void, R5Error>(fail(R5Error::R5WriteFailed))
                                                : export_rotation_copy(fs_, record_.connection, ws, rotate_new, n);
    // Runs before either result is looked at. With both failed, the export's error is the one
    // reported.
    auto retired = retire_connection();
    if (!exported) return fail(exported.error());
    if (!retired) return fail(retired.error());

    // 11 to 19. The copy holds exactly what the live database held.
    auto mark = check_copy(rotate_new, n, g, *f0, *f1, *identity, *user_version, *application_id);
    if (!mark) return fail(mark.error());
    const durability::AnchorMark c = *mark;

    // 20, 21. Flushed; its salt is new.
    if (fault(RotationStep::kCopyVerified)) return fail(R5Error::R5DurableIoFailed);
    if (auto present = database::inspect_workspace_entry(ws, rotate_new, false, false); !present) {
      return fail(present.error());
    }
    // The copy must be durable before any anchor announces it or a rename makes it the database;
    // otherwise a power loss could leave the new name on incomplete content.
    if (!fs_.sync_file(rotate_new)) return fail(R5Error::R5DurableIoFailed);
    // The salt is read from the copy's own file, since the new metadata and the new anchor key
    // both depend on it. An equal old salt means the file is not a freshly keyed database.
    auto salt = r5::read_cipher_salt(ws, rotate_new);
    if (!salt) return fail(salt.error());
    if (*salt == m_.cipher_salt) return fail(R5Error::WorkspaceTampered);

    // 22. The new key metadata, both slots sealed for the new key.
    KeyMeta header = m_;
    header.cipher_salt = *salt;
    header.keymeta_generation = k;
    header.dek_generation = g;
    auto m2 = reseal_key_slots(header, n, password_, recovery_digest_);
    if (!m2) return fail(m2.error());
    // The image is built once. Its digest goes into the announcement and the expected anchor, and
    // the same bytes are written as the pending file, so the three cannot disagree.
    const durability::KeymetaImage m2_image = durability::write_keymeta_image(*m2);
    const Sha256Digest m2_digest = durability::keymeta_digest(m2_image);

    // 23. The live anchor (still the old key) announces the new image.
    // Crash from here to step 28: old secrets; the staged files are leftovers.
    live.next_keymeta_generation = k;
    live.next_keymeta_digest = m2_digest;
    if (fault(RotationStep::kAnnounceAnchor)) return fail(R5Error::R5DurableIoFailed);
    if (auto w = durability::write_anchor(fs_, record_.anchor_key(), anchors, live, result_.notices,
                                          database::inspect_workspace_entry);
        !w) {
      return fail(w.error());
    }

    // 24. The pending key metadata.
    if (auto present = database::inspect_workspace_entry(ws, pending_meta, false, true); !present) {
      return fail(present.error());
    }
    if (fault(RotationStep::kPendingKeymeta)) return fail(R5Error::R5DurableIoFailed);
    if (auto w = durability::write_file_durably(fs_, pending_meta, m2_image, result_.notices); !w) {
      return fail(w.error());
    }

    // 25, 26. The session's key becomes the new one; the expected state of
    // the rotated workspace keeps the old one as its predecessor.
    SecretKey old_key = std::move(record_.data_key);
    record_.data_key.assign(n);
    AnchorState expected;
    // The committed mark is the one measured on the copy, not the live one; reopen() later
    // compares the published database with exactly this value. The next-generation fields stay at
    // their defaults, as nothing further is announced.
    expected.committed = c;
    expected.keymeta_generation = k;
    expected.keymeta_digest = m2_digest;
    expected.password_change_intent = live.password_change_intent;
    // Old mark, old key and old salt are kept together, since the earlier database can only be
    // opened and checked with all of them.
    durability::AnchorPredecessor predecessor;
    predecessor.mark = live.committed;
    predecessor.keymeta_generation = m_.keymeta_generation;
    predecessor.keymeta_digest = durability::encode_keymeta(m_);
    predecessor.data_key.assign(old_key.span());
    predecessor.cipher_salt = m_.cipher_salt;
    expected.predecessor = std::move(predecessor);

    // 27, 28. The staged anchor, sealed under the new key and salt.
    const durability::AnchorKey new_anchor_key{n, record_.workspace_id, *salt};
    if (auto present = database::inspect_workspace_entry(anchors, staged_anchor, false, true); !present) {
      return fail(present.error());
    }
    auto sealed = durability::seal_anchor(new_anchor_key, expected);
    if (!sealed) return fail(sealed.error());
    if (fault(RotationStep::kStagedAnchor)) return fail(R5Error::R5DurableIoFailed);
    if (auto w = durability::write_file_durably(fs_, staged_anchor, *sealed, result_.notices); !w) {
      return fail(w.error());
    }
    // Checks the staged anchor against the expected state before the database moves, while a
    // failure still leaves the old database in place.
    if (auto checked = r5::check_rotation_anchor(new_anchor_key, anchors, expected); !checked) {
      return fail(checked.error());
    }

    // 29. The database. Crash from here on: the new password (start-up
    // publishes the staged key metadata and anchor).
    if (fault(RotationStep::kPublishDatabase)) return fail(R5Error::R5DurableIoFailed);
    // By now the copy, pending metadata and staged anchor are all on disk, so a stop between the
    // next three moves leaves start-up everything it needs to finish them. Moving the database any
    // earlier would break that.
    if (auto moved = r5::move_into_place(fs_, ws, rotate_new, ws, database::WorkspaceFileSet::database_in(ws),
                                         result_.notices);
        !moved) {
      return fail(moved.error());
    }
    // 30, 31. The key metadata (the old image kept as the superseded file).
    if (fault(RotationStep::kPublishKeymeta)) return fail(R5Error::R5DurableIoFailed);
    // Works from the old and new metadata rather than by a plain move, because the old image has
    // to survive under its superseded name.
    if (auto published = r5::reconcile_keymeta_pending(fs_, ws, m_, *m2, result_.notices); !published) {
      return fail(published.error());
    }
    // The staged anchor is checked a second time, right before it replaces the live one, which is
    // the last file still tied to the old key.
    if (auto checked = r5::check_rotation_anchor(new_anchor_key, anchors, expected); !checked) {
      return fail(checked.error());
    }
    // 32. The anchor.
    if (fault(RotationStep::kPublishAnchor)) return fail(R5Error::R5DurableIoFailed);
    if (auto moved = r5::move_into_place(fs_, anchors, staged_anchor, anchors,
                                         durability::anchor_file_path(anchors, record_.workspace_id), result_.notices);
        !moved) {
      return fail(moved.error());
    }
    // 33. The record describes the rotated workspace.
    record_.cipher_salt = *salt;
    record_.anchor_state = std::move(expected);
    // Set before the reopen: the files on disk are fully rotated by now, so a failed reopen
    // reports Complete together with a failure, and the record stays retired.
    result_.outcome = KeyChangeOutcome::Complete;

    // 34 to 36. The session continues on the published database.
    if (fault(RotationStep::kReopen)) return fail(R5Error::R5WriteFailed);
    if (auto reopened = reopen(n, g); !reopened) return fail(reopened.error());

    // 37, 38.
    durability::push_notice_once(result_.notices, kHistoricalBackupsDecryptable, durability::kNoticeProblem);
    durability::push_notice_once(result_.notices, kPredecessorRetained, durability::kNoticeProblem);
    durability::push_notice_once(result_.notices, kKitNotDelivered, durability::kNoticeCompleted);
    // Filled last, so only a run in which the reopen also succeeded carries the kit text.
    result_.kit_text.emplace(keymeta_kit_text(*m2, recovery_digest_));
    return {};
  }

  // Step 10's second half: the session's connection is replaced by a private
  // in-memory database and the old one is closed.
  std::expected<void, R5Error> retire_connection() {
    // Opened first, so that the record's connection field always holds an open connection and a
    // failure here leaves the old one in its place.
    auto placeholder = sqlite::Connection::open(":memory:");
    if (!placeholder) return fail(R5Error::R5WriteFailed);
    // The kept snapshot and the cached statements are released before the close, because SQLite
    // does not fully close a connection that still has open statements. The database file is
    // replaced later and should have no handle of this session on it.
    database::close_kept_snapshot(record_);
    sqlite::Connection old = std::move(record_.connection);
    record_.connection = std::move(*placeholder);
    old.flush_statement_cache();
    old.close();
    record_.change_log.clear();
    return {};
  }

  // Opens the copy twice: read-write to finish it, then read-only to judge it. The inner block
  // closes the first connection, so the second sees what was really stored. Answers the copy's own
  // mark for the new anchor.
  std::expected<durability::AnchorMark, R5Error> check_copy(const fs::path& copy_path,
                                                            std::span<const std::uint8_t, 32> n, std::uint32_t g,
                                                            const Sha256Digest& f0, const Sha256Digest& f1,
                                                            const database::IdentityValue& identity,
                                                            std::int64_t user_version, std::int64_t application_id) {
    const fs::path& ws = record_.workspace_dir;
    // 11. Only the copy, no journal beside it.
    if (auto set = database::check_workspace_file_set(ws, copy_path, true); !set) return fail(set.error());
    auto journal = database::inspect_workspace_entry(ws, with_suffix(copy_path, "-journal"), false, true);
    if (!journal) return fail(journal.error());
    // A journal beside the copy would mean unfinished changes that a later rename of the database
    // alone would leave behind.
    if (*journal) return fail(R5Error::WorkspaceUnsupportedSidecar);
    {
      // 12, 13. The header integers, which the export does not carry.
      auto copy = database::open_keyed_database_file(copy_path, n, database::KeyedAccess::kReadWrite);
      if (!copy) return fail(copy.error());
      if (auto settings = database::apply_connection_pragmas(*copy); !settings) return fail(settings.error());
      const std::string header = "PRAGMA user_version=" + decimal(user_version) +
                                 "; PRAGMA application_id=" + decimal(application_id) + ";";
      if (!copy->exec(header)) return fail(R5Error::R5WriteFailed);
      // 14. The same content.
      auto fingerprint = schema_fingerprint(*copy, false, 0);
      if (!fingerprint) return fail(R5Error::R5WriteFailed);
      // Must come before the update below, since f0 describes the database with its old
      // generation.
      if (*fingerprint != f0) return fail(R5Error::WorkspaceTampered);
      // 15. The one change a rotation makes.
      auto update = copy->prepare("UPDATE tovren_compat SET dek_generation=?1 WHERE id=1");
      if (!update || !update->bind_int64(1, g)) return fail(R5Error::R5WriteFailed);
      auto stepped = update->step();
      if (!stepped) return fail(R5Error::R5WriteFailed);
      // Zero changed rows means there is no row with id 1; the statement itself still succeeds
      // then, so the count has to be checked.
      if (copy->changes() != 1) return fail(R5Error::WorkspaceCompatibilityRejected);
    }
    // 16 to 19. Read-only: intact, at the session's mark, same header, and
    // equal to the live database with the new generation.
    auto copy = database::open_keyed_database_file(copy_path, n, database::KeyedAccess::kReadOnly);
    if (!copy) return fail(copy.error());
    auto integrity = r5::check_database_integrity(*copy, n, g);
    if (!integrity) return fail(integrity.error());
    // Only seq and nonce are held against the live mark. The digest and item count are taken from
    // the copy and returned for the new anchor.
    const durability::AnchorMark& committed = record_.anchor_state.committed;
    if (integrity->txn.seq != committed.seq || integrity->txn.nonce != committed.nonce) {
      return fail(R5Error::WorkspaceTampered);
    }
    auto copy_identity = database::read_user_version_and_application_id(*copy);
    if (!copy_identity) return fail(copy_identity.error());
    if (*copy_identity != identity) return fail(R5Error::WorkspaceTampered);
    auto fingerprint = schema_fingerprint(*copy, false, 0);
    if (!fingerprint) return fail(R5Error::R5WriteFailed);
    if (*fingerprint != f1) return fail(R5Error::WorkspaceTampered);
    return mark_of(*integrity);
  }

  // Steps 34 to 36.
  std::expected<void, R5Error> reopen(std::span<const std::uint8_t, 32> n, std::uint32_t g) {
    // Checks the published database on a local connection and hands it to the record only once it
    // has passed. Until then the record keeps the in-memory placeholder.
    const fs::path db = database::WorkspaceFileSet::database_in(record_.workspace_dir);
    auto connection = database::open_keyed_database_file(db, n, database::KeyedAccess::kReadWrite);
    if (!connection) return fail(connection.error());
    if (auto settings = database::apply_connection_pragmas(*connection); !settings) return fail(settings.error());
    auto integrity = r5::check_database_integrity(*connection, n, g);
    if (!integrity) return fail(integrity.error());
    // Compares the whole mark, digest and item count included, so the published file must be the
    // very content check_copy() accepted.
    if (mark_of(*integrity) != record_.anchor_state.committed) return fail(R5Error::WorkspaceTampered);

    record_.connection = std::move(*connection);
    // Installed after the move, on the connection at its final place in the record, and before the
    // session can write, so no change goes unlogged.
    auto logs = database::install_change_log(record_.connection);
    if (!logs) return fail(logs.error());
    record_.change_log = std::move(*logs);
    // The copy's schema was built anew by the export, so its version counter may differ from the
    // old file's; the session's expected values are read afresh.
    auto cookie = database::read_schema_version(record_.connection);
    if (!cookie) return fail(R5Error::R5WriteFailed);
    record_.expected_schema_cookie = *cookie;
    auto identity = database::read_user_version_and_application_id(record_.connection);
    if (!identity) return fail(identity.error());
    record_.expected_identity = *identity;
    if (!database::set_workspace_authorizer(record_, database::AuthorizerMode::Locked)) {
      return fail(R5Error::R5WriteFailed);
    }
    // The one place in the rotation that lifts the retirement, reached only when every step before
    // it succeeded.
    record_.retired = false;
    return {};
  }

  durability::WorkspaceConnection& record_;
  // The metadata from before the rotation. It must keep its old values to the end, as the
  // predecessor and the metadata publication both read them.
  const KeyMeta& m_;
  std::span<const std::uint8_t> password_;
  std::span<const std::uint8_t, 32> recovery_digest_;
  const RotationOptions& options_;
  platform::FileSystem& fs_;
  KeyChangeResult result_;
};

}  // namespace

// Needs a connection whose authorizer permits ATTACH, hence the Open mode set by the rotation. A
// failed export leaves its target file behind; the next rotation sets it aside before starting.
std::expected<void, R5Error> export_rotation_copy(platform::FileSystem& fs, sqlite::Connection& connection,
                                                  const fs::path& folder, const fs::path& target,
                                                  std::span<const std::uint8_t, 32> new_key) {
  // 1 to 3. A new, empty file of a checked, UTF-8 name.
  if (auto present = database::inspect_workspace_entry(folder, target, false, true); !present) {
    return fail(present.error());
  } else if (*present) {
    // An existing target is refused rather than overwritten, as the export must start from an
    // empty database.
    return fail(R5Error::R5DurableIoFailed);
  }
  {
    // Creating the file exclusively and closing it claims the name; SQLite treats an empty file as
    // a new database when it is attached.
    auto created = fs.create_new_file(target);
    if (!created || !(*created)->close()) return fail(R5Error::R5DurableIoFailed);
  }
  const std::string path = target.string();
  if (!domain::is_valid_utf8(path)) return fail(R5Error::WorkspacePathNotContained);

  // 4. ATTACH DATABASE '<path>' AS rot KEY "x'<hex>'"; in a wiped buffer.
  static constexpr std::string_view kHead = "ATTACH DATABASE '";
  // The x'...' form with 64 hex digits hands SQLCipher the raw 32-byte key, so no passphrase
  // derivation takes place.
  static constexpr std::string_view kMiddle = "' AS rot KEY \"x'";
  static constexpr std::string_view kTail = "'\";";
  std::size_t quotes = static_cast<std::size_t>(std::count(path.begin(), path.end(), '\''));
  // For the path /a/o'b this is 17 + 6 + 1 + 16 + 64 + 3 = 107 characters, the 1 being the doubled
  // quote.
  const std::size_t length = kHead.size() + path.size() + quotes + kMiddle.size() + 64 + kTail.size();
  std::string statement;
  // The exact reservation keeps the string from reallocating while it is built; a reallocation
  // after the key is in would leave a copy in freed memory that the wipe misses.
  statement.reserve(length);
  statement.append(kHead);
  for (char ch : path) {
    statement.push_back(ch);
    // A quote is doubled, as SQL requires inside a quoted string; otherwise a path with an
    // apostrophe would end the literal early.
    if (ch == '\'') statement.push_back('\'');
  }
  statement.append(kMiddle);
  const std::size_t hex_at = statement.size();
  // Zeros hold the place so that the digits are written straight into the statement, with no
  // temporary string holding the key in hex.
  statement.append(64, '0');
  hex_lower_into(new_key, std::span<char>(statement.data() + hex_at, 64));
  statement.append(kTail);

  // 5, 6. The export, and the detach even when it failed.
  auto attached = connection.exec_secret(std::span<const char>(statement.data(), statement.size()));
  // Placed before the result is tested, so the key text is erased after a failed attach as well.
  secure_wipe(std::span<char>(statement.data(), statement.capacity()));
  if (!attached) return fail(R5Error::R5WriteFailed);
  auto exported = connection.exec("SELECT sqlcipher_export('rot');");
  auto detached = connection.exec("DETACH DATABASE rot;");
  // A failed detach counts as a failed export, because the copy could still be held open by the
  // session's connection.
  if (!exported || !detached) return fail(R5Error::R5WriteFailed);
  return {};
}

std::expected<void, R5Error> preserve_abandoned_file(platform::FileSystem& fs, const fs::path& folder,
                                                     const fs::path& path, durability::NoticeList& notices) {
  auto moved = r5::set_aside_file(fs, folder, path, notices);
  // Tampered is renamed to RotationStale here, so that a leftover that cannot be set aside is told
  // apart from damage to the live workspace; other errors pass unchanged.
  if (!moved) return fail(moved.error() == R5Error::WorkspaceTampered ? R5Error::RotationStale : moved.error());
  // A false answer means there was no file to move, so a clean start adds no notice. Several
  // leftovers still give one notice of this kind.
  if (*moved) durability::push_notice_once(notices, kRotationAbandonedEvidence, durability::kNoticeCompleted);
  return {};
}

KeyChangeResult rotate_data_key(durability::WorkspaceConnection& record, const KeyMeta& current,
                                std::span<const std::uint8_t> new_password,
                                std::span<const std::uint8_t, 32> recovery_digest, const RotationOptions& options) {
  // The temporary Rotation lives until run() returns, so the references it holds to these
  // arguments stay valid throughout.
  return Rotation(record, current, new_password, recovery_digest, options).run();
}

}  // namespace tovren::keys::maintenance
