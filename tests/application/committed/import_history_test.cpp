// The import history through the committed views port and its view
// commands, and the import void's preview and write transaction, over the
// standard history followed by a second statement of ACC-2 that repeats
// 5000001 (shared with the first ACC-2 import), leaves a row empty and adds
// 5000003: the history page with its filters, order and cursor, an import's
// detail, the filter's argument checks, the void's token, its refusals, what
// it hides, the history once every statement import is voided, and the void
// failed at each step of its write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "application/committed/committed_views.h"
#include "application/committed/import_void.h"
#include "commands/import_history.h"
#include "committed_reader_fixture.h"
#include "domain/rule_set.h"
#include "fault_fs.h"
#include "imported_workspace.h"

namespace tovren::committed_services {
namespace import_history_test {
namespace {

using Json = nlohmann::ordered_json;
using committed::ImportFilter;
using committed::SourceKind;
using domain::PageDefinition;
using tovren::testing::ImportFile;
using tovren::testing::StatementFile;

// The list is built on the first call and kept for the life of the program, so the fixture's
// override can hand out a reference to it. The order matters: the tests expect import ids to
// follow the position in this list, so the appended statement becomes import 4.
const std::vector<ImportFile>& repeated_imports() {
  static const std::vector<ImportFile> files = [] {
    std::vector<ImportFile> out = tovren::testing::standard_imports();
    // The middle row is left at its defaults to stand for an empty row. 5000001 is already held by
    // import 3 and 5000003 by no other import, so this one file gives a duplicate, an empty row
    // and a new transaction.
    out.push_back(StatementFile{"statement-acc2-again.xlsx",
                                {tovren::testing::merchant_row("5000001", "0521111111", "ACC-2"),
                                 tovren::testing::StatementRaw{},
                                 tovren::testing::merchant_row("5000003", "0544444444", "ACC-2")}});
    return out;
  }();
  return files;
}

// `count` times the letter BEH (two bytes each).
std::string arabic_letters(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "\xD8\xA8";
  return text;
}

// Gives "ok" for a success and the error's code otherwise. The check comes first because reading
// error() of a result that holds a value is undefined, so a test can compare codes without knowing
// which way the call went.
std::string code_of(const auto& result) { return result ? std::string("ok") : result.error().code; }

// The import ids are the positions in repeated_imports(), counted from 1. Some tests write them as
// plain numbers (the filter table, the import_id=4 query), so a change to the list's order has to
// be carried into both.
constexpr std::int64_t kContacts = 1, kAcc1 = 2, kAcc2 = 3, kAcc2Again = 4;

// What a void preview counts, read the plain way over the active views of
// the schema.
struct ThroughTheViews {
  // hidden and kept split the import's distinct transactions, so the two add up to their number.
  // Empty rows point to no transaction and are in neither.
  std::int64_t hidden = 0, kept = 0, notes = 0, resolutions = 0;
  // Newest import first, the order the preview's kept_shared_by is compared in.
  std::vector<committed::KeptSharedImport> sharing;
};

// Joins the committed services to the workspace that the base fixture fills from imports(). The
// helpers go through the same port as the tests, while the SQL helpers read the tables and views
// directly, so a result can be held against an answer worked out separately.
class ImportHistoryTest : public tovren::testing::CommittedReaderFixture {
 protected:
  // Chooses the files the workspace is filled from. A derived fixture replaces the list by
  // overriding this again, and then the ids above 3 mean other files.
  const std::vector<ImportFile>& imports() const override { return repeated_imports(); }

  // Declared ahead of views_, which takes a copy of this pointer in its initialiser. Members are
  // initialised in the order they are declared, so swapping the two would hand over a pointer that
  // does not exist yet.
  std::shared_ptr<app::WorkspaceAccessGate> gate_ = std::make_shared<app::WorkspaceAccessGate>();
  CommittedViews views_{gate_, domain::shared_built_in_rule_set()};

  // The number a page is pinned to. It is read from the table each time, so a test has to keep the
  // earlier value itself when it wants to see a write move it.
  std::int64_t revision() { return id_of("SELECT preview_revision FROM workspace_state"); }
  // The three members are the revision, the offset and the limit. With no revision the page is
  // read at the current state and cannot be refused as stale. The default limit of 50 is far above
  // the four or five imports here, so one page holds the whole history.
  static PageDefinition first_page(std::uint32_t limit = 50) { return PageDefinition{std::nullopt, 0, limit}; }

  // Returns the matching ids in page order. The count is compared with the rows as well, which
  // holds just while all matches fit on the first page. A refused filter is recorded as a failure
  // and gives an empty list.
  std::vector<std::int64_t> ids_of(const ImportFilter& filter) {
    auto page = views_.imports_page(ticket(), filter, first_page());
    EXPECT_TRUE(page.has_value()) << code_of(page);
    std::vector<std::int64_t> ids;
    if (page) {
      for (const committed::ImportHistoryRow& row : page->rows) ids.push_back(row.import_id);
      EXPECT_EQ(page->count, static_cast<std::int64_t>(ids.size()));
    }
    return ids;
  }

  // Looks the import up through the unfiltered page, which also lists voided imports, so it works
  // before and after a void. The row is returned by value because the page ends with the call. A
  // missing import records a failure and gives a default row, and the test goes on.
  committed::ImportHistoryRow row_of(std::int64_t import_id) {
    auto page = views_.imports_page(ticket(), ImportFilter{}, first_page());
    EXPECT_TRUE(page.has_value()) << code_of(page);
    if (page) {
      for (const committed::ImportHistoryRow& row : page->rows) {
        if (row.import_id == import_id) return row;
      }
    }
    ADD_FAILURE() << "no history row for import " << import_id;
    return {};
  }

  // The preview's counts of import `id` through the active views.
  ThroughTheViews through_the_views(std::int64_t id) {
    const std::string i = std::to_string(id);
    // members drops the occurrences without a transaction, and hidden keeps the members that no
    // other active import holds. For import 4 the members are 5000001 and 5000003. Import 3 holds
    // the first, so hidden is 1 and kept is 1; once import 3 is voided they become 2 and 0. The
    // text ends in a space so that a SELECT can follow directly.
    const std::string sets =
        "WITH members AS (SELECT DISTINCT transaction_id FROM transaction_occurrence WHERE import_id=" + i +
        " AND transaction_id IS NOT NULL), hidden AS (SELECT transaction_id FROM members m WHERE NOT EXISTS(SELECT 1 "
        "FROM active_transaction_occurrence o WHERE o.transaction_id=m.transaction_id AND o.import_id<>" + i + ")) ";
    ThroughTheViews out;
    out.hidden = id_of(sets + "SELECT count(*) FROM hidden");
    out.kept = id_of(sets + "SELECT (SELECT count(*) FROM members)-(SELECT count(*) FROM hidden)");
    out.notes = id_of(sets + "SELECT count(*) FROM annotation WHERE transaction_id IN hidden");
    // A decision counts when its key matches a hidden transaction, no active transaction outside
    // the hidden set has the same key, and resolution_current does not list the decision. The
    // middle condition keeps a decision out of the count while some remaining transaction still
    // shares its key.
    out.resolutions = id_of(
        sets +
        "SELECT count(*) FROM resolution_decision d WHERE EXISTS(SELECT 1 FROM match_result m WHERE m.transaction_id "
        "IN hidden AND m.normalized_key=d.normalized_key) AND NOT EXISTS(SELECT 1 FROM match_result m JOIN "
        "active_business_transaction b USING(transaction_id) WHERE m.normalized_key=d.normalized_key AND "
        "b.transaction_id NOT IN hidden) AND NOT EXISTS(SELECT 1 FROM resolution_current c WHERE "
        "c.decision_id=d.decision_id)");
    read_workspace([&](sqlite::Connection& c) {
      auto statement = c.prepare(
          "SELECT DISTINCT i.import_id,i.filename FROM active_import i JOIN active_transaction_occurrence o "
          "USING(import_id) WHERE i.import_id<>" + i + " AND o.transaction_id IN (SELECT transaction_id FROM "
          "transaction_occurrence WHERE import_id=" + i + ") ORDER BY i.import_id DESC");
      ASSERT_TRUE(statement.has_value());
      // A step that fails is read as Done and ends the loop, so an error here shows up as a
      // shorter list in the comparison with the preview.
      while (statement->step().value_or(sqlite::StepResult::Done) == sqlite::StepResult::Row) {
        out.sharing.push_back({statement->column_int64(0), std::string(statement->column_text(1))});
      }
    });
    return out;
  }

  // Preview, then void with the preview's token.
  std::expected<committed::ImportVoidOutcome, domain::ViewError> void_now(std::int64_t import_id,
                                                                         const ImportVoidOptions& options = {}) {
    // The token is taken right before the commit, so nothing written earlier in the test can make
    // it stale. A refused preview is passed on with its own code. The options reach the commit
    // alone, so a fault set in them does not touch the preview.
    auto preview = read_import_void_preview(ticket(), import_id);
    if (!preview) return std::unexpected(preview.error());
    return commit_import_void(ticket(), import_id, preview->preview_token, options);
  }
};

TEST_F(ImportHistoryTest, HistoryRowsCarryTheCommitRecordAndTheDerivedFacts) {
  auto page = views_.imports_page(ticket(), ImportFilter{}, first_page());
  ASSERT_TRUE(page.has_value()) << code_of(page);
  EXPECT_EQ(page->count, 4);
  EXPECT_EQ(page->revision, revision());
  ASSERT_EQ(page->rows.size(), 4u);
  std::vector<std::int64_t> ids;
  for (const auto& row : page->rows) ids.push_back(row.import_id);
  // With no sort given the newest import comes first, and the rows picked by index below rely on
  // that.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{kAcc2Again, kAcc2, kAcc1, kContacts}));

  const committed::ImportHistoryRow& again = page->rows[0];
  EXPECT_TRUE(again.file_name.ends_with("statement-acc2-again.xlsx")) << again.file_name;
  EXPECT_EQ(again.source_kind, SourceKind::TransactionsXlsx);
  EXPECT_TRUE(again.is_latest_statement);
  EXPECT_EQ(again.voided_at, std::nullopt);
  EXPECT_EQ(again.transaction_count, 3);  // an empty row counts too
  // The length of a time with milliseconds and offset, as in 2024-03-06T09:00:00.000+02:00: 10 for
  // the date, 1 for the T, 12 for the time and 6 for the offset.
  EXPECT_EQ(again.committed_at.size(), 29u);
  ASSERT_TRUE(again.earliest_at && again.latest_at);
  EXPECT_EQ(again.earliest_at->size(), 16u);
  // Both texts have the fixed form year, month, day, hour, minute (16 characters), so comparing
  // them as strings orders them by time.
  EXPECT_LE(*again.earliest_at, *again.latest_at);
  // Each record read falls into exactly one of these six counts. The three rows of this file are
  // one new transaction, one duplicate and one empty row.
  EXPECT_EQ(again.records_read, again.new_transactions + again.new_contacts + again.duplicate_records +
                                    again.in_file_duplicates + again.empty_rows + again.empty_cards);
  EXPECT_EQ(again.duplicate_records, 1);
  EXPECT_EQ(again.empty_rows, 1);

  const committed::ImportHistoryRow& contacts = page->rows[3];
  EXPECT_EQ(contacts.source_kind, SourceKind::ContactsVcf);
  EXPECT_EQ(contacts.earliest_at, std::nullopt);
  EXPECT_EQ(contacts.latest_at, std::nullopt);
  EXPECT_EQ(contacts.transaction_count, 0);
  EXPECT_FALSE(contacts.is_latest_statement);
  EXPECT_EQ(contacts.new_transactions, 0);
  EXPECT_EQ(contacts.new_contacts, 4);
  // The latest statement is one for the whole history and not one per account: rows[2] is the
  // import of ACC-1, and it is not marked although the later statements belong to ACC-2.
  EXPECT_FALSE(page->rows[1].is_latest_statement);
  EXPECT_FALSE(page->rows[2].is_latest_statement);
}

// The standard history followed by two statements of ACC-2 whose rows fall
// on different minutes: the first has two rows matched to one key on 1 and
// 20 February (one summary group) and an administration row on 10 February
// between them (another); the second repeats the two matched rows, leaves a
// row empty and adds an unheld row on 15 February, so its time span comes
// from its duplicates alone.
class ImportSpanTest : public ImportHistoryTest {
 protected:
  // Column 1 of a raw row holds the date and time as the file writes it, day first: "01/02/2024
  // 08:00" is read back as 2024-02-01 08:00. The row comes in by value, so the caller's row stays
  // as it was.
  static tovren::testing::StatementRaw at(tovren::testing::StatementRaw raw, std::string minute) {
    raw[1] = std::move(minute);
    return raw;
  }

  const std::vector<ImportFile>& imports() const override {
    static const std::vector<ImportFile> files = [] {
      using tovren::testing::merchant_row;
      // This row and the late one go into both files unchanged, which is what makes them
      // duplicates in the second file. A different minute or number in one of the files would turn
      // them into new transactions.
      const auto early = at(merchant_row("6000001", "0521111111", "ACC-2"), "01/02/2024 08:00");
      const auto late = at(merchant_row("6000003", "0521111111", "ACC-2"), "20/02/2024 18:45");
      std::vector<ImportFile> out = tovren::testing::standard_imports();
      out.push_back(StatementFile{
          "statement-acc2-spread.xlsx",
          {early, at(tovren::testing::plain_statement_raw("6000002", "ACC-2"), "10/02/2024 12:30"), late}});
      out.push_back(StatementFile{
          "statement-acc2-repeat.xlsx",
          {early, tovren::testing::StatementRaw{}, at(merchant_row("6000004", "0544444444", "ACC-2"),
                                                      "15/02/2024 10:00"), late}});
      return out;
    }();
    return files;
  }

  struct Span {
    // Left without a value when the import has no transaction with a time, as for a contact file.
    // That state is kept apart from an empty text.
    std::optional<std::string> earliest, latest;
    std::int64_t transactions = 0;
    bool operator==(const Span&) const = default;
    // Lets a failed comparison print the two spans in words. As a friend defined in the struct it
    // is found through its argument, also from within the test library.
    friend std::ostream& operator<<(std::ostream& out, const Span& span) {
      return out << span.earliest.value_or("NULL") << " to " << span.latest.value_or("NULL") << ", "
                 << span.transactions << " occurrences";
    }
  };

  // The span and count of import `id` read from its occurrences and the
  // transactions they point to.
  Span from_the_occurrences(std::int64_t id) {
    // The LEFT JOIN keeps occurrences without a transaction, so an empty row is counted while min
    // and max skip its NULL time: the repeat file gives 4 occurrences and a span from three times.
    // The table of all transactions is read, not the active view, so a void changes nothing here.
    // An aggregate without GROUP BY yields one row even for a contact import, so the check for a
    // row holds there too.
    Span span;
    read_workspace([&](sqlite::Connection& c) {
      auto statement = c.prepare(
          "SELECT min(b.interpreted_at),max(b.interpreted_at),count(*) FROM transaction_occurrence o LEFT JOIN "
          "business_transaction b USING(transaction_id) WHERE o.import_id=" + std::to_string(id));
      ASSERT_TRUE(statement.has_value());
      ASSERT_EQ(statement->step().value_or(sqlite::StepResult::Done), sqlite::StepResult::Row);
      for (int column : {0, 1}) {
        // min and max are NULL when no time was found. Without this check the column's text would
        // be stored and the span would no longer equal the expected one without a value.
        if (statement->column_type(column) != sqlite::ColumnType::Null) {
          (column == 0 ? span.earliest : span.latest) = std::string(statement->column_text(column));
        }
      }
      span.transactions = statement->column_int64(2);
    });
    return span;
  }

  static Span of(const committed::ImportHistoryRow& row) {
    return {row.earliest_at, row.latest_at, row.transaction_count};
  }
};

// Ids in the list of ImportSpanTest. Here 4 is the spread statement, while in the base fixture 4
// is kAcc2Again, so the constants of the two fixtures must not be mixed above 3.
constexpr std::int64_t kSpread = 4, kRepeat = 5;

TEST_F(ImportSpanTest, AnImportsSpanAndCountAreThoseOfItsOccurrencesTransactions) {
  // The expected values are written out so that the port and the query in from_the_occurrences
  // cannot agree on the same wrong answer. Import 3 has no entry and is covered by the comparison
  // of all five rows below.
  const struct {
    std::int64_t import_id;
    Span expected;
  } cases[] = {
      {kContacts, {std::nullopt, std::nullopt, 0}},
      {kAcc1, {"2024-03-05 09:07", "2024-03-05 09:07", 6}},
      {kSpread, {"2024-02-01 08:00", "2024-02-20 18:45", 3}},
      // The new row lies inside the span of the two repeated ones.
      {kRepeat, {"2024-02-01 08:00", "2024-02-20 18:45", 4}},
  };
  auto page = views_.imports_page(ticket(), ImportFilter{}, first_page());
  ASSERT_TRUE(page.has_value()) << code_of(page);
  ASSERT_EQ(page->rows.size(), 5u);
  for (const committed::ImportHistoryRow& row : page->rows) {
    EXPECT_EQ(of(row), from_the_occurrences(row.import_id)) << "import " << row.import_id;
  }
  for (const auto& c : cases) {
    EXPECT_EQ(from_the_occurrences(c.import_id), c.expected) << "import " << c.import_id;
    EXPECT_EQ(of(row_of(c.import_id)), c.expected) << "import " << c.import_id;
    auto detail = views_.import_detail(ticket(), c.import_id);
    ASSERT_TRUE(detail.has_value()) << code_of(detail);
    EXPECT_EQ(of(detail->row), c.expected) << "import " << c.import_id;
  }
  // A voided import keeps its span.
  ASSERT_TRUE(void_now(kRepeat).has_value());
  EXPECT_EQ(of(row_of(kRepeat)), (Span{"2024-02-01 08:00", "2024-02-20 18:45", 4}));
}

TEST_F(ImportHistoryTest, FiltersNarrowAndOrderTheHistory) {
  // The days the fixture's imports were committed on: two when its set-up
  // ran across midnight.
  const std::string first_day = row_of(kContacts).committed_at.substr(0, 10);
  const std::string last_day = row_of(kAcc2Again).committed_at.substr(0, 10);
  // Members a case does not name keep their defaults, so each case tests its filter alone. The
  // bounds on the commit day are both inclusive: on a usual run first_day and last_day are the
  // same date and still match all four imports. The default filter already lists voided imports,
  // so include_voided = true changes nothing.
  const struct {
    const char* what;
    ImportFilter filter;
    std::vector<std::int64_t> ids;
  } cases[] = {
      {"nothing", {}, {4, 3, 2, 1}},
      {"oldest first", {.sort = committed::ImportSort::Oldest}, {1, 2, 3, 4}},
      {"newest first", {.sort = committed::ImportSort::Newest}, {4, 3, 2, 1}},
      {"contact files", {.source_kind = SourceKind::ContactsVcf}, {1}},
      {"statements", {.source_kind = SourceKind::TransactionsXlsx}, {4, 3, 2}},
      {"name in another case", {.file_name_contains = "ACC2"}, {4, 3}},
      {"empty fragment", {.file_name_contains = ""}, {4, 3, 2, 1}},
      {"fragment nowhere", {.file_name_contains = "march"}, {}},
      {"committed on the fixture's days", {.committed_from = first_day, .committed_to = last_day}, {4, 3, 2, 1}},
      {"committed before 2001", {.committed_to = "2000-12-31"}, {}},
      {"committed in 9999", {.committed_from = "9999-01-01"}, {}},
      {"voided shown", {.include_voided = true}, {4, 3, 2, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids_of(c.filter), c.ids) << c.what;
}

TEST_F(ImportHistoryTest, PagesFollowEachOtherAtTheirRevision) {
  // Pages belong together only at one revision, so the later requests pass the revision read here.
  const std::int64_t at = revision();
  auto first = views_.imports_page(ticket(), ImportFilter{}, first_page(3));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->rows.size(), 3u);
  // Offset 3 with a limit of 3 over four imports leaves one row, the oldest.
  auto rest = views_.imports_page(ticket(), ImportFilter{}, PageDefinition{at, 3, 3});
  ASSERT_TRUE(rest.has_value()) << code_of(rest);
  ASSERT_EQ(rest->rows.size(), 1u);
  EXPECT_EQ(rest->rows[0].import_id, kContacts);
  // An offset past the end is no error. It gives no rows, and the count still tells how many
  // imports match.
  auto beyond = views_.imports_page(ticket(), ImportFilter{}, PageDefinition{at, 9, 3});
  ASSERT_TRUE(beyond.has_value());
  EXPECT_TRUE(beyond->rows.empty());
  EXPECT_EQ(beyond->count, 4);
  // A stale revision even where the filter matches nothing.
  EXPECT_EQ(code_of(views_.imports_page(ticket(), ImportFilter{.file_name_contains = "none"},
                                        PageDefinition{at + 1, 0, 3})),
            "VIEW_STALE");
}

TEST_F(ImportHistoryTest, FilterArgumentChecks) {
  // A filter may be an object with named members or an array by position: sort, include_voided,
  // file_name_contains, source_kind, committed_from, committed_to, account_id. A null member means
  // not given, but a null filter is refused. The name fragment is limited in characters and not
  // bytes: 128 Arabic letters take 256 bytes and pass, while 129 plain letters take 129 bytes and
  // fail. Days must exist in the calendar, so 29 February passes for 2000 and 2024 and fails for
  // 1900 and 2023.
  const struct {
    Json filter;
    bool accepted;
  } cases[] = {
      {Json::object(), true},
      {Json::array(), true},
      {Json{{"sort", "oldest"}, {"include_voided", false}}, true},
      {Json{{"sort", nullptr}, {"source_kind", nullptr}}, true},
      {Json::array({"newest", true, "march", "ContactsVcf", "2024-02-29", "2024-03-01"}), true},
      {Json{{"committed_from", "2000-02-29"}}, true},
      {Json{{"committed_from", "2024-05-01"}, {"committed_to", "2024-05-01"}}, true},
      {Json{{"file_name_contains", ""}}, true},
      {Json{{"file_name_contains", arabic_letters(128)}}, true},
      {Json{{"file_name_contains", arabic_letters(129)}}, false},
      {Json{{"file_name_contains", std::string(129, 'a')}}, false},
      {Json(nullptr), false},
      {Json(true), false},
      {Json(3), false},
      {Json("newest"), false},
      // Seven members at most, the seventh the account.
      {Json::array({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}), true},
      {Json::array({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 4}), true},
      {Json::array({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}), false},
      {Json{{"account_id", 1}}, true},
      {Json{{"account_id", 0}}, false},
      {Json{{"account_id", "1"}}, false},
      {Json{{"account_id", 2.5}}, false},
      {Json{{"kind", "ContactsVcf"}}, false},
      {Json{{"sort", "Oldest"}}, false},
      {Json{{"sort", ""}}, false},
      {Json{{"sort", 1}}, false},
      {Json{{"include_voided", "false"}}, false},
      {Json{{"source_kind", "contactsvcf"}}, false},
      {Json{{"committed_from", "2023-02-29"}}, false},
      {Json{{"committed_from", "2024-13-01"}}, false},
      {Json{{"committed_from", "2024-00-10"}}, false},
      {Json{{"committed_from", "2024-04-31"}}, false},
      {Json{{"committed_from", "0000-01-01"}}, false},
      {Json{{"committed_from", "2024-1-01"}}, false},
      {Json{{"committed_from", "2024/01/01"}}, false},
      {Json{{"committed_from", "2024-01-01T00:00"}}, false},
      {Json{{"committed_from", "1900-02-29"}}, false},
      {Json{{"committed_from", "2024-05-02"}, {"committed_to", "2024-05-01"}}, false},
      {Json{{"file_name_contains", std::string(4100, 'a')}}, false},
  };
  for (const auto& c : cases) {
    auto parsed = commands::parse_import_filter(c.filter);
    EXPECT_EQ(parsed.has_value(), c.accepted) << c.filter.dump();
    if (!parsed) {
      EXPECT_EQ(parsed.error().code, "INVALID_FILTER");
    }
  }
  // The filter is judged before the page.
  EXPECT_EQ(code_of(commands::run_imports_page(views_, ticket(), Json{{"kind", 1}}, Json::array({-1, 0, nullptr}))),
            "INVALID_FILTER");
}

TEST_F(ImportHistoryTest, TheCommandPageReplyKeepsItsKeysAndNextOffset) {
  auto reply = commands::run_imports_page(views_, ticket(), Json{{"source_kind", "TransactionsXlsx"}},
                                          Json{{"offset", 0}, {"limit", 2}});
  ASSERT_TRUE(reply.has_value()) << code_of(reply);
  // The count covers all three statements although the page holds two. Offset 0 plus the two rows
  // returned gives the next offset of 2.
  EXPECT_EQ((*reply)["count"], 3);
  EXPECT_EQ((*reply)["next_offset"], 2);
  // The reply carries the revision as text, while the port's page holds it as a number.
  EXPECT_EQ((*reply)["revision"], std::to_string(revision()));
  const Json& row = (*reply)["rows"][0];
  // The JSON type keeps its keys in the order they were added, so this pins the order of the
  // columns as well as their names. A new, renamed or moved column has to be entered here.
  std::vector<std::string> keys;
  for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"voided_at", "earliest_at", "latest_at", "transaction_count",
                                            "is_latest_statement", "import_id", "source_kind", "file_name",
                                            "committed_at", "records_read", "new_transactions", "new_contacts",
                                            "duplicate_records", "in_file_duplicates", "empty_rows", "empty_cards"}));
  EXPECT_TRUE(row["voided_at"].is_null());
}

TEST_F(ImportHistoryTest, DetailOfAStatementAndOfAContactImport) {
  auto detail = views_.import_detail(ticket(), kAcc1);
  ASSERT_TRUE(detail.has_value()) << code_of(detail);
  // The detail must carry the same row as the history page, which ties the two reads to one set of
  // derived facts.
  EXPECT_EQ(detail->row, row_of(kAcc1));
  EXPECT_EQ(detail->sha256.size(), 64u);
  EXPECT_EQ(detail->sha256.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_GT(detail->size_bytes, 0);
  EXPECT_EQ(detail->started_at.size(), 29u);
  EXPECT_EQ(detail->previewed_at.size(), 29u);
  EXPECT_FALSE(detail->rule_version.empty());
  EXPECT_EQ(detail->revision, std::to_string(revision()));
  ASSERT_FALSE(detail->historical_summaries.empty());
  EXPECT_FALSE(detail->historical_summaries_truncated);
  // The summaries are groups of the import's records, so their counts must add up to the six
  // occurrences of the ACC-1 file. A record lost or grouped twice would change the sum.
  std::int64_t records = 0;
  for (const auto& s : detail->historical_summaries) {
    records += s.record_count;
    EXPECT_EQ(s.account, "ACC-1");
    EXPECT_EQ(s.role, domain::AccountRole::Previous);  // ACC-2 replaced it
    EXPECT_NE(s.amount_sum.find('.'), std::string::npos) << s.amount_sum;
  }
  EXPECT_EQ(records, 6);
  EXPECT_FALSE(detail->phone_summaries.empty());
  // Warnings first, each severity by code.
  for (std::size_t i = 1; i < detail->finding_counts.size(); ++i) {
    const auto& a = detail->finding_counts[i - 1];
    const auto& b = detail->finding_counts[i];
    // Within one severity the codes must rise strictly, so a repeated code fails too. Where the
    // severity changes, the earlier one has to be Warning. With fewer than two findings the loop
    // has nothing to compare.
    const bool ordered = a.severity == b.severity ? a.code < b.code : a.severity == "Warning";
    EXPECT_TRUE(ordered) << a.severity << " " << a.code << " / " << b.severity << " " << b.code;
  }

  auto contacts = views_.import_detail(ticket(), kContacts);
  ASSERT_TRUE(contacts.has_value()) << code_of(contacts);
  EXPECT_EQ(contacts->row.transaction_count, 0);
  EXPECT_EQ(contacts->row.earliest_at, std::nullopt);
  EXPECT_TRUE(contacts->historical_summaries.empty());
  EXPECT_FALSE(contacts->historical_summaries_truncated);
  EXPECT_EQ(contacts->hidden_rows, 0);

  // The port answers an id it does not know with NOT_FOUND. Ids below 1 are refused by the command
  // as a bad argument, with a different code.
  EXPECT_EQ(code_of(views_.import_detail(ticket(), 99)), "NOT_FOUND");
  for (const std::int64_t id : {0, -1}) {
    EXPECT_EQ(code_of(commands::run_import_detail(views_, ticket(), id)), "INVALID_FILTER") << id;
  }
  auto reply = commands::run_import_detail(views_, ticket(), kAcc1);
  ASSERT_TRUE(reply.has_value());
  // The number of keys and the first key pin the shape of the reply, so a member added to the
  // detail or to a summary has to be counted here as well.
  EXPECT_EQ(reply->size(), 31u);
  EXPECT_EQ(reply->begin().key(), "voided_at");
  EXPECT_EQ((*reply)["historical_summaries"][0].size(), 17u);
}

TEST_F(ImportHistoryTest, StoredSumsBecomeMoneyTexts) {
  // The stored text is a whole number of hundredths. The last two digits become the decimals, with
  // zeros filled in for short numbers: "7" gives 0.07 and "-1234" gives -12.34. Zero loses its
  // sign. The 24-digit case is too long for a 64-bit integer, so the sum must not pass through
  // one. Text that is not an optional minus followed by digits gives no value.
  const struct {
    const char* stored;
    std::optional<std::string> money;
  } cases[] = {
      {"0", "0.00"},
      {"7", "0.07"},
      {"5", "0.05"},
      {"-1234", "-12.34"},
      {"123456", "1234.56"},
      {"-250", "-2.50"},
      {"-0", "0.00"},
      {"000", "0.00"},
      {"100000000000000000000001", "1000000000000000000000.01"},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(committed::format_minor_sum(c.stored), c.money) << c.stored;
}

TEST_F(ImportHistoryTest, TheTokenIsPinnedToItsItems) {
  // The preview and its input are filled by hand, without the workspace, so the token depends on
  // nothing but these values. Because the expected text is fixed, a change to the items, their
  // order or the way they are written fails here.
  committed::ImportVoidPreview preview;
  preview.import_id = 4;
  preview.transactions_hidden = 1;
  preview.transactions_kept_shared = 1;
  preview.notes_hidden = 2;
  preview.resolutions_hidden = 0;
  preview.kept_shared_by_more = 3;
  preview.kept_shared_by = {{3, "a.xlsx"}, {2, "\xD8\xA8.xlsx"}};
  preview.earliest_at = "2024-03-01T10:00";
  preview.is_latest_statement = true;
  committed::ImportVoidTokenInput input;
  input.write_sequence = 17;
  for (std::uint8_t i = 0; i < 32; ++i) input.confirmation_token.push_back(i);
  EXPECT_EQ(committed::import_void_token(preview, input),
            "563a856f7d76826ce0183fdfb645d5aeadc131213a425823985262729421095a");
  EXPECT_EQ(committed::kImportVoidTokenLabel.size(), 21u);
}

TEST_F(ImportHistoryTest, PreviewTellsWhatTheVoidHides) {
  // Read before the void, so that the check afterwards looks for the same transaction by its id.
  const std::int64_t kept = transaction_id_of("5000001");
  // The note has to be written before the preview, since a write after it would make the token
  // stale. It hangs on 5000003, which only import 4 holds, so it is the one note the void hides.
  write("INSERT INTO annotation VALUES(90," + std::to_string(transaction_id_of("5000003")) +
        ",NULL,'note','2024-03-06T09:00:00.000+02:00',NULL);");
  auto preview = read_import_void_preview(ticket(), kAcc2Again);
  ASSERT_TRUE(preview.has_value()) << code_of(preview);
  EXPECT_EQ(preview->transactions_hidden, 1);       // 5000003
  EXPECT_EQ(preview->transactions_kept_shared, 1);  // 5000001, also in ACC-2's first import
  ASSERT_EQ(preview->kept_shared_by.size(), 1u);
  EXPECT_EQ(preview->kept_shared_by[0].import_id, kAcc2);
  EXPECT_EQ(preview->kept_shared_by_more, 0);
  EXPECT_EQ(preview->notes_hidden, 1);
  EXPECT_EQ(preview->resolutions_hidden, 0);
  EXPECT_TRUE(preview->is_latest_statement);
  EXPECT_EQ(preview->preview_token.size(), 64u);
  // The same state gives the same token.
  EXPECT_EQ(read_import_void_preview(ticket(), kAcc2Again)->preview_token, preview->preview_token);
  auto older = read_import_void_preview(ticket(), kAcc1);
  ASSERT_TRUE(older.has_value());
  EXPECT_FALSE(older->is_latest_statement);

  auto voided = commit_import_void(ticket(), kAcc2Again, preview->preview_token);
  ASSERT_TRUE(voided.has_value()) << code_of(voided);
  EXPECT_EQ(voided->import_id, kAcc2Again);
  EXPECT_EQ(voided->transactions_hidden, 1);
  EXPECT_EQ(voided->voided_at.size(), 29u);
  EXPECT_EQ(id_of("SELECT count(*) FROM active_business_transaction WHERE transaction_number='5000003'"), 0);
  // The shared transaction stays active because import 3 still holds it.
  EXPECT_EQ(id_of("SELECT count(*) FROM active_business_transaction WHERE transaction_id=" + std::to_string(kept)), 1);
  EXPECT_EQ(id_of("SELECT notes_hidden FROM import_void WHERE import_id=4"), 1);
  const committed::ImportHistoryRow row = row_of(kAcc2Again);
  // The row takes over the time the void returned. The mark of the latest statement then moves to
  // the newest statement that is not voided, import 3.
  EXPECT_EQ(row.voided_at, voided->voided_at);
  EXPECT_FALSE(row.is_latest_statement);
  EXPECT_TRUE(row_of(kAcc2).is_latest_statement);
  EXPECT_EQ(ids_of(ImportFilter{.include_voided = false}), (std::vector<std::int64_t>{3, 2, 1}));
}

// An import's transactions held by another import count as kept only while
// that import is active: each preview agrees with the active views, before
// and after the import sharing 5000001 is voided, with a note on each of the
// repeated statement's transactions.
TEST_F(ImportHistoryTest, APreviewCountsOnlyTheOtherImportsThatAreStillActive) {
  // One note on the shared transaction and one on the import's own: the preview of import 4 should
  // count just the second while import 3 is active, and both after import 3 is voided.
  write("INSERT INTO annotation VALUES(91," + std::to_string(transaction_id_of("5000001")) +
        ",NULL,'shared','2024-03-06T09:00:00.000+02:00',NULL);"
        "INSERT INTO annotation VALUES(92," + std::to_string(transaction_id_of("5000003")) +
        ",NULL,'own','2024-03-06T09:00:00.000+02:00',NULL);");
  // A failed ASSERT leaves this lambda and not the test, so the loops below go on to the next
  // import. The messages carry the stage and the id to tell the calls apart.
  const auto agrees = [&](std::int64_t id, const std::string& when) {
    auto preview = read_import_void_preview(ticket(), id);
    ASSERT_TRUE(preview.has_value()) << when << " import " << id << ": " << code_of(preview);
    const ThroughTheViews expected = through_the_views(id);
    EXPECT_EQ(preview->transactions_hidden, expected.hidden) << when << " import " << id;
    EXPECT_EQ(preview->transactions_kept_shared, expected.kept) << when << " import " << id;
    EXPECT_EQ(preview->notes_hidden, expected.notes) << when << " import " << id;
    EXPECT_EQ(preview->resolutions_hidden, expected.resolutions) << when << " import " << id;
    EXPECT_EQ(preview->kept_shared_by, expected.sharing) << when << " import " << id;
    EXPECT_EQ(preview->kept_shared_by_more, 0) << when << " import " << id;
  };
  for (const std::int64_t id : {kAcc1, kAcc2, kAcc2Again}) agrees(id, "before the void");
  auto before = read_import_void_preview(ticket(), kAcc2Again);
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->transactions_kept_shared, 1);
  EXPECT_EQ(before->notes_hidden, 1);  // the note of the kept 5000001 is not hidden

  ASSERT_TRUE(void_now(kAcc2).has_value());
  // Import 3 is left out, as a preview of a voided import is refused.
  for (const std::int64_t id : {kAcc1, kAcc2Again}) agrees(id, "after the void");
  auto after = read_import_void_preview(ticket(), kAcc2Again);
  ASSERT_TRUE(after.has_value());
  // 5000001 has lost its other active holder, so it moves from the kept to the hidden count and
  // its note moves with it.
  EXPECT_EQ(after->transactions_hidden, 2);
  EXPECT_EQ(after->transactions_kept_shared, 0);
  EXPECT_TRUE(after->kept_shared_by.empty());
  EXPECT_EQ(after->notes_hidden, 2);
  EXPECT_NE(after->preview_token, before->preview_token);
}

TEST_F(ImportHistoryTest, VoidRefusals) {
  auto preview = read_import_void_preview(ticket(), kAcc2Again);
  ASSERT_TRUE(preview.has_value());
  const std::string token = preview->preview_token;
  std::string upper = token;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // The token belongs to import 4. The contact import and the unknown ids still get their own
  // codes with it, so the import is judged before the token. For import 4 the text must match
  // exactly: capitals, an added space or an empty text count as stale, and so does the token used
  // for another statement.
  const struct {
    std::int64_t import_id;
    std::string token;
    const char* code;
  } refusals[] = {
      {kContacts, token, "IMPORT_NOT_VOIDABLE"},
      {99, token, "IMPORT_NOT_FOUND"},
      {0, token, "IMPORT_NOT_FOUND"},
      {kAcc2Again, upper, "PREVIEW_STALE"},
      {kAcc2Again, token + " ", "PREVIEW_STALE"},
      {kAcc2Again, "", "PREVIEW_STALE"},
      {kAcc2, token, "PREVIEW_STALE"},
  };
  const std::int64_t before = revision();
  for (const auto& r : refusals) {
    EXPECT_EQ(code_of(commit_import_void(ticket(), r.import_id, r.token)), r.code) << r.import_id << " " << r.token;
  }
  EXPECT_EQ(code_of(read_import_void_preview(ticket(), kContacts)), "IMPORT_NOT_VOIDABLE");
  EXPECT_EQ(code_of(read_import_void_preview(ticket(), -3)), "IMPORT_NOT_FOUND");
  // None of the refusals may have written anything: the revision has not moved and no void is
  // recorded.
  EXPECT_EQ(revision(), before);
  EXPECT_EQ(id_of("SELECT count(*) FROM import_void"), 0);

  // Any committed write between the preview and the void makes it stale.
  write("INSERT INTO account_label VALUES(1,'x','2024-03-06T09:00:00.000+02:00');");
  EXPECT_EQ(code_of(commit_import_void(ticket(), kAcc2Again, token)), "PREVIEW_STALE");
  auto fresh = read_import_void_preview(ticket(), kAcc2Again);
  ASSERT_TRUE(fresh.has_value());
  // The label write changes the token but not the revision, so the token cannot rest on the
  // revision alone.
  EXPECT_NE(fresh->preview_token, token);
  ASSERT_TRUE(commit_import_void(ticket(), kAcc2Again, fresh->preview_token).has_value());
  EXPECT_EQ(revision(), before + 1);  // the label write here leaves the revision alone
  // Once voided, the same call again is ALREADY_VOIDED, not PREVIEW_STALE.
  EXPECT_EQ(code_of(commit_import_void(ticket(), kAcc2Again, fresh->preview_token)), "ALREADY_VOIDED");
  EXPECT_EQ(code_of(read_import_void_preview(ticket(), kAcc2Again)), "ALREADY_VOIDED");
}

TEST_F(ImportHistoryTest, WithEveryStatementVoidedTheHistoryStillAnswers) {
  // Voids from the newest down to the oldest, each with a fresh preview, because every void makes
  // the tokens taken before it stale.
  for (const std::int64_t id : {kAcc2Again, kAcc2, kAcc1}) ASSERT_TRUE(void_now(id).has_value()) << id;
  auto page = views_.imports_page(ticket(), ImportFilter{}, first_page());
  ASSERT_TRUE(page.has_value()) << code_of(page);
  ASSERT_EQ(page->rows.size(), 4u);
  for (const auto& row : page->rows) {
    EXPECT_FALSE(row.is_latest_statement) << row.import_id;
    // The contact import is the one row without a void time, as it cannot be voided.
    EXPECT_EQ(row.voided_at.has_value(), row.import_id != kContacts);
  }
  auto detail = views_.import_detail(ticket(), kAcc1);
  ASSERT_TRUE(detail.has_value()) << code_of(detail);
  EXPECT_FALSE(detail->row.is_latest_statement);
  EXPECT_TRUE(detail->row.voided_at.has_value());
  EXPECT_EQ(id_of("SELECT count(*) FROM active_business_transaction"), 0);
  EXPECT_EQ(ids_of(ImportFilter{.include_voided = false}), (std::vector<std::int64_t>{kContacts}));
}

TEST_F(ImportHistoryTest, AVoidFailedAtAnyStepOfItsWriteIsWholeOrAbsent) {
  using r5::WriteFaultPoint;
  using tovren::testing::FsOp;
  // Each case sets one of the two: a point in the write at which the fault hook answers true, or a
  // file operation that the file system fails.
  const struct {
    const char* what;
    std::optional<WriteFaultPoint> point;
    std::optional<FsOp> fs_op;
  } faults[] = {
      {"sequence update", WriteFaultPoint::SequenceUpdate, std::nullopt},
      {"first anchor", WriteFaultPoint::FirstAnchor, std::nullopt},
      {"commit", WriteFaultPoint::Commit, std::nullopt},
      {"second anchor", WriteFaultPoint::SecondAnchor, std::nullopt},
      {"anchor file sync", std::nullopt, FsOp::kSyncFile},
      {"anchor rename", std::nullopt, FsOp::kRenameReplace},
      {"anchor folder sync", std::nullopt, FsOp::kSyncDirectory},
  };
  // The import the next fault aims at: the next statement once one landed.
  std::vector<std::int64_t> targets = {kAcc2Again, kAcc2, kAcc1};
  // A void that landed uses up its target, and the checks want one left after the last fault. So
  // at most two of the seven faults may leave the void in place, or the test fails.
  for (const auto& f : faults) {
    SCOPED_TRACE(f.what);
    ASSERT_FALSE(targets.empty());
    const std::int64_t target = targets.front();
    const std::int64_t before = revision();
    const std::int64_t active = id_of("SELECT count(*) FROM active_business_transaction");
    // Made anew for each fault, so no failure carries over to the next pass. The options hold a
    // pointer to it, so it has to live until void_now returns.
    tovren::testing::FaultFileSystem file_system;
    if (f.fs_op) file_system.fail_always(*f.fs_op);
    ImportVoidOptions options;
    options.write.file_system = &file_system;
    if (f.point) options.write.fault = [point = *f.point](WriteFaultPoint at) { return at == point; };
    auto failed = void_now(target, options);
    ASSERT_FALSE(failed.has_value());
    // The caller gets this code whether or not the void reached the disk, so the error alone does
    // not tell which. The checks below find out from a reopened session.
    EXPECT_EQ(failed.error().code, "PERSISTENCE_UNAVAILABLE");
    // The next session sees the void whole or not at all.
    close_session();
    ASSERT_TRUE(reopen_session());
    const std::int64_t voids = id_of("SELECT count(*) FROM import_void WHERE import_id=" + std::to_string(target));
    ASSERT_TRUE(voids == 0 || voids == 1);
    // The void and the new revision belong to one write: both are there or neither is.
    EXPECT_EQ(revision(), before + voids);
    // Three minus the targets left is the number of voids that landed in earlier passes. With two
    // targets left and a fault that leaves nothing, that is 3 - 2 + 0 = 1.
    EXPECT_EQ(id_of("SELECT count(*) FROM import_void"), 3 - static_cast<std::int64_t>(targets.size()) + voids);
    if (voids == 1) {
      // Each of the statements holds at least one transaction that no other active import has at
      // that moment, so a void that landed must lower the number of active ones.
      EXPECT_LT(id_of("SELECT count(*) FROM active_business_transaction"), active);
      EXPECT_EQ(code_of(read_import_void_preview(ticket(), target)), "ALREADY_VOIDED");
      targets.erase(targets.begin());
    } else {
      EXPECT_EQ(id_of("SELECT count(*) FROM active_business_transaction"), active);
    }
  }
  // Whatever the faults left, the next void goes through.
  ASSERT_FALSE(targets.empty());
  EXPECT_TRUE(void_now(targets.front()).has_value());
}

}  // namespace
}  // namespace import_history_test
}  // namespace tovren::committed_services
