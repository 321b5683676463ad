// Fuzz target of the export verifier: the workbook it reads back may have
// been replaced between its writing and its publishing, so any bytes must
// end in a verdict or an ExportVerifyError, never a crash. The input is
// verified as an export of the results layout and of the import layout,
// both expecting the seeds' row count and without digests.
//
// The verdicts must hang together: a FullDataRowCount names the count asked
// for, and the same input verified again expecting the count found gets
// past that check (the full-data sheet is read before the expected count is
// used); an accepted input is refused ContentMismatch once digests are
// given that no rows hash to, and FullDataRowCount (with its own count as
// the one found) when one row more is expected. Every error has a known
// kind and a text.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "infrastructure/xlsx_export/presentation/workbook_texts.h"
#include "infrastructure/xlsx_export/verifier/export_verifier.h"
#include "parser/zip/zip_input.h"

namespace {

using namespace tovren;
using namespace tovren::xlsx_export;
using verifier::ExportDigests;
using verifier::ExportVerifyError;
using verifier::VerifyResult;
using Kind = ExportVerifyError::Kind;

// The data rows of the seeds that have rows.
constexpr std::uint64_t kSeedRows = 2;

VerifyResult verify(std::span<const std::uint8_t> bytes, std::uint64_t rows, std::uint8_t layout,
                    const std::optional<ExportDigests>& digests = std::nullopt) {
  zip::MemoryInput input(bytes);
  VerifyResult result = verifier::verify_export_input(input, rows, layout, digests);
  if (!result) {
    if (result.error().kind > Kind::SheetOrder) std::abort();
    if (verifier::export_verify_error_text(result.error()).empty()) std::abort();
  }
  return result;
}

bool is_kind(const VerifyResult& result, Kind kind) { return !result && result.error().kind == kind; }

void check_layout(std::span<const std::uint8_t> bytes, std::uint8_t layout) {
  std::uint64_t rows = kSeedRows;
  VerifyResult result = verify(bytes, rows, layout);
  if (is_kind(result, Kind::FullDataRowCount)) {
    if (result.error().expected != rows || result.error().actual == rows) std::abort();
    rows = result.error().actual;
    result = verify(bytes, rows, layout);
    if (is_kind(result, Kind::FullDataRowCount)) std::abort();
  }
  if (!result) return;
  const ExportDigests none{};
  if (!is_kind(verify(bytes, rows, layout, none), Kind::ContentMismatch)) std::abort();
  const VerifyResult more = verify(bytes, rows + 1, layout);
  if (!is_kind(more, Kind::FullDataRowCount) || more.error().expected != rows + 1 || more.error().actual != rows) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  check_layout(bytes, kResultsLayout);
  check_layout(bytes, kImportLayout);
  return 0;
}
