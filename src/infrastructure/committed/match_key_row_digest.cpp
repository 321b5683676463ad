// The row-stream producer of the match row digest.
#include "infrastructure/committed/match_key_row_digest.h"

namespace tovren::committed {

// Ids go into the digest in the order the statement returns them. Nothing here sorts them or
// compares their number with holder_count, so both rest on the caller's query.
std::expected<Sha256Digest, domain::MatchDigestFailure> match_key_row_digest(const domain::MatchRow& row,
                                                                             std::uint64_t holder_count,
                                                                             sqlite::Statement& holder_rows,
                                                                             bool& failure_flag) {
  domain::MatchRowDigest digest(row, holder_count);
  while (true) {
    auto step = holder_rows.step();
    if (!step) {
      failure_flag = true;
      break;
    }
    if (*step != sqlite::StepResult::Row) break;
    // The type is tested before the read because SQLite's integer read turns NULL into 0, which
    // would be hashed as a holder id.
    if (holder_rows.column_type(0) != sqlite::ColumnType::Integer) {
      failure_flag = true;
      break;
    }
    digest.add_holder(holder_rows.column_int64(0));
  }
  (void)holder_rows.reset();
  // After two good rows and a failed third step, this still finishes over two ids.
  return digest.finish();
}

}  // namespace tovren::committed
