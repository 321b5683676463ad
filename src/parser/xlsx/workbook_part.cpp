// The workbook part reader (see workbook_part.h).
#include "parser/xlsx/workbook_part.h"

#include <optional>

#include "parser/xlsx/package_names.h"
#include "parser/xlsx/package_part.h"

namespace tovren::xlsx {
namespace {

using xml::XmlEvent;
using xml::XmlEventKind;

// Walks the workbook part's events, checks that there is one root and one sheet, and keeps the
// relationship id of that sheet. Once set, sheet_rel_id carries a budget charge that
// read_workbook_part either returns or passes to its caller.
struct WorkbookReader {
  MemoryBudget& budget;
  XlsxLocation at;
  std::uint64_t sheet_count = 0;
  std::optional<ChargedText> sheet_rel_id;

  XlsxError malformed(std::string_view reason) const { return XlsxError::malformed(reason, at); }

  XlsxResult<void> count_sheet(const XmlEvent& ev) {
    ++sheet_count;
    // Later sheets are only counted, since any total other than 1 is refused at the end of the
    // part.
    if (sheet_count != 1) return {};
    xml::XmlAttributeIterator it = ev.attributes;
    while (auto a = xml::next_attribute(it)) {
      // Matched by namespace and not by prefix, so a plain `id` attribute is passed over. A sheet
      // without a match is no error yet; the end of the part reports it.
      if (a->local_name == "id" && a->namespace_name && *a->namespace_name == kOfficeRelationshipsNamespace) {
        auto copy = charged_copy(budget, a->value, at);
        if (!copy) return std::unexpected(copy.error());
        sheet_rel_id = std::move(*copy);
        break;
      }
    }
    return {};
  }

  XlsxResult<void> run(xml::XmlPartReader& reader) {
    bool inside_root = false;
    bool root_closed = false;
    bool inside_sheets = false;
    // Number of open elements in the subtree being ignored. For a `sheet` holding one non-empty
    // child it runs 1, 2, 1, 0.
    std::uint64_t skip_depth = 0;
    for (;;) {
      auto ev = xml::next_xml_event(reader, budget);
      if (!ev) return std::unexpected(ev.error());
      switch (ev->kind) {
        case XmlEventKind::Start:
        case XmlEventKind::Empty: {
          const bool empty = ev->kind == XmlEventKind::Empty;
          if (root_closed) return std::unexpected(malformed("unexpected_root"));
          if (!inside_root) {
            // Tested ahead of the general root check, which would report this namespace as
            // unexpected_root instead of unsupported.
            if (ev->local_name == "workbook" && ev->namespace_name && *ev->namespace_name == kStrictMainNamespace) {
              return std::unexpected(XlsxError::unsupported("strict_ooxml", at));
            }
            if (!is_element(*ev, kMainNamespace, "workbook")) return std::unexpected(malformed("unexpected_root"));
            inside_root = true;
            // A self-closed root has no End event, so it counts as closed at once; the part then
            // fails on its sheet count.
            root_closed = empty;
            break;
          }
          if (skip_depth > 0) {
            if (!empty) ++skip_depth;
            break;
          }
          // An empty element brings no End event, so it must change neither skip_depth nor
          // inside_sheets; a self-closed `sheets` would otherwise stay open.
          if (empty) {
            if (inside_sheets && is_element(*ev, kMainNamespace, "sheet")) {
              if (auto r = count_sheet(*ev); !r) return r;
            }
            break;
          }
          if (is_element(*ev, kMainNamespace, "sheets")) {
            inside_sheets = true;
          } else {
            if (inside_sheets && is_element(*ev, kMainNamespace, "sheet")) {
              if (auto r = count_sheet(*ev); !r) return r;
            }
            // This covers a counted `sheet` too: its content is skipped, and its End event only
            // lowers the depth.
            skip_depth = 1;
          }
          break;
        }
        case XmlEventKind::End:
          if (root_closed) return std::unexpected(malformed("unexpected_root"));
          if (skip_depth > 0) {
            --skip_depth;
          } else if (ev->local_name == "workbook") {
            root_closed = true;
          } else if (ev->local_name == "sheets") {
            inside_sheets = false;
          }
          break;
        case XmlEventKind::Text:
          // Outside the root, whitespace text is accepted and anything else refused; Char and
          // CData events there are refused whatever they hold.
          if (!(inside_root && !root_closed) && !is_package_whitespace_text(ev->text)) {
            return std::unexpected(malformed("unexpected_root"));
          }
          break;
        case XmlEventKind::Char:
        case XmlEventKind::CData:
          if (!(inside_root && !root_closed)) return std::unexpected(malformed("unexpected_root"));
          break;
        case XmlEventKind::Eof:
          if (!inside_root || !root_closed) return std::unexpected(malformed("unexpected_root"));
          // The count is judged before the id, so two sheets give sheet_count even when the first
          // has no id.
          if (sheet_count != 1) return std::unexpected(XlsxError::with_reason(FindingCode::LayoutMismatch, "sheet_count", at));
          if (!sheet_rel_id || sheet_rel_id->text.empty()) return std::unexpected(malformed("bad_sheet"));
          return {};
      }
    }
  }
};

}  // namespace

XlsxResult<ChargedText> read_workbook_part(zip::ZipArchive& archive, std::size_t index, MemoryBudget& budget) {
  auto part = open_package_part(archive, index, budget);
  if (!part) return std::unexpected(part.error());
  WorkbookReader r{budget, XlsxLocation::at_part(part->name), 0, std::nullopt};
  auto ran = r.run(part->reader);
  // The id may already be copied and charged when a later event or the close fails, so both
  // failure paths call this.
  auto give_back = [&] {
    if (r.sheet_rel_id) release_charged_text(budget, *r.sheet_rel_id);
  };
  if (!ran) {
    abandon_package_part(*part, budget);
    give_back();
    return std::unexpected(ran.error());
  }
  if (auto closed = close_package_part(*part, budget); !closed) {
    give_back();
    return std::unexpected(closed.error());
  }
  // run() succeeds only with a non-empty id, so the optional is set here. The caller takes over
  // the text and its charge.
  return std::move(*r.sheet_rel_id);
}

}  // namespace tovren::xlsx
