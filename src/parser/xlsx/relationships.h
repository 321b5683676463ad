// Relationships parts ("_rels/.rels", "xl/_rels/workbook.xml.rels"): reading
// one into a RelationshipList that keeps, for the six relationship types the
// reader follows, the type, the target and the target mode, and for any other
// type only the Id (for the duplicate test); and the operations that follow a
// relationship to a part name: lookup by Id, the External test, target
// resolution and the name of a part's relationships part.
//
// Memory: 96 bytes per item slot and every kept string at its exact length
// are charged; release_relationships gives them back. On a failure the
// readers have already given back what they held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/common/memory_budget.h"
#include "parser/common/xlsx_error.h"
#include "parser/xml/xml_part_reader.h"
#include "parser/zip/zip_archive.h"

namespace tovren::xlsx {

struct Relationship {
  std::string id;
  std::optional<std::string> rel_type;     // only for a known type
  std::optional<std::string> target;       // only for a known type (may be empty)
  std::optional<std::string> target_mode;  // only for a known type, when written
  static constexpr std::uint64_t kSlotBytes = 96;
};

struct RelationshipList {
  std::vector<Relationship> items;  // sorted by id bytes once read
  std::uint64_t vec_charged = 0;
  std::uint64_t string_bytes = 0;
};

// Reads the events of an open relationships part to its end. The caller
// drains and frees the entry; on failure the XML reader has been released.
XlsxResult<RelationshipList> read_relationships(xml::XmlPartReader& reader, std::string_view part_name,
                                                MemoryBudget& budget);

// Opens the part at `index` through the package part access, reads it and
// closes it (drain included).
XlsxResult<RelationshipList> read_relationships_entry(zip::ZipArchive& archive, std::size_t index,
                                                      MemoryBudget& budget);

// Binary search by exact Id bytes.
std::optional<std::size_t> find_relationship_by_id(const RelationshipList& list, std::string_view id);

bool has_strict_office_document(const RelationshipList& list);

// 8 bytes equal to "External" under ASCII case folding.
bool is_external_target_mode(const std::optional<std::string>& mode);

// The part name (without a leading "/") that `target` names from the part
// `source` (empty: the package root), or none ("bad_target"): no "#", ":",
// "?" or "\\", no empty segment, no ".." above the root, no empty result.
std::optional<std::string> resolve_target(std::string_view source, std::string_view target);

// "xl/workbook.xml" → "xl/_rels/workbook.xml.rels"; "a.xml" → "_rels/a.xml.rels".
std::string relationships_part_name(std::string_view source);

void release_relationships(RelationshipList& list, MemoryBudget& budget);

}  // namespace tovren::xlsx
