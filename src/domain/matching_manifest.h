// The matching manifest: the rules that classify phone numbers and match
// transactions to contacts, stated in words as (key, text) pairs, and the
// matching fingerprint, a SHA-256 over those pairs with the embedded Unicode
// general-category table bound in. Any change of a rule text or of a table
// data line changes the fingerprint, and so marks stored classifications as
// not current.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/sha256.h"

namespace tovren::domain {

struct ManifestEntry {
  std::string_view key;
  std::string_view text;
};

// An ordered list of pairs; the texts are hashed byte for byte.
using MatchingManifest = std::span<const ManifestEntry>;

// The manifest of the current rule version ("v2-reviewed") and of the earlier
// one ("v1-reviewed"): 21 pairs each, static for the whole process.
MatchingManifest current_matching_manifest();
MatchingManifest earlier_matching_manifest();

// Feeds one pair: key length (u32 big-endian), key, text length (u32
// big-endian), text.
void hash_manifest_entry(Sha256& hash, std::string_view key, std::string_view text);

// The upper-case hexadecimal SHA-256 of a general-category table's data
// lines: each line that is neither empty nor a "#" comment, without its line
// ending, followed by one line feed.
std::string unicode_table_data_digest(std::string_view table_text);

// The fingerprint over the manifest, binding the given table text (the
// embedded table when not given) right after the pair
// "unicode-general-category-projection", which must occur exactly once (a
// broken invariant stops the process otherwise). Pure, deterministic and
// safe from any thread; not cached.
Sha256Digest compute_matching_fingerprint(MatchingManifest manifest);
Sha256Digest compute_matching_fingerprint(MatchingManifest manifest, std::string_view table_text);

}  // namespace tovren::domain
