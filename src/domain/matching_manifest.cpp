// The two built-in matching manifests and the fingerprint over them. The
// manifest texts are exact: they are hashed byte for byte, none ends in a
// line break.
#include "domain/matching_manifest.h"

#include <array>
#include <string>

#include "base/framing.h"
#include "base/hex.h"
#include "domain/invariant.h"
#include "domain/unicode_tables_data.h"

namespace tovren::domain {
namespace {

// Holds two lists of rule texts and hashes a list into the matching fingerprint.
// compute_matching_fingerprint first digests the data lines of the Unicode table, then feeds the
// pairs in list order through hash_manifest_entry and adds the table digest as an extra pair after
// the projection pair. The projection key is shared by the list and the hashing code, so both
// always refer to the same pair.
constexpr std::string_view kProjectionKey = "unicode-general-category-projection";
constexpr std::string_view kTableDigestKey = "unicode-general-category-data-sha256";

// The order of the pairs counts as much as their bytes, since they are hashed in sequence.
// Adjacent literals join without a separator, so a trailing space inside one belongs to the hashed
// text. The size must match the number of pairs: too small does not compile, while too large
// leaves empty pairs at the end that are hashed as well.
constexpr std::array<ManifestEntry, 21> kCurrent = {{
    {"domain", "tovren.matching-fingerprint.v2"},
    {"phone-rule-order",
     "Evaluate PN-01 through PN-05 on exact untrimmed raw text; evaluate PN-06 on raw text, then "
     "remove U+002D into a working value; evaluate PN-07 through PN-13 on the working value; "
     "first applicable rule wins; eligibility precedes normalization"},
    {"phone-pn-01", "empty => Invalid/Empty"},
    {"phone-pn-02", "contains UCD General_Category Cc or Cf => Invalid/ControlCharacter"},
    {"phone-pn-03", "contains no UCD General_Category Nd code point => Invalid/NoDigits"},
    {"phone-pn-04",
     "contains UCD General_Category Lu, Ll, Lt, Lm, or Lo => Invalid/ContainsLetters"},
    {"phone-pn-05", "contains '*' or '#' => UnsupportedFormat/ServiceOrDialCode"},
    {"phone-pn-06",
     "contains any code point other than ASCII 0..9, '+', or U+002D '-', or any U+002D '-' "
     "without an immediate ASCII digit on both sides in raw text => "
     "UnsupportedFormat/UnsupportedCharacters"},
    {"phone-pn-07",
     "'+' not first, more than one '+', or '+' immediately followed by '0' => "
     "Invalid/MalformedPlus"},
    {"phone-pn-08", "fewer than nine ASCII digits => UnsupportedFormat/TooFewDigits"},
    {"phone-pn-09",
     "exactly 0+N9, N9, +970+N9, 00970+N9, +972+N9, or 00972+N9 => Valid/Eligible; N9 is nine "
     "ASCII digits with first digit nonzero"},
    {"phone-pn-10",
     "exactly CC+N9 without '+' or '00', where CC is 970 or 972 => "
     "Ambiguous/MissingInternationalPrefix"},
    {"phone-pn-11", "'+'+CC or '00'+CC followed by 0+N9 => Ambiguous/TrunkPrefixAfterCountryCode"},
    {"phone-pn-12",
     "begins '+' or '00' and following digits do not begin 970 or 972 => "
     "UnsupportedFormat/ForeignNumber"},
    {"phone-pn-13",
     "otherwise ASCII digits with optional leading '+' => UnsupportedFormat/UnrecognizedForm"},
    {"unicode-ucd-version", "16.0.0"},
    {kProjectionKey,
     "UnicodeData.txt General_Category; Cc,Cf,L(Lu|Ll|Lt|Lm|Lo),Nd; canonical six-uppercase-hex "
     "inclusive ranges"},
    {"phone-normalization",
     "for Valid only: key is '0' plus final nine ASCII digits; exactly ten ASCII digits; first 0; "
     "second nonzero"},
    {"field-selection",
     "Pay to merchant selects raw field O only; Administration and Pay to Merchant for business "
     "have no matching field"},
    {"matching",
     "exact equality of complete normalized keys; holder set is distinct contact IDs with current "
     "Valid entries; zero=Unmatched, one=Matched, multiple=Conflict"},
    {"resolution",
     "Active selects its recorded current holder; NeedsReview has no attribution; Revoked does not "
     "override base holder-count outcome"},
}};

// The earlier manifest differs from the current one in exactly three texts.
constexpr std::array<ManifestEntry, 21> make_earlier() {
  // Starting from a copy keeps the order and the other 18 texts identical. An edit to one of those
  // texts in kCurrent therefore changes the earlier manifest and its fingerprint too.
  std::array<ManifestEntry, 21> manifest = kCurrent;
  for (ManifestEntry& entry : manifest) {
    // Entries are found by key, so renaming one of these three keys in kCurrent would leave the
    // current text in the earlier manifest without any error.
    if (entry.key == "domain") {
      entry.text = "tovren.matching-fingerprint.v1";
    } else if (entry.key == "phone-rule-order") {
      entry.text =
          "Evaluate PN-01 through PN-13 on exact untrimmed raw text; first applicable rule wins; "
          "eligibility precedes normalization";
    } else if (entry.key == "phone-pn-06") {
      entry.text =
          "contains any code point other than ASCII 0..9 or '+' => "
          "UnsupportedFormat/UnsupportedCharacters";
    }
  }
  return manifest;
}

constexpr std::array<ManifestEntry, 21> kEarlier = make_earlier();

}  // namespace

// The span points into a constant with static storage, so it stays valid for callers that keep it.
MatchingManifest current_matching_manifest() { return kCurrent; }
MatchingManifest earlier_matching_manifest() { return kEarlier; }

void hash_manifest_entry(Sha256& hash, std::string_view key, std::string_view text) {
  // The length prefixes keep the boundary between key and text in the hash: "ab" with "c" and "a"
  // with "bc" feed different bytes.
  frame_u32_be(hash, key);
  frame_u32_be(hash, text);
}

std::string unicode_table_data_digest(std::string_view table_text) {
  Sha256 hash;
  std::size_t pos = 0;
  while (pos < table_text.size()) {
    const std::size_t eol = table_text.find('\n', pos);
    std::string_view line =
        table_text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
    // A last line without a line feed is still processed; setting the position to the text's size
    // then ends the loop.
    pos = eol == std::string_view::npos ? table_text.size() : eol + 1;
    // Removing the carriage return before the empty test makes a CR LF table give the same digest
    // as an LF one, blank lines included. At most one is removed per line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A "#" marks a comment only as the first character; a line with a space before it is hashed
    // as data.
    if (line.empty() || line.front() == '#') continue;
    hash.update(line);
    // The line feed is written even after a last line that had none, so a missing final line
    // ending does not alter the digest. It also keeps the lines "A" and "B" distinct from a single
    // line "AB".
    hash.update(std::string_view("\n"));
  }
  const Sha256Digest digest = hash.finish();
  std::string hex = hex_lower(digest);
  for (char& c : hex) {
    // The case matters because this text, not the raw digest, is hashed into the fingerprint;
    // lower-case letters would give another fingerprint for the same table.
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return hex;
}

Sha256Digest compute_matching_fingerprint(MatchingManifest manifest) {
  return compute_matching_fingerprint(manifest, unicode_category_table_text());
}

Sha256Digest compute_matching_fingerprint(MatchingManifest manifest, std::string_view table_text) {
  // Counting comes before any hashing. Without the projection pair the table would never enter the
  // fingerprint, and with two it would be bound twice.
  std::size_t projections = 0;
  for (const ManifestEntry& entry : manifest) {
    if (entry.key == kProjectionKey) ++projections;
  }
  if (projections > 1)
    invariant_failure(
        "the matching manifest contains the Unicode projection marker more than once");
  if (projections == 0)
    invariant_failure("the matching manifest does not bind the Unicode projection");

  const std::string table_digest = unicode_table_data_digest(table_text);
  Sha256 hash;
  for (const ManifestEntry& entry : manifest) {
    hash_manifest_entry(hash, entry.key, entry.text);
    // The digest goes in as a pair of its own, 64 hexadecimal characters long, so a manifest of 21
    // pairs feeds 22 into the hash.
    if (entry.key == kProjectionKey) hash_manifest_entry(hash, kTableDigestKey, table_digest);
  }
  return hash.finish();
}

}  // namespace tovren::domain
