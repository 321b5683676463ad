// The authenticated start-up clean-up of the staging root, the staging and
// retry marker readers, and the committed-import lookup by confirmation
// token. See startup_cleanup.h.
#include "infrastructure/workspace_files/startup_cleanup.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "base/hex.h"
#include "base/sqlite_query.h"
#include "infrastructure/database/authorizer.h"
#include "infrastructure/staging/attempt_dir.h"
#include "infrastructure/staging/scratch_database.h"
#include "platform/directory_listing.h"
#include "platform/file_status.h"
#include "platform/files.h"

namespace tovren::r5 {
namespace {

namespace fs = std::filesystem;
using durability::NoticeList;
using durability::push_notice_once;
using platform::FileType;
using platform::PlatformErrorKind;
using staging::AttemptId;
using staging::WorkspaceBinding;

constexpr std::string_view kAttemptPrefix = "attempt-";
constexpr std::string_view kQuarantinePrefix = "quarantine-";
constexpr std::string_view kMarkerName = "staging.marker";
constexpr std::string_view kMarkerTempName = "staging.marker.new";
constexpr std::array<std::uint8_t, 8> kMagicCurrent = {'T', 'S', 'T', 'G', '_', 'M', 'K', '2'};
constexpr std::array<std::uint8_t, 8> kMagicOld = {'T', 'S', 'T', 'G', '_', 'M', 'K', '1'};
constexpr std::array<std::uint8_t, 8> kMagicRetry = {'T', 'S', 'T', 'G', '_', 'R', 'T', '1'};
constexpr std::size_t kOldMarkerSize = 32;
// One byte more than the longest marker, so a longer file shows itself by its length: a 100-byte
// file reads as 73 bytes, matches neither 72 nor 32, and is classed Invalid.
constexpr std::size_t kStagingMarkerReadLimit = 73;

// find_committed_import_by_token reads these columns by position (0 to 16). Adding, removing or
// moving a column here means changing its index arrays too.
constexpr std::string_view kLookupSql =
    "SELECT import_id, confirmation_token, source_id, source_kind, filename, started_at, previewed_at, "
    "committed_at, rule_version, sealed_revision, records_read, new_transactions, new_contacts, "
    "duplicate_records, in_file_duplicates, empty_rows, empty_cards FROM committed_import WHERE "
    "confirmation_token = ?1;";

// An entry name of the staging root the clean-up examines.
struct EntryName {
  bool quarantine = false;
  AttemptId id{};
};

// Accepts a prefix followed by exactly 32 hex digits. "attempt-<id>.lock" has 37 characters after
// the prefix and is refused, and "retry-<id>.retry" has neither prefix, so the root's own helper
// files are never taken for attempts.
std::optional<EntryName> parse_entry_name(std::string_view name) {
  EntryName parsed;
  std::string_view hex;
  if (name.starts_with(kAttemptPrefix)) {
    hex = name.substr(kAttemptPrefix.size());
  } else if (name.starts_with(kQuarantinePrefix)) {
    parsed.quarantine = true;
    hex = name.substr(kQuarantinePrefix.size());
  } else {
    return std::nullopt;
  }
  if (hex.size() != 32 || !hex_decode_lower_exact(hex, parsed.id)) return std::nullopt;
  return parsed;
}

// Also used for quarantine entries: "attempt-<id>" and "quarantine-<id>" share one lock, so
// whoever holds it owns both names of the id.
fs::path attempt_lock_path(const fs::path& root, const AttemptId& id) {
  return root / (std::string(kAttemptPrefix) + hex_lower(id) + ".lock");
}
fs::path retry_marker_path(const fs::path& root, const AttemptId& id) {
  return root / ("retry-" + hex_lower(id) + ".retry");
}
fs::path quarantine_path(const fs::path& root, const AttemptId& id) {
  return root / (std::string(kQuarantinePrefix) + hex_lower(id));
}

// Only a definite "not found" gives false. Any other error goes back to the caller, so an entry
// that could not be examined is not mistaken for an absent one. A link counts as present, whatever
// it points to.
std::expected<bool, PlatformErrorKind> exists_no_follow(const fs::path& path) {
  auto status = platform::status_no_follow(path);
  if (status) return true;
  if (status.error().kind == PlatformErrorKind::kNotFound) return false;
  return std::unexpected(status.error().kind);
}

// Writes `bytes` to `target` through `temp` (a stale one removed first,
// created new, flushed) renamed over it, then flushes the folder.
bool write_through_temp(platform::FileSystem& fs, const fs::path& temp, const fs::path& target,
                        std::span<const std::uint8_t> bytes) {
  if (auto removed = fs.remove_file(temp); !removed && removed.error().kind != PlatformErrorKind::kNotFound) {
    return false;
  }
  auto file = fs.create_new_file(temp);
  if (!file) return false;
  // The bytes are flushed and the file closed before the rename. In the other order, a stop in
  // between could leave the final name on a file with incomplete content.
  const bool written = platform::write_all(**file, bytes).has_value() && (*file)->sync().has_value() &&
                       (*file)->close().has_value();
  if (!written || !fs.rename_replace(temp, target)) {
    (void)fs.remove_file(temp);
    return false;
  }
  // False here still leaves the new content under the target name; only the flush of the folder
  // failed. Callers treat that as not written and preserve the attempt, and a later run finds the
  // finished file.
  return fs.sync_directory(target.parent_path()).has_value();
}

// What seal_check concludes. Under a current marker both Committed and Unfinished lead to removal,
// and Unfinished also sets the flag behind the "discarded" notice. Under an old marker only
// Committed does.
enum class SealAnswer : std::uint8_t { Committed, Unfinished, Preserve };

// Releases the admission permit on every path out of the clean-up.
class PermitHold {
 public:
  // Takes over a permit that is already admitted; it does not ask for one. Construct it only after
  // admit_startup_cleanup returned true, or the gate gets a release without an admission.
  explicit PermitHold(StartupCleanupGate& gate) : gate_(gate) {}
  PermitHold(const PermitHold&) = delete;
  PermitHold& operator=(const PermitHold&) = delete;
  ~PermitHold() { gate_.release_startup_cleanup(); }

 private:
  StartupCleanupGate& gate_;
};

// One pass over the staging root. run hands each recognised entry to handle_entry, which takes the
// attempt's lock, lets classify decide and carries out the removal; classify relies on seal_check
// for the workspace's answer. False from handle_entry aborts the whole walk, while false from
// classify only keeps that one folder. Totals gather in the members and are read once run has
// returned.
class CleanupWalk {
 public:
  CleanupWalk(platform::FileSystem& fs, fs::path root, durability::WorkspaceConnectionCell& connection,
              std::optional<WorkspaceBinding> digest, const StartupCleanupOptions& options)
      : fs_(fs), root_(std::move(root)), connection_(connection), digest_(digest), options_(options) {}

  // Steps 5 to 8: false on an abort.
  bool run() {
    auto is_link = staging::stat_path_optional(root_);
    if (!is_link || *is_link) return false;
    auto cleanup_lock = staging::acquire_cleanup_lock(fs_, root_, options_.lock_timing);
    if (!cleanup_lock) return false;
    // Listed only after the clean-up lock is held, so another clean-up that takes the same lock
    // cannot rename or remove entries between the listing and their handling.
    auto listing = platform::list_directory(root_);
    if (!listing) return false;
    for (const platform::DirectoryEntry& entry : *listing) {
      const auto name = parse_entry_name(entry.name);
      if (!name) continue;
      if (!handle_entry(root_ / entry.name, *name)) return false;
    }
    cleanup_lock->release();
    return true;
  }

  std::uint32_t preserved() const { return preserved_; }
  bool discarded_import() const { return discarded_import_; }
  bool seal_failure() const { return seal_failure_; }

 private:
  void count() {
    // Stops at the maximum instead of wrapping to 0, because a total of 0 would suppress the
    // notice about preserved folders.
    if (preserved_ != std::numeric_limits<std::uint32_t>::max()) ++preserved_;
  }

  bool handle_entry(const fs::path& path, const EntryName& name) {
    auto is_link = staging::stat_path_optional(path);
    if (!is_link) return false;
    if (*is_link) return true;
    // Something other than a folder under an attempt name is left alone and not counted, before
    // any lock file is opened for it.
    if (!name.quarantine) {
      auto status = platform::status_no_follow(path);
      if (!status || status->type != FileType::kDirectory) return true;
    }
    auto lock = staging::open_lock_file_once(fs_, attempt_lock_path(root_, name.id));
    if (!lock) return lock.error() == staging::StagingDirError::AttemptLockFailed;  // busy: in use, untouched

    // classify may raise the count or set the discard flag before it is known whether the removal
    // can go ahead. These copies let the pending-quarantine branch below take that back. Example:
    // an unfinished attempt sets the flag, its quarantine name is taken, so the flag is restored
    // and the folder counts as one preserved.
    const std::uint32_t preserved_before = preserved_;
    const bool discarded_before = discarded_import_;
    if (!classify(path, name)) {
      lock->release();
      return true;
    }
    if (name.quarantine) {
      // The tree goes first, then the lock file and the retry marker. Only a failure on the tree
      // aborts; a leftover lock file or retry marker is ignored, since its folder is already gone
      // and the walk does not treat such names as entries.
      if (!staging::remove_quarantined_tree(fs_, path)) return false;
      (void)lock->remove_and_release();
      (void)fs_.remove_file(retry_marker_path(root_, name.id));
      return true;
    }
    const fs::path quarantine = quarantine_path(root_, name.id);
    auto taken = exists_no_follow(quarantine);
    // Without knowing whether the quarantine name is free, the walk stops rather than risk mixing
    // two folders of one id.
    if (!taken) return false;
    if (*taken) {
      // An earlier removal of the same id is still pending: keep this one.
      preserved_ = preserved_before;
      discarded_import_ = discarded_before;
      count();
      lock->release();
      return true;
    }
    // Renaming before deleting records the decision on disk: if the deletion is interrupted, the
    // next start finds "quarantine-<id>" and can finish it. If the name was taken since the check
    // above, the rename fails instead of replacing that folder.
    if (!fs_.rename_no_replace(path, quarantine)) return false;
    // The attempt lock stays held until the tree is gone, so no attempt of
    // this id can claim the folder while it is removed.
    if (!staging::remove_quarantined_tree(fs_, quarantine)) return false;
    (void)lock->remove_and_release();
    (void)fs_.remove_file(retry_marker_path(root_, name.id));
    return true;
  }

  // True: discard; false: preserve (counted here when it must be).
  bool classify(const fs::path& folder, const EntryName& name) {
    // A quarantine folder is only named by a removal already decided; one
    // without its scratch database is that removal stopped half way, with
    // nothing of an import left in it.
    if (name.quarantine) {
      // Only "not found" takes this shortcut; any other error falls through to the marker check.
      // An attempt folder without a scratch database does not get it either, and ends up preserved
      // by seal_check.
      auto scratch = platform::status_no_follow(folder / staging::kScratchFileName);
      if (!scratch && scratch.error().kind == platform::PlatformErrorKind::kNotFound) return true;
    }
    const StagingMarkerReading marker = read_staging_marker(folder);
    switch (marker.kind) {
      case StagingMarkerClass::Missing:
      case StagingMarkerClass::Invalid:
      case StagingMarkerClass::WrongVersion:
        count();
        return false;
      case StagingMarkerClass::Valid:
      case StagingMarkerClass::Old:
        break;
    }
    // Without the workspace's own digest no marker can be matched to it, so the folder is kept and
    // counted even if its marker is valid.
    if (!digest_) {
      count();
      return false;
    }
    if (marker.kind == StagingMarkerClass::Valid) {
      if (marker.path_digest != *digest_) {
        probe_workspace_lock(marker.path_digest);  // another workspace's attempt: kept, not counted
        return false;
      }
      switch (seal_check(folder, name.id)) {
        case SealAnswer::Committed: return true;
        case SealAnswer::Unfinished: discarded_import_ = true; return true;
        case SealAnswer::Preserve: count(); return false;
      }
    }
    // An old marker.
    if (name.quarantine || !ensure_retry_marker(name.id) || seal_check(folder, name.id) != SealAnswer::Committed ||
        !rewrite_marker(folder, name.id)) {
      // An old marker yields no path digest, so only a token found in this workspace ties the
      // folder to it. Unfinished is not enough, as another workspace's attempt would give the same
      // answer. The conditions run in order: the retry marker is in place before the seal is
      // checked, and the staging marker is rewritten only after Committed.
      count();
      return false;
    }
    // The folder now carries a current marker with this workspace's digest. That matters if the
    // removal stops after the rename, because a quarantine folder with an old marker would be
    // preserved at the next start.
    return true;
  }

  // Tries the staging lock of the workspace that owns an attempt; the answer
  // changes nothing. A missing lock file is not created.
  void probe_workspace_lock(const WorkspaceBinding& digest) {
    const fs::path path = root_ / (hex_lower(digest) + ".lock");
    auto status = platform::status_no_follow(path);
    if (!status || status->type != FileType::kRegular) return;
    if (auto lock = fs_.lock_file(path)) lock->release();
  }

  bool ensure_retry_marker(const AttemptId& id) {
    const auto expected = encode_retry_marker(id);
    const fs::path path = retry_marker_path(root_, id);
    auto present = exists_no_follow(path);
    if (!present) return false;
    if (*present) {
      // The limit of 27 keeps a longer file distinguishable from the exact 26 bytes, and the
      // four-iterator std::equal also rejects a shorter one. A marker with other content is not
      // overwritten; the attempt is preserved instead.
      auto bytes = fs_.read_file(path, kRetryMarkerSize + 1);
      return bytes && std::equal(bytes->begin(), bytes->end(), expected.begin(), expected.end());
    }
    fs::path temp = path;
    temp += ".new";
    return write_through_temp(fs_, temp, path, expected);
  }

  // Requires digest_ to be set; classify has already returned for an empty one. The temporary file
  // lies in the attempt folder itself, so the rename stays within one directory and a leftover
  // goes away with the tree.
  bool rewrite_marker(const fs::path& folder, const AttemptId& id) {
    const auto bytes = staging::encode_staging_marker(id, *digest_);
    return write_through_temp(fs_, folder / kMarkerTempName, folder / kMarkerName, bytes);
  }

  // Reads the confirmation token out of the attempt's scratch database, then looks it up in the
  // workspace. Whatever cannot be determined becomes Preserve, because the other two answers can
  // lead to deletion.
  SealAnswer seal_check(const fs::path& folder, const AttemptId& id) {
    const fs::path scratch = folder / staging::kScratchFileName;
    auto status = platform::status_no_follow(scratch);
    if (!status || status->type == FileType::kDirectory || status->type == FileType::kSymlink) {
      return SealAnswer::Preserve;
    }
    // The token outlives the block below; the scratch connection does not. It goes out of scope
    // before the workspace record is locked and before the folder can be removed.
    std::array<std::uint8_t, 32> token{};
    {
      sqlite::OpenOptions read_only;
      read_only.access = sqlite::OpenAccess::ReadOnly;
      read_only.no_follow = true;
      auto opened = sqlite::Connection::open(scratch, read_only);
      if (!opened) return SealAnswer::Preserve;
      bool keyed = false;
      if (options_.scratch_key) {
        auto key = options_.scratch_key(id);
        // No key, or one of another length, is not an error: the file is then read as it is, with
        // `keyed` false, which makes the conclusions below stricter.
        if (key && key->size() == 32) {
          if (!opened->apply_key(std::span<const std::uint8_t, 32>(key->data(), 32))) return SealAnswer::Preserve;
          keyed = true;
        }
      }
      // The attempt's scratch database (it opened under the key derived for
      // this attempt, or carries the staging's identity stamp) without a
      // seal: its attempt stopped before its preview was sealed (perhaps
      // before its schema was complete), and a commit needs the seal's
      // token, so it never committed. It can only be started again.
      const auto never_sealed = [&] {
        if (keyed) return SealAnswer::Unfinished;
        // Without a key nothing yet ties the file to staging, so the stamp has to. A failed query
        // or another value preserves the folder.
        auto stamp = sqlite::query_int64(*opened, "PRAGMA application_id;");
        return stamp && *stamp && **stamp == staging::kScratchApplicationId ? SealAnswer::Unfinished
                                                                              : SealAnswer::Preserve;
      };
      // The scratch database is written without a rollback journal, so a
      // process stopped in the middle of its staging can leave it damaged.
      // Damaged under the attempt's own key (the key opened its first page,
      // else the library answers "not a database"), it is a stopped
      // attempt's: its seal cannot be read, and nothing can ever be read
      // from it again.
      const auto unreadable = [&](const sqlite::SqliteError& error) {
        return keyed && error.kind == sqlite::SqliteErrorKind::Corrupt ? SealAnswer::Unfinished : SealAnswer::Preserve;
      };
      // Asking the schema first makes a missing table an ordinary answer of 0. Preparing the
      // SELECT against a missing table would fail instead, and that error would preserve an
      // attempt that was simply never sealed.
      auto tables = sqlite::query_int64(
          *opened, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'seal';");
      if (!tables) return unreadable(tables.error());
      if (!*tables) return SealAnswer::Preserve;
      if (**tables == 0) return never_sealed();
      auto read = opened->prepare("SELECT confirmation_token FROM seal WHERE singleton = 1;");
      if (!read) return unreadable(read.error());
      auto step = read->step();
      if (!step) return unreadable(step.error());
      // The table exists but holds no seal row: the attempt stopped between creating the schema
      // and sealing.
      if (*step == sqlite::StepResult::Done) return never_sealed();
      if (*step != sqlite::StepResult::Row || read->column_type(0) != sqlite::ColumnType::Blob) {
        return SealAnswer::Preserve;
      }
      const auto blob = read->column_blob(0);
      if (blob.size() != token.size()) return SealAnswer::Preserve;
      std::copy(blob.begin(), blob.end(), token.begin());
    }

    // The guard lives to the end of the function, so the authorizer is opened, used and locked
    // again under one hold of the record. A failure here does not stop the walk; the flag makes
    // the clean-up as a whole end in RecoveryVerifyFailed.
    auto guard = connection_.lock();
    if (!guard || (*guard)->retired) {
      seal_failure_ = true;
      return SealAnswer::Preserve;
    }
    durability::WorkspaceConnection& record = **guard;
    if (!database::set_workspace_authorizer(record, database::AuthorizerMode::Open)) {
      // A record whose authorizer could not be switched is in an unknown mode, so it is retired.
      // Later calls of seal_check then stop at the check above.
      record.retired = true;
      seal_failure_ = true;
      return SealAnswer::Preserve;
    }
    auto found = find_committed_import_by_token(record.connection, token);
    // Locked again before the result is examined, so a failed lookup cannot leave the authorizer
    // open.
    if (!database::set_workspace_authorizer(record, database::AuthorizerMode::Locked)) record.retired = true;
    // A failed lookup must stay apart from "no such import": the latter means Unfinished and would
    // delete the folder.
    if (!found) {
      seal_failure_ = true;
      return SealAnswer::Preserve;
    }
    // The token is this workspace's committed import: the attempt's work is
    // in the workspace. No such import: the attempt never committed and can
    // only be started again.
    return *found ? SealAnswer::Committed : SealAnswer::Unfinished;
  }

  platform::FileSystem& fs_;
  const fs::path root_;
  durability::WorkspaceConnectionCell& connection_;
  // Empty when no canonical digest could be made for the workspace path.
  const std::optional<WorkspaceBinding> digest_;
  // Held by reference, like the file system and the connection cell, so all three must outlive the
  // walk.
  const StartupCleanupOptions& options_;
  std::uint32_t preserved_ = 0;
  bool discarded_import_ = false;
  bool seal_failure_ = false;
};

}  // namespace

StagingMarkerReading read_staging_marker(const fs::path& attempt_folder) {
  StagingMarkerReading reading;
  const fs::path path = attempt_folder / kMarkerName;
  auto status = platform::status_no_follow(path);
  if (!status) {
    reading.kind = status.error().kind == PlatformErrorKind::kNotFound ? StagingMarkerClass::Missing
                                                                        : StagingMarkerClass::Invalid;
    return reading;
  }
  // Set beforehand, so every early return below reports Invalid; only a full match changes it.
  reading.kind = StagingMarkerClass::Invalid;
  auto file = platform::ReadOnlyFile::open(path);
  if (!file) return reading;
  std::array<std::uint8_t, kStagingMarkerReadLimit> bytes{};
  auto read = file->read_at(0, bytes);
  if (!read) return reading;
  const std::span<const std::uint8_t> content(bytes.data(), *read);
  // The length is tested before the magic, which keeps std::equal from reading past a short
  // content. A file of the right length and magic that does not decode is WrongVersion.
  if (content.size() == staging::kStagingMarkerSize &&
      std::equal(kMagicCurrent.begin(), kMagicCurrent.end(), content.begin())) {
    if (auto marker = staging::decode_staging_marker(content)) {
      reading.kind = StagingMarkerClass::Valid;
      reading.path_digest = marker->binding;
      reading.attempt_id = marker->attempt_id;
    } else {
      reading.kind = StagingMarkerClass::WrongVersion;
    }
  } else if (content.size() == kOldMarkerSize && std::equal(kMagicOld.begin(), kMagicOld.end(), content.begin())) {
    // Only the kind is set; path_digest and attempt_id stay zeroed and must not be used.
    reading.kind = StagingMarkerClass::Old;
  }
  return reading;
}

std::array<std::uint8_t, kRetryMarkerSize> encode_retry_marker(const AttemptId& id) {
  std::array<std::uint8_t, kRetryMarkerSize> bytes{};
  std::copy(kMagicRetry.begin(), kMagicRetry.end(), bytes.begin());
  bytes[8] = 0x00;
  bytes[9] = 0x01;
  // The id's 16 bytes fill positions 10 to 25: 8 of magic, 2 fixed bytes and 16 of id make the 26.
  std::copy(id.begin(), id.end(), bytes.begin() + 10);
  return bytes;
}

// Three outcomes to keep apart: an error, a value holding an empty optional (no such import), and
// a value holding the row. Testing only the outer result does not tell whether an import was
// found.
std::expected<std::optional<CommittedImport>, DatabaseFailure> find_committed_import_by_token(
    sqlite::Connection& connection, std::span<const std::uint8_t, 32> token) {
  auto sqlite_failure = [](sqlite::SqliteError error) {
    return std::unexpected(DatabaseFailure{DatabaseFailure::Kind::Sqlite, std::move(error), {}});
  };
  // The reason is kept as a view, so pass only string literals.
  auto conversion = [](std::string_view reason) {
    return std::unexpected(DatabaseFailure{DatabaseFailure::Kind::Conversion, {}, reason});
  };
  auto statement = connection.prepare(kLookupSql);
  if (!statement) return sqlite_failure(std::move(statement.error()));
  if (auto bound = statement->bind_blob(1, token); !bound) return sqlite_failure(std::move(bound.error()));
  auto step = statement->step();
  if (!step) return sqlite_failure(std::move(step.error()));
  if (*step == sqlite::StepResult::Done) return std::optional<CommittedImport>{};

  const sqlite::Statement& s = *statement;
  // The stored type is checked first because SQLite converts on reading: a text such as "abc" read
  // as an integer would silently give 0.
  auto integer = [&](int column) -> std::optional<std::int64_t> {
    if (s.column_type(column) != sqlite::ColumnType::Integer) return std::nullopt;
    return s.column_int64(column);
  };
  auto text = [&](int column) -> std::optional<std::string> {
    if (s.column_type(column) != sqlite::ColumnType::Text) return std::nullopt;
    return std::string(s.column_text(column));
  };
  CommittedImport row;
  const auto blob = s.column_blob(1);
  if (s.column_type(1) != sqlite::ColumnType::Blob || blob.size() != row.confirmation_token.size()) {
    return conversion("invalid token length");
  }
  std::copy(blob.begin(), blob.end(), row.confirmation_token.begin());
  std::int64_t* integers[] = {&row.import_id,        &row.source_id,          &row.sealed_revision,
                              &row.records_read,     &row.new_transactions,   &row.new_contacts,
                              &row.duplicate_records, &row.in_file_duplicates, &row.empty_rows,
                              &row.empty_cards};
  // Paired by position with `integers`: index 1 puts column 2 into source_id, index 2 puts column
  // 9 into sealed_revision. With the token in column 1 and the six texts in 3 to 8, these ten
  // cover all 17 columns.
  const int integer_columns[] = {0, 2, 9, 10, 11, 12, 13, 14, 15, 16};
  for (std::size_t i = 0; i < std::size(integer_columns); ++i) {
    auto value = integer(integer_columns[i]);
    if (!value) return conversion("invalid integer column");
    *integers[i] = *value;
  }
  std::string* texts[] = {&row.source_kind, &row.filename,     &row.started_at,
                          &row.previewed_at, &row.committed_at, &row.rule_version};
  // Same pairing with `texts`, in the order of the SELECT: column 3 is source_kind, column 8 is
  // rule_version.
  const int text_columns[] = {3, 4, 5, 6, 7, 8};
  for (std::size_t i = 0; i < std::size(text_columns); ++i) {
    auto value = text(text_columns[i]);
    if (!value) return conversion("invalid text column");
    *texts[i] = std::move(*value);
  }
  return std::optional<CommittedImport>(std::move(row));
}

std::expected<void, R5Error> authenticated_startup_cleanup(durability::WorkspaceConnectionCell& connection,
                                                           const fs::path& workspace_path, StartupCleanupGate& gate,
                                                           NoticeList& notices, const StartupCleanupOptions& options) {
  auto failed = [&](R5Error code) {
    push_notice_once(notices, kStartupCleanupFailedNotice, durability::kNoticeProblem);
    return std::unexpected(code);
  };
  // A refusal returns before PermitHold exists, so nothing is released that was not admitted.
  if (!gate.admit_startup_cleanup()) return failed(R5Error::R5SessionFenced);
  PermitHold permit(gate);

  platform::FileSystem& fs = options.file_system ? *options.file_system : platform::real_file_system();
  auto root = staging::open_staging_root(fs, options.environment ? options.environment
                                                                 : platform::process_environment());
  if (!root) return failed(R5Error::RecoveryPublishPending);
  const std::optional<WorkspaceBinding> digest = staging::canonical_path_digest(workspace_path);

  CleanupWalk walk(fs, *root, connection, digest, options);
  // With no staging root there is nothing to sort: the walk is skipped, its totals stay 0 and
  // false, and the clean-up reports completion.
  if (platform::status_no_follow(*root)) {
    if (!walk.run()) return failed(R5Error::RecoveryPublishPending);
  }
  // Comes before the seal check so that folders kept because of a failed lookup still reach the
  // gate. An aborted walk has already returned and reports no count.
  gate.add_preserved_leftovers(walk.preserved());
  if (walk.seal_failure()) return failed(R5Error::RecoveryVerifyFailed);
  // The remaining notices are pushed only once no failure is possible any more, so a failed
  // clean-up leaves just its own notice.
  if (walk.preserved() != 0) push_notice_once(notices, kStagingUnknownPreservedNotice, durability::kNoticeProblem);
  if (walk.discarded_import()) {
    push_notice_once(notices, kUnfinishedImportDiscardedNotice, durability::kNoticeCompleted);
  }
  push_notice_once(notices, kStartupCleanupCompletedNotice, durability::kNoticeCompleted);
  return {};
}

}  // namespace tovren::r5
