// Test helper: a whole export workbook written by the builder from a row
// source, the way the export job writes it (temporary file created new,
// build, headers, pass 2, finish), with the facts of its information sheet.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "infrastructure/xlsx_export/writer/export_temp_file.h"
#include "infrastructure/xlsx_export/writer/export_workbook.h"
#include "infrastructure/xlsx_export/writer/row_writer.h"

namespace tovren::xlsx_export::testing {

struct BookRequest {
  std::uint8_t layout = kResultsLayout;
  std::optional<OccurrenceExpectation> expectation;  // import exports
  std::uint64_t max_data_rows = kMaxExportDataRows;
  std::uint64_t cell_length_limit = 32'767;
  platform::FileSystem* fs = nullptr;  // the real one when null
};

struct WrittenBook {
  ExportStatus status;              // build, headers and finish
  std::optional<ExportRowStop> stop;  // pass 2
  ExportFormats formats;
  std::uint64_t rows = 0;
};

ExportInfoFacts sample_info_facts(std::uint8_t layout, std::uint64_t rows);

// Writes the book into `path` (which must not exist), scratch in `scratch`.
WrittenBook write_export_book(const std::filesystem::path& path, const std::filesystem::path& scratch,
                              ExportRowSource& source, const BookRequest& request);

}  // namespace tovren::xlsx_export::testing
