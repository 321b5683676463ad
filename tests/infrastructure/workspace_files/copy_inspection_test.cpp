// Inspections of database copies on real encrypted files: the cipher-salt read
// and its size and header rules, the backup-copy inspection against what a
// package promises (trailer MAC first, then salt, integrity, schema, counts),
// the check of a copy against an anchor, and the hand-over of a checked
// connection to the session record.
#include "infrastructure/workspace_files/copy_inspection.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/database/workspace_schema.h"
#include "infrastructure/durability/anchor_file.h"
#include "infrastructure/workspace_files/integrity_check.h"
#include "infrastructure/workspace_files/open_workspace.h"
#include "write_fixture.h"

namespace tovren::r5::test {
namespace {

// Truncates before writing, so an empty vector leaves a file of length zero; the sidecar test uses
// that to make a journal and a WAL that exist but hold nothing.
void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The header text is 15 characters and byte 15 is its closing zero, which together make the
// 16-byte mark of an unencrypted SQLite file. The size must be at least 16, since both are written
// without a length check; the callers pass 4096 and 100.
std::vector<std::uint8_t> plaintext_header_file(std::size_t size) {
  std::vector<std::uint8_t> bytes(size, 0x41);
  const std::string header("SQLite format 3");
  std::copy(header.begin(), header.end(), bytes.begin());
  bytes[15] = 0;
  return bytes;
}

// A keyed workspace with the real schema, one contact and generation 1.
class CopyInspectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(dir_.path());
    copy_ = root_ / "copy";
    anchors_ = root_ / "anchors";
    fs::create_directory(copy_);
    fs::create_directory(anchors_);
    db_ = copy_ / "workspace.db";
    {
      // The key goes in before the first statement, because the schema's own pages must already be
      // written encrypted. The end of this block closes the writing connection, so the salt read
      // and the read-only open below work on a finished file.
      auto created = sqlite::Connection::open(db_, {sqlite::OpenAccess::ReadWriteCreate});
      ASSERT_TRUE(created.has_value());
      ASSERT_TRUE(created->apply_key(kKey).has_value());
      ASSERT_TRUE(database::create_workspace_schema(*created).has_value());
      // The transaction row starts at sequence 4 with a 16-byte nonce. The integrity check below
      // reads both back, and they end up in the anchor's committed mark.
      ASSERT_TRUE(
          created->exec("INSERT INTO tovren_compat VALUES(1, 1);"
                        "INSERT INTO tovren_txn VALUES(1, 4, x'00112233445566778899aabbccddeeff');"));
    }
    auto salt = read_cipher_salt(copy_, db_);
    ASSERT_TRUE(salt.has_value());
    salt_ = *salt;
    auto c = database::open_keyed_database_file(db_, kKey, database::KeyedAccess::kReadOnly);
    ASSERT_TRUE(c.has_value());
    auto result = check_database_integrity(*c, kKey, 1);
    ASSERT_TRUE(result.has_value());
    // The mark is filled by position: sequence, nonce, digest, item count. All four come from the
    // check of this very file, so anchor_ agrees with it from the start, and a test that wants a
    // disagreement clones the anchor and alters one field.
    anchor_.committed = {result->txn.seq, result->txn.nonce, result->digest.digest, result->digest.item_count};
    auto counts = count_core_rows(*c);
    ASSERT_TRUE(counts.has_value());
    counts_ = *counts;
  }

  // Builds a complete set of true facts on each call, so a test can spoil one field without
  // touching the next test case. It reads salt_ and counts_, which SetUp has to fill first.
  ExpectedCopyFacts facts() {
    ExpectedCopyFacts f;
    f.directory = copy_;
    f.cipher_salt = salt_;
    f.dek_generation = 1;
    f.schema_version = r5::kCurrentSchemaVersion;
    f.counts = counts_;
    // An arbitrary filler, not a digest of the copy. The sound-copy test still passes with it, so
    // the inspection does not compare this value with the database; it counts as the input of the
    // trailer MAC, and changing it means computing the MAC again.
    f.content_digest.fill(0x3c);
    auto mac = backup_trailer_mac(kKey, f.content_digest);
    EXPECT_TRUE(mac.has_value());
    f.trailer_mac = *mac;
    return f;
  }

  tovren::testing::TempDir dir_;
  fs::path root_, copy_, anchors_, db_;
  CipherSalt salt_{};
  durability::AnchorState anchor_;
  BackupCheck counts_;
};

TEST(ReadCipherSalt, SizeAndHeaderRulesInOrder) {
  tovren::testing::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<R5Error> error;
  };
  // The first byte differs from the filler, so a salt read from the wrong offset shows: starting
  // one byte late would give 0x7e where 0x11 is expected.
  std::vector<std::uint8_t> page(4096, 0x7e);
  page[0] = 0x11;
  std::vector<std::uint8_t> longer = page;
  longer.push_back(0);
  // The cases pin which rule answers first. A plaintext header wins over a bad length, so 100
  // plaintext bytes are KeyDbPlaintext, while ten other bytes are KeyDbTruncated. Lengths of 4096
  // and 8192 pass and 4097 does not, so a file has to be whole pages. An empty file has its own
  // code.
  const std::vector<Case> cases = {
      {"one page", page, std::nullopt},
      {"two pages", std::vector<std::uint8_t>(8192, 0x7e), std::nullopt},
      {"a page and a byte", longer, R5Error::KeyDbTruncated},
      {"plaintext page", plaintext_header_file(4096), R5Error::KeyDbPlaintext},
      {"plaintext and short", plaintext_header_file(100), R5Error::KeyDbPlaintext},
      {"ten bytes", std::vector<std::uint8_t>(10, 0x7e), R5Error::KeyDbTruncated},
      {"empty", {}, R5Error::KeyDbEmpty},
  };
  for (const Case& c : cases) {
    const fs::path path = root / "workspace.db";
    fs::remove(path);
    write_bytes(path, c.bytes);
    auto salt = read_cipher_salt(root, path);
    if (c.error) {
      ASSERT_FALSE(salt.has_value()) << c.name;
      EXPECT_EQ(salt.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(salt.has_value()) << c.name;
      // The salt is the start of the file, byte for byte, with no decoding; the comparison runs
      // over the salt's length from offset 0.
      EXPECT_TRUE(std::equal(salt->begin(), salt->end(), c.bytes.begin())) << c.name;
    }
  }
  // Removing the file serves two checks: the missing name answers the containment error and not a
  // "missing" code, and the name becomes free for the link made below.
  fs::remove(root / "workspace.db");
  auto missing = read_cipher_salt(root, root / "workspace.db");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), R5Error::WorkspacePathNotContained);

  // The link's target is a valid page in the same folder, so neither its content nor its place can
  // explain the refusal; being a link is enough.
  write_bytes(root / "real.db", page);
  fs::create_symlink(root / "real.db", root / "workspace.db");
  auto link = read_cipher_salt(root, root / "workspace.db");
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error(), R5Error::WorkspacePathNotContained);
}

TEST_F(CopyInspectionTest, SoundCopyAnswersItsCounts) {
  // This is the baseline for the next test: unchanged facts pass, so a refusal there comes from
  // the one field that its case alters.
  auto counts = inspect_database_copy(facts(), kKey);
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(*counts, counts_);
}

TEST_F(CopyInspectionTest, EveryBrokenPromiseIsInvalid) {
  std::array<std::uint8_t, 32> other_key = kKey;
  other_key[0] ^= 0xff;
  struct Case {
    const char* name;
    std::function<void(ExpectedCopyFacts&)> change;
  };
  // Each case breaks one fact and leaves the others true. Flipping byte 31 of the trailer shows
  // that the comparison reaches the last byte of the MAC. The folder root_ holds only subfolders,
  // so "no database" shows that a missing file gives the same answer as a wrong one.
  const std::vector<Case> cases = {
      {"trailer under another key",
       [&](ExpectedCopyFacts& f) { f.trailer_mac = *backup_trailer_mac(other_key, f.content_digest); }},
      {"trailer second half", [](ExpectedCopyFacts& f) { f.trailer_mac[31] ^= 1; }},
      {"another salt", [](ExpectedCopyFacts& f) { f.cipher_salt[3] ^= 1; }},
      {"another generation", [](ExpectedCopyFacts& f) { f.dek_generation = 2; }},
      {"schema one lower", [](ExpectedCopyFacts& f) { f.schema_version = r5::kCurrentSchemaVersion - 1; }},
      {"one more contact", [](ExpectedCopyFacts& f) { f.counts.contacts += 1; }},
      {"no database", [this](ExpectedCopyFacts& f) { f.directory = root_; }},
  };
  for (const Case& c : cases) {
    ExpectedCopyFacts f = facts();
    c.change(f);
    auto counts = inspect_database_copy(f, kKey);
    ASSERT_FALSE(counts.has_value()) << c.name;
    EXPECT_EQ(counts.error(), BackupError::Invalid) << c.name;
  }
}

TEST_F(CopyInspectionTest, TrailerIsCheckedBeforeTheCopyIsOpened) {
  // A copy that is not a database at all: only the MAC can fail first.
  ExpectedCopyFacts f = facts();
  f.trailer_mac[0] ^= 1;
  write_bytes(db_, std::vector<std::uint8_t>(10, 0));
  EXPECT_EQ(inspect_database_copy(f, kKey).error(), BackupError::Invalid);
  // Under another key the database does not open either.
  std::array<std::uint8_t, 32> other_key = kKey;
  other_key[5] ^= 1;
  EXPECT_EQ(open_database_copy_readonly(db_, other_key).error(), BackupError::Invalid);
}

TEST_F(CopyInspectionTest, CopyIsReadOnly) {
  auto c = open_database_copy_readonly(db_, kKey);
  ASSERT_TRUE(c.has_value());
  EXPECT_FALSE(c->exec("DELETE FROM contact;").has_value());
  // A table that does not exist is an error and not a count of zero, so a copy that lacks a table
  // cannot pass for one whose table is empty.
  EXPECT_EQ(count_table_rows(*c, "no_such_table").error(), BackupError::Invalid);
}

TEST_F(CopyInspectionTest, WorkspaceCopyAgainstItsAnchor) {
  EXPECT_TRUE(verify_workspace_copy(copy_, 1, kKey, anchor_).has_value());

  durability::AnchorState moved = durability::clone_anchor_state(anchor_);
  // Only the count moves while the digest stays right, so the count has to be compared on its own.
  moved.committed.row_count += 1;
  EXPECT_EQ(verify_workspace_copy(copy_, 1, kKey, moved).error(), R5Error::WorkspaceTampered);
  moved = durability::clone_anchor_state(anchor_);
  // The anchor now says sequence 5 and the file says 4, as when an older copy is put under a newer
  // anchor.
  moved.committed.seq += 1;
  EXPECT_EQ(verify_workspace_copy(copy_, 1, kKey, moved).error(), R5Error::WorkspaceTampered);

  EXPECT_EQ(verify_workspace_copy(copy_, 2, kKey, anchor_).error(), R5Error::WorkspaceCompatibilityRejected);

  // The journal is empty and still refused: for a copy, the presence of a sidecar decides, not its
  // content. It is removed again before the WAL case, so that each name is tested alone.
  write_bytes(copy_ / "workspace.db-journal", {});
  EXPECT_EQ(verify_workspace_copy(copy_, 1, kKey, anchor_).error(), R5Error::WorkspaceUnsupportedSidecar);
  fs::remove(copy_ / "workspace.db-journal");
  write_bytes(copy_ / "workspace.db-wal", {});
  EXPECT_EQ(verify_workspace_copy(copy_, 1, kKey, anchor_).error(), R5Error::WorkspaceUnsupportedSidecar);
}

TEST_F(CopyInspectionTest, IdentityHandsTheConnectionOver) {
  durability::NoticeList notices;
  const std::array<std::uint8_t, 16> workspace_id = {9, 9, 9};
  // The same key, workspace id and salt go into the input below, so the anchor sealed here belongs
  // to the workspace that the input describes.
  const durability::AnchorKey key{kKey, workspace_id, salt_};
  ASSERT_TRUE(durability::write_anchor(platform::real_file_system(), key, anchors_, anchor_, notices,
                                       database::inspect_workspace_entry));
  // Opens a new connection on each call and moves it out, because read_database_identity takes it
  // over. The checks are EXPECT and not ASSERT, since a failed ASSERT returns without a value and
  // this lambda has to return one.
  auto open = [&] {
    auto c = database::open_keyed_database_file(db_, kKey, database::KeyedAccess::kReadWrite);
    EXPECT_TRUE(c.has_value());
    EXPECT_TRUE(database::apply_connection_pragmas(*c).has_value());
    return std::move(*c);
  };
  // The input holds a pointer to the anchor, not a copy. The later cases only repoint it, and the
  // state it points to must outlive the call.
  DatabaseIdentityInput input{kKey, workspace_id, salt_, copy_, anchors_, &anchor_};
  // Put in before the call, so that the comparison with pending_notices shows that notices
  // collected earlier reach the session record.
  notices.push_back({"SOME_NOTICE", 0});
  auto cell = read_database_identity(open(), input, notices);
  ASSERT_TRUE(cell.has_value()) << durability::r5_error_code(cell.error());
  {
    // The guard lives only in this block; it has to be released before the reset below lets go of
    // the cell it locks.
    auto guard = (*cell)->lock();
    ASSERT_TRUE(guard.has_value());
    durability::WorkspaceConnection& record = **guard;
    EXPECT_TRUE(record.expected_identity.has_value());
    EXPECT_TRUE(record.expected_schema_cookie.has_value());
    EXPECT_FALSE(record.change_log.empty());
    EXPECT_EQ(record.pending_notices, notices);
    EXPECT_TRUE(durability::anchor_state_equal(record.anchor_state, anchor_));
    // The authorizer rests locked: no writes outside a write transaction.
    EXPECT_FALSE(record.connection.exec("DELETE FROM contact;").has_value());
  }
  // Ends the first session before the file is opened again, so the refusal below is due to the
  // stale anchor and not to a second open connection.
  cell->reset();

  // A record whose anchor differs from the file is refused, connection closed.
  durability::AnchorState stale = durability::clone_anchor_state(anchor_);
  stale.committed.seq += 1;
  input.anchor = &stale;
  auto refused = read_database_identity(open(), input, notices);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), R5Error::WorkspaceTampered);
  // No anchor at all has its own code, apart from the tampering answer for an anchor that
  // disagrees.
  input.anchor = nullptr;
  EXPECT_EQ(read_database_identity(open(), input, notices).error(), R5Error::AnchorInvalid);
}

}  // namespace
}  // namespace tovren::r5::test
