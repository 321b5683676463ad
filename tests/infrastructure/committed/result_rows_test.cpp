// The result and occurrence row query over workspaces whose data came
// through the import road: every field of the results layout for each kind
// of match (matched, conflict, unmatched, no phone, no matching field, a
// debit), a snapshot whose match states are not current, the window (limit,
// offset, the sink stopping or failing), the review texts of an approved and
// a revoked instant sale, a stored amount that is no minor-unit text, and two
// overlapping statements: one results row per transaction, one occurrence
// row per occurrence of the queried import.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "app/leased_read.h"
#include "base/hex.h"
#include "domain/committed_filter.h"
#include "domain/rule_set.h"
#include "imported_workspace.h"
#include "infrastructure/committed/browse.h"

namespace tovren::committed {
namespace result_rows_test {
namespace {

using Json = nlohmann::ordered_json;
using tovren::testing::StandardWorkspace;
using Classification = domain::OperationalClassification;

// rows and beside grow together, one entry each per accepted row, so index i in one belongs to
// index i in the other. A query that fails part-way leaves both filled up to that point, with
// error set beside them.
struct Streamed {
  std::vector<CommittedResultRow> rows;
  std::vector<std::pair<std::int64_t, std::int64_t>> beside;  // transaction id, first import id
  std::optional<domain::ViewError> error;
};

// Holds static helpers and no gtest base, so a fixture can mix it in beside
// ImportedWorkspaceFixture without inheriting the test class twice.
class RowQueryFixture {
 protected:
  // Runs `read` on the queries of one snapshot of `ticket`.
  static void queries(const app::SessionTicket& ticket, const std::function<void(CommittedQueries&)>& read,
                      bool matching_current = true) {
    // The callback reports success whatever `read` found, so a failed result here means that the
    // leased read itself failed. Errors of a query have to be caught inside `read`, as page()
    // does.
    auto done = app::run_leased_read(ticket, "READ_FAILED", [&](database::ReadSnapshot& snapshot)
                                                                -> std::expected<void, std::string> {
      // matching_current is handed in and not worked out from the data, which lets a test present
      // the same stored rows as current or as stale.
      CommittedSnapshot committed(snapshot, domain::built_in_rule_set().matching_fingerprint(), matching_current,
                                  rule_freshness_predicate(domain::built_in_rule_set()));
      CommittedQueries q(committed);
      // q refers to the snapshot of this callback, so `read` has to copy out what it needs before
      // it returns.
      read(q);
      return {};
    });
    // A failed ASSERT returns from queries() alone. The calling test goes on with whatever its
    // Streamed holds by then.
    ASSERT_TRUE(done.has_value()) << done.error();
  }

  // A sink that keeps every row, and stops after `stop_after` rows or fails
  // at row `fail_at` when asked to.
  static ResultRowSink keep(Streamed& out, std::size_t stop_after = SIZE_MAX, std::size_t fail_at = SIZE_MAX) {
    // The sink holds `out` by reference, so the Streamed must outlive the query. The SIZE_MAX
    // defaults are never reached, which turns both limits off.
    return [&out, stop_after, fail_at](CommittedResultRow&& row, std::int64_t tid,
                                       std::int64_t import_id) -> std::expected<RowFlow, domain::ViewError> {
      // Checked before the row is stored: with fail_at 3 the rows 0, 1 and 2 are kept and the
      // fourth is refused.
      if (out.rows.size() == fail_at) return std::unexpected(domain::view_error("EXPORT_CANCELLED"));
      out.rows.push_back(std::move(row));
      out.beside.emplace_back(tid, import_id);
      // Checked after the row is stored: with stop_after 2 the second row is kept and the stream
      // ends there. A stop_after of 0 would still keep one row.
      return out.rows.size() >= stop_after ? RowFlow::Stop : RowFlow::Continue;
    };
  }

  // Returns a value, so it cannot use ASSERT. A definition that does not parse marks the test as
  // failed and yields a default filter, so the query after it still runs.
  static domain::CommittedFilter filter(Json json) {
    auto parsed = domain::FilterDefinition::parse(json);
    EXPECT_TRUE(parsed.has_value()) << json.dump();
    return parsed ? *parsed : domain::CommittedFilter{};
  }
};

class ResultRows : public tovren::testing::ImportedWorkspaceFixture, protected RowQueryFixture {
 protected:
  // Opens a fresh snapshot on each call, so a later call sees what was committed or reviewed in
  // between. Without a limit the rows run to the end of the result.
  Streamed page(Json more, std::int64_t offset = 0, std::optional<std::int64_t> limit = std::nullopt,
                bool matching_current = true, std::size_t stop_after = SIZE_MAX, std::size_t fail_at = SIZE_MAX) {
    // Unless a test names its own accounts, the page is held to ACC-1, so rows of the workspace's
    // other accounts cannot shift the expected lists and offsets.
    if (!more.contains("accounts")) more["accounts"] = Json::array({account_id_of("ACC-1")});
    const domain::CommittedFilter f = filter(more);
    Streamed out;
    queries(
        ticket(),
        [&](CommittedQueries& q) {
          auto done = q.results_page(f, offset, limit, keep(out, stop_after, fail_at));
          if (!done) out.error = done.error();
        },
        matching_current);
    return out;
  }
  // Keeps the order of the stream, so comparing with a list checks the selection and the sort
  // together.
  static std::vector<std::string> numbers(const Streamed& s) {
    std::vector<std::string> out;
    for (const auto& row : s.rows) out.push_back(row.transaction_number);
    return out;
  }
};

TEST_F(ResultRows, DescribesEachKindOfTransaction) {
  const Streamed s = page(Json::object());
  ASSERT_FALSE(s.error) << s.error->code;
  // Has to be an ASSERT: the loop below uses the row index on expected[], which has exactly these
  // six entries in this order.
  ASSERT_EQ(numbers(s), (std::vector<std::string>{"4000001", "4000002", "4000003", "4000004", "4000005", "4000006"}));

  // The optional fields tell an absent value from an empty text. The plain strings belong to
  // display fields, where an absent value is shown as "".
  struct Expected {
    std::string status;
    Classification classification;
    SaveContactReason save;
    std::optional<std::string> party_data;  // column O of a credit, Q of a debit
    std::optional<std::string> contact;
    std::optional<std::string> key;
    std::string resolution_state;
    std::string matching_value;
    std::string phone_state;
  };
  const std::string amal(StandardWorkspace::kAmalKey), shared(StandardWorkspace::kSharedKey),
      dana(StandardWorkspace::kDanaKey), unheld(StandardWorkspace::kUnheldKey);
  // Saving a contact needs a valid key and no holder. Matched and Conflict have a key but are
  // NotUnmatched, the two rows without a key are NoValidKey, and the third row alone is Eligible.
  // In the debit the party data is "q" while the key is Dana's, so its key does not come from that
  // column.
  const Expected expected[] = {
      {"Matched", Classification::ContactMatched, SaveContactReason::NotUnmatched, amal, "Amal", amal, "", amal, "Valid"},
      {"Conflict", Classification::ConflictUnresolved, SaveContactReason::NotUnmatched, shared, std::nullopt, shared,
       "None", shared, "Valid"},
      {"Unmatched", Classification::AwaitingDecision, SaveContactReason::Eligible, unheld, std::nullopt, unheld, "",
       unheld, "Valid"},
      {"NotMatchable", Classification::NotMatchableNeutral, SaveContactReason::NoValidKey, std::nullopt, std::nullopt,
       std::nullopt, "", "", ""},
      {"NotApplicable", Classification::NoMatchingNeeded, SaveContactReason::NoValidKey, std::nullopt, std::nullopt,
       std::nullopt, "", "", ""},
      {"Matched", Classification::ContactMatched, SaveContactReason::NotUnmatched, "q", "Dana", dana, "", dana, "Valid"},
  };
  for (std::size_t i = 0; i < s.rows.size(); ++i) {
    const CommittedResultRow& row = s.rows[i];
    const Expected& want = expected[i];
    SCOPED_TRACE(row.transaction_number);
    EXPECT_TRUE(row.current);
    EXPECT_EQ(row.status, want.status);
    EXPECT_EQ(row.status_text, want.status);
    EXPECT_EQ(row.operational_classification, want.classification);
    EXPECT_EQ(row.save_contact.reason, want.save);
    EXPECT_EQ(row.save_contact.eligible, want.save == SaveContactReason::Eligible);
    EXPECT_EQ(row.source_party_data, want.party_data);
    EXPECT_EQ(row.attributed_contact, want.contact);
    EXPECT_EQ(row.phone_key, want.key);
    EXPECT_EQ(row.key_text, want.key.value_or(""));
    EXPECT_EQ(row.resolution_state, want.resolution_state);
    EXPECT_EQ(row.matching_value, want.matching_value);
    EXPECT_EQ(row.phone_state, want.phone_state);
    // Zero even for the conflict, whose holder_count_text is "2" further down. A zero is written
    // as an empty text here, while holder_count_text does write "0" for the unmatched row.
    EXPECT_EQ(row.additional_holder_count, 0);
    EXPECT_EQ(row.additional_holder_count_text, "");
    EXPECT_EQ(row.matched_contact_name, want.status == "Matched" ? want.contact.value_or("") : "");
    // Only the presence of the id is checked: a matched row has one, and a conflict has none
    // although two contacts hold its key.
    EXPECT_EQ(row.matched_contact_id.empty(), want.status != "Matched");
    // What every row of the statement shares.
    EXPECT_EQ(row.account, "ACC-1");
    EXPECT_EQ(row.account_id, account_id_of("ACC-1"));
    EXPECT_EQ(row.role, domain::AccountRole::Previous);  // ACC-2 replaced it
    EXPECT_EQ(row.label, std::nullopt);
    EXPECT_EQ(row.timestamp, "05/03/2024 09:07");
    // The source text is day first: 05/03/2024 is 5 March, stored year first as 2024-03-05.
    // Reading the month first would give 3 May.
    EXPECT_EQ(row.interpreted_at, "2024-03-05 09:07");
    EXPECT_EQ(row.amount, "20.00");
    EXPECT_EQ(row.amount_text, "20.00");
    EXPECT_EQ(row.total_text, "20.00");
    EXPECT_EQ(row.balance_before_text, "100.00");
    // Row 5 is the debit: 100.00 less 20.00 leaves 80.00, while the credits reach 120.00. The
    // amount itself carries no sign in either case.
    EXPECT_EQ(row.balance_after_text, i == 5 ? "80.00" : "120.00");
    EXPECT_EQ(row.fee_text, "");
    EXPECT_EQ(row.review_state, domain::ReviewState::NoReview);
    EXPECT_EQ(row.review_state_label, "");
    EXPECT_EQ(row.review_decided_at, std::nullopt);
    EXPECT_EQ(row.decision_status, "");
    EXPECT_EQ(row.raw[0], row.transaction_number);
    EXPECT_EQ(row.file_name, "source-2-statement-acc1.xlsx");
    EXPECT_EQ(row.source_kind, "TransactionsXlsx");
    EXPECT_EQ(row.first_import_id_text, "2");
    // The records count on from 3, so the first transaction is at record 3 and the sixth at record
    // 8.
    EXPECT_EQ(row.source_record_text, std::to_string(3 + i));
    EXPECT_EQ(row.occurrence_count_text, "1");
    EXPECT_EQ(row.matching_fingerprint_hex, hex_upper(domain::built_in_rule_set().matching_fingerprint()));
    // The input fingerprint is checked for its form and not its value: 32 bytes as 64 hex digits,
    // in upper case like the matching fingerprint.
    EXPECT_EQ(row.input_fingerprint_hex.size(), 64U);
    EXPECT_EQ(row.input_fingerprint_hex.find_first_of("abcdef"), std::string::npos);
    // An occurrence is filled in by import_occurrence_rows. A results row stands for the
    // transaction as a whole and has none.
    EXPECT_FALSE(row.occurrence);
    EXPECT_EQ(s.beside[i], std::make_pair(row.transaction_id, std::int64_t{2}));
  }
  // A credit never has party details or a phone; the debit takes its texts
  // from Q and R, and has neither a name (X) nor a phone (AE).
  EXPECT_EQ(s.rows[0].source_party_details, std::nullopt);
  EXPECT_EQ(s.rows[0].source_name, std::nullopt);
  EXPECT_EQ(s.rows[5].source_party_details, "r");
  EXPECT_EQ(s.rows[5].source_name, std::nullopt);
  EXPECT_EQ(s.rows[5].source_phone, std::nullopt);
  EXPECT_EQ(s.rows[2].holder_count_text, "0");
  EXPECT_EQ(s.rows[1].holder_count_text, "2");
  EXPECT_EQ(s.rows[1].operational_classification_label, "تعارض");
  EXPECT_EQ(s.rows[0].operational_classification_label, "مطابق");
}

TEST_F(ResultRows, ASnapshotWhoseMatchStatesAreNotCurrentShowsNoMatch) {
  // The data is the same as in the test above. Only the flag of the snapshot differs, so every
  // change in the rows comes from it.
  const Streamed s = page(Json::object(), 0, std::nullopt, /*matching_current=*/false);
  ASSERT_FALSE(s.error) << s.error->code;
  ASSERT_EQ(s.rows.size(), 6U);
  for (const CommittedResultRow& row : s.rows) {
    SCOPED_TRACE(row.transaction_number);
    EXPECT_FALSE(row.current);
    EXPECT_EQ(row.status, std::nullopt);
    EXPECT_EQ(row.phone_key, std::nullopt);
    // Absent and not 0: without current match states the number of holders is unknown, which is
    // not the same as no further holder.
    EXPECT_EQ(row.additional_holder_count, std::nullopt);
    EXPECT_EQ(row.operational_classification, Classification::NotCurrent);
    EXPECT_EQ(row.operational_classification_label, "غير محدّثة");
    EXPECT_EQ(row.save_contact, (SaveContactEligibility{false, SaveContactReason::NotCurrent}));
    EXPECT_EQ(row.matched_contact_name, "");
    EXPECT_FALSE(row.status_text.empty());  // the stored texts stay
  }
}

TEST_F(ResultRows, TheWindowTheOrderAndTheSink) {
  // The offset counts from zero: skipping two of the six rows and taking two gives the third and
  // the fourth.
  EXPECT_EQ(numbers(page(Json::object(), 2, 2)), (std::vector<std::string>{"4000003", "4000004"}));
  EXPECT_EQ(numbers(page(Json::object(), 4, std::nullopt)), (std::vector<std::string>{"4000005", "4000006"}));
  // An offset equal to the row count is a valid, empty page. A negative offset is refused with
  // INVALID_PAGE.
  const Streamed beyond = page(Json::object(), 6, 10);
  EXPECT_FALSE(beyond.error);
  EXPECT_TRUE(beyond.rows.empty());
  // All six amounts are 20.00, so this order comes from the tie-break alone, which runs opposite
  // to the default order.
  EXPECT_EQ(numbers(page({{"sort", "amount_descending"}}, 0, 2)), (std::vector<std::string>{"4000006", "4000005"}));
  EXPECT_EQ(numbers(page({{"statuses", {"Matched"}}})), (std::vector<std::string>{"4000001", "4000006"}));
  EXPECT_EQ(page(Json::object(), -1, 10).error->code, "INVALID_PAGE");

  // A sink that stops ends the stream without an error; a sink error is the
  // query's result, the rows before it stay handed.
  const Streamed stopped = page(Json::object(), 0, std::nullopt, true, /*stop_after=*/2);
  EXPECT_FALSE(stopped.error);
  EXPECT_EQ(stopped.rows.size(), 2U);
  const Streamed failed = page(Json::object(), 0, std::nullopt, true, SIZE_MAX, /*fail_at=*/3);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->code, "EXPORT_CANCELLED");
  EXPECT_EQ(failed.rows.size(), 3U);
}

TEST_F(ResultRows, TheReviewTextsOfAnInstantSale) {
  // 4000003 is the unmatched credit of the workspace, the row that awaits a decision.
  review_instant_sale("4000003", "Approved");
  // The row is copied out of a temporary Streamed, so a reference in its place would dangle. If
  // the search finds nothing, at(0) throws and the test fails.
  CommittedResultRow row = page({{"search", {{"kind", "transaction_exact"}, {"term", "4000003"}}}}).rows.at(0);
  EXPECT_EQ(row.review_state, domain::ReviewState::Approved);
  EXPECT_EQ(row.operational_classification, Classification::CompletedInstantSale);
  EXPECT_EQ(row.operational_classification_label, "بيع فوري مكتمل");
  EXPECT_EQ(row.review_state_label, "معتمد");
  EXPECT_EQ(row.review_decided_at, "2024-03-07T10:00:00.000+02:00");
  EXPECT_EQ(row.approval_time, "2024-03-07T10:00:00.000+02:00");
  EXPECT_EQ(row.revocation_time, "");
  // The decision fields hold the match result the approval was based on: no holder for the key of
  // this sale.
  EXPECT_EQ(row.decision_status, "Unmatched");
  EXPECT_EQ(row.decision_reason, "NoHolder");
  EXPECT_EQ(row.decision_key, std::string(StandardWorkspace::kUnheldKey));
  EXPECT_FALSE(row.decision_rule_version.empty());

  review_instant_sale("4000003", "Revoked");
  // Revoking puts the sale back to AwaitingDecision but keeps the approval time, so the row shows
  // both steps. Both times are equal here, so the test cannot tell if they were swapped.
  row = page({{"search", {{"kind", "transaction_exact"}, {"term", "4000003"}}}}).rows.at(0);
  EXPECT_EQ(row.review_state, domain::ReviewState::Revoked);
  EXPECT_EQ(row.review_state_label, "ملغي");
  EXPECT_EQ(row.operational_classification, Classification::AwaitingDecision);
  EXPECT_EQ(row.approval_time, "2024-03-07T10:00:00.000+02:00");
  EXPECT_EQ(row.revocation_time, "2024-03-07T10:00:00.000+02:00");
  EXPECT_EQ(row.batch_id, "");
}

TEST(FormatMinorAmount, WritesTwoDecimalsAndRefusesWhatIsNoAmount) {
  // The longest accepted text has 32,769 digits, and one more is refused. The result is one
  // character longer than its input because of the decimal point, hence the 32,770 below.
  const std::string longest(32'769, '7');
  const std::string too_long(32'770, '7');
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> text;  // none: PERSISTENCE_UNAVAILABLE
  };
  // NULL and "" give a blank text and no error. Short values are padded ("5" becomes 0.05),
  // leading zeros go ("00120" becomes 1.20), and "-0" loses its sign. A plus sign, a point, a
  // space or a lone minus is refused.
  const Case cases[] = {
      {std::nullopt, ""}, {"", ""},          {"0", "0.00"},   {"-0", "0.00"},          {"7", "0.07"},
      {"1234", "12.34"},  {"5", "0.05"},     {"-250", "-2.50"}, {"-5", "-0.05"},       {"00120", "1.20"},
      {"12a", std::nullopt}, {"+5", std::nullopt}, {"1.5", std::nullopt}, {"-", std::nullopt}, {" 5", std::nullopt},
      {too_long, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = format_minor_amount(c.stored);
    if (c.text) {
      ASSERT_TRUE(got.has_value()) << c.stored.value_or("NULL");
      EXPECT_EQ(*got, *c.text);
    } else {
      ASSERT_FALSE(got.has_value()) << c.stored.value_or("NULL");
      EXPECT_EQ(got.error(), domain::persistence_unavailable());
    }
  }
  const auto long_text = format_minor_amount(longest);
  ASSERT_TRUE(long_text.has_value());
  EXPECT_EQ(long_text->size(), 32'770U);
  EXPECT_EQ(long_text->substr(long_text->size() - 3), ".77");
}

TEST_F(ResultRows, AStoredAmountThatIsNoMinorUnitTextFailsTheQuery) {
  // The schema lets a stored amount of any length pass; past 32,769 digits
  // it is no amount, and the row must never show a blank one.
  tovren::testing::StatementRaw sound = tovren::testing::plain_statement_raw("8000001", "ACC-3");
  tovren::testing::StatementRaw huge = tovren::testing::plain_statement_raw("8000002", "ACC-3");
  // One digit more than format_minor_amount accepts.
  huge[4] = std::string(32'770, '9');
  // The sound statement goes in first, so its row comes before the failing one and shows that rows
  // already handed over stay. The two source files differ, so each commit is an import of its own.
  commit_statement({sound}, tovren::testing::source_file(0x71));
  commit_statement({huge}, tovren::testing::source_file(0x72));
  const Streamed s = page({{"accounts", {account_id_of("ACC-3")}}});
  ASSERT_TRUE(s.error);
  EXPECT_EQ(*s.error, domain::persistence_unavailable());
  EXPECT_EQ(numbers(s), std::vector<std::string>{"8000001"});
}

// Two statements of one account that overlap in two transactions.
class OverlappingStatements : public tovren::testing::ImportedWorkspaceFixture, protected RowQueryFixture {
 protected:
  // The list is static because a reference to it is returned. The order of the files decides the
  // import ids: first.xlsx becomes 1 and second.xlsx becomes 2.
  const std::vector<tovren::testing::ImportFile>& imports() const override {
    using tovren::testing::merchant_row;
    using tovren::testing::StatementFile;
    static const std::vector<tovren::testing::ImportFile> files = {
        StatementFile{"first.xlsx",
                      {merchant_row("7000001", "0521111111"), merchant_row("7000002", "0522222222"),
                       merchant_row("7000003", "")}},
        StatementFile{"second.xlsx",
                      {merchant_row("7000002", "0522222222"), merchant_row("7000003", ""),
                       merchant_row("7000004", "0544444444")}},
    };
    return files;
  }
};

TEST_F(OverlappingStatements, OneResultRowPerTransactionOneOccurrenceRowPerOccurrence) {
  // Both queries run on one snapshot, so the results rows and the occurrence rows describe the
  // same state. An ASSERT in here leaves the lambda, not the test.
  queries(ticket(), [&](CommittedQueries& q) {
    Streamed results;
    ASSERT_TRUE(q.results_page(filter({{"accounts", {1}}}), 0, std::nullopt, keep(results)).has_value());
    ASSERT_EQ(results.rows.size(), 4U);
    // 7000002 and 7000003 are in both files and count two occurrences each, yet give one results
    // row each: six occurrences, four rows.
    const char* counts[] = {"1", "2", "2", "1"};
    for (std::size_t i = 0; i < 4; ++i) {
      const CommittedResultRow& row = results.rows[i];
      EXPECT_EQ(row.occurrence_count_text, counts[i]) << row.transaction_number;
      // The first occurrence supplies the place and the raw columns.
      EXPECT_EQ(row.first_import_id_text, i < 3 ? "1" : "2") << row.transaction_number;
      EXPECT_EQ(row.file_name, i < 3 ? "source-1-first.xlsx" : "source-2-second.xlsx");
    }

    Streamed second;
    // Lists what import 2 contains, including the two transactions that the results rows place in
    // import 1.
    ASSERT_TRUE(q.import_occurrence_rows(2, keep(second)).has_value());
    ASSERT_EQ(second.rows.size(), 3U);
    const char* numbers[] = {"7000002", "7000003", "7000004"};
    const char* classes[] = {"Duplicate", "Duplicate", "New"};
    for (std::size_t i = 0; i < 3; ++i) {
      const CommittedResultRow& row = second.rows[i];
      EXPECT_EQ(row.transaction_number, numbers[i]);
      EXPECT_EQ(row.raw[0], numbers[i]);
      ASSERT_TRUE(row.occurrence);
      EXPECT_EQ(row.occurrence->selected_import_id, 2);
      EXPECT_EQ(row.occurrence->selected_file_name, "source-2-second.xlsx");
      // The record is the place in the queried file: 7000002 is the second row of first.xlsx but
      // the first of second.xlsx, so it shows record 3.
      EXPECT_EQ(row.occurrence->source_record, static_cast<std::int64_t>(3 + i));
      EXPECT_EQ(row.occurrence->occurrence_classification, classes[i]);
      // Beside the row: the import of the transaction's first occurrence.
      EXPECT_EQ(second.beside[i].second, i < 2 ? 1 : 2);
    }
    // An import id that does not exist gives an empty stream and no error.
    Streamed none;
    ASSERT_TRUE(q.import_occurrence_rows(99, keep(none)).has_value());
    EXPECT_TRUE(none.rows.empty());
  });
}

}  // namespace
}  // namespace result_rows_test
}  // namespace tovren::committed
