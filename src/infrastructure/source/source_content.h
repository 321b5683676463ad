// What a chosen source is, decided from its first bytes (at most 1 MiB) and
// its file name: a statement workbook (a ZIP package named .xlsx), a contact
// file (vCard text named .vcf), or a refusal with a short reason. The
// identification step asks with the kind the user chose; each reader asks
// again with its own kind before it parses.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "infrastructure/source/retrying_file.h"
#include "infrastructure/source/source_file.h"

namespace tovren::source {

enum class ContentClass : std::uint8_t {
  ZipPackage = 0,    // 50 4B 03 04
  VcardText = 1,     // optional blank lines, then BEGIN:VCARD (any ASCII case) and a line end
  CompoundFile = 2,  // D0 CF 11 E0 A1 B1 1A E1 (legacy office files)
  Unrecognized = 3,  // anything else, an empty file included
};

// 0 the kind "transactions", 1 the kind "contacts".
enum class SourceKind : std::uint8_t { Workbook = 0, ContactFile = 1 };

struct SourceRefusal {
  // Unreadable: an input failure ("unreadable"); Refused: the content or the
  // name does not fit the requested kind.
  enum class Class : std::uint8_t { Unreadable, Refused };
  Class refusal_class = Class::Refused;
  std::string_view reason;  // "unreadable", "kind_mismatch", "unsupported_content", "unrecognized_content"
  friend bool operator==(const SourceRefusal&, const SourceRefusal&) = default;
};

using ClassifyResult = std::expected<SourceKind, SourceRefusal>;

// The text after the last '.' of the name; nullopt without a '.' or when the
// name ends with one.
std::optional<std::string_view> file_extension(std::string_view file_name);

// The kind rule: ZipPackage named .xlsx asked as a workbook, VcardText named
// .vcf asked as a contact file (extensions ignoring ASCII case); all else is
// refused with the reason of the content class found.
ClassifyResult decide_source_kind(ContentClass content, std::string_view file_name,
                                  SourceKind requested);

// Reads the source from offset 0 and leaves it at offset 0 on success.
// Over a plain source an interrupted call is retried without bound and a
// broken pipe ends the data; over a RetryingFile its bounded retry applies.
ClassifyResult classify_source_content(SourceFile& file, std::string_view file_name,
                                       SourceKind requested);
ClassifyResult classify_source_content(RetryingFile& file, std::string_view file_name,
                                       SourceKind requested);

}  // namespace tovren::source
