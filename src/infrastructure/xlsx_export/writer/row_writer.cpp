// The row writers of both passes and the readable cells of "الحركات".
#include "infrastructure/xlsx_export/writer/row_writer.h"

#include <algorithm>
#include <charconv>

#include "infrastructure/xlsx_export/presentation/export_values.h"
#include "infrastructure/xlsx_export/xlsx_writer/number_text.h"

namespace tovren::xlsx_export {
namespace {

// Raw column indexes (A is 0).
constexpr std::size_t kRawA = 0, kRawC = 2, kRawD = 3, kRawO = 14, kRawQ = 16, kRawR = 17, kRawU = 20, kRawX = 23,
                      kRawAE = 30, kRawAH = 33;
// Interpreted field indexes in the column dictionary.
constexpr std::size_t kTimestamp = 0, kAmount = 1, kFee = 5, kCommissionJ = 6, kMatchingPhoneRaw = 10,
                      kMatchStatus = 14, kConflictState = 15, kMatchedContactName = 18, kSelectedContactName = 21;

// The first two words are compared with raw column AH. The next two are what the direction cell
// shows for them, and write_transaction_row compares that cell with them again to pick the format,
// so both places must use the same constants.
constexpr std::string_view kOutgoing = "مدين";
constexpr std::string_view kIncoming = "دائن";
constexpr std::string_view kIncomingText = "وارد";
constexpr std::string_view kOutgoingText = "صادر";
// The label is what a status must equal for a row to count as an instant sale; the shorter text is
// what the name and kind cells then show.
constexpr std::string_view kInstantSaleLabel = "بيع فوري مكتمل";
constexpr std::string_view kInstantSaleText = "بيع فوري";
constexpr std::string_view kMatchedLabel = "مطابق";
constexpr std::uint32_t kPhoneWidth = 15;
// Widest a full-data column may grow. By the rule of capped_column_width, a longest line of 20
// characters gives 26, while 40 characters give 49 and are cut to 48.
constexpr double kFullCap = 48;
// Measured in place of the real text for date cells, because those cells hold a serial number and
// have no text of their own.
constexpr std::string_view kSampleMinute = "2026-10-08 09:30";

// The longest 64-bit value takes 20 characters with its sign, so 24 bytes always suffice and the
// error code of to_chars need not be looked at. The text is not terminated; its end comes from the
// returned pointer.
std::string id_text(std::int64_t value) {
  char buffer[24];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

ExportRowStop stop(std::string_view code) { return ExportRowStop{std::string(code), std::string(kExportQueryMessage)}; }

// An unknown code gives an empty label. write_occurrence_row refuses such codes before it calls
// this, so an empty label does not get into the occurrence cells.
std::string_view classification_label(std::string_view code) {
  if (code == "New") return "جديد";
  if (code == "Duplicate") return "مكرر من ملف سابق";
  if (code == "InFileDuplicate") return "مكرر داخل الملف";
  return {};
}

// Adds one to the label's count, or appends it; false when it is new and
// the tally is full.
bool count_status(std::vector<StatusCount>& tally, std::string_view label, bool count) {
  // With `count` false this is a dry run: the tally stays as it is and the answer tells whether a
  // counting call for the same label would succeed.
  auto it = std::find_if(tally.begin(), tally.end(), [&](const StatusCount& e) { return e.label == label; });
  if (it != tally.end()) {
    if (count) ++it->count;
    return true;
  }
  // Tested only after the search, so a full tally still accepts labels it already holds: with 32
  // stored, a known one is counted and a 33rd is refused.
  if (tally.size() >= kMaxStatusLabels) return false;
  if (count) tally.push_back(StatusCount{std::string(label), 1});
  return true;
}

// Both fields must agree; a conflict state of "Resolved" beside another match status has no
// effect. The answer decides the contact name and both status cells in build_readable_cells.
bool resolved_conflict(const std::array<std::string, kInterpretedColumns>& interpreted) {
  return interpreted[kMatchStatus] == "Conflict" && interpreted[kConflictState] == "Resolved";
}

std::string status_label_of(const ExportRow& row) {
  if (row.occurrence) return match_state_label(row.interpreted[kMatchStatus], row.interpreted[kConflictState]);
  return std::string(review_status_label(row.review_status_code));
}

// What a readable cell feeds into the transaction digest: amounts and times
// as the cell numbers' stored texts.
std::expected<void, ExportRowStop> feed_readable(Sha256& digest, const ReadableCells& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // Cell 1 is the amount and cell 4 the time. Hashing the converted number makes the digest
    // follow the stored value, so two spellings that parse to the same number digest alike. An
    // empty amount or time takes the text branch, so each of the cells feeds the digest once.
    if ((i == 1 || i == 4) && !cells[i].empty()) {
      double number = 0;
      if (i == 1) {
        auto minor = parse_export_amount(cells[i]);
        if (!minor) return std::unexpected(stop("EXPORT_FAILED"));
        auto value = amount_cell_number(*minor);
        if (!value) return std::unexpected(stop("EXPORT_FAILED"));
        number = *value;
      } else {
        auto value = local_minute_serial(cells[i]);
        if (!value) return std::unexpected(stop("EXPORT_FAILED"));
        number = *value;
      }
      hash_framed_text(digest, number_text(number));
    } else {
      hash_framed_text(digest, cells[i]);
    }
  }
  return {};
}

}  // namespace

// The conflict state matters only for "Conflict", and any state other than the two named gives the
// general conflict label. An unknown status comes back unchanged and so becomes a label of its
// own, which uses up one of the limited places in the status tally.
std::string match_state_label(std::string_view match_status, std::string_view conflict_state) {
  if (match_status == "Matched") return "مطابق";
  if (match_status == "Unmatched") return "غير مطابق";
  if (match_status == "NotMatchable") return "غير قابل للمطابقة";
  if (match_status == "NotApplicable") return "لا تحتاج مطابقة";
  if (match_status == "Conflict") {
    if (conflict_state == "Resolved") return "محلول بقرارك";
    if (conflict_state == "NeedsReview") return "يحتاج إعادة تأكيد";
    return "تعارض";
  }
  return std::string(match_status);
}

ReadableCells build_readable_cells(const std::array<std::string, kRawColumns>& raw,
                                   const std::array<std::string, kInterpretedColumns>& interpreted,
                                   std::string_view status_label) {
  // Any other value in AH, an empty one included, is handled as not outgoing in the choices below.
  const bool outgoing = raw[kRawAH] == kOutgoing;
  const bool instant_sale = status_label == kInstantSaleLabel;
  const bool resolved = resolved_conflict(interpreted);
  ReadableCells c;
  if (outgoing) {
    // For outgoing rows the name comes from X, then R, then Q. The last two get a prefix naming
    // their source column, and the cell stays empty when all three are empty.
    if (!raw[kRawX].empty()) {
      c[0] = raw[kRawX];
    } else if (!raw[kRawR].empty()) {
      c[0] = "تفاصيل المستقبل من المصدر (R): " + raw[kRawR];
    } else if (!raw[kRawQ].empty()) {
      c[0] = "بيانات المستقبل من المصدر (Q): " + raw[kRawQ];
    }
  } else if (!interpreted[kMatchedContactName].empty()) {
    c[0] = interpreted[kMatchedContactName];
  } else if (resolved && !interpreted[kSelectedContactName].empty()) {
    // The contact selected by hand counts only once the conflict is resolved, and only when no
    // matched name exists.
    c[0] = interpreted[kSelectedContactName];
  } else if (instant_sale) {
    c[0] = kInstantSaleText;
  } else {
    c[0] = raw[kRawU];
  }
  c[1] = interpreted[kAmount];
  c[2] = phone_cell_text(outgoing ? raw[kRawAE] : interpreted[kMatchingPhoneRaw]);
  // A direction word that is neither of the two known ones is shown as it stands;
  // write_transaction_row then gives it the ordinary format of column 3.
  c[3] = raw[kRawAH] == kIncoming ? std::string(kIncomingText) : outgoing ? std::string(kOutgoingText) : raw[kRawAH];
  c[4] = interpreted[kTimestamp];
  c[5] = raw[kRawA];
  const std::string& type = raw[kRawC];
  c[6] = type == "Administration"                ? std::string("إدارة")
         : type == "Pay to merchant"             ? std::string("دفع لتاجر")
         : type == "Pay to Merchant for business" ? std::string("دفع لتاجر للأعمال")
                                                  : type;
  // Cells 7 and 13 differ only for a resolved conflict: this one shows the plain matched label,
  // cell 13 adds that it was settled by hand. The tally counts the status label passed in, not
  // these texts.
  c[7] = resolved ? std::string(kMatchedLabel) : std::string(status_label);
  c[8] = raw[kRawD];
  c[9] = interpreted[kFee];
  c[10] = outgoing ? raw[kRawQ] : raw[kRawO];
  c[11] = raw[kRawAH];
  c[12] = outgoing ? std::string(kOutgoingText) : instant_sale ? std::string(kInstantSaleText) : std::string("مطابقة");
  c[13] = resolved ? std::string("مطابق — حُسم يدويًا") : std::string(status_label);
  c[14] = raw[kRawX];
  c[15] = raw[kRawAE];
  // Interpreted fields 6 to 9 go to cells 16 to 19, so the four fields must stay adjacent in the
  // column dictionary.
  for (std::size_t k = 0; k < 4; ++k) c[16 + k] = interpreted[kCommissionJ + k];
  return c;
}

std::expected<std::optional<OccurrenceCells>, ExportRowStop> write_occurrence_row(
    OccurrenceProgress& progress, const ExportRow& row, const std::optional<OccurrenceExpectation>& expectation) {
  if (!expectation) return std::optional<OccurrenceCells>();
  const auto failed = std::unexpected(stop("EXPORT_FAILED"));
  if (!row.occurrence) return failed;
  const ExportOccurrence& o = *row.occurrence;
  // Source rows must rise strictly, which also catches a row delivered twice: after row 7, row 9
  // passes but 7 or 5 stops the export. Gaps are allowed.
  if (o.import_id != expectation->import_id || o.file_name != expectation->file_name ||
      o.source_row <= progress.last_source_row) {
    return failed;
  }
  progress.last_source_row = o.source_row;
  if (o.classification == "New") {
    ++progress.new_rows;
  } else if (o.classification == "Duplicate") {
    ++progress.duplicate_rows;
  } else if (o.classification == "InFileDuplicate") {
    ++progress.in_file_duplicate_rows;
  } else {
    return failed;
  }
  // Together with the classification check, this guarantees that none of the four cells is empty,
  // which write_transaction_row demands.
  if (o.import_id <= 0 || o.source_row < 3 || o.file_name.empty()) return failed;
  return OccurrenceCells{id_text(o.import_id), o.file_name, id_text(o.source_row),
                         std::string(classification_label(o.classification))};
}

ExportRowVisit measure_export_row(const ExportRow& row, MeasurePass& pass) {
  if (pass.progress.cancel_requested()) return std::unexpected(stop("EXPORT_CANCELLED"));
  auto occurrence = write_occurrence_row(pass.occurrences, row, pass.expectation);
  if (!occurrence) return std::unexpected(occurrence.error());
  collect_export_name_facts(pass.name_facts, row);
  const std::string label = status_label_of(row);
  const ReadableCells cells = build_readable_cells(row.raw, row.interpreted, label);
  if (auto fed = feed_readable(pass.transaction_digest, cells); !fed) return fed;
  for (const auto& t : row.raw) hash_framed_text(pass.full_digest, t);
  for (const auto& t : row.interpreted) hash_framed_text(pass.full_digest, t);
  // The row's part of the full digest ends with either the import cells or the review texts, after
  // the raw and interpreted ones. Changing this order changes the digest.
  if (*occurrence) {
    for (const auto& t : **occurrence) hash_framed_text(pass.full_digest, t);
  } else {
    for (const auto& t : row.review) hash_framed_text(pass.full_digest, t);
  }
  if (!count_status(pass.status_tally, label, true)) return std::unexpected(stop("EXPORT_FAILED"));

  // The limit counts UTF-16 units, not bytes or characters. A character outside the basic plane
  // counts twice, so 20,000 of them make 40,000 units and exceed a limit of 32,767.
  const auto too_long = [&](std::string_view text) { return utf16_length(text) > pass.cell_length_limit; };
  // Stops from the readable, occurrence and review checks leave over_long unset; only the raw and
  // interpreted loops at the end name a field.
  for (const auto& t : cells)
    if (too_long(t)) return std::unexpected(stop("EXPORT_LIMIT_EXCEEDED"));
  if (*occurrence) {
    for (const auto& t : **occurrence)
      if (too_long(t)) return std::unexpected(stop("EXPORT_LIMIT_EXCEEDED"));
  } else {
    for (const auto& t : row.review)
      if (too_long(t)) return std::unexpected(stop("EXPORT_LIMIT_EXCEEDED"));
  }

  const std::uint64_t before = pass.rows++;
  // `before` is the count without this row, so the test holds on the 1,024th row, the 2,048th and
  // so on. An export of 2,500 rows publishes 1,024 and 2,048 here.
  if (before % 1024 == 1023) {
    if (pass.progress.cancel_requested()) return std::unexpected(stop("EXPORT_CANCELLED"));
    pass.progress.publish(pass.rows);
  }
  // The account key is taken from the first row of an account; later rows of the same id only
  // raise the count.
  auto [entry, added] = pass.account_rows.try_emplace(row.account_id, AccountRows{row.account_key, 0});
  ++entry->second.rows;

  // These loops come last, so a row refused here is already included in the row and account
  // counts.
  for (std::size_t i = 0; i < kRawColumns; ++i) {
    if (too_long(row.raw[i])) {
      pass.over_long = OverLongField{std::string(raw_column_letters()[i]), utf16_length(row.raw[i])};
      return std::unexpected(stop("EXPORT_LIMIT_EXCEEDED"));
    }
  }
  for (std::size_t i = 0; i < kInterpretedColumns; ++i) {
    if (too_long(row.interpreted[i])) {
      pass.over_long = OverLongField{std::string(column_dictionary()[i].code), utf16_length(row.interpreted[i])};
      return std::unexpected(stop("EXPORT_LIMIT_EXCEEDED"));
    }
  }
  return {};
}

ExportRowVisit write_export_row(const ExportRow& row, WritePass& pass) {
  if (pass.progress.cancel_requested()) return std::unexpected(stop("EXPORT_CANCELLED"));
  auto occurrence = write_occurrence_row(pass.occurrences, row, pass.expectation);
  if (!occurrence) return std::unexpected(occurrence.error());
  collect_export_name_facts(pass.name_facts, row);
  std::optional<ReviewCells> review;
  // Import rows never carry review cells. The struct points into `row`, so it must not outlive
  // this call.
  if (!*occurrence && layout_has_review_columns(pass.workbook.layout)) {
    review = ReviewCells{&row.review, review_status_label(row.review_status_code)};
  }
  auto written = write_transaction_row(pass.workbook, row.transaction_reference, row.raw, row.interpreted, *occurrence,
                                       review);
  if (!written) {
    // Only the code survives from here on; the detailed text is dropped. An error text must
    // therefore contain the limit code to be reported as a limit.
    const bool limit = written.error().find("EXPORT_LIMIT_EXCEEDED") != std::string::npos;
    return std::unexpected(stop(limit ? "EXPORT_LIMIT_EXCEEDED" : "EXPORT_FAILED"));
  }
  pass.progress.publish(++pass.rows);
  return {};
}

ExportRowVisit MeasurePass::visit(const ExportRow& row) { return measure_export_row(row, *this); }
ExportRowVisit WritePass::visit(const ExportRow& row) { return write_export_row(row, *this); }

ExportStatus write_transaction_row(ExportWorkbook& book, std::string_view reference,
                                   const std::array<std::string, kRawColumns>& raw,
                                   const std::array<std::string, kInterpretedColumns>& interpreted,
                                   const std::optional<OccurrenceCells>& occurrence,
                                   const std::optional<ReviewCells>& review) {
  // The layout fixes which columns follow the interpreted ones, so cells of the wrong kind would
  // land under other headers and formats. The null test is needed because the texts are
  // dereferenced below.
  if (occurrence.has_value() != layout_has_import_columns(book.layout) ||
      review.has_value() != layout_has_review_columns(book.layout) || (review && review->texts == nullptr)) {
    return std::unexpected(std::string("EXPORT_FAILED: wrong row layout"));
  }
  if (occurrence) {
    for (std::size_t i = 0; i < kImportColumns; ++i) {
      if ((*occurrence)[i].empty()) return std::unexpected(std::string("EXPORT_FAILED: missing occurrence metadata"));
      if (auto r = check_cell_length(reference, import_columns()[i].code, (*occurrence)[i], book.cell_length_limit); !r) {
        return r;
      }
    }
  }
  const std::uint64_t cap = std::min<std::uint64_t>(book.max_data_rows, kMaxExportDataRows);
  // Row 0 is the header, so next_row - 1 is the number of data rows already written. With a cap of
  // 2, the third row arrives with next_row 3 and is refused. If the headers were not written,
  // next_row is 0, the unsigned subtraction wraps to a huge value and the row is refused as well.
  if (book.next_row - 1 >= cap) {
    return std::unexpected("EXPORT_LIMIT_EXCEEDED: Row count " + id_text(book.next_row) + " exceeds worksheet limit of " +
                           id_text(static_cast<std::int64_t>(book.max_data_rows)));
  }
  const std::string label =
      review ? std::string(review->label) : match_state_label(interpreted[kMatchStatus], interpreted[kConflictState]);
  const ReadableCells cells = build_readable_cells(raw, interpreted, label);

  // From here to the tally check the row is only converted and tested. Nothing in the workbook
  // state changes, so a row refused in this stretch leaves no cells, widths or total behind.
  std::optional<ExportMinorUnits> amount;
  std::optional<double> amount_number;
  if (!cells[1].empty()) {
    auto minor = parse_export_amount(cells[1]);
    if (!minor) return std::unexpected(std::string(minor.error()));
    auto number = amount_cell_number(*minor);
    if (!number) return std::unexpected(std::string(number.error()));
    amount = *minor;
    amount_number = *number;
  }
  std::optional<double> date;
  if (!cells[4].empty()) {
    auto serial = local_minute_serial(cells[4]);
    if (!serial) return std::unexpected(std::string(serial.error()));
    date = *serial;
  }
  ExportMinorUnits new_total = book.total_minor;
  // The sum goes into a local and is stored only after the readable cells are written. A row
  // without an amount leaves the total as it was.
  if (amount && __builtin_add_overflow(book.total_minor, *amount, &new_total)) {
    return std::unexpected(std::string("EXPORT_FAILED: total amount overflow"));
  }
  if (auto ok = amount_cell_number(new_total); !ok) return std::unexpected(std::string(ok.error()));

  const std::uint64_t limit = book.cell_length_limit;
  for (std::size_t i = 0; i < kRawColumns; ++i) {
    if (auto r = check_cell_length(reference, raw_column_letters()[i], raw[i], limit); !r) return r;
  }
  for (std::size_t i = 0; i < kInterpretedColumns; ++i) {
    if (auto r = check_cell_length(reference, column_dictionary()[i].code, interpreted[i], limit); !r) return r;
  }
  if (review) {
    for (std::size_t i = 0; i < kReviewColumns; ++i) {
      if (auto r = check_cell_length(reference, review_columns()[i].code, (*review->texts)[i], limit); !r) {
        // The prefix makes write_export_row report the limit code whatever the inner text says.
        return std::unexpected("EXPORT_LIMIT_EXCEEDED: " + r.error());
      }
    }
  }
  for (std::size_t i = 0; i < kTransactionColumns; ++i) {
    // Readable cells are named by index in the error, for example "summary:4" for the time.
    if (auto r = check_cell_length(reference, "summary:" + id_text(static_cast<std::int64_t>(i)), cells[i], limit); !r) {
      return r;
    }
  }
  // A dry run, so that a label without a place stops the row before any cell is written. The real
  // count follows at the end.
  if (!count_status(book.status_tally, label, false)) {
    return std::unexpected("EXPORT_FAILED: too many distinct status labels in transaction '" + std::string(reference) +
                           "' field 'summary:status'");
  }

  auto readable = book.workbook->find_worksheet(kTransactionsSheetName);
  if (!readable) return std::unexpected("Summary sheet is missing: " + readable.error().message);
  auto full = book.workbook->find_worksheet(kFullDataSheetName);
  if (!full) return std::unexpected("Full sheet is missing: " + full.error().message);
  XlsxWorksheet& sheet = **readable;
  XlsxWorksheet& full_sheet = **full;
  // Runs just before the first data row and sets the header height on both sheets.
  if (book.next_row == 1) {
    for (XlsxWorksheet* s : {&sheet, &full_sheet}) {
      if (auto r = s->set_row_height(0, 30); !r) return std::unexpected("Failed to size header: " + r.error().message);
    }
  }

  const std::uint32_t row = book.next_row;
  // Odd rows use band 0 and even rows band 1, so the first data row, row 1, gets band 0.
  const std::size_t band = row % 2 == 1 ? 0 : 1;
  for (std::uint32_t z = 0; z < kTransactionColumns; ++z) {
    std::size_t kind = z;
    if (z == 3 && cells[3] == kIncomingText) kind = kIncomingDirectionKind;
    if (z == 3 && cells[3] == kOutgoingText) kind = kOutgoingDirectionKind;
    const FormatPair& pair = book.formats.band[band][kind];
    double width = 0;
    if (z == 1) {
      // The cell holds a number, so its width is measured on the formatted amount instead.
      width = amount_column_width(amount ? format_minor_units(*amount) : std::string());
    } else if (z == 2) {
      width = kPhoneWidth;
    } else if (z == 4) {
      width = text_column_width(date ? kSampleMinute : std::string_view());
    } else {
      width = text_column_width(cells[z]);
    }
    // Widths only grow, and the vector must already have an entry for each readable column, which
    // it has once the headers are written.
    book.readable_widths[z] = std::max(book.readable_widths[z], width);

    WriteStatus number_written;
    if (z == 1 && amount_number) {
      // Numbers and blanks take the plain format, since the quote prefix concerns only text that
      // could be read as a formula.
      number_written = sheet.write_number(row, z, *amount_number, pair.plain);
    } else if (z == 4 && date) {
      number_written = sheet.write_number(row, z, *date, pair.plain);
    } else if (!cells[z].empty()) {
      if (auto r = write_text_cell(sheet, row, z, cells[z], pair, reference, "readable"); !r) return r;
      continue;
    } else {
      // An empty cell is still written, so that it carries the format of its band.
      number_written = sheet.write_blank(row, z, pair.plain);
    }
    if (!number_written) return std::unexpected("EXPORT_FAILED: numeric cell: " + number_written.error().message);
  }
  book.total_minor = new_total;

  // The full-data row: raw, interpreted, then the review or import columns.
  std::vector<std::pair<std::string_view, std::string_view>> full_cells;  // text, field context
  // Only views are collected. They point into the caller's arrays, which stay alive for the whole
  // call.
  full_cells.reserve(kRawColumns + kInterpretedColumns + kReviewColumns);
  for (std::size_t i = 0; i < kRawColumns; ++i) full_cells.emplace_back(raw[i], raw_column_letters()[i]);
  for (std::size_t i = 0; i < kInterpretedColumns; ++i) full_cells.emplace_back(interpreted[i], column_dictionary()[i].code);
  if (review) {
    for (std::size_t i = 0; i < kReviewColumns; ++i) full_cells.emplace_back((*review->texts)[i], review_columns()[i].code);
  } else if (occurrence) {
    for (std::size_t i = 0; i < kImportColumns; ++i) full_cells.emplace_back((*occurrence)[i], import_columns()[i].code);
  }
  for (std::size_t j = 0; j < full_cells.size() && j < book.full_widths.size(); ++j) {
    book.full_widths[j] = std::max(book.full_widths[j], capped_column_width(full_cells[j].first, kFullCap));
  }
  for (std::uint32_t j = 0; j < full_cells.size(); ++j) {
    // The position in full_cells is the sheet column and also selects the format, so the order
    // built above must match the header columns.
    const FormatPair& pair = full_sheet_cell_format(book.formats, book.layout, j, label);
    if (auto r = write_text_cell(full_sheet, row, j, full_cells[j].first, pair, reference, full_cells[j].second); !r) {
      return r;
    }
  }
  // Cannot fail, because the dry run above accepted the same label and the tally has not changed
  // since. The label and the row number are counted last, so a failed write counts neither.
  count_status(book.status_tally, label, true);
  ++book.next_row;
  return {};
}

}  // namespace tovren::xlsx_export
