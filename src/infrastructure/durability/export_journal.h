// The export journal: one small JSON file per workspace in the product folder
// that says which state the newest export is in. `Generating` names the
// temporary workbook beside the destination by path and file identity, so
// that start-up removes exactly that file; `Finalized` carries the complete
// receipt, so that a published export can still be recorded in the workspace
// after a stop.
//
// This file is the one codec of the journal, both directions:
//   - the writer produces compact JSON with the keys in a fixed order, so the
//     same marker always gives the same bytes;
//   - the reader is strict: a repeated key, a key a record does not name
//     (identities excepted), a wrong JSON type, an integer out of its type's
//     range or a fraction where an integer belongs is refused;
//   - the journal is replaced atomically and durably (companion file flushed,
//     renamed over the journal, folder flushed), so after a crash it holds
//     the old record or the new one, never a mixture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/file_status.h"
#include "platform/file_system.h"
#include "platform/platform_error.h"

namespace tovren::durability {

// The journal is never larger than this; a bigger file is not a journal.
inline constexpr std::size_t kExportJournalMaxBytes = 524'288;
inline constexpr std::size_t kReceiptFilterJsonMaxBytes = 65'536;
inline constexpr std::int64_t kReceiptMaxId = 9'007'199'254'740'991;  // 2^53 - 1
inline constexpr std::string_view kUnkeyedExportJournalName = "export-recovery.json";

// Which file one name denoted when it was opened: the device and inode
// numbers of the open descriptor. Two identities are equal when both match.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity journalled for a temporary workbook about to be created:
// no file on a Linux file system has inode 0. The journal names the path
// before the file exists, so that a stop between the creation and the
// journalling of the real identity still leaves a record of it.
inline constexpr FileIdentity kIdentityBeforeCreation{};

// The journal form of what fstat reports for an open descriptor.
inline FileIdentity file_identity_of(const platform::FileIdentity& identity) {
  return FileIdentity{identity.device, identity.inode};
}

// What ties an export to its workspace: the account's raw_d for a filtered
// results export, the committed import's confirmation token otherwise.
struct AccountBinding {
  std::string raw_d;
  friend bool operator==(const AccountBinding&, const AccountBinding&) = default;
};
struct ImportBinding {
  std::vector<std::uint8_t> confirmation_token;  // 32 bytes in a well-formed receipt
  friend bool operator==(const ImportBinding&, const ImportBinding&) = default;
};
using WorkspaceBinding = std::variant<AccountBinding, ImportBinding>;

// A published export waiting to be recorded as a row of export_event.
struct ExportReceipt {
  std::string export_token;  // 32 lower-case hex digits
  std::string destination;   // full path of the published workbook
  std::string scope_kind;    // "FilteredResults" or "ImportOccurrences"
  std::string layout;        // "FilteredResults", "ReviewedResults" or "ImportOccurrences"
  std::optional<std::int64_t> account_id;
  std::optional<std::int64_t> import_id;
  std::int64_t row_count = 0;
  std::optional<std::string> filter_json;
  std::int64_t snapshot_revision = 0;
  std::string rule_version;
  std::string file_name;
  std::vector<std::uint8_t> file_sha256;  // 32 bytes in a well-formed receipt
  std::int64_t file_size = 0;
  bool overwrote_existing = false;
  std::string exported_at;  // the 29-character timestamp text
  WorkspaceBinding binding;
  friend bool operator==(const ExportReceipt&, const ExportReceipt&) = default;
};

// The temporary workbook exists at temp_path and had this identity when it
// was created.
struct GeneratingMarker {
  std::filesystem::path temp_path;
  FileIdentity identity;
  friend bool operator==(const GeneratingMarker&, const GeneratingMarker&) = default;
};
// The receipt of a verified workbook, written just before the workbook is
// published at its destination and again (without `unpublished`) once it is
// there. While `unpublished` names the workbook's staged path the
// publication may not have happened: recovery records the receipt only when
// the destination holds a file of the receipt's size and SHA-256, and
// removes the staged name when it still denotes the recorded file (or,
// after a publication that replaced a file, whatever it holds), with its
// staging folder.
struct FinalizedMarker {
  ExportReceipt receipt;
  std::optional<GeneratingMarker> unpublished;
  friend bool operator==(const FinalizedMarker&, const FinalizedMarker&) = default;
};
using DurableMarker = std::variant<GeneratingMarker, FinalizedMarker>;

// The compact JSON text of a marker. nullopt when a path or a text is not
// valid UTF-8 (it cannot be written without changing it).
std::optional<std::string> encode_durable_marker(const DurableMarker& marker);

// Reads one marker from the exact bytes: a tagged `DurableMarker`, or else the
// bare {temp_path, identity} form of earlier writers, read as Generating.
// nullopt for anything else (including more than kExportJournalMaxBytes).
// Receipt rules are not applied here; see receipt_is_well_formed.
std::optional<DurableMarker> decode_durable_marker(std::string_view bytes);

// True when every rule of a recordable receipt holds: token shape, id ranges,
// the scope's layout, binding and filter, non-negative counts, a non-empty
// rule version, a positive size, a 32-byte digest, a bare file name and the
// 29-character timestamp shape.
bool receipt_is_well_formed(const ExportReceipt& receipt);

// 16 lower-case hex digits: the first 8 bytes of SHA-256 over the lower-cased
// UTF-8 text of the canonical workspace path (the path as given when it
// cannot be resolved; bytes that are not UTF-8 become U+FFFD).
std::string workspace_path_key(const std::filesystem::path& workspace_path);

// `folder`/"export-recovery-<key>.json", or `folder`/"export-recovery.json"
// without a key.
std::filesystem::path export_marker_path(const std::filesystem::path& folder,
                                         const std::optional<std::string>& workspace_key);

// Whether `path` has the form of a temporary workbook the export builder
// makes: an absolute path whose last component is a non-empty stem,
// ".tovren-incomplete-", 32 lower-case hexadecimal digits and ".xlsx".
// Recovery deletes no other name a journal may carry.
bool is_export_temp_path(const std::filesystem::path& path);

// The staging folder a temporary workbook lies in when it was staged to
// replace an existing destination: its parent, when that folder's name is
// the workbook's name without ".xlsx" and the workbook's path has the form
// of is_export_temp_path; nullopt otherwise.
std::optional<std::filesystem::path> export_staging_folder(const std::filesystem::path& temp_path);

// The marker path with the extension "json.tmp": the name gains ".tmp".
std::filesystem::path marker_companion_path(const std::filesystem::path& marker_path);

enum class ExportMarkerReadKind : std::uint8_t { Absent, Unreadable, Malformed, Found };

struct ExportMarkerRead {
  ExportMarkerReadKind kind = ExportMarkerReadKind::Absent;
  std::optional<DurableMarker> marker;  // set exactly when kind is Found
};

// Reads the journal at `marker_path` (never following a final link). A
// missing file is Absent; any other open or read failure (a link included)
// Unreadable; a file over the size cap, a file that is not a marker, or a
// Finalized marker whose receipt is not well formed, Malformed. Never changes
// the file.
ExportMarkerRead read_export_marker(platform::FileSystem& fs, const std::filesystem::path& marker_path);

enum class JournalWriteErrorKind : std::uint8_t {
  Unencodable,  // a path or text that is not UTF-8; nothing was touched
  FileSystem,   // `fs_error` says which call failed
};
struct JournalWriteError {
  JournalWriteErrorKind kind = JournalWriteErrorKind::FileSystem;
  platform::PlatformError fs_error;
};

// Creates `folder` and every missing folder above it, top-down (0700 each);
// folders that exist already are kept.
platform::Status create_folders(platform::FileSystem& fs, const std::filesystem::path& folder);

// Writes `marker` to `marker_path`: creates the folder with its missing
// parents, writes the text to the companion file (replacing a leftover one),
// flushes and closes it, renames it over the journal and flushes the folder.
// A failure before the rename leaves the previous journal as it was; a
// folder flush that fails after the rename leaves the new journal in place
// (perhaps not yet on disk) and is reported all the same. The companion file
// is removed as far as that is possible. A folder flush refused with access
// denied does not fail the write.
std::expected<void, JournalWriteError> write_export_journal_file(platform::FileSystem& fs,
                                                                 const std::filesystem::path& marker_path,
                                                                 const DurableMarker& marker);

}  // namespace tovren::durability
