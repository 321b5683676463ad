// The matching fingerprint: a known answer built here byte by byte from the
// framing rule (u32 big-endian lengths, the table digest bound after the
// projection pair) over the manifest texts written out independently, and the
// properties that make it a rule version.
#include "domain/matching_manifest.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/hex.h"
#include "base/sha256.h"
#include "domain/rule_set.h"
#include "domain/unicode_tables_data.h"

namespace tovren::domain {
namespace {

// Owns its strings, so a test can change a text in place before turning the list into manifest
// entries.
struct Pair {
  std::string key;
  std::string text;
};

// The order is part of the rule, because the entries are hashed one after another. Other tests
// also rely on positions: 0 is the domain, 1 the rule order, 7 is phone-pn-06 and 16 the Unicode
// projection. There are 21 entries; the table digest is not among them, since framed_bytes adds it
// as a separate pair.
std::vector<Pair> expected_current_manifest() {
  return {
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
      {"phone-pn-11",
       "'+'+CC or '00'+CC followed by 0+N9 => Ambiguous/TrunkPrefixAfterCountryCode"},
      {"phone-pn-12",
       "begins '+' or '00' and following digits do not begin 970 or 972 => "
       "UnsupportedFormat/ForeignNumber"},
      {"phone-pn-13",
       "otherwise ASCII digits with optional leading '+' => UnsupportedFormat/UnrecognizedForm"},
      {"unicode-ucd-version", "16.0.0"},
      {"unicode-general-category-projection",
       "UnicodeData.txt General_Category; Cc,Cf,L(Lu|Ll|Lt|Lm|Lo),Nd; canonical six-uppercase-hex "
       "inclusive ranges"},
      {"phone-normalization",
       "for Valid only: key is '0' plus final nine ASCII digits; exactly ten ASCII digits; first "
       "0; second nonzero"},
      {"field-selection",
       "Pay to merchant selects raw field O only; Administration and Pay to Merchant for business "
       "have no matching field"},
      {"matching",
       "exact equality of complete normalized keys; holder set is distinct contact IDs with "
       "current Valid entries; zero=Unmatched, one=Matched, multiple=Conflict"},
      {"resolution",
       "Active selects its recorded current holder; NeedsReview has no attribution; Revoked does "
       "not override base holder-count outcome"},
  };
}

// Derived from the current list by replacing three texts: the domain, the rule order and
// phone-pn-06. Keys, order and every other text are the same, so an edit to a shared text in
// expected_current_manifest changes this list too.
std::vector<Pair> expected_earlier_manifest() {
  std::vector<Pair> pairs = expected_current_manifest();
  pairs[0].text = "tovren.matching-fingerprint.v1";
  pairs[1].text =
      "Evaluate PN-01 through PN-13 on exact untrimmed raw text; first applicable rule wins; "
      "eligibility precedes normalization";
  // Position 7 is phone-pn-06, because two entries come before phone-pn-01. In this version a
  // hyphen is an unsupported character; the current text allows it between two digits.
  pairs[7].text =
      "contains any code point other than ASCII 0..9 or '+' => "
      "UnsupportedFormat/UnsupportedCharacters";
  return pairs;
}

// Writes the highest byte first: a length of 300 comes out as 00 00 01 2C. Only the low 32 bits
// are written, which is ample for the short keys and texts framed here.
void append_u32_be(std::string& out, std::size_t n) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((n >> shift) & 0xFFu));
}

// The table digest: data lines split at CR LF, each followed by a line feed.
std::string table_digest_hex(std::string_view table) {
  // Collects the bytes to hash. Line ends are rewritten to a single line feed, so the digest
  // covers the data and not the way the table is stored.
  std::string fed;
  std::size_t pos = 0;
  while (pos < table.size()) {
    // Expects every line, the last one included, to end in CR LF, since the next position is taken
    // from the end that was found.
    const std::size_t eol = table.find("\r\n", pos);
    const std::string_view line = table.substr(pos, eol - pos);
    pos = eol + 2;
    // Comment lines and empty lines add nothing to the digest, not even a line feed. This is why
    // editing a comment must leave the fingerprint unchanged.
    if (line.empty() || line[0] == '#') continue;
    fed.append(line);
    fed.push_back('\n');
  }
  std::string hex = hex_lower(sha256(fed));
  // The digest is later framed as text, so the case of its letters changes the fingerprint. The
  // cast to unsigned char keeps toupper defined for any char value.
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

// Rebuilds the complete hash input without using the production framing. For the built-in
// manifests it writes 22 pairs: the 21 entries and the table digest.
std::string framed_bytes(const std::vector<Pair>& pairs, std::string_view table) {
  std::string bytes;
  // Both parts carry their own length, so characters cannot move between key and text unnoticed:
  // "ab" with "c" and "a" with "bc" give different bytes.
  const auto frame = [&](std::string_view key, std::string_view text) {
    append_u32_be(bytes, key.size());
    bytes.append(key);
    append_u32_be(bytes, text.size());
    bytes.append(text);
  };
  for (const Pair& pair : pairs) {
    frame(pair.key, pair.text);
    // The table digest goes in directly after the projection entry, as 64 characters of hex text
    // and not as 32 raw bytes. Placing it at the end of the list would give another fingerprint.
    if (pair.key == "unicode-general-category-projection")
      frame("unicode-general-category-data-sha256", table_digest_hex(table));
  }
  return bytes;
}

// Turns edited pairs into the entry form that compute_matching_fingerprint accepts, keeping their
// order.
std::vector<ManifestEntry> view_of(const std::vector<Pair>& pairs) {
  std::vector<ManifestEntry> entries;
  for (const Pair& pair : pairs) entries.push_back({pair.key, pair.text});
  return entries;
}

TEST(MatchingManifest, BuiltInManifestsHoldTheExactTexts) {
  const std::pair<MatchingManifest, std::vector<Pair>> cases[] = {
      {current_matching_manifest(), expected_current_manifest()},
      {earlier_matching_manifest(), expected_earlier_manifest()},
  };
  for (const auto& [manifest, expected] : cases) {
    // A fatal check, because the loop below indexes the manifest by the positions of the expected
    // list.
    ASSERT_EQ(manifest.size(), 21u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(manifest[i].key, expected[i].key) << i;
      EXPECT_EQ(manifest[i].text, expected[i].text) << i;
    }
  }
}

TEST(MatchingManifest, KnownAnswerFromTheFramingRule) {
  const std::string_view table = unicode_category_table_text();
  // Compares the production table digest with the one computed here, then pins it to a constant. A
  // change of the table data therefore fails even though both computations would still agree with
  // each other.
  EXPECT_EQ(table_digest_hex(table), unicode_table_data_digest(table));
  EXPECT_EQ(table_digest_hex(table),
            "897D6F349632641820DE1BAA947D72D385D8147735D128B10BB2EABCA99DE284");

  // The constants are lower-case hex, unlike the table digest, which is hashed in upper case.
  const struct {
    MatchingManifest manifest;
    std::vector<Pair> pairs;
    std::string_view hex;
  } cases[] = {
      {current_matching_manifest(), expected_current_manifest(),
       "5b96e8978fe8e7d7bb79e393812c5505cd54537cc065ff5d3c4700c22794ad17"},
      {earlier_matching_manifest(), expected_earlier_manifest(),
       "e5dbd7b65a6581a2420602bc0ccf94bfcb424498cfef82d715d419b0357708bd"},
  };
  for (const auto& c : cases) {
    // The expected value comes from framed_bytes alone. Production must equal it, and it must
    // equal the constant, so a mistake made the same way in both computations is still caught.
    const Sha256Digest independent = sha256(framed_bytes(c.pairs, table));
    EXPECT_EQ(compute_matching_fingerprint(c.manifest), independent);
    EXPECT_EQ(hex_lower(independent), c.hex);
  }
  EXPECT_NE(compute_matching_fingerprint(current_matching_manifest()),
            compute_matching_fingerprint(earlier_matching_manifest()));
}

TEST(MatchingManifest, SameAnswerOnEveryCallAndThread) {
  const Sha256Digest first = compute_matching_fingerprint(current_matching_manifest());
  std::array<Sha256Digest, 4> results{};
  std::vector<std::thread> threads;
  // Each thread captures its own array element by reference and writes only there, so the threads
  // share no written data. The array outlives them, and all are joined before any result is read.
  for (auto& result : results)
    threads.emplace_back([&result] { result = built_in_rule_set().matching_fingerprint(); });
  for (auto& thread : threads) thread.join();
  // The threads ask the built-in rule set, while first was computed directly from the manifest, so
  // this also ties the two together.
  for (const auto& result : results) EXPECT_EQ(result, first);
}

TEST(MatchingManifest, WhatChangesTheFingerprint) {
  const std::string table(unicode_category_table_text());
  const MatchingManifest current = current_matching_manifest();
  // Passes the table explicitly, so that the cases below can change either the manifest or the
  // table and leave the other alone.
  const Sha256Digest base = compute_matching_fingerprint(current, table);

  // One character of any manifest text.
  for (std::size_t i = 0; i < current.size(); ++i) {
    // Starts from an unedited list each time, so exactly one text differs per round.
    std::vector<Pair> pairs = expected_current_manifest();
    // Flips the lowest bit of the last character: the domain text ending in "v2" becomes one
    // ending in "v3". The length and the key stay the same, so only the content can move the
    // fingerprint.
    pairs[i].text.back() = static_cast<char>(pairs[i].text.back() ^ 1);
    EXPECT_NE(compute_matching_fingerprint(view_of(pairs), table), base) << i;
  }

  std::string changed_data = table;
  const std::size_t line = changed_data.find("000030..000039;Nd");
  ASSERT_NE(line, std::string::npos);
  // Offset 13 is the last digit of the range end: six digits, two dots, then the sixth digit of
  // 000039. The edit takes one code point out of the range.
  changed_data[line + 13] = '8';  // 000030..000038;Nd
  EXPECT_NE(compute_matching_fingerprint(current, changed_data), base);

  std::string changed_comment = table;
  // Same length and only one letter in another case, but on a comment line, which the table digest
  // skips.
  changed_comment.replace(changed_comment.find("# UCD-Version"), 13, "# UCD-version");
  EXPECT_EQ(compute_matching_fingerprint(current, changed_comment), base);

  // The production reader has to accept plain line feeds as well. Since each data line is hashed
  // with one line feed in any case, both forms of the table give the same fingerprint.
  std::string bare_lf;
  for (const char c : table)
    if (c != '\r') bare_lf.push_back(c);
  EXPECT_EQ(compute_matching_fingerprint(current, bare_lf), base);
}

TEST(MatchingManifestDeathTest, ProjectionMarkerMustOccurExactlyOnce) {
  // Two markers would leave open where the table digest belongs, and none would leave the table
  // out of the fingerprint. Both end the process; EXPECT_DEATH runs the call in a child process
  // and matches the message on its error output.
  std::vector<Pair> twice = expected_current_manifest();
  twice.push_back(twice[16]);
  // Guards the hard-coded position, which the erase further down uses too. If an entry is inserted
  // earlier in the list, this fails before a wrong entry is tested.
  ASSERT_EQ(twice[16].key, "unicode-general-category-projection");
  EXPECT_DEATH(compute_matching_fingerprint(view_of(twice)),
               "the matching manifest contains the Unicode projection marker more than once");

  std::vector<Pair> missing = expected_current_manifest();
  missing.erase(missing.begin() + 16);
  EXPECT_DEATH(compute_matching_fingerprint(view_of(missing)),
               "the matching manifest does not bind the Unicode projection");
}

TEST(RuleSet, BuiltInVersionsAndOperations) {
  const RuleSet& rules = built_in_rule_set();
  EXPECT_EQ(rules.rule_version(), "v2-reviewed");
  EXPECT_EQ(rules.matching_fingerprint(),
            compute_matching_fingerprint(current_matching_manifest()));
  // The hyphens each stand between two digits, so the current phone rules accept them and remove
  // them from the key. The earlier manifest text would call the same input unsupported.
  EXPECT_EQ(rules.evaluate_phone("050-123-4567").key->text(), "0501234567");
  // Columns are counted from zero, so A is 0 and O is 14. The other two types have no matching
  // field at all.
  EXPECT_EQ(rules.matching_field(TransactionType::PayToMerchant), std::optional<std::size_t>(14));
  EXPECT_EQ(rules.matching_field(TransactionType::Administration), std::nullopt);
  EXPECT_EQ(rules.matching_field(TransactionType::PayToMerchantForBusiness), std::nullopt);
  const NormalizedPhoneKey key = *parse_phone_key("0501234567");
  // The built-in rules match on the key as it is, without a further change.
  EXPECT_EQ(rules.matching_key(key), key);

  const RuleComponentVersions& v = rules.component_versions();
  // Gathers the ten versions into one array, so a single comparison covers them all. The order
  // must follow the expected array below.
  const std::array<std::string_view, 10> current = {
      v.parser, v.money,           v.timestamp, v.validation, v.duplicate,
      v.phone,  v.field_selection, v.matching,  v.display,    v.export_};
  const std::array<std::string_view, 10> expected = {"parser-v1",
                                                     "money-v1-scale2",
                                                     "timestamp-v1-local-minute",
                                                     "validation-v1",
                                                     "duplicate-v1-global-raw-a",
                                                     "phone-v2",
                                                     "field-selection-v1-o-only",
                                                     "matching-v1",
                                                     "display-v1",
                                                     "export-v1"};
  EXPECT_EQ(current, expected);
  // Copies the current versions and changes only the phone version, so the comparison fails if any
  // other component differs between the two rule sets.
  RuleComponentVersions earlier = current_component_versions();
  earlier.phone = "phone-v1";
  EXPECT_EQ(earlier_component_versions(), earlier);
}

}  // namespace
}  // namespace tovren::domain
