// The worksheet reader: prelude, rows and the rest of the part (see
// sheet_reader.h). Elements are acted on only in the SpreadsheetML main
// namespace; end tags are matched by their local name.
#include "parser/xlsx/sheet_reader.h"

#include <algorithm>

#include "parser/common/xlsx_budget.h"
#include "parser/xlsx/cell_ref_parse.h"
#include "parser/xlsx/package_names.h"
#include "parser/xlsx/sheet_cells.h"
#include "parser/xml/element_text.h"
#include "parser/xml/xml_attribute_lookup.h"
#include "parser/xml/xml_chars.h"

namespace tovren::xlsx {
namespace {

using xml::XmlEvent;
using xml::XmlEventKind;

// Streams one worksheet part through three stages that share a SheetReader. open_worksheet runs
// SheetParts::prelude, which stops just after the `sheetData` tag; next_sheet_row then pulls one
// `row` element per call, and finish_worksheet drains what is left and reads on to the end of the
// part. state_ carries the progress from InSheetData to DataEnded to Released and decides what a
// call may still do. SheetParts is a short-lived wrapper of references, built anew by each entry
// point, so whatever must last between calls is a field of the reader. Column and zero-height
// findings collect in those fields until summary reads them.
bool is_main(const XmlEvent& ev, std::string_view name) { return is_element(ev, kMainNamespace, name); }

bool is_blank(const XmlEvent& ev) { return ev.kind == XmlEventKind::Text && xml::is_xml_whitespace_only(ev.text); }

// Decimal digits, optionally after one plus sign, 1 to 16384.
std::optional<std::uint32_t> parse_col_bound(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::string_view v = *value;
  // One plus sign is dropped, so "+5" gives 5, while in "++5" the second sign reaches the digit
  // loop and is refused.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking inside the loop keeps n at 16384 or less before the next multiplication, so a long
    // digit string cannot overflow 32 bits. "16385" passes through 1638 and is refused at its last
    // digit; "0016" gives 16.
    if (n > kMaxColumn) return std::nullopt;
  }
  if (n == 0) return std::nullopt;
  return n;
}

}  // namespace

// The prelude, column, merge and after-data readers, with access to the
// reader's fields.
struct SheetParts {
  // Both members are borrowed. A SheetParts must not outlive the reader or the budget it was built
  // on.
  SheetReader& r;
  MemoryBudget& budget;

  XlsxLocation at() const { return XlsxLocation::at_part(r.part_name_); }
  XlsxError malformed(std::string_view reason) const { return XlsxError::malformed(reason, at()); }

  XlsxResult<XmlEvent> next() { return xml::next_xml_event(r.xml_, budget); }

  // An empty tag has no content to consume. After a start tag the whole subtree must go, or its
  // children would turn up in the calling loop as if they stood at that level.
  XlsxResult<void> skip_content(const XmlEvent& ev) {
    if (ev.kind != XmlEventKind::Start) return {};
    return xml::skip_sheet_subtree(r.xml_, budget);
  }

  XlsxResult<void> col(const XmlEvent& ev) {
    auto min = parse_col_bound(xml::find_attribute(ev, "min"));
    auto max = parse_col_bound(xml::find_attribute(ev, "max"));
    if (!min || !max || *max < *min) return std::unexpected(malformed("bad_col_range"));
    auto hidden = xml::parse_xml_boolean(xml::find_attribute(ev, "hidden"), at());
    if (!hidden) return std::unexpected(hidden.error());
    if (*hidden) {
      // The upper bound is cut to the statement columns, which keeps the index inside the 37
      // flags: min 36 and max 16384 set indexes 35 and 36, and a range starting at 38 sets none.
      // Flags are never cleared here, so overlapping ranges add up.
      for (std::uint32_t c = *min; c <= std::min<std::uint32_t>(*max, kStatementColumns); ++c) {
        r.hidden_columns_[c - 1] = true;
      }
    }
    return skip_content(ev);
  }

  // Expects the `cols` start tag to be consumed already and leaves the input after the matching
  // end tag. Elements other than `col` are skipped whole, but text that is not whitespace is
  // refused.
  XlsxResult<void> read_cols() {
    for (;;) {
      auto ev = next();
      if (!ev) return std::unexpected(ev.error());
      switch (ev->kind) {
        case XmlEventKind::Start:
        case XmlEventKind::Empty:
          if (is_main(*ev, "col")) {
            if (auto c = col(*ev); !c) return c;
          } else if (auto s = skip_content(*ev); !s) {
            return s;
          }
          break;
        case XmlEventKind::End:
          if (ev->local_name == "cols") return {};
          break;
        // Running out of input ends the list without an error; the caller's loop then asks for the
        // next event itself.
        case XmlEventKind::Eof:
          return {};
        default:
          if (!is_blank(*ev)) return std::unexpected(malformed("unexpected_text"));
      }
    }
  }

  XlsxResult<void> merge_cell(const XmlEvent& ev) {
    auto ref = xml::find_attribute(ev, "ref");
    if (!ref) return std::unexpected(malformed("bad_merge_ref"));
    const auto colon = ref->find(':');
    // Exactly one colon is required, so a lone "A1" and "A1:B2:C3" are both refused.
    if (colon == std::string_view::npos || ref->find(':', colon + 1) != std::string_view::npos) {
      return std::unexpected(malformed("bad_merge_ref"));
    }
    auto first = parse_cell_ref(ref->substr(0, colon));
    auto last = parse_cell_ref(ref->substr(colon + 1));
    // The first corner must be the upper left one. "B1:A2" fails on its columns, "A2:B1" on its
    // rows.
    if (!first || !last || first->row > last->row || first->column > last->column) {
      return std::unexpected(malformed("bad_merge_ref"));
    }
    // Merges may lie in rows 1 and 2 only. Because the corners are ordered, testing the last row
    // is enough: A1:K2 passes, while A2:B3 is refused and located at A2.
    if (last->row >= 3) {
      return std::unexpected(
          XlsxError::with_reason(FindingCode::LayoutMismatch, "merged_data_cells", XlsxLocation::at_cell(*first)));
    }
    return skip_content(ev);
  }

  XlsxResult<void> read_merge_cells() {
    for (;;) {
      auto ev = next();
      if (!ev) return std::unexpected(ev.error());
      switch (ev->kind) {
        case XmlEventKind::Start:
        case XmlEventKind::Empty:
          // Stricter than read_cols: an element other than `mergeCell` in the main namespace is an
          // error and is not skipped.
          if (!is_main(*ev, "mergeCell")) return std::unexpected(malformed("unexpected_element"));
          if (auto m = merge_cell(*ev); !m) return m;
          break;
        case XmlEventKind::End:
          if (ev->local_name == "mergeCells") return {};
          break;
        case XmlEventKind::Eof:
          return {};
        default:
          if (!is_blank(*ev)) return std::unexpected(malformed("unexpected_text"));
      }
    }
  }

  // `sheetFormatPr`: before the data its zeroHeight sets the flag; after the
  // data only a true value does.
  XlsxResult<void> sheet_format(const XmlEvent& ev, bool after_data) {
    auto zero = xml::parse_xml_boolean(xml::find_attribute(ev, "zeroHeight"), at());
    if (!zero) return std::unexpected(zero.error());
    if (after_data) {
      // A later false cannot undo a true found before the data.
      r.zero_height_ = r.zero_height_ || *zero;
    } else {
      // Plain assignment, so with several such elements before the data the last one decides.
      r.zero_height_ = *zero;
    }
    return skip_content(ev);
  }

  // Works in two loops: the first accepts nothing but whitespace ahead of the root, the second
  // handles the root's children until `sheetData`. Each successful exit sets state_ explicitly,
  // since that is what next_sheet_row goes by.
  XlsxResult<void> prelude() {
    for (;;) {
      auto ev = next();
      if (!ev) return std::unexpected(ev.error());
      if (is_blank(*ev)) continue;
      if ((ev->kind == XmlEventKind::Start || ev->kind == XmlEventKind::Empty) && is_main(*ev, "worksheet")) {
        if (ev->kind == XmlEventKind::Empty) {
          // An empty root has no rows, so the next pull answers nullptr and touches no
          // `sheetData`.
          r.state_ = SheetReader::State::DataEnded;
          return {};
        }
        break;
      }
      // Input that ends before a root element was seen also arrives here.
      return std::unexpected(malformed("unexpected_root"));
    }
    for (;;) {
      auto ev = next();
      if (!ev) return std::unexpected(ev.error());
      switch (ev->kind) {
        case XmlEventKind::Start:
        case XmlEventKind::Empty: {
          const bool start = ev->kind == XmlEventKind::Start;
          // The start test matters: an empty `<cols/>` has no end tag, and read_cols would run on
          // through the following elements in search of one. Empty forms fall through to
          // skip_content, which does nothing for them.
          if (start && is_main(*ev, "cols")) {
            if (auto c = read_cols(); !c) return c;
          } else if (start && is_main(*ev, "mergeCells")) {
            if (auto m = read_merge_cells(); !m) return m;
          } else if (is_main(*ev, "sheetFormatPr")) {
            if (auto f = sheet_format(*ev, false); !f) return f;
          } else if (is_main(*ev, "sheetData")) {
            // For a start tag the input now stands at the first row, which is where row() picks
            // up. An empty `sheetData` counts as data that has already ended.
            r.state_ = start ? SheetReader::State::InSheetData : SheetReader::State::DataEnded;
            return {};
          } else if (auto s = skip_content(*ev); !s) {
            return s;
          }
          break;
        }
        case XmlEventKind::End:
          // A worksheet without any `sheetData` is accepted as one with no rows.
          if (ev->local_name == "worksheet") {
            r.state_ = SheetReader::State::DataEnded;
            return {};
          }
          break;
        case XmlEventKind::Eof:
          r.state_ = SheetReader::State::DataEnded;
          return {};
        default:
          if (!is_blank(*ev)) return std::unexpected(malformed("unexpected_text"));
      }
    }
  }

  // Takes the same elements as the prelude, so columns and merges written behind the data are
  // still applied and checked. End tags, the root's included, are passed over, and reading goes on
  // to the end of the input.
  XlsxResult<void> after_data() {
    for (;;) {
      auto ev = next();
      if (!ev) return std::unexpected(ev.error());
      switch (ev->kind) {
        case XmlEventKind::Start:
        case XmlEventKind::Empty: {
          const bool start = ev->kind == XmlEventKind::Start;
          if (start && is_main(*ev, "cols")) {
            if (auto c = read_cols(); !c) return c;
          } else if (start && is_main(*ev, "mergeCells")) {
            if (auto m = read_merge_cells(); !m) return m;
          } else if (is_main(*ev, "sheetFormatPr")) {
            if (auto f = sheet_format(*ev, true); !f) return f;
          } else if (is_main(*ev, "sheetData")) {
            // One data block per sheet: by now the first has been read, and rows of a second would
            // never be handed out.
            return std::unexpected(malformed("unexpected_element"));
          } else if (auto s = skip_content(*ev); !s) {
            return s;
          }
          break;
        }
        case XmlEventKind::End:
          break;
        case XmlEventKind::Eof:
          return {};
        default:
          if (!is_blank(*ev)) return std::unexpected(malformed("unexpected_text"));
      }
    }
  }

  // Consumes input up to the end of one row or the end of the data. The row's own end tag is taken
  // by read_row_cells, so the end tags met here belong to the surrounding level.
  XlsxResult<const SheetRow*> row() {
    for (;;) {
      auto ev = next();
      if (!ev) return std::unexpected(ev.error());
      switch (ev->kind) {
        case XmlEventKind::Start:
        case XmlEventKind::Empty: {
          if (!is_main(*ev, "row")) return std::unexpected(malformed("unexpected_element"));
          // last_row_ supplies the number for a tag without `r`.
          auto attrs = read_row_attributes(*ev, r.last_row_, r.part_name_);
          if (!attrs) return std::unexpected(attrs.error());
          const bool empty = ev->kind == XmlEventKind::Empty;
          if (auto cells = SheetReaderAccess::read_row_cells(r, attrs->first, attrs->second, empty, budget); !cells) {
            return std::unexpected(cells.error());
          }
          // Points into the reader itself, and the same SheetRow is refilled by the next pull.
          return &r.row_;
        }
        case XmlEventKind::End:
          if (ev->local_name == "sheetData") {
            // Recording the end lets later calls answer nullptr without reading further into the
            // part.
            r.state_ = SheetReader::State::DataEnded;
            return nullptr;
          }
          break;
        case XmlEventKind::Eof:
          r.state_ = SheetReader::State::DataEnded;
          return nullptr;
        default:
          if (!is_blank(*ev)) return std::unexpected(malformed("unexpected_text"));
      }
    }
  }
};

// part_name_ is taken from xml_ because `reader` has been moved from by then, which relies on xml_
// being declared before part_name_. The 64-bit limits are capped before narrowing: a row limit of
// 4294967296 becomes 4294967295, where a bare cast would give 0.
SheetReader::SheetReader(xml::XmlPartReader reader, const ReaderLimits& limits)
    : xml_(std::move(reader)),
      part_name_(xml_.part_name()),
      row_limit_(static_cast<std::uint32_t>(std::min<std::uint64_t>(limits.rows, UINT32_MAX))),
      column_limit_(static_cast<std::uint32_t>(std::min<std::uint64_t>(limits.columns, UINT32_MAX))),
      cell_limit_(limits.cells),
      value_limit_(limits.value_utf16_units) {}

WorksheetSummary SheetReader::summary() const {
  WorksheetSummary s;
  // Counts flags, not ranges, so a column covered by two hidden ranges counts once.
  s.hidden_columns = static_cast<std::uint32_t>(std::count(hidden_columns_.begin(), hidden_columns_.end(), true));
  s.zero_height = zero_height_;
  return s;
}

XlsxResult<std::pair<std::uint32_t, bool>> read_row_attributes(const xml::XmlEvent& row_tag, std::uint32_t last_row,
                                                               std::string_view part_name) {
  std::uint32_t row = 0;
  if (auto r = xml::find_attribute(row_tag, "r")) {
    std::uint64_t n = 0;
    bool ok = !r->empty();
    for (char c : *r) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
      // Stops as soon as the limit is passed, so the number cannot overflow however long the
      // digits run. Leading zeros are accepted: "007" gives 7. Unlike a column bound, a plus sign
      // is refused.
      if (n > kMaxRow) {
        ok = false;
        break;
      }
    }
    if (!ok || n == 0) return std::unexpected(XlsxError::malformed("bad_row_ref", XlsxLocation::at_part(part_name)));
    row = static_cast<std::uint32_t>(n);
  } else {
    // After the last possible row there is no number left to imply.
    if (last_row >= kMaxRow) {
      return std::unexpected(XlsxError::malformed("bad_row_ref", XlsxLocation::at_part(part_name)));
    }
    // With last_row 0, as before the first row, this gives row 1.
    row = last_row + 1;
  }
  // From here the row number is known, so a bad flag is located at the row and no longer at the
  // part.
  auto hidden = xml::parse_xml_boolean(xml::find_attribute(row_tag, "hidden"), XlsxLocation::at_row(row));
  if (!hidden) return std::unexpected(hidden.error());
  return std::pair{row, *hidden};
}

XlsxResult<SheetReader> open_worksheet(xml::XmlPartReader reader, MemoryBudget& budget, const ReaderLimits& limits) {
  SheetReader sheet(std::move(reader), limits);
  SheetParts parts{sheet, budget};
  if (auto p = parts.prelude(); !p) {
    // The reader has to be released by hand, since its destructor has no budget to give charges
    // back to.
    release_sheet_reader(sheet, budget);
    return std::unexpected(p.error());
  }
  return sheet;
}

XlsxResult<const SheetRow*> next_sheet_row(SheetReader& reader, MemoryBudget& budget) {
  if (reader.poisoned_ || reader.state_ == SheetReader::State::Released) {
    return std::unexpected(XlsxError::malformed("reader_poisoned", XlsxLocation::at_part(reader.part_name_)));
  }
  // Done before the state check, so the call that finds the data ended also gives back the last
  // row's texts. The charge for the cell slots stays, as clear() keeps the vector's capacity.
  release_budget_charge(budget, reader.row_.text_charged_bytes);
  reader.row_.cells.clear();
  if (reader.state_ != SheetReader::State::InSheetData) return nullptr;
  SheetParts parts{reader, budget};
  auto row = parts.row();
  if (!row) {
    // The input may have stopped in the middle of a row, so no later call can resume from it. The
    // half-read row's texts and cells are dropped at once.
    reader.poisoned_ = true;
    release_budget_charge(budget, reader.row_.text_charged_bytes);
    reader.row_.cells.clear();
  }
  return row;
}

XlsxResult<WorksheetSummary> finish_worksheet(SheetReader& reader, MemoryBudget& budget) {
  // The lambda gathers all early returns, so that the release below runs whichever of them is
  // taken.
  auto result = [&]() -> XlsxResult<WorksheetSummary> {
    if (reader.poisoned_ || reader.state_ == SheetReader::State::Released) {
      return std::unexpected(XlsxError::malformed("reader_poisoned", XlsxLocation::at_part(reader.part_name_)));
    }
    for (;;) {
      // Remaining rows are fully read and checked, not skipped: a bad cell in a row the caller
      // never pulled still fails the sheet.
      auto row = next_sheet_row(reader, budget);
      if (!row) return std::unexpected(row.error());
      if (*row == nullptr) break;
    }
    SheetParts parts{reader, budget};
    if (auto rest = parts.after_data(); !rest) return std::unexpected(rest.error());
    return reader.summary();
  }();
  release_sheet_reader(reader, budget);
  return result;
}

void release_sheet_reader(SheetReader& reader, MemoryBudget& budget) {
  release_budget_charge(budget, reader.row_.text_charged_bytes);
  release_budget_charge(budget, reader.row_.cells_charged_bytes);
  // Swapping with an empty vector frees the storage, which clear() would keep although its charge
  // has just been given back.
  std::vector<SheetCell>().swap(reader.row_.cells);
  xml::release_xml_reader(reader.xml_, budget);
  reader.state_ = SheetReader::State::Released;
}

}  // namespace tovren::xlsx
