// Reading the key-metadata file of a workspace folder, and the digest of the
// image beside a database for the recovery-kit state. Every reader checks the
// path with the caller's EntryInspector first, reads at most 4097 bytes and
// hands them to the strict parser; a file that fails any check is never
// partly used, and nothing is left behind.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "infrastructure/durability/entry_inspection.h"
#include "infrastructure/durability/keymeta.h"
#include "infrastructure/durability/r5_error.h"

namespace tovren::durability {

inline constexpr std::string_view kKeymetaFileName = "workspace.keymeta";
inline constexpr std::string_view kPendingKeymetaFileName = "workspace.keymeta.pending";

// "workspace.keymeta" of `workspace_dir`. META_MISSING when the file is
// absent or empty; the inspector's code for an unsafe path;
// WORKSPACE_PATH_NOT_CONTAINED when it cannot be opened; KEY_DB_READ_FAILED
// for a read error; otherwise what parse_keymeta answers.
std::expected<KeyMeta, R5Error> read_keymeta(const std::filesystem::path& workspace_dir,
                                             const EntryInspector& inspect);

// Another file of the folder in the same format (for example
// "workspace.keymeta.pending"). The file must exist: a missing file is the
// inspector's refusal, not META_MISSING; a read error is KEYMETA_MISMATCH; an
// empty file fails in the parser (META_MALFORMED).
std::expected<KeyMeta, R5Error> read_keymeta_named(const std::filesystem::path& workspace_dir,
                                                   std::string_view file_name,
                                                   const EntryInspector& inspect);

// Why load_keymeta_for_database failed; the security commands turn it into
// their error kind (kKeymeta through the code text of `code`).
enum class KeymetaLoadRefusal : std::uint8_t {
  kWorkspaceUnsupported,  // the last component is not exactly "workspace.db"
  kWorkspaceUnreadable,   // the path has no folder
  kInternal,
  kKeymeta,  // read_keymeta refused with `code`
};

struct KeymetaLoadError {
  KeymetaLoadRefusal kind = KeymetaLoadRefusal::kInternal;
  R5Error code{};  // meaningful for kKeymeta only
};

// The key-metadata digest of the image beside `database_path`, as 64
// lower-case hex digits. The name check runs before the disk is touched.
std::expected<std::string, KeymetaLoadError> load_keymeta_for_database(
    const std::filesystem::path& database_path, const EntryInspector& inspect);

}  // namespace tovren::durability
