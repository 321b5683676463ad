// Anchor records: sealing and opening round trips, the sizes of the format,
// a flip of every byte of a record, records of another workspace, the strict
// body parse, and anchor files written durably and read back on real files.
#include "infrastructure/durability/anchor_record.h"

#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "base/framing.h"
#include "base/hex.h"
#include "fault_fs.h"
#include "file_contents.h"
#include "infrastructure/durability/anchor_file.h"
#include "temp_dir.h"
#include "test_inspector.h"

namespace tovren::durability {
namespace {

namespace fs = std::filesystem;
using tovren::testing::FaultFileSystem;
using tovren::testing::FsOp;

// Seals anchor states into records, opens them again, and checks that any departure from the
// format is refused with the right code. Workspace supplies the key, id and salt, while
// minimal_state and full_state give the smallest and largest contents that the tests seal. The
// record tests work in memory; minimal_body and recovery_block build plain bodies by hand, so that
// the parser can be tested without encryption in the way. The AnchorFileTest cases then send the
// same states through real files, with injected write faults, swapped or damaged files, and path
// refusals.
template <std::size_t N>
std::array<std::uint8_t, N> filled(std::uint8_t first) {
  std::array<std::uint8_t, N> out{};
  // Consecutive values make a field that is read one byte too early or too late compare unequal.
  // filled<16>(0x40) gives 0x40 to 0x4f, which are the digits of the anchor's file name further
  // down.
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

// One workspace's key material. Tests copy it and change one member to get a key that is wrong in
// exactly one respect.
struct Workspace {
  std::array<std::uint8_t, 32> data_key = filled<32>(0x01);
  std::array<std::uint8_t, 16> id = filled<16>(0x40);
  std::array<std::uint8_t, 16> salt = filled<16>(0x60);
  AnchorKey key() const { return AnchorKey{data_key, id, salt}; }
};

// Every field follows from seq, so two marks in one state cannot be mistaken for each other:
// mark(7) has bytes from 7, a digest from 10 and a last number of 70.
AnchorMark mark(std::uint64_t seq) {
  return AnchorMark{seq, filled<16>(static_cast<std::uint8_t>(seq)), filled<32>(static_cast<std::uint8_t>(seq + 3)),
                    seq * 10};
}

// Sets no optional block, so each of their flags is written as 0.
AnchorState minimal_state() {
  AnchorState state;
  state.committed = mark(7);
  state.keymeta_generation = 2;
  state.keymeta_digest = filled<32>(0xc0);
  return state;
}

// Every optional block that one record may carry at once.
AnchorState full_state() {
  AnchorState state = minimal_state();
  // Predecessor, committed and pending marks are 5, 7 and 8, and the keymeta generations 1, 2 and
  // 3, so a mix-up between the blocks changes a value.
  state.pending = mark(8);
  state.next_keymeta_generation = 3;
  state.next_keymeta_digest = filled<32>(0xd0);
  state.password_change_intent = filled<16>(0xe0);
  AnchorPredecessor& p = state.predecessor.emplace();
  p.mark = mark(5);
  p.keymeta_generation = 1;
  p.keymeta_digest = filled<32>(0x70);
  const auto old_key = filled<32>(0x90);
  p.data_key.assign(old_key);
  p.cipher_salt = filled<16>(0xa0);
  // Only the first recovery record is filled, because a state with both is refused when sealing.
  state.recovery1 = AnchorRecoveryRecord{filled<16>(0x11), filled<32>(0x22), filled<32>(0x33), filled<32>(0x44), 1};
  return state;
}

TEST(AnchorRecordTest, SealsAndOpensEveryBlock) {
  const Workspace ws;
  for (const AnchorState& state : {minimal_state(), full_state()}) {
    auto record = seal_anchor(ws.key(), state);
    ASSERT_TRUE(record);
    auto opened = open_anchor_record(*record, ws.key());
    ASSERT_TRUE(opened);
    EXPECT_TRUE(anchor_state_equal(*opened, state));
  }
  AnchorState second_recovery = minimal_state();
  // full_state covers the first recovery slot with kind 1; this covers the second slot with kind
  // 0.
  second_recovery.recovery2 = AnchorRecoveryRecord{filled<16>(1), filled<32>(2), filled<32>(3), filled<32>(4), 0};
  auto record = seal_anchor(ws.key(), second_recovery);
  ASSERT_TRUE(record);
  auto opened = open_anchor_record(*record, ws.key());
  ASSERT_TRUE(opened);
  EXPECT_TRUE(anchor_state_equal(*opened, second_recovery));
  // The two slots have the same layout, so a reader could put the record in the wrong one.
  EXPECT_FALSE(opened->recovery1);
}

TEST(AnchorRecordTest, HasTheFormatsSizesAndPrefix) {
  const Workspace ws;
  auto smallest = seal_anchor(ws.key(), minimal_state());
  auto largest = seal_anchor(ws.key(), full_state());
  ASSERT_TRUE(smallest && largest);
  // The body is 10 for magic and version, 16 for the id, 64 for the committed mark, 80 for
  // generations and digests, and 5 flags: 175. The other 38 bytes are the 10-byte prefix, a
  // 12-byte nonce and a 16-byte tag.
  EXPECT_EQ(smallest->size(), 175u + 38u);
  // The optional blocks add 64 for the pending mark, 16 for the intent, 152 for the predecessor
  // (mark 64, generation 8, digest 32, key 32, salt 16) and 113 for a recovery record: 175 + 345 =
  // 520.
  EXPECT_EQ(largest->size(), 520u + 38u);
  EXPECT_EQ(hex_lower(std::span(*smallest).first(10)), "5456414e434830330003");  // "TVANCH03", 00 03
  const AnchorHeader header = anchor_header(ws.id, ws.salt);
  // The header is 42 bytes long, but a record starts with only its first 10; the nonce follows at
  // once.
  EXPECT_EQ(hex_lower(header), "5456414e434830330003" + hex_lower(ws.id) + hex_lower(ws.salt));
}

TEST(AnchorRecordTest, EverySealHasAFreshNonce) {
  const Workspace ws;
  auto first = seal_anchor(ws.key(), full_state());
  auto second = seal_anchor(ws.key(), full_state());
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  // Bytes 10 to 21 are the nonce. Comparing them directly shows that the nonce itself is new,
  // which a difference somewhere in the record would not.
  EXPECT_FALSE(std::equal(first->begin() + 10, first->begin() + 22, second->begin() + 10));
  EXPECT_TRUE(anchor_state_equal(*open_anchor_record(*first, ws.key()), *open_anchor_record(*second, ws.key())));
}

TEST(AnchorRecordTest, ARecordOfAnotherWorkspaceIsRefused) {
  const Workspace ws;
  auto record = seal_anchor(ws.key(), full_state());
  ASSERT_TRUE(record);
  Workspace other_id = ws;
  other_id.id[15] ^= 1;
  // The sizes above leave no place in the record for this salt, so a wrong one cannot be found by
  // comparing a stored field; it has to make authentication fail.
  Workspace other_salt = ws;
  other_salt.salt[0] ^= 0x80;
  Workspace other_key = ws;
  other_key.data_key[31] ^= 1;
  for (const Workspace* wrong : {&other_id, &other_salt, &other_key}) {
    auto opened = open_anchor_record(*record, wrong->key());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), R5Error::AnchorInvalid);
  }
  // One byte short of a data key. Both directions must refuse the length with an error.
  const std::array<std::uint8_t, 31> short_key{};
  EXPECT_EQ(open_anchor_record(*record, AnchorKey{short_key, ws.id, ws.salt}).error(), R5Error::AnchorInvalid);
  EXPECT_EQ(seal_anchor(AnchorKey{short_key, ws.id, ws.salt}, full_state()).error(), R5Error::AnchorInvalid);
}

TEST(AnchorRecordTest, EveryFlippedByteIsRefusedWithItsCode) {
  const Workspace ws;
  auto record = seal_anchor(ws.key(), full_state());
  ASSERT_TRUE(record);
  for (std::size_t at = 0; at < record->size(); ++at) {
    // The lowest and the highest bit are flipped in turn, each on a fresh copy, so every record
    // tried differs from the sealed one by a single bit.
    for (std::uint8_t mask : {std::uint8_t{0x01}, std::uint8_t{0x80}}) {
      std::vector<std::uint8_t> bytes = *record;
      bytes[at] ^= mask;
      auto opened = open_anchor_record(bytes, ws.key());
      ASSERT_FALSE(opened) << at;
      // The prefix is checked before decryption; everything after it is authenticated.
      EXPECT_EQ(opened.error(), at < 10 ? R5Error::AnchorVersionUnsupported : R5Error::AnchorInvalid) << at;
    }
  }
}

TEST(AnchorRecordTest, SizesAreCheckedBeforeDecryption) {
  const Workspace ws;
  auto record = seal_anchor(ws.key(), minimal_state());
  ASSERT_TRUE(record);
  // The 22 bytes are the real version prefix and nonce, so that what is built on them gets past
  // the prefix check.
  const std::vector<std::uint8_t> prefix(record->begin(), record->begin() + 22);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    R5Error code;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, R5Error::AnchorVersionUnsupported});
  // One byte less than prefix, nonce and tag need together. The prefix is right, yet a record this
  // short gets the version code.
  cases.push_back({"37 bytes", std::vector<std::uint8_t>(record->begin(), record->begin() + 37),
                   R5Error::AnchorVersionUnsupported});
  auto tag_only = prefix;
  // 22 + 16 = 38: the shortest length that goes on to authentication, with an empty body and a
  // made-up tag.
  tag_only.resize(38, 0x5a);
  cases.push_back({"38 bytes, wrong tag", tag_only, R5Error::AnchorInvalid});
  auto large = *record;
  large.resize(1024, 0);
  cases.push_back({"1024 bytes", large, R5Error::AnchorInvalid});
  large.resize(1025, 0);
  cases.push_back({"1025 bytes", large, R5Error::AnchorInvalid});
  // The prefix is wrong here too, but the code is AnchorInvalid, so the upper size limit has to be
  // checked before the prefix.
  auto huge = std::vector<std::uint8_t>(5000, 0);
  cases.push_back({"5000 zero bytes", huge, R5Error::AnchorInvalid});
  auto swapped_version = *record;
  // The version bytes 00 03 become 03 00, which pins their order.
  std::swap(swapped_version[8], swapped_version[9]);
  cases.push_back({"version 03 00", swapped_version, R5Error::AnchorVersionUnsupported});
  auto truncated = *record;
  truncated.pop_back();
  cases.push_back({"one byte short", truncated, R5Error::AnchorInvalid});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto opened = open_anchor_record(c.bytes, ws.key());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.code);
  }
}

// The body as the sealing side lays it out, so that the parse can be fed
// bodies a correct writer never produces.
std::vector<std::uint8_t> minimal_body(const std::array<std::uint8_t, 16>& id) {
  // The edits in the strict parse test use fixed offsets into this layout: id 10 to 25, committed
  // mark 26 to 89, pending flag 90, generations and digests 91 to 170, intent flag 171,
  // predecessor flag 172, recovery flags 173 and 174.
  std::vector<std::uint8_t> body = {'T', 'V', 'A', 'N', 'C', 'H', '0', '3', 0x00, 0x03};
  body.insert(body.end(), id.begin(), id.end());
  body.resize(body.size() + 64, 0x11);  // committed mark
  body.push_back(0);                    // pending flag
  body.resize(body.size() + 80, 0x22);  // generations and digests
  body.insert(body.end(), {0, 0, 0, 0});  // intent, predecessor, two recovery flags
  return body;
}

// A block is 114 bytes: its own flag, 112 bytes of fields (16 + 3 * 32) and the kind. Since it
// brings its flag, a caller must first remove the 0 flag that it replaces.
std::vector<std::uint8_t> recovery_block(std::uint8_t kind) {
  std::vector<std::uint8_t> block(1 + 112, 0x33);
  block[0] = 1;
  block.push_back(kind);
  return block;
}

TEST(AnchorRecordTest, TheBodyParseIsStrict) {
  const Workspace ws;
  ASSERT_EQ(minimal_body(ws.id).size(), 175u);
  // The unedited body has to parse; otherwise the refusals below would prove nothing about their
  // edits.
  ASSERT_TRUE(parse_anchor_body(minimal_body(ws.id), ws.id));
  struct Case {
    const char* what;
    void (*edit)(std::vector<std::uint8_t>&);
  };
  // A flag set without its block makes the parser take the following bytes for that block and run
  // out later. With b[90] = 1, 84 bytes remain; the mark takes 64 and leaves 20 where 80 are
  // needed.
  const Case cases[] = {
      {"pending flag 2", [](auto& b) { b[90] = 2; }},
      {"pending flag 1 without its mark", [](auto& b) { b[90] = 1; }},
      {"intent flag 2", [](auto& b) { b[171] = 2; }},
      {"intent flag 1 without its id", [](auto& b) { b[171] = 1; }},
      {"predecessor flag 1 without its block", [](auto& b) { b[172] = 1; }},
      {"first recovery flag 255", [](auto& b) { b[173] = 255; }},
      {"one byte after the last block", [](auto& b) { b.push_back(0); }},
      {"last flag missing", [](auto& b) { b.pop_back(); }},
      {"recovery kind 2", [](auto& b) {
         // Removes flag 174, so the block lands in the second recovery slot. It is complete, and
         // only its kind is out of range.
         b.pop_back();
         auto block = recovery_block(2);
         b.insert(b.end(), block.begin(), block.end());
       }},
      {"recovery block cut short", [](auto& b) {
         b.pop_back();
         auto block = recovery_block(0);
         // The byte dropped is the kind, the last one of the block.
         block.pop_back();
         b.insert(b.end(), block.begin(), block.end());
       }},
      {"both recovery records", [](auto& b) {
         // Removes both recovery flags. Each block would be valid alone, so the refusal is for
         // having two.
         b.resize(b.size() - 2);
         for (int i = 0; i < 2; ++i) {
           auto block = recovery_block(1);
           b.insert(b.end(), block.begin(), block.end());
         }
       }},
      {"other body magic", [](auto& b) { b[0] = 'X'; }},
      {"other body version", [](auto& b) { b[9] = 0x02; }},
      {"other workspace id", [](auto& b) { b[25] ^= 1; }},
      {"90 bytes", [](auto& b) { b.resize(90); }},
      {"1025 bytes", [](auto& b) { b.resize(1025, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto body = minimal_body(ws.id);
    c.edit(body);
    auto parsed = parse_anchor_body(body, ws.id);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), R5Error::AnchorInvalid);
  }
  // The counterpart to the recovery edits: a complete block of kind 0 in the second slot, 174 +
  // 114 = 288 bytes, is accepted.
  auto with_one_recovery = minimal_body(ws.id);
  with_one_recovery.pop_back();
  auto block = recovery_block(0);
  with_one_recovery.insert(with_one_recovery.end(), block.begin(), block.end());
  auto parsed = parse_anchor_body(with_one_recovery, ws.id);
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->recovery1);
  ASSERT_TRUE(parsed->recovery2);
  EXPECT_EQ(parsed->recovery2->kind, 0);
}

// Sealing applies the parser's rules before anything is written; otherwise a record could replace
// a good anchor and then never open.
TEST(AnchorRecordTest, SealingRefusesAStateNoReaderAccepts) {
  const Workspace ws;
  AnchorState both = minimal_state();
  both.recovery1 = AnchorRecoveryRecord{};
  both.recovery2 = AnchorRecoveryRecord{};
  EXPECT_EQ(seal_anchor(ws.key(), both).error(), R5Error::AnchorInvalid);
  AnchorState bad_kind = minimal_state();
  bad_kind.recovery1 = AnchorRecoveryRecord{};
  bad_kind.recovery1->kind = 2;
  EXPECT_EQ(seal_anchor(ws.key(), bad_kind).error(), R5Error::AnchorInvalid);
  AnchorState keyless = full_state();
  // The predecessor block stays present but has no key bytes to fill its fixed 32-byte field.
  keyless.predecessor->data_key.clear();
  EXPECT_EQ(seal_anchor(ws.key(), keyless).error(), R5Error::AnchorInvalid);
}

class AnchorFileTest : public ::testing::Test {
 protected:
  std::vector<std::uint8_t> read_bytes(const fs::path& path) { return tovren::testing::whole_file_bytes(path); }
  // Lists whatever is in the directory, so a pending file left behind shows up. The order of
  // directory_iterator is unspecified, so a test that expects several names would have to sort
  // them.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_.path())) out.push_back(entry.path().filename().string());
    return out;
  }
  FaultFileSystem fs_;
  tovren::testing::TempDir dir_;
  NoticeList notices_;
  EntryInspector inspect_ = testing::test_inspector();
  Workspace ws_;
};

TEST_F(AnchorFileTest, IsNamedByTheWorkspaceId) {
  const fs::path path = anchor_file_path(dir_.path(), ws_.id);
  EXPECT_EQ(path, dir_ / "404142434445464748494a4b4c4d4e4f.anchor");
  EXPECT_EQ(pending_anchor_path(path), dir_ / "404142434445464748494a4b4c4d4e4f.anchor.pending");
}

TEST_F(AnchorFileTest, IsWrittenDurablyAndReadBack) {
  auto absent = read_anchor_file(ws_.key(), dir_.path(), inspect_);
  ASSERT_TRUE(absent);
  // Absence is a success with an empty optional here, while load_anchor turns it into
  // AnchorMissing.
  EXPECT_FALSE(*absent);
  EXPECT_EQ(load_anchor(ws_.key(), dir_.path(), inspect_).error(), R5Error::AnchorMissing);

  ASSERT_TRUE(write_anchor(fs_, ws_.key(), dir_.path(), minimal_state(), notices_, inspect_));
  ASSERT_TRUE(write_anchor(fs_, ws_.key(), dir_.path(), full_state(), notices_, inspect_));
  // The second write replaced the first, and no pending file remains beside it.
  EXPECT_EQ(names(), std::vector<std::string>{"404142434445464748494a4b4c4d4e4f.anchor"});
  auto loaded = load_anchor(ws_.key(), dir_.path(), inspect_);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(anchor_state_equal(*loaded, full_state()));
}

TEST_F(AnchorFileTest, AFailedWriteLeavesThePreviousAnchor) {
  ASSERT_TRUE(write_anchor(fs_, ws_.key(), dir_.path(), minimal_state(), notices_, inspect_));
  // The faults hit three successive stages: writing the bytes, syncing the file, and renaming it
  // over the old anchor.
  for (FsOp op : {FsOp::kWrite, FsOp::kSyncFile, FsOp::kRenameReplace}) {
    fs_.fail_nth(op, 1);
    auto written = write_anchor(fs_, ws_.key(), dir_.path(), full_state(), notices_, inspect_);
    // Cleared before the checks, so that a fault still armed cannot reach the load or the next
    // round.
    fs_.clear_faults();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), R5Error::R5DurableIoFailed);
    // A count of 1 means that the failed write also removed its pending file.
    EXPECT_EQ(names().size(), 1u);
    auto loaded = load_anchor(ws_.key(), dir_.path(), inspect_);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(anchor_state_equal(*loaded, minimal_state()));
  }
}

TEST_F(AnchorFileTest, ASwappedChangedOrOversizedAnchorIsRefused) {
  // Another workspace's anchor put in place under this workspace's name.
  Workspace other;
  // Only the id differs; data key and salt are those of ws_, so the id alone must cause the
  // refusal.
  other.id = filled<16>(0x41);
  fs::create_directory(dir_ / "other");
  ASSERT_TRUE(write_anchor(fs_, other.key(), dir_ / "other", full_state(), notices_, inspect_));
  const fs::path ours = anchor_file_path(dir_.path(), ws_.id);
  // copy_file fails if its target exists, so this has to come before any write under our own name.
  fs::copy_file(anchor_file_path(dir_ / "other", other.id), ours);
  EXPECT_EQ(load_anchor(ws_.key(), dir_.path(), inspect_).error(), R5Error::AnchorInvalid);

  // The same workspace and data key, but another database (cipher salt).
  Workspace other_database = ws_;
  other_database.salt[3] ^= 1;
  // The file name depends on the id alone, so this write replaces the copied file at the same
  // path.
  ASSERT_TRUE(write_anchor(fs_, other_database.key(), dir_.path(), full_state(), notices_, inspect_));
  EXPECT_EQ(load_anchor(ws_.key(), dir_.path(), inspect_).error(), R5Error::AnchorInvalid);

  // One changed byte on disk.
  ASSERT_TRUE(write_anchor(fs_, ws_.key(), dir_.path(), full_state(), notices_, inspect_));
  auto bytes = read_bytes(ours);
  // Byte 100 lies past the prefix and nonce, inside the encrypted body.
  bytes[100] ^= 0x04;
  fs::remove(ours);
  // The stream is a temporary and closes at the end of this statement, so the bytes are on file
  // before the load.
  std::ofstream(ours, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  EXPECT_EQ(load_anchor(ws_.key(), dir_.path(), inspect_).error(), R5Error::AnchorInvalid);

  // Larger than any anchor, and shorter than its prefix.
  fs::resize_file(ours, 4000);
  EXPECT_EQ(load_anchor(ws_.key(), dir_.path(), inspect_).error(), R5Error::AnchorInvalid);
  // The cut keeps the correct prefix but is one byte below the 38-byte minimum, hence the version
  // code as in the memory test.
  fs::resize_file(ours, 37);
  EXPECT_EQ(load_anchor(ws_.key(), dir_.path(), inspect_).error(), R5Error::AnchorVersionUnsupported);
}

TEST_F(AnchorFileTest, PathRefusalsAreHandedOn) {
  const auto refusing = testing::test_inspector(R5Error::WorkspacePathNotContained);
  EXPECT_EQ(write_anchor(fs_, ws_.key(), dir_.path(), minimal_state(), notices_, refusing).error(),
            R5Error::WorkspacePathNotContained);
  // The refusal has to come before any file is created, the pending one included.
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(read_anchor_file(ws_.key(), dir_.path(), refusing).error(), R5Error::WorkspacePathNotContained);

  // A link in place of the anchor is not followed.
  std::ofstream(dir_ / "elsewhere") << "x";
  // The target exists and the ordinary inspector is used, so the refusal is for the link itself
  // and not for a missing file.
  fs::create_symlink(dir_ / "elsewhere", anchor_file_path(dir_.path(), ws_.id));
  EXPECT_EQ(load_anchor(ws_.key(), dir_.path(), inspect_).error(), R5Error::WorkspacePathNotContained);
}

}  // namespace
}  // namespace tovren::durability
