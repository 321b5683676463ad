// The release manifest the update endpoint serves: a JSON object with the
// release's "version" (semantic version, an optional leading "v"), optional
// "notes" and "pub_date" (RFC 3339), and the package's "url" and minisign
// "signature", either per platform under "platforms" (keyed like
// "linux-x86_64") or at the top level. Failures are updater errors whose
// texts the classification reads as SERVER ("manifest", "json").
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "infrastructure/update/update_error.h"

namespace tovren::update {

struct ReleaseRecord {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // rendered by render_release_date
  std::string url;
  std::string signature;  // base64 of the minisign signature file
};

// The platform key of this build ("linux-x86_64", "linux-aarch64", ...).
std::string_view release_target() noexcept;

std::expected<ReleaseRecord, UpdaterError> parse_release_manifest(std::string_view bytes, std::string_view target,
                                                                  std::size_t max_bytes);

// Semantic-version precedence: negative, zero or positive as `a` is older
// than, as old as or newer than `b`; nullopt when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// An RFC 3339 time ("2025-01-31T08:00:00Z", a fraction and a numeric offset
// allowed) as "2025-01-31 8:00:00.0 +00:00:00": the date, the hour without
// leading zero, minutes and seconds, the nanoseconds with trailing zeros
// removed (at least one digit), and the offset as sign, hours, minutes and
// seconds. nullopt when the text is not such a time.
std::optional<std::string> render_release_date(std::string_view rfc3339);

}  // namespace tovren::update
