// Whether a workspace table keyed by the normalized phone key has rows of a
// key, for a walk of keys in ascending byte order: the first key of the
// table at or after the one asked is read once and kept until the walk
// passes it, so that a key below it is known to have no row there, and the
// key's own read, which selects on the key, would find nothing. Over a
// workspace that holds few of a file's keys most keys are then answered
// without a statement, where each key's reads would otherwise run one
// statement per table.
//
// Contract: `next_key_sql` selects the table's first key at or after ?1
// ("SELECT k FROM t WHERE k >= ?1 ORDER BY k LIMIT 1"); keys are asked in
// ascending order on the connection's thread; the table gains no row of a
// key after that key was asked (the walk writes only keys it has passed).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/sqlite_connection.h"

namespace tovren::analysis {

class WorkspaceKeyPresence {
 public:
  explicit WorkspaceKeyPresence(std::string_view next_key_sql) : sql_(next_key_sql) {}

  // Whether the table has rows of `key`; none when the read fails.
  std::optional<bool> has(sqlite::Connection& workspace, std::string_view key);

 private:
  std::string_view sql_;
  bool read_ = false;
  std::string asked_;
  std::optional<std::string> next_;
};

// The reads of the workspace tables of a key's matching state.
inline constexpr std::string_view kNextHolderKeySql =
    "SELECT normalized_key FROM phone_key_holder WHERE normalized_key >= ?1 ORDER BY normalized_key ASC LIMIT 1;";
inline constexpr std::string_view kNextResolutionKeySql =
    "SELECT normalized_key FROM resolution_current WHERE normalized_key >= ?1 ORDER BY normalized_key ASC LIMIT 1;";
inline constexpr std::string_view kNextGenerationKeySql =
    "SELECT normalized_key FROM phone_key_current WHERE normalized_key >= ?1 ORDER BY normalized_key ASC LIMIT 1;";
inline constexpr std::string_view kNextMatchKeySql =
    "SELECT normalized_key FROM match_result WHERE normalized_key >= ?1 ORDER BY normalized_key ASC LIMIT 1;";

}  // namespace tovren::analysis
