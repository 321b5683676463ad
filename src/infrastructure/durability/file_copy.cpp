// Hashing and copying of workspace files in 64 KiB pieces.
#include "infrastructure/durability/file_copy.h"

#include <algorithm>
#include <array>
#include <memory>

#include "infrastructure/durability/durable_file.h"
#include "platform/files.h"

namespace tovren::durability {
namespace {

// Buffers of this size are allocated on the heap below, which keeps 64 KiB off the stack of each
// call.
constexpr std::size_t kPiece = 65536;

using Piece = std::array<std::uint8_t, kPiece>;

}  // namespace

std::expected<Sha256Digest, R5Error> file_sha256(const std::filesystem::path& directory,
                                                 const std::filesystem::path& path,
                                                 const EntryInspector& inspect) {
  // The inspector runs before the file is opened, and its own error is passed on unchanged. A
  // failure to open is reported as a containment error, a failed read as RecoveryCopyFailed.
  if (auto checked = inspect(directory, path, false, false); !checked) return std::unexpected(checked.error());
  auto file = platform::ReadOnlyFile::open(path);
  if (!file) return std::unexpected(R5Error::WorkspacePathNotContained);
  auto piece = std::make_unique<Piece>();
  Sha256 hash;
  // The offset advances by what was actually read, so short reads are fine; only a read of 0 bytes
  // ends the loop. A file of 70000 bytes may come as 65536, 4464 and 0. An empty file yields the
  // hash of no bytes.
  for (std::uint64_t offset = 0;;) {
    auto read = file->read_at(offset, *piece);
    if (!read) return std::unexpected(R5Error::RecoveryCopyFailed);
    if (*read == 0) break;
    hash.update(std::span<const std::uint8_t>(piece->data(), *read));
    offset += *read;
  }
  return hash.finish();
}

std::expected<Sha256Digest, R5Error> copy_file_patched_durably(platform::FileSystem& fs,
                                                              const std::filesystem::path& source_dir,
                                                              const std::filesystem::path& source,
                                                              std::span<const CopyPatch> patches,
                                                              const std::filesystem::path& target_dir,
                                                              const std::filesystem::path& target,
                                                              NoticeList& notices, const EntryInspector& inspect) {
  // Patches must be in ascending order and must not overlap, though they may touch: after 4 bytes
  // at offset 0, a patch at 4 is accepted and one at 3 is refused. The tail loop below depends on
  // this order. The check comes before any file is touched.
  for (std::size_t i = 0; i < patches.size(); ++i) {
    const CopyPatch& patch = patches[i];
    if (i > 0 && patches[i - 1].offset + patches[i - 1].bytes.size() > patch.offset) {
      return std::unexpected(R5Error::RecoveryCopyFailed);
    }
  }
  if (auto checked = inspect(source_dir, source, false, false); !checked) {
    return std::unexpected(checked.error());
  }
  auto input = platform::ReadOnlyFile::open(source);
  if (!input) return std::unexpected(R5Error::WorkspacePathNotContained);
  auto target_present = inspect(target_dir, target, false, true);
  if (!target_present) return std::unexpected(target_present.error());
  // An existing target is refused, not replaced, so the removal on failure further down cannot hit
  // a file that was there before.
  if (*target_present) return std::unexpected(R5Error::RecoveryCopyFailed);
  // The parent folder is flushed at the end, so a target without one is turned away before
  // anything is created.
  if (target.parent_path().empty()) return std::unexpected(R5Error::WorkspacePathNotContained);
  auto output = fs.create_new_file(target);  // refuses a name that appeared meanwhile
  if (!output) return std::unexpected(R5Error::RecoveryCopyFailed);
  auto piece = std::make_unique<Piece>();
  Sha256 hash;
  bool copied = true;
  std::uint64_t offset = 0;
  for (;;) {
    auto read = input->read_at(offset, *piece);
    if (!read) {
      // Failures inside the loop set the flag and leave it instead of returning, so that the
      // output is still closed and removed below.
      copied = false;
      break;
    }
    if (*read == 0) break;
    const std::span<std::uint8_t> bytes(piece->data(), *read);
    // Hashing has to come before patching, which changes the same buffer. The returned digest
    // therefore describes the source as read, not the patched target.
    hash.update(bytes);
    // The parts of the patches that fall in this piece.
    for (const CopyPatch& patch : patches) {
      // Overlap of patch and piece in file offsets. A 10-byte patch at 65530 covers 65530 to 65536
      // in a full first piece, so 6 bytes go in there; the next piece takes the other 4, from
      // patch index 6 to buffer index 0.
      const std::uint64_t from = std::max(patch.offset, offset);
      const std::uint64_t to = std::min(patch.offset + patch.bytes.size(), offset + *read);
      if (from >= to) continue;
      std::copy_n(patch.bytes.begin() + static_cast<std::ptrdiff_t>(from - patch.offset), to - from,
                  bytes.begin() + static_cast<std::ptrdiff_t>(from - offset));
    }
    if (!platform::write_all(**output, bytes)) {
      copied = false;
      break;
    }
    offset += *read;
  }
  // The parts of the patches past the source's end, the gaps zero-filled.
  const std::array<std::uint8_t, 4096> zeros{};
  // From here `offset` is the length written so far. With a source of 100 bytes, a 4-byte patch at
  // 98 has its first 2 bytes in place already and appends the other 2. An 8-byte patch at 5000 is
  // preceded by 4096 and then 804 zero bytes, giving a target of 5008 bytes.
  for (const CopyPatch& patch : patches) {
    if (!copied || patch.offset + patch.bytes.size() <= offset) continue;
    while (copied && offset < patch.offset) {
      const std::size_t gap = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), patch.offset - offset));
      copied = static_cast<bool>(platform::write_all(**output, std::span<const std::uint8_t>(zeros.data(), gap)));
      offset += gap;
    }
    const auto rest = patch.bytes.subspan(static_cast<std::size_t>(offset - patch.offset));
    if (copied) copied = static_cast<bool>(platform::write_all(**output, rest));
    offset += rest.size();
  }
  // The data is synced before the close, and a failure of either one counts as a failed copy.
  if (copied) copied = static_cast<bool>((*output)->sync());
  if (copied) {
    copied = static_cast<bool>((*output)->close());
  } else {
    (void)(*output)->close();
  }
  if (!copied) {
    (void)fs.remove_file(target);  // only the file this call created
    return std::unexpected(R5Error::RecoveryCopyFailed);
  }
  // By now the target is complete and closed. A failed folder flush is returned as an error, but
  // the file stays in place, unlike after a failed copy.
  if (auto flushed = flush_directory(fs, target.parent_path(), notices); !flushed) {
    return std::unexpected(flushed.error());
  }
  return hash.finish();
}

std::expected<void, R5Error> copy_file_durably(platform::FileSystem& fs,
                                               const std::filesystem::path& source_dir,
                                               const std::filesystem::path& source,
                                               const std::filesystem::path& target_dir,
                                               const std::filesystem::path& target, NoticeList& notices,
                                               const EntryInspector& inspect) {
  // With no patches the target gets the source's bytes unchanged. The digest is dropped, so a
  // caller that wants to verify the copy should use the patched form with an empty list.
  auto copied = copy_file_patched_durably(fs, source_dir, source, {}, target_dir, target, notices, inspect);
  if (!copied) return std::unexpected(copied.error());
  return {};
}

}  // namespace tovren::durability
