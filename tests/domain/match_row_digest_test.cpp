// The match row digest against hand-built preimages (the commit and the
// re-evaluation recompute these exact bytes), its refusals and their order,
// and the agreement of the set, streamed and holder-less producers.
#include "domain/match_row_digest.h"

#include <gtest/gtest.h>

#include "preimage.h"

namespace tovren::domain {
namespace {

using tovren::testing::Preimage;

// Fills the digest with consecutive byte values from the seed: seed 1 gives 1, 2, 3 up to 32. The
// cast keeps the low eight bits, so a high seed wraps past 255 to 0. Different seeds differ in
// every byte, which makes a mixed-up fingerprint visible.
Sha256Digest fingerprint(std::uint8_t seed) {
  Sha256Digest d{};
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(seed + i);
  return d;
}

// Begins every hand-built preimage with the length of the tag and the tag itself. The tag goes in
// through raw, which adds no length of its own, so the 22 must be changed by hand together with
// the text. The result is a new object on each call, so tests can chain onto it freely.
Preimage opened() { return Preimage().u32(22).raw("tovren.match.rowgen.v1"); }

// A row that passes every check: field code 0, a phone with a ten-digit key and no resolution. The
// raw value keeps its hyphens and the key has none, so a digest that swapped the two would not
// match. The refusal tests start from this row and break one thing at a time.
MatchRow keyed_row() {
  MatchRow row;
  row.type_text = "Pay to merchant";
  row.matching_field = MatchRowField{0, "052-123-4567"};
  row.phone = MatchRowPhone{0, 0, std::string("0521234567")};
  row.matching_fingerprint = fingerprint(1);
  return row;
}

// With no matching field, two zero bytes stand where a keyed row has 1, 0, 1 and its framed raw
// value. The third zero is the missing phone, the u64 is the holder count, and the last zero is
// the missing resolution. The holder-less producer and the set producer must agree on this.
TEST(MatchRowDigest, ATypeWithoutMatchingFieldHashesOnlyItsTypeAndFingerprint) {
  MatchRow row;
  row.type_text = "Administration";
  row.matching_fingerprint = fingerprint(3);
  const Sha256Digest expected =
      opened().framed("Administration").byte(0).byte(0).byte(0).u64(0).byte(0).framed(fingerprint(3)).digest();
  EXPECT_EQ(match_txn_row_digest(row, 0), expected);
  EXPECT_EQ(match_set_row_digest(row, 0, {}), expected);
  // Checks the helper itself: four length bytes plus 22 characters make 26. The length is
  // big-endian, so its value 22, or 0x16, sits in the fourth byte.
  EXPECT_EQ(opened().bytes.size(), 26U);
  EXPECT_EQ(opened().bytes[3], 0x16);
}

TEST(MatchRowDigest, AMatchedRowHashesItsFieldPhoneHoldersAndResolution) {
  MatchRow row = keyed_row();
  // Holds everything that comes before the holder count. Each variant below appends to its own
  // copy, so base must stay untouched.
  Preimage base = opened().framed("Pay to merchant").byte(1).byte(0).byte(1).framed("052-123-4567");
  // The phone part is a presence byte, its two codes, a byte telling that a key follows, and the
  // framed key.
  base.byte(1).byte(0).byte(0).byte(1).framed("0521234567");

  // After the shared part come the count as u64, each id as i64, and one zero byte for the absent
  // resolution. The fingerprint closes the preimage.
  Preimage one = base;
  one.u64(1).i64(42).byte(0).framed(fingerprint(1));
  EXPECT_EQ(match_set_row_digest(row, 1, {42}), one.digest());

  row.resolution = MatchRowResolution{7, 0};
  Preimage resolved = base;
  // A present resolution adds a 1, the decision id as u64 and the state as one byte, between the
  // holders and the fingerprint.
  resolved.u64(2).i64(3).i64(42).byte(1).u64(7).byte(0).framed(fingerprint(1));
  EXPECT_EQ(match_set_row_digest(row, 2, {3, 42}), resolved.digest());

  // A revoked resolution is encoded like any other present one.
  row.resolution = MatchRowResolution{7, 3};
  // The zero count also shows that a resolution may stand on a row without holders, as long as the
  // row has a matching field.
  Preimage revoked = base;
  revoked.u64(0).byte(1).u64(7).byte(3).framed(fingerprint(1));
  EXPECT_EQ(match_set_row_digest(row, 0, {}), revoked.digest());

  // Ids are written as their 64-bit two's complement.
  row.resolution.reset();
  // The set sorts ids as signed numbers, so -5 is written before 2 although its bytes, FF FF ...
  // FB, would compare higher.
  Preimage negative = base;
  negative.u64(2).i64(-5).i64(2).byte(0).framed(fingerprint(1));
  EXPECT_EQ(match_set_row_digest(row, 2, {-5, 2}), negative.digest());
}

TEST(MatchRowDigest, APhoneWithoutKeyAndAMissingPhoneAreTold) {
  MatchRow row;
  row.type_text = "Pay to merchant";
  row.matching_field = MatchRowField{0, "abc"};
  row.phone = MatchRowPhone{1, 4, std::nullopt};  // Invalid, ContainsLetters
  row.matching_fingerprint = fingerprint(5);
  // Without a key the phone part ends at the zero key byte: 1, the codes 1 and 4, then 0, with no
  // empty frame behind it.
  Preimage invalid = opened().framed("Pay to merchant").byte(1).byte(0).byte(1).framed("abc");
  invalid.byte(1).byte(1).byte(4).byte(0).u64(0).byte(0).framed(fingerprint(5));
  EXPECT_EQ(match_txn_row_digest(row, 0), invalid.digest());

  row.matching_field->raw_value.clear();
  row.phone.reset();
  // An empty raw value is still a present field: the leading 1, 0, 1 stays and a frame of length
  // zero follows. A missing phone is a single zero byte, so it cannot be confused with a phone
  // that has no key.
  Preimage no_phone = opened().framed("Pay to merchant").byte(1).byte(0).byte(1).framed("");
  no_phone.byte(0).u64(0).byte(0).framed(fingerprint(5));
  EXPECT_EQ(match_txn_row_digest(row, 0), no_phone.digest());
}

TEST(MatchRowDigest, RefusalsCarryTheirCodes) {
  using F = MatchDigestFailure;
  struct Case {
    const char* name;
    MatchRow row;
    std::uint64_t holders;
    std::set<std::int64_t> ids;
    F expected;
  };
  MatchRow no_field;
  no_field.type_text = "Administration";
  MatchRow no_field_phone = no_field;
  no_field_phone.phone = MatchRowPhone{1, 1, std::nullopt};
  MatchRow no_field_resolution = no_field;
  no_field_resolution.resolution = MatchRowResolution{1, 0};
  MatchRow other_field = keyed_row();
  other_field.matching_field->code = 1;
  // State 2 is the one refused here; states 0, 1 and 3 produce digests in the other tests.
  MatchRow superseded = keyed_row();
  superseded.resolution = MatchRowResolution{4, 2};
  MatchRow nine_digits = keyed_row();
  nine_digits.phone->key = "052123456";
  // Ten characters long, so a check of the length alone would let it through.
  MatchRow letters = keyed_row();
  letters.phone->key = "05212345a7";
  // Breaks two rules at once, the state and the key, so the returned code shows which check runs
  // first.
  MatchRow superseded_bad_key = superseded;
  superseded_bad_key.phone->key = "1";

  const Case cases[] = {
      {"no field with holders", no_field, 1, {5}, F::InconsistentRow},
      {"no field with a phone", no_field_phone, 0, {}, F::InconsistentRow},
      {"no field with a resolution", no_field_resolution, 0, {}, F::InconsistentRow},
      {"a field code other than 0", other_field, 1, {5}, F::InconsistentRow},
      {"a superseded resolution", superseded, 1, {5}, F::InconsistentRow},
      {"the row is checked before the key", superseded_bad_key, 1, {5}, F::InconsistentRow},
      {"a key of nine digits", nine_digits, 1, {5}, F::InvalidKey},
      {"a key with a letter", letters, 1, {5}, F::InvalidKey},
      {"fewer ids than the count", keyed_row(), 3, {3, 9}, F::HolderCountMismatch},
      {"more ids than the count", keyed_row(), 1, {3, 9}, F::HolderCountMismatch},
  };
  for (const Case& c : cases) {
    // Comparing with std::unexpected passes only when the result holds an error and that error is
    // the expected one; a digest fails the comparison.
    EXPECT_EQ(match_set_row_digest(c.row, c.holders, c.ids), std::unexpected(c.expected)) << c.name;
  }
  // This producer takes no ids, so a count of 2 can never be met. The second call shows that an
  // inconsistent row is reported ahead of the count.
  EXPECT_EQ(match_txn_row_digest(keyed_row(), 2), std::unexpected(F::HolderCountMismatch));
  EXPECT_EQ(match_txn_row_digest(no_field, 2), std::unexpected(F::InconsistentRow));
}

TEST(MatchRowDigest, StreamedHoldersMustStrictlyAscend) {
  using F = MatchDigestFailure;
  const std::pair<std::vector<std::int64_t>, F> cases[] = {
      {{7, 7}, F::HoldersOutOfOrder},
      {{9, 3}, F::HoldersOutOfOrder},
      {{-1, -2}, F::HoldersOutOfOrder},
  };
  for (const auto& [ids, expected] : cases) {
    // The stated count equals the number of ids fed, so only their order can cause the refusal.
    // add_holder reports nothing here; the failure is read from finish. A repeated id such as 7, 7
    // counts as out of order too.
    MatchRowDigest digest(keyed_row(), ids.size());
    for (const std::int64_t id : ids) digest.add_holder(id);
    EXPECT_EQ(digest.finish(), std::unexpected(expected));
  }
  // The streamed and the set producers agree on ascending ids.
  MatchRowDigest streamed(keyed_row(), 3);
  for (const std::int64_t id : {-4, 1, 8}) streamed.add_holder(id);
  EXPECT_EQ(streamed.finish(), match_set_row_digest(keyed_row(), 3, {-4, 1, 8}));
}

TEST(MatchRowDigest, AKeyOfTenDigitsIsAcceptedWhateverItsShape) {
  MatchRow row = keyed_row();
  // The second digit is zero, which the phone normalization rule does not allow in a key. The
  // digest checks only for ten digits and leaves the shape to that rule.
  row.phone->key = "0012345678";
  Preimage expected = opened().framed("Pay to merchant").byte(1).byte(0).byte(1).framed("052-123-4567");
  expected.byte(1).byte(0).byte(0).byte(1).framed("0012345678").u64(0).byte(0).framed(fingerprint(1));
  EXPECT_EQ(match_set_row_digest(row, 0, {}), expected.digest());
}

// The input fingerprint of a match result takes the holders as given: out of
// order and a stated count that differs are its refusals 2 and 1; the order
// check comes first; otherwise it is the digest of the same row and set.
TEST(MatchRowDigest, TheInputFingerprintTakesItsHoldersAsGiven) {
  using F = MatchDigestFailure;
  // Builds a valid keyed row with the holders in the given order and a count that may disagree
  // with them, so both can be wrong independently.
  const auto input = [](std::vector<std::int64_t> holders, std::uint64_t count) {
    return MatchInput{keyed_row(), std::move(holders), count};
  };
  EXPECT_EQ(match_input_fingerprint(input({7, 5}, 2)), std::unexpected(F::HoldersOutOfOrder));
  EXPECT_EQ(match_input_fingerprint(input({5, 7}, 3)), std::unexpected(F::HolderCountMismatch));
  EXPECT_EQ(match_input_fingerprint(input({7, 5}, 3)), std::unexpected(F::HoldersOutOfOrder));
  EXPECT_EQ(match_input_fingerprint(input({5, 7}, 2)), match_set_row_digest(keyed_row(), 2, {5, 7}));

  MatchInput superseded = input({5}, 1);
  superseded.row.resolution = MatchRowResolution{4, 2};
  EXPECT_EQ(match_input_fingerprint(superseded), std::unexpected(F::InconsistentRow));
  MatchInput no_field = input({}, 0);
  // The phone stays in place, so this is a row with a phone but no matching field.
  no_field.row.matching_field.reset();
  EXPECT_EQ(match_input_fingerprint(no_field), std::unexpected(F::InconsistentRow));
  MatchInput bad_key = input({}, 0);
  bad_key.row.phone->key = "05212345";
  EXPECT_EQ(match_input_fingerprint(bad_key), std::unexpected(F::InvalidKey));

  // Each of the fingerprint, the decision and the resolution state counts.
  MatchInput resolved = input({5, 7}, 2);
  // State 0 is accepted, so the base digest exists and the three copies below each differ from it
  // in exactly one value.
  resolved.row.resolution = MatchRowResolution{4, 0};
  const auto base = match_input_fingerprint(resolved);
  ASSERT_TRUE(base.has_value());
  MatchInput other_fingerprint = resolved;
  other_fingerprint.row.matching_fingerprint = fingerprint(9);
  MatchInput other_decision = resolved;
  other_decision.row.resolution->decision_id = 5;
  MatchInput other_state = resolved;
  other_state.row.resolution->state = 1;
  for (const MatchInput& changed : {other_fingerprint, other_decision, other_state}) {
    const auto digest = match_input_fingerprint(changed);
    ASSERT_TRUE(digest.has_value());
    EXPECT_NE(*digest, *base);
  }
}

}  // namespace
}  // namespace tovren::domain
