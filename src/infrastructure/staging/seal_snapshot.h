// The canonical snapshot encoding of a scratch database and its core digest.
// Every section is read in primary-key or index order, every stored value is
// checked against the rules the commit relies on, and the checked rows are
// written through the byte layouts of domain/staging/snapshot_encoder.h.
//
// Contract: reads only, on the thread that owns the scratch connection, while
// nothing writes the database (the seal holds the attempt; the commit reads
// the sealed, frozen file). A failure returns one StagingError kind and no
// digest: 3 missing header, 4 database failure or plan refused, 5 a section
// wrote more or fewer rows than it announced, 10 an invalid stored value,
// 13 cancelled.
#pragma once

#include "base/sha256.h"
#include "base/sqlite_connection.h"
#include "domain/staging/snapshot_encoder.h"
#include "domain/staging/snapshot_progress.h"
#include "domain/staging/staging_error.h"
#include "infrastructure/staging/row_pieces.h"

namespace tovren::staging {

// "SELECT * FROM header WHERE singleton = 1;": no row kind 3, a second row or
// any broken rule kind 10, an unreadable column kind 4.
domain::staging::StagingResult<domain::staging::ScratchHeader> read_scratch_header(sqlite::Connection& connection);

// Progress: every transaction and card advances progress.done, polling the
// cancellation check at multiples of 64 and reporting at multiples of 1024;
// cancellation is also polled before sections 1 to 6 and during the
// restoration candidates. `transcript`, when given, receives every byte
// hashed (tests). With `readers` the staged transactions are read in pieces
// on reader connections side by side (row_pieces.h); the digest, the checks,
// the progress and the failures are those of one walk.
domain::staging::StagingResult<Sha256Digest> encode_snapshot_core(sqlite::Connection& connection,
                                                                  domain::staging::SnapshotProgress& progress,
                                                                  std::vector<std::uint8_t>* transcript = nullptr,
                                                                  const PieceReaders& readers = {});

}  // namespace tovren::staging
