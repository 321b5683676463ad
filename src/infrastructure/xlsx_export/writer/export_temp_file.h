// The files of one export around its workbook: the export token, the
// temporary workbook beside the destination, its journal entry, the
// worksheet scratch folder, and their removal when the export fails.
//
// The temporary workbook lies in a folder the user chose. It is created
// new (O_CREAT | O_EXCL | O_NOFOLLOW through the file-system port), never
// opened again by name: the one descriptor is written, flushed, hashed and
// verified, so neither a link planted at the name nor a file swapped in
// afterwards can redirect the write or make the journalled identity stale.
//
// Removal order: the workbook first, its journal only once the workbook is
// gone, so that an unencrypted file is never left without the record that
// lets start-up recovery remove it.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "infrastructure/durability/export_journal.h"
#include "infrastructure/workspace_files/export_receipt_recorder.h"
#include "platform/file_system.h"
#include "platform/files.h"

namespace tovren::xlsx_export {

inline constexpr std::string_view kTemporaryNameInfix = ".tovren-incomplete-";

// 32 lower-case hexadecimal digits of 16 random bytes.
std::expected<std::string, platform::PlatformError> new_export_token();

// {stem}.tovren-incomplete-{token}.xlsx in the destination's folder; the
// stem is the destination's name without its last extension (".xlsx" and
// ".." count whole; "export" when empty), bytes that are not UTF-8
// replaced, cut to whole characters of at most 199 bytes so the name stays
// within 255 bytes.
std::filesystem::path export_temp_path(const std::filesystem::path& destination, std::string_view token);

struct ExportTempFile {
  std::filesystem::path path;
  std::unique_ptr<platform::WritableFile> file;  // open for writing and read_at
  durability::FileIdentity identity;             // of the open descriptor
};

// Creates the temporary workbook new and empty; kExists when the name is
// taken (also by a link). A failure after the creation removes it again.
std::expected<ExportTempFile, platform::PlatformError> create_export_temp_file(platform::FileSystem& fs,
                                                                              const std::filesystem::path& path);

// Journals the temporary workbook's path before it is created (Generating
// with the identity before creation), durably, so that start-up recovery
// knows of the file however soon after its creation the export stops.
std::expected<void, durability::JournalWriteError> write_export_intent(r5::ExportReceiptRecorder& recorder,
                                                                       const std::filesystem::path& temp_path);

// Journals the temporary workbook (Generating: its path and identity) at
// the recorder's journal path, durably.
std::expected<void, durability::JournalWriteError> write_export_journal(r5::ExportReceiptRecorder& recorder,
                                                                        const ExportTempFile& temp);

// `folder`/"export-tmp"[/`journal_key`], created with its missing parents.
std::expected<std::filesystem::path, platform::PlatformError> export_scratch_dir(
    platform::FileSystem& fs, const std::filesystem::path& folder, const std::optional<std::string>& journal_key);

// Removes the temporary workbook `identity` at `temp_path` and then, once
// the name is proven not to denote it any more, the journal. A name that
// denotes another file (one put there by someone else) is left alone. When
// the workbook stays (its removal failed), the journal is kept and the
// failure answered; so is a failed journal deletion.
std::expected<void, std::string> discard_export_leftovers(r5::ExportReceiptRecorder& recorder,
                                                          const std::filesystem::path& temp_path,
                                                          const durability::FileIdentity& identity);

}  // namespace tovren::xlsx_export
