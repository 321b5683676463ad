// An XLSX workbook written in constant memory: worksheets stream their rows
// into compressed, unnamed scratch files while they are written, and save()
// writes the package into an open file: content types, package and
// workbook relationships, the workbook (sheets in the order they were
// added, the autofilter names), the styles and the worksheets. The package
// carries no document properties, so it names no author, company or path,
// and no time.
//
// Contract: one thread. save() may be called once; the file must be empty,
// is written from its start and is neither synced nor closed here. The
// scratch folder must exist while the workbook lives; the scratch files
// vanish with the workbook (or when its save ends).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "infrastructure/xlsx_export/xlsx_writer/cell_format.h"
#include "infrastructure/xlsx_export/xlsx_writer/style_table.h"
#include "infrastructure/xlsx_export/xlsx_writer/worksheet_writer.h"
#include "infrastructure/xlsx_export/xlsx_writer/write_error.h"
#include "infrastructure/xlsx_export/xlsx_writer/zip_writer.h"
#include "platform/files.h"

namespace tovren::xlsx_export {

struct WorkbookOptions {
  // Where the worksheets keep their compressed rows.
  std::filesystem::path scratch_folder;
  // The archive's compression level and zip64 thresholds (the level also
  // compresses the worksheets' rows).
  ZipWriterOptions archive;
};

class XlsxWorkbook {
 public:
  explicit XlsxWorkbook(WorkbookOptions options);
  XlsxWorkbook(const XlsxWorkbook&) = delete;
  XlsxWorkbook& operator=(const XlsxWorkbook&) = delete;

  // The cell format's index (equal formats share one).
  WriteResult<FormatId> add_format(const CellFormat& format);

  // Adds a worksheet after the others. The name must hold 1 to 31 UTF-16
  // units of XML characters, none of : \ / ? * [ ], must neither begin nor
  // end with an apostrophe, must not be "History" and must differ from
  // every other sheet's name ignoring ASCII case. The worksheet lives as
  // long as the workbook.
  WriteResult<XlsxWorksheet*> add_worksheet(std::string_view name);
  // The worksheet of exactly that name.
  WriteResult<XlsxWorksheet*> find_worksheet(std::string_view name);

  WriteStatus save(platform::WritableFile& file);

 private:
  std::string workbook_xml() const;
  std::string content_types_xml() const;
  std::string workbook_relationships_xml() const;

  WorkbookOptions options_;
  StyleTable styles_;
  std::vector<std::unique_ptr<XlsxWorksheet>> sheets_;
  bool saved_ = false;
};

}  // namespace tovren::xlsx_export
