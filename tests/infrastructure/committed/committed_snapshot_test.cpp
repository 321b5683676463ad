// The committed snapshot's operations over a workspace whose data came
// through the import road (a contact file, then the statements of ACC-1 and
// ACC-2): the statement imports and the scope of an import export, the
// binding and identity, the filter check, the stale scope and the counts by
// status, section and operational bucket (with a review, a resolved conflict,
// and match states gone stale), the date bounds to the minute and every
// search kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <vector>
#include <nlohmann/json.hpp>

#include "app/leased_read.h"
#include "base/hex.h"
#include "domain/committed_filter.h"
#include "domain/rule_set.h"
#include "imported_workspace.h"
#include "infrastructure/committed/browse.h"
#include "infrastructure/committed/snapshot_freshness.h"

namespace tovren::committed {
namespace committed_snapshot_test {
namespace {

using Json = nlohmann::ordered_json;
using tovren::testing::StandardWorkspace;

// A "Pay to merchant" credit whose only phone is column O, as the fixture's
// statement writer commits it.
tovren::testing::StatementRaw merchant(std::string number, std::string raw_o, std::string account) {
  tovren::testing::StatementRaw raw = tovren::testing::merchant_row(std::move(number), std::move(raw_o), std::move(account));
  raw[15].clear();  // P
  raw[25].clear();  // Z
  raw[30].clear();  // AE
  return raw;
}

class CommittedSnapshotOperations : public tovren::testing::ImportedWorkspaceFixture {
 protected:
  // `body` with the queries of one snapshot of the session whose matching
  // state is taken as current, or as not current.
  // `settle` false reads every statement's freshness itself.
  void queries(const std::function<void(CommittedQueries&)>& body, bool matching_current = true, bool settle = true) {
    browse([&](CommittedBrowse& b) { body(b); }, matching_current, settle);
  }
  // `walked_offset`: from where a page's window is chosen by the walk.
  // `derived`: the snapshot reads the committed views' derived state (else
  // every statement works the freshness out itself).
  void browse(const std::function<void(CommittedBrowse&)>& body, bool matching_current = true, bool settle = true,
              std::int64_t walked_offset = 20000, bool derived = true) {
    auto done = app::run_leased_read(ticket(), "READ_FAILED", [&](database::ReadSnapshot& read)
                                                                  -> std::expected<void, std::string> {
      CommittedSnapshot snapshot(read, fingerprint_, matching_current,
                                 rule_freshness_predicate(domain::built_in_rule_set()));
      snapshot.set_settling(settle);
      snapshot.set_reads_view_state(derived);
      snapshot.set_walked_window_offset(walked_offset);
      CommittedBrowse q(snapshot);
      body(q);
      return {};
    });
    ASSERT_TRUE(done.has_value()) << done.error();
  }

  domain::CommittedFilter filter(Json json) {
    auto parsed = domain::FilterDefinition::parse(json);
    EXPECT_TRUE(parsed.has_value()) << json.dump();
    return parsed ? *parsed : domain::CommittedFilter{};
  }
  // The filter of one account with `more` members.
  domain::CommittedFilter on(const std::string& account, Json more = Json::object()) {
    more["accounts"] = Json::array({account_id_of(account)});
    return filter(std::move(more));
  }

  std::uint64_t count_of(const domain::CommittedFilter& f) {
    std::uint64_t n = 0;
    queries([&](CommittedQueries& q) {
      auto got = q.results_count(f);
      ASSERT_TRUE(got.has_value()) << got.error().code;
      n = *got;
    });
    return n;
  }
  StatusBucketCounts statuses_of(const domain::CommittedFilter& f, bool matching_current = true) {
    StatusBucketCounts out;
    queries(
        [&](CommittedQueries& q) {
          auto got = q.status_bucket_counts(f);
          ASSERT_TRUE(got.has_value()) << got.error().code;
          out = *got;
        },
        matching_current);
    return out;
  }
  OperationalBucketCounts buckets_of(const domain::CommittedFilter& f, bool matching_current = true) {
    OperationalBucketCounts out;
    queries(
        [&](CommittedQueries& q) {
          auto got = q.operational_bucket_counts(f);
          ASSERT_TRUE(got.has_value()) << got.error().code;
          out = *got;
        },
        matching_current);
    return out;
  }
  bool stale_of(const domain::CommittedFilter& f, bool matching_current = true) {
    bool out = false;
    queries(
        [&](CommittedQueries& q) {
          auto got = q.has_stale_results(f);
          ASSERT_TRUE(got.has_value()) << got.error().code;
          out = *got;
        },
        matching_current);
    return out;
  }
  std::string check_of(const domain::CommittedFilter& f) {
    std::string out;
    queries([&](CommittedQueries& q) {
      auto got = q.check_results_filter(f);
      out = got ? "ok" : got.error().code;
    });
    return out;
  }

  const Sha256Digest fingerprint_ = domain::built_in_rule_set().matching_fingerprint();
};

TEST_F(CommittedSnapshotOperations, StatementImportsScopeBindingAndIdentity) {
  queries([&](CommittedQueries& q) {
    const auto latest = q.latest_statement_import();
    ASSERT_TRUE(latest && latest->has_value());
    EXPECT_EQ((*latest)->import_id, 3);
    EXPECT_EQ((*latest)->filename, "source-3-statement-acc2.xlsx");
    EXPECT_EQ((*latest)->committed_at.size(), 29U);
    const auto first = q.statement_import(2);
    ASSERT_TRUE(first && first->has_value());
    EXPECT_EQ((*first)->filename, "source-2-statement-acc1.xlsx");
    // The contact import is no statement import, and 99 no import at all.
    EXPECT_FALSE(q.statement_import(1).value());
    EXPECT_FALSE(q.statement_import(99).value());

    const auto revision = q.workspace_state();
    ASSERT_TRUE(revision.has_value());
    const auto scope = q.import_scope(2);
    ASSERT_TRUE(scope.has_value()) << scope.error().code;
    EXPECT_EQ(scope->scope_kind, "ImportOccurrences");
    EXPECT_EQ(scope->source_kind, "TransactionsXlsx");
    EXPECT_EQ(scope->file_name, "source-2-statement-acc1.xlsx");
    EXPECT_EQ(scope->revision, std::to_string(*revision));
    EXPECT_EQ(scope->counts, (ImportScopeCounts{6, 0, 0, 0, 6, 6}));
    EXPECT_FALSE(scope->has_stale);
    EXPECT_EQ(scope->max_data_rows, 1'048'574U);
    EXPECT_FALSE(scope->row_limit_exceeded);
    EXPECT_EQ(q.import_scope(1).error().code, "EXPORT_IMPORT_KIND_UNSUPPORTED");
    EXPECT_EQ(q.import_scope(99).error().code, "NOT_FOUND");

    EXPECT_EQ(q.workspace_binding(account_id_of("ACC-1"), std::nullopt),
              durability::WorkspaceBinding(durability::AccountBinding{"ACC-1"}));
    const auto token = q.workspace_binding(std::nullopt, 2);
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(std::get<durability::ImportBinding>(*token).confirmation_token.size(), 32U);
    EXPECT_EQ(q.workspace_binding(999, std::nullopt).error().code, "PERSISTENCE_UNAVAILABLE");
    EXPECT_EQ(q.workspace_binding(std::nullopt, std::nullopt).error().code, "PERSISTENCE_UNAVAILABLE");

    const auto identity = q.snapshot_identity();
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->rule_version, "v2-reviewed");
    EXPECT_EQ(identity->matching_fingerprint, hex_upper(fingerprint_));
    EXPECT_EQ(identity->classified_fingerprint, hex_upper(fingerprint_));
    EXPECT_EQ(identity->revision, *revision);
  });
  // Without a current matching state every non-empty occurrence of the
  // import counts as stale.
  queries([&](CommittedQueries& q) { EXPECT_TRUE(q.import_scope(2)->has_stale); }, false);

  // A voided import is gone from the statement imports and from the filter.
  write("INSERT INTO import_void VALUES(3,'2024-03-08T10:00:00.000+02:00',2,0,0,0);"
        "UPDATE workspace_state SET preview_revision=preview_revision+1 WHERE singleton=1;");
  queries([&](CommittedQueries& q) {
    EXPECT_EQ((*q.latest_statement_import())->import_id, 2);
    EXPECT_FALSE(q.statement_import(3).value());
    EXPECT_EQ(q.import_scope(3).error().code, "NOT_FOUND");
  });
  EXPECT_EQ(check_of(filter(Json{{"statement_import", 3}})), "INVALID_FILTER");
}

TEST_F(CommittedSnapshotOperations, TheFilterCheckRefusesWhatDoesNotExist) {
  const std::pair<Json, std::string> cases[] = {
      {Json{{"accounts", {account_id_of("ACC-1"), account_id_of("ACC-2")}}, {"statement_import", 2}}, "ok"},
      {Json{{"introducing_import", 1}}, "ok"},  // any active import
      {Json{{"statement_import", 1}}, "INVALID_FILTER"},  // a contact import
      {Json{{"statement_import", 99}}, "INVALID_FILTER"},
      {Json{{"accounts", {account_id_of("ACC-1"), 999}}}, "INVALID_FILTER"},
      {Json{{"introducing_import", 99}}, "INVALID_FILTER"},
  };
  for (const auto& [json, expected] : cases) EXPECT_EQ(check_of(filter(json)), expected) << json.dump();
}

// ACC-1: 4000001 Matched, 4000002 Conflict (Unresolved), 4000003 Unmatched,
// 4000004 NotMatchable, 4000005 NotApplicable (credits), 4000006 a Matched
// debit.
TEST_F(CommittedSnapshotOperations, StatusBucketsIgnoreTheStatusesButNotTheRest) {
  const StatusBucketCounts acc1{6, 2, 1, 1, 1, 0, 0, 1, 1};
  EXPECT_EQ(statuses_of(on("ACC-1")), acc1);
  EXPECT_EQ(statuses_of(on("ACC-1", Json{{"statuses", {"Unmatched"}}, {"conflict_states", {"Resolved"}}})), acc1);
  EXPECT_EQ(statuses_of(on("ACC-1", Json{{"section", "Matching"}})), (StatusBucketCounts{5, 1, 1, 1, 1, 0, 0, 1, 1}));
  EXPECT_EQ(statuses_of(on("ACC-1", Json{{"section", "Outgoing"}})), (StatusBucketCounts{1, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(statuses_of(on("ACC-1", Json{{"review_states", {"Approved"}}})), StatusBucketCounts{});
  EXPECT_EQ(statuses_of(on("ACC-2")), (StatusBucketCounts{2, 1, 0, 0, 0, 0, 0, 0, 1}));

  EXPECT_EQ(count_of(on("ACC-1")), 6U);
  EXPECT_EQ(count_of(on("ACC-1", Json{{"statuses", {"Unmatched"}}})), 1U);
  EXPECT_EQ(count_of(on("ACC-1", Json{{"statuses", {"Unmatched"}}, {"section", "Outgoing"}})), 0U);
  EXPECT_EQ(count_of(on("ACC-1", Json{{"section", "InstantSale"}})), 0U);
  EXPECT_EQ(count_of(on("ACC-1", Json{{"types", {"Administration"}}})), 1U);
  EXPECT_EQ(count_of(on("ACC-1", Json{{"directions", {tovren::testing::kDebitText}}})), 1U);
  EXPECT_EQ(count_of(on("ACC-1", Json{{"statement_import", 2}})), 6U);
  EXPECT_EQ(count_of(on("ACC-1", Json{{"introducing_import", 3}})), 0U);
  EXPECT_EQ(count_of(filter(Json::object())), 8U);

  queries([&](CommittedQueries& q) {
    const domain::CommittedFilter both = filter(Json{{"accounts", {account_id_of("ACC-1"), account_id_of("ACC-2")}}});
    EXPECT_EQ(q.account_results_count(both, account_id_of("ACC-2")), 2U);
    EXPECT_EQ(q.account_results_count(on("ACC-1"), account_id_of("ACC-2")), 0U);
  });

  // An approved unmatched credit is a completed instant sale: it leaves the
  // matching section and the awaiting bucket.
  EXPECT_EQ(buckets_of(on("ACC-1")), (OperationalBucketCounts{6, 2, 0, 1, 0, 2, 1, 1, 1, 0}));
  review_instant_sale("4000003", "Approved");
  EXPECT_EQ(count_of(on("ACC-1", Json{{"section", "InstantSale"}})), 1U);
  EXPECT_EQ(count_of(on("ACC-1", Json{{"section", "Matching"}})), 4U);
  EXPECT_EQ(statuses_of(on("ACC-1", Json{{"review_states", {"Approved"}}})),
            (StatusBucketCounts{1, 0, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(buckets_of(on("ACC-1")), (OperationalBucketCounts{6, 2, 0, 1, 1, 3, 0, 1, 1, 0}));

  // Without a current matching state nothing is current: every row is
  // not_current and no instant sale is completed; the status counts do not
  // look at freshness, except through the sections.
  EXPECT_EQ(buckets_of(on("ACC-1"), false), (OperationalBucketCounts{6, 0, 0, 0, 0, 0, 0, 0, 0, 6}));
  EXPECT_EQ(statuses_of(on("ACC-1"), false), (StatusBucketCounts{6, 2, 1, 1, 1, 0, 0, 1, 1}));
  EXPECT_EQ(statuses_of(on("ACC-1", Json{{"section", "Matching"}}), false).all, 5U);
  EXPECT_EQ(statuses_of(on("ACC-1", Json{{"section", "InstantSale"}}), false).all, 0U);
  EXPECT_TRUE(stale_of(on("ACC-1"), false));
  EXPECT_FALSE(stale_of(on("ACC-1", Json{{"search", {{"kind", "transaction_exact"}, {"term", "nothing"}}}}), false));
}

TEST_F(CommittedSnapshotOperations, AResolvedConflictCountsAsMatchedAndStaleStatesShowInTheBaseScope) {
  EXPECT_FALSE(stale_of(on("ACC-1")));
  // A decision for the shared key, then a new statement matching it on ACC-3:
  // its conflict is resolved. The key's new generation leaves 4000002's
  // stored result behind: ACC-1 now holds a stale match state.
  activate_resolution(std::string(StandardWorkspace::kSharedKey), contact_id_of("Dana"));
  commit_statement({merchant("6000001", std::string(StandardWorkspace::kSharedKey), "ACC-3"),
                    merchant("6000002", "ab12", "ACC-3")},
                   tovren::testing::source_file(0x61));
  EXPECT_EQ(statuses_of(on("ACC-3")), (StatusBucketCounts{2, 1, 0, 0, 0, 0, 1, 1, 0}));
  EXPECT_EQ(buckets_of(on("ACC-3")).resolved_by_decision, 1U);
  EXPECT_FALSE(stale_of(on("ACC-3")));

  EXPECT_TRUE(stale_of(on("ACC-1")));
  EXPECT_FALSE(stale_of(on("ACC-1", Json{{"section", "Outgoing"}})));  // the debit is current
  EXPECT_TRUE(stale_of(on("ACC-1", Json{{"statuses", {"Matched"}}})));          // statuses are not in the scope
  EXPECT_TRUE(stale_of(on("ACC-1", Json{{"search", {{"kind", "contact_prefix"}, {"term", "Amal"}}}})));
  EXPECT_FALSE(stale_of(on("ACC-1", Json{{"search", {{"kind", "transaction_exact"}, {"term", "4000001"}}}})));
  EXPECT_FALSE(stale_of(on("ACC-2")));
  EXPECT_EQ(buckets_of(on("ACC-1")).not_current, 1U);
}

TEST_F(CommittedSnapshotOperations, DateBoundsAreInclusiveToTheMinute) {
  tovren::testing::StatementRaw late = tovren::testing::plain_statement_raw("7000001", "ACC-4");
  late[1] = "05/03/2024 23:59";
  tovren::testing::StatementRaw midnight = tovren::testing::plain_statement_raw("7000002", "ACC-4");
  midnight[1] = "06/03/2024 00:00";
  tovren::testing::StatementRaw morning = tovren::testing::plain_statement_raw("7000003", "ACC-4");
  morning[1] = "01/03/2024 10:06";
  commit_statement({late, midnight, morning}, tovren::testing::source_file(0x71));
  const std::pair<Json, std::uint64_t> cases[] = {
      {Json{{"to", "05/03/2024 23:59"}}, 2},
      {Json{{"from", "06/03/2024 00:00"}}, 1},
      {Json{{"from", "05/03/2024 23:59"}, {"to", "06/03/2024 00:00"}}, 2},
      {Json{{"from", "05/03/2024 23:59"}, {"to", "05/03/2024 23:59"}}, 1},
      {Json{{"to", "01/03/2024 10:05"}}, 0},
      {Json{{"to", "01/03/2024 10:06"}}, 1},
      {Json{{"from", "06/03/2024 00:01"}}, 0},
  };
  for (const auto& [json, expected] : cases) EXPECT_EQ(count_of(on("ACC-4", json)), expected) << json.dump();
}

TEST_F(CommittedSnapshotOperations, EverySearchKindSelectsItsTransactions) {
  commit_statement({merchant("6000002", "ab12", "ACC-3"),
                    merchant("6000003", "٠٥٤٤٤٤٤٤٤٤x", "ACC-3")},
                   tovren::testing::source_file(0x62));
  const auto search = [&](std::string_view kind, std::string_view term, const std::string& account = "ACC-1") {
    return count_of(on(account, Json{{"search", {{"kind", kind}, {"term", term}}}}));
  };
  EXPECT_EQ(search("transaction_exact", "4000003"), 1U);
  EXPECT_EQ(search("transaction_exact", "400000"), 0U);
  EXPECT_EQ(search("transaction_prefix", "40000"), 6U);
  EXPECT_EQ(search("transaction_prefix", "5000"), 0U);
  EXPECT_EQ(search("phone_key_exact", "052-111 1111"), 1U);
  EXPECT_EQ(search("phone_key_exact", "+972 52 222 2222"), 1U);
  EXPECT_EQ(search("raw_phone_contains", "2222"), 1U);
  // Fewer than four digits are no phone: the raw bytes of the merchant rows'
  // column O.
  EXPECT_EQ(search("raw_phone_contains", "05"), 4U);
  // A term that is no phone searches the bytes of column O.
  EXPECT_EQ(search("raw_phone_contains", "ab1", "ACC-3"), 1U);
  // The folded raw phone: Arabic-Indic digits match their ASCII digits (the
  // phone has no key to match by).
  EXPECT_EQ(search("raw_phone_contains", "4444444", "ACC-3"), 1U);
  EXPECT_EQ(search("raw_phone_contains", "4444444"), 1U);  // 4000003's key
  EXPECT_EQ(search("contact_prefix", "Ama"), 1U);
  EXPECT_EQ(search("contact_prefix", "Dan"), 1U);          // the debit
  EXPECT_EQ(search("contact_prefix", "Bas"), 0U);          // 4000002's conflict attributes nobody
  EXPECT_EQ(search("contact_prefix", "0522 222"), 1U);     // by phone
  EXPECT_EQ(search("contact_prefix", "ama"), 0U);          // bytes, no case folding
}

TEST_F(CommittedSnapshotOperations, ResultsPageWindowAppendsLimitThenOffset) {
  queries([&](CommittedQueries& q) {
    const domain::CommittedFilter f = on("ACC-1", Json{{"sort", "amount_descending"}});
    const auto window = q.results_page_query(f, 5, std::nullopt);
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->limit, "?3");
    EXPECT_EQ(window->offset, "?4");
    EXPECT_EQ(window->conditions.parameters[2], SqlValue(std::int64_t{-1}));
    EXPECT_EQ(window->conditions.parameters[3], SqlValue(std::int64_t{5}));
    EXPECT_EQ(window->order_by, results_order_by(domain::ResultsSort::AmountDescending));
    EXPECT_EQ(q.results_page_query(f, 0, 20)->conditions.parameters[2], SqlValue(std::int64_t{20}));
    EXPECT_EQ(q.results_page_query(f, -1, 20).error().code, "INVALID_PAGE");
  });
}

TEST_F(CommittedSnapshotOperations, AVoidedImportTakesItsOwnTransactionsOutOfEveryCount) {
  const std::uint64_t acc1 = count_of(on("ACC-1"));
  const StatusBucketCounts acc1_statuses = statuses_of(on("ACC-1"));
  ASSERT_EQ(count_of(on("ACC-2")), 2U);
  write("INSERT INTO import_void VALUES(3,'2024-03-08T10:00:00.000+02:00',2,0,0,0);"
        "UPDATE workspace_state SET preview_revision=preview_revision+1 WHERE singleton=1;");
  EXPECT_EQ(count_of(on("ACC-2")), 0U);
  EXPECT_EQ(statuses_of(on("ACC-2")), (StatusBucketCounts{0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(buckets_of(on("ACC-2")).total, 0U);
  // Nothing of the account is left to be stale, even without a current
  // matching state.
  EXPECT_FALSE(stale_of(on("ACC-2"), false));
  EXPECT_TRUE(stale_of(on("ACC-1"), false));
  EXPECT_EQ(count_of(on("ACC-1")), acc1);
  EXPECT_EQ(statuses_of(on("ACC-1")), acc1_statuses);
}

// Everything the results reads of one snapshot answer for a filter, read in
// this order, so that the first read settles the snapshot's freshness.
struct ResultsAnswers {
  std::expected<bool, ViewError> stale;
  std::expected<std::uint64_t, ViewError> count;
  std::expected<StatusBucketCounts, ViewError> statuses;
  std::expected<OperationalBucketCounts, ViewError> buckets;
  // The status counts' one pass, and its four counts read one by one.
  std::expected<StatusCountsPass, ViewError> pass;
  std::expected<StatusCountsPass, ViewError> pass_parts;
  std::vector<std::vector<CommittedResultRow>> pages;
  std::vector<SummaryRow> summary;
  std::vector<FinancialRow> financial;
  std::expected<std::uint64_t, ViewError> second_account_count;
  std::expected<std::uint64_t, ViewError> every_account_count;
  std::expected<bool, ViewError> every_account_stale;
  std::expected<ImportScope, ViewError> import_scope;
  bool operator==(const ResultsAnswers&) const = default;
};

TEST_F(CommittedSnapshotOperations, SettledFreshnessAnswersExactlyAsEveryStatementWorkingItOut) {
  // Mixed freshness: a resolved conflict on ACC-3 leaves one of ACC-1's
  // results stale; a review makes a completed instant sale.
  activate_resolution(std::string(StandardWorkspace::kSharedKey), contact_id_of("Dana"));
  commit_statement({merchant("6000001", std::string(StandardWorkspace::kSharedKey), "ACC-3"),
                    merchant("6000002", "ab12", "ACC-3"), merchant("6000003", "٠٥٤٤٤٤٤٤٤٤x", "ACC-3")},
                   tovren::testing::source_file(0x63));
  review_instant_sale("4000003", "Approved");
  ASSERT_TRUE(stale_of(on("ACC-1")));

  const std::int64_t acc1 = account_id_of("ACC-1");
  const std::int64_t acc3 = account_id_of("ACC-3");
  const auto read_all = [&](const domain::CommittedFilter& f, bool matching_current, bool settle,
                            std::int64_t walked_offset = 20000, bool derived = false) {
    ResultsAnswers out;
    browse(
        [&](CommittedBrowse& q) {
          out.stale = q.has_stale_results(f);
          out.count = q.results_count(f);
          out.statuses = q.status_bucket_counts(f);
          out.buckets = q.operational_bucket_counts(f);
          out.pass = q.status_counts_pass(f);
          out.pass_parts = [&]() -> std::expected<StatusCountsPass, ViewError> {
            StatusCountsPass parts;
            domain::CommittedFilter section = f;
            auto all = q.status_bucket_counts(section);
            if (!all) return std::unexpected(all.error());
            parts.counts = *all;
            section.section = domain::ResultsSection::Matching;
            auto matching = q.status_bucket_counts(section);
            if (!matching) return std::unexpected(matching.error());
            parts.matching = *matching;
            section.section = domain::ResultsSection::Outgoing;
            auto outgoing = q.results_count(section);
            if (!outgoing) return std::unexpected(outgoing.error());
            parts.outgoing = *outgoing;
            section.section = domain::ResultsSection::InstantSale;
            auto instant_sale = q.results_count(section);
            if (!instant_sale) return std::unexpected(instant_sale.error());
            parts.instant_sale = *instant_sale;
            return parts;
          }();
          for (const auto& [offset, limit] : {std::pair<std::int64_t, std::int64_t>{0, 200}, {1, 2}, {3, 200}, {50, 5}}) {
            std::vector<CommittedResultRow> rows;
            auto page = q.results_page(f, offset, limit,
                                       [&](CommittedResultRow&& row, std::int64_t, std::int64_t)
                                           -> std::expected<RowFlow, ViewError> {
                                         rows.push_back(std::move(row));
                                         return RowFlow::Continue;
                                       });
            EXPECT_TRUE(page.has_value());
            out.pages.push_back(std::move(rows));
          }
          EXPECT_TRUE(q.summary_result_rows(f, [&](const SummaryRow& row) -> std::expected<void, ViewError> {
                         out.summary.push_back(row);
                         return {};
                       }).has_value());
          // The summary's rows come in an order of the read's choosing.
          std::sort(out.summary.begin(), out.summary.end(),
                    [](const SummaryRow& a, const SummaryRow& b) { return a.transaction_id < b.transaction_id; });
          EXPECT_TRUE(q.financial_rows(f, [&](const FinancialRow& row) -> std::expected<void, ViewError> {
                         out.financial.push_back(row);
                         return {};
                       }).has_value());
          out.second_account_count = q.account_results_count(f, acc3);
          out.every_account_count = q.results_count(filter(Json::object()));
          out.every_account_stale = q.has_stale_results(filter(Json::object()));
          out.import_scope = q.import_scope(2);
        },
        matching_current, settle, walked_offset, derived);
    return out;
  };

  const Json cases[] = {
      Json::object(),
      Json{{"accounts", {acc1}}},
      Json{{"accounts", {acc3, acc1}}},
      Json{{"accounts", {acc1}}, {"sort", "amount_descending"}},
      Json{{"accounts", {acc1}}, {"section", "Matching"}},
      Json{{"accounts", {acc1}}, {"section", "InstantSale"}},
      Json{{"accounts", {acc1, acc3}}, {"statuses", {"Matched", "Conflict"}}},
      Json{{"accounts", {acc1}}, {"review_states", {"Approved"}}},
      Json{{"search", {{"kind", "raw_phone_contains"}, {"term", "ab1"}}}},
      Json{{"search", {{"kind", "raw_phone_contains"}, {"term", "4444444"}}}},
      Json{{"accounts", {acc1}}, {"search", {{"kind", "contact_prefix"}, {"term", "Ama"}}}},
      Json{{"search", {{"kind", "phone_key_exact"}, {"term", StandardWorkspace::kSharedKey}}}},
      Json{{"accounts", {acc3}}, {"search", {{"kind", "transaction_prefix"}, {"term", "6000"}}}},
      Json{{"from", "01/03/2024 10:06"}, {"sort", "amount_ascending"}},
      Json{{"accounts", {acc1}}, {"section", "Outgoing"}, {"statuses", {"Unmatched"}}},
      Json{{"accounts", {acc1, acc3}},
           {"statuses", {"Conflict"}},
           {"conflict_states", {"Resolved"}},
           {"search", {{"kind", "raw_phone_contains"}, {"term", "4444444"}}}},
  };
  for (const Json& json : cases) {
    const domain::CommittedFilter f = filter(json);
    for (const bool matching_current : {true, false}) {
      const ResultsAnswers plain = read_all(f, matching_current, false);
      // The derived state answers what every statement working it out does.
      EXPECT_TRUE(read_all(f, matching_current, false, 20000, true) == plain)
          << json.dump() << (matching_current ? " current" : " not current") << " from the derived state";
      // Windows chosen by the sort's index, and by the walk from offset 1.
      for (const std::int64_t walked_offset : {20000, 1}) {
        const ResultsAnswers settled = read_all(f, matching_current, true, walked_offset);
        EXPECT_TRUE(settled == plain) << json.dump() << (matching_current ? " current" : " not current")
                                      << " walked from " << walked_offset;
      }
      ASSERT_TRUE(plain.count.has_value());
      EXPECT_EQ(plain.pages[0].size(), std::min<std::uint64_t>(*plain.count, 200)) << json.dump();
      // The one pass answers what the four counts answer one by one.
      ASSERT_TRUE(plain.pass.has_value()) << json.dump();
      EXPECT_TRUE(plain.pass == plain.pass_parts) << json.dump() << (matching_current ? " current" : " not current");
    }
  }
}

TEST(FreshnessTable, ReadsBackEveryStoredStateAndNothingElse) {
  using Rows = std::vector<std::pair<std::int64_t, std::int64_t>>;
  const Rows dense = {{7, 1}, {3, 0}, {5, 1}};
  const Rows sparse = {{1, 0}, {9'007'199'254'740'991, 1}, {1'000'000'000'000, 1}};
  for (const Rows& rows : {dense, sparse}) {
    const auto table = FreshnessTable::of(rows);
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->size(), rows.size());
    for (const auto& [id, state] : rows) EXPECT_EQ(table->state_of(id), std::optional<int>(static_cast<int>(state)));
    for (const std::int64_t absent : {std::int64_t{0}, std::int64_t{2}, std::int64_t{4}, std::int64_t{8},
                                      std::int64_t{-1}, std::int64_t{999'999'999'999}}) {
      EXPECT_FALSE(table->state_of(absent).has_value()) << absent;
    }
  }
  EXPECT_FALSE(FreshnessTable::of(Rows{{1, 0}, {1, 0}}).has_value());  // a transaction twice
  EXPECT_FALSE(FreshnessTable::of(Rows{{1, 2}}).has_value());          // neither current nor not
  EXPECT_FALSE(FreshnessTable::of(Rows{{4, 1}})->state_of(5).has_value());
  EXPECT_EQ(FreshnessTable::of(Rows{})->size(), 0U);
}

TEST(FreshnessTable, WalksItsIdsUpwardsFromAnyStart) {
  using Rows = std::vector<std::pair<std::int64_t, std::int64_t>>;
  using Id = std::optional<std::int64_t>;
  const Rows dense = {{7, 1}, {3, 0}, {5, 1}, {6, 0}};
  const Rows sparse = {{1, 0}, {9'007'199'254'740'991, 1}, {1'000'000'000'000, 1}};
  for (const Rows& rows : {dense, sparse}) {
    const auto table = FreshnessTable::of(rows);
    ASSERT_TRUE(table.has_value());
    std::vector<std::int64_t> ids;
    for (const auto& row : rows) ids.push_back(row.first);
    std::sort(ids.begin(), ids.end());
    // The walk from nothing meets every id once, in order, then ends.
    std::vector<std::int64_t> walked;
    for (Id at = table->next_after(std::nullopt); at; at = table->next_after(*at)) walked.push_back(*at);
    EXPECT_EQ(walked, ids);
    // From any start, the smallest id above it.
    for (const std::int64_t from : {std::int64_t{-5}, std::int64_t{0}, std::int64_t{1}, std::int64_t{2},
                                    std::int64_t{3}, std::int64_t{4}, std::int64_t{6}, std::int64_t{7},
                                    std::int64_t{8}, std::int64_t{999'999'999'999},
                                    std::int64_t{9'007'199'254'740'991}, std::numeric_limits<std::int64_t>::max(),
                                    std::numeric_limits<std::int64_t>::min()}) {
      const auto above = std::upper_bound(ids.begin(), ids.end(), from);
      EXPECT_EQ(table->next_after(from), above == ids.end() ? Id() : Id(*above)) << from;
    }
  }
  EXPECT_FALSE(FreshnessTable::of(Rows{})->next_after(std::nullopt).has_value());
  EXPECT_FALSE(FreshnessTable::of(Rows{})->next_after(0).has_value());
}

}  // namespace
}  // namespace committed_snapshot_test
}  // namespace tovren::committed
