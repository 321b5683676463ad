// The void of a committed statement import: what it would hide, the token
// that binds a preview to the exact state it was read in, and the body that
// writes the void inside the write transaction.
//
// A void is one appended import_void row and one step of the preview
// revision; the active_* views of the schema then leave the import out. A
// void cannot be undone: a second one of the same import is ALREADY_VOIDED.
//
// The token is SHA-256 over, in order and with no separators (integers as 8
// bytes big-endian): the 21-byte label kImportVoidTokenLabel; the import id;
// the write sequence the preview was read at (inside the void's own write,
// which has already advanced it by one, the sequence less one); the import's
// 32-byte confirmation token; transactions_hidden, transactions_kept_shared,
// notes_hidden, resolutions_hidden and kept_shared_by_more; for each listed
// sharing import its id, the byte length of its file name and the name's
// bytes; earliest_at and latest_at each as the byte 1, length and bytes, or
// the byte 0 when null; one byte for is_latest_statement. Any committed
// write in between moves the sequence, so a token read before it no longer
// matches.
//
// Every failure is a ViewError with the query message: IMPORT_NOT_FOUND,
// IMPORT_NOT_VOIDABLE, ALREADY_VOIDED, PREVIEW_STALE where said,
// PERSISTENCE_UNAVAILABLE for every database failure, every value that
// does not read back as its type and every negative count.
//
// Runs on the caller's connection and thread; the preview only reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite_connection.h"
#include "domain/view_error.h"

namespace tovren::committed {

// The token kind and its version: exactly 21 ASCII bytes.
inline constexpr std::string_view kImportVoidTokenLabel = "tovren.import.void.v1";
static_assert(kImportVoidTokenLabel.size() == 21);

inline constexpr std::size_t kMaxKeptSharedListed = 5;

struct KeptSharedImport {
  std::int64_t import_id = 0;
  std::string file_name;
  bool operator==(const KeptSharedImport&) const = default;
};

struct ImportVoidPreview {
  std::int64_t import_id = 0;
  std::string file_name;
  std::string committed_at;
  std::optional<std::string> earliest_at;
  std::optional<std::string> latest_at;
  std::int64_t transactions_hidden = 0;
  std::int64_t transactions_kept_shared = 0;
  std::vector<KeptSharedImport> kept_shared_by;
  std::int64_t kept_shared_by_more = 0;
  std::int64_t notes_hidden = 0;
  std::int64_t resolutions_hidden = 0;
  bool is_latest_statement = false;
  std::string preview_token;  // 64 lower-case hexadecimal digits
  bool operator==(const ImportVoidPreview&) const = default;
};

struct ImportVoidOutcome {
  std::int64_t import_id = 0;
  std::string voided_at;
  std::int64_t transactions_hidden = 0;
  bool operator==(const ImportVoidOutcome&) const = default;
};

// The values the token digests, apart from the preview itself.
struct ImportVoidTokenInput {
  std::int64_t write_sequence = 0;
  std::vector<std::uint8_t> confirmation_token;
};

// The token of `preview` (its own preview_token is ignored).
std::string import_void_token(const ImportVoidPreview& preview, const ImportVoidTokenInput& input);

// What voiding import `import_id` would hide, with its token. `inside_write`
// is true inside the void's write transaction (the sequence read there is
// one past the preview's).
std::expected<ImportVoidPreview, domain::ViewError> build_import_void_preview(sqlite::Connection& connection,
                                                                             std::int64_t import_id,
                                                                             bool inside_write);

// The void's write body: the fresh preview inside the write (its refusals
// first), the token compared byte for byte (PREVIEW_STALE), `voided_at`
// asked of `clock` (none: PERSISTENCE_UNAVAILABLE), the import_void row and
// the revision step.
using VoidClock = std::function<std::optional<std::string>()>;
std::expected<ImportVoidOutcome, domain::ViewError> write_import_void(sqlite::Connection& connection,
                                                                     std::int64_t import_id, std::string_view token,
                                                                     const VoidClock& clock);

}  // namespace tovren::committed
