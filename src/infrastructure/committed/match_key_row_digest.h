// The match row digest with the key's holder ids streamed from a statement
// (for example phone_key_holder of the key in ascending contact_id, or the
// sealed holders of a staged key), hashed one id at a time while the rows are
// read.
#pragma once

#include <cstdint>
#include <expected>

#include "base/sha256.h"
#include "base/sqlite_statement.h"
#include "domain/match_row_digest.h"

namespace tovren::committed {

// `holder_rows`: prepared and bound, the holder id in column 0. A failed step
// or a column 0 that is not an integer raises `failure_flag` and ends the
// holder stream; the caller must treat a raised flag as a failure even when a
// digest is returned. The statement is reset on every outcome.
std::expected<Sha256Digest, domain::MatchDigestFailure> match_key_row_digest(const domain::MatchRow& row,
                                                                             std::uint64_t holder_count,
                                                                             sqlite::Statement& holder_rows,
                                                                             bool& failure_flag);

}  // namespace tovren::committed
