// Workbook and worksheet resolution (see opc_package.h).
#include "parser/xlsx/opc_package.h"

#include "parser/common/xlsx_budget.h"
#include "parser/xlsx/content_types.h"
#include "parser/xlsx/document_properties.h"
#include "parser/xlsx/package_names.h"
#include "parser/xlsx/relationships.h"
#include "parser/xlsx/workbook_part.h"
#include "parser/zip/zip_archive.h"

namespace tovren::xlsx {
namespace {

// What open_package holds while it works; emptied (and every charge given
// back) by release() on every exit.
struct PackageScratch {
  std::uint64_t name_charged = 0;
  std::optional<ContentTypes> content_types;
  std::optional<RelationshipList> package_rels;
  std::optional<RelationshipList> workbook_rels;
  std::optional<ChargedText> sheet_rel_id;
  std::optional<ChargedText> application;
  std::optional<ChargedText> created;
  std::optional<ChargedText> modified;
  std::optional<ChargedText> worksheet_part;
  std::optional<ChargedText> shared_strings_part;

  // Runs after success too. By then the texts handed to the OpcPackage have left their slots, so
  // only what remains here is given back.
  void release(MemoryBudget& budget) {
    release_budget_charge(budget, name_charged);
    if (content_types) release_content_types(*content_types, budget);
    if (package_rels) release_relationships(*package_rels, budget);
    if (workbook_rels) release_relationships(*workbook_rels, budget);
    for (auto* t : {&sheet_rel_id, &application, &created, &modified, &worksheet_part, &shared_strings_part}) {
      if (*t) release_charged_text(budget, **t);
    }
    content_types.reset();
    package_rels.reset();
    workbook_rels.reset();
  }
};

XlsxError malformed(std::string_view reason, XlsxLocation at) { return XlsxError::malformed(reason, std::move(at)); }

// The name buffer's charge follows the largest name the walk has built.
XlsxResult<void> reserve_name(MemoryBudget& budget, PackageScratch& s, std::uint64_t n, const XlsxLocation& at) {
  // The charge only grows during the walk: requests for 32, 20 and 50 bytes leave 50 charged.
  if (n <= s.name_charged) return {};
  return settle_budget_charge(budget, s.name_charged, n, at);
}

// The single relationship of `type`, none, or "duplicate_relationship".
XlsxResult<const Relationship*> single_of_type(const RelationshipList& list, std::string_view type,
                                               const XlsxLocation& at) {
  // The result points into `list.items` and is valid only until that list is released. A
  // relationship without a type never matches, and two of the same type are refused even if their
  // targets agree.
  const Relationship* found = nullptr;
  for (const auto& r : list.items) {
    if (r.rel_type && *r.rel_type == type) {
      if (found) return std::unexpected(malformed("duplicate_relationship", at));
      found = &r;
    }
  }
  return found;
}

// Follows one relationship to its entry: External, target resolution and
// the entry lookup.
XlsxResult<std::size_t> follow(const zip::ZipArchive& archive, const Relationship& rel, std::string_view source,
                               const XlsxLocation& rels_at, std::string* resolved_out = nullptr) {
  // Refused before resolution, because an external target does not name an entry of this archive.
  if (is_external_target_mode(rel.target_mode)) return std::unexpected(malformed("external_target", rels_at));
  auto resolved = resolve_target(source, *rel.target);
  if (!resolved) return std::unexpected(malformed("bad_target", rels_at));
  auto index = zip::find_zip_entry(archive, *resolved);
  if (!index) return std::unexpected(malformed("missing_part", XlsxLocation::none()));
  // Handed out for the media-type lookup. The move has to come after the entry lookup, which still
  // reads the name.
  if (resolved_out) *resolved_out = std::move(*resolved);
  return *index;
}

// A part with no content type at all counts as a mismatch.
bool media_type_is(const std::optional<std::string_view>& found, std::string_view expected) {
  return found && equals_folded(*found, expected);
}

// Follows the chain from the package relationships to the workbook, its relationships, the
// worksheet and the shared strings, then reads the properties. Everything that carries a charge is
// put into `s` as soon as it is obtained, so any early return leaves it where release() finds it.
XlsxResult<OpcPackage> open_package(zip::ZipArchive& archive, MemoryBudget& budget, PackageScratch& s) {
  const auto none = XlsxLocation::none();
  auto ct_index = zip::find_zip_entry(archive, "[Content_Types].xml");
  if (!ct_index) return std::unexpected(XlsxError::unsupported("not_ooxml", none));
  auto rels_index = zip::find_zip_entry(archive, "_rels/.rels");
  if (!rels_index) return std::unexpected(XlsxError::unsupported("not_ooxml", none));
  if (auto r = reserve_name(budget, s, 32, none); !r) return std::unexpected(r.error());

  const std::string& ct_name = archive.entry(*ct_index).name;
  // A stored name of 19 characters needs 20 bytes, which the 32 already reserved cover, so nothing
  // more is charged.
  if (auto r = reserve_name(budget, s, ct_name.size() + 1, none); !r) return std::unexpected(r.error());
  auto ct = read_content_types(archive, *ct_index, budget);
  if (!ct) return std::unexpected(ct.error());
  s.content_types = std::move(*ct);

  const std::string r_name = archive.entry(*rels_index).name;
  const auto r_at = XlsxLocation::at_part(r_name);
  if (auto r = reserve_name(budget, s, r_name.size() + 1, none); !r) return std::unexpected(r.error());
  auto package_rels = read_relationships_entry(archive, *rels_index, budget);
  if (!package_rels) return std::unexpected(package_rels.error());
  s.package_rels = std::move(*package_rels);

  // Tested before the search for kRelOfficeDocument, so such a package is reported as
  // "strict_ooxml" whatever that search would find.
  if (has_strict_office_document(*s.package_rels)) return std::unexpected(XlsxError::unsupported("strict_ooxml", none));
  auto office = single_of_type(*s.package_rels, kRelOfficeDocument, r_at);
  if (!office) return std::unexpected(office.error());
  if (*office == nullptr) return std::unexpected(XlsxError::unsupported("no_office_document", none));
  if (auto r = reserve_name(budget, s, (*office)->target->size() + 1, r_at); !r) return std::unexpected(r.error());
  std::string workbook_resolved;
  // Package relationships are resolved with an empty source, those of the workbook with the
  // workbook's own name, because relative targets start from the part that owns them.
  auto wb_index = follow(archive, **office, "", r_at, &workbook_resolved);
  if (!wb_index) return std::unexpected(wb_index.error());
  if (!media_type_is(content_type_for(*s.content_types, workbook_resolved), kWorkbookMediaType)) {
    return std::unexpected(XlsxError::unsupported("unsupported_workbook_type", none));
  }

  const std::string w_name = archive.entry(*wb_index).name;
  if (auto r = reserve_name(budget, s, w_name.size() + 1, none); !r) return std::unexpected(r.error());
  auto sheet_id = read_workbook_part(archive, *wb_index, budget);
  if (!sheet_id) return std::unexpected(sheet_id.error());
  s.sheet_rel_id = std::move(*sheet_id);

  // The relationships name is longer than the part's own: "xl/workbook.xml" (15) becomes
  // "xl/_rels/workbook.xml.rels" (26), within the 15 + 16 = 31 reserved here.
  if (auto r = reserve_name(budget, s, w_name.size() + 16, none); !r) return std::unexpected(r.error());
  auto wr_index = zip::find_zip_entry(archive, relationships_part_name(w_name));
  if (!wr_index) return std::unexpected(malformed("missing_part", none));
  const std::string wr_name = archive.entry(*wr_index).name;
  const auto wr_at = XlsxLocation::at_part(wr_name);
  if (auto r = reserve_name(budget, s, wr_name.size() + 1, none); !r) return std::unexpected(r.error());
  auto workbook_rels = read_relationships_entry(archive, *wr_index, budget);
  if (!workbook_rels) return std::unexpected(workbook_rels.error());
  s.workbook_rels = std::move(*workbook_rels);

  auto sheet_rel = find_relationship_by_id(*s.workbook_rels, s.sheet_rel_id->text);
  if (!sheet_rel) return std::unexpected(malformed("bad_sheet", wr_at));
  // A reference into s.workbook_rels, so its last use must come before that list is released
  // below.
  const Relationship& sheet = s.workbook_rels->items[*sheet_rel];
  // The id is known but leads to something other than a worksheet, or to a relationship without a
  // type. That is reported as a layout mismatch, while an unknown id is malformed.
  if (!sheet.rel_type || *sheet.rel_type != kRelWorksheet) {
    return std::unexpected(XlsxError::with_reason(FindingCode::LayoutMismatch, "not_a_worksheet", wr_at));
  }
  if (auto r = reserve_name(budget, s, w_name.size() + sheet.target->size() + 1, wr_at); !r) {
    return std::unexpected(r.error());
  }
  std::string ws_resolved;
  auto ws_index = follow(archive, sheet, w_name, wr_at, &ws_resolved);
  if (!ws_index) return std::unexpected(ws_index.error());
  if (!media_type_is(content_type_for(*s.content_types, ws_resolved), kWorksheetMediaType)) {
    return std::unexpected(malformed("content_type_mismatch", XlsxLocation::at_part(archive.entry(*ws_index).name)));
  }

  // Shared strings are optional: without the relationship this stays empty. If the relationship
  // exists, its part must exist too and have the right media type.
  std::optional<std::size_t> ss_index;
  auto ss_rel = single_of_type(*s.workbook_rels, kRelSharedStrings, wr_at);
  if (!ss_rel) return std::unexpected(ss_rel.error());
  if (*ss_rel != nullptr) {
    if (auto r = reserve_name(budget, s, w_name.size() + (*ss_rel)->target->size() + 1, wr_at); !r) {
      return std::unexpected(r.error());
    }
    std::string ss_resolved;
    auto found = follow(archive, **ss_rel, w_name, wr_at, &ss_resolved);
    if (!found) return std::unexpected(found.error());
    if (!media_type_is(content_type_for(*s.content_types, ss_resolved), kSharedStringsMediaType)) {
      return std::unexpected(malformed("content_type_mismatch", XlsxLocation::at_part(archive.entry(*found).name)));
    }
    ss_index = *found;
  }
  // `sheet` and `ss_rel` point into this list and must not be used from here on; `ws_index` and
  // `ss_index` are plain numbers and remain valid. Releasing now leaves more of the budget for the
  // property parts, and the reset keeps release() from handling the list again.
  release_relationships(*s.workbook_rels, budget);
  s.workbook_rels.reset();
  release_charged_text(budget, *s.sheet_rel_id);
  s.sheet_rel_id.reset();

  // Both lookups come before either part is read, so a duplicate of one kind fails the open
  // without reading the other's part.
  auto core = single_of_type(*s.package_rels, kRelCoreProperties, r_at);
  if (!core) return std::unexpected(core.error());
  auto app = single_of_type(*s.package_rels, kRelExtendedProperties, r_at);
  if (!app) return std::unexpected(app.error());
  const std::uint64_t value_limit = archive.limits().value_utf16_units;
  // A missing relationship just leaves the property absent, but one that leads to no entry fails
  // the whole open. The resolved name is not asked for, since the media type of the property parts
  // is not checked.
  if (*app != nullptr) {
    if (auto r = reserve_name(budget, s, (*app)->target->size() + 1, r_at); !r) return std::unexpected(r.error());
    auto index = follow(archive, **app, "", r_at);
    if (!index) return std::unexpected(index.error());
    auto text = read_app_properties(archive, *index, value_limit, budget);
    if (!text) return std::unexpected(text.error());
    s.application = std::move(*text);
  }
  if (*core != nullptr) {
    if (auto r = reserve_name(budget, s, (*core)->target->size() + 1, r_at); !r) return std::unexpected(r.error());
    auto index = follow(archive, **core, "", r_at);
    if (!index) return std::unexpected(index.error());
    auto props = read_core_properties(archive, *index, value_limit, budget);
    if (!props) return std::unexpected(props.error());
    s.created = std::move(props->created);
    s.modified = std::move(props->modified);
  }
  // `core` and `app` point into this list, so it can go only after both property parts have been
  // read.
  release_relationships(*s.package_rels, budget);
  s.package_rels.reset();
  release_content_types(*s.content_types, budget);
  s.content_types.reset();
  release_budget_charge(budget, s.name_charged);

  const std::string& ws_name = archive.entry(*ws_index).name;
  // The package keeps the name as stored in the archive, not the spelling resolved from the
  // relationship target.
  auto ws_copy = charged_copy(budget, ws_name, XlsxLocation::at_part(ws_name));
  if (!ws_copy) return std::unexpected(ws_copy.error());
  s.worksheet_part = std::move(*ws_copy);
  if (ss_index) {
    const std::string& ss_name = archive.entry(*ss_index).name;
    auto ss_copy = charged_copy(budget, ss_name, XlsxLocation::at_part(ss_name));
    if (!ss_copy) return std::unexpected(ss_copy.error());
    s.shared_strings_part = std::move(*ss_copy);
  }
  OpcPackage out;
  std::uint64_t sum = 0;
  // One total replaces the separate charges of up to five texts. It is formed before any text is
  // taken, so if the sum overflows, all of them are still in `s` and get released.
  for (auto* t : {&s.worksheet_part, &s.shared_strings_part, &s.application, &s.created, &s.modified}) {
    if (*t && __builtin_add_overflow(sum, (*t)->charged_bytes, &sum)) {
      return std::unexpected(XlsxError::limit_reached(budget.limit, LimitKind::MemoryBudget, none));
    }
  }
  // Moves the text out and empties the slot without giving the charge back. release() then skips
  // the slot, and the bytes stay accounted for in out.charged_bytes.
  auto take = [](std::optional<ChargedText>& t) -> std::optional<std::string> {
    if (!t) return std::nullopt;
    std::string text = std::move(t->text);
    t.reset();
    return text;
  };
  out.worksheet_part = *take(s.worksheet_part);
  out.worksheet_entry = *ws_index;
  out.shared_strings_part = take(s.shared_strings_part);
  // 0 can also be the index of a real entry, so only `shared_strings_part` tells whether there is
  // a table.
  out.shared_strings_entry = ss_index.value_or(0);
  out.application = take(s.application);
  out.created = take(s.created);
  out.modified = take(s.modified);
  out.charged_bytes = sum;
  return out;
}

}  // namespace

XlsxResult<OpcPackage> open_workbook_package(zip::ZipArchive& archive, MemoryBudget& budget) {
  PackageScratch scratch;
  auto package = open_package(archive, budget, scratch);
  // Needed on both outcomes: after a failure it returns everything still held, after success it
  // finds the package's texts already taken.
  scratch.release(budget);
  return package;
}

// Gives back the charge only; the strings stay in `package` until it is destroyed or assigned to.
void release_opc_package(OpcPackage& package, MemoryBudget& budget) {
  release_budget_charge(budget, package.charged_bytes);
}

}  // namespace tovren::xlsx
