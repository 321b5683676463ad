// The package's content types ("[Content_Types].xml"): Default entries by
// extension and Override entries by part name, read strictly (one Types root
// in the content-types namespace, Default and Override children only, white
// space between them, no two keys of one kind equal under ASCII case
// folding), and the media-type lookup of a part name.
//
// Memory: 48 bytes per entry slot and every key and type at its exact length
// are charged to the budget; release_content_types gives them all back. On a
// failure read_content_types has already given back what it held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/common/memory_budget.h"
#include "parser/common/xlsx_error.h"
#include "parser/zip/zip_archive.h"

namespace tovren::xlsx {

struct ContentTypeEntry {
  std::string key;           // Default: the extension; Override: the part name (begins with "/")
  std::string content_type;  // as written
  static constexpr std::uint64_t kSlotBytes = 48;
};

struct ContentTypes {
  std::vector<ContentTypeEntry> defaults;   // sorted by folded key once read
  std::vector<ContentTypeEntry> overrides;  // sorted by folded key once read
  std::uint64_t defaults_charged = 0;
  std::uint64_t overrides_charged = 0;
  std::uint64_t string_bytes = 0;
};

// Reads the part at `index` through the package part access (opened flag,
// XML reader, drain). Failures are located at the entry's stored name.
XlsxResult<ContentTypes> read_content_types(zip::ZipArchive& archive, std::size_t index, MemoryBudget& budget);

// The media type of a part name (a leading "/" is ignored): the Override
// whose part name matches under ASCII case folding, else the Default of the
// last segment's extension, else none.
std::optional<std::string_view> content_type_for(const ContentTypes& table, std::string_view part_name);

void release_content_types(ContentTypes& table, MemoryBudget& budget);

}  // namespace tovren::xlsx
