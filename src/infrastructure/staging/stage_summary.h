// The stage summary: right before the seal digests the scratch database it
// reads every staged row or card once and writes the header's counters, the
// per-account transaction summaries, the phone summaries and, when the
// import adds nothing, the NOTHING_NEW warning. When it finds them written
// already it recomputes them and demands equality, so a sealed preview never
// shows totals that differ from its rows.
//
// Runs on the attempt's import host thread inside the seal, before the seal
// row exists. Writes already made stay when a later step fails.
#pragma once

#include "base/sqlite_connection.h"
#include "domain/staging/snapshot_progress.h"
#include "domain/staging/staging_error.h"
#include "infrastructure/staging/row_pieces.h"

namespace tovren::staging {

// Kinds 4 (engine failure, unreadable value), 10 (stored value out of range
// or inconsistent), 13 (cancelled). With `readers` a statement's rows are
// read in pieces on reader connections side by side (row_pieces.h) and
// added up in row order: the same totals, checks, progress and failures as
// one walk.
domain::staging::StagingResult<void> summarize_stage(sqlite::Connection& connection,
                                                     domain::staging::SnapshotProgress& progress,
                                                     const PieceReaders& readers = {});

}  // namespace tovren::staging
