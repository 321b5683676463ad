// Fuzz target of the package layer of the workbook reader: the input is the
// bytes of one package part, read as each of the parts the package walk
// reads. It is read
//   - as a relationships part, by the relationships reader over the part's
//     bytes (whole, and one byte per read: both give the same list or the
//     same failure); a list read holds unique ids in byte order, each found
//     by its lookup, and every target of a followed type resolves to a part
//     name without empty, "." or ".." segments or none;
//   - as the content types, in an archive of that one part: a table read
//     holds unique keys in folded order (Overrides beginning with "/"), and
//     the lookup of each Override's part name, and of a part name with each
//     Default's extension that no Override claims, answers that entry's
//     media type;
//   - in place of the content types, the package relationships, the
//     workbook and the workbook relationships, in turn, of an otherwise
//     valid statement workbook (the test workbook builder's standard
//     parts), through the whole package walk: a package found names the
//     worksheet and shared-strings entries by their stored names.
// Each read gives back, on success once released and on failure at once,
// everything beyond what the archive itself holds; the peak never passes
// the limit.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive_writer.h"
#include "layer_fuzz.h"
#include "parser/xlsx/content_types.h"
#include "parser/xlsx/opc_package.h"
#include "parser/xlsx/package_names.h"
#include "parser/xlsx/relationships.h"
#include "parser/xml/memory_byte_source.h"
#include "parser/zip/zip_archive.h"
#include "parser/zip/zip_input.h"
#include "workbook_builder.h"

namespace {

using namespace tovren;
using namespace tovren::xlsx;
using fuzzing::require;

constexpr std::string_view kWorkbookRels = "xl/_rels/workbook.xml.rels";

// A part name as target resolution may give it: no empty, "." or ".."
// segment, none of "#:?\" and no leading "/".
void check_resolved(const std::string& name) {
  require(!name.empty() && name.find_first_of("#:?\\") == std::string::npos);
  std::size_t pos = 0;
  for (;;) {
    const auto next = name.find('/', pos);
    const std::string_view piece = std::string_view(name).substr(pos, next == std::string::npos ? next : next - pos);
    require(!piece.empty() && piece != "." && piece != "..");
    if (next == std::string::npos) break;
    pos = next + 1;
  }
}

struct RelationshipsOutcome {
  std::vector<Relationship> items;
  std::optional<XlsxError> error;
};

bool same_lists(const std::vector<Relationship>& a, const std::vector<Relationship>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Relationship& x, const Relationship& y) {
    return x.id == y.id && x.rel_type == y.rel_type && x.target == y.target && x.target_mode == y.target_mode;
  });
}

RelationshipsOutcome read_relationships_part(fuzzing::Input input, std::size_t max_read) {
  MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
  xml::MemoryByteSource source(input, max_read);
  RelationshipsOutcome out;
  auto part = xml::open_xml_part(source, kWorkbookRels, budget);
  if (!part) {
    out.error = part.error();
    fuzzing::require_settled(budget);
    return out;
  }
  auto list = read_relationships(*part, kWorkbookRels, budget);
  require(part->released());
  if (!list) {
    out.error = list.error();
    fuzzing::require_settled(budget);
    return out;
  }
  for (std::size_t i = 0; i < list->items.size(); ++i) {
    const Relationship& r = list->items[i];
    require(!r.id.empty());
    require(i == 0 || list->items[i - 1].id < r.id);
    require(find_relationship_by_id(*list, r.id) == i);
    require(r.rel_type.has_value() == r.target.has_value());
    require(!r.target_mode || r.rel_type);
    if (r.target) {
      if (auto resolved = resolve_target("xl/workbook.xml", *r.target)) check_resolved(*resolved);
      if (auto resolved = resolve_target("", *r.target)) check_resolved(*resolved);
    }
  }
  out.items = list->items;
  release_relationships(*list, budget);
  fuzzing::require_settled(budget);
  return out;
}

// A stored archive of the given parts (stored: the time goes to the reader,
// not to inflating).
std::vector<std::uint8_t> stored_archive(const std::vector<std::pair<std::string, std::string_view>>& parts) {
  std::vector<tovren::testing::WriterEntry> entries;
  for (const auto& [name, content] : parts) {
    tovren::testing::WriterEntry e;
    e.name = name;
    e.content.assign(content.begin(), content.end());
    e.method = 0;
    entries.push_back(std::move(e));
  }
  return tovren::testing::build_archive(entries).bytes;
}

// Opens the archive (the test built it, so it opens) and hands it to `read`;
// every charge beyond the archive's own must be back when `read` returns.
template <class Read>
void with_archive(const std::vector<std::uint8_t>& bytes, Read read) {
  MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
  zip::MemoryInput input(bytes);
  auto archive = zip::open_zip_archive(input, budget);
  require(archive.has_value());
  read(*archive, budget);
  require(budget.used == archive->held_bytes());
  archive->release(budget);
  fuzzing::require_settled(budget);
}

void check_content_types(const ContentTypes& table) {
  for (const auto* list : {&table.defaults, &table.overrides}) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      require(!(*list)[i].key.empty() && !(*list)[i].content_type.empty());
      require(i == 0 || compare_folded((*list)[i - 1].key, (*list)[i].key) < 0);
    }
  }
  for (const ContentTypeEntry& o : table.overrides) {
    require(o.key.front() == '/');
    require(content_type_for(table, o.key) == std::optional<std::string_view>(o.content_type));
  }
  for (const ContentTypeEntry& d : table.defaults) {
    if (d.key.find_first_of("./") != std::string::npos) continue;
    const std::string name = "/zz/q." + d.key;
    bool claimed = false;
    for (const ContentTypeEntry& o : table.overrides) claimed = claimed || equals_folded(o.key, name);
    if (!claimed) require(content_type_for(table, name) == std::optional<std::string_view>(d.content_type));
  }
}

void read_as_content_types(fuzzing::Input input) {
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  with_archive(stored_archive({{"[Content_Types].xml", text}}), [](zip::ZipArchive& archive, MemoryBudget& budget) {
    auto table = read_content_types(archive, 0, budget);
    if (!table) return;
    check_content_types(*table);
    release_content_types(*table, budget);
  });
}

// The standard parts of the builder's statement workbook with a shared
// strings part; the worksheet and the table are only located by the walk.
const std::map<std::string, std::string>& standard_parts() {
  static const std::map<std::string, std::string> parts =
      xlsx::testing::WorkbookParts::standard(xlsx::testing::worksheet_xml(xlsx::testing::title_and_header()),
                                       xlsx::testing::sst_xml({"a"}))
          .parts;
  return parts;
}

void walk_with(const std::string& replaced, std::string_view text) {
  std::vector<std::pair<std::string, std::string_view>> parts;
  for (const auto& [name, content] : standard_parts()) {
    parts.emplace_back(name, name == replaced ? text : std::string_view(content));
  }
  with_archive(stored_archive(parts), [](zip::ZipArchive& archive, MemoryBudget& budget) {
    auto package = open_workbook_package(archive, budget);
    if (!package) {
      require(budget.used == archive.held_bytes());
      return;
    }
    require(package->worksheet_entry < archive.entry_count());
    require(archive.entry(static_cast<std::size_t>(package->worksheet_entry)).name == package->worksheet_part);
    if (package->shared_strings_part) {
      require(package->shared_strings_entry < archive.entry_count());
      require(archive.entry(static_cast<std::size_t>(package->shared_strings_entry)).name ==
              *package->shared_strings_part);
    }
    release_opc_package(*package, budget);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzzing::Input input(data, size);
  const RelationshipsOutcome whole = read_relationships_part(input, SIZE_MAX);
  const RelationshipsOutcome trickle = read_relationships_part(input, 1);
  require(same_lists(whole.items, trickle.items) && whole.error == trickle.error);

  read_as_content_types(input);

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* part : {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels"}) {
    walk_with(part, text);
  }
  return 0;
}
