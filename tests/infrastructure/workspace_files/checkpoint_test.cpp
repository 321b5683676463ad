// The encrypted checkpoint: a verified copy that opens with the data key
// only, the refusals of taking and of verifying (each with its code), and
// checkpoints interrupted by a failing file system, which leave the workspace
// database as it was and no partial copy or temporary file behind.
#include "infrastructure/workspace_files/checkpoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "base/sqlite_connection.h"
#include "fault_fs.h"
#include "file_contents.h"
#include "infrastructure/database/connection.h"
#include "infrastructure/database/schema_inventory.h"
#include "infrastructure/database/workspace_schema.h"
#include "infrastructure/durability/anchor_record.h"
#include "infrastructure/durability/keymeta.h"
#include "infrastructure/durability/workspace_connection.h"
#include "infrastructure/workspace_files/workspace_digest.h"
#include "temp_dir.h"

namespace tovren::r5 {
namespace {

namespace fs = std::filesystem;
using durability::R5Error;
using testing::FaultFileSystem;
using testing::FsOp;
using testing::TempDir;

// Takes checkpoints of a real keyed database file and verifies them, both as taken and after one
// thing was altered. The fixture copies a template database, writes key metadata and fills a
// connection record whose anchor state describes both files; take() and verify() work from that
// record. A checkpoint is a pair of files in the anchors folder, made in a fixed order: a record
// with a zero copy digest, the copy, then the final record with both digests. An interruption
// therefore leaves a record that verification turns down.
constexpr std::array<std::uint8_t, 32> kKey = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// Shared by the sample key metadata and by the calls that take and verify, which have to agree on
// it.
constexpr std::uint32_t kDekGeneration = 1;
// Must equal the counter that template_database() inserts into tovren_txn; committed_mark() checks
// that the two agree.
constexpr std::uint64_t kSeq = 4;

std::vector<std::uint8_t> read_bytes(const fs::path& path) { return tovren::testing::whole_file_bytes(path); }

// Replaces the whole file and goes around the FileSystem interface, so an alteration made here is
// not counted by the fault injection.
void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Directory iteration has no fixed order, so the names are sorted. For one checkpoint this puts
// the ".db" file before the ".record" file, which later tests rely on when they index the list.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Passes every call to the real file system; when the checkpoint copy is
// created, first runs `on_copy` (a writer changing the source meanwhile).
class CopyHookFileSystem final : public platform::FileSystem {
 public:
  template <typename T>
  using Result = platform::Result<T>;
  using Status = platform::Status;
  explicit CopyHookFileSystem(std::function<void()> on_copy) : on_copy_(std::move(on_copy)) {}

  Result<std::unique_ptr<platform::WritableFile>> create_new_file(const fs::path& path) override {
    // The extension tells the copy from the records, which are created through this same call. The
    // hook runs before the copy exists, so the source changes after the checkpoint has begun but
    // before the copy is created.
    if (path.extension() == ".db") on_copy_();
    return real_.create_new_file(path);
  }
  Result<std::vector<std::uint8_t>> read_file(const fs::path& path, std::size_t max_bytes) override {
    return real_.read_file(path, max_bytes);
  }
  Status sync_file(const fs::path& path) override { return real_.sync_file(path); }
  Status sync_directory(const fs::path& folder) override { return real_.sync_directory(folder); }
  Status rename_replace(const fs::path& from, const fs::path& to) override { return real_.rename_replace(from, to); }
  Status rename_no_replace(const fs::path& from, const fs::path& to) override {
    return real_.rename_no_replace(from, to);
  }
  Status remove_file(const fs::path& path) override { return real_.remove_file(path); }
  Status create_directory(const fs::path& path) override { return real_.create_directory(path); }
  Status remove_directory(const fs::path& path) override { return real_.remove_directory(path); }
  Status remove_tree(const fs::path& path) override { return real_.remove_tree(path); }
  Result<platform::FileLock> lock_file(const fs::path& path) override { return real_.lock_file(path); }

 private:
  platform::FileSystem& real_ = platform::real_file_system();
  std::function<void()> on_copy_;
};

// Gives the same values at every call, so a test can change one field and know that nothing else
// differs from what the fixture wrote. Generation 3 leaves room for an older one to be tried.
durability::KeyMeta sample_keymeta() {
  durability::KeyMeta meta;
  meta.workspace_id.fill(0x5a);
  meta.cipher_salt.fill(0xa5);
  meta.keymeta_generation = 3;
  meta.dek_generation = kDekGeneration;
  durability::KeySlot& p = meta.password_slot;
  p.kind = durability::kSlotKindPassword;
  p.algorithm = durability::kSlotAlgorithmArgon2id;
  p.memory_kib = 65536;
  p.iterations = 3;
  p.parallelism = 4;
  durability::KeySlot& r = meta.recovery_slot;
  r.kind = durability::kSlotKindRecovery;
  r.algorithm = durability::kSlotAlgorithmRecoveryHkdf;
  return meta;
}

// A keyed workspace database with the full schema at the write counter kSeq,
// built once and copied into each test's folder.
const fs::path& template_database() {
  // Static like the path, so that the folder lasts as long as tests may copy from it. It is
  // declared first because the path's initializer uses it.
  static const TempDir dir;
  static const fs::path path = [] {
    const fs::path db = dir.path() / "template.db";
    auto created = sqlite::Connection::open(db, {sqlite::OpenAccess::ReadWriteCreate});
    EXPECT_TRUE(created.has_value());
    // The key is applied before the schema is created, so the tables are written under it from the
    // start.
    EXPECT_TRUE(created->apply_key(kKey).has_value());
    EXPECT_TRUE(database::create_workspace_schema(*created).has_value());
    EXPECT_TRUE(created
                    ->exec("INSERT INTO tovren_compat VALUES(1, 1);"
                           "INSERT INTO tovren_txn VALUES(1, 4, x'00112233445566778899aabbccddeeff');")
                    .has_value());
    // The connection goes out of scope with this return, before a test copies the file.
    return db;
  }();
  return path;
}

// Sets up a workspace folder with its database and key metadata, an empty anchors folder, and a
// connection record that matches them. Tests then disturb one of these parts and look at the
// resulting error and at the files left behind.
class CheckpointTest : public ::testing::Test {
 protected:
  // The paths are built from one another in the order the members are declared. fs::canonical
  // resolves links in the temporary folder's path, because fs::path compares spellings, as in the
  // check that the copy's parent folder equals anchors_.
  CheckpointTest()
      : root_(fs::canonical(dir_.path())), ws_(root_ / "workspace"), db_(ws_ / "workspace.db"),
        anchors_(root_ / "anchors") {
    fs::create_directory(ws_);
    fs::create_directory(anchors_);
    fs::copy_file(template_database(), db_);
    fs::permissions(db_, fs::perms::owner_read | fs::perms::owner_write);
    const durability::KeyMeta meta = sample_keymeta();
    const durability::KeymetaImage image = durability::write_keymeta_image(meta);
    // The image written here is also the one digested into the anchor state below, so the file on
    // disk and the anchor agree until a test replaces the file.
    write_bytes(ws_ / "workspace.keymeta", {image.begin(), image.end()});

    // The record gets an in-memory connection; the database that is checkpointed is the file in
    // workspace_dir.
    auto memory = database::open_memory_database();
    EXPECT_TRUE(memory.has_value());
    record_ = std::make_unique<durability::WorkspaceConnection>(std::move(*memory));
    record_->workspace_dir = ws_;
    record_->anchors_dir = anchors_;
    EXPECT_TRUE(record_->data_key.assign(kKey));
    record_->workspace_id = meta.workspace_id;
    record_->cipher_salt = meta.cipher_salt;
    durability::AnchorState& state = record_->anchor_state;
    // Needs db_ to be in place already, since the mark is computed from the file itself.
    state.committed = committed_mark();
    state.keymeta_generation = meta.keymeta_generation;
    state.keymeta_digest = durability::keymeta_digest(image);
    // The baseline for expect_source_intact(), read after committed_mark() has opened and closed
    // the database.
    source_bytes_ = read_bytes(db_);
  }

  // What the database holds: its counter row and its full keyed digest.
  durability::AnchorMark committed_mark() {
    auto connection = database::open_keyed_database_file(db_, kKey, database::KeyedAccess::kReadOnly);
    EXPECT_TRUE(connection.has_value());
    auto row_key = derive_row_digest_key(kKey);
    EXPECT_TRUE(row_key.has_value());
    // One transaction around both reads makes the digest and the counter row come from the same
    // state of the database.
    EXPECT_TRUE(connection->exec("BEGIN;").has_value());
    auto digest = compute_full_workspace_digest(*connection, row_key->span());
    EXPECT_TRUE(digest.has_value());
    auto txn = database::read_r5_txn_row(*connection);
    EXPECT_TRUE(txn.has_value() && txn->seq == kSeq);
    durability::AnchorMark mark;
    mark.seq = txn->seq;
    mark.nonce = txn->nonce;
    mark.digest = digest->digest;
    mark.row_count = digest->item_count;
    return mark;
  }

  // A null file system and an empty id source are passed on as they are, and a checkpoint taken
  // with these defaults succeeds. Tests supply their own to inject faults or to force a known id.
  std::expected<CheckpointPaths, R5Error> take(platform::FileSystem* fs = nullptr,
                                               std::function<std::expected<CheckpointId, R5Error>()> ids = {}) {
    return take_encrypted_checkpoint(*record_, kDekGeneration, notices_, CheckpointEnvironment{fs, std::move(ids), {}});
  }

  std::expected<void, R5Error> verify(const CheckpointPaths& paths) {
    return verify_checkpoint(*record_, paths.copy, paths.record, kDekGeneration);
  }

  // The workspace database is byte for byte what it was and still opens.
  void expect_source_intact() {
    EXPECT_EQ(read_bytes(db_), source_bytes_);
    EXPECT_TRUE(database::open_keyed_database_file(db_, kKey, database::KeyedAccess::kReadOnly).has_value());
  }

  // Opens the record with the workspace's own anchor key, so a record sealed under different key
  // data is reported as a failure here.
  durability::AnchorState open_record(const fs::path& path) {
    auto state = durability::open_anchor_record(read_bytes(path), record_->anchor_key());
    EXPECT_TRUE(state.has_value());
    return state ? std::move(*state) : durability::AnchorState{};
  }

  // Declared first because root_ is computed from it. Members are destroyed in reverse order, so
  // the folder outlives the connection record.
  TempDir dir_;
  fs::path root_, ws_, db_, anchors_;
  std::unique_ptr<durability::WorkspaceConnection> record_;
  durability::NoticeList notices_;
  std::vector<std::uint8_t> source_bytes_;
};

TEST_F(CheckpointTest, CopyIsVerifiedAndOpensWithTheDataKeyOnly) {
  auto paths = take();
  ASSERT_TRUE(paths.has_value()) << durability::r5_error_code(paths.error());
  EXPECT_EQ(notices_, (durability::NoticeList{{"R5_ENCRYPTED_CHECKPOINT_VERIFIED", 0}}));
  EXPECT_EQ(paths->copy.parent_path(), anchors_);
  const std::string stem = paths->copy.stem().string();
  // "checkpoint-" is 11 characters long and the id adds 32 more.
  ASSERT_EQ(stem.size(), 11u + 32u);
  EXPECT_EQ(stem.substr(0, 11), "checkpoint-");
  EXPECT_EQ(paths->record, anchors_ / (stem + ".record"));
  EXPECT_EQ(names_in(anchors_), (std::vector<std::string>{stem + ".db", stem + ".record"}));

  // A byte-for-byte copy of the untouched source.
  expect_source_intact();
  EXPECT_EQ(read_bytes(paths->copy), source_bytes_);
  EXPECT_TRUE(database::open_keyed_database_file(paths->copy, kKey, database::KeyedAccess::kReadOnly).has_value());
  std::array<std::uint8_t, 32> other_key = kKey;
  // Turns the first key byte from 1 into 0. A key that is wrong in a single bit must already be
  // rejected.
  other_key[0] ^= 1;
  auto wrong = database::open_keyed_database_file(paths->copy, other_key, database::KeyedAccess::kReadOnly);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), R5Error::KeyRejected);

  // The record names the copy and carries its digest twice.
  const durability::AnchorState state = open_record(paths->record);
  ASSERT_TRUE(state.recovery1.has_value());
  EXPECT_FALSE(state.recovery2.has_value());
  EXPECT_FALSE(state.pending.has_value());
  EXPECT_EQ(state.committed, record_->anchor_state.committed);
  // The record holds an id rather than a path; building the paths from that id has to lead back to
  // the copy.
  EXPECT_EQ(checkpoint_paths(anchors_, state.recovery1->id).copy, paths->copy);
  // value1 is the digest of the copy and value2 that of the source. They are equal because the
  // copy is verbatim.
  EXPECT_EQ(state.recovery1->value1, sha256(source_bytes_));
  EXPECT_EQ(state.recovery1->value2, sha256(source_bytes_));
  EXPECT_EQ(state.recovery1->kind, 0);

  // A second checkpoint takes new names and reports the notice once.
  auto second = take();
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->copy, paths->copy);
  EXPECT_EQ(notices_.size(), 1u);
  // The first checkpoint must still verify after the second was taken, so the two do not share or
  // replace files.
  EXPECT_TRUE(verify(*paths).has_value());
}

TEST_F(CheckpointTest, VerificationRefusesAlteredCheckpoints) {
  // alter receives the paths by reference so that it can also point verification at a different
  // file, as the renaming case does.
  struct Case {
    const char* name;
    std::function<void(CheckpointPaths&)> alter;
    R5Error expected;
  };
  // Two rows mark the size limit of a record with the same filler byte: 1025 bytes are refused as
  // invalid, while 1024 bytes get as far as the version check and fail there.
  const Case cases[] = {
      {"record with a zero copy digest (interrupted after the first record)",
       [&](CheckpointPaths& p) {
         durability::AnchorState state = open_record(p.record);
         state.recovery1->value1 = {};
         // Sealing again with the right key keeps the record authentic, so the refusal comes from
         // the digest inside it and not from a broken seal.
         auto sealed = durability::seal_anchor(record_->anchor_key(), state);
         ASSERT_TRUE(sealed.has_value());
         write_bytes(p.record, *sealed);
       },
       R5Error::RecoveryPublishInconsistent},
      {"copy digest unequal to the source digest",
       [&](CheckpointPaths& p) {
         durability::AnchorState state = open_record(p.record);
         // value1 still matches the copy on disk, so what is wrong here is the disagreement
         // between the two digests.
         state.recovery1->value2[0] ^= 1;
         auto sealed = durability::seal_anchor(record_->anchor_key(), state);
         ASSERT_TRUE(sealed.has_value());
         write_bytes(p.record, *sealed);
       },
       R5Error::RecoveryPublishInconsistent},
      {"copy renamed away from its record's id",
       [&](CheckpointPaths& p) {
         CheckpointId id{};
         id.fill(0x77);
         const fs::path renamed = checkpoint_paths(anchors_, id).copy;
         fs::rename(p.copy, renamed);
         // Verification is given the file's new place, so the copy is found; what no longer fits
         // is the name that the record's id leads to.
         p.copy = renamed;
       },
       R5Error::RecoveryPublishInconsistent},
      {"one byte of the copy changed",
       [&](CheckpointPaths& p) {
         auto bytes = read_bytes(p.copy);
         // Changes one bit in the middle and keeps the length, so a check of the size would not
         // notice it.
         bytes[bytes.size() / 2] ^= 0x01;
         write_bytes(p.copy, bytes);
       },
       R5Error::RecoveryPublishInconsistent},
      {"record of 1025 bytes",
       [&](CheckpointPaths& p) { write_bytes(p.record, std::vector<std::uint8_t>(1025, 0x41)); },
       R5Error::AnchorInvalid},
      {"record of exactly 1024 bytes is read and opened",
       [&](CheckpointPaths& p) { write_bytes(p.record, std::vector<std::uint8_t>(1024, 0x41)); },
       R5Error::AnchorVersionUnsupported},
      {"record sealed for another workspace",
       [&](CheckpointPaths& p) {
         durability::AnchorState state = open_record(p.record);
         durability::AnchorKey key = record_->anchor_key();
         // The key is a local copy, so the connection record keeps its own workspace id and
         // verification opens the record with that one.
         key.workspace_id[0] ^= 1;
         auto sealed = durability::seal_anchor(key, state);
         ASSERT_TRUE(sealed.has_value());
         write_bytes(p.record, *sealed);
       },
       R5Error::AnchorInvalid},
      {"key metadata of an older generation",
       [&](CheckpointPaths&) {
         durability::KeyMeta meta = sample_keymeta();
         // The anchor state expects generation 3, so metadata of generation 2 counts as a rollback
         // even though the image itself is well formed.
         meta.keymeta_generation = 2;
         const auto image = durability::write_keymeta_image(meta);
         write_bytes(ws_ / "workspace.keymeta", {image.begin(), image.end()});
       },
       R5Error::WorkspaceRollbackDetected},
      {"record missing",
       [&](CheckpointPaths& p) { fs::remove(p.record); },
       R5Error::WorkspacePathNotContained},
  };
  auto taken = take();
  ASSERT_TRUE(taken.has_value()) << durability::r5_error_code(taken.error());
  // Shows that the untouched checkpoint verifies, so the refusals below are due to the
  // alterations.
  ASSERT_TRUE(verify(*taken).has_value());
  const auto copy_bytes = read_bytes(taken->copy);
  const auto record_bytes = read_bytes(taken->record);
  const auto keymeta_bytes = read_bytes(ws_ / "workspace.keymeta");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the verified checkpoint.
    fs::remove_all(anchors_);
    fs::create_directory(anchors_);
    write_bytes(taken->copy, copy_bytes);
    write_bytes(taken->record, record_bytes);
    // The key metadata lies outside the anchors folder and is not wiped with it. Without this line
    // the older generation would carry over into the case after it.
    write_bytes(ws_ / "workspace.keymeta", keymeta_bytes);
    // A copy, because alter may change the paths while the next round still needs the original
    // ones to restore the files.
    CheckpointPaths paths = *taken;
    c.alter(paths);
    auto verified = verify(paths);
    ASSERT_FALSE(verified.has_value());
    // Comparing the code texts makes a failure readable.
    EXPECT_EQ(durability::r5_error_code(verified.error()), durability::r5_error_code(c.expected));
  }
}

TEST_F(CheckpointTest, ATakenNameIsNeverReused) {
  CheckpointId id{};
  id.fill(0x11);
  const CheckpointPaths taken = checkpoint_paths(anchors_, id);
  // Either file alone must block the name: a leftover copy without a record, or a record without a
  // copy.
  for (const fs::path& existing : {taken.copy, taken.record}) {
    SCOPED_TRACE(existing.filename().string());
    fs::remove_all(anchors_);
    fs::create_directory(anchors_);
    write_bytes(existing, {1, 2, 3});
    // A fixed id forces the collision that random ids would hardly produce.
    auto paths = take(nullptr, [&]() -> std::expected<CheckpointId, R5Error> { return id; });
    ASSERT_FALSE(paths.has_value());
    EXPECT_EQ(paths.error(), R5Error::RecoveryPublishInconsistent);
    EXPECT_EQ(read_bytes(existing), (std::vector<std::uint8_t>{1, 2, 3}));
    // Besides keeping its bytes, the existing file must stay alone: the refusal comes before the
    // other half of the pair is created.
    EXPECT_EQ(names_in(anchors_), (std::vector<std::string>{existing.filename().string()}));
  }
  // When no id can be drawn, the source's own error is returned unchanged.
  auto no_random = take(nullptr, []() -> std::expected<CheckpointId, R5Error> {
    return std::unexpected(R5Error::R5RandomFailed);
  });
  ASSERT_FALSE(no_random.has_value());
  EXPECT_EQ(no_random.error(), R5Error::R5RandomFailed);
}

TEST_F(CheckpointTest, ACopyThatDiffersFromTheCommittedMarkIsRefused) {
  // The anchor now claims counter 5 while the database, and so its copy, holds 4. The file's bytes
  // are untouched, so comparing the copy with the source would not reveal this.
  record_->anchor_state.committed.seq += 1;
  auto paths = take();
  ASSERT_FALSE(paths.has_value());
  EXPECT_EQ(paths.error(), R5Error::WorkspaceTampered);
  expect_source_intact();
  EXPECT_TRUE(notices_.empty());
  // The record left behind never verifies.
  const auto names = names_in(anchors_);
  ASSERT_EQ(names.size(), 2u);
  // The names are sorted, so the first is the copy and the second its record.
  const CheckpointPaths left{anchors_ / names[0], anchors_ / names[1]};
  // The zero digest shows that this is still the first record: the final one is not written when
  // the copy fails its check.
  EXPECT_EQ(open_record(left.record).recovery1->value1, Sha256Digest{});
  EXPECT_FALSE(verify(left).has_value());
}

TEST_F(CheckpointTest, ASourceChangedDuringTheCopyIsRefused) {
  CopyHookFileSystem changing([&] {
    // The stream is closed when the hook returns, so the extra byte is in the file before the copy
    // is created.
    std::ofstream out(db_, std::ios::binary | std::ios::app);
    out.put('x');
  });
  auto paths = take(&changing);
  ASSERT_FALSE(paths.has_value());
  EXPECT_EQ(paths.error(), R5Error::WorkspaceTampered);
  EXPECT_TRUE(notices_.empty());
}

TEST_F(CheckpointTest, AnInterruptedCheckpointLeavesTheSourceAndNoPartialFile) {
  struct Case {
    const char* name;
    std::function<void(FaultFileSystem&)> fault;
    R5Error expected;
    // Listed in the sorted order of names_in(), because the two lists are compared by position.
    std::vector<std::string> suffixes_left;  // of the files left in the anchors folder
  };
  // The faults follow the order of the steps. The 8192 bytes are enough for the first record, so
  // space runs out in the copy. The third file created is the final record's temporary file, after
  // that of the first record and the copy itself; by then the copy is whole and stays.
  const Case cases[] = {
      {"the source cannot be flushed", [](FaultFileSystem& f) { f.fail_nth(FsOp::kSyncFile, 1); },
       R5Error::R5DurableIoFailed, {}},
      {"the first record cannot be renamed into place",
       [](FaultFileSystem& f) { f.fail_nth(FsOp::kRenameReplace, 1); }, R5Error::R5DurableIoFailed, {}},
      {"the disk fills during the copy", [](FaultFileSystem& f) { f.fail_writes_after(8192); },
       R5Error::RecoveryCopyFailed, {".record"}},
      // The source, the temporary record (written, then flushed before its
      // rename), then the copy.
      {"the copy cannot be flushed", [](FaultFileSystem& f) { f.fail_nth(FsOp::kSyncFile, 4); },
       R5Error::RecoveryCopyFailed, {".record"}},
      {"the final record cannot be written", [](FaultFileSystem& f) { f.fail_nth(FsOp::kCreateNewFile, 3); },
       R5Error::R5DurableIoFailed, {".db", ".record"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(anchors_);
    fs::create_directory(anchors_);
    // A new instance for every case, so that the counts of calls and written bytes start afresh.
    FaultFileSystem faults;
    c.fault(faults);
    auto paths = take(&faults);
    ASSERT_FALSE(paths.has_value());
    EXPECT_EQ(durability::r5_error_code(paths.error()), durability::r5_error_code(c.expected));
    EXPECT_TRUE(notices_.empty());
    expect_source_intact();
    // The workspace folder must hold nothing new either, such as a temporary or journal file.
    EXPECT_EQ(names_in(ws_), (std::vector<std::string>{"workspace.db", "workspace.keymeta"}));

    // Only whole checkpoint files remain, and none of them verifies.
    const auto names = names_in(anchors_);
    // Stops the test on a mismatch, because the loop below indexes both lists with one counter.
    ASSERT_EQ(names.size(), c.suffixes_left.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_TRUE(names[i].ends_with(c.suffixes_left[i])) << names[i];
      EXPECT_EQ(names[i].find(".tmp-"), std::string::npos) << names[i];
    }
    if (!names.empty()) {
      // ".record" sorts after ".db", so the last name is the record whether or not a copy is
      // present.
      const fs::path record = anchors_ / names.back();
      const durability::AnchorState state = open_record(record);
      ASSERT_TRUE(state.recovery1.has_value());
      EXPECT_EQ(state.recovery1->value1, Sha256Digest{});
      // The copy's path comes from the record's id, so it may name a file that does not exist. The
      // refusal must carry the same code in both situations.
      const CheckpointPaths left = checkpoint_paths(anchors_, state.recovery1->id);
      auto verified = verify(left);
      ASSERT_FALSE(verified.has_value());
      EXPECT_EQ(verified.error(), R5Error::RecoveryPublishInconsistent);
    }
  }
}

}  // namespace
}  // namespace tovren::r5
