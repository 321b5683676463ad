// Test helpers of the export verifier: a tiny export written by the builder
// (with the digests its first pass computed), its entries, and archives
// rebuilt from edited entries (stored, so an edit is exactly what is read).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "infrastructure/xlsx_export/presentation/workbook_texts.h"
#include "infrastructure/xlsx_export/verifier/export_verifier.h"
#include "writer_test_support.h"

namespace tovren::xlsx_export::testing {
using namespace tovren::xlsx_export::verifier;

struct TinyExport {
  Bytes bytes;
  std::uint64_t rows = 0;
  std::uint8_t layout = 0;
  ExportDigests digests;
};

// `rows` generated rows of a results export (layout 2) or an import export
// (layout 3), written into `dir`.
TinyExport write_tiny_export(const std::filesystem::path& dir, std::uint64_t rows, std::uint8_t layout);

using Entries = std::vector<std::pair<std::string, std::string>>;
Entries export_entries(const Bytes& bytes);
// A stored ZIP of the entries in order.
Bytes stored_zip(const Entries& entries);
std::string& entry_of(Entries& entries, std::string_view name);

VerifyResult verify_bytes(const Bytes& bytes, const TinyExport& book);

}  // namespace tovren::xlsx_export::testing
