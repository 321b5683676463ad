// The start-up sweep and the interrupted-write recovery. See
// directory_sweep.h for the contracts; the recovery states below are those
// the anchor's first recovery record can describe:
//   3 nothing published yet   D, J (PV may exist)
//   4 journal set aside       D, PJ, PV
//   5 database set aside      PJ, PD, PV
//   6 recovered copy in place D, PJ, PD
//   7 published (second record) D; PD and PJ may remain
// (D database, J journal, PD/PJ the set-aside copies, PV the private copy).
#include "infrastructure/workspace_files/directory_sweep.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/hex.h"
#include "domain/utf8.h"
#include "infrastructure/database/connection.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/durability/anchor_file.h"
#include "infrastructure/durability/durable_file.h"
#include "infrastructure/durability/file_copy.h"
#include "infrastructure/workspace_files/integrity_check.h"
#include "platform/directory_listing.h"
#include "platform/files.h"
#include "platform/random.h"

namespace tovren::r5 {
namespace {

namespace fs = std::filesystem;
using database::inspect_workspace_entry;
using durability::AnchorRecoveryRecord;
using durability::AnchorState;
using durability::NoticeList;

// Folder names under this prefix end in the hex form of the recovery id, and the announcement of
// the same recovery carries the same hex. That shared part is how the sweep pairs the two by name
// alone.
constexpr std::string_view kRecoverPrefix = ".r5-recover-";
constexpr std::string_view kSnapshotPrefix = ".tovren-open-snapshot-";
constexpr std::string_view kAnnouncementPrefix = "recovery-";
constexpr std::string_view kAnnouncementSuffix = ".record";
// One more than the largest record accepted. The reader asks for this many bytes, so a full read
// proves the file is too long: 1024 bytes pass, 1025 fail.
constexpr std::size_t kAnnouncementLimit = 1025;
constexpr std::array<std::uint8_t, 8> kJournalMagic = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
// One record in a SQLite rollback journal with 4096-byte pages: 4 bytes of page number, the page
// image, and 4 bytes of checksum, so 4 + 4096 + 4 = 4104.
constexpr std::uint64_t kRecordSize = 4104;
// Bounds the records summed over all headers of one journal, not those under one header. At 4096
// bytes a page this covers 4 GiB of page images.
constexpr std::uint64_t kMaxRecords = 1048576;
constexpr int kMaxHeaders = 4096;
constexpr std::size_t kDatabasePageSize = 4096;

using Fail = std::unexpected<R5Error>;

// substr clamps the length, so a string shorter than the prefix compares unequal instead of
// throwing.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
// The size test has to come first: with a shorter string the subtraction would wrap around and
// substr would throw.
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// An empty string passes, so the length has to be checked by the caller, as the sweep does.
bool is_lower_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Appends to the file name itself; the / operator would make a child path instead. "workspace.db"
// becomes "workspace.db-journal", the name under which SQLite looks for the journal of that
// database.
fs::path with_journal(const fs::path& db) {
  fs::path journal = db;
  journal += "-journal";
  return journal;
}

// The file-set check with the journal permission of the recovery: strict
// companions, and without permission no journal at all.
std::expected<void, R5Error> check_file_set(const fs::path& root, const fs::path& db, bool journal_allowed) {
  if (auto set = database::check_workspace_file_set(root, db, true); !set) return Fail(set.error());
  if (!journal_allowed) {
    auto journal = inspect_workspace_entry(root, with_journal(db), false, true);
    if (!journal) return Fail(journal.error());
    if (*journal) return Fail(R5Error::WorkspaceUnsupportedSidecar);
  }
  return {};
}

// The value tells present from absent, and the error side is kept for an entry that fails
// inspection. Callers must test both. Where a file has to exist, the code calls
// inspect_workspace_entry with false as the last argument and looks at the error alone.
std::expected<bool, R5Error> present(const fs::path& root, const fs::path& path, bool folder = false) {
  return inspect_workspace_entry(root, path, folder, true);
}

std::expected<Sha256Digest, R5Error> digest_of(const fs::path& root, const fs::path& path) {
  return durability::file_sha256(root, path, inspect_workspace_entry);
}

// Folds every hashing failure into one code, so classify_recovery_state reports a file it could
// not read differently from one whose digest does not match.
std::expected<Sha256Digest, R5Error> digest_or_copy_failed(const fs::path& root, const fs::path& path) {
  auto digest = digest_of(root, path);
  if (!digest) return Fail(R5Error::RecoveryCopyFailed);
  return digest;
}

// The type comes from an earlier directory listing. Whatever is not a directory takes the file
// path, where an absent entry is not accepted. The sweep runs this when it collects an entry and
// again just before removing it.
std::expected<void, R5Error> check_tree_or_file(const fs::path& root, const fs::path& path, platform::FileType type) {
  if (type == platform::FileType::kDirectory) return database::check_workspace_tree(root, path);
  auto file = inspect_workspace_entry(root, path, false, false);
  if (!file) return Fail(file.error());
  return {};
}

// Removes a folder with its tree after checking it; flushes its parent and the
// anchor folder.
std::expected<void, R5Error> remove_private_dir(platform::FileSystem& fs, const fs::path& anchor_dir,
                                                const fs::path& dir, NoticeList& notices) {
  // The check has to precede remove_tree, which deletes everything below the folder.
  if (auto tree = database::check_workspace_tree(anchor_dir, dir); !tree) return Fail(tree.error());
  if (!fs.remove_tree(dir)) return Fail(R5Error::R5DurableIoFailed);
  // The removal is an entry change in the parent folder, so the parent is what has to be flushed.
  // When the parent is the anchor folder itself, as with private_dir, this one flush is enough.
  if (auto flushed = durability::flush_directory(fs, dir.parent_path(), notices); !flushed) return flushed;
  if (dir.parent_path() != anchor_dir) return durability::flush_directory(fs, anchor_dir, notices);
  return {};
}

// An announcement has the form of an anchor record sealed under the key, so opening it goes
// through the anchor's own reader. Callers still have to check that recovery1 is set and belongs
// to the recovery they expect.
std::expected<AnchorState, R5Error> read_recovery_record(const fs::path& anchor_dir, const fs::path& path,
                                                         const RecoveryKey& key) {
  if (auto exists = inspect_workspace_entry(anchor_dir, path, false, false); !exists) return Fail(exists.error());
  auto file = platform::ReadOnlyFile::open(path);
  if (!file) return Fail(R5Error::WorkspacePathNotContained);
  std::vector<std::uint8_t> bytes(kAnnouncementLimit);
  auto read = file->read_at(0, bytes);
  if (!read) return Fail(R5Error::RecoveryVerifyFailed);
  // The buffer holds one byte more than is allowed, so a full buffer means an oversized file, and
  // it is refused before an attempt to open it as a record.
  if (*read >= kAnnouncementLimit) return Fail(R5Error::AnchorInvalid);
  bytes.resize(*read);
  return durability::open_anchor_record(bytes, key);
}

// Whether the private copy folder exists; when it does, it holds only the
// three allowed files, each sound.
std::expected<bool, R5Error> check_private_copy_dir(const fs::path& anchor_dir, const RecoveryPaths& paths) {
  auto exists = present(anchor_dir, paths.private_dir, true);
  // Returns the result unchanged for both an error and "absent". In the second case the caller
  // gets false and no content check runs.
  if (!exists || !*exists) return exists;
  if (auto tree = database::check_workspace_tree(anchor_dir, paths.private_dir); !tree) return Fail(tree.error());
  auto listing = platform::list_directory(paths.private_dir);
  if (!listing) return Fail(R5Error::RecoveryVerifyFailed);
  // A closed list of names: a single further entry in the folder makes the whole copy
  // unacceptable.
  for (const platform::DirectoryEntry& entry : *listing) {
    if (entry.name != "before.db" && entry.name != "workspace.db" && entry.name != "workspace.db-journal") {
      return Fail(R5Error::WorkspaceUnsupportedSidecar);
    }
  }
  // A journal beside the private database is legal here, because a run may have stopped between
  // copying the journal and rolling it back. States that must have none are checked again in
  // classify_recovery_state.
  if (auto set = check_file_set(anchor_dir, paths.private_db, true); !set) return Fail(set.error());
  if (auto set = check_file_set(anchor_dir, paths.private_dir / "before.db", false); !set) {
    return Fail(set.error());
  }
  return true;
}

// Undoes a recovery that the anchor does not yet name. The folder goes first and the announcement
// last: a stop in between leaves an announcement without a folder, which scan_recovery_copies
// accepts and retire_private_copies clears away.
std::expected<void, R5Error> discard_private_copy(platform::FileSystem& fs, const fs::path& anchor_dir,
                                                  const RecoveryPaths& paths, NoticeList& notices) {
  auto exists = check_private_copy_dir(anchor_dir, paths);
  if (!exists) return Fail(exists.error());
  if (*exists) {
    if (auto removed = remove_private_dir(fs, anchor_dir, paths.private_dir, notices); !removed) return removed;
  }
  auto announced = present(anchor_dir, paths.announcement);
  if (!announced) return Fail(announced.error());
  if (*announced) {
    if (!remove_file_durably(fs, anchor_dir, paths.announcement, notices)) {
      return Fail(R5Error::RecoveryPublishPending);
    }
  }
  return {};
}

// Compares the id and the digests of the database and journal as found. value1, the digest of the
// recovered copy, is left out because the announcement is sealed before that copy exists, while
// the anchor's record has it filled in.
bool same_recovery(const AnchorRecoveryRecord& a, const AnchorRecoveryRecord& b) {
  return a.id == b.id && a.value2 == b.value2 && a.value3 == b.value3;
}

// Publication judges the anchor's first record and can yield states 3 to 6. Retirement judges the
// second record and yields 7 or an error.
enum class Mode { kPublication, kRetirement };

// Which state the files of `record` are in; RECOVERY_PUBLISH_INCONSISTENT for
// any combination or digest that no state allows.
std::expected<int, R5Error> classify_recovery_state(const fs::path& ws, const fs::path& anchor_dir,
                                                    const RecoveryKey& key, const AnchorState& anchor,
                                                    const AnchorRecoveryRecord& record, Mode mode) {
  constexpr auto inconsistent = R5Error::RecoveryPublishInconsistent;
  const RecoveryPaths paths = recovery_paths(record.id, ws, anchor_dir);
  if (auto sidecars = database::check_workspace_sidecars(ws); !sidecars) return Fail(sidecars.error());
  auto private_copy = check_private_copy_dir(anchor_dir, paths);
  if (!private_copy) return Fail(private_copy.error());
  auto announced = present(anchor_dir, paths.announcement);
  if (!announced) return Fail(announced.error());
  if (*announced) {
    auto state = read_recovery_record(anchor_dir, paths.announcement, key);
    if (!state) return Fail(state.error());
    // The announcement must speak of this very recovery and of the same committed write as the
    // anchor. One left by another recovery opens under the same key but fails here.
    if (!state->recovery1 || !same_recovery(*state->recovery1, record) || state->committed != anchor.committed) {
      return Fail(inconsistent);
    }
  } else if (mode != Mode::kRetirement || *private_copy) {
    // An absent announcement is accepted in retirement, and there just when the private folder is
    // gone too. That is what retire_recovery_copy leaves if it stops after removing the
    // announcement and before writing the anchor.
    return Fail(inconsistent);
  }

  const fs::path db = database::WorkspaceFileSet::database_in(ws);
  const fs::path journal = with_journal(db);
  if (auto set = check_file_set(ws, db, true); !set) return Fail(set.error());
  // One flag for each file in the state table at the top. pv stands for workspace.db inside the
  // private folder, not for the folder: in state 6 the folder may still be there while pv is
  // false.
  bool d = false, j = false, pd = false, pj = false, pv = false;
  for (auto [flag, root, path] :
       {std::tuple{&d, ws, db}, std::tuple{&j, ws, journal}, std::tuple{&pd, ws, paths.pre_db},
        std::tuple{&pj, ws, paths.pre_journal}, std::tuple{&pv, anchor_dir, paths.private_db}}) {
    auto p = present(root, path);
    if (!p) return Fail(p.error());
    *flag = *p;
  }
  auto matches = [](const fs::path& root, const fs::path& path,
                    const std::array<std::uint8_t, 32>& want) -> std::expected<bool, R5Error> {
    auto digest = digest_or_copy_failed(root, path);
    if (!digest) return Fail(digest.error());
    return *digest == want;
  };
  // Checks the listed files in order and stops at the first problem. A digest that differs gives
  // the inconsistent error, while a file that cannot be hashed keeps its own error.
  auto all = [&](std::initializer_list<std::tuple<fs::path, fs::path, const std::array<std::uint8_t, 32>*>> list)
      -> std::expected<void, R5Error> {
    for (const auto& [root, path, want] : list) {
      auto m = matches(root, path, *want);
      if (!m) return Fail(m.error());
      if (!*m) return Fail(inconsistent);
    }
    return {};
  };
  int state = 0;
  std::expected<void, R5Error> digests;
  if (mode == Mode::kRetirement) {
    // Retirement asks that the live database still hash to value1. It therefore has to run before
    // a write changes the published file; afterwards the digest differs and the state counts as
    // inconsistent.
    if (!d || j || pv) return Fail(inconsistent);
    state = 7;
    digests = all({{ws, db, &record.value1}});
    // The set-aside copies are optional here because retirement removes them one by one. Those
    // still present must match, and the test on digests keeps an earlier failure from being
    // overwritten.
    if (digests && pd) digests = all({{ws, paths.pre_db, &record.value2}});
    if (digests && pj) digests = all({{ws, paths.pre_journal, &record.value3}});
  } else if (d && j && !pd && !pj) {
    // Both live files must still be exactly as announced. pv is not part of the test, since an
    // earlier run may have stopped with or without a finished private copy.
    state = 3;
    digests = all({{ws, db, &record.value2}, {ws, journal, &record.value3}});
  } else if (d && pj && pv && !j && !pd) {
    state = 4;
    // The set-aside journal must match value3, the live database value2 and the private copy
    // value1, so each file is tied to its role by content and not just by name.
    digests = all({{ws, paths.pre_journal, &record.value3},
                   {ws, db, &record.value2},
                   {anchor_dir, paths.private_db, &record.value1}});
  } else if (pj && pd && pv && !j && !d) {
    state = 5;
    digests = all({{ws, paths.pre_journal, &record.value3},
                   {ws, paths.pre_db, &record.value2},
                   {anchor_dir, paths.private_db, &record.value1}});
  } else if (d && pj && pd && !j && !pv) {
    // The recovered copy now sits under the live name, so the live database is compared with
    // value1 here, where states 3 and 4 compare it with value2.
    state = 6;
    digests =
        all({{ws, paths.pre_journal, &record.value3}, {ws, paths.pre_db, &record.value2}, {ws, db, &record.value1}});
  } else {
    return Fail(inconsistent);
  }
  if (!digests) return Fail(digests.error());
  // Once the journal has been set aside, the rollback of the private copy is long complete. A
  // journal beside it now would make SQLite change the copy on opening, so none is allowed.
  if (state >= 4 && state <= 6) {
    if (auto set = check_file_set(anchor_dir, paths.private_db, false); !set) return Fail(set.error());
  }
  return state;
}

std::expected<void, R5Error> continue_recovery_publication(platform::FileSystem& fs, const fs::path& ws,
                                                           const fs::path& anchor_dir, const RecoveryKey& key,
                                                           std::uint32_t dek_generation, const AnchorState& anchor,
                                                           NoticeList& notices) {
  // Finishes the publication from whatever state the files are in. The state is read once, and
  // each later step is skipped if already done: state 3 makes three moves, state 4 two, state 5
  // one and state 6 none. On success the anchor still holds recovery1, so a repeated call finds
  // state 6 and moves nothing.
  if (!anchor.recovery1) return Fail(R5Error::RecoveryPublishInconsistent);
  const AnchorRecoveryRecord& record = *anchor.recovery1;
  auto state = classify_recovery_state(ws, anchor_dir, key, anchor, record, Mode::kPublication);
  if (!state) return Fail(state.error());
  const RecoveryPaths paths = recovery_paths(record.id, ws, anchor_dir);
  const fs::path db = database::WorkspaceFileSet::database_in(ws);
  // The recovered copy is checked in full before a file is moved. Up to state 5 it lies in the
  // private folder; in state 6 it already carries the live name.
  if (*state <= 5) {
    if (auto v = verify_recovered_database(anchor_dir, paths.private_db, key, dek_generation, anchor, false); !v)
      return v;
  } else {
    if (auto v = verify_recovered_database(ws, db, key, dek_generation, anchor, false); !v) return v;
  }
  if (*state == 3) {
    // The journal has to leave first. Were the recovered database put in place beside the old
    // journal, SQLite would take that journal as hot and play it into the recovered file. This
    // order also makes a stop after each move match a state that classify_recovery_state knows.
    if (auto moved = move_into_place(fs, ws, with_journal(db), ws, paths.pre_journal, notices); !moved) return moved;
    // Hashes the journal again under its new name, to catch a change between the classification
    // and the rename. On a mismatch the database has not been moved yet.
    auto digest = digest_of(ws, paths.pre_journal);
    if (!digest) return Fail(digest.error());
    if (*digest != record.value3) return Fail(R5Error::JournalChangedDuringRecovery);
  }
  if (*state <= 4) {
    if (auto moved = move_into_place(fs, ws, db, ws, paths.pre_db, notices); !moved) return moved;
  }
  if (*state <= 5) {
    // This rename crosses from the anchor folder to the workspace folder and so needs both on one
    // file system, which run_private_copy_recovery tests before the anchor records the recovery.
    if (auto moved = move_into_place(fs, anchor_dir, paths.private_db, ws, db, notices); !moved) return moved;
  }
  // Repeated here as well as in publish_recovery, so that a run resumed after a restart also tells
  // the user the journal was given up by authorisation.
  if (record.kind == 1) durability::push_notice_once(notices, kUserAuthorizedZeroJournal, durability::kNoticeProblem);
  return {};
}

// The anchor written before "COMMIT;" says that the write it carries as
// pending may have landed in whole or in part: the database as found must
// hold the counter row of the committed write or of the pending one, and
// nothing else. The row is read from the found file's own page, through
// "before.db": a copy of the live database whose schema pages (the first
// page and every other page of the schema table's b-tree) are those of the
// rolled-back private copy. The found file cannot be opened as it is when a
// commit stopped between its page writes: its first page is written first
// and already counts the pages the commit adds, and SQLite refuses a file
// shorter than that as corrupt (only the journal gives such a file its
// meaning); and a write that changes the schema (a migration) may have
// rewritten some of the schema table's pages and not others. With the
// schema as it was before the write, the row is read through the counter
// table's own page as found (no write moves that table). Runs once the
// rollback is proven against the anchor; the live database must still be
// the one announced.
std::expected<void, R5Error> check_found_counter_row(platform::FileSystem& fs, const fs::path& ws,
                                                     const fs::path& anchor_dir, const RecoveryPaths& paths,
                                                     const RecoveryKey& key, const AnchorState& anchor,
                                                     const AnchorRecoveryRecord& record, NoticeList& notices) {
  const fs::path db = database::WorkspaceFileSet::database_in(ws);
  const fs::path before = paths.private_dir / "before.db";
  // The key view below is built from a bare pointer and the length 32, so a key of another length
  // has to be turned away first.
  if (key.data_key.size() != 32) return Fail(R5Error::KeyApplyFailed);
  // The rolled-back copy's schema pages, by number.
  std::vector<std::int64_t> numbers;
  {
    if (auto exists = inspect_workspace_entry(anchor_dir, paths.private_db, false, false); !exists) {
      return Fail(exists.error());
    }
    auto recovered = database::open_keyed_database_file(paths.private_db, database::DataKeyView(key.data_key.data(), 32),
                                                        database::KeyedAccess::kReadOnly);
    if (!recovered) return Fail(R5Error::RecoveryVerifyFailed);
    // dbstat is SQLite's table of the pages each b-tree occupies. Ordering by page number puts
    // page 1 first, which the check after the loop relies on.
    auto pages = recovered->prepare("SELECT pageno FROM dbstat('main') WHERE name='sqlite_schema' ORDER BY pageno");
    if (!pages) return Fail(R5Error::RecoveryVerifyFailed);
    for (;;) {
      auto stepped = pages->step();
      if (!stepped) return Fail(R5Error::RecoveryVerifyFailed);
      if (*stepped == sqlite::StepResult::Done) break;
      numbers.push_back(pages->column_int64(0));
    }
    // In a SQLite file the schema table is rooted at page 1, so an answer that is empty or starts
    // elsewhere cannot be used for patching.
    if (numbers.empty() || numbers.front() != 1) return Fail(R5Error::RecoveryVerifyFailed);
  }
  // Sized once for all pages, because each patch keeps a span into this buffer. Growing it later
  // could move the storage and leave those spans dangling.
  std::vector<std::uint8_t> schema_pages(numbers.size() * kDatabasePageSize);
  std::vector<durability::CopyPatch> patches;
  {
    auto recovered = platform::ReadOnlyFile::open(paths.private_db);
    if (!recovered) return Fail(R5Error::RecoveryCopyFailed);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      const std::span<std::uint8_t> page(schema_pages.data() + i * kDatabasePageSize, kDatabasePageSize);
      // SQLite numbers pages from 1. With numbers 1 and 5 the file offsets are 0 and 16384, while
      // the images lie at 0 and 4096 in the buffer.
      const std::uint64_t at = static_cast<std::uint64_t>(numbers[i] - 1) * kDatabasePageSize;
      // Reads the pages as raw file bytes in the form they are stored in, after the connection
      // above has been closed. A short read is a failure, since a partial page would damage the
      // patched copy.
      auto read = recovered->read_at(at, page);
      if (!read || *read != page.size()) return Fail(R5Error::RecoveryCopyFailed);
      patches.push_back({at, page});
    }
  }
  auto found = durability::copy_file_patched_durably(fs, ws, db, patches, anchor_dir, before, notices,
                                                     inspect_workspace_entry);
  if (!found) return Fail(found.error());
  // value2 was taken from the live database when the recovery was announced, so a different digest
  // here means that the live file has changed since.
  if (*found != record.value2) return Fail(R5Error::JournalChangedDuringRecovery);
  if (auto set = check_file_set(anchor_dir, before, false); !set) return set;
  {
    auto connection = database::open_keyed_database_file(before, database::DataKeyView(key.data_key.data(), 32),
                                                         database::KeyedAccess::kReadOnly);
    if (!connection) return Fail(R5Error::RecoveryVerifyFailed);
    auto txn = database::read_r5_txn_row(*connection);
    if (!txn) return Fail(R5Error::RecoveryVerifyFailed);
    const bool committed = txn->seq == anchor.committed.seq && txn->nonce == anchor.committed.nonce;
    // Reads anchor.pending without testing it, so the function may be called just when a pending
    // write is set, as its caller ensures. Sequence and nonce must both fit: with 41 committed and
    // 42 pending, a row with 42 and a foreign nonce is refused.
    const bool pending = txn->seq == anchor.pending->seq && txn->nonce == anchor.pending->nonce;
    if (!committed && !pending) return Fail(R5Error::RecoveryVerifyFailed);
  }
  // before.db has served its purpose and goes at once. If an earlier step fails it stays behind,
  // which check_private_copy_dir allows for by name.
  return remove_file_durably(fs, anchor_dir, before, notices);
}

// Steps from the private folder's creation to the anchor that records the
// verified recovery. `record` is the announced recovery; its value1 is set.
std::expected<void, R5Error> run_private_copy_recovery(platform::FileSystem& fs, const fs::path& ws,
                                                       const fs::path& anchor_dir, const RecoveryKey& key,
                                                       std::uint32_t dek_generation, AnchorState& anchor,
                                                       AnchorRecoveryRecord& record, bool& anchor_stage,
                                                       NoticeList& notices) {
  const RecoveryPaths paths = recovery_paths(record.id, ws, anchor_dir);
  const fs::path db = database::WorkspaceFileSet::database_in(ws);
  const fs::path journal = with_journal(db);
  const fs::path private_journal = with_journal(paths.private_db);
  auto inspector = inspect_workspace_entry;

  auto exists = present(anchor_dir, paths.private_dir, true);
  if (!exists) return Fail(exists.error());
  // The id is freshly drawn, so a folder already standing under this name cannot belong to this
  // run and is not reused.
  if (*exists || !fs.create_directory(paths.private_dir)) return Fail(R5Error::RecoveryCopyFailed);
  if (auto f = durability::flush_directory(fs, anchor_dir, notices); !f) return f;

  if (auto c = durability::copy_file_durably(fs, ws, db, anchor_dir, paths.private_db, notices, inspector); !c)
    return c;
  auto copied = digest_of(anchor_dir, paths.private_db);
  if (!copied) return Fail(copied.error());
  // Compares the copy with the digest taken before the announcement. A live database that changed
  // in the meantime shows up here rather than in a recovery built from mixed versions.
  if (*copied != record.value2) return Fail(R5Error::JournalChangedDuringRecovery);

  // The copy gets the name SQLite expects beside the private database, so that opening the
  // database later finds the journal and rolls it back there, leaving the live files untouched.
  if (auto c = durability::copy_file_durably(fs, ws, journal, anchor_dir, private_journal, notices, inspector); !c) {
    return c;
  }
  auto journal_copy = digest_of(anchor_dir, private_journal);
  if (!journal_copy) return Fail(journal_copy.error());
  if (*journal_copy != record.value3) return Fail(R5Error::JournalChangedDuringRecovery);

  if (auto again = check_private_copy_dir(anchor_dir, paths); !again) return Fail(again.error());
  if (record.kind == 1) {
    // Kind 1 is the authorised all-zero journal, which holds nothing to roll back. With it
    // removed, the database as found has to match the committed mark unaided.
    if (auto r = remove_file_durably(fs, anchor_dir, private_journal, notices); !r) return r;
  } else if (auto v = verify_rollback_journal(anchor_dir, private_journal, key.cipher_salt); !v) {
    return v;
  }

  // Opening the copy performs the rollback, and the checks that follow prove the result. The
  // journal is allowed here because at this point it is still waiting to be applied.
  if (auto v = verify_recovered_database(anchor_dir, paths.private_db, key, dek_generation, anchor, true); !v) return v;
  auto left = journal_present(anchor_dir, paths.private_db);
  if (!left) return Fail(left.error());
  // A journal with content after the connection has closed means the rollback was not completed.
  // Absent and empty both read as 0 and go on.
  if (*left != 0) return Fail(R5Error::RecoveryVerifyFailed);
  auto empty_journal = present(anchor_dir, private_journal);
  if (!empty_journal) return Fail(empty_journal.error());
  // An empty journal does no harm to SQLite, but the publication steps accept no journal file
  // beside the private copy, so it has to go.
  if (*empty_journal) {
    if (auto r = remove_file_durably(fs, anchor_dir, private_journal, notices); !r) return r;
  }
  if (anchor.pending) {
    if (auto found = check_found_counter_row(fs, ws, anchor_dir, paths, key, anchor, record, notices); !found) {
      return found;
    }
  }
  // The anchor is about to record the digest of this file. Syncing first puts the bytes on disk
  // before a record that promises them.
  if (!fs.sync_file(paths.private_db)) return Fail(R5Error::R5DurableIoFailed);
  auto recovered = digest_of(anchor_dir, paths.private_db);
  if (!recovered) return Fail(recovered.error());
  record.value1 = *recovered;

  // Last look at the live files before the anchor commits to this recovery. The steps above take
  // time, and a change during them would make the recovered copy answer to a database that is no
  // longer there.
  auto live_db = digest_of(ws, db);
  auto live_journal = digest_of(ws, journal);
  if (!live_db || !live_journal || *live_db != record.value2 || *live_journal != record.value3) {
    return Fail(R5Error::JournalChangedDuringRecovery);
  }

  auto private_file = platform::ReadOnlyFile::open(paths.private_db);
  auto live_file = platform::ReadOnlyFile::open(db);
  if (!private_file || !live_file) return Fail(R5Error::R5DurableIoFailed);
  auto private_status = private_file->status();
  auto live_status = live_file->status();
  if (!private_status || !live_status) return Fail(R5Error::R5DurableIoFailed);
  // Publication renames the copy into the workspace folder, and a rename does not work across file
  // systems. Finding out here still allows the whole attempt to be discarded.
  if (private_status->identity.device != live_status->identity.device) return Fail(R5Error::RecoveryCopyFailed);

  // Set before the write, not after it. When the write fails it is unclear whether the new anchor
  // reached the disk, and a copy the anchor may name must not be discarded by publish_recovery.
  anchor_stage = true;
  anchor.recovery1 = record;
  anchor.recovery2.reset();
  return durability::write_anchor(fs, key, anchor_dir, anchor, notices, inspector);
}

}  // namespace

// Builds names without touching the disk, so the same id and folders give the same paths on every
// start. With an empty workspace_dir the two set-aside paths stay empty; scan_recovery_copies uses
// that form because it works in the anchor folder alone.
RecoveryPaths recovery_paths(const RecoveryId& id, const fs::path& workspace_dir, const fs::path& anchor_dir) {
  const std::string hex = hex_lower(id);
  RecoveryPaths paths;
  paths.id = id;
  paths.private_dir = anchor_dir / (std::string(kRecoverPrefix) + hex);
  paths.announcement = anchor_dir / (std::string(kAnnouncementPrefix) + hex + std::string(kAnnouncementSuffix));
  paths.private_db = paths.private_dir / "workspace.db";
  if (!workspace_dir.empty()) {
    paths.pre_db = workspace_dir / ("workspace.db.r5-pre-" + hex);
    paths.pre_journal = workspace_dir / ("workspace.db-journal.r5-pre-" + hex);
  }
  return paths;
}

// Works in two passes: both folders are listed and checked in full before the first removal, so an
// unacceptable entry found in that pass stops the sweep with nothing deleted.
std::expected<void, R5Error> sweep_startup_leftovers(platform::FileSystem& fs, const fs::path& workspace_dir,
                                                     const fs::path& anchor_dir, NoticeList& notices) {
  // Keeps the root next to the path because the entry is checked against that root once more
  // before it is removed.
  struct Removal {
    fs::path root;
    fs::path path;
    platform::FileType type;
    std::string_view notice;
  };
  // Wrapped in a lambda so that each early return passes through the one place below that pushes
  // the failure notice.
  auto run = [&]() -> std::expected<void, R5Error> {
    std::vector<Removal> removals;
    for (const fs::path* dir : {&workspace_dir, &anchor_dir}) {
      // Compares addresses, not path text, so the answer depends on which argument is being
      // walked.
      const bool in_anchor = dir == &anchor_dir;
      if (auto valid = database::validate_path_components(*dir); !valid) return valid;
      auto listing = platform::list_directory(*dir);
      if (!listing) return Fail(R5Error::RecoveryPublishPending);
      for (const platform::DirectoryEntry& entry : *listing) {
        const std::string_view name = entry.name;
        if (!domain::is_valid_utf8(name)) return Fail(R5Error::WorkspacePathNotContained);
        const fs::path path = *dir / entry.name;
        if (starts_with(name, kRecoverPrefix)) {
          const std::string_view hex = name.substr(kRecoverPrefix.size());
          // The prefix has 12 characters and the id 32 hex digits, hence 44. A name that has the
          // prefix but not this shape stops the sweep instead of being deleted.
          if (name.size() != 44 || !is_lower_hex(hex)) return Fail(R5Error::WorkspacePathNotContained);
          if (auto tree = check_tree_or_file(*dir, path, entry.type); !tree) return tree;
          if (in_anchor) {
            const fs::path announcement =
                *dir / (std::string(kAnnouncementPrefix) + std::string(hex) + std::string(kAnnouncementSuffix));
            auto announced = present(*dir, announcement);
            if (!announced) return Fail(announced.error());
            // A copy with an announcement may be part of an unfinished recovery, so it is left to
            // the recovery and retirement code. In the workspace folder this test does not run,
            // and a copy found there is treated as an orphan.
            if (*announced) continue;
          }
          removals.push_back({*dir, path, entry.type, kOrphanPrivateCopyRemoved});
        } else if (starts_with(name, kSnapshotPrefix)) {
          if (auto tree = check_tree_or_file(*dir, path, entry.type); !tree) return tree;
          removals.push_back({*dir, path, entry.type, kLegacySnapshotRemoved});
        }
      }
    }
    for (const Removal& removal : removals) {
      // Checked a second time because the entry may have changed since it was listed, and the
      // removal that follows is recursive.
      if (auto tree = check_tree_or_file(removal.root, removal.path, removal.type); !tree) return tree;
      if (!fs.remove_tree(removal.path)) return Fail(R5Error::R5DurableIoFailed);
      // Flushed after each removal, before its notice is pushed, so that a notice of completion
      // stands for a removal already made durable.
      if (auto f = durability::flush_directory(fs, removal.path.parent_path(), notices); !f) return f;
      durability::push_notice_once(notices, removal.notice, durability::kNoticeCompleted);
    }
    for (const fs::path* dir : {&workspace_dir, &anchor_dir}) {
      if (auto removed = remove_durable_temporaries(fs, *dir, notices); !removed) return removed;
    }
    return {};
  };
  auto result = run();
  if (!result) durability::push_notice_once(notices, kStartupSweepFailed, durability::kNoticeProblem);
  return result;
}

// Goes by the entry's type and name together, so a folder or link with a matching name is passed
// over. The first failed removal ends the loop, and later temporaries wait for the next run.
std::expected<void, R5Error> remove_durable_temporaries(platform::FileSystem& fs, const fs::path& folder,
                                                        NoticeList& notices) {
  auto listing = platform::list_directory(folder);
  if (!listing) return Fail(R5Error::RecoveryPublishPending);
  for (const platform::DirectoryEntry& entry : *listing) {
    if (entry.type != platform::FileType::kRegular || !durability::is_durable_temporary_name(entry.name)) continue;
    const fs::path path = folder / entry.name;
    if (!inspect_workspace_entry(folder, path, false, false)) continue;  // not a plain file of ours
    if (!fs.remove_file(path)) return Fail(R5Error::R5DurableIoFailed);
    if (auto f = durability::flush_directory(fs, folder, notices); !f) return f;
    durability::push_notice_once(notices, kDurableTemporaryRemoved, durability::kNoticeCompleted);
  }
  return {};
}

// Renames the file within its folder and keeps its content. False means there was nothing to move;
// an error means the move did not complete.
std::expected<bool, R5Error> set_aside_file(platform::FileSystem& fs, const fs::path& folder, const fs::path& path,
                                            NoticeList& notices) {
  auto exists = present(folder, path);
  if (!exists) return Fail(exists.error());
  if (!*exists) return false;
  RecoveryId suffix{};
  if (!platform::fill_random(suffix)) return Fail(R5Error::R5RandomFailed);
  fs::path aside = path;
  aside += std::string(kSetAsideInfix) + hex_lower(suffix);
  // A rename can replace an existing target, and move_into_place does not refuse one. The name is
  // therefore tested here, even though it is random, so that an older set-aside file is not
  // overwritten.
  auto taken = present(folder, aside);
  if (!taken) return Fail(taken.error());
  if (*taken) return Fail(R5Error::WorkspaceTampered);
  if (auto moved = move_into_place(fs, folder, path, folder, aside, notices); !moved) return Fail(moved.error());
  return true;
}

// SQLite leaves the magic and the record count at the start of the journal zero until it has
// synced the records, and writes database pages after that. Zeros throughout these 12 bytes thus
// mean the database file was not yet touched. The journal must exist, or the call fails.
std::expected<bool, R5Error> journal_without_records(const fs::path& root, const fs::path& database) {
  constexpr std::size_t kMagicAndCount = 12;
  const fs::path journal = with_journal(database);
  if (auto exists = inspect_workspace_entry(root, journal, false, false); !exists) return Fail(exists.error());
  auto file = platform::ReadOnlyFile::open(journal);
  if (!file) return Fail(R5Error::WorkspacePathNotContained);
  std::array<std::uint8_t, kMagicAndCount> head{};
  auto read = file->read_at(0, head);
  if (!read) return Fail(R5Error::RecoveryVerifyFailed);
  if (*read == 0) return false;  // empty: there is nothing to set aside
  // Tests just the bytes that were read, so a journal cut short at 5 bytes, all zero, also counts
  // as one without records.
  return std::all_of(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(*read),
                     [](std::uint8_t b) { return b == 0; });
}

// Returns the announced recoveries in the anchor folder and fails on whatever does not fit. It has
// to run after the sweep, which removes the unannounced private folders that would be an error
// here.
std::expected<std::vector<RecoveryPaths>, R5Error> scan_recovery_copies(const fs::path& anchor_dir,
                                                                        const RecoveryKey& key) {
  auto listing = platform::list_directory(anchor_dir);
  if (!listing) return Fail(R5Error::RecoveryPublishPending);
  std::vector<RecoveryPaths> found;
  std::vector<fs::path> folders;
  for (const platform::DirectoryEntry& entry : *listing) {
    if (!domain::is_valid_utf8(entry.name)) return Fail(R5Error::WorkspacePathNotContained);
    const fs::path path = anchor_dir / entry.name;
    if (starts_with(entry.name, kRecoverPrefix)) {
      if (auto tree = database::check_workspace_tree(anchor_dir, path); !tree) return Fail(tree.error());
      // Ownership is judged after the loop, because the listing may show a folder before its
      // announcement.
      folders.push_back(path);
      continue;
    }
    // Every entry other than a private folder has to pass as a plain file, whether or not its name
    // is known, so an unrelated subfolder also fails the scan.
    if (auto file = inspect_workspace_entry(anchor_dir, path, false, false); !file) return Fail(file.error());
    if (!starts_with(entry.name, kAnnouncementPrefix) || !ends_with(entry.name, kAnnouncementSuffix)) continue;
    auto state = read_recovery_record(anchor_dir, path, key);
    if (!state) return Fail(state.error());
    if (!state->recovery1) return Fail(R5Error::RecoveryPublishInconsistent);
    RecoveryPaths paths = recovery_paths(state->recovery1->id, {}, anchor_dir);
    // The id inside the sealed record decides, and the file name has to agree with it. A record
    // copied or renamed to another id's name is refused.
    if (paths.announcement != path) return Fail(R5Error::RecoveryPublishInconsistent);
    if (auto copy = check_private_copy_dir(anchor_dir, paths); !copy) return Fail(copy.error());
    found.push_back(std::move(paths));
  }
  for (const fs::path& folder : folders) {
    // A private folder without an announcement cannot be traced to a recovery and fails the scan.
    // The reverse, an announcement without a folder, is allowed.
    const bool owned = std::any_of(found.begin(), found.end(),
                                   [&](const RecoveryPaths& p) { return p.private_dir.compare(folder) == 0; });
    if (!owned) return Fail(R5Error::RecoveryPublishInconsistent);
  }
  return found;
}

// Returns the size of the journal, with 0 for both an absent and an empty file, because SQLite
// treats a zero-length journal as no journal. A caller that must tell the two apart uses present
// as well.
std::expected<std::uint64_t, R5Error> journal_present(const fs::path& root, const fs::path& database) {
  const fs::path journal = with_journal(database);
  auto exists = present(root, journal);
  if (!exists) return Fail(exists.error());
  if (!*exists) return 0;
  auto file = platform::ReadOnlyFile::open(journal);
  if (!file) return Fail(R5Error::WorkspacePathNotContained);
  auto status = file->status();
  if (!status) return Fail(R5Error::RecoveryVerifyFailed);
  return status->size;
}

// The source must exist, while the target may, in which case it is not refused here. Callers that
// must not overwrite have to rule that out beforehand, by a check of their own or by the
// classified state.
std::expected<void, R5Error> move_into_place(platform::FileSystem& fs, const fs::path& source_root,
                                             const fs::path& source, const fs::path& target_root,
                                             const fs::path& target, NoticeList& notices) {
  if (auto s = inspect_workspace_entry(source_root, source, false, false); !s) return Fail(s.error());
  if (auto t = inspect_workspace_entry(target_root, target, false, true); !t) return Fail(t.error());
  const fs::path parent = target.parent_path();
  // A bare file name has no parent to work in, and a root path is its own parent; neither can be
  // the target of a move.
  if (parent.empty() || parent == target) return Fail(R5Error::WorkspacePathNotContained);
  if (parent.compare(target_root) != 0) {
    if (auto p = inspect_workspace_entry(target_root, parent, true, false); !p) return Fail(p.error());
  }
  return durability::rename_durably(fs, source, target, notices);
}

// An absent file is an error here, so callers ask present first wherever an earlier run may
// already have removed it. A failed removal is reported as pending, not as an I/O failure.
std::expected<void, R5Error> remove_file_durably(platform::FileSystem& fs, const fs::path& root, const fs::path& path,
                                                 NoticeList& notices) {
  if (auto exists = inspect_workspace_entry(root, path, false, false); !exists) return Fail(exists.error());
  const fs::path parent = path.parent_path();
  if (parent.empty()) return Fail(R5Error::WorkspacePathNotContained);
  if (!fs.remove_file(path)) return Fail(R5Error::RecoveryPublishPending);
  return durability::flush_directory(fs, parent, notices);
}

// Reads the journal's structure without applying it: a series of headers, each followed by its
// page records. Damage inside a recognised header or its records fails at once, whereas a place
// where no further header starts simply ends the walk.
std::expected<void, R5Error> verify_rollback_journal(const fs::path& root, const fs::path& journal,
                                                     std::span<const std::uint8_t, 16> salt) {
  constexpr auto bad = R5Error::RecoveryVerifyFailed;
  if (auto super = database::reject_super_journal(root, journal); !super) return super;
  if (auto exists = inspect_workspace_entry(root, journal, false, false); !exists) return Fail(exists.error());
  auto file = platform::ReadOnlyFile::open(journal);
  if (!file) return Fail(R5Error::WorkspacePathNotContained);
  auto status = file->status();
  if (!status) return Fail(bad);
  const std::uint64_t size = status->size;
  auto be32 = [](const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  };
  std::uint64_t offset = 0;
  std::uint64_t records = 0;
  bool ended = false;
  // The header limit bounds the work on a journal with many headers and few records, a case the
  // record limit would not catch.
  for (int headers = 0; headers < kMaxHeaders && !ended; ++headers) {
    // A SQLite journal header has 28 bytes of fields. With less than that left the walk ends
    // without an error, and the record count after the loop decides.
    if (size < offset || size - offset < 28) break;
    std::array<std::uint8_t, 28> header{};
    auto read = file->read_at(offset, header);
    if (!read || *read != header.size()) return Fail(bad);
    // Bytes after the last header may be left over from earlier use of the file, so a wrong magic
    // ends the walk. On the first header it leads to failure, since no record has been counted.
    if (!std::equal(kJournalMagic.begin(), kJournalMagic.end(), header.begin())) break;
    const std::uint32_t count_field = be32(&header[8]);
    const std::uint32_t initial_pages = be32(&header[16]);
    const std::uint32_t sector = be32(&header[20]);
    const std::uint32_t page = be32(&header[24]);
    // The sector size must be a power of two, as it is used for rounding below: 512 & 511 is 0,
    // while 600 & 599 is 592 and is refused. A page field of 0 is let through; a size other than
    // 4096 would not fit kRecordSize.
    if ((page != 4096 && page != 0) || sector < 32 || sector > 1048576 || (sector & (sector - 1)) != 0 ||
        initial_pages == 0) {
      return Fail(bad);
    }
    const std::uint64_t first = offset + sector;
    // A count with all bits set means the number has to be taken from the file size. With a first
    // record at 512 and a size of 12824, (12824 - 512) / 4104 gives 3. The division rounds down,
    // so an incomplete last record is not counted.
    const std::uint64_t count =
        count_field == 0xFFFFFFFFu ? (size > first ? (size - first) / kRecordSize : 0) : std::uint64_t{count_field};
    std::uint64_t i = 0;
    for (; i < count; ++i) {
      const std::uint64_t at = first + i * kRecordSize;
      // A count written out in the header is a promise the file must keep. With count 3, first
      // record at 512 and a size of 9000, the third record would run from 8720 to 12824, and the
      // journal is refused.
      if (at + kRecordSize > size) return Fail(bad);
      std::array<std::uint8_t, 20> head{};
      auto got = file->read_at(at, head);
      if (!got || *got != head.size()) return Fail(bad);
      const std::uint32_t page_number = be32(head.data());
      // SQLite pages start at 1, so a zero page number marks the end of real records. It ends the
      // whole walk, not just the current header.
      if (page_number == 0) {
        ended = true;
        break;
      }
      if (++records > kMaxRecords) return Fail(bad);
      // The record of page 1 carries the cipher salt in the first 16 bytes of the page, right
      // after the 4-byte page number. Comparing it ties the journal to this database. A journal
      // that does not touch page 1 passes without this proof.
      if (page_number == 1 && !std::equal(salt.begin(), salt.end(), head.begin() + 4)) return Fail(bad);
    }
    const std::uint64_t end = first + i * kRecordSize;
    // The next header starts at a sector boundary. With two records after 512, the end is 8720,
    // and rounding up to a multiple of 512 gives 9216.
    offset = (end + sector - 1) / sector * sector;
  }
  // A journal without a single record would roll nothing back, so it cannot vouch for a recovery.
  if (records == 0) return Fail(bad);
  return {};
}

// Proves that a database file holds exactly the last committed write. With journal_allowed it may
// also change the file, since opening it applies a journal lying beside it.
std::expected<void, R5Error> verify_recovered_database(const fs::path& root, const fs::path& database,
                                                       const RecoveryKey& key, std::uint32_t dek_generation,
                                                       const AnchorState& anchor, bool journal_allowed) {
  if (auto set = check_file_set(root, database, journal_allowed); !set) return set;
  if (auto exists = inspect_workspace_entry(root, database, false, false); !exists) return Fail(exists.error());
  if (key.data_key.size() != 32) return Fail(R5Error::KeyApplyFailed);
  // Read-write, so that the library rolls a hot journal beside the copy back.
  auto connection = database::open_keyed_database_file(database, database::DataKeyView(key.data_key.data(), 32),
                                                       database::KeyedAccess::kReadWrite);
  if (!connection) return Fail(connection.error());
  if (!database::apply_connection_pragmas(*connection)) return Fail(R5Error::R5WriteFailed);
  auto result = check_database_integrity(*connection, key.data_key, dek_generation);
  if (!result) return Fail(result.error());
  const durability::AnchorMark& mark = anchor.committed;
  // Compared with the committed mark alone and not with a pending one, because a rollback has to
  // lead back to the last committed write. Sequence, nonce, content digest and row count must all
  // agree.
  if (result->txn.seq != mark.seq || result->txn.nonce != mark.nonce || result->digest.digest != mark.digest ||
      result->digest.item_count != mark.row_count) {
    return Fail(R5Error::WorkspaceTampered);
  }
  return {};
}

// Runs one recovery from start to end: judge the journal, announce, build and prove the private
// copy, record it in the anchor, then move the files. What happens on failure depends on whether
// the anchor write had been reached.
std::expected<void, R5Error> publish_recovery(platform::FileSystem& fs, const fs::path& ws, const fs::path& anchor_dir,
                                              const RecoveryKey& key, const durability::KeyMeta& meta,
                                              AnchorState& anchor, bool zero_journal_authorised, NoticeList& notices) {
  const fs::path db = database::WorkspaceFileSet::database_in(ws);
  const fs::path journal = with_journal(db);
  if (auto set = check_file_set(ws, db, true); !set) return set;
  if (auto j = inspect_workspace_entry(ws, journal, false, false); !j) return Fail(j.error());
  bool zero_journal = false;
  {
    auto file = platform::ReadOnlyFile::open(journal);
    if (!file) return Fail(R5Error::WorkspacePathNotContained);
    auto status = file->status();
    if (!status) return Fail(R5Error::RecoveryVerifyFailed);
    // A journal shorter than 8 bytes does not count as a zero journal. It goes on to
    // verify_rollback_journal, which finds no header in it and fails.
    if (status->size >= 8) {
      std::array<std::uint8_t, 8> start{};
      auto read = file->read_at(0, start);
      if (!read || *read != start.size()) return Fail(R5Error::RecoveryVerifyFailed);
      zero_journal = std::all_of(start.begin(), start.end(), [](std::uint8_t b) { return b == 0; });
    }
  }
  if (zero_journal && !zero_journal_authorised) return Fail(R5Error::RecoveryVerifyFailed);
  if (!zero_journal) {
    if (auto v = verify_rollback_journal(ws, journal, key.cipher_salt); !v) return v;
  }

  AnchorRecoveryRecord record;
  if (!platform::fill_random(record.id)) return Fail(R5Error::R5RandomFailed);
  // Both digests are taken from the live files before anything is copied. Every later comparison,
  // in this run or a resumed one, goes back to them.
  auto db_digest = digest_of(ws, db);
  if (!db_digest) return Fail(db_digest.error());
  auto journal_digest = digest_of(ws, journal);
  if (!journal_digest) return Fail(journal_digest.error());
  record.value2 = *db_digest;
  record.value3 = *journal_digest;
  record.kind = zero_journal ? 1 : 0;

  AnchorState announcement;
  announcement.committed = anchor.committed;
  announcement.pending = anchor.pending;
  announcement.keymeta_generation = anchor.keymeta_generation;
  announcement.keymeta_digest = anchor.keymeta_digest;
  // The record is sealed with its id, kind and found digests; value1 is still unset, as the
  // recovered copy does not exist yet. This is why same_recovery leaves value1 out.
  announcement.recovery1 = record;
  const RecoveryPaths paths = recovery_paths(record.id, ws, anchor_dir);
  auto announced = present(anchor_dir, paths.announcement);
  if (!announced) return Fail(announced.error());
  if (*announced) return Fail(R5Error::RecoveryPublishInconsistent);
  auto sealed = durability::seal_anchor(key, announcement);
  if (!sealed) return Fail(sealed.error());
  // The announcement must be durable before the private folder is created. The next start-up sweep
  // would remove a folder without one as an orphan.
  if (auto w = durability::write_file_durably(fs, paths.announcement, *sealed, notices); !w) return w;

  bool anchor_stage = false;
  // run_private_copy_recovery changes the caller's anchor in place, so a copy is kept for the case
  // that the attempt is discarded.
  const AnchorState before = durability::clone_anchor_state(anchor);
  auto ran =
      run_private_copy_recovery(fs, ws, anchor_dir, key, meta.dek_generation, anchor, record, anchor_stage, notices);
  // Publication works out the state from the files again instead of being told it, so a first run
  // and one resumed after a restart go through the same checks.
  if (ran) ran = continue_recovery_publication(fs, ws, anchor_dir, key, meta.dek_generation, anchor, notices);
  if (!ran) {
    if (!anchor_stage) {
      // Nothing durable names this recovery yet: the private copy goes, and the
      // in-memory anchor stays as it was.
      anchor = durability::clone_anchor_state(before);
      if (!discard_private_copy(fs, anchor_dir, paths, notices)) {
        durability::push_notice_once(notices, kPrivateCopyRetireFailed, durability::kNoticeProblem);
      }
    } else {
      // From here the anchor on disk may name this recovery. The files are left as they are, so
      // that the next start can classify them and go on.
      durability::push_notice_once(notices, kRecoveryPublishPendingNotice, durability::kNoticeProblem);
    }
  }
  // Pushed whether or not the recovery succeeded, since the authorised zero journal was acted upon
  // in both cases.
  if (zero_journal) durability::push_notice_once(notices, kUserAuthorizedZeroJournal, durability::kNoticeProblem);
  return ran;
}

// The anchor's first record means a publication to finish and the second one already done. With
// the second there is just a check that the files fit; retire_recovery_copy does the removal.
std::expected<void, R5Error> recover_interrupted_write(platform::FileSystem& fs, const fs::path& ws,
                                                       const fs::path& anchor_dir, const RecoveryKey& key,
                                                       const durability::KeyMeta& meta, AnchorState& anchor,
                                                       NoticeList& notices) {
  if (anchor.recovery1) {
    // Copied by value, because publish_recovery replaces anchor.recovery1 with a new record while
    // this one is still in use.
    const AnchorRecoveryRecord record = *anchor.recovery1;
    auto state = classify_recovery_state(ws, anchor_dir, key, anchor, record, Mode::kPublication);
    if (!state) return Fail(state.error());
    if (*state == 3) {
      // Starts over under a new id; the older announcement and private copy
      // stay for retire_private_copies.
      return publish_recovery(fs, ws, anchor_dir, key, meta, anchor, record.kind == 1, notices);
    }
    return continue_recovery_publication(fs, ws, anchor_dir, key, meta.dek_generation, anchor, notices);
  }
  if (anchor.recovery2) {
    auto state = classify_recovery_state(ws, anchor_dir, key, anchor, *anchor.recovery2, Mode::kRetirement);
    if (!state) return Fail(state.error());
  }
  return {};
}

// Cleans up after a published recovery, with the anchor's second record cleared last. A stop at
// each point before that leaves files which the retirement check still accepts, so the next call
// can take up the rest.
std::expected<void, R5Error> retire_recovery_copy(platform::FileSystem& fs, const fs::path& ws,
                                                  const fs::path& anchor_dir, const RecoveryKey& key,
                                                  AnchorState& anchor, NoticeList& notices) {
  if (!anchor.recovery2) return Fail(R5Error::RecoveryPublishInconsistent);
  // All remaining files are checked before the first removal. The set-aside originals go just when
  // the live database is proven to be the recovered one.
  auto state = classify_recovery_state(ws, anchor_dir, key, anchor, *anchor.recovery2, Mode::kRetirement);
  if (!state) return Fail(state.error());
  const RecoveryPaths paths = recovery_paths(anchor.recovery2->id, ws, anchor_dir);
  for (const fs::path* copy : {&paths.pre_db, &paths.pre_journal}) {
    auto p = present(ws, *copy);
    if (!p) return Fail(p.error());
    if (*p) {
      if (auto r = remove_file_durably(fs, ws, *copy, notices); !r) return r;
    }
  }
  // The folder goes before the announcement. The other order could leave a folder without an
  // announcement, which the retirement check refuses.
  auto dir = present(anchor_dir, paths.private_dir, true);
  if (!dir) return Fail(dir.error());
  if (*dir) {
    if (auto r = remove_private_dir(fs, anchor_dir, paths.private_dir, notices); !r) return r;
  }
  auto announced = present(anchor_dir, paths.announcement);
  if (!announced) return Fail(announced.error());
  if (*announced) {
    if (auto r = remove_file_durably(fs, anchor_dir, paths.announcement, notices); !r) return r;
  }
  // The change is made on a clone and taken over after the write succeeds. On failure the caller's
  // anchor keeps recovery2 and the retirement can be repeated.
  AnchorState next = durability::clone_anchor_state(anchor);
  next.recovery2.reset();
  if (auto w = durability::write_anchor(fs, key, anchor_dir, next, notices, inspect_workspace_entry); !w) return w;
  anchor = std::move(next);
  durability::push_notice_once(notices, kRecoveryRetired, durability::kNoticeCompleted);
  return {};
}

std::expected<void, R5Error> retire_private_copies(platform::FileSystem& fs, const fs::path& anchor_dir,
                                                   const RecoveryKey& key, bool first_record_present,
                                                   bool second_record_present, NoticeList& notices) {
  // While the anchor holds either record, its announcement and private folder may still be needed
  // to finish or retire that recovery, so nothing is removed.
  if (first_record_present || second_record_present) return Fail(R5Error::RecoveryPublishPending);
  auto found = scan_recovery_copies(anchor_dir, key);
  if (!found) return Fail(found.error());
  for (const RecoveryPaths& paths : *found) {
    auto dir = present(anchor_dir, paths.private_dir, true);
    if (!dir) return Fail(dir.error());
    // The folder may be gone already from an earlier, interrupted call. The announcement needs no
    // such test, as the scan has just read it.
    if (*dir) {
      if (auto r = remove_private_dir(fs, anchor_dir, paths.private_dir, notices); !r) return r;
    }
    if (auto r = remove_file_durably(fs, anchor_dir, paths.announcement, notices); !r) return r;
    durability::push_notice_once(notices, kPrivateCopyRetired, durability::kNoticeCompleted);
  }
  return {};
}

// Decides at start-up whether something has to be recovered, and runs the steps from cleaning up
// to rolling back. Success without work is the usual end when the anchor has no recovery record
// and no journal has content.
std::expected<void, R5Error> recover_workspace_at_startup(platform::FileSystem& fs, const fs::path& workspace_dir,
                                                          const fs::path& anchor_dir, const RecoveryKey& key,
                                                          const durability::KeyMeta& meta,
                                                          std::optional<AnchorState>& anchor, NoticeList& notices) {
  if (auto swept = sweep_startup_leftovers(fs, workspace_dir, anchor_dir, notices); !swept) return swept;
  // Only the verdict of the scan is used here; its list is dropped. The scan has to follow the
  // sweep, since an orphaned folder would make it fail.
  if (auto scanned = scan_recovery_copies(anchor_dir, key); !scanned) return Fail(scanned.error());
  const fs::path db = database::WorkspaceFileSet::database_in(workspace_dir);
  auto db_present = present(workspace_dir, db);
  if (!db_present) return Fail(db_present.error());
  // An absent database is legitimate in one case, state 5, where it has been set aside and the
  // recovered copy is not yet in place. That needs the anchor's first record; otherwise the
  // absence is an error.
  if (!*db_present) {
    if (!anchor || !anchor->recovery1) return Fail(R5Error::KeyDbMissing);
    return recover_interrupted_write(fs, workspace_dir, anchor_dir, key, meta, *anchor, notices);
  }
  if (!anchor) return Fail(R5Error::AnchorMissing);
  // The records come before the journal is looked at. In state 3 the live journal is still
  // present, and judging it as a new interruption would pass over the recovery already recorded.
  if (anchor->recovery1 || anchor->recovery2) {
    return recover_interrupted_write(fs, workspace_dir, anchor_dir, key, meta, *anchor, notices);
  }
  auto journal = journal_present(workspace_dir, db);
  if (!journal) return Fail(journal.error());
  if (*journal == 0) return {};
  auto unsynced = journal_without_records(workspace_dir, db);
  if (!unsynced) return Fail(unsynced.error());
  // Has to be tested before publish_recovery, which would refuse an all-zero journal because no
  // authorisation is given below.
  if (*unsynced) {
    // The write never reached the database file: nothing to roll back. The
    // journal is kept aside, and the caller's checks against the anchor
    // decide whether the database opens.
    if (auto aside = set_aside_file(fs, workspace_dir, with_journal(db), notices); !aside) {
      return Fail(aside.error());
    }
    durability::push_notice_once(notices, kUnsyncedJournalSetAside, durability::kNoticeProblem);
    return {};
  }
  // No zero journal is authorised on this path, so one whose first 8 bytes are zero makes the
  // recovery fail with the live files untouched.
  return publish_recovery(fs, workspace_dir, anchor_dir, key, meta, *anchor, false, notices);
}

}  // namespace tovren::r5
