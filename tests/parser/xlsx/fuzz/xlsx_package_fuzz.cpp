// Fuzz target of the package layer of the workbook reader: the input is the
// bytes of one package part. It is read
//   - unless its root is Types or workbook, as a relationships part, by the
//     relationships reader over the part's bytes: a list read holds unique
//     ids in byte order, each found by its lookup, and every target of a
//     followed type resolves to a part name without empty, "." or ".."
//     segments, or to none;
//   - when its root is Types, as the content types in an archive of that
//     one part: a table read holds unique keys in folded order (Overrides
//     beginning with "/"), and the lookup of each Override's part name, and
//     of a part name with each Default's extension that no Override claims,
//     answers that entry's media type;
//   - in place of the part its root names (the content types; the package
//     relationships when it names an office document, else the workbook
//     relationships; the workbook) of an otherwise valid statement workbook
//     (the test workbook builder's standard parts), through the whole
//     package walk: a package found names the worksheet and shared-strings
//     entries by their stored names.
// Each read gives back, on success once released and on failure at once,
// everything beyond what the archive itself holds; the peak never passes
// the limit.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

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

void read_relationships_part(fuzzing::Input input) {
  MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
  xml::MemoryByteSource source(input);
  auto part = xml::open_xml_part(source, kWorkbookRels, budget);
  if (part) {
    auto list = read_relationships(*part, kWorkbookRels, budget);
    require(part->released());
    if (list) {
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
      release_relationships(*list, budget);
    }
  }
  fuzzing::require_settled(budget);
}

// A stored archive whose last entry's content is each input's: the test
// archive writer writes the other entries and the last one's header and
// central record once (with no content), and each input is spliced in with
// the last entry's CRC-32 and sizes and the central directory's offset
// patched, so that the time goes to the reader, not to writing archives.
class SplicedArchive {
 public:
  SplicedArchive(const std::vector<std::pair<std::string, std::string_view>>& fixed, std::string last) {
    std::vector<tovren::testing::WriterEntry> entries;
    for (const auto& [name, content] : fixed) entries.push_back(stored(name, content));
    entries.push_back(stored(last, {}));
    layout_ = tovren::testing::build_archive(entries);
    data_at_ = layout_.local_offsets.back() + 30 + last.size();
  }

  std::vector<std::uint8_t> with(fuzzing::Input content) const {
    const auto& b = layout_.bytes;
    const auto at = static_cast<std::ptrdiff_t>(data_at_);
    std::vector<std::uint8_t> out;
    out.reserve(b.size() + content.size());
    out.insert(out.end(), b.data(), b.data() + at);
    out.insert(out.end(), content.data(), content.data() + content.size());
    out.insert(out.end(), b.data() + at, b.data() + b.size());
    const auto crc = static_cast<std::uint32_t>(
        crc32(crc32(0, nullptr, 0), content.data(), static_cast<uInt>(content.size())));
    const auto size = static_cast<std::uint32_t>(content.size());
    const std::uint64_t local = layout_.local_offsets.back();
    const std::uint64_t central = layout_.central_offsets.back() + size;
    // CRC-32, then the compressed and uncompressed sizes, in the local
    // header and in the central record.
    for (const std::uint64_t at_crc : {local + 14, central + 16}) {
      tovren::testing::put_le32(out, at_crc, crc);
      tovren::testing::put_le32(out, at_crc + 4, size);
      tovren::testing::put_le32(out, at_crc + 8, size);
    }
    tovren::testing::put_le32(out, layout_.end_offset + size + 16, static_cast<std::uint32_t>(layout_.cd_offset + size));
    return out;
  }

 private:
  static tovren::testing::WriterEntry stored(const std::string& name, std::string_view content) {
    tovren::testing::WriterEntry e;
    e.name = name;
    e.content.assign(content.begin(), content.end());
    e.method = 0;
    return e;
  }

  tovren::testing::ArchiveLayout layout_;
  std::uint64_t data_at_ = 0;
};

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
  static const SplicedArchive archive({}, "[Content_Types].xml");
  with_archive(archive.with(input), [](zip::ZipArchive& zip, MemoryBudget& budget) {
    auto table = read_content_types(zip, 0, budget);
    if (!table) return;
    check_content_types(*table);
    release_content_types(*table, budget);
  });
}

// The builder's statement workbook with `replaced` taken out; the worksheet
// and the shared-strings table are only located by the walk, so they are
// the smallest the builder writes.
SplicedArchive walk_archive(const std::string& replaced) {
  static const std::map<std::string, std::string> parts =
      xlsx::testing::WorkbookParts::standard(xlsx::testing::worksheet_xml(""), xlsx::testing::sst_xml({}))
          .parts;
  std::vector<std::pair<std::string, std::string_view>> fixed;
  for (const auto& [name, content] : parts) {
    if (name != replaced) fixed.emplace_back(name, content);
  }
  return SplicedArchive(fixed, replaced);
}

void walk(const SplicedArchive& archive, fuzzing::Input input) {
  with_archive(archive.with(input), [](zip::ZipArchive& zip, MemoryBudget& budget) {
    auto package = open_workbook_package(zip, budget);
    if (!package) {
      require(budget.used == zip.held_bytes());
      return;
    }
    require(package->worksheet_entry < zip.entry_count());
    require(zip.entry(static_cast<std::size_t>(package->worksheet_entry)).name == package->worksheet_part);
    if (package->shared_strings_part) {
      require(package->shared_strings_entry < zip.entry_count());
      require(zip.entry(static_cast<std::size_t>(package->shared_strings_entry)).name ==
              *package->shared_strings_part);
    }
    release_opc_package(*package, budget);
  });
}

// The local name of the root element as the text writes it (after any
// declaration, comment or processing instruction), or empty.
std::string_view root_name(std::string_view text) {
  for (auto at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    if (at + 1 < text.size() && (text[at + 1] == '?' || text[at + 1] == '!')) continue;
    const auto end = text.find_first_of(" \t\r\n/>", at + 1);
    std::string_view name = text.substr(at + 1, end == std::string_view::npos ? end : end - at - 1);
    if (const auto colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
    return name;
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const SplicedArchive content_types = walk_archive("[Content_Types].xml");
  static const SplicedArchive package_rels = walk_archive("_rels/.rels");
  static const SplicedArchive workbook = walk_archive("xl/workbook.xml");
  static const SplicedArchive workbook_rels = walk_archive("xl/_rels/workbook.xml.rels");
  const fuzzing::Input input(data, size);
  // The walk reads the input in place of the part its root names (a
  // relationships part as the package's when it names an office document,
  // else as the workbook's): any other part would refuse it at its root.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string_view root = root_name(text);
  if (root == "Types") {
    read_as_content_types(input);
    walk(content_types, input);
  } else if (root == "workbook") {
    walk(workbook, input);
  } else {
    read_relationships_part(input);
    if (root == "Relationships") {
      walk(text.find("officeDocument") != std::string_view::npos ? package_rels : workbook_rels, input);
    }
  }
  return 0;
}
