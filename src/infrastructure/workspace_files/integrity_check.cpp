// The integrity check, step by step inside one read transaction that is
// always rolled back. The first failure is the one answered.
#include "infrastructure/workspace_files/integrity_check.h"

#include "infrastructure/database/bootstrap_check.h"
#include "infrastructure/database/schema_verification.h"

#include <string>

namespace tovren::r5 {
namespace {

std::expected<void, R5Error> check_cipher_pages(sqlite::Connection& connection) {
  auto statement = connection.prepare("PRAGMA cipher_integrity_check");
  if (!statement) return std::unexpected(R5Error::R5WriteFailed);
  auto stepped = statement->step();
  if (!stepped) return std::unexpected(R5Error::R5WriteFailed);
  // Every row names a page whose authentication failed.
  if (*stepped == sqlite::StepResult::Row) return std::unexpected(R5Error::RecoveryVerifyFailed);
  return {};
}

std::expected<void, R5Error> check_sqlite_integrity(sqlite::Connection& connection) {
  auto statement = connection.prepare("PRAGMA integrity_check");
  if (!statement) return std::unexpected(R5Error::R5WriteFailed);
  auto first = statement->step();
  if (!first) return std::unexpected(R5Error::R5WriteFailed);
  if (*first != sqlite::StepResult::Row || statement->column_type(0) != sqlite::ColumnType::Text ||
      statement->column_text(0) != "ok") {
    return std::unexpected(R5Error::RecoveryVerifyFailed);
  }
  auto second = statement->step();
  if (!second) return std::unexpected(R5Error::R5WriteFailed);
  if (*second != sqlite::StepResult::Done) return std::unexpected(R5Error::RecoveryVerifyFailed);
  return {};
}

std::expected<IntegrityResult, R5Error> run_checks(sqlite::Connection& connection,
                                                   std::span<const std::uint8_t> key_material,
                                                   std::uint32_t expected_dek_generation) {
  if (auto pages = check_cipher_pages(connection); !pages) return std::unexpected(pages.error());
  if (auto sound = check_sqlite_integrity(connection); !sound) return std::unexpected(sound.error());
  if (auto bootstrap = database::check_bootstrap_tables(connection, expected_dek_generation); !bootstrap) {
    return std::unexpected(bootstrap.error());
  }
  if (!database::verify_schema_against_migrations(connection)) {
    return std::unexpected(R5Error::WorkspaceCompatibilityRejected);
  }
  auto txn = database::read_r5_txn_row(connection);
  if (!txn) return std::unexpected(txn.error());
  auto key = derive_row_digest_key(key_material);
  if (!key) return std::unexpected(key.error());
  auto digest = compute_full_workspace_digest(connection, key->span());
  if (!digest) return std::unexpected(digest.error());
  return IntegrityResult{*txn, *digest};
}

// The checks read every page more than once (SQLite's check walks each
// index once per row of its table, the digest reads every table again); a
// page cache that holds the whole file for the duration of the check
// decrypts and authenticates each page once instead of once per visit. The
// connection's own size comes back afterwards (shrinking frees the pages).
// Only the cache size changes: no stored byte, no result.
class LargeCheckCache {
 public:
  explicit LargeCheckCache(sqlite::Connection& connection) : connection_(connection) {
    {
      auto size = connection.prepare("PRAGMA cache_size");
      if (!size) return;
      auto stepped = size->step();
      if (!stepped || *stepped != sqlite::StepResult::Row) return;
      previous_ = size->column_int64(0);
    }
    raised_ = connection.exec("PRAGMA cache_size=" + std::to_string(-kCheckCacheKib)).has_value();
  }
  ~LargeCheckCache() {
    if (raised_) (void)connection_.exec("PRAGMA cache_size=" + std::to_string(previous_));
  }
  LargeCheckCache(const LargeCheckCache&) = delete;
  LargeCheckCache& operator=(const LargeCheckCache&) = delete;

 private:
  static constexpr std::int64_t kCheckCacheKib = 192 * 1024;
  sqlite::Connection& connection_;
  std::int64_t previous_ = 0;
  bool raised_ = false;
};

}  // namespace

std::expected<IntegrityResult, R5Error> check_database_integrity(sqlite::Connection& connection,
                                                                 std::span<const std::uint8_t> key_material,
                                                                 std::uint32_t expected_dek_generation) {
  LargeCheckCache cache(connection);
  if (!connection.exec("BEGIN;")) return std::unexpected(R5Error::R5WriteFailed);
  auto result = run_checks(connection, key_material, expected_dek_generation);
  const bool rolled_back = connection.exec("ROLLBACK;").has_value();
  if (result && !rolled_back) return std::unexpected(R5Error::R5WriteFailed);
  return result;
}

}  // namespace tovren::r5
