// The export verifier: reads a freshly written export workbook back and
// accepts it only when it is exactly the kind of file the export writes: a
// ZIP container within the verifier's limits, the required package parts
// and none that could carry active or external content, the three sheets
// in order, only the autofilter defined name, a bounded style table, both
// data sheets with the expected rows and matching digests, and document
// properties that name no person and no local path.
//
// It reads through the descriptor the workbook was written through (the
// file verified is the file published and hashed), never writes, and keeps
// every buffer that grows with the input within its own 64 MiB budget. The
// first failure is the result. One call per export, on the export job's
// thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.h"
#include "infrastructure/xlsx_export/verifier/export_verify_error.h"
#include "parser/common/reader_limits.h"
#include "parser/xlsx/shared_strings.h"
#include "parser/zip/zip_archive.h"
#include "platform/files.h"

namespace tovren::xlsx_export::verifier {

inline constexpr std::uint64_t kVerifierMemoryBudget = 67'108'864;
inline constexpr std::size_t kMaxExportStyleRecords = 2'048;

// The reader limits the verifier opens the container with.
ReaderLimits export_verifier_limits();

// The two digests the export job computed while writing: over the rows of
// "الحركات" and over those of "البيانات الكاملة".
struct ExportDigests {
  Sha256Digest transactions;
  Sha256Digest full_data;
};

using VerifyResult = std::expected<void, ExportVerifyError>;

// Told, on the verifier's thread, how many data rows it has checked so far
// over both data sheets ("البيانات الكاملة" first, then "الحركات"; twice the
// expected rows in all): at every 1,024th. May be empty.
using VerifyProgress = std::function<void(std::uint64_t rows_checked)>;

// Verifies the workbook written through `file` (still open, read back with
// read_at): a failing fstat is Io.
VerifyResult verify_export_workbook(platform::WritableFile& file, std::uint64_t expected_rows, std::uint8_t layout,
                                    const std::optional<ExportDigests>& digests, VerifyProgress progress = {});

// The same over any input (tests).
VerifyResult verify_export_input(zip::RandomAccessInput& input, std::uint64_t expected_rows, std::uint8_t layout,
                                 const std::optional<ExportDigests>& digests, VerifyProgress progress = {});

struct WorkbookRelationship {
  std::string id, target;
};
struct SheetRef {
  std::string name, relationship_id;
};

// True for a text holding a drive path, a network path or a home folder.
bool contains_user_path(std::string_view text);

// The part name a sheet's relationship leads to, or none.
std::optional<std::string> sheet_part_path(const std::vector<SheetRef>& sheets,
                                           const std::vector<WorkbookRelationship>& relationships,
                                           std::string_view sheet_name);

}  // namespace tovren::xlsx_export::verifier
