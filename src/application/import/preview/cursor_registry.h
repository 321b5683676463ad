// Cursor handles of the preview pages and the signed cursor token.
//
// The user interface never sees a position: a page registers where its next
// page starts under a fresh handle (48 lower-case hexadecimal characters)
// together with a payload text that names the exact query, and the next
// request passes the handle back. The registry keeps at most 64 entries,
// dropping the oldest; a handle that is used again moves to the newest end,
// so it is the last to be dropped. A handle presented with another payload is
// refused and stays where it was.
//
// The signed cursor token is a resume offset bound to one sealed preview (its
// attempt id text, core digest and sealed revision), to one page kind and to
// the page's filter, with a SHA-256 tag keyed by the seal's confirmation
// token, so that an altered or foreign token is refused.
//
// Threads: the attempt's import host thread only (no lock of its own).
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <string>
#include <string_view>

#include "application/import/preview/preview_access.h"
#include "base/sha256.h"
#include "infrastructure/staging/seal.h"

namespace tovren::import_preview {

struct CursorPosition {
  enum class Kind : std::uint8_t { Offset = 0, Text = 1, Token = 2 };
  Kind kind = Kind::Offset;
  std::int64_t offset = 0;  // Offset: records already delivered
  std::string text;         // Text: the last key of the previous page; Token: the token text
  bool operator==(const CursorPosition&) const = default;

  static CursorPosition at_offset(std::int64_t value) { return CursorPosition{Kind::Offset, value, {}}; }
  static CursorPosition after_text(std::string value) { return CursorPosition{Kind::Text, 0, std::move(value)}; }
  static CursorPosition token(std::string value) { return CursorPosition{Kind::Token, 0, std::move(value)}; }
};

inline constexpr std::size_t kCursorRegistryCapacity = 64;

class CursorRegistry {
 public:
  // A new handle from the system random generator (its failure is
  // INTERNAL_ERROR); the oldest entry is dropped when 64 are held.
  PreviewResult<std::string> register_cursor(std::string_view payload, CursorPosition position);
  // CURSOR_NOT_FOUND for a handle never issued or pushed out (a handle
  // longer than 48 bytes is refused by the callers first); CURSOR_MISMATCH
  // for a handle of another payload. A found handle becomes the newest.
  PreviewResult<CursorPosition> lookup_cursor(std::string_view handle, std::string_view payload);
  std::size_t size() const { return entries_.size(); }
  void clear() { entries_.clear(); }

 private:
  struct CursorEntry {
    std::string handle;
    std::string payload;
    CursorPosition position;
  };
  std::deque<CursorEntry> entries_;
};

// The attempt's registry, kept among the preview stores of the context.
CursorRegistry& cursor_registry(HostContext& context);

// The side-by-side page's kind and sub-kind.
inline constexpr std::uint8_t kSideBySidePageKind = 6;

// SHA-256 over the filter label, the page kind byte and the page's filter.
Sha256Digest cursor_filter_digest(std::uint8_t page_kind, std::span<const std::uint8_t> filter);

std::string encode_cursor_token(const staging::SealRecord& seal, std::uint8_t page_kind, std::uint8_t sub_kind,
                                const Sha256Digest& filter_digest, std::uint64_t next_offset);

enum class CursorTokenError : std::uint8_t { Malformed, Foreign };
// The token's next offset when it was issued by this sealed preview for the
// same page kind, sub-kind and filter, and was not altered.
std::expected<std::uint64_t, CursorTokenError> decode_cursor_token(std::string_view text,
                                                                   const staging::SealRecord& seal,
                                                                   std::uint8_t page_kind, std::uint8_t sub_kind,
                                                                   const Sha256Digest& filter_digest);

}  // namespace tovren::import_preview
