// The contact matching evaluation over a workspace whose committed payments
// meet every transition: a key nobody holds, a key one contact holds, one
// whose active decision holds its only holder, a key only the file brings, a
// key under review and a decided key that gained a holder since; the staged
// file adds New cards to the first four and an Invalid card to the last two.
// Checked: the per-key evidence, the MAT-20 rows with their before and after
// digests, the account aggregate, the findings, and the seal of the result.
#include <gtest/gtest.h>

#include "base/hex.h"
#include "contacts_fixture.h"
#include "domain/match_row_digest.h"

namespace tovren::analysis::test {
namespace {

using tovren::testing::source_file;

const std::string KA = "0531000001";  // nobody; a payment to it is unmatched
const std::string KB = "0531000002";  // B1; a payment matched to B1
const std::string KC = "0531000003";  // C1, decided for C1; a payment matched to C1
const std::string KD = "0531000004";  // only in the file
const std::string KE = "0531000005";  // E1 and E2, decision under review
const std::string KF = "0531000006";  // decided for F1 on F1 and F2, now also held by F3

StatementRaw paid(std::string number, std::string raw_o) {
  StatementRaw raw = plain_statement_raw(std::move(number));
  raw[2] = "Pay to merchant";
  raw[14] = std::move(raw_o);
  return raw;
}

domain::MatchRow payment_row(const std::string& key, std::optional<domain::MatchRowResolution> resolution = {}) {
  domain::MatchRow row;
  row.type_text = "Pay to merchant";
  row.matching_field = domain::MatchRowField{domain::kMatchingFieldColumnO, key};
  row.phone = domain::MatchRowPhone{0, 0, key};
  row.resolution = resolution;
  row.matching_fingerprint = domain::built_in_rule_set().matching_fingerprint();
  return row;
}

std::string hex_of(const Sha256Digest& digest) { return hex_lower(digest); }

using ContactMatchingTest = ContactsFixture;

TEST_F(ContactMatchingTest, EveryKeyOfTheFileIsEvaluatedAgainstTheCommittedPaymentsOfItsKey) {
  commit_contacts({{"B1", {KB}}, {"C1", {KC}}, {"E1", {KE}}, {"E2", {KE}}, {"F1", {KF}}, {"F2", {KF}}},
                  source_file(1));
  const auto kc = activate_resolution(KC, 2);
  const auto ke = activate_resolution(KE, 3);
  move_resolution(KE, "NeedsReview", "NeedsReview");
  const auto kf = activate_resolution(KF, 5);
  commit_contacts({{"F3", {KF}}}, source_file(2));  // contact 7
  commit_statement({paid("T1", KA), paid("T2", KB), paid("T3", KC), paid("T4", KE), paid("T5", KF)}, source_file(3));

  stage_vcf(phone_card("A", {KA}) + phone_card("B", {KB}) + phone_card("C", {KC}) + phone_card("D", {KD}) +
            invalid_card({KE, KF}));
  preflight();
  auto analysed = analyse();
  ASSERT_TRUE(analysed.has_value()) << analysed.error().code;

  EXPECT_EQ(rows_of(scratch(), "SELECT card_ordinal, contact_id FROM matching_prospective_contacts"),
            (std::vector<std::string>{"1|8", "2|9", "3|10", "4|11"}));
  const std::string running = hex_of(domain::built_in_rule_set().matching_fingerprint());
  EXPECT_EQ(rows_of(scratch(), "SELECT key, rule_version, hex(matching_fingerprint) = upper('" + running +
                                   "'), key_generation_id IS NULL, ifnull(decision_id, '-'), ifnull(event_id, '-'), "
                                   "ifnull(state, '-'), ifnull(selected_contact_ref_kind, '-'), "
                                   "ifnull(selected_contact_id, '-'), activated_at IS NULL FROM matching_per_key"),
            (std::vector<std::string>{
                KA + "|v2-reviewed|1|0|-|-|-|-|-|1",
                KB + "|v2-reviewed|1|0|-|-|-|-|-|1",
                KC + "|v2-reviewed|1|0|" + std::to_string(kc.decision_id) + "|" + std::to_string(kc.event_id) +
                    "|0|0|2|0",
                KD + "|v2-reviewed|1|1|-|-|-|-|-|1",
                KE + "|v2-reviewed|1|0|" + std::to_string(ke.decision_id) + "|" + std::to_string(ke.event_id + 1) +
                    "|1|0|3|0",
                KF + "|v2-reviewed|1|0|" + std::to_string(kf.decision_id) + "|" + std::to_string(kf.event_id) +
                    "|0|0|5|0",
            }));
  // Holders of every kind, the staged ones of every classification.
  EXPECT_EQ(rows_of(scratch(), "SELECT key, holder_kind, holder_id FROM matching_per_key_holders"),
            (std::vector<std::string>{KA + "|1|1", KB + "|0|1", KB + "|1|2", KC + "|0|2", KC + "|1|3", KD + "|1|4",
                                      KE + "|0|3", KE + "|0|4", KE + "|1|5", KF + "|0|5", KF + "|0|6", KF + "|0|7",
                                      KF + "|1|5"}));
  EXPECT_EQ(rows_of(scratch(), "SELECT key, holder_kind, holder_id, entry_kind, entry_id, property_ordinal FROM "
                               "matching_per_key_entries WHERE key IN ('" + KB + "', '" + KD + "')"),
            (std::vector<std::string>{KB + "|0|1|0|1|0", KB + "|1|2|1|2|4", KD + "|1|4|1|4|4"}));
  // Beyond the active decisions: the New card of KC, and F3 on KF.
  EXPECT_EQ(rows_of(scratch(), "SELECT key, holder_kind, holder_id FROM matching_per_key_additional_holders"),
            (std::vector<std::string>{KC + "|1|3", KF + "|0|7"}));
  // The payments: unmatched to matched, matched to conflict, matched to
  // resolved (digests, holders arrive); resolved with an additional holder
  // (no digests, nobody arrives); the one under review does not move.
  EXPECT_EQ(rows_of(scratch(), "SELECT committed_transaction_id, before_status, before_conflict, after_status, "
                               "after_conflict, key, before_rowgen_hash IS NOT NULL, after_rowgen_hash IS NOT NULL "
                               "FROM matching_mat20_transactions"),
            (std::vector<std::string>{"1|1|0|0|0|" + KA + "|1|1", "2|0|0|2|1|" + KB + "|1|1",
                                      "3|0|0|2|2|" + KC + "|1|1", "5|2|2|2|2|" + KF + "|0|0"}));
  struct Digests {
    std::int64_t transaction;
    Sha256Digest before, after;
  };
  const domain::MatchRowResolution decided{static_cast<std::uint64_t>(kc.decision_id), 0};
  const Digests digests[] = {
      {1, domain::match_set_row_digest(payment_row(KA), 0, {}).value(),
       domain::match_set_row_digest(payment_row(KA), 1, {8}).value()},
      {2, domain::match_set_row_digest(payment_row(KB), 1, {1}).value(),
       domain::match_set_row_digest(payment_row(KB), 2, {1, 9}).value()},
      {3, domain::match_set_row_digest(payment_row(KC, decided), 1, {2}).value(),
       domain::match_set_row_digest(payment_row(KC, decided), 2, {2, 10}).value()},
  };
  for (const Digests& d : digests) {
    EXPECT_EQ(rows_of(scratch(), "SELECT lower(hex(before_rowgen_hash)), lower(hex(after_rowgen_hash)) FROM "
                                 "matching_mat20_transactions WHERE committed_transaction_id = " +
                                     std::to_string(d.transaction)),
              (std::vector<std::string>{hex_of(d.before) + "|" + hex_of(d.after)}))
        << "transaction " << d.transaction;
  }
  EXPECT_EQ(rows_of(scratch(), "SELECT * FROM matching_mat20_accounts"), (std::vector<std::string>{"1|1|0|1|1|1"}));
  // The shared keys first (KB, KC, KE, KF with committed holders), then the
  // evaluation of each key that ends in conflict.
  EXPECT_EQ(rows_of(scratch(), "SELECT code, item_count FROM findings ORDER BY finding_id"),
            (std::vector<std::string>{"MATCHING_CONFLICT|2", "MATCHING_CONFLICT|2", "MATCHING_CONFLICT|3",
                                      "MATCHING_CONFLICT|4", "MATCHING_CONFLICT|2", "MATCHING_CONFLICT|2",
                                      "ADDITIONAL_KEY_HOLDERS|1", "MATCHING_CONFLICT|2", "MATCHING_CONFLICT|3",
                                      "ADDITIONAL_KEY_HOLDERS|1"}));
  seal_contacts();
}

// Every payment of a key gets the digests over that key's own holders, the
// last ones as the first; the next key's payments over its own.
TEST_F(ContactMatchingTest, EveryPaymentOfAKeyIsDigestedOverTheHoldersOfItsKey) {
  commit_contacts({{"B1", {KB}}, {"C1", {KC}}, {"C2", {KC}}}, source_file(1));
  commit_statement({paid("T1", KB), paid("T2", KB), paid("T3", KC), paid("T4", KB), paid("T5", KC)}, source_file(2));
  stage_vcf(phone_card("B", {KB}) + phone_card("C", {KC}));
  preflight();
  auto analysed = analyse();
  ASSERT_TRUE(analysed.has_value()) << analysed.error().code;
  ASSERT_EQ(rows_of(scratch(), "SELECT card_ordinal, contact_id FROM matching_prospective_contacts"),
            (std::vector<std::string>{"1|4", "2|5"}));
  const std::string kb = hex_of(domain::match_set_row_digest(payment_row(KB), 1, {1}).value()) + "|" +
                         hex_of(domain::match_set_row_digest(payment_row(KB), 2, {1, 4}).value());
  const std::string kc = hex_of(domain::match_set_row_digest(payment_row(KC), 2, {2, 3}).value()) + "|" +
                         hex_of(domain::match_set_row_digest(payment_row(KC), 3, {2, 3, 5}).value());
  EXPECT_EQ(rows_of(scratch(), "SELECT committed_transaction_id, lower(hex(before_rowgen_hash)), "
                               "lower(hex(after_rowgen_hash)) FROM matching_mat20_transactions ORDER BY "
                               "committed_transaction_id"),
            (std::vector<std::string>{"1|" + kb, "2|" + kb, "3|" + kc, "4|" + kb, "5|" + kc}));
  seal_contacts();
}

}  // namespace
}  // namespace tovren::analysis::test
