// The Warning codes that the user must acknowledge before the commit
// (`required_acks`, rebuilt by the seal from the staged findings) and the
// acknowledgements given after the seal (`staged_ack`, the only table of a
// sealed scratch database that still accepts rows). Acknowledgements are per
// code: one covers every finding of that code. Codes are ordered by their
// names, byte by byte.
//
// All run on the attempt's import host thread, on the scratch connection.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/sqlite_connection.h"
#include "domain/finding_codes.h"
#include "domain/staging/staging_error.h"
#include "infrastructure/staging/scratch_database.h"

namespace tovren::staging {

// Before the seal: checks every stored finding's code against its severity,
// empties and refills `required_acks`, and answers the names in order.
// Kinds 4 and 10.
domain::staging::StagingResult<std::vector<std::string>> rebuild_required_acks(sqlite::Connection& connection);

// After the seal: one acknowledgement of a required Warning code at the given
// offset timestamp. Kinds 0, 2, 4, 9, 10, 12.
domain::staging::StagingResult<void> insert_staged_ack(ScratchDb& db, domain::FindingCode code,
                                                       std::string_view acknowledged_at);

// The required codes in name order. Kinds 4 and 10.
domain::staging::StagingResult<std::vector<domain::FindingCode>> read_required_acks(sqlite::Connection& connection);

// One acknowledgement the user gave, as stored.
struct StagedAck {
  std::string acknowledged_at;  // offset timestamp, 29 characters
  domain::FindingCode code;
  friend bool operator==(const StagedAck&, const StagedAck&) = default;
};

// The acknowledgements of a sealed attempt in code order. Kinds: 0 the
// scratch database is aborted or its connection gone, 2 no seal row, 4 a
// failed statement (or one that declares parameters), 10 a row whose time is
// not an offset timestamp or whose code is no finding code; the guarded seal
// count's own kind. Reads only.
domain::staging::StagingResult<std::vector<StagedAck>> read_staged_acks(ScratchDb& db);

// The distinct codes of the Warning findings, in name order.
std::vector<domain::FindingCode> required_ack_codes(
    std::span<const std::pair<domain::FindingCode, domain::FindingSeverity>> findings);
std::vector<std::string> finding_code_names(std::span<const domain::FindingCode> codes);

}  // namespace tovren::staging
