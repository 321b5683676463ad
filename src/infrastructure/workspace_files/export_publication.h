// The last steps of an export on disk: the size and SHA-256 of the finished
// workbook, its move onto the chosen destination, and the receipt kept in
// the journal and the session's recorder until the export is recorded in
// the workspace.
//
// Order of the publication (the export job's, see run_export_job):
//   1. the verified workbook, an unnamed file of the destination's folder
//      open since its creation, is hashed through the descriptor it was
//      written and verified through;
//   2. journal_unpublished_receipt writes the Finalized journal that still
//      names the workbook's staged path, with overwrote_existing as the
//      publication is about to do it;
//   3. publish_export_file puts that very file at the destination: it names
//      it from its descriptor (never replacing a file), or, to replace an
//      existing destination, names it in a staging folder of its own and
//      exchanges it with the destination in one step, checking afterwards
//      that the destination denotes the workbook;
//   4. persist_export_receipt writes the Finalized journal without the
//      staged path and hands the receipt to the recorder.
// So the file a receipt describes is the file verified, and the file at the
// destination when the export completes: no name is ever trusted to denote
// the workbook, so no file another process puts anywhere is published.
// A stop anywhere leaves a journal that recovery settles: before 2 a
// Generating one (nothing to remove but a staging folder), between 2 and 4
// one whose receipt counts only when the destination holds the receipt's
// bytes.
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

// Displaced: after the exchange the destination did not denote the
// workbook (another file had been put under its staged name); the exchange
// was undone, so the destination holds what it held before.
enum class PublishKind : std::uint8_t { Published, DestinationExists, Failed, Displaced };

struct PublishResult {
  PublishKind kind = PublishKind::Failed;
  bool overwrote_existing = false;  // Published only
  std::string error;                // Failed only
};

// Whether anything is at `path`: its metadata read without following a final
// link, so that a dangling symbolic link counts as there (the no-replace
// link would refuse it) and a link is replaced, never its target. A failing
// read counts as nothing there.
bool export_destination_exists(const std::filesystem::path& path);

// The folder of a destination: its parent, "." for a bare name.
std::filesystem::path export_destination_folder(const std::filesystem::path& destination);

// Whether a publication with `overwrite` would replace what is now at
// `destination_name` in `folder`.
bool publication_replaces(platform::OpenFolder& folder, std::string_view destination_name, bool overwrite);

// Puts `workbook` (an unnamed file of `folder` whose descriptor fstat reads
// as `identity`) at `destination_name` in `folder`:
//   - without `overwrite`, or with nothing at the destination: the workbook
//     is named from its descriptor (never replacing anything):
//     DestinationExists when a file is there (with `overwrite`, one that
//     appeared meanwhile is replaced as below);
//   - with `overwrite` and a destination there: the folder `staging_name` is
//     made in `folder` (the program's own, 0700), the workbook named
//     `staged_name` in it from its descriptor and exchanged with the
//     destination in one step (renameat2 RENAME_EXCHANGE); the destination
//     must then denote the workbook (else the exchange is undone:
//     Displaced), and the replaced file and the staging folder are removed
//     (overwrote_existing true). A file system that cannot exchange is
//     Failed: a name is never renamed over the destination;
//   - the destination must then denote the workbook, else Displaced;
//   - the folder is flushed (a failing flush does not undo the publication).
// Failed carries the failing call's error name.
PublishResult publish_export_file(platform::OpenFolder& folder, platform::WritableFile& workbook,
                                  const durability::FileIdentity& identity, std::string_view destination_name,
                                  std::string_view staging_name, std::string_view staged_name, bool overwrite);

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
