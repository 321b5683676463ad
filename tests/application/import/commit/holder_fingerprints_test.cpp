// The holder-set fingerprint byte format against sequences written out by
// hand: the empty set of a key, and a sealed holder set with imported and
// application entries, a holder without entries and a staged card that must
// not count; the holder count the caller expects and the restoration
// candidates it leaves out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/import/commit/holder_fingerprints.h"
#include "base/sha256.h"
#include "domain/holder_set_fingerprint.h"

namespace tovren::import_commit {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low `width` bytes of the value, most significant first: put_be(out, 17, 4) appends 00
// 00 00 11 in hex. The shift has to stay signed, since the loop ends when it drops from 0 to -8.
void put_be(Bytes& out, std::uint64_t value, int width) {
  for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
// Appends the bytes alone, with no length and no terminator, so head() has to write each length
// itself.
void put_text(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Items 1 to 3: the label framed by a 4-byte length, the key by an 8-byte
// length, the holder count.
Bytes head(std::string_view key, std::uint64_t holders) {
  Bytes out;
  // 17 is the byte count of the label that follows; a longer or shorter label needs another number
  // here.
  put_be(out, 17, 4);
  put_text(out, "tovren.holders.v2");
  // A fixed length, so head() fits only keys of ten characters, as the ones passed to it are.
  put_be(out, 10, 8);
  put_text(out, key);
  put_be(out, holders, 8);
  return out;
}

struct Entry {
  std::uint8_t kind;
  std::uint64_t id;
};
// A holder takes 16 bytes for its id and entry count plus 9 for each entry: 43 for contact 3 with
// three entries, 16 for contact 9 with none. The entries are written in the order given.
void put_holder(Bytes& out, std::uint64_t contact, const std::vector<Entry>& entries) {
  put_be(out, contact, 8);
  put_be(out, entries.size(), 8);
  for (const Entry& e : entries) {
    out.push_back(e.kind);
    put_be(out, e.id, 8);
  }
}

Sha256Digest digest_of(const Bytes& bytes) { return sha256(std::span<const std::uint8_t>(bytes)); }

constexpr std::string_view kKey = "0522222222";

class HolderFingerprintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace(sqlite::Connection::open(":memory:").value());
    // The rows go in out of order, contact 9 before 3 and phone 12 before 7, so the expected order
    // cannot come from the order of insertion.
    ASSERT_TRUE(scratch_->exec(R"sql(
CREATE TABLE matching_per_key_holders (key TEXT NOT NULL, holder_kind INTEGER NOT NULL, holder_id INTEGER NOT NULL,
  display_name TEXT NOT NULL, PRIMARY KEY (key, holder_kind, holder_id)) STRICT;
CREATE TABLE matching_per_key_entries (key TEXT NOT NULL, holder_kind INTEGER NOT NULL, holder_id INTEGER NOT NULL,
  entry_kind INTEGER NOT NULL, entry_id INTEGER NOT NULL, property_ordinal INTEGER NOT NULL DEFAULT 0) STRICT;
CREATE TABLE restoration_candidates (contact_id INTEGER PRIMARY KEY) STRICT;
-- Contact 3: imported phones 12 and 7, a phone added in the application 3;
-- contact 9 holds the key without a sealed entry; card 1 of the file holds it
-- through its property 2.
INSERT INTO matching_per_key_holders VALUES ('0522222222',0,9,'Nine'),('0522222222',0,3,'Three'),
  ('0522222222',1,1,'Card');
INSERT INTO matching_per_key_entries VALUES ('0522222222',0,3,2,3,0),('0522222222',0,3,0,12,0),
  ('0522222222',0,3,0,7,0),('0522222222',1,1,1,1,2);
)sql").has_value());
  }
  std::optional<sqlite::Connection> scratch_;
};

TEST_F(HolderFingerprintTest, TheEmptySetOfAKeyIsTheLabelTheKeyAndACountOfZero) {
  const Sha256Digest expected = digest_of(head(kKey, 0));
  EXPECT_EQ(domain::holder_set_fingerprint(kKey).value(), expected);
  EXPECT_EQ(staged_holder_set_fingerprint(*scratch_, "0533333333", 0, false).value(),
            digest_of(head("0533333333", 0)));
}

TEST_F(HolderFingerprintTest, SealedHoldersInIdOrderWithImportedEntriesBeforeApplicationOnes) {
  // Three holders are stored under the key, but the count is 2, because the row with holder_kind 1
  // is the staged card.
  Bytes bytes = head(kKey, 2);
  put_holder(bytes, 3, {{0, 7}, {0, 12}, {2, 3}});
  put_holder(bytes, 9, {});
  EXPECT_EQ(staged_holder_set_fingerprint(*scratch_, kKey, 2, false).value(), digest_of(bytes));
}

TEST_F(HolderFingerprintTest, RestorationCandidatesAreLeftOutOnlyWhenAsked) {
  ASSERT_TRUE(scratch_->exec("INSERT INTO restoration_candidates VALUES (9);").has_value());
  Bytes bytes = head(kKey, 1);
  put_holder(bytes, 3, {{0, 7}, {0, 12}, {2, 3}});
  EXPECT_EQ(staged_holder_set_fingerprint(*scratch_, kKey, 1, true).value(), digest_of(bytes));
  // Without the flag contacts 3 and 9 both count, so the 1 passed in no longer fits.
  EXPECT_EQ(staged_holder_set_fingerprint(*scratch_, kKey, 1, false).error(), FingerprintFailure::BadStoredValue);
}

TEST_F(HolderFingerprintTest, ACountOrAKeyThatDoesNotFitIsABadStoredValue) {
  // The true count is 2, and 3 is what counting the card would give. The last two keys have no
  // holders, so their 0 fits and the key itself must be refused: one has nine digits, the other
  // starts with 00.
  for (const auto& [key, holders] : std::vector<std::pair<std::string, std::uint64_t>>{
           {std::string(kKey), 1}, {std::string(kKey), 3}, {"052222222", 0}, {"0022222222", 0}}) {
    SCOPED_TRACE(key + " " + std::to_string(holders));
    EXPECT_EQ(staged_holder_set_fingerprint(*scratch_, key, holders, false).error(),
              FingerprintFailure::BadStoredValue);
  }
}

}  // namespace
}  // namespace tovren::import_commit
