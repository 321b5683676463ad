// The integrity check of a workspace database file (the workspace at open, a
// restored copy, a backup's copy, the rotation copy): every encrypted page
// authenticates, everything SQLite's own integrity check proves holds (every
// b-tree well formed, every index holding exactly the entries its table's
// rows give, each once, no unique key repeated, NOT NULL and the tables'
// checks), the bootstrap tables and the schema are exactly what the
// migrations make, the committed views' derived state equals its
// recomputation, and the file's write counter row and full keyed digest are
// reported for comparison with its anchor.
//
// The check never changes the file: it runs inside "BEGIN;" and every path
// that began ends with "ROLLBACK;".
//
// Threads: the caller's connection is used on the calling thread only; the
// checks of the file's "main" database run in pieces on up to seven threads
// of the check's own (one fewer than the processors the process may use, at
// least one), each on a read-only connection of its own to the same file,
// and on the caller's connection; every thread has ended before the check
// answers. The page caches of these connections stay within 256 MiB
// together.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>

#include "base/sqlite_connection.h"
#include "infrastructure/database/connection.h"
#include "infrastructure/durability/r5_error.h"
#include "infrastructure/workspace_files/workspace_digest.h"

namespace tovren::r5 {

struct IntegrityResult {
  database::TxnRow txn;
  DigestState digest;
  // Whether SQLite's whole check ran on the caller's connection because the
  // pieces did not prove the file (the answer is the same either way; only
  // its time differs).
  bool whole_check_ran = false;
};

// What the check reads, told apart in its progress: every page of the file
// (its authentication and SQLite's walk of every b-tree), every entry of the
// indexes proved by their entries, every row of every table (the digest and
// the rows' entries), and the committed views' derived state against its
// recomputation (per transaction).
enum class IntegrityPart : std::uint8_t { Pages, Indexes, Rows, Derived };
inline constexpr std::size_t kIntegrityParts = 4;

// Per part, how many pages or rows (index entries, transactions) the pieces
// that have run read, and how many all of them read; and how much of the
// whole check's work that is, in its own estimate of each piece's time. The
// counts are the plan's (a table's rows by its highest rowid): they show how
// far the check got, not what the file holds.
struct IntegrityProgress {
  std::array<std::int64_t, kIntegrityParts> done{};
  std::array<std::int64_t, kIntegrityParts> total{};
  std::int64_t work_done = 0;
  std::int64_t work_total = 0;
};

// Called once the check has listed its work, then as it goes (at most about
// ten times a second) and once at its end, each time on one thread only
// (not always the caller's).
using IntegrityProgressFn = std::function<void(const IntegrityProgress&)>;

struct IntegrityOptions {
  // Told how far the check got; empty: not told.
  IntegrityProgressFn progress;
  // For tests only: the check takes this much longer, spread over its work
  // as it goes (each piece, once it has run, waits an equal share), so that a small file's check shows its progress as a large
  // one's would.
  std::chrono::milliseconds stretch{0};
};

// `key_material` is the workspace's 32-byte key material (the row-digest key
// is derived from it); `expected_dek_generation` is checked against
// tovren_compat; `options` tell how far the check got. R5_WRITE_FAILED (statement failures, a failing BEGIN, a
// failing ROLLBACK after a successful check), RECOVERY_VERIFY_FAILED (a page
// that fails authentication, integrity_check not exactly "ok", derived state
// that differs from its recomputation),
// WORKSPACE_COMPATIBILITY_REJECTED (the schema differs from the migrations'),
// and the codes of the bootstrap check, the counter row and the digest.
std::expected<IntegrityResult, R5Error> check_database_integrity(sqlite::Connection& connection,
                                                                 std::span<const std::uint8_t> key_material,
                                                                 std::uint32_t expected_dek_generation,
                                                                 const IntegrityOptions& options = {});

}  // namespace tovren::r5
