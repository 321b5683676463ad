// The self-check of a commit: read-only checks that run inside the commit's
// write transaction after every row of the import is written and before its
// committed_import row, and compare what was written with the sealed scratch
// database. The first difference makes the commit roll back.
//
// Result bytes: 255 passed; 0 to 15 the check that found a difference; 29 a
// query failure; 31 a bad stored value. The engine passes every other byte
// through map_engine_error before it becomes the commit's failure.
//
// Contract: runs on the attempt's host thread on the write transaction's
// workspace connection and the attempt's scratch connection; writes nothing.
#pragma once

#include <cstdint>
#include <string_view>

#include "application/import/commit/staged_header.h"
#include "base/sha256.h"
#include "base/sqlite_connection.h"
#include "domain/rule_set.h"

namespace tovren::import_commit {

inline constexpr std::uint8_t kSelfCheckPassed = 255;
inline constexpr std::uint8_t kSelfCheckForeignKeys = 14;
inline constexpr std::uint8_t kSelfCheckQueryFailure = 29;
inline constexpr std::uint8_t kSelfCheckBadStoredValue = 31;

struct SelfCheckContext {
  const domain::RuleSet& rules;
  sqlite::Connection& workspace;
  sqlite::Connection& scratch;
  const StagedHeader& header;
  std::string_view committed_at;  // 29 characters, as written into the import's rows
  std::int64_t import_id = 0;
  const Sha256Digest& matching_fingerprint;
  std::int64_t first_new_generation_id = 0;  // the first key-generation id the commit allocated
};

std::uint8_t commit_self_check(const SelfCheckContext& context);

// 255 when "PRAGMA foreign_key_check" returns no row, 14 when it returns one,
// 29 when it fails.
std::uint8_t check_foreign_keys(sqlite::Connection& workspace);

}  // namespace tovren::import_commit
