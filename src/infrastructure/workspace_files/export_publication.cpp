// Hashing, publication and the durable receipt of a finished export.
#include "infrastructure/workspace_files/export_publication.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>
#include <vector>

#include "platform/file_status.h"
#include "platform/files.h"

namespace tovren::r5 {

std::expected<ExportFileHash, std::string> hash_export_file(const std::filesystem::path& path) {
  auto file = platform::ReadOnlyFile::open(path);
  if (!file) return std::unexpected(std::string(platform::kind_name(file.error().kind)));
  Sha256 hasher;
  std::vector<std::uint8_t> buffer(65'536);
  std::int64_t size = 0;
  for (;;) {
    auto read = file->read_at(static_cast<std::uint64_t>(size), buffer);
    if (!read) return std::unexpected(std::string(platform::kind_name(read.error().kind)));
    if (*read == 0) break;
    if (static_cast<std::uint64_t>(*read) >
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - size))
      return std::unexpected(std::string(kExportSizeOverflowError));
    hasher.update(std::span<const std::uint8_t>(buffer.data(), *read));
    size += static_cast<std::int64_t>(*read);
  }
  if (size == 0) return std::unexpected(std::string(kEmptyExportError));
  return ExportFileHash{hasher.finish(), size};
}

bool export_destination_exists(const std::filesystem::path& path) {
  return platform::status_no_follow(path).has_value();
}

bool publication_replaces(const std::filesystem::path& destination, bool overwrite) {
  return overwrite && export_destination_exists(destination);
}

PublishResult publish_export_file(platform::FileSystem& fs, const std::filesystem::path& temp_path,
                                  const std::filesystem::path& destination, bool overwrite) {
  PublishResult result;
  const bool replace = publication_replaces(destination, overwrite);
  auto moved = replace ? fs.rename_replace(temp_path, destination) : fs.rename_no_replace(temp_path, destination);
  if (!moved) {
    if (!replace && (moved.error().kind == platform::PlatformErrorKind::kExists ||
                     export_destination_exists(destination))) {
      result.kind = PublishKind::DestinationExists;
      return result;
    }
    result.error = std::string(platform::kind_name(moved.error().kind));
    return result;
  }
  (void)fs.sync_directory(destination.has_parent_path() ? destination.parent_path() : std::filesystem::path("."));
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
