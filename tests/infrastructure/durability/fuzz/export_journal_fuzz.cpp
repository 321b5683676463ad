// Fuzz target of the export journal reader: any bytes are decoded as the
// journal text, and read again through the file reader from a scratch file.
//   - decoding never crashes and never throws;
//   - a decoded marker can always be written again (every text the strict
//     parser gives is UTF-8), and the written text decodes to the same
//     marker and is written again to the same bytes;
//   - the file reader finds exactly the markers the decoder gives, less the
//     Finalized ones whose receipt is not well formed, which it calls
//     Malformed.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <variant>

#include "fuzz/fuzz_scratch.h"
#include "infrastructure/durability/export_journal.h"

namespace {

using namespace tovren;
using namespace tovren::durability;

bool recordable(const DurableMarker& marker) {
  const auto* finalized = std::get_if<FinalizedMarker>(&marker);
  return finalized == nullptr || receipt_is_well_formed(finalized->receipt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto marker = decode_durable_marker(text);
  if (marker) {
    const auto written = encode_durable_marker(*marker);
    if (!written) std::abort();
    const auto again = decode_durable_marker(*written);
    if (!again || !(*again == *marker)) std::abort();
    const auto rewritten = encode_durable_marker(*again);
    if (!rewritten || *rewritten != *written) std::abort();
    if (recordable(*again) != recordable(*marker)) std::abort();
  }

  const auto path = fuzzing::fuzz_scratch_dir() / "export-recovery.json";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) std::abort();
  }
  const ExportMarkerRead read = read_export_marker(platform::real_file_system(), path);
  if (size > kExportJournalMaxBytes) {
    if (read.kind != ExportMarkerReadKind::Malformed) std::abort();
  } else if (marker && recordable(*marker)) {
    if (read.kind != ExportMarkerReadKind::Found || !read.marker || !(*read.marker == *marker)) std::abort();
  } else if (read.kind != ExportMarkerReadKind::Malformed || read.marker) {
    std::abort();
  }
  return 0;
}
