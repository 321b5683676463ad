// tovren-inspect xlsx PATH [--summary]: reads a statement workbook exactly as
// the import does (the same archive, package, worksheet and header layers,
// with the import's limits) and prints one JSON object: the title, the 37 raw
// header texts, the document-property texts, the row count and each row's raw
// cell texts by column (only the counts with --summary), or the XlsxError
// with its code, reason or limit, location and header issues. Exits 0 when
// the workbook was read, 1 when it was refused, 2 on a usage error or a file
// that cannot be opened.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "base/json.h"
#include "inspect.h"
#include "xlsx_error_json.h"
#include "parser/xlsx/file_input.h"
#include "parser/xlsx/statement_workbook.h"
#include "platform/random_access_file.h"

namespace tovren::inspect {
namespace {

using json::Json;

Json optional_text(const std::optional<std::string>& t) { return t ? Json(*t) : Json(nullptr); }


// Keeps each row's texts (copied during the call) unless only counting.
class InspectSink final : public xlsx::StatementRowSink {
 public:
  explicit InspectSink(bool summary) : summary_(summary) {}
  XlsxResult<void> accept_row(const xlsx::StatementRow& row, xlsx::StatementSheetState& state) override {
    xlsx::count_statement_row(row, state);
    if (summary_) return {};
    Json cells = Json::array();
    for (auto c : row.cells) cells.push_back(std::string(c));
    Json r = Json{{"row", row.row}, {"present", row.present}, {"hidden", row.hidden}, {"cells", std::move(cells)}};
    if (row.trailing_content) r["trailing_column"] = row.trailing_column;
    rows_.push_back(std::move(r));
    return {};
  }
  bool cancelled() const override { return false; }
  Json take_rows() { return std::move(rows_); }

 private:
  bool summary_;
  Json rows_ = Json::array();
};

int inspect_xlsx(std::span<const std::string_view> args) {
  std::string path;
  bool summary = false;
  bool bad_usage = false;
  for (const std::string_view a : args) {
    if (a == "--summary") {
      summary = true;
    } else if (path.empty()) {
      path.assign(a);
    } else {
      bad_usage = true;
    }
  }
  if (path.empty() || bad_usage) {
    std::fputs("usage: tovren-inspect xlsx PATH [--summary]\n", stderr);
    return 2;
  }
  auto file = platform::RandomAccessFile::open(path);
  if (!file) {
    std::fprintf(stderr, "tovren-inspect: cannot open %s\n", path.c_str());
    return 2;
  }
  xlsx::FileRandomAccessInput input(*file);
  InspectSink sink(summary);
  auto result = xlsx::read_statement_workbook(input, sink);
  Json out = Json::object();
  out["path"] = path;
  if (!result) {
    out["error"] = xlsx_error_json(result.error().error, result.error().cancelled);
    std::printf("%s\n", json::dump(out).c_str());
    return 1;
  }
  out["title"] = result->title;
  out["raw_headers"] = result->raw_headers;
  out["properties"] = Json{{"application", optional_text(result->application)},
                           {"created", optional_text(result->created)},
                           {"modified", optional_text(result->modified)}};
  out["row_count"] = result->records;
  out["counts"] = Json{{"empty_rows", result->empty_rows},
                       {"gap_rows", result->gap_rows},
                       {"trailing_content_rows", result->trailing_content_rows},
                       {"hidden_rows", result->hidden_rows},
                       {"hidden_columns", result->hidden_columns},
                       {"rows_hidden_by_default", result->rows_hidden_by_default},
                       {"trailing_empty_header_cells", result->trailing_empty_header_cells}};
  out["memory_peak"] = result->memory_peak;
  if (!summary) out["rows"] = sink.take_rows();
  std::printf("%s\n", json::dump(out).c_str());
  return 0;
}

}  // namespace

TOVREN_INSPECT_COMMAND("xlsx", "PATH [--summary]", inspect_xlsx);

}  // namespace tovren::inspect
