// The temporary workbook, its journal entry and the scratch folder.
#include "infrastructure/xlsx_export/writer/export_temp_file.h"

#include <array>

#include "base/hex.h"
#include "domain/utf8.h"
#include "infrastructure/xlsx_export/writer/export_name_facts.h"
#include "platform/file_status.h"
#include "platform/open_folder.h"
#include "platform/random.h"

namespace tovren::xlsx_export {
namespace {

// Names, creates, records and removes the temporary workbook of an export. A random token makes
// the temporary name, which is derived from the destination and lies under the same parent folder.
// Creating the file also reads its identity from the open handle; the journal entry stores that
// identity with the path, so the file has to exist before the entry is written. Cleanup compares
// the identity again before it removes anything, and takes the journal entry away last.
std::string valid_utf8(std::string_view bytes) {
  std::string out;
  for (std::size_t pos = 0; pos < bytes.size();) domain::append_utf8(out, domain::next_code_point(bytes, pos));
  return out;
}

}  // namespace

std::expected<std::string, platform::PlatformError> new_export_token() {
  // Sixteen random bytes give 32 lowercase hexadecimal digits, the length that
  // kTemporaryNameSuffixBytes and the path check in export_destination_refusal count on.
  auto bytes = platform::random_bytes<16>();
  if (!bytes) return std::unexpected(bytes.error());
  return hex_lower(*bytes);
}

// The name is re-encoded before it is cut, so that the limit counts the bytes really written. A
// stem of 199 bytes plus the 56 of the suffix gives 255, the longest name allowed.
std::filesystem::path export_temp_path(const std::filesystem::path& destination, std::string_view token) {
  std::string stem = truncate_utf8(valid_utf8(destination.filename().stem().native()), kMaxSuggestedNameBytes);
  if (stem.empty()) stem = "export";
  return destination.parent_path() / (stem + std::string(kTemporaryNameInfix) + std::string(token) + ".xlsx");
}

// The staging folder bears the temporary name without ".xlsx": for "/d/report.xlsx" the workbook
// lies in a folder beside the destination, and folder and file share the same stem.
std::filesystem::path export_staged_path(const std::filesystem::path& destination, std::string_view token) {
  const std::filesystem::path temp = export_temp_path(destination, token);
  return temp.parent_path() / temp.stem() / temp.filename();
}

// Checks run from the name to the folder, and the first that fails is the answer. A destination
// that does not exist yet is no obstacle: a failed status is passed over, and only a directory of
// that name is refused.
DestinationRefusal export_destination_refusal(const std::filesystem::path& destination) {
  if (!destination.has_filename()) return DestinationRefusal::NotAFile;
  if (auto status = platform::status_no_follow(destination); status && status->type == platform::FileType::kDirectory)
    return DestinationRefusal::NotAFile;
  if (destination.filename().native().size() > kMaxFileNameBytes) return DestinationRefusal::NameTooLong;
  // The staged path is longer than the destination, so it is measured too; 32 zeros stand in for a
  // token of the same length.
  if (destination.native().size() >= kMaxPathBytes ||
      export_staged_path(destination, std::string(32, '0')).native().size() >= kMaxPathBytes)
    return DestinationRefusal::PathTooLong;
  // A bare name such as "a.xlsx" has an empty parent, which stands for the current folder.
  auto folder = platform::open_real_folder(destination.has_parent_path() ? destination.parent_path()
                                                                         : std::filesystem::path("."));
  if (!folder) return DestinationRefusal::FolderMissing;
  // Tries the operation itself, since support depends on the file system of the folder; the file
  // made here is not kept.
  if (!(*folder)->create_unnamed_file()) return DestinationRefusal::NoUnnamedFiles;
  return DestinationRefusal::Usable;
}

std::string_view destination_refusal_text(DestinationRefusal refusal) {
  switch (refusal) {
    case DestinationRefusal::Usable: return "";
    case DestinationRefusal::NotAFile: return "not_a_file";
    case DestinationRefusal::NameTooLong: return "name_too_long";
    case DestinationRefusal::PathTooLong: return "path_too_long";
    case DestinationRefusal::FolderMissing: return "folder_missing";
    case DestinationRefusal::NoUnnamedFiles: return "folder_unsupported";
  }
  return "";
}

// No name is created here: staged_path is only carried in the result, beside the identity of the
// still unnamed file.
std::expected<ExportTempFile, platform::PlatformError> create_unnamed_export_file(
    platform::OpenFolder& folder, const std::filesystem::path& staged_path) {
  auto file = folder.create_unnamed_file();
  if (!file) return std::unexpected(file.error());
  auto status = (*file)->status();
  if (!status) return std::unexpected(status.error());
  return ExportTempFile{staged_path, std::move(*file), durability::file_identity_of(status->identity)};
}

std::expected<ExportTempFile, platform::PlatformError> create_export_temp_file(platform::FileSystem& fs,
                                                                              const std::filesystem::path& path) {
  auto file = fs.create_new_file(path);
  if (!file) return std::unexpected(file.error());
  auto status = (*file)->status();
  // Without an identity the file could not be recognized later, so it is closed and removed at
  // once. Failures of that cleanup are ignored, and the caller gets the status error.
  if (!status) {
    (void)(*file)->close();
    (void)fs.remove_file(path);
    return std::unexpected(status.error());
  }
  return ExportTempFile{path, std::move(*file), durability::file_identity_of(status->identity)};
}

std::expected<void, durability::JournalWriteError> write_export_journal(r5::ExportReceiptRecorder& recorder,
                                                                        const ExportTempFile& temp) {
  return durability::write_export_journal_file(recorder.file_system(), recorder.marker_path(),
                                               durability::GeneratingMarker{temp.path, temp.identity});
}

// With a key the folder is "export-tmp/<key>" under the given one, without it "export-tmp" itself;
// missing folders are created.
std::expected<std::filesystem::path, platform::PlatformError> export_scratch_dir(
    platform::FileSystem& fs, const std::filesystem::path& folder, const std::optional<std::string>& journal_key) {
  std::filesystem::path dir = folder / "export-tmp";
  if (journal_key) dir /= *journal_key;
  if (auto r = durability::create_folders(fs, dir); !r) return std::unexpected(r.error());
  return dir;
}

// An error returned before the last step leaves the journal entry in place, so the leftover is
// still on record. A workbook already gone counts as done, which lets the call be repeated.
std::expected<void, std::string> discard_export_leftovers(r5::ExportReceiptRecorder& recorder,
                                                          const std::filesystem::path& temp_path,
                                                          const durability::FileIdentity& identity) {
  // Whether the name still denotes the workbook; nothing there, or another
  // file, is no.
  const auto still_ours = [&]() -> std::expected<bool, std::string> {
    auto status = platform::status_no_follow(temp_path);
    if (!status) {
      if (status.error().kind == platform::PlatformErrorKind::kNotFound) return false;
      return std::unexpected("temporary workbook not checked: " + std::string(platform::kind_name(status.error().kind)));
    }
    // The name alone proves nothing: if another file has taken it, the identities differ and that
    // file is left alone.
    return durability::file_identity_of(status->identity) == identity;
  };
  auto ours = still_ours();
  if (!ours) return std::unexpected(ours.error());
  if (*ours) {
    auto removed = recorder.file_system().remove_file(temp_path);
    if (!removed && removed.error().kind != platform::PlatformErrorKind::kNotFound) {
      return std::unexpected("temporary workbook not removed: " +
                             std::string(platform::kind_name(removed.error().kind)));
    }
    // Looks again after the removal, and goes on only when the name is known to be free or to
    // denote another file; a failed look counts as unconfirmed.
    auto gone = still_ours();
    if (!gone || *gone) return std::unexpected(std::string("temporary workbook removal unconfirmed"));
  }
  // The staging folder goes when nothing else is in it; otherwise it stays
  // with what another put there.
  if (auto staging = durability::export_staging_folder(temp_path)) (void)recorder.file_system().remove_directory(*staging);
  // Comes last, because the entry holds the path and identity needed to find the workbook again.
  if (auto deleted = r5::delete_export_marker(recorder); !deleted) return std::unexpected(std::string(deleted.error().text()));
  return {};
}

}  // namespace tovren::xlsx_export
