// The authenticated start-up clean-up on a real staging root: which attempt
// and quarantine folders are skipped, preserved (counted or not) or removed,
// the retry marker of an old marker, the notices and gate counters, the
// refusals; and the committed-import lookup by token.
#include "infrastructure/workspace_files/startup_cleanup.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/hex.h"
#include "file_contents.h"
#include "infrastructure/staging/attempt_dir.h"
#include "infrastructure/staging/scratch_key.h"
#include "platform/file_lock.h"
#include "fault_fs.h"
#include "temp_dir.h"

namespace tovren::r5::test {
namespace {

namespace fs = std::filesystem;
using durability::NoticeList;

// Runs the start-up clean-up on real folders, lock files and SQLite databases, then checks what is
// left on disk, the notices and the gate counters. SetUp makes a private staging root, a workspace
// path to derive a binding from, and a session database with one committed import whose token is
// 0xc1 repeated. Tests lay out folders with make_entry and make_scratch, adjust options_ where
// needed, and call run(), which passes the shared gate, notice list and options along. The gate
// counters add up over several runs, so a test either resets them or expects the sum.
void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) { return tovren::testing::whole_file_bytes(path); }

// Keeps order and repeats, so comparing the whole vector also fails on an extra, doubled or
// misplaced notice.
std::vector<std::string_view> codes(const NoticeList& notices) {
  std::vector<std::string_view> out;
  for (const auto& n : notices) out.push_back(n.code);
  return out;
}

// Stands in for the session's gate. Admissions and releases are counted apart, so a test can check
// that an admitted run is released once, even when it fails, and that a refused run is not
// released at all.
struct TestGate final : StartupCleanupGate {
  bool admit_startup_cleanup() override {
    // A refusal leaves the counters untouched; admitted counts granted requests only.
    if (refuse) return false;
    ++admitted;
    return true;
  }
  void release_startup_cleanup() override { ++released; }
  // Adds instead of assigning: three runs that each preserve one folder leave 3 here.
  void add_preserved_leftovers(std::uint64_t count) override { preserved += count; }
  bool refuse = false;
  int admitted = 0;
  int released = 0;
  std::uint64_t preserved = 0;
};

// The order of the 17 columns matters, because insert_import lists its values by position without
// column names.
constexpr std::string_view kImportTable =
    "CREATE TABLE committed_import (import_id INTEGER PRIMARY KEY, confirmation_token BLOB NOT NULL UNIQUE, "
    "source_id INTEGER NOT NULL, source_kind TEXT NOT NULL, filename TEXT NOT NULL, started_at TEXT NOT NULL, "
    "previewed_at TEXT NOT NULL, committed_at TEXT NOT NULL, rule_version TEXT NOT NULL, "
    "sealed_revision INTEGER NOT NULL, records_read INTEGER NOT NULL, new_transactions INTEGER NOT NULL, "
    "new_contacts INTEGER NOT NULL, duplicate_records INTEGER NOT NULL, in_file_duplicates INTEGER NOT NULL, "
    "empty_rows INTEGER NOT NULL, empty_cards INTEGER NOT NULL);";

// The row describes 5 records read, 4 of them new transactions and 1 a duplicate; the look-up test
// relies on that 1 and on the file name. The token goes into a blob literal, so it must be an even
// number of hex digits.
std::string insert_import(std::int64_t id, std::string_view token_hex) {
  return "INSERT INTO committed_import VALUES(" + std::to_string(id) + ", x'" + std::string(token_hex) +
         "', 3, 'TransactionsXlsx', 'march.xlsx', 's', 'p', 'c', 'v2-reviewed', 1, 5, 4, 0, 1, 0, 0, 0);";
}

class StartupCleanupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::canonical(dir_.path());
    app_data_ = base_ / "appdata";
    fs::create_directory(app_data_);
    root_ = app_data_ / "Tovren" / "staging";
    fs::create_directories(root_);
    // Modes of newly created folders depend on the umask, so both levels are set to owner-only
    // explicitly.
    fs::permissions(app_data_ / "Tovren", fs::perms::owner_all);
    fs::permissions(root_, fs::perms::owner_all);
    ws_ = base_ / "workspace";
    fs::create_directory(ws_);
    db_path_ = ws_ / "workspace.db";
    // A single byte, not a database: the connection handed to the clean-up belongs to session.db,
    // and this path serves to name the workspace.
    write_bytes(db_path_, {1});
    digest_ = *staging::canonical_path_digest(db_path_);

    auto connection = sqlite::Connection::open(base_ / "session.db", {sqlite::OpenAccess::ReadWriteCreate});
    ASSERT_TRUE(connection.has_value());
    ASSERT_TRUE(connection->exec(kImportTable).has_value());
    // Makes 0xc1 the one committed token. Tests use 0xd3 or 0xd4 for a seal that was never
    // committed.
    ASSERT_TRUE(connection->exec(insert_import(1, hex_lower(token(0xc1)))).has_value());
    // The connection is moved into the cell after the table is filled; from here on it is reached
    // through cell_->lock().
    cell_ = std::make_unique<durability::WorkspaceConnectionCell>(std::in_place, std::move(*connection));
    // Answers for one variable and reports the others as unset, so the clean-up is pointed at the
    // test's folder and not at the real one of the user running the tests.
    options_.environment = [this](std::string_view name) -> std::optional<std::string> {
      if (name == "LOCALAPPDATA") return app_data_.string();
      return std::nullopt;
    };
  }

  static std::array<std::uint8_t, 32> token(std::uint8_t fill) {
    std::array<std::uint8_t, 32> t{};
    t.fill(fill);
    return t;
  }
  static staging::AttemptId id(std::uint8_t fill) {
    staging::AttemptId a{};
    a.fill(fill);
    return a;
  }
  // The prefix includes its hyphen. The same id under "attempt-" and "quarantine-" gives two
  // folders that can exist side by side.
  fs::path folder(std::string_view prefix, const staging::AttemptId& a) {
    return root_ / (std::string(prefix) + hex_lower(a));
  }
  // Named "attempt-" for quarantine folders too, so both folders of one id share this lock file.
  fs::path lock_path(const staging::AttemptId& a) { return root_ / ("attempt-" + hex_lower(a) + ".lock"); }
  fs::path retry_path(const staging::AttemptId& a) { return root_ / ("retry-" + hex_lower(a) + ".retry"); }

  // An attempt (or quarantine) folder with the current marker for
  // `binding` and, when given, a plaintext scratch database sealed with
  // `seal_token`.
  fs::path make_entry(std::string_view prefix, const staging::AttemptId& a,
                      std::optional<staging::WorkspaceBinding> binding,
                      std::optional<std::array<std::uint8_t, 32>> seal_token) {
    // Leaving out the binding gives a folder without a marker, and leaving out the token one
    // without a scratch database; the tests combine the two to reach the different outcomes. No
    // lock file is made here.
    const fs::path f = folder(prefix, a);
    fs::create_directory(f);
    if (binding) {
      const auto marker = staging::encode_staging_marker(a, *binding);
      write_bytes(f / "staging.marker", {marker.begin(), marker.end()});
    }
    if (seal_token) make_scratch(f, *seal_token, std::nullopt);
    return f;
  }

  void make_scratch(const fs::path& f, const std::array<std::uint8_t, 32>& seal_token,
                    std::optional<std::array<std::uint8_t, 32>> key) {
    // The connection is local, so it is gone before the clean-up runs.
    auto scratch = sqlite::Connection::open(f / "scratch.db", {sqlite::OpenAccess::ReadWriteCreate});
    ASSERT_TRUE(scratch.has_value());
    // The key has to come before the first statement; without one the database is plaintext.
    if (key) {
      ASSERT_TRUE(scratch->apply_key(*key).has_value());
    }
    ASSERT_TRUE(scratch->exec("CREATE TABLE seal(singleton INTEGER PRIMARY KEY, confirmation_token BLOB);"
                              "INSERT INTO seal VALUES(1, x'" + hex_lower(seal_token) + "');")
                    .has_value());
  }

  std::expected<void, R5Error> run() { return authenticated_startup_cleanup(*cell_, db_path_, gate_, notices_, options_); }

  tovren::testing::TempDir dir_;
  fs::path base_, app_data_, root_, ws_, db_path_;
  staging::WorkspaceBinding digest_{};
  // A pointer, because the cell can only be built once SetUp has opened the connection.
  std::unique_ptr<durability::WorkspaceConnectionCell> cell_;
  TestGate gate_;
  NoticeList notices_;
  StartupCleanupOptions options_;
};

// Even with nothing to do, the gate is asked once and released once, and the completion notice is
// the only one.
TEST_F(StartupCleanupTest, EmptyRootCompletesAlone) {
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(codes(notices_), std::vector<std::string_view>{kStartupCleanupCompletedNotice});
  EXPECT_EQ(gate_.preserved, 0U);
  EXPECT_EQ(gate_.admitted, 1);
  EXPECT_EQ(gate_.released, 1);
}

TEST_F(StartupCleanupTest, OtherNamesAreIgnored) {
  // One digit short of a full id, so the name has the right prefix but the wrong length.
  const std::string hex31 = hex_lower(id(0x11)).substr(0, 31);
  // 0xab is used because its hex form has letters; an id such as 0x11 would look the same in upper
  // case and test nothing.
  std::string upper = hex_lower(id(0xab));
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(toupper(c)); });
  fs::create_directory(root_ / ("attempt-" + upper));
  fs::create_directory(root_ / ("attempt-" + hex31));
  fs::create_directory(root_ / "something-else");
  // Retry and lock files without a folder of the same id: they do not make an attempt by
  // themselves.
  write_bytes(retry_path(id(0x22)), {1, 2});
  write_bytes(lock_path(id(0x22)), {});
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(codes(notices_), std::vector<std::string_view>{kStartupCleanupCompletedNotice});
  EXPECT_TRUE(fs::exists(root_ / ("attempt-" + upper)));
  EXPECT_TRUE(fs::exists(root_ / ("attempt-" + hex31)));
  EXPECT_TRUE(fs::exists(retry_path(id(0x22))));
}

TEST_F(StartupCleanupTest, UndeterminedFoldersArePreservedAndCounted) {
  make_entry("attempt-", id(1), std::nullopt, std::nullopt);  // no marker
  const fs::path wrong = make_entry("attempt-", id(2), std::nullopt, std::nullopt);
  // Starts from a valid marker for this id and workspace, so the version is the only thing wrong
  // with it.
  auto marker = staging::encode_staging_marker(id(2), digest_);
  marker[9] = 0x03;  // version 00 03
  write_bytes(wrong / "staging.marker", {marker.begin(), marker.end()});
  make_entry("attempt-", id(3), digest_, std::nullopt);  // this workspace, no scratch database
  const fs::path no_seal = make_entry("attempt-", id(4), digest_, std::nullopt);
  {
    // Readable without a key but without a seal table, and therefore preserved. The derived-key
    // test below expects the opposite for a database that opens under the attempt's own key.
    auto scratch = sqlite::Connection::open(no_seal / "scratch.db", {sqlite::OpenAccess::ReadWriteCreate});
    ASSERT_TRUE(scratch->exec("CREATE TABLE other(x);").has_value());
  }
  ASSERT_TRUE(run().has_value());
  // Four folders are counted one by one, yet the notice about unknown folders appears once for the
  // run.
  EXPECT_EQ(gate_.preserved, 4U);
  EXPECT_EQ(codes(notices_),
            (std::vector<std::string_view>{kStagingUnknownPreservedNotice, kStartupCleanupCompletedNotice}));
  for (std::uint8_t i = 1; i <= 4; ++i) EXPECT_TRUE(fs::exists(folder("attempt-", id(i))));
}

TEST_F(StartupCleanupTest, LiveAttemptAndOtherWorkspaceAreLeftAlone) {
  // Without a marker this folder would be preserved and counted, as in the test before; the held
  // lock is what keeps it out of the count.
  make_entry("attempt-", id(1), std::nullopt, std::nullopt);
  // The lock must stay held until after run(), so the result is kept in a variable for the whole
  // test.
  auto held = platform::lock_file_once(lock_path(id(1)));
  ASSERT_TRUE(held.has_value());
  staging::WorkspaceBinding other{};
  other.fill(0x77);
  // Sealed with the committed token, so it would be discarded if its marker named this workspace.
  // The foreign binding alone protects it.
  make_entry("attempt-", id(2), other, token(0xc1));
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(gate_.preserved, 0U);
  EXPECT_EQ(codes(notices_), std::vector<std::string_view>{kStartupCleanupCompletedNotice});
  EXPECT_TRUE(fs::exists(folder("attempt-", id(1))));
  EXPECT_TRUE(fs::exists(folder("attempt-", id(2))));
  EXPECT_FALSE(fs::exists(root_ / (hex_lower(other) + ".lock")));  // the probe creates nothing
}

TEST_F(StartupCleanupTest, SealedAttemptsOfThisWorkspaceAreDiscarded) {
  make_entry("attempt-", id(1), digest_, token(0xc1));     // committed
  make_entry("quarantine-", id(2), digest_, token(0xc1));  // an interrupted removal
  make_entry("attempt-", id(3), digest_, token(0xd4));     // sealed, never committed
  // The retry file is expected to go together with its attempt, whatever it contains; one byte is
  // enough.
  write_bytes(retry_path(id(1)), {9});
  ASSERT_TRUE(run().has_value()) << durability::r5_error_code(run().error());
  // Both prefixes are checked for each id, so a folder that was only renamed into quarantine and
  // not removed would fail here.
  for (std::uint8_t i = 1; i <= 3; ++i) {
    EXPECT_FALSE(fs::exists(folder("attempt-", id(i))));
    EXPECT_FALSE(fs::exists(folder("quarantine-", id(i))));
    EXPECT_FALSE(fs::exists(lock_path(id(i))));
  }
  EXPECT_FALSE(fs::exists(retry_path(id(1))));
  EXPECT_EQ(gate_.preserved, 0U);
  // The discard notice comes from the third folder, whose token has no committed import. Removing
  // a committed attempt loses nothing and is not announced.
  EXPECT_EQ(codes(notices_),
            (std::vector<std::string_view>{kUnfinishedImportDiscardedNotice, kStartupCleanupCompletedNotice}));
}

TEST_F(StartupCleanupTest, KeyedScratchNeedsItsKey) {
  std::array<std::uint8_t, 32> key{};
  key.fill(0x3e);
  const fs::path f = make_entry("attempt-", id(1), digest_, std::nullopt);
  make_scratch(f, token(0xc1), key);
  // No key callback is set yet, so the scratch database cannot be read and its seal stays unknown.
  ASSERT_TRUE(run().has_value());
  EXPECT_TRUE(fs::exists(f));  // no key known: preserved
  EXPECT_EQ(gate_.preserved, 1U);

  notices_.clear();
  // Answers for this one attempt only. The lambda refers to a local key, so it may be called only
  // while the test body runs.
  options_.scratch_key = [&](const staging::AttemptId& a) -> std::optional<SecretBuffer<32>> {
    if (a != id(1)) return std::nullopt;
    SecretBuffer<32> k;
    EXPECT_TRUE(k.assign(key));
    return k;
  };
  // The same folder that was preserved a moment ago is now removed: its token can be read and is
  // the committed one.
  ASSERT_TRUE(run().has_value());
  EXPECT_FALSE(fs::exists(f));
}

// What a stopped attempt of this workspace can leave in its folder, its
// scratch database keyed as the attempt's keys are derived from the
// session's staging key: each state is either read to its end or preserved.
TEST_F(StartupCleanupTest, AStoppedAttemptsScratchDatabaseIsReadUnderItsDerivedKey) {
  std::array<std::uint8_t, 32> data_key{};
  data_key.fill(0x42);
  // Two steps: the data key gives a staging key, and that together with the attempt id gives the
  // scratch key, so each attempt has its own.
  auto staging_key = staging::derive_staging_key(data_key);
  ASSERT_TRUE(staging_key.has_value());
  // Follows the same derivation as the callback below, so a database keyed with key_of opens under
  // the key the clean-up is given. The result is copied into a plain array.
  const auto key_of = [&](const staging::AttemptId& a) {
    auto k = staging::derive_scratch_key(std::span<const std::uint8_t, 32>(staging_key->data(), 32), a);
    std::array<std::uint8_t, 32> out{};
    std::copy(k->span().begin(), k->span().end(), out.begin());
    return out;
  };
  options_.scratch_key = [&](const staging::AttemptId& a) {
    return staging::derive_scratch_key(std::span<const std::uint8_t, 32>(staging_key->data(), 32), a);
  };
  // The scratch database, keyed with `key`, after running `sql`.
  const auto keyed_scratch = [](const fs::path& f, const std::array<std::uint8_t, 32>& key, const std::string& sql) {
    // Closed when the lambda returns, which the damage case needs before it overwrites the file.
    auto scratch = sqlite::Connection::open(f / "scratch.db", {sqlite::OpenAccess::ReadWriteCreate});
    ASSERT_TRUE(scratch.has_value());
    ASSERT_TRUE(scratch->apply_key(key).has_value());
    ASSERT_TRUE(scratch->exec(sql).has_value());
  };
  const std::string kSealTable = "CREATE TABLE seal(singleton INTEGER PRIMARY KEY, confirmation_token BLOB);";
  // Enough tables to push the schema out of the first page: even at 57 characters a statement, 300
  // of them come to 17100 bytes, well over the 4096 at which the damage starts.
  std::string many_tables;
  for (int i = 0; i < 300; ++i)
    many_tables += "CREATE TABLE staged_rows_of_a_long_enough_name_" + std::to_string(i) + "(a, b, c);";

  struct Case {
    const char* what;
    std::function<void(const fs::path&, const staging::AttemptId&)> leave;
    // False means the folder is expected to stay and be counted as preserved.
    bool discarded;
    // Discarded without being told is the committed case; for the other discarded cases the user
    // must hear that an import was not finished.
    bool told;  // the unfinished-import notice
  };
  const std::vector<Case> cases = {
      {"sealed and committed",
       [&](const fs::path& f, const staging::AttemptId& a) {
         keyed_scratch(f, key_of(a), kSealTable + "INSERT INTO seal VALUES(1, x'" + hex_lower(token(0xc1)) + "');");
       },
       true, false},
      {"sealed, never committed",
       [&](const fs::path& f, const staging::AttemptId& a) {
         keyed_scratch(f, key_of(a), kSealTable + "INSERT INTO seal VALUES(1, x'" + hex_lower(token(0xd4)) + "');");
       },
       true, true},
      {"staged, its seal row never written",
       [&](const fs::path& f, const staging::AttemptId& a) { keyed_scratch(f, key_of(a), kSealTable); },
       true, true},
      {"stopped before its schema had a seal table",
       [&](const fs::path& f, const staging::AttemptId& a) { keyed_scratch(f, key_of(a), "CREATE TABLE staged(x);"); },
       true, true},
      {"damaged in the middle of its staging",
       [&](const fs::path& f, const staging::AttemptId& a) {
         // The seal table is there but has no row, and the tables that follow only add bulk.
         keyed_scratch(f, key_of(a), kSealTable + many_tables);
         // Every page after the first (which the key opens) overwritten.
         const auto size = fs::file_size(f / "scratch.db");
         // Opened for reading and writing, because output mode alone would truncate the file and
         // lose the first page.
         std::fstream file(f / "scratch.db", std::ios::binary | std::ios::in | std::ios::out);
         file.seekp(4096);
         // Covers exactly the rest of the file. With a size of 40960 that would be 36864 bytes, so
         // the length stays the same and only the content is damaged.
         const std::string garbage(size - 4096, '\x5c');
         file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
       },
       true, true},
      {"keyed otherwise (the data key changed since)",
       [&](const fs::path& f, const staging::AttemptId&) {
         // The callback still returns the derived key, but it does not open this file. Unlike the
         // damage case, nothing proves the database belongs to the attempt, so it is kept.
         std::array<std::uint8_t, 32> other{};
         other.fill(0x17);
         keyed_scratch(f, other, kSealTable);
       },
       false, false},
  };
  std::uint8_t n = 0x30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Incremented before use, so the cases get the ids 0x31, 0x32 and so on, and no case meets the
    // folder or lock file of another.
    const staging::AttemptId a = id(++n);
    const fs::path f = make_entry("attempt-", a, digest_, std::nullopt);
    c.leave(f, a);
    // Both collect over runs, so they are reset to let each case be judged alone.
    notices_.clear();
    gate_.preserved = 0;
    ASSERT_TRUE(run().has_value());
    EXPECT_EQ(fs::exists(f), !c.discarded);
    // A removed attempt takes its lock file along. For a preserved one the file exists although
    // make_entry did not create it: the run made it and left it.
    EXPECT_EQ(fs::exists(lock_path(a)), !c.discarded);
    EXPECT_EQ(gate_.preserved, c.discarded ? 0U : 1U);
    const auto listed = codes(notices_);
    // Searches for the one notice instead of comparing the list, because the other notices differ
    // between the cases.
    EXPECT_EQ(std::find(listed.begin(), listed.end(), kUnfinishedImportDiscardedNotice) != listed.end(), c.told);
    // A folder left here would be counted again in the run of any case added after it.
    if (!c.discarded) fs::remove_all(f);
  }
}

TEST_F(StartupCleanupTest, ExistingQuarantineKeepsTheAttempt) {
  make_entry("quarantine-", id(1), std::nullopt, token(0xd3));  // undetermined: a scratch database, no marker
  make_entry("attempt-", id(1), digest_, token(0xd4));          // discardable, but its quarantine name is taken
  ASSERT_TRUE(run().has_value());
  EXPECT_TRUE(fs::exists(folder("attempt-", id(1))));
  EXPECT_TRUE(fs::exists(folder("quarantine-", id(1))));
  // Both folders count: the undetermined quarantine and the attempt that could not be moved.
  // Nothing was removed, so no discard notice is expected although 0xd4 was never committed.
  EXPECT_EQ(gate_.preserved, 2U);
  EXPECT_EQ(codes(notices_),
            (std::vector<std::string_view>{kStagingUnknownPreservedNotice, kStartupCleanupCompletedNotice}));
}

TEST_F(StartupCleanupTest, AQuarantineLeftWithoutItsScratchDatabaseIsARemovalToFinish) {
  // A removal stopped after the scratch database went, before or after the
  // marker did; the folder is gone after the run, counted by nobody.
  make_entry("quarantine-", id(1), digest_, std::nullopt);
  make_entry("quarantine-", id(2), std::nullopt, std::nullopt);
  // A journal file alone does not count as a scratch database, so it must not hold up the removal.
  write_bytes(folder("quarantine-", id(2)) / "scratch.db-journal", {1});
  make_entry("quarantine-", id(3), staging::WorkspaceBinding{}, std::nullopt);  // another workspace's
  ASSERT_TRUE(run().has_value());
  for (std::uint8_t i = 1; i <= 3; ++i) EXPECT_FALSE(fs::exists(folder("quarantine-", id(i))));
  EXPECT_EQ(gate_.preserved, 0U);
  EXPECT_EQ(codes(notices_), std::vector<std::string_view>{kStartupCleanupCompletedNotice});
}

TEST_F(StartupCleanupTest, OldMarkerGetsItsRetryMarker) {
  const fs::path f = make_entry("attempt-", id(1), std::nullopt, std::nullopt);
  // Eight characters of magic followed by 24 zero bytes, so this marker names neither an attempt
  // nor a workspace.
  std::vector<std::uint8_t> old_marker(32, 0);
  const std::string magic = "TSTG_MK1";
  std::copy(magic.begin(), magic.end(), old_marker.begin());
  write_bytes(f / "staging.marker", old_marker);
  ASSERT_TRUE(run().has_value());
  const auto expected = encode_retry_marker(id(1));
  ASSERT_EQ(read_bytes(retry_path(id(1))), std::vector<std::uint8_t>(expected.begin(), expected.end()));
  // Writing the retry marker does not settle the attempt; the folder is still preserved and
  // counted.
  EXPECT_EQ(gate_.preserved, 1U);
  EXPECT_TRUE(fs::exists(f));

  struct stat before {};
  // The inode number tells whether the file was replaced by a new one, which comparing the bytes
  // would not show when the content is identical.
  ASSERT_EQ(::stat(retry_path(id(1)).c_str(), &before), 0);
  ASSERT_TRUE(run().has_value());
  struct stat after {};
  ASSERT_EQ(::stat(retry_path(id(1)).c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // identical marker left as it is

  write_bytes(retry_path(id(1)), std::vector<std::uint8_t>(26, 0x55));
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(read_bytes(retry_path(id(1))), std::vector<std::uint8_t>(26, 0x55));  // not rewritten
  // One for each of the three runs so far, since the gate is not reset in between.
  EXPECT_EQ(gate_.preserved, 3U);

  // With a committed seal the old marker is rewritten and the folder goes.
  fs::remove(retry_path(id(1)));
  // The old marker is still in place; what has changed is that there is now a scratch database
  // whose token can be looked up.
  make_scratch(f, token(0xc1), std::nullopt);
  ASSERT_TRUE(run().has_value());
  EXPECT_FALSE(fs::exists(f));
  EXPECT_FALSE(fs::exists(retry_path(id(1))));
}

TEST_F(StartupCleanupTest, Refusals) {
  gate_.refuse = true;
  auto refused = run();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), R5Error::R5SessionFenced);
  EXPECT_EQ(codes(notices_), std::vector<std::string_view>{kStartupCleanupFailedNotice});
  // The gate refused, so there was no admission to give back.
  EXPECT_EQ(gate_.released, 0);

  // A retired connection fails the seal check; the counts still reach the gate.
  gate_.refuse = false;
  notices_.clear();
  // This folder needs a seal check, which brings the retired connection into play; the next one
  // has no marker and is undetermined without it.
  make_entry("attempt-", id(1), digest_, token(0xc1));
  make_entry("attempt-", id(2), std::nullopt, std::nullopt);
  (*cell_->lock())->retired = true;
  auto failed = run();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), R5Error::RecoveryVerifyFailed);
  EXPECT_EQ(codes(notices_), std::vector<std::string_view>{kStartupCleanupFailedNotice});
  // Counts the attempt whose check failed as well as the one without a marker, so an aborted run
  // does not hide what it left behind.
  EXPECT_EQ(gate_.preserved, 2U);
  // The second run was admitted and is released despite its failure; the refused first run added
  // nothing.
  EXPECT_EQ(gate_.released, 1);
  EXPECT_TRUE(fs::exists(folder("attempt-", id(1))));

  // A staging root that is a link.
  notices_.clear();
  fs::remove_all(root_);
  fs::create_directory(base_ / "elsewhere");
  // The target exists and is a folder, so a missing root is not the reason for the refusal.
  fs::create_directory_symlink(base_ / "elsewhere", root_);
  auto linked = run();
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error(), R5Error::RecoveryPublishPending);
  EXPECT_EQ(codes(notices_), std::vector<std::string_view>{kStartupCleanupFailedNotice});
}

TEST_F(StartupCleanupTest, AbortsLeaveWhatIsLeftForTheNextRun) {
  // The clean-up lock stays busy.
  auto held = platform::lock_file_once(root_ / "cleanup.lock");
  ASSERT_TRUE(held.has_value());
  // Milliseconds, so that waiting for a lock that never becomes free does not slow the test.
  options_.lock_timing = {std::chrono::milliseconds(1), std::chrono::milliseconds(20)};
  make_entry("attempt-", id(1), digest_, token(0xc1));
  auto busy = run();
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error(), R5Error::RecoveryPublishPending);
  EXPECT_EQ(codes(notices_), std::vector<std::string_view>{kStartupCleanupFailedNotice});
  // The gate was admitted before the lock was tried, so giving up on the lock must still release
  // it.
  EXPECT_EQ(gate_.released, 1);
  // Without this the following runs would fail on the lock and never reach the rename.
  held->release();

  // The move into quarantine is refused: the entry stays for the next run.
  notices_.clear();
  tovren::testing::FaultFileSystem faulty;
  // Fails every time, so trying the rename again cannot succeed either.
  faulty.fail_always(tovren::testing::FsOp::kRenameNoReplace);
  // Points to a local object and is set back to null below, before the next run.
  options_.file_system = &faulty;
  auto refused = run();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), R5Error::RecoveryPublishPending);
  EXPECT_TRUE(fs::exists(folder("attempt-", id(1))));

  options_.file_system = nullptr;
  notices_.clear();
  // The attempt refused before is now removed, which shows that the failed runs left it complete
  // enough to be judged again.
  ASSERT_TRUE(run().has_value());
  EXPECT_FALSE(fs::exists(folder("attempt-", id(1))));
}

TEST_F(StartupCleanupTest, CommittedImportLookup) {
  // Held for the whole test, because c refers to the connection inside the cell.
  auto guard = cell_->lock();
  sqlite::Connection& c = (*guard)->connection;
  auto found = find_committed_import_by_token(c, token(0xc1));
  // Two layers: the outer result tells whether the query worked, the inner one whether a row was
  // found.
  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->import_id, 1);
  EXPECT_EQ((*found)->confirmation_token, token(0xc1));
  EXPECT_EQ((*found)->filename, "march.xlsx");
  EXPECT_EQ((*found)->duplicate_records, 1);

  auto none = find_committed_import_by_token(c, token(0x99));
  ASSERT_TRUE(none.has_value());
  // An unknown token is a normal answer, not an error; the clean-up depends on this to recognise
  // an attempt that was never committed.
  EXPECT_FALSE(none->has_value());

  // With the table gone the query itself fails, and this must come back as an SQLite error and not
  // as "no such import".
  ASSERT_TRUE(c.exec("DROP TABLE committed_import;").has_value());
  auto broken = find_committed_import_by_token(c, token(0xc1));
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, DatabaseFailure::Kind::Sqlite);
}

}  // namespace
}  // namespace tovren::r5::test
