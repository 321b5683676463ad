// The files of one export around its workbook: the export token, the
// workbook in the making, its journal entry, the worksheet scratch folder,
// and their removal when the export fails.
//
// The workbook is made in the folder the user chose, as an unnamed file
// (O_TMPFILE through the destination folder's descriptor): no other process
// can reach it by a name while it is written, flushed, hashed and verified
// through its one descriptor, and a stop of the program at any moment takes
// it away with the descriptor. It gets a name only at its publication: the
// destination's, from the descriptor; or, to replace an existing file, first
// the staged name in a folder of its own (export_staged_path) that the
// publication makes and removes again.
//
// Removal order: the staged workbook first, its journal only once it is
// gone, so that an unencrypted file is never left without the record that
// lets start-up recovery remove it.
#pragma once

#include <cstdint>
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
#include "platform/open_folder.h"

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

// Where a publication that replaces an existing destination names the
// workbook first: export_temp_path's name inside the folder of the same
// name without ".xlsx", in the destination's folder:
// {folder}/{stem}.tovren-incomplete-{token}/{stem}.tovren-incomplete-{token}.xlsx
std::filesystem::path export_staged_path(const std::filesystem::path& destination, std::string_view token);

// Why a destination cannot take an export at all; Usable when it can.
enum class DestinationRefusal : std::uint8_t {
  Usable,
  NotAFile,        // no last component, or a folder at its name
  NameTooLong,     // a last component longer than a file system takes
  PathTooLong,     // the path, or the staged path of a replacement, too long for the kernel
  FolderMissing,   // the folder does not exist or cannot be opened
  NoUnnamedFiles,  // the folder's file system makes no unnamed files (/proc, FAT, a network share)
};

// Whether a destination can take an export: nothing at its name is a folder
// (a link is replaced as a name, whatever it points to), its name and path
// (and the staged path of a replacement) fit the file system, and its folder
// exists, can be opened and makes unnamed files (one is made and dropped
// again, which leaves nothing). An export to any other destination could
// only fail once its workbook is written.
DestinationRefusal export_destination_refusal(const std::filesystem::path& destination);
// The text the refusal is answered with: "not_a_file", "name_too_long",
// "path_too_long", "folder_missing", "folder_unsupported"; empty for Usable.
std::string_view destination_refusal_text(DestinationRefusal refusal);

struct ExportTempFile {
  std::filesystem::path path;  // unnamed: the staged path it would take (export_staged_path)
  std::unique_ptr<platform::WritableFile> file;  // open for writing and read_at
  durability::FileIdentity identity;             // of the open descriptor
};

// The workbook, unnamed, in `folder` (the destination's folder held open);
// `staged_path` is recorded as its path. Fails where the folder's file
// system makes no unnamed files.
std::expected<ExportTempFile, platform::PlatformError> create_unnamed_export_file(
    platform::OpenFolder& folder, const std::filesystem::path& staged_path);

// A workbook file made new and empty at `path` (for writing a workbook under
// a name of the caller's choosing); kExists when the name is taken (also by
// a link). A failure after the creation removes it again.
std::expected<ExportTempFile, platform::PlatformError> create_export_temp_file(platform::FileSystem& fs,
                                                                              const std::filesystem::path& path);

// Journals the workbook (Generating: its staged path and identity) at the
// recorder's journal path, durably.
std::expected<void, durability::JournalWriteError> write_export_journal(r5::ExportReceiptRecorder& recorder,
                                                                        const ExportTempFile& temp);

// `folder`/"export-tmp"[/`journal_key`], created with its missing parents.
std::expected<std::filesystem::path, platform::PlatformError> export_scratch_dir(
    platform::FileSystem& fs, const std::filesystem::path& folder, const std::optional<std::string>& journal_key);

// Removes the workbook `identity` at `temp_path` (and the staging folder it
// lies in, when that is left empty) and then, once the name is proven not to
// denote it any more, the journal. A name that denotes another file (one put
// there by someone else) is left alone. When the workbook stays (its removal
// failed), the journal is kept and the failure answered; so is a failed
// journal deletion.
std::expected<void, std::string> discard_export_leftovers(r5::ExportReceiptRecorder& recorder,
                                                          const std::filesystem::path& temp_path,
                                                          const durability::FileIdentity& identity);

}  // namespace tovren::xlsx_export
