// Relationships parts and target resolution (see relationships.h).
#include "parser/xlsx/relationships.h"

#include <algorithm>
#include <array>

#include "parser/xlsx/budgeted_text.h"
#include "parser/xlsx/package_names.h"
#include "parser/xlsx/package_part.h"
#include "parser/xml/xml_attribute_lookup.h"

namespace tovren::xlsx {
namespace {

using xml::XmlEvent;
using xml::XmlEventKind;

// Turns a relationships part into a list sorted by Id and resolves targets to part names.
// read_relationships_entry opens the part, read_relationships runs a RelationshipsReader over its
// events, and the lookups then work on the finished list. A list that is returned carries its
// budget charges in vec_charged and string_bytes until release_relationships gives them back. This
// array decides which relationships keep their type, target and mode; any other type leaves just
// its Id, so its target cannot be followed later.
constexpr std::array<std::string_view, 6> kKnownTypes = {kRelOfficeDocument, kRelOfficeDocumentStrict,
                                                         kRelWorksheet,      kRelSharedStrings,
                                                         kRelCoreProperties, kRelExtendedProperties};

bool is_known_type(std::string_view type) {
  return std::find(kKnownTypes.begin(), kKnownTypes.end(), type) != kKnownTypes.end();
}

struct RelationshipsReader {
  MemoryBudget& budget;
  XlsxLocation at;
  RelationshipList list;

  XlsxError bad() const { return XlsxError::malformed("bad_relationship", at); }

  // Checks the required attributes before anything is charged, then charges the slot, copies the
  // texts and appends the item. Id and Type must be present and not empty, while Target need only
  // be present: an empty one is stored here and refused later by resolve_target.
  XlsxResult<void> add(const XmlEvent& ev) {
    auto id = xml::find_attribute(ev, "Id");
    if (!id || id->empty()) return std::unexpected(bad());
    auto type = xml::find_attribute(ev, "Type");
    if (!type || type->empty()) return std::unexpected(bad());
    auto target = xml::find_attribute(ev, "Target");
    if (!target) return std::unexpected(bad());
    auto mode = xml::find_attribute(ev, "TargetMode");
    if (auto g = grow_record_table(budget, list.items, list.vec_charged, Relationship::kSlotBytes, at); !g) {
      return std::unexpected(g.error());
    }
    // Until string_bytes is raised below, the copies and their charges belong to this array, so
    // every failure from here on has to go through give_back. The slot charge is not undone here;
    // it stays with the list, which read_relationships releases on failure.
    std::array<ChargedText, 4> texts{};
    std::uint64_t charged = 0;
    auto give_back = [&] {
      for (auto& t : texts) release_charged_text(budget, t);
    };
    auto copy = [&](std::size_t slot, std::string_view value) -> XlsxResult<void> {
      auto c = charged_copy(budget, value, at);
      if (!c) return std::unexpected(c.error());
      texts[slot] = std::move(*c);
      charged += texts[slot].charged_bytes;
      return {};
    };
    // For an unknown type such as kRelStyles only slot 0 is filled. The Id is still needed,
    // because a duplicate Id is refused whatever the types are.
    const bool known = is_known_type(*type);
    XlsxResult<void> copied = copy(0, *id);
    if (copied && known) copied = copy(1, *type);
    if (copied && known) copied = copy(2, *target);
    if (copied && known && mode) copied = copy(3, *mode);
    if (!copied) {
      give_back();
      return copied;
    }
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(list.string_bytes, charged, &sum)) {
      give_back();
      return std::unexpected(XlsxError::limit_reached(budget.limit, LimitKind::MemoryBudget, at));
    }
    // From here the list owns the string charges. The texts are moved out without being released,
    // as releasing them too would give the same bytes back twice.
    list.string_bytes = sum;
    Relationship rel;
    rel.id = std::move(texts[0].text);
    if (known) {
      rel.rel_type = std::move(texts[1].text);
      rel.target = std::move(texts[2].text);
      if (mode) rel.target_mode = std::move(texts[3].text);
    }
    list.items.push_back(std::move(rel));
    return {};
  }

  // Walks the events with three flags. inside_root stays true once the root has been seen,
  // root_closed refuses any later element, and child_open refuses an element nested in a
  // Relationship. White space is accepted anywhere, even inside a Relationship; other text,
  // character references and CDATA are refused.
  XlsxResult<void> run(xml::XmlPartReader& reader) {
    bool inside_root = false;
    bool root_closed = false;
    bool child_open = false;
    for (;;) {
      auto ev = xml::next_xml_event(reader, budget);
      if (!ev) return std::unexpected(ev.error());
      switch (ev->kind) {
        case XmlEventKind::Text:
          if (!is_package_whitespace_text(ev->text)) return std::unexpected(bad());
          break;
        case XmlEventKind::Start:
        case XmlEventKind::Empty: {
          const bool empty = ev->kind == XmlEventKind::Empty;
          if (root_closed) return std::unexpected(bad());
          if (!inside_root) {
            if (!is_element(*ev, kRelationshipsNamespace, "Relationships")) return std::unexpected(bad());
            inside_root = true;
            // An empty root is opened and closed by one event and gives an empty list.
            root_closed = empty;
            break;
          }
          if (child_open || !is_element(*ev, kRelationshipsNamespace, "Relationship")) return std::unexpected(bad());
          if (auto r = add(*ev); !r) return r;
          child_open = !empty;
          break;
        }
        case XmlEventKind::End:
          if (root_closed) return std::unexpected(bad());
          if (child_open) {
            if (ev->local_name != "Relationship") return std::unexpected(bad());
            child_open = false;
          } else if (ev->local_name == "Relationships") {
            root_closed = true;
          } else {
            return std::unexpected(bad());
          }
          break;
        case XmlEventKind::Char:
        case XmlEventKind::CData:
          return std::unexpected(bad());
        case XmlEventKind::Eof: {
          if (!inside_root || !root_closed) return std::unexpected(bad());
          // Sorting brings equal Ids next to each other, so comparing neighbours finds each
          // duplicate. find_relationship_by_id needs the same order. It is byte order, not
          // numeric: "rId10" comes before "rId2".
          std::sort(list.items.begin(), list.items.end(),
                    [](const Relationship& a, const Relationship& b) { return a.id < b.id; });
          for (std::size_t i = 1; i < list.items.size(); ++i) {
            if (list.items[i - 1].id == list.items[i].id) {
              return std::unexpected(XlsxError::malformed("duplicate_relationship_id", at));
            }
          }
          return {};
        }
      }
    }
  }
};

}  // namespace

XlsxResult<RelationshipList> read_relationships(xml::XmlPartReader& reader, std::string_view part_name,
                                                MemoryBudget& budget) {
  // The reader collects into its own list, so whatever was charged before a failure is still
  // reachable for release below.
  RelationshipsReader r{budget, XlsxLocation::at_part(part_name), {}};
  auto ran = r.run(reader);
  xml::release_xml_reader(reader, budget);
  if (!ran) {
    release_relationships(r.list, budget);
    return std::unexpected(ran.error());
  }
  return std::move(r.list);
}

XlsxResult<RelationshipList> read_relationships_entry(zip::ZipArchive& archive, std::size_t index,
                                                      MemoryBudget& budget) {
  auto part = open_package_part(archive, index, budget);
  if (!part) return std::unexpected(part.error());
  // read_relationships has already released the XML reader when it returns, and both
  // abandon_package_part and close_package_part release it again, so release_xml_reader must
  // tolerate a repeated call.
  auto list = read_relationships(part->reader, part->name, budget);
  if (!list) {
    abandon_package_part(*part, budget);
    return list;
  }
  // A list that parsed well is still discarded if the rest of the entry fails to drain, so no
  // caller gets relationships from an entry whose size or checksum did not hold.
  if (auto closed = close_package_part(*part, budget); !closed) {
    release_relationships(*list, budget);
    return std::unexpected(closed.error());
  }
  return list;
}

std::optional<std::size_t> find_relationship_by_id(const RelationshipList& list, std::string_view id) {
  auto it = std::lower_bound(list.items.begin(), list.items.end(), id,
                             [](const Relationship& r, std::string_view v) { return std::string_view(r.id) < v; });
  // lower_bound gives the first Id not below the wanted one, which may be a different Id or the
  // end; both mean not found.
  if (it == list.items.end() || it->id != id) return std::nullopt;
  return static_cast<std::size_t>(it - list.items.begin());
}

bool has_strict_office_document(const RelationshipList& list) {
  return std::any_of(list.items.begin(), list.items.end(),
                     [](const Relationship& r) { return r.rel_type && *r.rel_type == kRelOfficeDocumentStrict; });
}

bool is_external_target_mode(const std::optional<std::string>& mode) {
  // A missing mode answers false, so such a target counts as a part inside the package.
  return mode && equals_folded(*mode, "External");
}

// Builds the name segment by segment, starting from the folder of `source`, or from the root when
// `target` begins with "/". From "xl/workbook.xml", the target "../docProps/app.xml" starts at
// "xl", drops to empty at "..", then grows to "docProps/app.xml". The target "/xl/a.xml" gives
// "xl/a.xml" whatever the source is.
std::optional<std::string> resolve_target(std::string_view source, std::string_view target) {
  if (target.empty() || target.find_first_of("#:?\\") != std::string_view::npos) return std::nullopt;
  std::string name;
  if (target.front() == '/') {
    target.remove_prefix(1);
  } else {
    if (!source.empty() && source.front() == '/') source.remove_prefix(1);
    const auto slash = source.rfind('/');
    if (slash != std::string_view::npos) name.assign(source.substr(0, slash));
  }
  std::size_t pos = 0;
  for (;;) {
    const auto next = target.find('/', pos);
    const std::string_view piece =
        target.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    if (piece == ".") {
      // skipped
    } else if (piece == "..") {
      // Nothing is left to drop, so the target would climb above the package root.
      if (name.empty()) return std::nullopt;
      const auto cut = name.rfind('/');
      // Cuts the last segment with its slash: "xl/worksheets" becomes "xl", and "xl" becomes
      // empty.
      name.erase(cut == std::string::npos ? 0 : cut);
    } else if (piece.empty()) {
      // Covers doubled, trailing and bare slashes: "a//b", "a/" and "/" each produce an empty
      // piece.
      return std::nullopt;
    } else {
      if (!name.empty()) name.push_back('/');
      name.append(piece);
    }
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  // The target ".." from "xl/workbook.xml" passes the loop but ends at the root itself, which is
  // not a part.
  if (name.empty()) return std::nullopt;
  return name;
}

std::string relationships_part_name(std::string_view source) {
  if (!source.empty() && source.front() == '/') source.remove_prefix(1);
  const auto slash = source.rfind('/');
  std::string out;
  if (slash == std::string_view::npos) {
    // An empty source stands for the package root and gives "_rels/.rels".
    out.append("_rels/").append(source).append(".rels");
  } else {
    out.append(source.substr(0, slash)).append("/_rels/").append(source.substr(slash + 1)).append(".rels");
  }
  return out;
}

void release_relationships(RelationshipList& list, MemoryBudget& budget) {
  release_budget_charge(budget, list.vec_charged);
  release_budget_charge(budget, list.string_bytes);
  // Swapping with a new vector frees the storage, which clear() would keep although its charge has
  // been given back.
  std::vector<Relationship>().swap(list.items);
}

}  // namespace tovren::xlsx
