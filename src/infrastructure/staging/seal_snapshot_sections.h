// The section readers of the snapshot encoding (internal to the staging
// library); encode_snapshot_core runs them in their fixed order.
#pragma once

#include "base/sqlite_connection.h"
#include "domain/staging/snapshot_encoder.h"
#include "domain/staging/snapshot_progress.h"
#include "domain/staging/staging_error.h"
#include "infrastructure/staging/row_pieces.h"

namespace tovren::staging::detail {

using domain::staging::SnapshotEncoder;
using domain::staging::SnapshotProgress;

// A COUNT statement through the plan guard.
domain::staging::StagingResult<std::uint64_t> guarded_count(sqlite::Connection& c, std::string_view sql);

// With readers, the rows are read and encoded in pieces side by side
// (row_pieces.h) and hashed in row order: the same bytes, checks, ticks and
// failures as one walk.
domain::staging::StagingResult<void> encode_transactions_section(sqlite::Connection& c, SnapshotEncoder& e,
                                                                 SnapshotProgress& p,
                                                                 const PieceReaders& readers = {});
domain::staging::StagingResult<void> encode_contacts_section(sqlite::Connection& c, SnapshotEncoder& e,
                                                             SnapshotProgress& p);
domain::staging::StagingResult<void> encode_findings_section(sqlite::Connection& c, SnapshotEncoder& e,
                                                             SnapshotProgress& p);
domain::staging::StagingResult<void> encode_summaries_section(sqlite::Connection& c, SnapshotEncoder& e,
                                                              SnapshotProgress& p);
domain::staging::StagingResult<void> encode_matching_evidence_section(sqlite::Connection& c, SnapshotEncoder& e,
                                                                      SnapshotProgress& p);
domain::staging::StagingResult<void> encode_required_acks_section(sqlite::Connection& c, SnapshotEncoder& e);
domain::staging::StagingResult<void> encode_restoration(sqlite::Connection& c, SnapshotEncoder& e,
                                                        SnapshotProgress& p);

}  // namespace tovren::staging::detail
