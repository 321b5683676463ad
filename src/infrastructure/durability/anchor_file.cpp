// Anchor file placement, durable writing and checked reading.
#include "infrastructure/durability/anchor_file.h"

#include <string>

#include "base/hex.h"
#include "infrastructure/durability/durable_file.h"
#include "platform/files.h"

namespace tovren::durability {
namespace {

// One byte more than a valid anchor may hold, so an oversized file is seen.
constexpr std::size_t kReadCap = kAnchorMaxFileSize + 1;

}  // namespace

// The id's 16 bytes become 32 digits, so sixteen 0xAB bytes give "ab" sixteen times followed by
// ".anchor", 39 characters in all.
std::filesystem::path anchor_file_path(const std::filesystem::path& folder,
                                       const std::array<std::uint8_t, 16>& workspace_id) {
  return folder / (hex_lower(workspace_id) + ".anchor");
}

std::filesystem::path pending_anchor_path(const std::filesystem::path& anchor_path) {
  std::filesystem::path pending = anchor_path;
  // += extends the file name itself, where / would make a child path: x.anchor becomes
  // x.anchor.pending in the same folder.
  pending += ".pending";
  return pending;
}

std::expected<void, R5Error> write_anchor(platform::FileSystem& fs, const AnchorKey& key,
                                          const std::filesystem::path& folder, const AnchorState& state,
                                          NoticeList& notices, const EntryInspector& inspect) {
  const std::filesystem::path path = anchor_file_path(folder, key.workspace_id);
  // Only an error stops the write; the answer about presence is ignored, so a first anchor and a
  // replacement take the same path.
  if (auto checked = inspect(folder, path, false, true); !checked) return std::unexpected(checked.error());
  // Sealing comes before any write, so a state that cannot be sealed leaves the file on disk
  // untouched.
  auto record = seal_anchor(key, state);
  if (!record) return std::unexpected(record.error());
  return write_file_durably(fs, path, *record, notices);
}

std::expected<std::optional<AnchorState>, R5Error> read_anchor_at(const AnchorKey& key,
                                                                  const std::filesystem::path& folder,
                                                                  const std::filesystem::path& path,
                                                                  const EntryInspector& inspect) {
  auto present = inspect(folder, path, false, true);
  if (!present) return std::unexpected(present.error());
  // A missing file is an ordinary answer and ends the read; a present one is inspected again, with
  // the last flag false, before it is opened.
  if (!*present) return std::optional<AnchorState>{};
  if (auto checked = inspect(folder, path, false, false); !checked) return std::unexpected(checked.error());

  auto file = platform::ReadOnlyFile::open(path);
  // A file that vanishes after the checks is an error, not nullopt, so callers do not take it for
  // a workspace without an anchor.
  if (!file) return std::unexpected(R5Error::WorkspacePathNotContained);
  // The descriptor must still be the plain, singly linked file the check saw.
  auto status = file->status();
  if (!status || status->type != platform::FileType::kRegular || status->link_count != 1) {
    return std::unexpected(R5Error::WorkspacePathNotContained);
  }
  std::array<std::uint8_t, kReadCap> bytes{};
  auto read = file->read_at(0, bytes);
  // A full buffer means the file is over the limit: with a limit of 1024 the buffer holds 1025, so
  // a count of 1024 passes and 1025 is refused.
  if (!read || *read == kReadCap) return std::unexpected(R5Error::AnchorInvalid);
  // Passes only the bytes read; with the zero fill behind them the tag would no longer be at the
  // end.
  auto state = open_anchor_record(std::span<const std::uint8_t>(bytes.data(), *read), key);
  if (!state) return std::unexpected(state.error());
  return std::optional<AnchorState>(std::move(*state));
}

std::expected<std::optional<AnchorState>, R5Error> read_anchor_file(const AnchorKey& key,
                                                                    const std::filesystem::path& folder,
                                                                    const EntryInspector& inspect) {
  // The id in the key picks the file name and is also authenticated on opening, so another
  // workspace's anchor renamed to this path is refused.
  return read_anchor_at(key, folder, anchor_file_path(folder, key.workspace_id), inspect);
}

std::expected<AnchorState, R5Error> load_anchor(const AnchorKey& key, const std::filesystem::path& folder,
                                                const EntryInspector& inspect) {
  auto state = read_anchor_file(key, folder, inspect);
  if (!state) return std::unexpected(state.error());
  if (!*state) return std::unexpected(R5Error::AnchorMissing);
  // The first star unwraps the expected, the second the optional, which the test above has shown
  // to be filled.
  return std::move(**state);
}

}  // namespace tovren::durability
