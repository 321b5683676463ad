// The sealed-preview access of the preview queries: the staged-data and seal
// checks, the plan guard, the cursor registry and the signed cursor token,
// the text cut and the decimal form, and the two header-based replies (the
// preview summary and the confirmation view with its sums).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "application/import/preview/cursor_registry.h"
#include "application/import/preview/preview_json.h"
#include "application/import/preview/preview_summary.h"
#include "application/import/preview/txn_sums.h"
#include "preview_fixture.h"

namespace tovren::import_preview::test {
namespace {

TEST(CutText, CutsOnCharacterBoundaries) {
  const std::string alef = "\xD8\xA7";  // two bytes
  const std::string three = "\xE2\x82\xAC";
  struct Case {
    std::string text;
    std::size_t limit;
    std::size_t bytes;
    bool truncated;
  };
  // A cut moves back to the last whole character. 255 x and a two-byte letter make 257 bytes, and
  // cutting at 256 would split the letter, so 255 remain. 150 letters are 300 bytes and cut
  // cleanly at 256, after 128 letters. A text exactly at the limit is not marked truncated.
  const Case cases[] = {
      {std::string(256, 'x'), 256, 256, false},
      {std::string(257, 'x'), 256, 256, true},
      {std::string(255, 'x') + alef, 256, 255, true},           // the cut falls inside the last letter
      {[&] { std::string s; for (int i = 0; i < 150; ++i) s += alef; return s; }(), 256, 256, true},
      {std::string(255, 'x') + three, 256, 255, true},
      {[&] { std::string s; for (int i = 0; i < 67; ++i) s += three; return s; }(), 128, 126, true},
      {"", 128, 0, false},
  };
  for (const Case& c : cases) {
    const CutText cut = cut_text(c.text, c.limit);
    EXPECT_EQ(cut.text.size(), c.bytes) << c.text.size();
    EXPECT_EQ(cut.truncated, c.truncated) << c.text.size();
    // The result is a plain prefix of the input; no ellipsis or other mark is added to it.
    EXPECT_EQ(cut.text, c.text.substr(0, c.bytes));
  }
}

TEST(CanonicalDecimal, AcceptsSignedIntegersOfAnyLength) {
  // Leading zeros and a plus sign are dropped, and minus zero becomes plain zero, so equal numbers
  // get equal texts. The 30-digit case does not fit 64 bits, so the value cannot pass through a
  // machine integer. An empty text, a lone sign, a blank or a letter gives no value.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"0012", "12"}, {"-0", "0"}, {"+7", "7"}, {"-250", "-250"}, {"000", "0"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"", std::nullopt}, {"-", std::nullopt}, {"12a", std::nullopt}, {" 1", std::nullopt}, {"--1", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(canonical_decimal(text), want) << text;
}

class CursorRegistryTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so each one starts with an empty registry and the
  // counts below are exact.
  CursorRegistry registry_;
};

TEST_F(CursorRegistryTest, LookupReturnsTheSamePositionAndRefusesAnotherPayload) {
  auto handle = registry_.register_cursor("records|x", CursorPosition::at_offset(100));
  ASSERT_TRUE(handle.has_value());
  EXPECT_EQ(handle->size(), 48u);
  // The refused lookup comes first on purpose: the handle must still work afterwards under its own
  // payload.
  EXPECT_EQ(code_of(registry_.lookup_cursor(*handle, "accounts")), "CURSOR_MISMATCH");
  // Two lookups give the same offset, so a reply that got lost can be asked for again with the
  // same handle.
  for (int i = 0; i < 2; ++i) {
    auto position = registry_.lookup_cursor(*handle, "records|x");
    ASSERT_TRUE(position.has_value());
    EXPECT_EQ(position->offset, 100);
  }
  // This text has the right length but was not registered, so the refusal does not rest on the
  // length.
  EXPECT_EQ(code_of(registry_.lookup_cursor(std::string(48, '0'), "records|x")), "CURSOR_NOT_FOUND");
}

TEST_F(CursorRegistryTest, KeepsSixtyFourAndAUsedHandleLongest) {
  auto first = registry_.register_cursor("p", CursorPosition::at_offset(1));
  auto second = registry_.register_cursor("p", CursorPosition::at_offset(2));
  // With the two handles above, these 62 fill the registry to its limit of 64 without pushing
  // anything out.
  for (int i = 0; i < 62; ++i) ASSERT_TRUE(registry_.register_cursor("p", CursorPosition::at_offset(3)));
  // Without this lookup, first would be the oldest entry and the next registration would drop it.
  // The lookup moves it to the back and leaves second as the oldest.
  ASSERT_TRUE(registry_.lookup_cursor(*first, "p").has_value());  // first becomes the newest
  // This is the 65th registration. The size stays at 64 because the least recently used entry
  // makes room.
  ASSERT_TRUE(registry_.register_cursor("p", CursorPosition::at_offset(4)));
  EXPECT_EQ(registry_.size(), 64u);
  EXPECT_EQ(code_of(registry_.lookup_cursor(*second, "p")), "CURSOR_NOT_FOUND");
  EXPECT_TRUE(registry_.lookup_cursor(*first, "p").has_value());
}

TEST(CursorToken, RoundTripsAndRefusesAlteredOrForeignTokens) {
  staging::SealRecord seal;
  seal.attempt_id_text = std::string(32, 'c');
  seal.core_digest = sha256(std::string_view("core"));
  seal.confirmation_token = sha256(std::string_view("token"));
  seal.sealed_revision = 9;
  const std::uint8_t row12[4] = {0, 0, 0, 12};
  // The digest ties the token to kind 6 and row 12; decoding needs the same digest again.
  const Sha256Digest digest = cursor_filter_digest(6, row12);
  const std::string token = encode_cursor_token(seal, 6, 0, digest, 8);
  // The token is 161 bytes written as hex, two characters a byte, which makes 322.
  EXPECT_EQ(token.size(), 2u * (32 + 129));
  auto decoded = decode_cursor_token(token, seal, 6, 0, digest);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, 8u);
  std::string upper = token;
  // The cast to unsigned char matters because std::toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Hex digits are accepted in either case, so changing the case does not make a token invalid.
  EXPECT_TRUE(decode_cursor_token(upper, seal, 6, 0, digest).has_value());

  const auto decode = [&](const std::string& text, const staging::SealRecord& s) {
    return decode_cursor_token(text, s, 6, 0, digest);
  };
  // The body's byte at `offset` changed to `value`.
  const auto patched = [&](std::size_t offset, std::uint8_t value) {
    std::string text = token;
    // A byte offset is doubled to find its two hex digits. The replacement has the same length, so
    // the token stays well-formed hex of the right size and the content checks are reached.
    text.replace(2 * offset, 2, hex_lower(std::span<const std::uint8_t>(&value, 1)));
    return text;
  };
  const std::size_t l = 32;
  // Dropping one character leaves 321, which cannot be split into whole bytes.
  EXPECT_EQ(decode(token.substr(1), seal).error(), CursorTokenError::Malformed);      // odd length
  EXPECT_EQ(decode("zz" + token.substr(2), seal).error(), CursorTokenError::Malformed);
  // A changed page size is reported as Foreign while a changed offset is Malformed. The caller can
  // thus tell a token made for other settings from one that was altered.
  EXPECT_EQ(decode(patched(88 + l, 5), seal).error(), CursorTokenError::Foreign);     // page size 5
  EXPECT_EQ(decode(patched(96 + l, 9), seal).error(), CursorTokenError::Malformed);   // offset altered: tag
  EXPECT_EQ(decode(patched(51 + l, 7), seal).error(), CursorTokenError::Malformed);   // no such page kind
  staging::SealRecord other = seal;
  // One flipped bit in the digest is enough to make the token belong to another seal.
  other.core_digest[0] ^= 1;
  EXPECT_EQ(decode(token, other).error(), CursorTokenError::Foreign);
  // The copy starts again from the good seal, so that the revision is the only difference in the
  // next check.
  other = seal;
  other.sealed_revision = 10;
  EXPECT_EQ(decode(token, other).error(), CursorTokenError::Foreign);
  const std::uint8_t row13[4] = {0, 0, 0, 13};
  // The token was made for row 12. With the digest of row 13 it is refused, though the seal, kind
  // and remaining arguments are the same.
  EXPECT_EQ(decode_cursor_token(token, seal, 6, 0, cursor_filter_digest(6, row13)).error(), CursorTokenError::Foreign);
}

class PreviewAccessTest : public PreviewFixture {};

TEST_F(PreviewAccessTest, PlanGuardRefusesSortsAndFailsClosed) {
  const BindValue one[1] = {std::int64_t{1}};
  // The guard accepts this lookup by source_row, with one value for its one parameter. It is the
  // baseline for the refusals below.
  EXPECT_TRUE(check_preview_plan(conn(), "SELECT source_row FROM transactions WHERE source_row = ?1", one));
  // A sort into a temporary B-tree, a parameter count that differs, a text
  // that does not prepare.
  EXPECT_EQ(code_of(check_preview_plan(conn(), "SELECT raw_b FROM transactions ORDER BY raw_b", {})),
            "PREVIEW_UNAVAILABLE");
  // The same statement passed above with one value; here none is given for ?1, so the count alone
  // causes the refusal.
  EXPECT_EQ(code_of(check_preview_plan(conn(), "SELECT source_row FROM transactions WHERE source_row = ?1", {})),
            "PREVIEW_UNAVAILABLE");
  // A statement that cannot be prepared has no plan to inspect. It is refused like a bad plan
  // instead of being let through.
  EXPECT_EQ(code_of(check_preview_plan(conn(), "SELECT nothing FROM nowhere", {})), "PREVIEW_UNAVAILABLE");
  // Preparing a statement applies the guard too, so a caller that goes straight to this function
  // cannot get a sorting statement.
  EXPECT_EQ(code_of(prepare_preview_statement(conn(), "SELECT raw_b FROM transactions ORDER BY raw_b", {})),
            "PREVIEW_UNAVAILABLE");
}

TEST_F(PreviewAccessTest, StagingStatesAndSealChecksDecideTheAccess) {
  add(Row(1));
  seal();
  // Each pair is a staging state and the code expected for it; an empty code means the summary is
  // returned. States 5, 6 and 10 allow reading, and the others each give a reason for the refusal.
  const std::pair<std::uint8_t, std::string> states[] = {
      {0, "NOT_SEALED"},  {4, "NOT_SEALED"},         {5, ""},           {6, ""},
      {7, "COMMIT_IN_PROGRESS"}, {8, "COMMIT_OUTCOME_UNKNOWN"}, {9, "ALREADY_TERMINAL"}, {10, ""},
      {11, "ALREADY_TERMINAL"},  {12, "ALREADY_TERMINAL"},
  };
  for (const auto& [state, code] : states) {
    // The data and the seal stay the same through the loop, so the state alone decides each
    // answer.
    record().state() = state;
    EXPECT_EQ(code_of(query_preview_summary(context_, kPreviewHandle)), code) << int(state);
  }
  // The loop ends on state 12, which is refused by itself. Going back to a readable state leaves
  // the missing seal record as the one cause of the next refusal.
  record().state() = 5;
  auto kept = context_.staging->pipeline.seal_record;
  context_.staging->pipeline.seal_record.reset();
  EXPECT_EQ(code_of(query_preview_summary(context_, kPreviewHandle)), "NOT_SEALED");
  // The seal record is put back before the mutex is poisoned, so the last refusal cannot come from
  // a missing seal.
  context_.staging->pipeline.seal_record = kept;
  record().mutex().mark_poisoned();
  // A poisoned mutex gives an internal error even though the state and the seal are both good.
  EXPECT_EQ(code_of(query_preview_summary(context_, kPreviewHandle)), "INTERNAL_ERROR");
}

TEST_F(PreviewAccessTest, UnusableScratchConnectionIsUnavailable) {
  add(Row(1));
  seal();
  record().scratch()->set_aborted();
  EXPECT_EQ(code_of(query_preview_summary(context_, kPreviewHandle)), "PREVIEW_UNAVAILABLE");
  // The acknowledgements read from the same scratch connection, so they fail with the same code as
  // the summary.
  EXPECT_EQ(code_of(read_required_acks(context_)), "PREVIEW_UNAVAILABLE");
}

TEST_F(PreviewAccessTest, SealVerificationComparesTheRecordedSeal) {
  add(Row(1));
  seal();
  const staging::SealRecord good = *context_.staging->pipeline.seal_record;
  // The unchanged record has to verify first; otherwise the refusals below would prove nothing.
  EXPECT_TRUE(verify_sealed_preview(record(), conn(), good));
  staging::SealRecord other = good;
  other.confirmation_token[3] ^= 1;
  EXPECT_FALSE(verify_sealed_preview(record(), conn(), other));
  // Each variant starts from the good record again, so exactly one field differs per check.
  other = good;
  other.sealed_revision = 4;
  EXPECT_FALSE(verify_sealed_preview(record(), conn(), other));
  other = good;
  // The replacement is chosen so that it differs from the present character: '0' becomes '1' and
  // anything else becomes '0'. A fixed character could match by chance and leave the text
  // unchanged.
  other.attempt_id_text[0] = other.attempt_id_text[0] == '0' ? '1' : '0';
  EXPECT_FALSE(verify_sealed_preview(record(), conn(), other));
}

TEST_F(PreviewAccessTest, SealVerificationRefusesAReaderCountBeyond32Bits) {
  add(Row(1));
  ASSERT_TRUE(staging::insert_scratch_header(*record().scratch(), staging::test::workbook_header()));
  // Only a contact header may carry reader counts; the check is on the value.
  exec("PRAGMA ignore_check_constraints = ON");
  // 4294967296 is 2^32, one more than an unsigned 32-bit count can hold. Narrowed without a check
  // it would turn into 0 and look like an ordinary count.
  exec("UPDATE header SET folded_lines = 4294967296");
  exec("INSERT INTO seal VALUES (1, '2024-03-05T10:00:00.123+02:00', zeroblob(32), zeroblob(32), zeroblob(32))");
  staging::SealRecord s;
  s.attempt_id_text = attempt_id_text_;
  s.sealed_revision = 3;
  EXPECT_FALSE(verify_sealed_preview(record(), conn(), s));
  exec("PRAGMA ignore_check_constraints = OFF");
}

TEST_F(PreviewAccessTest, PreviewSummaryReadsTheHeaderAndTheAcknowledgements) {
  Row dup(2);
  // One new row and one duplicate make the counts differ from each other: 1 new, 1 duplicate and 2
  // read.
  dup.outcome = 1;
  dup.related = 7;
  add(Row(1));
  add(dup);
  add_finding("POSSIBLE_DUPLICATE", 0, 2);
  // The codes go in out of order, so the sorted list expected below cannot come from insertion
  // order.
  exec("INSERT INTO required_acks VALUES ('POSSIBLE_DUPLICATE'), ('DUPLICATE_SOURCE_FILE')");
  // The statement passed to seal() changes the header of the sealed preview. Setting
  // source_identity to 1 is what makes duplicate_source true.
  seal("UPDATE header SET source_identity = 1, earliest_import_id = 4, prior_import_count = 1");
  auto summary = query_preview_summary(context_, kPreviewHandle);
  ASSERT_TRUE(summary.has_value()) << summary.error().code;
  EXPECT_EQ(summary->counts.new_transactions, 1u);
  EXPECT_EQ(summary->counts.duplicate_records, 1u);
  EXPECT_EQ(summary->counts.records_read, 2u);
  EXPECT_TRUE(summary->duplicate_source);
  std::string sha;
  // 32 bytes of 5a in hex give the 64 characters of the digest text.
  for (int i = 0; i < 32; ++i) sha += "5a";
  EXPECT_EQ(summary->source.sha256, sha);
  EXPECT_EQ(summary->source.raw_title, std::optional<std::string>("Transactions"));
  EXPECT_EQ(summary->acks.required, (std::vector<std::string>{"DUPLICATE_SOURCE_FILE", "POSSIBLE_DUPLICATE"}));
  // Two acknowledgements are required and none has been given, so the set is not complete.
  EXPECT_FALSE(summary->acks.complete);
  const std::string text = json::dump(preview_summary_json(*summary));
  EXPECT_EQ(text.rfind("{\"preview_handle\":\"" + kPreviewHandle + "\",\"source\":{\"file_name\":\"statement.xlsx\"", 0),
            0u)
      << text;
}

TEST(TxnSums, FoldsExactSumsPastSixtyFourBitsAndNegativeFees) {
  NewSums sums;
  // The first two rows share direction 0 and fold into one: counts 2 + 1 = 3, amounts twice 2^63 -
  // 1 = 18446744073709551614, and fees -250 + 100 = -150. The amount still fits an unsigned 64-bit
  // integer but not a signed one, and the next sum, 2^64 + 1, fits neither.
  ASSERT_TRUE(fold_txn_summary_row(sums, 0, 0, 0, 2, "9223372036854775807", "18446744073709551616", "-250", 2, 1));
  ASSERT_TRUE(fold_txn_summary_row(sums, 0, 1, 3, 1, "9223372036854775807", "1", "+100", 0, 1));
  ASSERT_TRUE(fold_txn_summary_row(sums, 1, 4, 2, 3, "-5", "0", "0", 3, 0));
  const NewRecord record = finish_new_sums(sums);
  ASSERT_EQ(record.by_direction.size(), 2u);
  EXPECT_EQ(record.by_direction[0],
            (DirectionRow{"Credit", 3, "18446744073709551614", "18446744073709551617", 2, "-150", 2}));
  EXPECT_EQ(record.by_direction[1], (DirectionRow{"Debit", 3, "-5", "0", 3, "0", 0}));
  EXPECT_EQ(record.count, 6u);
  // Slots grow by the count of a row and not by one: the third row has status 4 and count 3, so it
  // adds 3 to the last slot. Statuses and conflicts each add up to the total of 6.
  EXPECT_EQ(record.by_status, (std::array<std::uint64_t, 5>{2, 1, 0, 0, 3}));
  EXPECT_EQ(record.by_conflict, (std::array<std::uint64_t, 4>{2, 0, 3, 1}));
  // Every refusal of a row.
  struct Bad {
    std::int64_t direction, status, conflict, count;
    std::string fee;
    std::int64_t present;
  };
  // Every entry spoils one field of an otherwise valid row. Directions end at 1, statuses at 4 and
  // conflicts at 3, so 2, 5 and 4 are the first values out of range. Negative counts and a fee
  // that is not a number are refused as well.
  const Bad bad[] = {{2, 0, 0, 1, "0", 0}, {0, 5, 0, 1, "0", 0}, {0, 0, 4, 1, "0", 0},
                     {0, 0, 0, -1, "0", 0}, {0, 0, 0, 1, "12a", 0}, {0, 0, 0, 1, "0", -1}};
  for (const Bad& b : bad) {
    // Each case folds into new sums, so a refused row cannot affect the next case.
    NewSums s;
    EXPECT_EQ(code_of(fold_txn_summary_row(s, b.direction, b.status, b.conflict, b.count, "1", "1", b.fee, b.present,
                                           0)),
              "PREVIEW_UNAVAILABLE")
        << b.direction << b.status << b.conflict << b.count << b.fee;
  }
}

class ConfirmationTest : public PreviewFixture {
 protected:
  // The base SetUp runs first, and the policy is then placed in the staging it works with. The
  // confirmation view needs this policy: without one it answers NOT_SEALED.
  void SetUp() override {
    PreviewFixture::SetUp();
    domain::AccountPolicy policy;
    policy.kind = domain::AccountCheckKind::Establish;
    policy.incoming_raw_d = "ACC-1";
    policy.incoming = domain::IncomingAccount{std::nullopt, "ACC-1", std::nullopt, std::nullopt, {}};
    context_.staging->pipeline.account_policy = policy;
  }
};

TEST_F(ConfirmationTest, ListsFiftyAccountsOfFiftyOneAndKeepsTheSums) {
  const std::string alef = "\xD8\xA7";
  std::string arabic;
  for (int i = 0; i < 150; ++i) arabic += alef;  // 300 bytes
  for (int i = 0; i < 51; ++i) {
    Row row(static_cast<std::uint32_t>(i + 1));
    // Numbers from 101 to 150 all have three digits, so byte order follows them. The Arabic text
    // starts with 0xD8, above the 0x41 of "A", and sorts last although it is staged first.
    row.raw[3] = i == 0 ? arabic : "ACC-" + std::to_string(100 + i);
    add(row);
    // i % 4 spreads the 51 records over the four conflict values: 0, 1 and 2 occur 13 times each
    // and 3 occurs 12 times, which gives the conflict counts checked below.
    add_sum(row.raw[3], 0, 1, i % 4, 1, "9223372036854775807", "9223372036854775807", "-1");
  }
  seal();
  auto view = query_txn_confirmation(context_);
  ASSERT_TRUE(view.has_value()) << view.error().code;
  EXPECT_EQ(view->new_total, 51u);
  EXPECT_EQ(view->new_accounts_total, 51u);
  // The list stops at 50 accounts while both totals still count 51, so the totals are not taken
  // from the shortened list.
  ASSERT_EQ(view->new_by_account.size(), 50u);
  EXPECT_TRUE(view->new_by_account_truncated);
  // Byte order: "ACC-..." before the Arabic text, which sorts last and is not listed.
  EXPECT_EQ(view->new_by_account[0].account, "ACC-101");
  EXPECT_EQ(view->conflicts_unresolved, 13u);
  EXPECT_EQ(view->conflicts_attributed_by_resolution, 13u);
  EXPECT_EQ(view->conflicts_needs_review, 12u);
  const TxnSums kept = *kept_preview_results(context_).sums;
  // The sum covers the unlisted account too. It is far beyond 64 bits, so it is kept as decimal
  // text.
  EXPECT_EQ(kept.new_.by_direction[0].amount, "470391973879593566157");  // 51 * (2^63 - 1)
  EXPECT_EQ(kept.new_.by_direction[0].fee, "-51");
  // The kept sums are used: a changed table is not read again.
  exec("DROP TRIGGER IF EXISTS freeze_txn_summaries_delete");
  auto again = query_txn_confirmation(context_);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->new_by_account.size(), 50u);
}

TEST_F(ConfirmationTest, CutsAccountTextsAndChecksTheHeader) {
  const std::string alef = "\xD8\xA7";
  std::string arabic;
  for (int i = 0; i < 150; ++i) arabic += alef;
  Row row(1);
  row.raw[3] = arabic;
  add(row);
  add_sum(arabic, 1, 0, 0, 1, "100", "100", "0");
  seal();
  auto view = query_txn_confirmation(context_);
  ASSERT_TRUE(view.has_value()) << view.error().code;
  ASSERT_EQ(view->new_by_account.size(), 1u);
  // The 300-byte text is cut at 256 bytes, which is exactly 128 letters.
  EXPECT_EQ(view->new_by_account[0].account.size(), 256u);
  EXPECT_TRUE(view->new_by_account[0].account_truncated);
  // The two flags are independent: one tells that an account's text was cut, the other that
  // accounts are missing from the list.
  EXPECT_FALSE(view->new_by_account_truncated);
  const std::string text = json::dump(txn_confirmation_json(*view));
  // The null comes from the empty first field of the incoming account or policy left unset in
  // SetUp; the key stays in the reply instead of being dropped.
  EXPECT_NE(text.find("\"account_check\":{\"kind\":\"Establish\",\"head_activation_id\":null,\"incoming_raw_d\":\"ACC-1\""),
            std::string::npos)
      << text;
  context_.staging->pipeline.account_policy.reset();
  // The view was built successfully a moment ago, yet removing the policy refuses the next call.
  // Kept results do not bypass this check.
  EXPECT_EQ(code_of(query_txn_confirmation(context_)), "NOT_SEALED");
}

TEST_F(ConfirmationTest, HeaderThatDisagreesWithTheSumsIsUnavailable) {
  add(Row(1));
  add_sum("ACC-1", 0, 1, 0, 1, "100", "100", "0");
  // One new row is staged and the sums also say 1, but the header claims 2. The disagreement makes
  // the query fail instead of showing either number.
  seal("UPDATE header SET txn_new = 2");
  EXPECT_EQ(code_of(query_txn_confirmation(context_)), "PREVIEW_UNAVAILABLE");
}

TEST_F(ConfirmationTest, AllDuplicatesGiveNoNewRecords) {
  Row dup(1);
  dup.outcome = 1;
  dup.related = 3;
  add(dup);
  // No sums are added before sealing. With no new records this agrees with the header, so the view
  // succeeds with a total of 0 and empty lists.
  seal();
  auto view = query_txn_confirmation(context_);
  ASSERT_TRUE(view.has_value()) << view.error().code;
  EXPECT_EQ(view->new_total, 0u);
  EXPECT_TRUE(view->new_by_account.empty());
  // The duplicate is still reported, although it adds nothing to the new records or their sums.
  EXPECT_EQ(view->duplicates, 1u);
  EXPECT_TRUE(kept_preview_results(context_).sums->new_.by_direction.empty());
}

}  // namespace
}  // namespace tovren::import_preview::test
