// The revision pin of a count request: the workspace revision the caller's
// view was built on, or none. Sent as the `pin` argument: an object whose
// only key may be "revision" (a JSON text, or null or absent for no pin), or
// an array of exactly one element (a text or null). The text is the
// canonical decimal form (parse_canonical_i64). Every refusal is
// INVALID_PAGE. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/json.h"
#include "domain/view_error.h"

namespace tovren::domain {

// The longest compact JSON text of a pin argument.
inline constexpr std::size_t kMaxPinJsonBytes = 4096;

struct RevisionPinDefinition {
  std::optional<std::string> revision;

  // The structure only: another key, another JSON kind of value or of
  // argument, an array of another length are refused; the text is not read.
  static std::expected<RevisionPinDefinition, ViewError> parse(const json::Json& value);

  // The pinned revision (none without a text); a text that is not canonical
  // decimal is refused.
  std::expected<std::optional<std::int64_t>, ViewError> pinned_revision() const;

  bool operator==(const RevisionPinDefinition&) const = default;
};

}  // namespace tovren::domain
