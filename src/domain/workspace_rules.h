// What an import remembers about the workspace it was previewed against: the
// workspace's preview revision and rule fingerprints, the rule-version record
// compared field by field between preflight, analysis and commit, and the
// earlier import of the same source file. Plain values; the reads that fill
// them live with the committed-data readers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/sha256.h"

namespace tovren::domain {

// The singleton workspace_state row with the active rule set's fingerprint.
struct WorkspaceStateRow {
  std::int64_t preview_revision = 0;
  std::string active_rule_version;
  // Absent when missing, NULL or not exactly 32 bytes long.
  std::optional<Sha256Digest> matching_fingerprint;
  std::optional<Sha256Digest> classified_fingerprint;
  bool operator==(const WorkspaceStateRow&) const = default;
};

// The rules an import was previewed under. Two records are equal when both
// texts are byte-equal and the three fingerprints are equal.
struct RuleVersionRecord {
  std::string rule_set_name;            // the running rule set's name ("v2-reviewed")
  std::string active_rule_version;      // the workspace's active rule version
  Sha256Digest current_fingerprint{};   // the running rule set's matching fingerprint
  Sha256Digest matching_fingerprint{};  // the workspace's active rule set's
  Sha256Digest classified_fingerprint{};
  bool operator==(const RuleVersionRecord&) const = default;
};

// A source file committed before: its first import and how many committed
// imports name it.
struct SourceIdentityMatch {
  std::int64_t first_import_id = 0;
  std::int64_t prior_count = 0;  // never negative
  bool operator==(const SourceIdentityMatch&) const = default;
};

}  // namespace tovren::domain
