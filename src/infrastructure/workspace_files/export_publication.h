// The last steps of an export on disk: the size and SHA-256 of the finished
// workbook, its move onto the chosen destination, and the receipt kept in
// the journal and the session's recorder until the export is recorded in
// the workspace.
//
// Order of the publication (the export job's, see run_export_job):
//   1. the verified workbook is hashed through the descriptor it was
//      written and verified through;
//   2. journal_unpublished_receipt writes the Finalized journal that still
//      names the temporary workbook, with overwrote_existing as the move is
//      about to do it;
//   3. publish_export_file renames the temporary workbook onto the
//      destination within the destination's open folder (never over a file
//      unless overwriting was asked), the names checked to denote that very
//      workbook before and after the move;
//   4. persist_export_receipt writes the Finalized journal without the
//      temporary workbook and hands the receipt to the recorder.
// So the file a receipt describes is the file verified, and the file at the
// destination when the export completes: a file another process put under
// the temporary name is never moved as the export, nor removed.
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

// Reads the open workbook from its start through its own descriptor, in
// chunks of 65,536 bytes, into one SHA-256. Errors: "empty export" for 0
// bytes, "export size overflow", or the name of the failing read's error.
std::expected<ExportFileHash, std::string> hash_export_file(platform::WritableFile& file);
// The same for the file at `path`, opened without following a final link.
std::expected<ExportFileHash, std::string> hash_export_file(const std::filesystem::path& path);

// Displaced: the temporary name no longer denotes the workbook before the
// move, or the destination does not after it; nothing is moved back or
// removed (the file there is another's).
enum class PublishKind : std::uint8_t { Published, DestinationExists, Failed, Displaced };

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

// Whether a destination can take an export at all: nothing at its name is a
// folder (a link is replaced as a name, whatever it points to), and its
// folder exists and can be opened. An export to any other destination could
// only fail once its workbook is written.
bool export_destination_usable(const std::filesystem::path& path);

// The folder of a destination: its parent, "." for a bare name.
std::filesystem::path export_destination_folder(const std::filesystem::path& destination);

// Whether a publication with `overwrite` would replace what is now at
// `destination_name` in `folder`.
bool publication_replaces(platform::OpenFolder& folder, std::string_view destination_name, bool overwrite);

// Moves the workbook `identity` (what fstat of its open descriptor reads)
// from `temp_name` to `destination_name`, both in `folder`:
//   1. `temp_name` must still denote the workbook, else Displaced;
//   2. with `overwrite` and an existing destination: rename over it
//      (overwrote_existing true); otherwise a rename that never replaces:
//      DestinationExists when a file is there, else Failed with the error's
//      name;
//   3. `destination_name` must then denote the workbook, else Displaced (a
//      file swapped in between 1 and 2 was moved: it stays where it is);
//   4. the folder is flushed (a failing flush does not undo the move).
PublishResult publish_export_file(platform::OpenFolder& folder, std::string_view temp_name,
                                  std::string_view destination_name, const durability::FileIdentity& identity,
                                  bool overwrite);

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
