// The staging pass's read with the reader on a thread of its own ahead of
// the store: for every way a pass can end it must leave what the reader and
// the sink on one thread leave (the read's answer, the sink's flags and
// counts, the progress reports and the stored rows).
#include <gtest/gtest.h>

#include <stdexcept>

#include "infrastructure/staging/row_sink_workbook.h"
#include "infrastructure/staging/statement_passes.h"
#include "parser/zip/zip_input.h"
#include "staging_helpers.h"
#include "workbook_builder.h"

namespace tovren::staging::test {
namespace {

// Runs the same generated workbook through two ways of reading it and requires equal results.
// statement_workbook builds the bytes, a PassCase says how the pass is to end, and the result is
// gathered into a comparable value: an Outcome, a line of text or a PassesOutcome. Runs that store
// rows get a scratch database of their own, so neither way sees what the other left. The simpler
// way runs first and is the reference for the read ahead or the single read. The last test covers
// an exception thrown while rows are being stored. The names below are indexed by cell position, A
// being 0.
constexpr const char* kColumns[] = {"A",  "B",  "C",  "D",  "E",  "F",  "G",  "H",  "I",  "J",  "K",  "L",  "M",
                                    "N",  "O",  "P",  "Q",  "R",  "S",  "T",  "U",  "V",  "W",  "X",  "Y",  "Z",
                                    "AA", "AB", "AC", "AD", "AE", "AF", "AG", "AH", "AI", "AJ", "AK"};

// A statement workbook of `rows` data rows (rows 3 on; every 7th with an
// empty D, so blocking); with `bad_at`, the data row of that number is
// followed by a row numbered before it, which the reader refuses.
tovren::testing::Bytes statement_workbook(std::uint32_t rows, std::uint32_t bad_at = 0) {
  std::string sheet = xlsx::testing::title_and_header();
  for (std::uint32_t n = 1; n <= rows; ++n) {
    // Title and header take rows 1 and 2, so data row n is sheet row n + 2. Adding n to
    // 1000000000000 gives distinct identifiers of 13 digits, the length that raises no shape
    // finding.
    auto row = clean_row(n + 2, std::to_string(1000000000000ULL + n));
    if (n % 7 == 0) row.cells[col::D] = "";
    const std::string r = std::to_string(n + 2);
    sheet += "<row r=\"" + r + "\">";
    // Empty cells are left out of the XML, so the blanked D is a missing cell rather than an empty
    // string.
    for (std::size_t c = 0; c < row.cells.size(); ++c)
      if (!row.cells[c].empty()) sheet += xlsx::testing::is_cell(kColumns[c] + r, row.cells[c]);
    sheet += "</row>";
    // With bad_at 3, sheet row 5 is followed by a second row 3. The data rows after it are still
    // written, so the reader has to stop there by itself.
    if (n == bad_at) sheet += "<row r=\"3\">" + xlsx::testing::is_cell("A3", "x") + "</row>";
  }
  return xlsx::testing::WorkbookParts::standard(xlsx::testing::worksheet_xml(sheet)).zip();
}

struct PassCase {
  const char* name;
  std::uint32_t rows;
  std::uint32_t bad_at;              // 0: the workbook reads to its end
  int cancel_at;                     // the cancellation check that answers yes; 0: none
  bool seal_at_first_report;         // a seal row appears at the first progress report
  bool aborted_before = false;       // the database is aborted before the passes
};

// What a pass leaves, for comparison.
struct Outcome {
  bool read_ok = false;
  // Stays empty when the read succeeds.
  std::string error;
  bool read_cancelled = false;
  bool failed = false;
  bool was_cancelled = false;
  bool stopped = false;
  std::uint64_t rows_staged = 0;
  std::uint32_t blocking_rows = 0;
  std::vector<std::uint64_t> progress;
  std::int64_t stored_rows = 0;
  // The sum of the source rows tells apart two runs that stored equally many but different rows.
  std::int64_t stored_row_sum = 0;
  std::int64_t stored_phones = 0;
  std::int64_t stored_blocking = 0;
  bool batch_open = false;
  bool aborted = false;

  // Compares every member, so a field added here is checked by the tests without further change;
  // add it to the output operator as well.
  bool operator==(const Outcome&) const = default;
};

// GoogleTest prints both outcomes through this when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << "read_ok=" << o.read_ok << " error=" << o.error << " read_cancelled=" << o.read_cancelled
      << " failed=" << o.failed << " was_cancelled=" << o.was_cancelled << " stopped=" << o.stopped
      << " rows_staged=" << o.rows_staged << " blocking=" << o.blocking_rows << " progress=";
  for (auto p : o.progress) out << p << ",";
  return out << " stored=" << o.stored_rows << "/" << o.stored_row_sum << "/" << o.stored_phones << "/"
             << o.stored_blocking << " batch_open=" << o.batch_open << " aborted=" << o.aborted;
}

class ReaderAheadTest : public ScratchFixture {
 protected:
  // Runs one pass over a new database and records how it ended. Both branches share the same
  // context setup, so a difference in the outcome comes from the way of reading. The seed must
  // differ between runs, as it names the attempt the database belongs to.
  Outcome run(const PassCase& c, const tovren::testing::Bytes& workbook, bool ahead, std::uint8_t seed) {
    auto db = create_scratch_db(make_attempt(root_, seed), root_);
    EXPECT_TRUE(db.has_value());
    if (c.aborted_before) db->set_aborted();
    SinkState state(*db);
    SinkContext context;
    context.state = &state;
    context.rules = &domain::built_in_rule_set();
    Outcome out;
    int checks = 0;
    // Counts the checks and keeps answering yes from number cancel_at on. Without a cancellation
    // the function stays empty.
    if (c.cancel_at > 0) context.cancelled = [&] { return ++checks >= c.cancel_at; };
    context.progress = [&](std::uint64_t n) {
      // out.progress is still empty during the first report, so the seal row is inserted once; the
      // push_back must stay after this test.
      if (c.seal_at_first_report && out.progress.empty()) {
        EXPECT_TRUE(db->connection()->exec(
            "INSERT INTO seal (singleton, sealed_at, confirmation_token, core_digest, final_digest) VALUES "
            "(1, '2024-03-05T10:00:00.000+02:00', zeroblob(32), zeroblob(32), zeroblob(32));"));
      }
      out.progress.push_back(n);
    };
    zip::MemoryInput input(workbook);
    // A placeholder failure, needed because the variable is declared before the branch; both
    // branches overwrite it.
    std::expected<xlsx::StatementWorkbook, xlsx::StatementReadFailure> read =
        std::unexpected(xlsx::StatementReadFailure{});
    SheetRowStats stats;
    if (ahead) {
      read = read_and_stage_statement_workbook(input, context, stats);
    } else {
      StagingRowSink sink(context);
      read = xlsx::read_statement_workbook(input, sink);
    }
    out.read_ok = read.has_value();
    if (!read) {
      out.error = xlsx::testing::error_text(read.error().error);
      out.read_cancelled = read.error().cancelled;
    }
    out.failed = context.failed;
    out.was_cancelled = context.was_cancelled;
    out.stopped = context.stopped;
    out.rows_staged = context.rows_staged;
    out.blocking_rows = context.blocking_rows;
    out.batch_open = state.batch_open;
    out.aborted = db->aborted();
    auto& conn = *db->connection();
    out.stored_rows = sqlite::query_int64(conn, "SELECT count(*) FROM transactions;").value().value();
    // sum() over no rows is NULL in SQLite; coalesce turns it into 0 so that the inner value() has
    // something to return for the empty sheet.
    out.stored_row_sum = sqlite::query_int64(conn, "SELECT coalesce(sum(source_row), 0) FROM transactions;").value().value();
    out.stored_phones = sqlite::query_int64(conn, "SELECT count(*) FROM transaction_phones;").value().value();
    out.stored_blocking =
        sqlite::query_int64(conn, "SELECT count(*) FROM transactions WHERE outcome = 4;").value().value();
    return out;
  }
};

// The numbers place each end relative to the others. The first progress report comes at 1000 rows,
// so a seal row added then strikes after a full batch: with 1400 rows there are 400 left, with
// 1010 only 10. Check 301 of a 300-row sheet falls after the last row. Where two ends compete, the
// smaller number comes first: cancelling at 70 beats a refusal at 100, while a refusal at 60 beats
// a cancellation at 70.
const PassCase kCases[] = {
    {"whole file", 300, 0, 0, false},
    {"empty sheet", 0, 0, 0, false},
    {"more than one batch", 2300, 0, 0, false},
    {"reader refuses after a batch", 1050, 1030, 0, false},
    {"reader refuses within the first chunk", 40, 3, 0, false},
    {"cancelled within a chunk", 300, 0, 237, false},
    {"cancelled at the first row", 300, 0, 1, false},
    {"cancelled after the last row", 300, 0, 301, false},
    {"cancelled before the reader refuses", 300, 100, 70, false},
    {"reader refuses before the cancellation", 300, 60, 70, false},
    {"store fails while the reader goes on", 1400, 0, 0, true},
    {"store fails before the reader refuses", 1400, 1200, 0, true},
    {"store fails before the cancellation", 1400, 0, 1100, true},
    {"store fails after the reader has ended", 1010, 0, 0, true},
    {"database aborted before", 300, 0, 0, false, true},
    {"database aborted before, reader refuses", 300, 100, 0, false, true},
};

TEST_F(ReaderAheadTest, EveryEndOfAPassIsThatOfTheReaderOnTheStoresThread) {
  std::uint8_t seed = 10;
  for (const PassCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto workbook = statement_workbook(c.rows, c.bad_at);
    // seed++ gives every run its own attempt; 16 cases with two runs use 10 to 41.
    const Outcome one_thread = run(c, workbook, false, seed++);
    const Outcome ahead = run(c, workbook, true, seed++);
    EXPECT_EQ(ahead, one_thread);
    // Equality alone would also hold if both ways failed alike, so the cases that should succeed
    // are checked against fixed numbers too.
    if (c.bad_at == 0 && c.cancel_at == 0 && !c.seal_at_first_report && !c.aborted_before) {
      EXPECT_TRUE(ahead.read_ok) << ahead.error;
      EXPECT_EQ(ahead.rows_staged, c.rows);
      // Integer division matches the every-7th-row rule: 300 rows have 42 blocking ones, 2300 have
      // 328.
      EXPECT_EQ(ahead.stored_blocking, c.rows / 7);
    }
  }
}

// The metadata pass: the read's answer, the stopped flag, the blocking
// count and the row counts of the rows taken.
TEST_F(ReaderAheadTest, EveryEndOfTheMetadataPassIsThatOfTheReaderOnTheCallersThread) {
  for (const PassCase& c : kCases) {
    if (c.seal_at_first_report || c.aborted_before) continue;  // nothing is stored
    SCOPED_TRACE(c.name);
    const auto workbook = statement_workbook(c.rows, c.bad_at);
    std::vector<std::string> ends;
    // The order matters: ends[0] is the read on one thread, ends[1] the read ahead.
    for (const bool ahead : {false, true}) {
      MetadataContext context;
      context.rules = &domain::built_in_rule_set();
      int checks = 0;
      if (c.cancel_at > 0) context.cancelled = [&] { return ++checks >= c.cancel_at; };
      zip::MemoryInput input(workbook);
      SheetRowStats stats;
      std::expected<xlsx::StatementWorkbook, xlsx::StatementReadFailure> read =
          std::unexpected(xlsx::StatementReadFailure{});
      if (ahead) {
        read = read_statement_workbook_metadata_rows(input, context, stats);
      } else {
        MetadataRowSink sink(context);
        read = xlsx::read_statement_workbook(input, sink);
        // The plain sink keeps its own statistics, while the read ahead fills the caller's;
        // copying them here makes the two comparable.
        stats = sink.stats();
      }
      std::string end = read ? "read " + std::to_string(read->records)
                             : xlsx::testing::error_text(read.error().error) +
                                   (read.error().cancelled ? " cancelled" : "");
      // The number of cancellation checks is part of the comparison, so reading ahead may not ask
      // more or less often than the plain read does.
      end += " stopped=" + std::to_string(context.stopped) + " blocking=" + std::to_string(context.blocking_rows) +
             " seen=" + std::to_string(stats.rows_seen) + " next=" + std::to_string(stats.next_row) +
             " empty=" + std::to_string(stats.empty_rows) + " polls=" + std::to_string(checks);
      ends.push_back(end);
    }
    EXPECT_EQ(ends[1], ends[0]);
  }
}

// The import's one read for both passes against the metadata pass followed
// by the staging pass over the same workbook: the same metadata or metadata
// failure, the same staging answer and, when staged, the same rows, findings
// and progress reports; a read that answers a failure leaves the database
// aborted.
struct PassesOutcome {
  std::string metadata;  // the fields, or the failure
  // Keeps its initial 0 when the metadata failed, as the staging answer is not compared then.
  std::uint8_t status = 0;
  std::string read_error;
  std::uint64_t rows_staged = 0;  // of a staging pass that is done
  std::vector<std::uint64_t> progress;
  std::int64_t stored_rows = 0;
  std::int64_t stored_phones = 0;
  std::int64_t stored_findings = 0;
  bool operator==(const PassesOutcome&) const = default;
};

// status is a std::uint8_t and would print as a character without the conversion to int.
std::ostream& operator<<(std::ostream& out, const PassesOutcome& o) {
  out << "metadata=" << o.metadata << " status=" << int(o.status) << " read_error=" << o.read_error
      << " rows_staged=" << o.rows_staged << " progress=";
  for (auto p : o.progress) out << p << ",";
  return out << " stored=" << o.stored_rows << "/" << o.stored_phones << "/" << o.stored_findings;
}

// Flattens the metadata into one string, so that a failed comparison shows which field differs. A
// failure gives its error text, marked when it was a cancellation.
std::string metadata_text(const std::expected<WorkbookMetadata, MetadataPassFailure>& m) {
  if (!m) return xlsx::testing::error_text(m.error().error) + (m.error().cancelled ? " cancelled" : "");
  std::string out = m->title + "|" + std::to_string(m->header_cells.size()) + "|";
  for (const auto& h : m->header_cells) out += h + ",";
  // Absent optional values are written as "-", which keeps them apart from values that are present
  // but empty.
  out += "|" + m->application.value_or("-") + "|" + m->created_raw.value_or("-") + "|" +
         m->modified_raw.value_or("-") + "|" + std::to_string(m->hidden_data_rows) + "|" +
         std::to_string(m->hidden_columns) + "|" + std::to_string(m->rows_hidden_by_default) + "|" +
         std::to_string(m->trailing_empty_header_cells);
  return out;
}

TEST_F(ReaderAheadTest, OneReadAnswersWhatTheMetadataPassAndThenTheStagingPassAnswer) {
  std::uint8_t seed = 60;
  for (const PassCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto workbook = statement_workbook(c.rows, c.bad_at);
    std::vector<PassesOutcome> ends;
    for (const bool one_read : {false, true}) {
      // Both ways start from an unused database, made before the branch so that the checks below
      // can query either one.
      auto db = create_scratch_db(make_attempt(root_, seed++), root_);
      ASSERT_TRUE(db.has_value());
      if (c.aborted_before) db->set_aborted();
      PassesOutcome out;
      // In the two-pass way this counter runs on from the metadata pass into the staging pass.
      int checks = 0;
      std::function<bool()> cancelled;
      if (c.cancel_at > 0) cancelled = [&] { return ++checks >= c.cancel_at; };
      const auto progress = [&](std::uint64_t n) {
        if (c.seal_at_first_report && out.progress.empty()) {
          EXPECT_TRUE(db->connection()->exec(
              "INSERT INTO seal (singleton, sealed_at, confirmation_token, core_digest, final_digest) VALUES "
              "(1, '2024-03-05T10:00:00.000+02:00', zeroblob(32), zeroblob(32), zeroblob(32));"));
        }
        out.progress.push_back(n);
      };
      std::expected<WorkbookMetadata, MetadataPassFailure> metadata;
      StagingPassResult pass;
      zip::MemoryInput input(workbook);
      if (one_read) {
        StatementPassesResult passes =
            run_statement_passes(input, *db, cancelled, progress, domain::built_in_rule_set());
        metadata = std::move(passes.metadata);
        pass = passes.staging;
        if (!metadata) {
          // The single read may have staged rows before the metadata failed, so the database must
          // not stay usable.
          EXPECT_TRUE(db->aborted() || c.aborted_before);
        }
      } else {
        metadata = read_workbook_metadata(input, cancelled, domain::built_in_rule_set());
        // Staging follows only on good metadata. It gets a second input over the same bytes, so it
        // does not depend on where the first read left off.
        if (metadata) {
          zip::MemoryInput again(workbook);
          pass = run_statement_staging_pass(again, *db, cancelled, progress, domain::built_in_rule_set());
        }
      }
      out.metadata = metadata_text(metadata);
      if (metadata) {
        out.status = pass.status;
        if (pass.read_error) out.read_error = xlsx::testing::error_text(*pass.read_error);
        if (pass.status == staging_pass::kDone) {
          out.rows_staged = pass.rows_staged;
          auto& conn = *db->connection();
          out.stored_rows = sqlite::query_int64(conn, "SELECT count(*) FROM transactions;").value().value();
          out.stored_phones = sqlite::query_int64(conn, "SELECT count(*) FROM transaction_phones;").value().value();
          out.stored_findings = sqlite::query_int64(conn, "SELECT count(*) FROM findings;").value().value();
        } else {
          // A staging pass that is not done may have stored part of the rows, so its database has
          // to be aborted or unavailable; the stored counts stay 0 and are not compared.
          EXPECT_TRUE(db->aborted() || !db->available());
          out.progress.clear();  // rows staged before a failure are reported by either, at its own time
        }
      } else {
        // With failed metadata the two-pass way never began staging, while the single read may
        // already have reported rows.
        out.progress.clear();
      }
      ends.push_back(std::move(out));
    }
    // This also fixes which failure wins. With a seal row at 1000 rows and a refusal after row
    // 1200, the separate metadata pass meets the refusal before anything is stored, so the single
    // read must answer that refusal too and not the earlier store failure.
    EXPECT_EQ(ends[1], ends[0]);
    if (c.bad_at == 0 && c.cancel_at == 0 && !c.seal_at_first_report && !c.aborted_before) {
      EXPECT_EQ(ends[1].status, staging_pass::kDone);
      EXPECT_EQ(ends[1].stored_rows, c.rows);
    }
  }
}

// The input, context and statistics are locals of this test, so a reader still running after the
// exception would use destroyed objects.
TEST_F(ReaderAheadTest, AnExceptionOfTheStoreLeavesAfterTheReaderHasEnded) {
  SinkState state(*db_);
  SinkContext context;
  context.state = &state;
  context.rules = &domain::built_in_rule_set();
  context.progress = [](std::uint64_t) { throw std::runtime_error("report failed"); };
  // 500 rows remain after the first report, so the exception comes well before the end of the
  // sheet.
  const auto workbook = statement_workbook(1500);
  zip::MemoryInput input(workbook);
  SheetRowStats stats;
  EXPECT_THROW((void)read_and_stage_statement_workbook(input, context, stats), std::runtime_error);
  // The first batch is already counted when its report throws, and no later row is.
  EXPECT_EQ(context.rows_staged, 1000u);
}

}  // namespace
}  // namespace tovren::staging::test
