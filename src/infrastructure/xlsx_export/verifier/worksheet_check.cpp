// The worksheet check of the export verifier (see worksheet_check.h).
#include "infrastructure/xlsx_export/verifier/worksheet_check.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "base/decimal_text.h"
#include "domain/utf8.h"
#include "infrastructure/xlsx_export/presentation/workbook_texts.h"
#include "parser/common/xlsx_budget.h"
#include "parser/xlsx/cell_ref_parse.h"
#include "parser/xlsx/package_names.h"

namespace tovren::xlsx_export::verifier {
namespace {

using Kind = ExportVerifyError::Kind;
using Fail = std::unexpected<ExportVerifyError>;
using xml::XmlEventKind;

// Columns A to T of the transactions sheet. Data and totals rows there must have exactly this many
// cells without gaps, so cells_[c - 1] is column c. The header list for that sheet must be at
// least as long, because the width seeding in end_row indexes it up to this count.
constexpr std::uint32_t kColumns = 20;
constexpr std::string_view kIncoming = "وارد";
constexpr std::string_view kOutgoing = "صادر";
// The direction words as the full data sheet holds them; end_full_data_row maps them to the two
// shown words above before hashing.
constexpr std::string_view kCredit = "دائن";
constexpr std::string_view kDebit = "مدين";

// Looks at attributes without a namespace, so a prefixed attribute with the same local name is
// passed over. An absent attribute gives nullopt, which callers usually turn into "" so that the
// later number parse or comparison fails.
std::optional<std::string_view> attr(const xml::XmlEvent& tag, std::string_view name) {
  auto it = tag.attributes;
  while (auto a = xml::next_attribute(it)) {
    if (!a->namespace_name && a->local_name == name) return a->value;
  }
  return std::nullopt;
}

// Accepts digits and nothing else: an empty text, a sign, a blank or a value too large for T gives
// nullopt. Leading zeros pass, so "007" reads as 7.
template <class T>
std::optional<T> decimal_number(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  T value{};
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || p != text.data() + text.size()) return std::nullopt;
  return value;
}

// Infinity and NaN are refused here so that the equality and width comparisons further down work
// on ordinary numbers.
std::optional<double> finite_double(std::string_view text) {
  const std::optional<double> value = read_decimal_double(text);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::string decimal_text(std::uint64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, r.ptr);
}

// Shortest round-trip decimal text without exponent.
std::string shortest_fixed(double x) {
  // The longest fixed forms of a finite double, those of the tiniest values, need fewer than 330
  // characters, so the conversion can't run out of room and its error code is not looked at.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Rounds to two places and keeps trailing zeros: 12.5 gives "12.50".
std::string two_decimals(double x) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 2);
  return std::string(buf, r.ptr);
}

// On overflow the wrapped sum is still stored in `total`, so a caller must give up at once on
// false; the callers here do so with a mismatch.
bool add_minor(ExportMinorUnits& total, ExportMinorUnits add) { return !__builtin_add_overflow(total, add, &total); }

// A `ref` of one reference or two joined by ":", each within `columns`.
bool valid_ref_attribute(std::optional<std::string_view> ref, std::size_t columns) {
  // "A1:T11" is checked as "A1" and "T11". Rows and the order of the two ends are not compared
  // here; the transactions autofilter has its exact text compared in on_sheet_element.
  if (!ref) return false;
  auto check = [&](std::string_view r) {
    auto cell = xlsx::parse_cell_ref(r);
    return cell && cell->column <= columns;
  };
  const std::size_t colon = ref->find(':');
  if (colon == std::string_view::npos) return check(*ref);
  return check(ref->substr(0, colon)) && check(ref->substr(colon + 1));
}

// Turns an expected width into the value the file should store, cut down to a whole 256th. For
// 15.0: 7 * 15 is 105, plus 5 is 110, 110 * 256 / 7 is 4022.86, floored to 4022, and 4022 / 256
// gives 15.7109375.
double stored_width_of(double w) {
  const double rounded = std::round(7.0 * w);  // halves away from zero
  return std::floor((rounded + 5.0) * 256.0 / 7.0) / 256.0;
}

// Compared with the local name alone, so an element of this name is refused under any prefix or
// namespace.
bool is_prohibited(std::string_view n) {
  static constexpr std::array<std::string_view, 10> names{
      "cfRule", "drawing", "control", "controls", "oleObject", "oleObjects", "legacyDrawing", "dataValidation",
      "dataValidations", "conditionalFormatting"};
  return std::find(names.begin(), names.end(), n) != names.end();
}

struct Cell {
  std::uint32_t column = 0;
  std::string text;
  bool number = false;
};

// A streaming check of one worksheet part. run feeds the events to on_start, on_text and on_end;
// these collect one cell, then one row, and judge each as it closes, so no more than a single row
// of texts is held. What can be decided only after the last row, such as widths and required sheet
// elements, is noted in flags and left to finish. The inputs, budget and context are held by
// reference and must outlive the object; use one object per sheet, since its state is not reset.
class WorksheetCheck {
 public:
  // Stored widths start as NaN so that finish can tell a column no `col` element covered from one
  // with a real width.
  WorksheetCheck(const WorksheetInputs& in, MemoryBudget& budget, VerifyContext& ctx)
      : in_(in), budget_(budget), ctx_(ctx), n_(ctx.expected_rows) {
    if (in.headers) header_count_ = in.headers->size();
    stored_widths_.fill(std::numeric_limits<double>::quiet_NaN());
  }
  // A check can end in the middle of a row or cell, so the charges still held are given back here,
  // whichever way run returned.
  ~WorksheetCheck() {
    release_budget_charge(budget_, text_charged_);
    release_budget_charge(budget_, row_charged_);
  }

  // Returns the number of data rows read, or the first failure. The count is not compared with the
  // expected one here; that is left to the caller.
  std::expected<std::uint64_t, ExportVerifyError> run(xml::XmlPartReader& reader) {
    for (;;) {
      auto e = xml::next_xml_event(reader, budget_);
      if (!e) return Fail(ExportVerifyError::of(Kind::Package, xlsx_error_debug(e.error())));
      if (e->kind == XmlEventKind::Eof) break;
      ExportVerifyError failure;
      bool ok = true;
      switch (e->kind) {
        case XmlEventKind::Start:
        case XmlEventKind::Empty:
          ok = on_start(*e, e->kind == XmlEventKind::Empty, failure);
          break;
        case XmlEventKind::End:
          ok = on_end(*e, failure);
          break;
        case XmlEventKind::Text:
        case XmlEventKind::CData:
          ok = on_text(e->text, failure);
          break;
        // A character delivered as a code point is appended as UTF-8 to the same cell text, so a
        // value split over several events comes out whole.
        case XmlEventKind::Char: {
          std::string c;
          domain::append_utf8(c, e->code_point);
          ok = on_text(c, failure);
          break;
        }
        case XmlEventKind::Eof:
          break;
      }
      if (!ok) {
        xml::release_xml_reader(reader, budget_);
        return Fail(std::move(failure));
      }
    }
    xml::release_xml_reader(reader, budget_);
    return finish();
  }

 private:
  // Returns false so that a handler can store the failure and stop in one statement; `out` has
  // meaning only after a false result.
  bool fail(ExportVerifyError& out, ExportVerifyError e) {
    out = std::move(e);
    return false;
  }
  bool mismatch(ExportVerifyError& out) { return fail(out, ExportVerifyError::mismatch()); }
  bool transactions() const { return in_.kind == SheetKind::Transactions; }
  bool has_headers() const { return in_.headers != nullptr; }
  // Row 1 is the header and rows 2 to n + 1 hold data, so with 10 expected rows the totals row is
  // row 12. Its place comes from the expected count, not from its label.
  bool totals_row(std::uint64_t r) const { return transactions() && r == n_ + 2; }

  // Depth counts the open elements, the root being 1. The banned names are tested before any
  // branch, so they fail inside cells as well. The branches then go from the innermost state
  // outward: while a cell is open, its descendants can't be taken for rows or sheet settings.
  bool on_start(const xml::XmlEvent& e, bool empty, ExportVerifyError& out) {
    const std::string_view n = e.local_name;
    ++depth_;
    if (depth_ == 1) {
      if (n != "worksheet" || !e.namespace_name || *e.namespace_name != xlsx::kMainNamespace) return mismatch(out);
      root_seen_ = true;
    }
    if (is_prohibited(n)) {
      return fail(out, ExportVerifyError::of(Kind::Invalid, "prohibited active content <" + std::string(n) + "> in worksheet"));
    }
    if (n == "hyperlink" || n == "hyperlinks") return fail(out, ExportVerifyError::of(Kind::WorksheetLink));
    // Fails on the element itself, at any depth inside the cell, even when a cached value stands
    // beside it.
    if (in_cell_ && n == "f") return fail(out, ExportVerifyError::of(Kind::FormulaCell));
    bool ok = true;
    if (in_cell_) {
      ok = on_cell_child(n);
    } else if (n == "sheetData") {
      // The rows must sit in a single block directly under the root; a second or nested one would
      // let rows be counted from two places.
      if (depth_ != 2 || sheet_data_seen_) return mismatch(out);
      sheet_data_seen_ = true;
      in_sheet_data_ = !empty;
    } else if (in_sheet_data_ && n == "row") {
      ok = on_row(e, empty, out);
    } else if (in_row_ && n == "c") {
      ok = on_cell(e, empty, out);
    } else {
      ok = on_sheet_element(e, out);
    }
    // An empty element is closed here, which undoes the depth increment and runs the same end
    // checks as a separate end tag.
    if (empty && ok) ok = on_end(e, out);
    return ok;
  }

  // Handles what lies outside rows and cells. The information sheet passes through unchecked, the
  // full data sheet has its references and column spans checked, and the transactions sheet also
  // records the settings that finish requires.
  bool on_sheet_element(const xml::XmlEvent& e, ExportVerifyError& out) {
    const std::string_view n = e.local_name;
    if (has_headers() && (n == "dimension" || n == "autoFilter")) {
      if (!valid_ref_attribute(attr(e, "ref"), header_count_)) return mismatch(out);
    }
    if (has_headers() && n == "col") {
      auto min = decimal_number<std::uint64_t>(attr(e, "min").value_or(""));
      auto max = decimal_number<std::uint64_t>(attr(e, "max").value_or(""));
      // These bounds also protect the array write below: a span of 2 to 4 fills slots 1 to 3, and
      // one past the last header is refused first.
      if (!min || !max || *min < 1 || *min > *max || *max > header_count_) return mismatch(out);
      if (transactions()) {
        if (attr(e, "hidden").value_or("") == "1") return mismatch(out);
        auto width = finite_double(attr(e, "width").value_or(""));
        if (!width) return mismatch(out);
        for (std::uint64_t c = *min; c <= *max; ++c) stored_widths_[c - 1] = *width;
      }
    }
    if (!transactions()) return true;
    if (n == "sheetView" && attr(e, "rightToLeft").value_or("") == "1") rtl_seen_ = true;
    if (n == "pane" && attr(e, "ySplit").value_or("") == "1" && attr(e, "state").value_or("") == "frozen") pane_seen_ = true;
    if (n == "autoFilter") {
      // Must cover the header and data but not the totals row: "A1:T11" for 10 rows. A second
      // autofilter fails even if it is identical.
      if (autofilter_seen_ || attr(e, "ref").value_or("") != "A1:T" + decimal_text(n_ + 1)) return mismatch(out);
      autofilter_seen_ = true;
    }
    if (n == "ignoredError") {
      if (attr(e, "numberStoredAsText").value_or("") != "1") return mismatch(out);
      std::string_view sqref = attr(e, "sqref").value_or("");
      // Splits the blank-separated list: "C2:C11 F2:F11" gives two ranges, and doubled blanks give
      // none extra. The limit of 20 counts over all ignoredError elements and keeps this uncharged
      // list small.
      while (!sqref.empty()) {
        const std::size_t blank = sqref.find(' ');
        std::string_view range = sqref.substr(0, blank);
        if (!range.empty()) {
          if (sqref_ranges_.size() == 20) return mismatch(out);
          sqref_ranges_.emplace_back(range);
        }
        if (blank == std::string_view::npos) break;
        sqref.remove_prefix(blank + 1);
      }
    }
    return true;
  }

  // On sheets with headers, row numbers must run 1, 2, 3 without gaps. A self-closed row is
  // accepted only on the full data sheet after the header, where it goes on to end_row and hashes
  // as a row of empty columns.
  bool on_row(const xml::XmlEvent& e, bool empty, ExportVerifyError& out) {
    ++rows_read_;
    const std::uint64_t number = rows_read_;
    if (has_headers()) {
      auto r = decimal_number<std::uint64_t>(attr(e, "r").value_or(""));
      if (!r || *r != number) return mismatch(out);
      if (empty && (number == 1 || transactions())) return mismatch(out);
      if (transactions() && number == 1) {
        auto ht = finite_double(attr(e, "ht").value_or(""));
        if (!ht || *ht != 30.0) return mismatch(out);
      }
    }
    row_ = number;
    in_row_ = true;
    // The previous row's texts and their charge go together, so the budget carries one row at a
    // time however long the sheet is.
    cells_.clear();
    release_budget_charge(budget_, row_charged_);
    last_column_ = 0;
    return true;
  }

  // Columns must rise within a row. Gaps are accepted only in full data rows below the header,
  // where column_text reads a missing cell as empty. On the information sheet, a cell without a
  // usable reference takes the column after the last one.
  bool on_cell(const xml::XmlEvent& e, bool empty, ExportVerifyError& out) {
    std::uint32_t column = last_column_ + 1;
    if (has_headers()) {
      auto ref = xlsx::parse_cell_ref(attr(e, "r").value_or(""));
      if (!ref || ref->row != row_ || ref->column <= last_column_ || ref->column > header_count_) return mismatch(out);
      if ((row_ == 1 || transactions()) && ref->column != last_column_ + 1) return mismatch(out);
      column = ref->column;
    } else if (auto ref = xlsx::parse_cell_ref(attr(e, "r").value_or(""))) {
      column = ref->column;
    }
    last_column_ = column;
    auto t = attr(e, "t");
    // A cell without a type counts as a number. Types other than these four, such as booleans and
    // errors, are refused.
    const bool number = !t || *t == "n";
    if (!number && *t != "s" && *t != "str" && *t != "inlineStr") {
      return fail(out, ExportVerifyError::of(Kind::CellType, std::string(*t)));
    }
    // Number cells are confined to the transactions sheet: B and E in data rows, B and F in the
    // totals row, and self-closed cells below the header, which hold just a style. end_cell later
    // makes the reverse check, that those columns don't hold text.
    if (number) {
      bool allowed = false;
      if (transactions()) {
        if (empty && row_ >= 2) allowed = true;
        if (totals_row(row_) && (column == 2 || column == 6)) allowed = true;
        if (!totals_row(row_) && row_ >= 2 && (column == 2 || column == 5)) allowed = true;
      }
      if (!allowed) return fail(out, ExportVerifyError::of(Kind::CellType, t ? std::string(*t) : "<missing>"));
    }
    // No style means format 0. An unreadable index becomes the largest value, which fails the
    // bounds checks in end_cell rather than passing as format 0.
    auto s = attr(e, "s");
    cell_format_ = 0;
    if (s) {
      auto f = decimal_number<std::uint64_t>(*s);
      cell_format_ = f ? *f : std::numeric_limits<std::uint64_t>::max();
    }
    cell_number_ = number;
    cell_shared_ = t && *t == "s";
    cell_inline_ = t && *t == "inlineStr";
    in_cell_ = true;
    // Children are recognized by their distance from this depth, and on_end uses it to know which
    // end tag closes the cell.
    cell_depth_ = depth_;
    // The buffer is emptied for reuse but its charge stays, so short cells following a long one
    // need no new charge.
    text_.clear();
    in_value_ = false;
    in_inline_ = 0;
    in_phonetic_ = 0;
    in_inline_text_ = false;
    return true;
  }

  // Opens the places where text counts: a `v` directly under the cell, or each `t` within an
  // inline string. Rich text is thus joined, two runs "ab" and "cd" giving "abcd", while a `t`
  // inside `rPh` is left out because it is a reading aid and not cell content.
  bool on_cell_child(std::string_view n) {
    if (depth_ == cell_depth_ + 1 && n == "v") in_value_ = true;
    if (depth_ == cell_depth_ + 1 && n == "is" && cell_inline_) in_inline_ = depth_;
    if (in_inline_ != 0 && n == "rPh") ++in_phonetic_;
    if (in_inline_ != 0 && in_phonetic_ == 0 && n == "t") in_inline_text_ = true;
    return true;
  }

  // Text outside those places, such as whitespace between elements, is dropped. The charge is
  // raised before the append and at least doubles: 10 bytes charge 10, two more raise it to 20,
  // and the next 8 are already covered. That keeps budget calls few when a value arrives in many
  // pieces.
  bool on_text(std::string_view text, ExportVerifyError& out) {
    if (!in_cell_ || !(in_value_ || in_inline_text_)) return true;
    const std::uint64_t wanted = text_.size() + text.size();
    if (wanted > text_charged_) {
      const std::uint64_t target = std::max<std::uint64_t>(wanted, 2 * text_charged_);
      if (auto c = settle_budget_charge(budget_, text_charged_, target, XlsxLocation::at_part(in_.part_name)); !c) {
        return fail(out, ExportVerifyError::of(Kind::Package, xlsx_error_debug(c.error())));
      }
    }
    text_.append(text);
    return true;
  }

  // The depth is still that of the closing element here and drops only at the end, so it can be
  // compared with the depths saved at the start tags.
  bool on_end(const xml::XmlEvent& e, ExportVerifyError& out) {
    const std::string_view n = e.local_name;
    bool ok = true;
    if (in_cell_) {
      if (depth_ == cell_depth_) {
        ok = end_cell(out);
      } else {
        if (n == "v" && depth_ == cell_depth_ + 1) in_value_ = false;
        if (n == "rPh" && in_phonetic_ > 0) --in_phonetic_;
        if (n == "t") in_inline_text_ = false;
        if (n == "is" && depth_ == in_inline_) in_inline_ = 0;
      }
    } else if (in_row_ && n == "row") {
      in_row_ = false;
      ok = end_row(out);
    } else if (n == "sheetData" && depth_ == 2) {
      in_sheet_data_ = false;
      sheet_data_closed_ = true;
    } else if (depth_ == 1) {
      root_closed_ = true;
    }
    --depth_;
    return ok;
  }

  // Settles the cell's final text and judges it. For a shared string the collected text is an
  // index, so a cell of that type without a value fails, since an empty index is not a number.
  bool end_cell(ExportVerifyError& out) {
    in_cell_ = false;
    std::string text;
    if (cell_shared_) {
      auto index = decimal_number<std::uint64_t>(text_);
      if (!index || in_.shared_strings == nullptr) return mismatch(out);
      auto item = in_.shared_strings->item(*index);
      if (!item) return mismatch(out);
      text.assign(*item);
    } else {
      text = text_;
    }
    const bool content_sheet = in_.kind != SheetKind::Information;
    if (content_sheet) {
      if (cell_number_ && !text.empty() && !finite_double(text)) return mismatch(out);
      if (!cell_number_) {
        // Must come before the lookup below, which indexes the style table with a number taken
        // from the file.
        if (cell_format_ >= ctx_.styles.cell_formats.size()) return mismatch(out);
        if (starts_with_formula_trigger(text) && !ctx_.styles.cell_formats[cell_format_].quote_prefix) return mismatch(out);
      }
    }
    if (transactions()) {
      if (!matches_expected_cell_style(ctx_.styles, cell_format_, last_column_, row_, totals_row(row_), text)) {
        return mismatch(out);
      }
      // Completes the type rule of on_cell: a filled cell must be a number in the number columns
      // and text in the others. Empty cells may be either.
      if (row_ >= 2 && !text.empty()) {
        const bool number_column = totals_row(row_) ? (last_column_ == 2 || last_column_ == 6)
                                                    : (last_column_ == 2 || last_column_ == 5);
        if (cell_number_ != number_column) return mismatch(out);
      }
    }
    // The information sheet keeps only what its review rows are told by.
    if (!has_headers() && last_column_ > 2) return true;
    // Charged before the text is kept and added to the row's charge only on success, so that no
    // more is released later than was taken.
    if (auto c = charge_budget(budget_, text.size(), XlsxLocation::at_part(in_.part_name)); !c) {
      return fail(out, ExportVerifyError::of(Kind::Package, xlsx_error_debug(c.error())));
    }
    row_charged_ += text.size();
    cells_.push_back({last_column_, std::move(text), cell_number_});
    return true;
  }

  // The text of `column` (1 = A) in the current row, empty without a cell.
  std::string_view column_text(std::uint32_t column) const {
    // Searched by column rather than indexed, because full data rows may leave cells out. The
    // returned view points into cells_ and ends with the row.
    for (const auto& c : cells_) {
      if (c.column == column) return c.text;
    }
    return {};
  }

  void raise_width(std::uint32_t column, double w) {
    double& slot = ctx_.widths[column - 1];
    // The NaN test is needed because a comparison with NaN is false, so a first width would
    // otherwise never be stored.
    if (std::isnan(slot) || w > slot) slot = w;
  }

  // Row 1 must match the header list text for text. For transactions it also starts the expected
  // widths, which later rows can only raise. Data rows are counted for progress after passing; the
  // header and totals rows are not.
  bool end_row(ExportVerifyError& out) {
    if (!has_headers()) return end_information_row(out);
    if (row_ == 1) {
      if (cells_.size() != header_count_) return mismatch(out);
      for (std::size_t i = 0; i < header_count_; ++i) {
        if (cells_[i].text != (*in_.headers)[i]) return mismatch(out);
      }
      header_complete_ = true;
      if (transactions()) {
        for (std::uint32_t c = 1; c <= kColumns; ++c) {
          ctx_.widths[c - 1] = c == 3 ? 15.0 : text_column_width((*in_.headers)[c - 1]);
        }
      }
      return true;
    }
    bool checked = false;
    if (transactions()) {
      if (cells_.size() != kColumns) return mismatch(out);
      if (totals_row(row_)) return end_totals_row(out);
      checked = end_transaction_row(out);
    } else {
      checked = end_full_data_row(out);
    }
    if (checked) ctx_.count_checked_row();
    return checked;
  }

  // The amount must survive a round trip through two decimals and minor units: 12.5 becomes
  // "12.50" and returns as 12.5, while 12.345 returns as a two-decimal value and fails. This
  // ensures that the running total stands for exactly what the cells hold.
  bool end_transaction_row(ExportVerifyError& out) {
    std::string amount_text;
    const Cell& b = cells_[1];
    if (!b.text.empty()) {
      auto x = finite_double(b.text);
      if (!x) return mismatch(out);
      amount_text = two_decimals(*x);
      auto minor = parse_export_amount(amount_text);
      if (!minor) return mismatch(out);
      auto back = amount_cell_number(*minor);
      if (!back || *back != *x) return mismatch(out);
      if (!add_minor(ctx_.transactions_total, *minor)) return mismatch(out);
    }
    // Widths follow the text as shown, not as stored: the amount is measured with its two
    // decimals, and a filled date by a sample of fixed length, since its cell holds a serial
    // number.
    for (std::uint32_t c = 1; c <= kColumns; ++c) {
      const std::string_view text = cells_[c - 1].text;
      double w = text_column_width(text);
      if (c == 2) w = amount_column_width(amount_text);
      if (c == 3) w = 15.0;
      if (c == 5) w = text_column_width(text.empty() ? std::string_view() : std::string_view("2026-10-08 09:30"));
      raise_width(c, w);
    }
    // digest3 takes all twenty columns; digest1 leaves out 1, 8, 13 and 14. Its sixteen fields
    // match, in order, those that end_full_data_row puts into digest2, so rows that agree give
    // equal digests. A change to one list needs the same change in the other.
    for (const auto& cell : cells_) hash_framed_text(ctx_.digest3, cell.text);
    static constexpr std::array<std::uint32_t, 16> projected{2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 15, 16, 17, 18, 19, 20};
    for (auto c : projected) hash_framed_text(ctx_.digest1, cells_[c - 1].text);
    return true;
  }

  // Relies on being the row after the last data row, when the running total is complete. B must
  // equal that total through the same conversion as the amounts, F must be the row count as text,
  // and all other cells after A must be empty.
  bool end_totals_row(ExportVerifyError& out) {
    if (cells_[0].text != kTotalsLabel) return mismatch(out);
    auto total = amount_cell_number(ctx_.transactions_total);
    auto b = finite_double(cells_[1].text);
    if (!cells_[1].number || !total || !b || *b != *total) return mismatch(out);
    if (cells_[5].text != decimal_text(n_)) return mismatch(out);
    for (std::uint32_t c = 3; c <= kColumns; ++c) {
      if (c != 6 && !cells_[c - 1].text.empty()) return mismatch(out);
    }
    // The totals count towards the column widths too, so they are raised here, before finish
    // compares.
    raise_width(1, text_column_width(kTotalsLabel));
    raise_width(2, amount_column_width(format_minor_units(ctx_.transactions_total)));
    raise_width(6, text_column_width(decimal_text(n_)));
    return true;
  }

  // Hashes the row as it stands into digest4, then rebuilds from it the matching transactions row
  // for digest2. A missing cell and an empty one hash alike.
  bool end_full_data_row(ExportVerifyError& out) {
    for (std::uint32_t c = 1; c <= header_count_; ++c) hash_framed_text(ctx_.digest4, column_text(c));
    // Source columns are 1-based letters A to AK; the named interpreted
    // columns follow from column 38.
    auto source = [&](std::uint32_t column) { return column_text(column); };
    constexpr std::uint32_t A = 1, C = 3, D = 4, O = 15, Q = 17, X = 24, AE = 31, AH = 34;
    constexpr std::uint32_t kTimestamp = 38, kAmount = 39, kFee = 43, kCommissionJ = 44, kMatchingPhone = 48;
    std::string amount;
    // The text is turned into the number text an amount cell holds, so "125.50" is hashed as
    // "125.5". An empty amount adds nothing to the total and hashes as empty.
    if (!column_text(kAmount).empty()) {
      auto minor = parse_export_amount(column_text(kAmount));
      if (!minor) return mismatch(out);
      auto x = amount_cell_number(*minor);
      if (!x || !add_minor(ctx_.full_data_total, *minor)) return mismatch(out);
      amount = shortest_fixed(*x);
    }
    const std::string_view direction = source(AH);
    std::string time;
    if (!column_text(kTimestamp).empty()) {
      auto serial = local_minute_serial(column_text(kTimestamp));
      if (!serial) return mismatch(out);
      time = shortest_fixed(*serial);
    }
    // Three source types are shown translated; any other goes through unchanged.
    std::string_view type = source(C);
    if (type == "Administration") type = "إدارة";
    else if (type == "Pay to merchant") type = "دفع لتاجر";
    else if (type == "Pay to Merchant for business") type = "دفع لتاجر للأعمال";
    std::string_view shown_direction = direction;
    if (direction == kCredit) shown_direction = kIncoming;
    if (direction == kDebit) shown_direction = kOutgoing;
    // For a debit the phone comes from AE, otherwise from the matching phone column; the choice
    // between Q and O below turns on the same test.
    const std::string phone = phone_cell_text(direction == kDebit ? source(AE) : column_text(kMatchingPhone));
    Sha256& d = ctx_.digest2;
    // From here the order is that of the projected columns in end_transaction_row: amount for
    // column 2, phone for 3, shown direction for 4, time for 5, and so on to the four commission
    // columns for 17 to 20.
    hash_framed_text(d, amount);
    hash_framed_text(d, phone);
    hash_framed_text(d, shown_direction);
    hash_framed_text(d, time);
    hash_framed_text(d, source(A));
    hash_framed_text(d, type);
    hash_framed_text(d, source(D));
    hash_framed_text(d, column_text(kFee));
    hash_framed_text(d, direction == kDebit ? source(Q) : source(O));
    hash_framed_text(d, direction);
    hash_framed_text(d, source(X));
    hash_framed_text(d, source(AE));
    for (std::uint32_t c = kCommissionJ; c < kCommissionJ + 4; ++c) hash_framed_text(d, column_text(c));
    return true;
  }

  // Looks for the review block: every code and label pair, in order, on consecutive rows that end
  // the sheet. Rows before the first pair are ignored. Once it has begun, a foreign row, a
  // repeated pair or a skipped one fails, as does any row after the last pair.
  bool end_information_row(ExportVerifyError& out) {
    if (!in_.reviewed) return true;
    const auto& codes = review_columns();
    const std::string_view a = column_text(1);
    const std::string_view b = column_text(2);
    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < codes.size(); ++i) {
      if (codes[i].code == a && codes[i].label == b) at = i;
    }
    if (review_next_ == codes.size()) return mismatch(out);  // a row after the completed block
    if (at) {
      if (*at != review_next_) return mismatch(out);
      ++review_next_;
    } else if (review_next_ != 0) {
      return mismatch(out);  // a gap inside the block
    }
    return true;
  }

  // Judges what needs the whole sheet. The structure flags come first, so a part without a
  // complete root or row block fails before its details are looked at.
  std::expected<std::uint64_t, ExportVerifyError> finish() {
    if (!root_seen_ || !root_closed_ || !sheet_data_seen_ || !sheet_data_closed_) return Fail(ExportVerifyError::mismatch());
    if (has_headers() && !header_complete_) return Fail(ExportVerifyError::mismatch());
    if (in_.kind == SheetKind::Information && in_.reviewed && review_next_ != review_columns().size()) {
      return Fail(ExportVerifyError::mismatch());
    }
    if (transactions()) {
      // With 10 rows the ranges sought are "C2:C11", "F2:F11" and "P2:P11"; with one row they are
      // "C2", "F2" and "P2"; with none, no range is required.
      if (n_ >= 1) {
        for (std::string_view letter : {"C", "F", "P"}) {
          const std::string range = n_ == 1 ? std::string(letter) + "2"
                                            : std::string(letter) + "2:" + std::string(letter) + decimal_text(n_ + 1);
          if (std::find(sqref_ranges_.begin(), sqref_ranges_.end(), range) == sqref_ranges_.end()) {
            return Fail(ExportVerifyError::mismatch());
          }
        }
      }
      if (!rtl_seen_ || !pane_seen_ || !autofilter_seen_ || rows_read_ < 2) return Fail(ExportVerifyError::mismatch());
      for (std::size_t c = 0; c < kColumns; ++c) {
        const double w = ctx_.widths[c];
        // NaN on either side means a column without a width and fails. The tolerance is far below
        // the 1/256 step of stored widths, so it absorbs rounding in the decimal text but not a
        // wrong width.
        if (std::isnan(w) || std::isnan(stored_widths_[c]) || std::fabs(stored_widths_[c] - stored_width_of(w)) > 1e-6) {
          return Fail(ExportVerifyError::mismatch());
        }
      }
    }
    // The header is taken off, and for transactions the totals row too: 12 rows read give 10.
    std::uint64_t rows = rows_read_ == 0 ? 0 : rows_read_ - 1;
    if (transactions() && rows > 0) --rows;
    return rows;
  }

  const WorksheetInputs& in_;
  MemoryBudget& budget_;
  VerifyContext& ctx_;
  const std::uint64_t n_;
  std::size_t header_count_ = 0;
  std::array<double, kColumns> stored_widths_;
  std::uint64_t depth_ = 0;
  bool root_seen_ = false, root_closed_ = false, sheet_data_seen_ = false, sheet_data_closed_ = false;
  bool in_sheet_data_ = false, in_row_ = false, in_cell_ = false;
  bool header_complete_ = false, rtl_seen_ = false, pane_seen_ = false, autofilter_seen_ = false;
  std::vector<std::string> sqref_ranges_;
  std::uint64_t rows_read_ = 0, row_ = 0;
  std::uint32_t last_column_ = 0;
  std::vector<Cell> cells_;
  // The current cell.
  bool cell_number_ = false, cell_shared_ = false, cell_inline_ = false;
  // in_inline_ is the depth of the open `is` element, 0 when there is none; in_phonetic_ counts
  // the open `rPh` elements within it.
  std::uint64_t cell_format_ = 0, cell_depth_ = 0, in_inline_ = 0, in_phonetic_ = 0;
  bool in_value_ = false, in_inline_text_ = false;
  std::string text_;
  // Bytes charged for text_; may exceed its current size because the charge grows ahead and
  // outlasts the cell.
  std::uint64_t text_charged_ = 0;
  std::uint64_t row_charged_ = 0;  // the texts of the current row's cells
  // Index of the review pair expected next: 0 before the block begins, the full count once it is
  // complete.
  std::size_t review_next_ = 0;
};

}  // namespace

// Fill the context's expected rows and styles before the call. Totals, digests, widths and the
// progress count build up in the context, so checking the same sheet twice with one context would
// count it twice.
std::expected<std::uint64_t, ExportVerifyError> verify_export_worksheet(xml::XmlPartReader& reader,
                                                                        const WorksheetInputs& inputs,
                                                                        MemoryBudget& budget, VerifyContext& context) {
  WorksheetCheck check(inputs, budget, context);
  return check.run(reader);
}

// Id and code must match in the same record; a record without a readable id matches nothing.
bool has_number_format(const StyleTable& styles, std::uint32_t id, std::string_view code) {
  return std::any_of(styles.number_formats.begin(), styles.number_formats.end(),
                     [&](const StyleNumberFormat& f) { return f.id == id && f.format_code == code; });
}

// Resolves the format to its font, fill and border, refusing absent or out-of-range indices before
// use, then applies one of three rule sets: header, totals or data row. The text matters only for
// the direction column, whose font color depends on it.
bool matches_expected_cell_style(const StyleTable& styles, std::uint64_t format, std::uint32_t column,
                                 std::uint64_t row, bool totals_row, std::string_view text) {
  if (format >= styles.cell_formats.size()) return false;
  const StyleCellFormat& xf = styles.cell_formats[format];
  if (!xf.font_id || *xf.font_id >= styles.fonts.size() || !xf.fill_id || *xf.fill_id >= styles.fills.size() ||
      !xf.border_id || *xf.border_id >= styles.borders.size()) {
    return false;
  }
  const StyleFont& font = styles.fonts[*xf.font_id];
  const StyleFill& fill = styles.fills[*xf.fill_id];
  const StyleBorder& border = styles.borders[*xf.border_id];
  if (!fill.solid || font.name != "Segoe UI" || !xf.vertical_center) return false;
  const bool key = column <= 4;
  if (row == 1) {
    return font.bold && font.size == "11" && font.color == "FFFFFFFF" && xf.horizontal_center && xf.wrap_text &&
           fill.fg_color == (key ? "FF115E59" : "FF0F766E") && (column != 4 || border.left_style == "medium");
  }
  // Column B takes id 4 or any id the table defines as "#,##0.00". Column E needs the date format
  // except in the totals row, where it is empty.
  auto number_format_ok = [&] {
    if (column == 2) {
      return xf.num_fmt_id && (*xf.num_fmt_id == 4 || has_number_format(styles, *xf.num_fmt_id, "#,##0.00"));
    }
    if (column == 5 && !totals_row) return xf.num_fmt_id && has_number_format(styles, *xf.num_fmt_id, "yyyy-mm-dd hh:mm");
    return true;
  };
  if (totals_row) {
    return font.bold && xf.horizontal_center && fill.fg_color == "FFD5EBE8" && border.top_style == "medium" &&
           number_format_ok();
  }
  if (font.bold != key || font.size != (key ? "12" : "11") || !xf.horizontal_center) return false;
  // Fills alternate by sheet row, with their own pair for the first four columns: E2 must be
  // "FFFFFFFF" and E3 "FFF4F8F7", while A3 must be "FFE2F0ED".
  const bool even = row % 2 == 0;
  const std::string_view want_fill = even ? (key ? "FFF0F8F6" : "FFFFFFFF") : (key ? "FFE2F0ED" : "FFF4F8F7");
  if (fill.fg_color != want_fill) return false;
  std::string_view want_color = column <= 3 ? "FF183F3B" : "FF4B5563";
  // Incoming and outgoing have their own colors; any other text, including an empty one, takes the
  // color of the first three columns.
  if (column == 4) want_color = text == kIncoming ? "FF15803D" : text == kOutgoing ? "FFB45309" : "FF183F3B";
  if (font.color != want_color) return false;
  if (column == 4 && border.left_style != "medium") return false;
  // These columns must carry a reading order in their alignment; for the others its presence makes
  // no difference.
  static constexpr std::array<std::uint32_t, 11> ltr{2, 3, 5, 6, 9, 10, 16, 17, 18, 19, 20};
  if (std::find(ltr.begin(), ltr.end(), column) != ltr.end() && !xf.reading_order) return false;
  return number_format_ok();
}

}  // namespace tovren::xlsx_export::verifier
