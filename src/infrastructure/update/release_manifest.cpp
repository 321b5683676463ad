// Reading the release manifest, comparing versions and rendering the
// release date.
#include "infrastructure/update/release_manifest.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/json.h"
#include "base/timestamp.h"

namespace tovren::update {
namespace {

UpdaterError manifest_error(std::string text) { return UpdaterError{"Manifest", std::move(text), nullptr}; }

// Empty text is not a number here, so callers need no separate test for a missing part.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool identifier_chars(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Keeps empty parts, so that the callers' checks can reject them: "1..2" gives "1", "" and "2",
// and empty text gives one empty part. The result therefore holds at least one element. The parts
// are views into the text passed in.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// The pre-release identifiers are views into the parsed string, so a Version must not outlive that
// string. An empty list means a version without a pre-release part, because split returns at least
// one part when there is a dash.
struct Version {
  std::uint64_t core[3] = {0, 0, 0};
  std::vector<std::string_view> pre;
};

// Accepts "0" and "10" but not "01", and gives nullopt for a value that does not fit in 64 bits.
std::optional<std::uint64_t> numeric(std::string_view text) {
  if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  // The build part is cut off before the search for a dash because it may hold dashes itself: in
  // "1.2.3+a-b" there is no pre-release. It is checked for form and then dropped, so "1.0.0+a" and
  // "1.0.0+b" compare as equal.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : split(text.substr(plus + 1), '.')) {
      if (!identifier_chars(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  Version version;
  // Only the first dash separates; later ones belong to the identifiers, so "1.0.0-x-y.2" has the
  // identifiers "x-y" and "2".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre = split(text.substr(dash + 1), '.');
    for (auto part : version.pre) {
      // An identifier made of digits must also pass numeric, which refuses "rc.01" while "rc.1"
      // and "rc.01a" pass. compare_identifiers relies on this absence of leading zeros.
      if (!identifier_chars(part) || (all_digits(part) && !numeric(part))) return std::nullopt;
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto value = numeric(core[i]);
    if (!value) return std::nullopt;
    version.core[i] = *value;
  }
  return version;
}

// Orders two pre-release identifiers that parse_version has accepted. Without leading zeros the
// longer number is the larger one, so 9 sorts before 10 by length, and numbers of equal length
// compare correctly as text. Other identifiers compare by character code, which puts "RC" before
// "beta".
int compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_num = all_digits(a);
  const bool b_num = all_digits(b);
  if (a_num && b_num) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (a_num != b_num) return a_num ? -1 : 1;  // numeric identifiers sort first
  const int order = a.compare(b);
  return order < 0 ? -1 : (order == 0 ? 0 : 1);
}

// An absent member and a null one both give nullopt and leave the flag alone; a member of another
// type sets it. The flag is not cleared here, so a caller that reuses it must test it after each
// call.
std::optional<std::string> optional_text(const json::Json& object, std::string_view name, bool& bad) {
  const auto member = object.find(std::string(name));
  if (member == object.end() || member->is_null()) return std::nullopt;
  const auto text = json::as_string(*member);
  if (!text) {
    bad = true;
    return std::nullopt;
  }
  return std::string(*text);
}

// Two digits at `at`, within [0, max].
std::optional<unsigned> two_digits(std::string_view text, std::size_t at, unsigned max) {
  // The length is tested before any character is read, so callers may pass a position beyond the
  // end of the text.
  if (at + 2 > text.size() || !all_digits(text.substr(at, 2))) return std::nullopt;
  const auto value = static_cast<unsigned>((text[at] - '0') * 10 + (text[at + 1] - '0'));
  if (value > max) return std::nullopt;
  return value;
}

void append_two(std::string& out, unsigned value) {
  out.push_back(static_cast<char>('0' + value / 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

}  // namespace

// Chosen at compile time from the processor architecture, so a 32-bit build on a 64-bit system
// still reports its own 32-bit key.
std::string_view release_target() noexcept {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto left = parse_version(a);
  const auto right = parse_version(b);
  if (!left || !right) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    if (left->core[i] != right->core[i]) return left->core[i] < right->core[i] ? -1 : 1;
  }
  // A version with a pre-release part comes before the same version without.
  if (left->pre.empty() != right->pre.empty()) return left->pre.empty() ? 1 : -1;
  for (std::size_t i = 0; i < left->pre.size() && i < right->pre.size(); ++i) {
    if (const int order = compare_identifiers(left->pre[i], right->pre[i]); order != 0) return order;
  }
  // All shared identifiers are equal here, so the longer list is the newer version: "1.0.0-alpha"
  // comes before "1.0.0-alpha.1".
  if (left->pre.size() != right->pre.size()) return left->pre.size() < right->pre.size() ? -1 : 1;
  return 0;
}

std::optional<std::string> render_release_date(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  if (text.size() < 20 || !all_digits(text.substr(0, 4)) || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  std::int64_t year = 0;
  std::from_chars(text.data(), text.data() + 4, year);
  // The fixed positions follow from the separators checked above. Seconds stop at 59, so a leap
  // second written as ":60" is refused.
  const auto month = two_digits(text, 5, 12);
  const auto day = two_digits(text, 8, 31);
  const auto hour = two_digits(text, 11, 23);
  const auto minute = two_digits(text, 14, 59);
  const auto second = two_digits(text, 17, 59);
  if (!month || *month == 0 || !day || *day == 0 || !hour || !minute || !second) return std::nullopt;
  // Runs after the month is known to be 1 to 12; it refuses dates such as February 30, which pass
  // the plain limit of 31.
  if (*day > days_in_month(year, *month)) return std::nullopt;

  std::size_t at = 19;
  std::string fraction;
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == start) return std::nullopt;
    // At most nine digits are kept, and the rest are cut off without rounding. The position has
    // already moved past all of them, so a longer fraction is still accepted.
    fraction = std::string(text.substr(start, std::min<std::size_t>(at - start, 9)));
  }
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  // A missing fraction and one made of zeros both end up as "0", which keeps at least one digit
  // after the point.
  if (fraction.empty()) fraction = "0";

  bool negative = false;
  unsigned offset_hours = 0;
  unsigned offset_minutes = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    // With the sign at position p, the hours start at p+1, the colon is at p+3 and the minutes
    // start at p+4, six characters in all. Both reads check their bounds, so a cut-off offset such
    // as "+02" is refused.
    const auto h = two_digits(text, at + 1, 23);
    const auto m = two_digits(text, at + 4, 59);
    if (!h || at + 3 >= text.size() || text[at + 3] != ':' || !m) return std::nullopt;
    offset_hours = *h;
    offset_minutes = *m;
    at += 6;
  } else {
    return std::nullopt;
  }
  // Anything left after the offset makes the whole text invalid.
  if (at != text.size()) return std::nullopt;
  // "-00:00" is rendered with a plus sign, the same as "Z".
  if (offset_hours == 0 && offset_minutes == 0) negative = false;

  // The time is not converted to UTC; its fields and offset are carried over.
  // "2025-03-09T07:05:30.120-04:30" becomes "2025-03-09 7:05:30.12 -04:30:00".
  std::string out(text.substr(0, 10));
  out.push_back(' ');
  char digits[4];
  // to_chars writes no leading zero, unlike append_two; the hour is at most 23, so the buffer
  // suffices.
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, *hour);
  (void)ec;
  out.append(digits, end);
  out.push_back(':');
  append_two(out, *minute);
  out.push_back(':');
  append_two(out, *second);
  out.push_back('.');
  out.append(fraction);
  out.push_back(' ');
  out.push_back(negative ? '-' : '+');
  append_two(out, offset_hours);
  out.push_back(':');
  append_two(out, offset_minutes);
  out.append(":00");
  return out;
}

std::expected<ReleaseRecord, UpdaterError> parse_release_manifest(std::string_view bytes, std::string_view target,
                                                                  std::size_t max_bytes) {
  auto parsed = json::parse_strict(bytes, json::ParseLimits{max_bytes, 16});
  if (!parsed) {
    return std::unexpected(manifest_error(std::string("the release manifest is not valid JSON (") +
                                          std::string(json::json_error_kind_name(parsed.error().kind)) + ")"));
  }
  const json::Json& root = *parsed;
  if (!root.is_object()) return std::unexpected(manifest_error("the release manifest is not a JSON object"));

  ReleaseRecord record;
  // Reading a missing key through a const JSON object is not allowed in nlohmann's library, so
  // contains has to come first.
  const auto version = root.contains("version") ? json::as_string(root["version"]) : std::nullopt;
  // The comparison with "0.0.0" serves only as a validity test: it gives nullopt for a malformed
  // version, and the order itself is ignored.
  if (!version || !compare_versions(*version, "0.0.0")) {
    return std::unexpected(manifest_error("the release manifest's version is not a semantic version"));
  }
  record.version = std::string(*version);
  bool bad = false;
  record.notes = optional_text(root, "notes", bad);
  if (bad) return std::unexpected(manifest_error("the release manifest's notes are not text"));
  const auto date = optional_text(root, "pub_date", bad);
  if (bad) return std::unexpected(manifest_error("the release manifest's pub_date is not text"));
  if (date) {
    record.pub_date = render_release_date(*date);
    if (!record.pub_date) return std::unexpected(manifest_error("the release manifest's pub_date is not an RFC 3339 time"));
  }

  // Points at the object that holds the address and signature: the root, or the target's entry.
  // Once "platforms" exists, the top-level address is not used as a fallback, even when the target
  // has no entry.
  const json::Json* package = &root;
  if (const auto platforms = root.find("platforms"); platforms != root.end()) {
    if (!platforms->is_object()) return std::unexpected(manifest_error("the release manifest's platforms are not an object"));
    const auto entry = platforms->find(std::string(target));
    if (entry == platforms->end() || !entry->is_object()) {
      return std::unexpected(manifest_error("the release manifest has no package for " + std::string(target)));
    }
    package = &*entry;
  }
  const auto url = package->contains("url") ? json::as_string((*package)["url"]) : std::nullopt;
  const auto signature = package->contains("signature") ? json::as_string((*package)["signature"]) : std::nullopt;
  // The signature is only required to be text at this stage; ReleaseHandle parses it when the
  // download starts.
  if (!url || url->empty() || !signature) {
    return std::unexpected(manifest_error("the release manifest lacks the package address or its signing data for " +
                                          std::string(target)));
  }
  record.url = std::string(*url);
  record.signature = std::string(*signature);
  return record;
}

}  // namespace tovren::update
