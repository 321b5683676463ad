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

PublishResult failed_with(const platform::PlatformError& error) {
  PublishResult result;
  result.error = std::string(platform::kind_name(error.kind));
  return result;
}

// The replacement of an existing destination: the workbook named in a
// staging folder of the program's own, then exchanged with the destination.
PublishResult replace_destination(platform::OpenFolder& folder, platform::WritableFile& workbook,
                                  const durability::FileIdentity& identity, std::string_view destination_name,
                                  std::string_view staging_name, std::string_view staged_name) {
  auto staging = folder.create_folder(staging_name);
  if (!staging) return failed_with(staging.error());
  // Whatever becomes of the publication, the staging folder goes when it is
  // left empty; a file another put in it stays with it.
  struct StagingFolder {
    platform::OpenFolder& parent;
    std::string_view name;
    ~StagingFolder() { (void)parent.remove_folder(name); }
  } cleanup{folder, staging_name};
  if (auto linked = (*staging)->link_file(workbook, staged_name); !linked) return failed_with(linked.error());
  const auto replaced_before = folder.status_of(destination_name);
  auto exchanged = (*staging)->exchange(staged_name, folder, destination_name);
  if (!exchanged) {
    // Nothing was moved: the staged name goes again, and a refused exchange
    // (a file system without it) is not done another way.
    (void)(*staging)->remove_file(staged_name);
    if (exchanged.error().kind == platform::PlatformErrorKind::kNotFound) {
      // The destination went meanwhile: named without replacing anything.
      if (auto linked = folder.link_file(workbook, destination_name); !linked) {
        if (linked.error().kind == platform::PlatformErrorKind::kExists) {
          PublishResult exists;
          exists.kind = PublishKind::DestinationExists;
          return exists;
        }
        return failed_with(linked.error());
      }
      PublishResult result;
      result.kind = denotes(folder, destination_name, identity) ? PublishKind::Published : PublishKind::Displaced;
      return result;
    }
    return failed_with(exchanged.error());
  }
  if (!denotes(folder, destination_name, identity)) {
    // Another file had been put under the staged name: it is the one the
    // exchange moved. Undone, the destination holds what it held.
    PublishResult displaced;
    displaced.kind = PublishKind::Displaced;
    if (!(*staging)->exchange(staged_name, folder, destination_name)) displaced.error = "exchange not undone";
    return displaced;
  }
  // The replaced file, now under the staged name, goes with the folder.
  auto staged = (*staging)->status_of(staged_name);
  if (staged && replaced_before && staged->identity == replaced_before->identity)
    (void)(*staging)->remove_file(staged_name);
  PublishResult result;
  result.kind = PublishKind::Published;
  result.overwrote_existing = true;
  return result;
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

bool publication_replaces(platform::OpenFolder& folder, std::string_view destination_name, bool overwrite) {
  return overwrite && folder.status_of(destination_name).has_value();
}

PublishResult publish_export_file(platform::OpenFolder& folder, platform::WritableFile& workbook,
                                  const durability::FileIdentity& identity, std::string_view destination_name,
                                  std::string_view staging_name, std::string_view staged_name, bool overwrite) {
  PublishResult result;
  if (publication_replaces(folder, destination_name, overwrite)) {
    result = replace_destination(folder, workbook, identity, destination_name, staging_name, staged_name);
  } else if (auto linked = folder.link_file(workbook, destination_name); !linked) {
    if (linked.error().kind != platform::PlatformErrorKind::kExists) return failed_with(linked.error());
    // Taken meanwhile: replaced only when that was asked.
    if (!overwrite) {
      result.kind = PublishKind::DestinationExists;
      return result;
    }
    result = replace_destination(folder, workbook, identity, destination_name, staging_name, staged_name);
  } else {
    result.kind = denotes(folder, destination_name, identity) ? PublishKind::Published : PublishKind::Displaced;
  }
  if (result.kind == PublishKind::Published) (void)folder.sync();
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
