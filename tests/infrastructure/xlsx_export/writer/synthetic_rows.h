// Test helper: export rows made up from a row number, for the builder's
// tests and its large check (the results query is not needed to write a
// workbook). Every row is a plausible statement row: incoming on even
// numbers, outgoing on odd ones, with an amount, a minute and a phone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/xlsx_export/writer/export_row.h"

namespace tovren::xlsx_export::testing {

// Row `n` (from 0) of a results export of account 7.
ExportRow synthetic_results_row(std::uint64_t n);
// Row `n` of an export of import 5 ("statement.xlsx"), source row n + 3.
ExportRow synthetic_import_row(std::uint64_t n);

// A row source over a fixed list, or over `count` generated rows.
class VectorRowSource final : public ExportRowSource {
 public:
  explicit VectorRowSource(std::vector<ExportRow> rows) : rows_(std::move(rows)) {}
  ExportRowVisit for_each_row(ExportRowVisitor& visitor) override {
    for (const ExportRow& row : rows_) {
      if (auto r = visitor.visit(row); !r) return r;
    }
    return {};
  }

 private:
  std::vector<ExportRow> rows_;
};

class GeneratedRowSource final : public ExportRowSource {
 public:
  GeneratedRowSource(std::uint64_t count, bool import_rows) : count_(count), import_rows_(import_rows) {}
  ExportRowVisit for_each_row(ExportRowVisitor& visitor) override {
    for (std::uint64_t n = 0; n < count_; ++n) {
      if (auto r = visitor.visit(import_rows_ ? synthetic_import_row(n) : synthetic_results_row(n)); !r) return r;
    }
    return {};
  }

 private:
  std::uint64_t count_;
  bool import_rows_;
};

}  // namespace tovren::xlsx_export::testing
