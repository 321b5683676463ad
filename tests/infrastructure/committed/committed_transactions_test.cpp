// The committed-transaction reads over a real workspace: a transaction's
// introducing occurrence by number and by id, and the candidates of a stored
// DUP-15 digest in transaction id order with their optional columns.
#include "infrastructure/committed/committed_transactions.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/leased_read.h"
#include "committed_workspace.h"
#include "domain/staging/dup15_digest.h"

namespace tovren::committed {
namespace {

using tovren::testing::plain_statement_raw;
using tovren::testing::StatementRaw;

// The fixture commits statements into a real workspace, and its helpers read them back. read()
// opens a leased read and hands its connection to the test body. digest_of() computes a row's
// digest with the same domain functions the lookup is about, so expectations need no digest
// literals. candidates() drains the cursor that open_candidate_rows() opens and keeps each
// candidate's id and number in the order the rows arrive.
class CommittedTransactionsTest : public tovren::testing::CommittedWorkspaceFixture {
 protected:
  void read(const std::function<void(sqlite::Connection&)>& body) {
    // The body returns nothing, so the lambda reports success whatever the body asserted. A failed
    // assertion inside it is recorded by gtest itself, and the check after the lambda covers
    // errors of the leased read alone.
    auto done = app::run_leased_read(ticket(), "INTERNAL_ERROR", [&](database::ReadSnapshot& snapshot) {
      body(snapshot.connection());
      return std::expected<void, std::string>();
    });
    ASSERT_TRUE(done.has_value()) << done.error();
  }

  static Sha256Digest digest_of(const StatementRaw& raw, CandidateDigest kind) {
    domain::interpretation::StatementRow row;
    for (std::size_t i = 0; i < raw.size(); ++i) row.cells[i] = raw[i];
    return kind == CandidateDigest::Raw ? domain::staging::dup15_raw_hash(row) : domain::staging::dup15_value_hash(row);
  }

  // The ids and numbers of the candidates of `raw`'s digest of `kind`.
  std::vector<std::pair<std::int64_t, std::string>> candidates(sqlite::Connection& c, const StatementRaw& raw,
                                                               CandidateDigest kind) {
    std::vector<std::pair<std::int64_t, std::string>> out;
    const Sha256Digest digest = digest_of(raw, kind);
    auto rows = open_candidate_rows(c, kind, digest);
    EXPECT_TRUE(rows.has_value());
    if (!rows) return out;
    // The reader answers one candidate a call and an empty optional after the last. An error also
    // ends the loop, with the candidates gathered so far, so a failing cursor cannot spin here.
    while (true) {
      auto next = read_committed_candidate(*rows);
      EXPECT_TRUE(next.has_value());
      if (!next || !*next) return out;
      out.emplace_back((*next)->transaction_id, (*next)->transaction_number);
    }
  }
};

TEST_F(CommittedTransactionsTest, OccurrencesAndCandidates) {
  StatementRaw whole = plain_statement_raw("T2");
  whole[28] = "1.50";  // a fee
  StatementRaw short_form = plain_statement_raw("T3");
  short_form[4] = "20";  // the same amount in another form
  short_form[5] = "";    // no total
  commit_statement({plain_statement_raw("T1"), whole, short_form, plain_statement_raw("T4")},
                   tovren::testing::source_file(1));
  read([&](sqlite::Connection& c) {
    auto by_number = read_committed_occurrence_raw(c, "T2");
    ASSERT_TRUE(by_number.has_value() && *by_number);
    EXPECT_EQ((*by_number)->raw, whole);
    // Ids follow the order of the commit: T2 is the second row of the first import, hence
    // transaction 2 and import 1.
    EXPECT_EQ((*by_number)->transaction_id, 2);
    EXPECT_EQ((*by_number)->introduced_import_id, 1);
    EXPECT_EQ(read_committed_occurrence_raw(c, "T9").value(), std::nullopt);

    auto by_id = read_candidate_occurrence_raw(c, 3);
    ASSERT_TRUE(by_id.has_value() && *by_id);
    EXPECT_EQ((*by_id)->raw, short_form);
    EXPECT_EQ(read_candidate_occurrence_raw(c, 99).value(), std::nullopt);

    // T1 and T4 share both digests; T3 shares neither with them.
    using Ids = std::vector<std::pair<std::int64_t, std::string>>;
    // The probe row is numbered X, yet it finds T1 and T4, so the transaction number is no part of
    // either digest. T2 stays out because of its fee.
    EXPECT_EQ(candidates(c, plain_statement_raw("X"), CandidateDigest::Raw), (Ids{{1, "T1"}, {4, "T4"}}));
    EXPECT_EQ(candidates(c, plain_statement_raw("X"), CandidateDigest::Value), (Ids{{1, "T1"}, {4, "T4"}}));
    EXPECT_EQ(candidates(c, short_form, CandidateDigest::Raw), (Ids{{3, "T3"}}));
    EXPECT_EQ(candidates(c, whole, CandidateDigest::Value), (Ids{{2, "T2"}}));

    // The columns of one candidate, NULL ones absent.
    const Sha256Digest digest = digest_of(short_form, CandidateDigest::Value);
    auto rows = open_candidate_rows(c, CandidateDigest::Value, digest);
    ASSERT_TRUE(rows.has_value());
    auto candidate = read_committed_candidate(*rows);
    ASSERT_TRUE(candidate.has_value() && *candidate);
    const CommittedCandidate& t3 = **candidate;
    EXPECT_EQ(t3.transaction_id, 3);
    EXPECT_EQ(t3.introducing_occurrence_id, 3);
    EXPECT_EQ(t3.interpreted_at, "2024-03-05 09:07");
    EXPECT_EQ(t3.transaction_type, "Administration");
    EXPECT_EQ(t3.currency, "ILS");
    // The cell "20" is stored in minor units as "2000", while the emptied total comes back absent
    // rather than as zero.
    EXPECT_EQ(t3.amount_minor, "2000");
    EXPECT_EQ(t3.total_minor, std::nullopt);
    EXPECT_EQ(t3.balance_before_minor, std::optional<std::string>("10000"));
    EXPECT_EQ(t3.fee_minor, std::nullopt);
    // T3 is the only row of this digest, so the second step of the same cursor reaches its end.
    EXPECT_EQ(read_committed_candidate(*rows).value(), std::nullopt);
  });
}

}  // namespace
}  // namespace tovren::committed
