// The statement matching over a real workspace: one staged file whose rows
// meet every match outcome (no holder, unique holder, shared key, resolved,
// under review, revoked, a type without matching field, no phone, invalid,
// unsupported, ambiguous), with the evidence recorded per key, the row
// digests checked against hand-built preimages, the rows of blocking
// outcomes left alone; then the walk's plans, cancellation and an
// unavailable scratch database.
#include "application/import/analysis/statement_matching.h"

#include <gtest/gtest.h>

#include <concepts>

#include "analysis_fixture.h"
#include "application/import/analysis/number_groups.h"
#include "infrastructure/staging/plan_guard.h"
#include "preimage.h"

namespace tovren::analysis::test {
namespace {

using sqlite::Row;
using sqlite::Value;
using tovren::testing::ContactCard;
using tovren::testing::Preimage;

// The keys of the scenario.
const std::string K1 = "0521111111";   // Alice alone; its generation made under other rules
const std::string K2 = "0522222222";   // Bob and Carol, no decision
const std::string K3 = "0523333333";   // Dan and Eve, decided for Eve
const std::string K4 = "0524444444";   // Fay alone, decision under review
const std::string K5 = "0525555555";   // Gil and Hal, decision revoked
const std::string K6 = "0526666666";   // a holder without a phone of the key
const std::string K7 = "0527777777";   // nobody
const std::string K8 = "0528888888";   // decided on Jo and Kim, now held by Kim and Lea
const std::string K9 = "0529999999";   // decided for Ned on Max and Ned, now held by Max alone
const std::string K10 = "0521010101";  // only on collision rows
const std::string K11 = "0521212121";  // only on an Administration row

StatementRaw paid(std::string number, std::string raw_o, std::string type = "Pay to merchant") {
  StatementRaw raw = plain_statement_raw(std::move(number));
  raw[2] = std::move(type);
  raw[14] = std::move(raw_o);
  return raw;
}

template <std::integral T>
Value v(T n) {
  return static_cast<std::int64_t>(n);
}
Value v(const std::string& s) { return s; }
Value v(const char* s) { return std::string(s); }
Value v(const Sha256Digest& d) { return std::vector<std::uint8_t>(d.begin(), d.end()); }
const Value null = std::monostate{};

class StatementMatchingTest : public AnalysisFixture {
 protected:
  // The committed side of the scenario (contacts 1 to 14 in card order).
  void commit_scenario() {
    commit_contacts({{"Alice", {K1}},
                     {"Bob", {K2}},
                     {"Carol", {K2}},
                     {"Dan", {K3}},
                     {"Eve", {"052-333-3333", "0539990000"}},
                     {"Fay", {K4}},
                     {"Gil", {K5}},
                     {"Hal", {K5}},
                     {"Ian", {"0536666666"}},
                     {"Jo", {K8}},
                     {"Kim", {K8}},
                     {"Lea", {K8}},
                     {"Max", {K9}},
                     {"Ned", {K9}}},
                    tovren::testing::source_file(9));
    k1_generation_ = write_key_generation(K1, std::nullopt, "zeroblob(32)", "v1-reviewed");
    d3_ = activate_resolution(K3, 5);
    activate_resolution(K4, 6);
    e4_review_ = move_resolution(K4, "NeedsReview", "NeedsReview");
    d5_ = activate_resolution(K5, 7);
    e5_revoked_ = move_resolution(K5, "Revoked", "Revoked");
    write_key_generation(K6, std::vector<std::int64_t>{9});
    write_key_generation(K8, std::vector<std::int64_t>{10, 11});
    d8_ = activate_resolution(K8, 11);
    write_key_generation(K8, std::vector<std::int64_t>{11, 12});
    d9_ = activate_resolution(K9, 14);
    write_key_generation(K9, std::vector<std::int64_t>{13});
    // A committed twin for a duplicate row.
    commit_statement({paid("T16", "")}, tovren::testing::source_file(1));
  }

  void stage_scenario() {
    StatementRaw collision = paid("T15", K10);
    collision[28] = "1.00";
    stage({
        paid("T01", K1),                                // 2   Matched, Alice
        paid("T02", K2),                                // 3   Conflict, unresolved
        paid("T03", K3),                                // 4   Conflict, resolved for Eve
        paid("T04", K4),                                // 5   Conflict, needs review
        paid("T05", K5),                                // 6   Conflict, revoked counts as none
        paid("T06", K6),                                // 7   Unmatched
        paid("T07", K7),                                // 8   Unmatched, no generation
        paid("T08", K8),                                // 9   Conflict, resolved for Kim
        paid("T09", K9),                                // 10  Matched, Ned by the decision
        paid("T10", ""),                                // 11  NoPhone
        paid("T11", "abc1"),                            // 12  Invalid
        paid("T12", "12345678"),                        // 13  UnsupportedFormat
        paid("T13", "972501234567"),                    // 14  Ambiguous
        paid("T14", K1, "Administration"),              // 15  NotApplicable despite its key
        paid("T15", K10),                               // 16  collision
        collision,                                      // 17  collision
        paid("T01", K1),                                // 18  in-file duplicate of 2
        paid("T16", ""),                                // 19  duplicate of committed T16
        paid("T17", K2, "Pay to Merchant for business"),  // 20  NotApplicable
        paid("T18", K11, "Administration"),             // 21  NotApplicable, K11 recorded
    });
  }

  // The number groups, then the matching step.
  AnalysisResult<MatchingTotals> run(std::function<bool()> cancelled = {}) {
    with_snapshot([&](database::ReadSnapshot& snapshot) {
      AnalysisContext groups({}, {});
      ASSERT_TRUE(classify_number_groups(scratch(), snapshot, groups).has_value());
    });
    return match(std::move(cancelled));
  }

  AnalysisResult<MatchingTotals> match(std::function<bool()> cancelled = {}) {
    AnalysisResult<MatchingTotals> result = std::unexpected(AnalysisError::scratch());
    with_snapshot([&](database::ReadSnapshot& snapshot) {
      AnalysisContext context(std::move(cancelled), {});
      result = evaluate_matching(scratch(), snapshot, context, domain::built_in_rule_set());
    });
    return result;
  }

  std::vector<Row> rows(const std::string& sql) { return sqlite::query_rows(scratch_connection(), sql).value(); }

  std::int64_t current_generation(const std::string& key) {
    std::int64_t id = 0;
    with_snapshot([&](database::ReadSnapshot& snapshot) {
      id = sqlite::query_int64(snapshot.connection(),
                               "SELECT generation_id FROM phone_key_current WHERE normalized_key='" + key + "'")
               .value()
               .value();
    });
    return id;
  }

  std::optional<Sha256Digest> rowgen(std::int64_t source_row) {
    auto r = rows("SELECT rowgen_hash FROM transactions WHERE source_row = " + std::to_string(source_row));
    const auto* blob = std::get_if<std::vector<std::uint8_t>>(&r.at(0).at(0));
    if (blob == nullptr) return std::nullopt;
    Sha256Digest d{};
    std::copy(blob->begin(), blob->end(), d.begin());
    return d;
  }

  // The preimage of a "Pay to merchant" row with a Valid key, up to and
  // including the holder count.
  static Preimage keyed(const std::string& raw_o, const std::string& key, std::uint64_t holders) {
    Preimage p;
    p.u32(22).raw("tovren.match.rowgen.v1").framed("Pay to merchant").byte(1).byte(0).byte(1).framed(raw_o);
    p.byte(1).byte(0).byte(0).byte(1).framed(key).u64(holders);
    return p;
  }

  const Sha256Digest running_ = domain::built_in_rule_set().matching_fingerprint();
  std::int64_t k1_generation_ = 0;
  tovren::testing::ResolutionIds d3_, d5_, d8_, d9_;
  std::int64_t e4_review_ = 0;
  std::int64_t e5_revoked_ = 0;
};

TEST_F(StatementMatchingTest, EveryStagedRowGetsItsMatchOutcomeAndEvidence) {
  commit_scenario();
  stage_scenario();
  auto totals = run();
  ASSERT_TRUE(totals.has_value()) << static_cast<int>(totals.error().kind);
  // Ten keys (not the collision key); thirteen rows in the key walk, eight in
  // the pass over the rows without a key.
  EXPECT_EQ(*totals, (MatchingTotals{10, 21}));

  // source_row, status, conflict, reason, attributed, holders, key, variant,
  // input reason, input key, outcome.
  const std::vector<Row> expected = {
      {v(2), v(0), v(0), v("UniqueHolder"), v(1), v(1), v(K1), v(2), null, v(K1), v(0)},
      {v(3), v(2), v(1), v("SharedKey"), null, v(2), v(K2), v(2), null, v(K2), v(0)},
      {v(4), v(2), v(2), v("SharedKey"), v(5), v(2), v(K3), v(2), null, v(K3), v(0)},
      {v(5), v(2), v(3), v("ResolutionNeedsReview"), null, v(1), v(K4), v(2), null, v(K4), v(0)},
      {v(6), v(2), v(1), v("SharedKey"), null, v(2), v(K5), v(2), null, v(K5), v(0)},
      {v(7), v(1), v(0), v("NoHolder"), null, v(0), v(K6), v(2), null, v(K6), v(0)},
      {v(8), v(1), v(0), v("NoHolder"), null, v(0), v(K7), v(2), null, v(K7), v(0)},
      {v(9), v(2), v(2), v("SharedKey"), v(11), v(2), v(K8), v(2), null, v(K8), v(0)},
      {v(10), v(0), v(0), v("UniqueHolder"), v(14), v(1), v(K9), v(2), null, v(K9), v(0)},
      {v(11), v(3), v(0), v("NoPhone"), null, v(0), null, v(1), v(0), null, v(0)},
      {v(12), v(3), v(0), v("Invalid"), null, v(0), null, v(1), v(1), null, v(0)},
      {v(13), v(3), v(0), v("UnsupportedFormat"), null, v(0), null, v(1), v(2), null, v(0)},
      {v(14), v(3), v(0), v("Ambiguous"), null, v(0), null, v(1), v(3), null, v(0)},
      {v(15), v(4), v(0), v("TypeHasNoMatchingField"), null, v(0), null, v(0), null, null, v(0)},
      {v(16), null, null, null, null, null, null, null, null, null, v(3)},
      {v(17), null, null, null, null, null, null, null, null, null, v(3)},
      {v(18), v(0), v(0), v("UniqueHolder"), v(1), v(1), v(K1), v(2), null, v(K1), v(2)},
      {v(19), v(3), v(0), v("NoPhone"), null, v(0), null, v(1), v(0), null, v(1)},
      {v(20), v(4), v(0), v("TypeHasNoMatchingField"), null, v(0), null, v(0), null, null, v(0)},
      {v(21), v(4), v(0), v("TypeHasNoMatchingField"), null, v(0), null, v(0), null, null, v(0)},
  };
  EXPECT_EQ(rows("SELECT source_row, match_status, match_conflict_state, match_reason, match_attributed_contact, "
                 "match_holder_count, match_key, match_input_variant, match_input_reason, match_input_key, outcome "
                 "FROM transactions ORDER BY source_row"),
            expected);
  // Digests for new rows only.
  EXPECT_EQ(rows("SELECT source_row FROM transactions WHERE (rowgen_hash IS NOT NULL) <> (outcome = 0)"),
            std::vector<Row>{});

  // The evidence per key: the generation's rules and fingerprint where the
  // key has one, the running ones where it has none; the decision columns.
  const std::string at = "2024-03-06T08:00:00.000+02:00";
  const std::vector<Row> per_key = {
      {v(K1), v("v1-reviewed"), v(Sha256Digest{}), v(k1_generation_), null, null, null, null, null, null},
      {v(K11), v("v2-reviewed"), v(running_), null, null, null, null, null, null, null},
      {v(K2), v("v2-reviewed"), v(running_), v(current_generation(K2)), null, null, null, null, null, null},
      {v(K3), v("v2-reviewed"), v(running_), v(current_generation(K3)), v(d3_.decision_id), v(d3_.event_id), v(0),
       v(0), v(5), v(at)},
      {v(K4), v("v2-reviewed"), v(running_), v(current_generation(K4)), v(2), v(e4_review_), v(1), v(0), v(6),
       v(at)},
      {v(K5), v("v2-reviewed"), v(running_), v(current_generation(K5)), v(d5_.decision_id), v(e5_revoked_), v(3),
       v(0), v(7), v(at)},
      {v(K6), v("v2-reviewed"), v(running_), v(current_generation(K6)), null, null, null, null, null, null},
      {v(K7), v("v2-reviewed"), v(running_), null, null, null, null, null, null, null},
      {v(K8), v("v2-reviewed"), v(running_), v(current_generation(K8)), v(d8_.decision_id), v(d8_.event_id), v(0),
       v(0), v(11), v(at)},
      {v(K9), v("v2-reviewed"), v(running_), v(current_generation(K9)), v(d9_.decision_id), v(d9_.event_id), v(0),
       v(0), v(14), v(at)},
  };
  EXPECT_EQ(rows("SELECT key, rule_version, matching_fingerprint, key_generation_id, decision_id, event_id, state, "
                 "selected_contact_ref_kind, selected_contact_id, activated_at FROM matching_per_key ORDER BY key"),
            per_key);

  // Holders with their names; the holders' entries that carry the key (Eve's
  // other phone is not one of them); the holders an active decision missed.
  const std::vector<Row> holders = {
      {v(K1), v(1), v("Alice")}, {v(K2), v(2), v("Bob")},  {v(K2), v(3), v("Carol")}, {v(K3), v(4), v("Dan")},
      {v(K3), v(5), v("Eve")},   {v(K4), v(6), v("Fay")},  {v(K5), v(7), v("Gil")},   {v(K5), v(8), v("Hal")},
      {v(K8), v(11), v("Kim")},  {v(K8), v(12), v("Lea")}, {v(K9), v(13), v("Max")},
  };
  EXPECT_EQ(rows("SELECT key, holder_id, display_name FROM matching_per_key_holders WHERE holder_kind = 0 "
                 "ORDER BY key, holder_id"),
            holders);
  EXPECT_EQ(rows("SELECT holder_id, entry_kind, entry_id, raw_value, normalized_key FROM matching_per_key_entries "
                 "WHERE key = '" + K3 + "' AND holder_kind = 0 AND property_ordinal = 0 AND state = 0 AND reason = 0 "
                 "ORDER BY holder_id"),
            (std::vector<Row>{{v(4), v(0), v(4), v(K3), v(K3)}, {v(5), v(0), v(5), v("052-333-3333"), v(K3)}}));
  EXPECT_EQ(scratch_count("SELECT count(*) FROM matching_per_key_entries"), 11);
  EXPECT_EQ(rows("SELECT key, holder_kind, holder_id FROM matching_per_key_additional_holders ORDER BY key"),
            (std::vector<Row>{{v(K8), v(0), v(12)}}));
}

TEST_F(StatementMatchingTest, TheRowDigestsAreTheHandBuiltOnes) {
  commit_scenario();
  stage_scenario();
  ASSERT_TRUE(run().has_value());

  // Alice's key: its generation's (zero) fingerprint, one holder.
  Preimage alice = keyed(K1, K1, 1);
  alice.i64(1).byte(0).framed(Sha256Digest{});
  EXPECT_EQ(rowgen(2), alice.digest());
  // Resolved for Eve: both holders and the decision.
  Preimage resolved = keyed(K3, K3, 2);
  resolved.i64(4).i64(5).byte(1).u64(static_cast<std::uint64_t>(d3_.decision_id)).byte(0).framed(running_);
  EXPECT_EQ(rowgen(4), resolved.digest());
  // Under review: the decision's state 1.
  Preimage review = keyed(K4, K4, 1);
  review.i64(6).byte(1).u64(2).byte(1).framed(running_);
  EXPECT_EQ(rowgen(5), review.digest());
  // Revoked: decided as if there were none, but hashed as the decision.
  Preimage revoked = keyed(K5, K5, 2);
  revoked.i64(7).i64(8).byte(1).u64(static_cast<std::uint64_t>(d5_.decision_id)).byte(3).framed(running_);
  EXPECT_EQ(rowgen(6), revoked.digest());
  // No holder: a count of 0.
  Preimage nobody = keyed(K6, K6, 0);
  nobody.byte(0).framed(running_);
  EXPECT_EQ(rowgen(7), nobody.digest());
  // No phone: the field with its empty raw text, no phone.
  Preimage no_phone;
  no_phone.u32(22).raw("tovren.match.rowgen.v1").framed("Pay to merchant").byte(1).byte(0).byte(1).framed("");
  no_phone.byte(0).u64(0).byte(0).framed(running_);
  EXPECT_EQ(rowgen(11), no_phone.digest());
  // Invalid: the state and reason, no key.
  Preimage invalid;
  invalid.u32(22).raw("tovren.match.rowgen.v1").framed("Pay to merchant").byte(1).byte(0).byte(1).framed("abc1");
  invalid.byte(1).byte(1).byte(4).byte(0).u64(0).byte(0).framed(running_);
  EXPECT_EQ(rowgen(12), invalid.digest());
  // A type without a matching field: neither column O nor its phone.
  Preimage administration;
  administration.u32(22).raw("tovren.match.rowgen.v1").framed("Administration").byte(0).byte(0).byte(0).u64(0);
  administration.byte(0).framed(running_);
  EXPECT_EQ(rowgen(15), administration.digest());
  EXPECT_EQ(rowgen(21), administration.digest());

  // Evaluating a row again writes the same values.
  const auto before = rows("SELECT * FROM transactions WHERE source_row IN (4, 15) ORDER BY source_row");
  ASSERT_TRUE(evaluate_transaction_match(scratch(), 4, 0, 0, running_, domain::built_in_rule_set()).has_value());
  ASSERT_TRUE(evaluate_transaction_match(scratch(), 15, 1, 0, running_, domain::built_in_rule_set()).has_value());
  EXPECT_EQ(rows("SELECT * FROM transactions WHERE source_row IN (4, 15) ORDER BY source_row"), before);
}

TEST_F(StatementMatchingTest, AFileWithoutKeysIsMatchedByTheRowPass) {
  stage({paid("T1", ""), paid("T2", "abc1"), paid("T3", "0521234567", "Administration")});
  auto totals = run();
  ASSERT_TRUE(totals.has_value());
  // The Administration row's key is recorded; the row itself is decided by
  // its type in both passes.
  EXPECT_EQ(*totals, (MatchingTotals{1, 4}));
  EXPECT_EQ(rows("SELECT match_status, match_reason FROM transactions ORDER BY source_row"),
            (std::vector<Row>{{v(3), v("NoPhone")}, {v(3), v("Invalid")}, {v(4), v("TypeHasNoMatchingField")}}));
  EXPECT_EQ(scratch_count("SELECT count(*) FROM matching_per_key"), 1);
}

TEST_F(StatementMatchingTest, TheWalkAndThePagesAreServedByIndexes) {
  stage({paid("T1", "0521234567")});
  ASSERT_TRUE(run().has_value());
  for (const std::string sql : {
           "SELECT p.normalized_key, t.source_row, t.outcome FROM transaction_phones p CROSS JOIN transactions t ON "
           "t.source_row = p.source_row WHERE p.phone_column = 0 AND p.normalized_key IS NOT NULL AND t.outcome IN "
           "(0, 1, 2) ORDER BY p.normalized_key ASC, p.source_row ASC LIMIT 500;",
           "SELECT p.normalized_key, t.source_row, t.outcome FROM transaction_phones p CROSS JOIN transactions t ON "
           "t.source_row = p.source_row WHERE p.phone_column = 0 AND p.normalized_key IS NOT NULL AND "
           "(p.normalized_key, p.source_row) > ('0521234567', 1) AND t.outcome IN (0, 1, 2) ORDER BY "
           "p.normalized_key ASC, p.source_row ASC LIMIT 500;",
           "SELECT t.source_row, t.txn_type, t.outcome FROM transaction_phones p JOIN transactions t ON t.source_row = "
           "p.source_row WHERE p.phone_column = 0 AND p.normalized_key = '0521234567' AND t.outcome IN (0, 1, 2) AND "
           "p.source_row > 0 ORDER BY p.source_row ASC LIMIT 500;",
           "SELECT source_row FROM transactions INDEXED BY ix_tx_outcome WHERE outcome = 0 AND source_row > 0 ORDER "
           "BY source_row ASC;",
           "SELECT txn_type, match_key IS NULL FROM transactions WHERE source_row = 1;",
       }) {
    EXPECT_TRUE(staging::check_query_plan(scratch_connection(), sql).has_value()) << sql;
  }
}

// Keys whose rows fill more than a page of the walk and of one key, written
// out of key order: every row is evaluated once, as a walk one key at a time
// evaluates it (its key's evaluation again writes the same values), with the
// same checks for cancellation: one before the walk, per key its evidence's,
// one per row, one per page of its rows and one after it, then one per
// outcome of the pass over the rows without a key.
TEST_F(StatementMatchingTest, KeysAcrossPagesAreWalkedAsOneKeyAtATime) {
  const std::vector<std::pair<std::string, int>> keys = {{"0527000001", 600}, {"0527000002", 1},
                                                         {"0527000003", 500}, {"0527000004", 2}};
  std::vector<StatementRaw> staged;
  std::vector<int> left;
  for (const auto& key : keys) left.push_back(key.second);
  for (bool any = true; any;) {
    any = false;
    for (std::size_t k = keys.size(); k-- > 0;) {
      if (left[k] == 0) continue;
      --left[k];
      any = true;
      staged.push_back(paid("T" + std::to_string(staged.size() + 1), keys[k].first));
    }
  }
  stage(staged);
  int ticks = 0;
  auto totals = run([&] {
    ++ticks;
    return false;
  });
  ASSERT_TRUE(totals.has_value());
  EXPECT_EQ(*totals, (MatchingTotals{4, staged.size()}));
  int expected_ticks = 1 + 3;
  for (const auto& key : keys) expected_ticks += 1 + key.second + (key.second + 499) / 500 + 1;
  EXPECT_EQ(ticks, expected_ticks);
  for (const auto& key : keys) {
    EXPECT_EQ(scratch_count("SELECT count(*) FROM transactions WHERE match_key = '" + key.first +
                            "' AND match_status IS NOT NULL AND rowgen_hash IS NOT NULL"),
              key.second)
        << key.first;
  }
  const auto before = rows("SELECT * FROM transactions ORDER BY source_row");
  ASSERT_TRUE(scratch_connection().exec("DELETE FROM matching_per_key;").has_value());
  with_snapshot([&](database::ReadSnapshot& snapshot) {
    for (const auto& key : keys) {
      AnalysisContext context({}, {});
      MatchingTotals again;
      ASSERT_TRUE(evaluate_match_key(scratch(), snapshot.connection(), context, *domain::parse_phone_key(key.first),
                                     running_, again, domain::built_in_rule_set())
                      .has_value());
    }
  });
  EXPECT_EQ(rows("SELECT * FROM transactions ORDER BY source_row"), before);
}

// Rows without a key across more than a page of the row pass, between rows
// the walk gives a key and rows it evaluates without one (their type has no
// matching field): every row without a match key after the walk is evaluated
// by the row pass once, with a check per row and per page, and every row ends
// as its evaluation alone writes it.
TEST_F(StatementMatchingTest, TheRowPassTakesEveryRowTheWalkLeftWithoutAKey) {
  std::vector<StatementRaw> staged;
  std::uint64_t keyed = 0;
  std::uint64_t typed = 0;
  for (int i = 0; i < 1300; ++i) {
    const std::string number = "T" + std::to_string(i + 1);
    if (i % 3 == 0) {
      staged.push_back(paid(number, "05270" + std::to_string(10000 + i)));
      ++keyed;
    } else if (i % 3 == 1) {
      staged.push_back(paid(number, ""));
    } else {
      staged.push_back(paid(number, "05280" + std::to_string(10000 + i), "Administration"));
      ++typed;
    }
  }
  stage(staged);
  int ticks = 0;
  auto totals = run([&] {
    ++ticks;
    return false;
  });
  ASSERT_TRUE(totals.has_value());
  const std::uint64_t keyless = staged.size() - keyed;
  EXPECT_EQ(*totals, (MatchingTotals{keyed + typed, staged.size() + typed}));
  // Before the walk; per key its evidence's, its row's, its page's and the
  // key's end; per outcome one, then one per row and one per page of the row
  // pass.
  const std::uint64_t walk = 4 * (keyed + typed);
  EXPECT_EQ(static_cast<std::uint64_t>(ticks), 1 + walk + 3 + keyless + (keyless + 499) / 500);
  EXPECT_EQ(scratch_count("SELECT count(*) FROM transactions WHERE match_status IS NULL OR rowgen_hash IS NULL"), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(scratch_count("SELECT count(*) FROM transactions WHERE match_key IS NOT NULL")),
            keyed);
  const auto before = rows("SELECT * FROM transactions ORDER BY source_row");
  for (const std::int64_t row : {2, 3, 4, 1000, 1001, 1002, 1301}) {
    const auto type = scratch_count("SELECT txn_type FROM transactions WHERE source_row = " + std::to_string(row));
    ASSERT_TRUE(evaluate_transaction_match(scratch(), row, type, 0, running_, domain::built_in_rule_set()).has_value())
        << row;
  }
  EXPECT_EQ(rows("SELECT * FROM transactions ORDER BY source_row"), before);
}

TEST_F(StatementMatchingTest, CancellationAndAnUnavailableScratchDatabaseEndTheStep) {
  commit_scenario();
  stage_scenario();
  ASSERT_TRUE(run([] { return false; }).has_value());
  // Cancelled at the first tick, in the middle of the key walk, and in the
  // pass over the rows without a key.
  for (const int after : {0, 5, 55}) {
    ASSERT_TRUE(scratch_connection().exec("DELETE FROM matching_per_key;").has_value());
    int ticks = 0;
    auto cancelled = match([&] { return ++ticks > after; });
    ASSERT_FALSE(cancelled.has_value()) << after;
    EXPECT_EQ(cancelled.error().kind, AnalysisError::Kind::Cancelled) << after;
    EXPECT_EQ(ticks, after + 1);
  }
  scratch().set_aborted();
  auto aborted = match();
  ASSERT_FALSE(aborted.has_value());
  EXPECT_EQ(aborted.error().kind, AnalysisError::Kind::Scratch);
}

}  // namespace
}  // namespace tovren::analysis::test
