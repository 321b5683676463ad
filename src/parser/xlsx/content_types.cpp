// Reading and lookup of the package content types (see content_types.h).
#include "parser/xlsx/content_types.h"

#include <algorithm>

#include "parser/xlsx/budgeted_text.h"
#include "parser/xlsx/package_names.h"
#include "parser/xlsx/package_part.h"
#include "parser/xml/xml_attribute_lookup.h"

namespace tovren::xlsx {
namespace {

using xml::XmlEvent;
using xml::XmlEventKind;

// Must give the same order that binary_find later probes in. Each override key begins with "/", so
// dropping that character in content_type_for leaves the order unchanged.
bool key_less(const ContentTypeEntry& a, const ContentTypeEntry& b) { return compare_folded(a.key, b.key) < 0; }

// Builds the table while walking the XML. Every charge that outlasts add_entry is recorded in
// `table`, so read_content_types can give it all back after a failure at any event.
struct Reader {
  zip::ZipArchive& archive;
  MemoryBudget& budget;
  XlsxLocation at;
  ContentTypes table;

  XlsxError bad() const { return XlsxError::malformed("bad_content_types", at); }

  // Checks both attributes before charging anything, then charges in three steps: the slot, the
  // key and the type. An empty attribute value is refused just like a missing one.
  XlsxResult<void> add_entry(const XmlEvent& ev, bool is_override) {
    auto key = xml::find_attribute(ev, is_override ? "PartName" : "Extension");
    if (!key || key->empty()) return std::unexpected(bad());
    auto type = xml::find_attribute(ev, "ContentType");
    if (!type || type->empty()) return std::unexpected(bad());
    // content_type_for cuts the first character off every override key without looking at it, so a
    // key without the slash must not get into the table.
    if (is_override && key->front() != '/') return std::unexpected(bad());
    auto& list = is_override ? table.overrides : table.defaults;
    auto& charged = is_override ? table.overrides_charged : table.defaults_charged;
    // The slot is secured before the texts are copied, so the push_back at the end finds room that
    // is already charged.
    if (auto g = grow_record_table(budget, list, charged, ContentTypeEntry::kSlotBytes, at); !g) {
      return std::unexpected(g.error());
    }
    auto key_copy = charged_copy(budget, *key, at);
    if (!key_copy) return std::unexpected(key_copy.error());
    auto type_copy = charged_copy(budget, *type, at);
    if (!type_copy) {
      // The key's charge is not yet part of table.string_bytes, so the caller's cleanup would miss
      // it; it has to be given back here.
      release_charged_text(budget, *key_copy);
      return std::unexpected(type_copy.error());
    }
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(table.string_bytes, key_copy->charged_bytes + type_copy->charged_bytes, &sum)) {
      release_charged_text(budget, *key_copy);
      release_charged_text(budget, *type_copy);
      return std::unexpected(XlsxError::limit_reached(budget.limit, LimitKind::MemoryBudget, at));
    }
    // From here the table owns both charges and only the texts are moved on. Key "xml" with type
    // "application/xml" adds 3 + 15 = 18 bytes.
    table.string_bytes = sum;
    list.push_back(ContentTypeEntry{std::move(key_copy->text), std::move(type_copy->text)});
    return {};
  }

  // Accepts one root with a single level of children. `inside_root` stays true after the root has
  // ended, so `root_closed` is what tells the tail from the content; `open_child` is non-empty
  // between a child's start and its end.
  XlsxResult<void> run(xml::XmlPartReader& reader) {
    bool inside_root = false;
    bool root_closed = false;
    std::string_view open_child;  // "Default", "Override" or empty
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
            if (!is_element(*ev, kContentTypesNamespace, "Types")) return std::unexpected(bad());
            inside_root = true;
            // A root written as an empty element is opened and closed by one event and yields two
            // empty lists.
            root_closed = empty;
            break;
          }
          // An entry may hold nothing but white space, so an element starting before the open
          // child has ended is refused.
          if (!open_child.empty()) return std::unexpected(bad());
          const bool is_default = is_element(*ev, kContentTypesNamespace, "Default");
          const bool is_override = is_element(*ev, kContentTypesNamespace, "Override");
          if (!is_default && !is_override) return std::unexpected(bad());
          if (auto r = add_entry(*ev, is_override); !r) return r;
          if (!empty) open_child = is_default ? "Default" : "Override";
          break;
        }
        case XmlEventKind::End:
          if (root_closed) return std::unexpected(bad());
          if (!open_child.empty()) {
            if (ev->local_name != open_child) return std::unexpected(bad());
            open_child = {};
          } else if (ev->local_name == "Types") {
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
          // Sorting serves twice: binary_find depends on it, and it puts keys that differ only in
          // case side by side, so comparing neighbours finds every duplicate. "XML" and "xml" in
          // one list are refused.
          std::sort(table.overrides.begin(), table.overrides.end(), key_less);
          std::sort(table.defaults.begin(), table.defaults.end(), key_less);
          for (const auto* list : {&table.overrides, &table.defaults}) {
            for (std::size_t i = 1; i < list->size(); ++i) {
              if (equals_folded((*list)[i - 1].key, (*list)[i].key)) return std::unexpected(bad());
            }
          }
          return {};
        }
      }
    }
  }
};

// `cmp` returns a negative number when the entry sorts before the wanted key. The search range is
// [lo, hi): with 5 entries the first probe is 2, and a negative result there moves lo to 3 and the
// next probe to 4.
template <class Compare>
const ContentTypeEntry* binary_find(const std::vector<ContentTypeEntry>& list, Compare cmp) {
  std::size_t lo = 0;
  std::size_t hi = list.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const int c = cmp(list[mid]);
    if (c == 0) return &list[mid];
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return nullptr;
}

}  // namespace

// Once opened, the part is either abandoned or closed, and both failure paths also release the
// partly or fully built table.
XlsxResult<ContentTypes> read_content_types(zip::ZipArchive& archive, std::size_t index, MemoryBudget& budget) {
  auto part = open_package_part(archive, index, budget);
  if (!part) return std::unexpected(part.error());
  Reader r{archive, budget, XlsxLocation::at_part(part->name), {}};
  auto ran = r.run(part->reader);
  if (!ran) {
    abandon_package_part(*part, budget);
    release_content_types(r.table, budget);
    return std::unexpected(ran.error());
  }
  if (auto closed = close_package_part(*part, budget); !closed) {
    release_content_types(r.table, budget);
    return std::unexpected(closed.error());
  }
  return std::move(r.table);
}

// The returned view points into the table, so it must not be used after release_content_types.
std::optional<std::string_view> content_type_for(const ContentTypes& table, std::string_view part_name) {
  if (!part_name.empty() && part_name.front() == '/') part_name.remove_prefix(1);
  if (const auto* o = binary_find(table.overrides, [&](const ContentTypeEntry& e) {
        return compare_folded(std::string_view(e.key).substr(1), part_name);
      })) {
    return std::string_view(o->content_type);
  }
  std::string_view segment = part_name;
  // The dot is sought in the last segment only: "xl/a.b/item" has no extension, and "xl/a.tar.png"
  // gives "png". A name ending in a dot gives an empty extension, which matches nothing because
  // add_entry refuses empty keys.
  if (auto slash = segment.rfind('/'); slash != std::string_view::npos) segment.remove_prefix(slash + 1);
  const auto dot = segment.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view ext = segment.substr(dot + 1);
  if (const auto* d = binary_find(table.defaults, [&](const ContentTypeEntry& e) { return compare_folded(e.key, ext); })) {
    return std::string_view(d->content_type);
  }
  return std::nullopt;
}

void release_content_types(ContentTypes& table, MemoryBudget& budget) {
  release_budget_charge(budget, table.defaults_charged);
  release_budget_charge(budget, table.overrides_charged);
  release_budget_charge(budget, table.string_bytes);
  // Swapping with an empty vector frees the slots, which clear() would keep allocated although
  // their charge is gone.
  std::vector<ContentTypeEntry>().swap(table.defaults);
  std::vector<ContentTypeEntry>().swap(table.overrides);
}

}  // namespace tovren::xlsx
