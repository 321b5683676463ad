// The phone-rule step over a scratch database: every staged phone value of
// the statement rows and of the contact cards gets the state, reason and key
// of the running rule set (its key projection included); a row without phone
// values is not touched; cancellation and an engine failure end the step.
// Also the unit counter of the analysis context.
#include "application/import/analysis/phone_rules.h"

#include <gtest/gtest.h>

#include <vector>

#include "application/import/analysis/analysis_context.h"
#include "base/sqlite_query.h"
#include "domain/interpretation/statement_row.h"
#include "infrastructure/staging/attempt_dir.h"
#include "infrastructure/staging/row_sink.h"
#include "infrastructure/staging/scratch_database.h"
#include "platform/file_system.h"
#include "temp_dir.h"

namespace tovren::analysis::test {
namespace {

// The built-in rules with a key projection that swaps the last two digits.
class SwappingRules final : public domain::RuleSet {
 public:
  std::string_view rule_version() const override { return base().rule_version(); }
  Sha256Digest matching_fingerprint() const override { return base().matching_fingerprint(); }
  domain::PhoneEvaluation evaluate_phone(std::string_view raw) const override { return base().evaluate_phone(raw); }
  std::optional<std::size_t> matching_field(domain::TransactionType type) const override {
    return base().matching_field(type);
  }
  // Projects a key by swapping characters 8 and 9 of its text, so 0521234567 becomes 0521234576.
  // The built-in evaluation alone never yields that swapped form for the same number, which shows
  // whether the step went through matching_key or stored the evaluated key directly.
  domain::NormalizedPhoneKey matching_key(const domain::NormalizedPhoneKey& key) const override {
    std::string text(key.text());
    std::swap(text[8], text[9]);
    // The swapped text has to parse as a key again; value() relies on that. Only the two trailing
    // digits move, so the length and the leading digits stay as they were.
    return domain::parse_phone_key(text).value();
  }
  const domain::RuleComponentVersions& component_versions() const override { return base().component_versions(); }

 private:
  // Everything except matching_key forwards here, so state and reason must come out exactly as the
  // built-in rules give them.
  static const domain::RuleSet& base() { return domain::built_in_rule_set(); }
};

// Gives each test its own scratch database: SetUp creates it, stage() fills it through the row
// sink, and phones() reads the result back as comparable strings.
class PhoneRulesTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so db_ is engaged whenever a test calls
  // c() or stage().
  void SetUp() override {
    root_ = temp_ / "staging";
    std::filesystem::create_directory(root_);
    // create_directory leaves the mode to the process umask; this sets the directory to owner-only
    // access whatever the umask is.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all);
    staging::AttemptId id{};
    id.fill(3);
    auto dir = staging::create_attempt_dir(platform::real_file_system(), root_, id, staging::WorkspaceBinding{});
    ASSERT_TRUE(dir.has_value());
    // The attempt directory is moved into the scratch database, so dir must not be used
    // afterwards.
    auto db = staging::create_scratch_db(std::move(*dir), root_);
    ASSERT_TRUE(db.has_value());
    db_.emplace(std::move(*db));
  }

  sqlite::Connection& c() { return *db_->connection(); }

  // Stages and commits one statement row. The texts o, p, z and ae become phone columns 0 to 3 in
  // that order, and an empty text leaves no phone row. A failed ASSERT returns from this helper
  // only; the calling test goes on.
  void stage(std::uint32_t row_number, std::string o, std::string p, std::string z, std::string ae) {
    domain::interpretation::StatementRow row;
    row.row_number = row_number;
    namespace col = domain::interpretation::column;
    // The number is derived from the row number, so rows staged by separate calls do not share
    // one.
    row.cells[col::A] = "T" + std::to_string(row_number);
    row.cells[col::B] = "05/03/2024 09:07";
    row.cells[col::C] = "Pay to merchant";
    row.cells[col::D] = "ACC-1";
    row.cells[col::E] = "1.00";
    row.cells[col::G] = "ILS";
    row.cells[col::O] = std::move(o);
    row.cells[col::P] = std::move(p);
    row.cells[col::Z] = std::move(z);
    row.cells[col::AE] = std::move(ae);
    staging::SinkState state(*db_);
    staging::SinkContext context;
    // The context keeps a plain pointer, so state has to outlive it.
    context.state = &state;
    context.rules = &domain::built_in_rule_set();
    staging::SheetRowStats stats;
    ASSERT_TRUE(staging::stage_statement_row(context, row, stats).has_value());
    ASSERT_TRUE(staging::commit_row_sink(state).has_value());
  }

  // (row, column, state, reason, key or "-") of every transaction phone.
  std::vector<std::string> phones() {
    // Joining with NULL makes the whole SQL string NULL, hence the coalesce for phones without a
    // key. The ordering is textual: row 10 would sort before row 2, which the single-digit rows
    // used here avoid.
    auto rows =
        sqlite::query_rows(c(),
                           "SELECT source_row || ' ' || phone_column || ' ' || state || ' ' || reason || ' ' || "
                           "coalesce(normalized_key, '-') FROM transaction_phones ORDER BY 1");
    std::vector<std::string> out;
    for (const auto& r : rows.value()) out.push_back(std::get<std::string>(r[0]));
    return out;
  }

  tovren::testing::TempDir temp_;
  std::filesystem::path root_;
  // Declared after temp_, so it is destroyed first and the database is gone before the directory
  // it lives under.
  std::optional<staging::ScratchDb> db_;
};

TEST_F(PhoneRulesTest, EveryStagedPhoneGetsTheRunningRules) {
  stage(2, "0521234567", "+972521234568", "12", "abc");
  stage(3, "", "", "", "");  // no phone values: no rows
  ASSERT_TRUE(
      c().exec("INSERT INTO contact_cards VALUES(1, 1, 0, NULL, 'Ann', 'ann', zeroblob(32));"
               "INSERT INTO card_properties (property_id, card_ordinal, property_ordinal, logical_line_raw, "
               "name_raw, parameters_raw, decoded_value, recognized_name) VALUES"
               "(1, 1, 1, 'TEL:052-1234569', 'TEL', '', '052-1234569', 'TEL'),"
               "(2, 1, 2, 'TEL:', 'TEL', '', '', 'TEL');"
               "INSERT INTO card_phone_entries (card_ordinal, property_ordinal, source_order, raw_value, "
               "parameters_raw, state, reason) VALUES(1, 1, 1, '052-1234569', '', 1, 1),"
               "(1, 2, 2, '', '', 1, 1);"));
  // Whatever staging wrote is replaced.
  ASSERT_TRUE(c().exec("UPDATE transaction_phones SET state = 1, reason = 4, normalized_key = NULL;"));

  SwappingRules rules;
  AnalysisContext context({}, {});
  ASSERT_TRUE(classify_phone_rules(c(), rules, context).has_value());
  const auto& builtin = domain::built_in_rule_set();
  // Builds the string phones() should return for one value: state and reason from the built-in
  // evaluation, and the key passed through the swap. A value without a key gives "-", as the
  // coalesce in the query does.
  const auto expect_row = [&](std::uint32_t row, int column, std::string_view raw) {
    const domain::PhoneEvaluation e = builtin.evaluate_phone(raw);
    return std::to_string(row) + " " + std::to_string(column) + " " + std::to_string(static_cast<int>(e.state)) + " " +
           std::to_string(static_cast<int>(e.reason)) + " " +
           (e.key ? std::string(rules.matching_key(*e.key).text()) : std::string("-"));
  };
  EXPECT_EQ(phones(), (std::vector<std::string>{expect_row(2, 0, "0521234567"), expect_row(2, 1, "+972521234568"),
                                                expect_row(2, 2, "12"), expect_row(2, 3, "abc")}));
  // A literal check beside the computed ones, so an error shared by expect_row and the step would
  // still show: row 2, column 0, state 0, reason 0, swapped key.
  EXPECT_EQ(phones()[0], "2 0 0 0 0521234576");
  EXPECT_EQ(sqlite::query_text(c(),
                               "SELECT state || ' ' || coalesce(normalized_key, '-') FROM card_phone_entries "
                               "ORDER BY property_ordinal LIMIT 1")
                .value(),
            "0 0521234596");
  EXPECT_EQ(sqlite::query_text(c(), "SELECT state || ' ' || reason FROM card_phone_entries WHERE property_ordinal = 2")
                .value(),
            "1 1");
  // Four phones of row 2 plus two card entries, the empty TEL included; row 3 adds nothing.
  EXPECT_EQ(context.units.load(), 6U);  // one unit per phone value
}

TEST_F(PhoneRulesTest, CancellationAndFailuresEndTheStep) {
  stage(2, "0521234567", "0521234567", "", "");
  // The callback asks to stop from its very first call.
  AnalysisContext cancelled([] { return true; }, {});
  auto stopped = classify_phone_rules(c(), domain::built_in_rule_set(), cancelled);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, AnalysisError::Kind::Cancelled);

  // A value the schema refuses (here: a trigger) is a scratch failure; the
  // stored key of one phone is stale, so the step must write it (a row that
  // already holds its evaluation is not written again).
  ASSERT_TRUE(c().exec("UPDATE transaction_phones SET normalized_key = '0529999999' WHERE phone_column = 0;"));
  // Installed after the stale key is written, since the trigger would refuse that UPDATE too.
  ASSERT_TRUE(
      c().exec("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON transaction_phones BEGIN "
               "SELECT RAISE(ABORT, 'no'); END;"));
  // A fresh context without a cancel callback, so the only thing that can end this run is the
  // trigger.
  AnalysisContext context({}, {});
  auto failed = classify_phone_rules(c(), domain::built_in_rule_set(), context);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, AnalysisError::Kind::Scratch);
}

TEST(AnalysisTick, ReportsEvery256UnitsAndSaturates) {
  std::vector<std::uint64_t> reports;
  int asked = 0;
  // True on call 600 alone. As the loop below keeps just the last answer, this shows that each
  // tick asks, not only the ticks that report.
  AnalysisContext context([&] { return ++asked == 600; },
                          [&](std::uint8_t stage, std::uint64_t done, std::uint8_t unit, std::uint64_t total) {
                            EXPECT_EQ(stage, 1);
                            EXPECT_EQ(unit, 0);
                            EXPECT_EQ(total, 0U);
                            reports.push_back(done);
                          });
  bool cancelled = false;
  for (int i = 0; i < 600; ++i) cancelled = analysis_tick(context);
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(asked, 600);
  EXPECT_EQ(reports, (std::vector<std::uint64_t>{256, 512}));
  // 600 is no multiple of 256, so the 88 units after the report at 512 are announced only by this
  // explicit call.
  context.report_units();
  EXPECT_EQ(reports.back(), 600U);

  // At the largest 64-bit value a plain increment would wrap to 0; the tick must leave the counter
  // where it is.
  context.units.store(~std::uint64_t{0});
  (void)analysis_tick(context);
  EXPECT_EQ(context.units.load(), ~std::uint64_t{0});
}

TEST(AnalysisOutcome, EveryFailureKindHasItsCode) {
  using domain::FindingCode;
  // A finding error carries the code of its finding. Workspace storage and scratch errors share
  // INTERNAL_ERROR, so the code alone does not tell them apart.
  const std::vector<std::pair<AnalysisError, std::string>> cases = {
      {AnalysisError::of_finding(FindingCode::MultipleAccountsInFile), "MULTIPLE_ACCOUNTS_IN_FILE"},
      {AnalysisError::of_finding(FindingCode::PersistenceFailure), "PERSISTENCE_FAILURE"},
      {AnalysisError::workspace(committed::WorkspaceReadError::storage()), "INTERNAL_ERROR"},
      {AnalysisError::cancelled(), "IMPORT_CANCELLED"},
      {AnalysisError::scratch(), "INTERNAL_ERROR"},
      {AnalysisError::account_choice_required(), "ACCOUNT_CHOICE_REQUIRED"},
  };
  for (const auto& [error, code] : cases) {
    const staging::AttemptFailure failure = attempt_failure_of(error);
    EXPECT_EQ(failure.code, code);
    // The flag is set for the two finding errors and clear for the other four.
    EXPECT_EQ(failure.finding, error.kind == AnalysisError::Kind::Finding) << code;
  }
}

}  // namespace
}  // namespace tovren::analysis::test
