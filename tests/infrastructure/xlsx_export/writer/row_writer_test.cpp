// The row writers without a workbook: the readable cells of a row, the
// match-state labels, the occurrence checks of an import export and the
// refusals of pass 1 (cancel, values, limits, the 33rd status label).
#include <gtest/gtest.h>

#include "infrastructure/xlsx_export/writer/row_writer.h"
#include "synthetic_rows.h"

namespace tovren::xlsx_export::testing {
namespace {

class Progress final : public ExportProgress {
 public:
  // Cancellation follows the last published count, not the number of calls, so it can only turn
  // true after a publish reaches the threshold. With no threshold it stays false.
  bool cancel_requested() override { return cancel_after && published >= *cancel_after; }
  void publish(std::uint64_t rows_done) override {
    published = rows_done;
    ++calls;
  }
  std::optional<std::uint64_t> cancel_after;
  std::uint64_t published = 0;
  int calls = 0;
};

// Row 1 is outgoing, so the name and phone come from the receiver columns rather than from the
// matched contact.
TEST(RowWriterTest, ReadableCellsOfAnOutgoingRow) {
  ExportRow row = synthetic_results_row(1);
  // The rest of the test depends on the debit direction, so a change in the generator stops it
  // here instead of failing in a confusing way below.
  ASSERT_EQ(row.raw[33], "مدين");
  row.raw[23] = "مستقبل";
  // Differs on purpose from the generated matching phone, 0599000001, so the two phone checks
  // below can tell which source was used.
  row.raw[30] = "0598111222";
  auto cells = build_readable_cells(row.raw, row.interpreted, "مطابق");
  EXPECT_EQ(cells[0], "مستقبل");
  EXPECT_EQ(cells[2], phone_cell_text("0598111222"));
  EXPECT_NE(cells[2], phone_cell_text(row.interpreted[10]));
  EXPECT_EQ(cells[3], "صادر");
  EXPECT_EQ(cells[10], row.raw[16]);
  EXPECT_EQ(cells[11], "مدين");
  EXPECT_EQ(cells[12], "صادر");

  // With the receiver name gone, the first cell falls back to R, then Q, then empty. Q still holds
  // the generated phone at this point, so the first step also proves that R wins over Q.
  row.raw[23] = "";
  row.raw[17] = "123";
  EXPECT_EQ(build_readable_cells(row.raw, row.interpreted, "")[0], "تفاصيل المستقبل من المصدر (R): 123");
  row.raw[17] = "";
  row.raw[16] = "Q1";
  EXPECT_EQ(build_readable_cells(row.raw, row.interpreted, "")[0], "بيانات المستقبل من المصدر (Q): Q1");
  row.raw[16] = "";
  EXPECT_EQ(build_readable_cells(row.raw, row.interpreted, "")[0], "");
}

// Row 2 is incoming and matched. The same row is changed step by step, so each block inherits the
// values set by the ones before it.
TEST(RowWriterTest, ReadableCellsOfIncomingRows) {
  ExportRow row = synthetic_results_row(2);
  row.raw[2] = "Pay to Merchant for business";
  auto cells = build_readable_cells(row.raw, row.interpreted, "مطابق");
  EXPECT_EQ(cells[0], row.interpreted[18]);
  EXPECT_EQ(cells[1], row.interpreted[1]);
  EXPECT_EQ(cells[3], "وارد");
  EXPECT_EQ(cells[4], row.interpreted[0]);
  EXPECT_EQ(cells[5], row.raw[0]);
  EXPECT_EQ(cells[6], "دفع لتاجر للأعمال");
  EXPECT_EQ(cells[7], "مطابق");
  EXPECT_EQ(cells[10], row.raw[14]);
  EXPECT_EQ(cells[12], "مطابقة");
  EXPECT_EQ(cells[13], "مطابق");
  EXPECT_EQ(cells[16], "0.00");

  // A conflict the user resolved, with no matched contact name.
  row.interpreted[14] = "Conflict";
  row.interpreted[15] = "Resolved";
  row.interpreted[18] = "";
  row.interpreted[21] = "المختار";
  // The label passed in says the user resolved it, yet cell 7 still reads as matched and cell 13
  // adds that it was settled by hand. The chosen name in interpreted[21] fills the gap left by the
  // empty interpreted[18].
  cells = build_readable_cells(row.raw, row.interpreted, "محلول بقرارك");
  EXPECT_EQ(cells[0], "المختار");
  EXPECT_EQ(cells[7], "مطابق");
  EXPECT_EQ(cells[13], "مطابق — حُسم يدويًا");

  // An instant sale, and a row with nothing better than the sender.
  row.interpreted[14] = "Matched";
  // The instant-sale label takes over the name cell even though interpreted[21] still holds the
  // chosen name from the block above.
  cells = build_readable_cells(row.raw, row.interpreted, "بيع فوري مكتمل");
  EXPECT_EQ(cells[0], "بيع فوري");
  EXPECT_EQ(cells[12], "بيع فوري");
  // A direction that is neither debit nor credit is shown as it stands.
  row.raw[33] = "other";
  row.raw[2] = "Administration";
  cells = build_readable_cells(row.raw, row.interpreted, "غير مطابق");
  EXPECT_EQ(cells[0], row.raw[20]);
  EXPECT_EQ(cells[3], "other");
  EXPECT_EQ(cells[6], "إدارة");
}

// The conflict column matters only when the status is Conflict: Unmatched with Resolved keeps the
// unmatched label. An empty conflict state reads the same as Unresolved, and an unknown status
// passes through unchanged.
TEST(RowWriterTest, MatchStateLabels) {
  const struct {
    const char* status;
    const char* conflict;
    const char* label;
  } cases[] = {
      {"Matched", "", "مطابق"},
      {"Unmatched", "Resolved", "غير مطابق"},
      {"NotMatchable", "", "غير قابل للمطابقة"},
      {"NotApplicable", "", "لا تحتاج مطابقة"},
      {"Conflict", "Resolved", "محلول بقرارك"},
      {"Conflict", "NeedsReview", "يحتاج إعادة تأكيد"},
      {"Conflict", "Unresolved", "تعارض"},
      {"Conflict", "", "تعارض"},
      {"Strange", "", "Strange"},
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(match_state_label(c.status, c.conflict), c.label) << c.status;
}

TEST(RowWriterTest, OccurrencesMustBelongToTheImportInSourceOrder) {
  const OccurrenceExpectation expected{5, "statement.xlsx"};
  OccurrenceProgress progress;
  // Two layers are checked: the outer result says whether the row was accepted, the inner optional
  // whether it has occurrence cells. Without an expectation the row is accepted and has none.
  auto results_row = write_occurrence_row(progress, synthetic_results_row(0), std::nullopt);
  ASSERT_TRUE(results_row);
  EXPECT_FALSE(results_row->has_value());

  // These three calls share one progress object and must run in order, because each source row (3,
  // 4, 5) is compared with the last one accepted. Their classes differ, so each counter ends at
  // one.
  auto first = write_occurrence_row(progress, synthetic_import_row(0), expected);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, (OccurrenceCells{"5", "statement.xlsx", "3", "جديد"}));
  EXPECT_EQ((**write_occurrence_row(progress, synthetic_import_row(1), expected))[3], "مكرر من ملف سابق");
  EXPECT_EQ((**write_occurrence_row(progress, synthetic_import_row(2), expected))[3], "مكرر داخل الملف");
  EXPECT_EQ(progress.last_source_row, 5);
  EXPECT_EQ(progress.new_rows + progress.duplicate_rows + progress.in_file_duplicate_rows, 3u);

  // Each case starts from a fresh progress at source row 4 and a valid row at source row 8, so the
  // single change made is the only possible cause of a refusal.
  const auto refused = [&](auto change) {
    OccurrenceProgress p;
    p.last_source_row = 4;
    ExportRow row = synthetic_import_row(5);
    change(row);
    auto r = write_occurrence_row(p, row, expected);
    return !r && r.error().code == "EXPORT_FAILED" && r.error().message == kExportQueryMessage;
  };
  EXPECT_TRUE(refused([](ExportRow& r) { r.occurrence.reset(); }));
  EXPECT_TRUE(refused([](ExportRow& r) { r.occurrence->import_id = 6; }));
  EXPECT_TRUE(refused([](ExportRow& r) { r.occurrence->file_name = "Statement.xlsx"; }));
  // Equal to the last accepted row, so source rows must strictly increase; a repeat is refused
  // too.
  EXPECT_TRUE(refused([](ExportRow& r) { r.occurrence->source_row = 4; }));
  EXPECT_TRUE(refused([](ExportRow& r) { r.occurrence->classification = "EmptyRow"; }));
  // The control case: the unchanged row is accepted, which shows that the refusals above come from
  // the changes.
  EXPECT_FALSE(refused([](ExportRow&) {}));

  // A fresh progress already refuses source row 2, while source row 3 was accepted above.
  OccurrenceProgress early;
  ExportRow low = synthetic_import_row(0);
  low.occurrence->source_row = 2;
  EXPECT_FALSE(write_occurrence_row(early, low, expected));
}

TEST(RowWriterTest, MeasureCountsDigestsAndPublishesEvery1024Rows) {
  Progress progress;
  MeasurePass pass(progress, 32'767, std::nullopt);
  GeneratedRowSource source(2'050, false);
  ASSERT_TRUE(stream_export_rows(source, pass));
  EXPECT_EQ(pass.rows, 2'050u);
  // Publishing happens at 1,024 and 2,048; the last two rows are counted in the pass but not
  // published by the stream.
  EXPECT_EQ(progress.calls, 2);
  EXPECT_EQ(progress.published, 2'048u);
  EXPECT_EQ(pass.name_facts.row_count, 2'050u);
  ASSERT_EQ(pass.account_rows.size(), 1u);
  EXPECT_EQ(pass.account_rows.at(7).rows, 2'050u);
  EXPECT_EQ(pass.account_rows.at(7).account_key, "972599000111");
  ASSERT_EQ(pass.status_tally.size(), 2u);
  EXPECT_EQ(pass.status_tally[0].label, "بانتظار قرار");
  EXPECT_EQ(pass.status_tally[0].count + pass.status_tally[1].count, 2'050u);

  // The same rows digest the same; the cancel flag stops at the next row.
  Progress other;
  MeasurePass again(other, 32'767, std::nullopt);
  GeneratedRowSource same(2'050, false);
  ASSERT_TRUE(stream_export_rows(same, again));
  EXPECT_EQ(pass.transaction_digest.finish(), again.transaction_digest.finish());
  EXPECT_EQ(pass.full_digest.finish(), again.full_digest.finish());

  Progress cancelling;
  // The publish at 1,024 raises the flag, so the next row is refused before it is counted and the
  // total stays at 1,024.
  cancelling.cancel_after = 1024;
  MeasurePass cancelled(cancelling, 32'767, std::nullopt);
  GeneratedRowSource many(5'000, false);
  auto r = stream_export_rows(many, cancelled);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "EXPORT_CANCELLED");
  EXPECT_EQ(cancelled.rows, 1'024u);
}

TEST(RowWriterTest, MeasureRefusals) {
  // Runs one changed row through a fresh pass and returns the outcome with the over-long record,
  // copied out before the pass goes away. Unchanged, row 2 has the amount 2.02 and the time
  // 2026-10-03 00:02.
  const auto measure = [](auto change, std::uint64_t limit = 32'767) {
    Progress progress;
    MeasurePass pass(progress, limit, std::nullopt);
    ExportRow row = synthetic_results_row(2);
    change(row);
    auto r = measure_export_row(row, pass);
    return std::make_pair(r ? std::string("continue") : r.error().code, pass.over_long);
  };
  EXPECT_EQ(measure([](ExportRow&) {}).first, "continue");
  // One decimal is refused: amounts need exactly the two-decimal form.
  EXPECT_EQ(measure([](ExportRow& r) { r.interpreted[1] = "12.5"; }).first, "EXPORT_FAILED");
  // Well formed, but with 14 digits before the point it is too large.
  EXPECT_EQ(measure([](ExportRow& r) { r.interpreted[1] = "10000000000000.00"; }).first, "EXPORT_FAILED");
  // The T separator is refused; the accepted form has a space.
  EXPECT_EQ(measure([](ExportRow& r) { r.interpreted[0] = "2026-10-08T09:30"; }).first, "EXPORT_FAILED");
  EXPECT_EQ(measure([](ExportRow& r) { r.review[3] = std::string(41, 'r'); }, 40).first, "EXPORT_LIMIT_EXCEEDED");

  // A long raw text is recorded with its column letter and length; an
  // emoji counts two units.
  std::string emoji;
  // 21 emoji make 42 UTF-16 units, one over the limit of 41. Counting code points would give 21
  // and let the text through.
  for (int i = 0; i < 21; ++i) emoji += "\U0001F600";
  auto [code, field] = measure([&](ExportRow& r) { r.raw[35] = emoji; }, 41);
  EXPECT_EQ(code, "EXPORT_LIMIT_EXCEEDED");
  ASSERT_TRUE(field);
  // Index 35 counted from A as 0 is AJ. Interpreted fields are reported by column name instead, as
  // checked below.
  EXPECT_EQ(field->field, "AJ");
  EXPECT_EQ(field->units, 42u);
  auto interpreted = measure([](ExportRow& r) { r.interpreted[30] = std::string(41, 'i'); }, 40);
  ASSERT_TRUE(interpreted.second);
  EXPECT_EQ(interpreted.second->field, "occurrence_count");
  // Exactly 40 units at a limit of 40 passes, so the limit is inclusive.
  EXPECT_TRUE(measure([](ExportRow& r) { r.interpreted[30] = std::string(40, 'i'); }, 40).first == "continue");
}

TEST(RowWriterTest, ThirtyTwoStatusLabelsPassAndTheThirtyThirdFails) {
  Progress progress;
  MeasurePass pass(progress, 32'767, OccurrenceExpectation{5, "statement.xlsx"});
  for (std::uint64_t n = 0; n < 33; ++n) {
    ExportRow row = synthetic_import_row(n);
    // Unknown statuses become their own labels, so each row adds a new one and n = 32 brings the
    // 33rd.
    row.interpreted[14] = "Status" + std::to_string(n);
    auto r = measure_export_row(row, pass);
    if (n < 32) {
      ASSERT_TRUE(r) << n;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, "EXPORT_FAILED");
    }
  }
  // A label seen before still counts.
  ExportRow again = synthetic_import_row(40);
  again.interpreted[14] = "Status3";
  EXPECT_TRUE(measure_export_row(again, pass));
  // The tally keeps first-seen order, so index 3 is Status3, counted once in the loop and once
  // here. Row 40 has source row 43, which keeps the source order rising.
  EXPECT_EQ(pass.status_tally[3].count, 2u);
}

}  // namespace
}  // namespace tovren::xlsx_export::testing
