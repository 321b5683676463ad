// The page of a paged view request: where the page starts, how many rows it
// holds at most, and the workspace revision of the listing it continues. The
// user interface sends it as the `page` argument, an object
// {"offset", "limit", "revision"} or the array [offset, limit, revision];
// the revision travels as decimal text. A listing is continued only at the
// revision it started at: a page past the first without a revision is stale
// (VIEW_STALE), and the reader compares a given revision with the
// workspace's before it reads a row.
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "base/json.h"
#include "domain/view_error.h"

namespace tovren::domain {

inline constexpr std::uint32_t kMaxPageLimit = 200;
inline constexpr std::uint64_t kMaxPageOffset = 10'000'000;

struct PageDefinition {
  std::optional<std::int64_t> revision;  // never negative
  std::uint64_t offset = 0;
  std::uint32_t limit = 0;

  // In this order, every failure INVALID_PAGE unless said otherwise: the
  // value is an object whose keys are among offset, limit and revision
  // (offset and limit present, revision absent or null meaning none), or an
  // array of exactly three elements; offset is a non-negative JSON integer
  // and limit a JSON integer up to 4294967295 (never a fraction or exponent,
  // not even 1.0); a revision is a JSON text of an optional sign and at least
  // one ASCII digit within the signed 64-bit range, not negative ("-0" reads
  // 0); then `check`.
  static std::expected<PageDefinition, ViewError> parse(const json::Json& value);

  // The limits again: limit 1 to 200 and offset at most 10,000,000
  // (INVALID_PAGE), then an offset above 0 without a revision (VIEW_STALE).
  std::expected<void, ViewError> check() const;

  bool operator==(const PageDefinition&) const = default;
};

}  // namespace tovren::domain
