// The byte formats of the labelled digests: primitives, row layouts, the
// final digest and the DUP-15 digests, each against a preimage written out
// by hand here and, for the vectors, against its SHA-256 computed elsewhere.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "base/hex.h"
#include "base/sha256.h"
#include "domain/signed_decimal.h"
#include "domain/staging/dup15_digest.h"
#include "domain/staging/labelled_digest.h"
#include "domain/staging/offset_timestamp.h"
#include "domain/staging/snapshot_encoder.h"
#include "statement_rows.h"

namespace tovren::staging::test {
namespace {

using namespace domain::staging;
using Bytes = std::vector<std::uint8_t>;

// Preimage builders, written independently of the encoder.
struct Pre {
  Bytes b;
  // Takes ints so that callers can write plain literals; each one is cut to a single byte.
  Pre& raw(std::initializer_list<int> bytes) {
    for (int x : bytes) b.push_back(static_cast<std::uint8_t>(x));
    return *this;
  }
  // Big-endian: the shifts 24, 16, 8 and 0 put the highest byte first, so 7 becomes 00 00 00 07.
  Pre& u32(std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
    return *this;
  }
  Pre& u64(std::uint64_t v) {
    for (int s = 56; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
    return *this;
  }
  Pre& text(std::string_view t) {
    b.insert(b.end(), t.begin(), t.end());
    return *this;
  }
  // Text in a frame is its byte count as eight bytes, then the bytes, so "-120" is seven zero
  // bytes, 04 and the four characters. The length keeps neighbouring texts apart: "ab","c" and
  // "a","bc" give different bytes.
  Pre& framed(std::string_view t) { return u64(t.size()).text(t); }
  // A label has a length of four bytes, not eight. The label "x" therefore takes 5 bytes, which
  // the size checks below count on.
  Pre& label(std::string_view t) { return u32(static_cast<std::uint32_t>(t.size())).text(t); }
};

std::string hex(const Sha256Digest& d) { return hex_lower(d); }

TEST(LabelledDigestTest, PrimitivesAndRefusals) {
  Bytes t;
  // The second argument collects the bytes that go into the digest, so the layout can be compared
  // byte by byte and not only through the hash.
  LabelledDigest d("tovren.snapshot.core.v2", &t);
  d.put_optional_u32(std::nullopt);
  d.put_optional_u32(7);
  // Eleven digits here and a letter in the next key are refused. Neither leaves a byte behind, as
  // the expected preimage has no trace of them.
  EXPECT_FALSE(d.put_phone_key("05123456789"));
  EXPECT_FALSE(d.put_optional_phone_key(std::string_view("05x2345678")));
  EXPECT_TRUE(d.put_optional_phone_key(std::string_view("0012345678")));  // ten digits suffice here
  d.put_money(*domain::SignedDecimal::parse("-0"));
  d.put_money(*domain::SignedDecimal::parse("007"));
  d.put_money(*domain::SignedDecimal::parse("-0120"));
  Pre p;
  // 0x17 is 23, the length of the label, spelled out here so that the label helper is not what
  // proves itself.
  p.raw({0, 0, 0, 0x17}).text("tovren.snapshot.core.v2");
  // An absent optional is the single byte 0, a present one is 1 and then the value. Money has no
  // such byte and is written in its shortest form: -0 as 0, 007 as 7, -0120 as -120.
  p.raw({0}).raw({1}).u32(7).raw({1}).framed("0012345678").framed("0").framed("7").framed("-120");
  EXPECT_EQ(t, p.b);
  EXPECT_EQ(d.finish(), sha256(p.b));
}

TEST(LabelledDigestTest, FinalDigestVector) {
  Sha256Digest core;
  core.fill(0x11);
  Sha256Digest token;
  token.fill(0x22);
  Bytes t;
  const auto digest = final_snapshot_digest(core, token, "0102030405060708090a0b0c0d0e0f10",
                                            "2024-03-05T09:07:00.000+02:00", "2024-03-05T10:00:00.123+02:00", &t);
  Pre p;
  p.raw({0, 0, 0, 0x12}).text("tovren.snapshot.v2").u64(32);
  for (int i = 0; i < 32; ++i) p.raw({0x11});
  p.u64(32);
  for (int i = 0; i < 32; ++i) p.raw({0x22});
  // The identifier goes in as its 32 characters of text, not as the 16 bytes they spell.
  p.framed("0102030405060708090a0b0c0d0e0f10")
      .framed("2024-03-05T09:07:00.000+02:00")
      .framed("2024-03-05T10:00:00.123+02:00");
  // 22 bytes of label, three frames of 8 + 32 for the two digests and the identifier, and two of 8
  // + 29 for the timestamps: 22 + 120 + 74 = 216.
  EXPECT_EQ(t.size(), 216u);
  EXPECT_EQ(t, p.b);
  EXPECT_EQ(hex(digest), "fc652df8781a28a9b2fd5368a5d417c4ca5d532fb3b97bda0a06397da473397c");
}

TEST(Dup15DigestTest, VectorsAndInvariants) {
  const auto row = clean_row(2);
  Bytes raw_t;
  EXPECT_EQ(hex(dup15_raw_hash(row, &raw_t)), "742f030424e5123323e1bc1c0d3e2f214ae09d319fb12ba85816a5a171cca22a");
  Pre raw_p;
  raw_p.label("tovren.dup15.raw.v1");
  // Starts at 1 to leave out column A, so 36 of the 37 cells are framed, in column order.
  for (std::size_t c = 1; c < 37; ++c) raw_p.framed(row.cells[c]);
  EXPECT_EQ(raw_t, raw_p.b);
  EXPECT_EQ(hex(dup15_value_hash(row)), "d1be9cddacd91388ed36c337f1f4fffbcbe7fd0c868321f5fe5b19c56a68d708");

  // Column A takes part in neither digest.
  auto other_id = clean_row(3, "9999999999999");
  // The two rows also differ in their row number, 3 against 2, so that does not enter the digests
  // either.
  EXPECT_EQ(dup15_raw_hash(other_id), dup15_raw_hash(row));
  EXPECT_EQ(dup15_value_hash(other_id), dup15_value_hash(row));
  // 5 and 5.00: different raw texts, the same value.
  auto five = clean_row(4);
  five.cells[col::E] = "5";
  auto five_00 = clean_row(5);
  five_00.cells[col::E] = "5.00";
  EXPECT_NE(dup15_raw_hash(five), dup15_raw_hash(five_00));
  EXPECT_EQ(dup15_value_hash(five), dup15_value_hash(five_00));
  // A time that does not parse: byte 2 and the framed raw text.
  auto bad_time = clean_row(6);
  bad_time.cells[col::B] = "2024-03-05 09:07";
  Bytes value_t;
  (void)dup15_value_hash(bad_time, &value_t);
  Pre head;
  head.label("tovren.dup15.value.v1").raw({2}).framed("2024-03-05 09:07");
  // Has to stop the test on a short output, since std::equal would otherwise read past the end of
  // value_t. Only the start is compared; the other columns follow it.
  ASSERT_GE(value_t.size(), head.b.size());
  EXPECT_TRUE(std::equal(head.b.begin(), head.b.end(), value_t.begin()));
}

TEST(SnapshotRowLayoutTest, TransactionRowBytes) {
  TransactionRecord r;
  r.source_row = 2;
  r.present = true;
  r.outcome = 0;
  r.time = domain::StatementTime{2024, 2, 29, 23, 59};
  r.txn_type = 0;
  r.currency_is_ils = true;
  // Fills the first of nine money slots. The other eight stay empty and appear below as eight
  // bytes of 0.
  r.money[0] = *domain::SignedDecimal::parse("007");
  r.phones.push_back({0, 0, 0, std::string("0521234567")});
  // Different fill bytes for the two digests make the comparison fail if they are written in the
  // wrong order.
  r.dup15_raw.fill(0xAA);
  r.dup15_value.fill(0xBB);
  MatchRecord m;
  m.reason = "NoHolder";
  m.input_variant = 2;
  m.input_key = "0521234567";
  r.match = m;
  r.rowgen = Sha256Digest{};
  Bytes t;
  LabelledDigest d("x", &t);
  ASSERT_TRUE(write_transaction_row(d, r));
  Pre p;
  p.label("x").u32(2).raw({1, 0}).u64(37);
  // All 37 cells are empty, and each still takes a length of zero, so a cell's position is never
  // lost.
  for (int i = 0; i < 37; ++i) p.u64(0);
  p.raw({0}).raw({0}).raw({0});                           // outcome, no related row, no first row
  p.raw({1, 0x07, 0xE8, 0x02, 0x1D, 0x17, 0x3B});         // 29/02/2024 23:59
  p.raw({1, 0}).raw({0}).raw({1});                        // type 0, no direction, ILS
  p.raw({1}).framed("7");                                 // amount 007 written without zeros
  for (int i = 0; i < 8; ++i) p.raw({0});
  p.u64(1).raw({0, 0, 0, 1}).framed("0521234567");        // one phone
  p.u64(32);
  for (int i = 0; i < 32; ++i) p.raw({0xAA});
  p.u64(32);
  for (int i = 0; i < 32; ++i) p.raw({0xBB});
  p.raw({1, 0, 0}).framed("NoHolder").raw({0}).u64(0).raw({0});  // match record, no contact, no key
  p.raw({2}).framed("0521234567");                                // input variant 2
  p.raw({1}).u64(32);
  for (int i = 0; i < 32; ++i) p.raw({0});
  EXPECT_EQ(t, p.b);
}

TEST(SnapshotRowLayoutTest, CardBytes) {
  CardRecord card;
  card.card_ordinal = 3;
  card.physical_line_start = 10;
  card.classification = 1;
  card.linked_contact_id = 8;
  PropertyRecord n;
  n.property_ordinal = 2;
  n.logical_line_raw = "N:A;B;;;";
  n.name_raw = "N";
  n.recognized_name = "N";
  // The last three parts are empty strings, not absent ones, so each is written as 1 and a zero
  // length instead of a single 0.
  n.n_parts = {std::string("A"), std::string("B"), std::string(), std::string(), std::string()};
  card.properties.push_back(n);
  card.phones.push_back({4, 1, 3, std::nullopt});
  card.display_name = "B A";
  Bytes t;
  LabelledDigest d("x", &t);
  ASSERT_TRUE(write_card(d, card));
  Pre p;
  p.label("x").u32(3).u32(10).raw({1}).raw({1}).u64(8).u64(1);
  p.u32(2).framed("N:A;B;;;").framed("N").framed("").raw({0}).framed("N");
  p.raw({1}).framed("A").raw({1}).framed("B").raw({1}).framed("").raw({1}).framed("").raw({1}).framed("");
  // One phone: its number 4 in four bytes, the bytes 1 and 3, then 0 for the key it does not have.
  p.u64(1).u32(4).raw({1, 3, 0});
  p.framed("B A").u64(32);
  for (int i = 0; i < 32; ++i) p.raw({0});
  EXPECT_EQ(t, p.b);
  // A key that is not ten ASCII digits is refused before anything is written.
  card.phones[0] = {4, 0, 0, std::string("05x1234567")};
  Bytes refused;
  LabelledDigest r("x", &refused);
  EXPECT_FALSE(write_card(r, card));
  // The 5 bytes are the label alone. The bad key belongs near the end of the card, so it must be
  // found before the first field is written.
  EXPECT_EQ(refused.size(), 5u);
}

TEST(SnapshotRowLayoutTest, FindingSummaryAndRestorationBytes) {
  {
    FindingItem f;
    f.code = "ZERO_AMOUNT";
    f.location_kind = 1;
    f.row = 9;
    f.field_ordinal = 5;
    f.related_contact = 3;
    f.expected_minor = *domain::SignedDecimal::parse("-0");
    Bytes t;
    LabelledDigest d("x", &t);
    write_finding_item(d, f);
    Pre p;
    p.label("x").framed("ZERO_AMOUNT").raw({0}).raw({0, 1}).u32(9).raw({0, 0}).raw({1}).u32(5).raw({0, 0});
    // Optional values carry a presence byte: contact 3 is 1 and eight bytes, and the expected
    // amount, parsed from -0, is 1 and the framed text 0.
    p.raw({1}).u64(3).raw({0}).u64(1).raw({1}).framed("0").raw({0});
    EXPECT_EQ(t, p.b);
  }
  {
    // Three transaction summaries and two phone summaries: count 5, tags 0 0 0 1 1.
    Bytes t;
    SnapshotEncoder e(&t);
    e.begin_section(SnapshotSection::Header, 1);
    e.begin_section(SnapshotSection::Transactions, 0);
    e.begin_section(SnapshotSection::Contacts, 0);
    e.begin_section(SnapshotSection::Findings, 0);
    // Marks where the summaries start, so that the bytes of the sections opened before them are
    // left out of the comparison.
    const std::size_t before = t.size();
    auto w = e.begin_section(SnapshotSection::Summaries, 5);
    TxnSummaryItem s;
    s.record_count = 1;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(write_summary_item(w, s));
    EXPECT_TRUE(write_summary_item(w, PhoneSummaryItem{1, 0, 0, 2}));
    EXPECT_TRUE(write_summary_item(w, PhoneSummaryItem{1, 1, 4, 1}));
    // The section was opened for 5 items and has them, so a sixth is refused.
    EXPECT_FALSE(write_summary_item(w, PhoneSummaryItem{1, 1, 4, 1}));
    Pre p;
    p.framed("summaries").u64(5);
    EXPECT_TRUE(std::equal(p.b.begin(), p.b.end(), t.begin() + static_cast<std::ptrdiff_t>(before)));
    EXPECT_EQ(t[before + p.b.size()], 0);
  }
  {
    Bytes t;
    SnapshotEncoder e(&t);
    for (auto s : {SnapshotSection::Header, SnapshotSection::Transactions, SnapshotSection::Contacts,
                   SnapshotSection::Findings, SnapshotSection::Summaries, SnapshotSection::MatchingEvidence,
                   SnapshotSection::RequiredAcks})
      e.begin_section(s, 0);
    const std::size_t before = t.size();
    encode_empty_restoration_section(e);
    Pre p;
    p.framed("restoration").raw({0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(Bytes(t.begin() + static_cast<std::ptrdiff_t>(before), t.end()), p.b);
    // Seven sections were opened in the loop, and the restoration section is the eighth.
    EXPECT_EQ(e.section_index(), 8);
    // The core label opens the digest, then section 0's name and count.
    Pre head;
    head.raw({0, 0, 0, 0x17}).text("tovren.snapshot.core.v2").raw({0, 0, 0, 0, 0, 0, 0, 6}).text("header");
    head.raw({0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(std::equal(head.b.begin(), head.b.end(), t.begin()));
    (void)e.finish();
  }
  {
    Bytes t;
    LabelledDigest d("x", &t);
    write_restoration_candidate(d, {10, 4, Sha256Digest{}});
    // 5 bytes of label; the 56 match 16 for the two numbers and 40 for a digest behind its length.
    EXPECT_EQ(t.size(), 5u + 56u);
  }
}

TEST(SignedDecimalTest, ParseAddCompare) {
  using domain::SignedDecimal;
  // The parser wants at least one digit after an optional minus; a plus sign or a decimal point is
  // refused.
  EXPECT_FALSE(SignedDecimal::parse(""));
  EXPECT_FALSE(SignedDecimal::parse("-"));
  EXPECT_FALSE(SignedDecimal::parse("+1"));
  EXPECT_FALSE(SignedDecimal::parse("1.0"));
  EXPECT_EQ(SignedDecimal::parse("-000")->text(), "0");
  // 23 nines do not fit in 64 bits. Adding 1 carries through every digit and gives a 24-digit
  // result, and the subtraction below turns the sign.
  const auto a = *SignedDecimal::parse("99999999999999999999999");
  const auto b = *SignedDecimal::parse("1");
  EXPECT_EQ((a + b).text(), "100000000000000000000000");
  EXPECT_EQ((b - a).text(), "-99999999999999999999998");
  EXPECT_EQ((a - a).text(), "0");
  EXPECT_EQ((*SignedDecimal::parse("-5") + *SignedDecimal::parse("3")).text(), "-2");
  // Among negatives the larger magnitude is the smaller number. The next line would fail if the
  // digits were compared as text, where "10" sorts before "9".
  EXPECT_LT(*SignedDecimal::parse("-10"), *SignedDecimal::parse("-9"));
  EXPECT_LT(*SignedDecimal::parse("9"), *SignedDecimal::parse("10"));
}

TEST(OffsetTimestampTest, Rule) {
  // The year 2000 is a leap year because 400 divides it, while 1900 is not, so its 29 February is
  // refused. +14:00 is accepted, but 14:30 and 15:00 are beyond the limit.
  EXPECT_TRUE(is_offset_timestamp("2000-02-29T23:59:59.999+14:00"));
  EXPECT_FALSE(is_offset_timestamp("1900-02-29T00:00:00.000+00:00"));
  EXPECT_FALSE(is_offset_timestamp("2024-01-01T00:00:00.000+14:30"));
  EXPECT_FALSE(is_offset_timestamp("2024-01-01T00:00:00.000+15:00"));
  EXPECT_TRUE(is_offset_timestamp("2024-01-01T00:00:00.000-00:00"));
  EXPECT_FALSE(is_offset_timestamp("2024-01-01T00:00:00.000+00:0"));
  EXPECT_FALSE(is_offset_timestamp("0000-01-01T00:00:00.000+00:00"));
}

}  // namespace
}  // namespace tovren::staging::test
