// Key-metadata file reads. The open descriptor is checked again (plain file,
// one link) so that the file read is the one the path check saw.
#include "infrastructure/durability/keymeta_file.h"

#include <array>

#include "base/hex.h"
#include "platform/files.h"

namespace tovren::durability {
namespace {

// One byte more than the parser accepts, so an oversized file reaches it as
// too large.
constexpr std::size_t kKeymetaReadCap = kKeymetaMaxFileSize + 1;

// Only the first `size` bytes come from the file; the rest of the buffer stays zero, so readers
// must pass on `size` and not the whole array.
struct ReadBytes {
  std::array<std::uint8_t, kKeymetaReadCap> bytes{};
  std::size_t size = 0;
};

// Kept apart because both readers map kOpen to the same code but give a failed read different
// ones.
enum class ReadFailure { kOpen, kRead };

std::expected<void, ReadFailure> read_capped(const std::filesystem::path& path, ReadBytes& out) {
  auto file = platform::ReadOnlyFile::open(path);
  if (!file) return std::unexpected(ReadFailure::kOpen);
  auto status = file->status();
  // A status that cannot be read counts as a failed open, as does a file with a second hard link.
  if (!status || status->type != platform::FileType::kRegular || status->link_count != 1) {
    return std::unexpected(ReadFailure::kOpen);
  }
  // The array's length is the cap: a file of 5000 bytes yields at most 4097, which the parser
  // refuses as MetaTooLarge.
  auto read = file->read_at(0, out.bytes);
  if (!read) return std::unexpected(ReadFailure::kRead);
  out.size = *read;
  return {};
}

}  // namespace

std::expected<KeyMeta, R5Error> read_keymeta(const std::filesystem::path& workspace_dir,
                                             const EntryInspector& inspect) {
  const std::filesystem::path path = workspace_dir / kKeymetaFileName;
  // This first inspection tolerates an absent file and reports it as false, which becomes
  // MetaMissing. The second one demands the file, so one that vanishes in between is refused by
  // the inspector.
  auto present = inspect(workspace_dir, path, false, true);
  if (!present) return std::unexpected(present.error());
  if (!*present) return std::unexpected(R5Error::MetaMissing);
  if (auto checked = inspect(workspace_dir, path, false, false); !checked) {
    return std::unexpected(checked.error());
  }
  ReadBytes data;
  if (auto read = read_capped(path, data); !read) {
    return std::unexpected(read.error() == ReadFailure::kOpen ? R5Error::WorkspacePathNotContained
                                                              : R5Error::KeyDbReadFailed);
  }
  // Must precede the parser, which would call zero bytes MetaMalformed.
  if (data.size == 0) return std::unexpected(R5Error::MetaMissing);
  return parse_keymeta(std::span<const std::uint8_t>(data.bytes.data(), data.size));
}

std::expected<KeyMeta, R5Error> read_keymeta_named(const std::filesystem::path& workspace_dir,
                                                   std::string_view file_name,
                                                   const EntryInspector& inspect) {
  const std::filesystem::path path = workspace_dir / file_name;
  // A single strict inspection: this reader has no answer of its own for an absent file.
  if (auto checked = inspect(workspace_dir, path, false, false); !checked) {
    return std::unexpected(checked.error());
  }
  ReadBytes data;
  if (auto read = read_capped(path, data); !read) {
    return std::unexpected(read.error() == ReadFailure::kOpen ? R5Error::WorkspacePathNotContained
                                                              : R5Error::KeymetaMismatch);
  }
  return parse_keymeta(std::span<const std::uint8_t>(data.bytes.data(), data.size));
}

// Only the path of the database is used; the database file itself is not opened.
std::expected<std::string, KeymetaLoadError> load_keymeta_for_database(
    const std::filesystem::path& database_path, const EntryInspector& inspect) {
  if (database_path.filename().native() != "workspace.db") {
    return std::unexpected(KeymetaLoadError{KeymetaLoadRefusal::kWorkspaceUnsupported, {}});
  }
  const std::filesystem::path folder = database_path.parent_path();
  // A bare "workspace.db" has an empty parent path and is refused here, not looked up in the
  // current directory.
  if (folder.empty()) return std::unexpected(KeymetaLoadError{KeymetaLoadRefusal::kWorkspaceUnreadable, {}});
  auto meta = read_keymeta(folder, inspect);
  if (!meta) return std::unexpected(KeymetaLoadError{KeymetaLoadRefusal::kKeymeta, meta.error()});
  // Hashes the re-encoded record, which for a parsed file gives the digest of its own bytes, so
  // the file need not be read twice.
  return hex_lower(encode_keymeta(*meta));
}

}  // namespace tovren::durability
