// The committed snapshot's operations over a workspace whose data came
// through the import road (a contact file, then the statements of ACC-1 and
// ACC-2): the statement imports and the scope of an import export, the
// binding and identity, the filter check, the stale scope and the counts by
// status, section and operational bucket (with a review, a resolved conflict,
// and match states gone stale), the date bounds to the minute and every
// search kind.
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
  void queries(const std::function<void(CommittedQueries&)>& body, bool matching_current = true) {
    auto done = app::run_leased_read(ticket(), "READ_FAILED", [&](database::ReadSnapshot& read)
                                                                  -> std::expected<void, std::string> {
      CommittedSnapshot snapshot(read, fingerprint_, matching_current,
                                 rule_freshness_predicate(domain::built_in_rule_set()));
      CommittedQueries q(snapshot);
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

}  // namespace
}  // namespace committed_snapshot_test
}  // namespace tovren::committed
