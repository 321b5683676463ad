// The last steps of an export on disk: the size and SHA-256 of the finished
// workbook, its move onto the chosen destination, and the receipt kept in
// the journal and the session's recorder until the export is recorded in
// the workspace.
//
// Order of the publication (the export job's, see run_export_job):
//   1. the verified workbook is hashed;
//   2. journal_unpublished_receipt writes the Finalized journal that still
//      names the temporary workbook, with overwrote_existing as the move is
//      about to do it;
//   3. publish_export_file renames the temporary workbook onto the
//      destination (never over a file unless overwriting was asked);
//   4. persist_export_receipt writes the Finalized journal without the
//      temporary workbook and hands the receipt to the recorder.
// A stop anywhere leaves a journal that recovery settles: before 2 a
// Generating one (the temporary workbook is removed), between 2 and 4 one
// whose receipt counts only when the destination holds the receipt's bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/sha256.h"
#include "infrastructure/durability/export_journal.h"
#include "infrastructure/workspace_files/export_receipt_recorder.h"
#include "platform/file_system.h"

namespace tovren::r5 {

inline constexpr std::string_view kReceiptDurabilityLine = "Tovren: export receipt durability unavailable.\n";
inline constexpr std::string_view kEmptyExportError = "empty export";
inline constexpr std::string_view kExportSizeOverflowError = "export size overflow";

struct ExportFileHash {
  Sha256Digest sha256{};
  std::int64_t size = 0;
};

// Reads the file (not through a final link) in chunks of 65,536 bytes into
// one SHA-256. Errors: "empty export" for 0 bytes, "export size overflow",
// or the name of the failing read's error.
std::expected<ExportFileHash, std::string> hash_export_file(const std::filesystem::path& path);

enum class PublishKind : std::uint8_t { Published, DestinationExists, Failed };

struct PublishResult {
  PublishKind kind = PublishKind::Failed;
  bool overwrote_existing = false;  // Published only
  std::string error;                // Failed only
};

// Whether anything is at `path`: its metadata read without following a final
// link, so that a dangling symbolic link counts as there (the no-replace move
// would refuse it) and a link is replaced, never its target. A failing read
// counts as nothing there.
bool export_destination_exists(const std::filesystem::path& path);

// Whether a publication with `overwrite` would replace what is now at the
// destination (export_destination_exists).
bool publication_replaces(const std::filesystem::path& destination, bool overwrite);

// With `overwrite` and an existing destination: rename over it (Published,
// overwrote_existing true). Otherwise a rename that never replaces: Published
// (overwrote_existing false), DestinationExists when a file is there, else
// Failed with the error's name. The folder is flushed after a successful
// move; a failing flush does not undo it.
PublishResult publish_export_file(platform::FileSystem& fs, const std::filesystem::path& temp_path,
                                  const std::filesystem::path& destination, bool overwrite);

// Step 2 above: the Finalized journal naming the temporary workbook.
std::expected<void, durability::JournalWriteError> journal_unpublished_receipt(
    ExportReceiptRecorder& recorder, const durability::ExportReceipt& receipt,
    const durability::GeneratingMarker& temp);

// Step 4 above. Cannot fail: a journal that cannot be written writes
// "Tovren: export receipt durability unavailable." and the receipt is kept in
// the recorder all the same (pending, recorded cleared).
void persist_export_receipt(ExportReceiptRecorder& recorder, durability::ExportReceipt receipt);

// Whether `path` holds a file of the receipt's size and SHA-256.
bool destination_matches_receipt(const std::filesystem::path& path, const durability::ExportReceipt& receipt);

}  // namespace tovren::r5
