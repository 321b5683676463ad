// The statement financial summary (statement_financial_summary): for one
// account, the money in and out, the fees, the four commissions and the
// opening and closing balances, either of one committed statement import
// (statement mode: its New, Duplicate and InFileDuplicate occurrences, raw
// columns of each occurrence) or of everything committed on the account
// (cumulative mode: every transaction once, raw columns of its first
// occurrence). Every figure comes from the raw cell texts; every sum is
// exact. Reads one snapshot of the committed reader's query face.
//
// The request, one argument "request": an object with the snake_case keys
// account_id (JSON integer, required), import_id (JSON integer or null),
// cumulative (boolean, required) and revision (text or null), no other key,
// or the array of those four in that order; its compact text at most 4,096
// bytes; ids in 1 .. 2^53 - 1; no import_id with cumulative. Any fault is
// INVALID_FILTER.
//
// Then in the snapshot: the revision (VIEW_STALE unless byte for byte the
// preview revision's text), the account (INVALID_FILTER), the newest
// statement import of the workspace, the selected import (the request's, else
// that newest one; its scope's failure passes through, an import that is not
// an active statement import is INVALID_FILTER), and the rows: an empty or
// unreadable amount, an unreadable money text, an unrecognised direction
// label, a value of more than 32,769 digits or a counter overflow is
// PERSISTENCE_UNAVAILABLE; a reply beyond 4,194,304 bytes RESPONSE_TOO_LARGE.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "app/session_controller.h"
#include "application/committed/committed_reader.h"
#include "base/json.h"
#include "domain/view_error.h"

namespace tovren::commands {

inline constexpr std::size_t kMaxSummaryRequestBytes = 4096;

struct SummaryRequest {
  std::int64_t account_id = 0;
  std::optional<std::int64_t> import_id;
  bool cumulative = false;
  std::optional<std::string> revision;
  bool operator==(const SummaryRequest&) const = default;
};

// The request read and checked (INVALID_FILTER on any fault).
std::expected<SummaryRequest, domain::ViewError> parse_summary_request(const json::Json& request);

std::expected<json::Json, domain::ViewError> run_statement_financial_summary(
    const committed_services::CommittedReader& reader, const app::SessionTicket& ticket, const json::Json& request);

}  // namespace tovren::commands
