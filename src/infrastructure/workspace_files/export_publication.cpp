// Hashing, publication and the durable receipt of a finished export.
#include "infrastructure/workspace_files/export_publication.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "platform/file_status.h"
#include "platform/files.h"
#include "platform/open_folder.h"

namespace tovren::r5 {

namespace {

// One SHA-256 over what `read(offset, buffer)` answers from offset 0 until it
// answers no bytes.
template <typename Read>
std::expected<ExportFileHash, std::string> hash_export_bytes(Read&& read) {
  Sha256 hasher;
  std::vector<std::uint8_t> buffer(65'536);
  std::int64_t size = 0;
  for (;;) {
    auto got = read(static_cast<std::uint64_t>(size), std::span<std::uint8_t>(buffer));
    if (!got) return std::unexpected(std::string(platform::kind_name(got.error().kind)));
    if (*got == 0) break;
    if (static_cast<std::uint64_t>(*got) >
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - size))
      return std::unexpected(std::string(kExportSizeOverflowError));
    hasher.update(std::span<const std::uint8_t>(buffer.data(), *got));
    size += static_cast<std::int64_t>(*got);
  }
  if (size == 0) return std::unexpected(std::string(kEmptyExportError));
  return ExportFileHash{hasher.finish(), size};
}

bool denotes(platform::OpenFolder& folder, std::string_view name, const durability::FileIdentity& identity) {
  auto status = folder.status_of(name);
  return status && status->type == platform::FileType::kRegular &&
         durability::file_identity_of(status->identity) == identity;
}

}  // namespace

std::expected<ExportFileHash, std::string> hash_export_file(platform::WritableFile& file) {
  return hash_export_bytes(
      [&](std::uint64_t offset, std::span<std::uint8_t> out) { return file.read_at(offset, out); });
}

std::expected<ExportFileHash, std::string> hash_export_file(const std::filesystem::path& path) {
  auto file = platform::ReadOnlyFile::open(path);
  if (!file) return std::unexpected(std::string(platform::kind_name(file.error().kind)));
  return hash_export_bytes(
      [&](std::uint64_t offset, std::span<std::uint8_t> out) { return file->read_at(offset, out); });
}

bool export_destination_exists(const std::filesystem::path& path) {
  return platform::status_no_follow(path).has_value();
}

std::filesystem::path export_destination_folder(const std::filesystem::path& destination) {
  return destination.has_parent_path() ? destination.parent_path() : std::filesystem::path(".");
}

bool export_destination_usable(const std::filesystem::path& path) {
  if (!path.has_filename()) return false;
  if (auto status = platform::status_no_follow(path); status && status->type == platform::FileType::kDirectory)
    return false;
  return platform::open_real_folder(export_destination_folder(path)).has_value();
}

bool publication_replaces(platform::OpenFolder& folder, std::string_view destination_name, bool overwrite) {
  return overwrite && folder.status_of(destination_name).has_value();
}

PublishResult publish_export_file(platform::OpenFolder& folder, std::string_view temp_name,
                                  std::string_view destination_name, const durability::FileIdentity& identity,
                                  bool overwrite) {
  PublishResult result;
  if (!denotes(folder, temp_name, identity)) {
    result.kind = PublishKind::Displaced;
    return result;
  }
  const bool replace = publication_replaces(folder, destination_name, overwrite);
  auto moved = replace ? folder.rename_replace(temp_name, destination_name)
                       : folder.rename_no_replace(temp_name, destination_name);
  if (!moved) {
    if (!replace && (moved.error().kind == platform::PlatformErrorKind::kExists ||
                     folder.status_of(destination_name).has_value())) {
      result.kind = PublishKind::DestinationExists;
      return result;
    }
    result.error = std::string(platform::kind_name(moved.error().kind));
    return result;
  }
  if (!denotes(folder, destination_name, identity)) {
    result.kind = PublishKind::Displaced;
    return result;
  }
  (void)folder.sync();
  result.kind = PublishKind::Published;
  result.overwrote_existing = replace;
  return result;
}

std::expected<void, durability::JournalWriteError> journal_unpublished_receipt(
    ExportReceiptRecorder& recorder, const durability::ExportReceipt& receipt,
    const durability::GeneratingMarker& temp) {
  return durability::write_export_journal_file(recorder.file_system(), recorder.marker_path(),
                                               durability::FinalizedMarker{receipt, temp});
}

void persist_export_receipt(ExportReceiptRecorder& recorder, durability::ExportReceipt receipt) {
  auto written = durability::write_export_journal_file(recorder.file_system(), recorder.marker_path(),
                                                       durability::FinalizedMarker{receipt, std::nullopt});
  if (!written) recorder.notice(kReceiptDurabilityLine);
  recorder.set_pending_receipt(std::move(receipt));
}

bool destination_matches_receipt(const std::filesystem::path& path, const durability::ExportReceipt& receipt) {
  auto hash = hash_export_file(path);
  if (!hash || hash->size != receipt.file_size) return false;
  return std::equal(hash->sha256.begin(), hash->sha256.end(), receipt.file_sha256.begin(), receipt.file_sha256.end());
}

}  // namespace tovren::r5
