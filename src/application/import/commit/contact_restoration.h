// The restoration choice of a contact re-import, carried into the workspace
// by its commit: under RestoreAll every staged candidate (still removed, with
// the head and witness the user saw) is restored with the phone evaluations
// the analysis staged for it, one RestoreContact event per candidate in one
// 'VcfRestore' change batch, which records the batch's re-evaluation, its
// transaction changes and its manifest digest; under either choice the
// import's contact_reimport_choice row.
//
// Contract: runs on the attempt's host thread inside the commit's write
// transaction; restore_contacts after the card writer and before the key
// work, record_restoration_choice after the phone summaries and before the
// self-check. Nothing is committed here.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "application/import/commit/commit_error.h"
#include "application/import/commit/staged_header.h"
#include "base/sha256.h"
#include "base/sqlite_connection.h"
#include "infrastructure/committed/contact_change_records.h"

namespace tovren::import_commit {

// Restores every candidate of the attempt inside batch `batch_id`; a
// contact-change error on any failure (STALE_PREVIEW for a candidate that
// moved since the preview).
std::expected<void, committed::ContactChangeError> restore_contacts(sqlite::Connection& workspace,
                                                                    sqlite::Connection& scratch,
                                                                    std::int64_t batch_id,
                                                                    std::string_view rule_version,
                                                                    const Sha256Digest& fingerprint,
                                                                    std::string_view committed_at);

// The five counters a restoration batch records.
struct BatchCounters {
  std::int64_t transactions_affected = 0;
  std::int64_t becoming_unmatched = 0;
  std::int64_t becoming_needs_review = 0;
  std::int64_t approved_sales_becoming_effective = 0;
  std::int64_t approved_sales_remaining_suppressed = 0;
};

// One contact_evaluation_transaction_change row per sealed transition whose
// row digests differ, counted into `counters`. false on any failure.
bool record_transaction_changes(sqlite::Connection& scratch, sqlite::Connection& workspace,
                                const Sha256Digest& fingerprint, BatchCounters& counters, std::int64_t batch_id);

struct BatchSummary {
  std::int64_t member_count = 0;
  std::int64_t phones_evaluated = 0;
  BatchCounters counters;
  std::int64_t decisions_becoming_needs_review = 0;
};

// The batch's manifest digest. StagingUnavailable for a scratch failure,
// PersistenceFailure for a workspace failure.
std::expected<Sha256Digest, CommitError> restoration_manifest_digest(sqlite::Connection& workspace,
                                                                     sqlite::Connection& scratch,
                                                                     const StagedHeader& header,
                                                                     std::int64_t batch_id,
                                                                     const Sha256Digest& request_digest,
                                                                     const BatchSummary& summary);

struct RestorationChoice {
  sqlite::Connection& workspace;
  sqlite::Connection& scratch;
  const StagedHeader& header;
  std::int64_t import_id = 0;
  bool batch_written = false;  // RestoreAll
  std::int64_t batch_id = 0;
  std::int64_t reevaluation_id = 0;
  const Sha256Digest& request_id;
  const Sha256Digest& request_digest;
  std::string_view committed_at;
  const Sha256Digest& fingerprint;
  const committed::PhoneStateCounts& phones_before;
};

// Nothing for policy 0; the change batch and its records for RestoreAll;
// the choice row for both policies. StagingUnavailable, PersistenceFailure
// or EngineConstraint.
std::expected<void, CommitError> record_restoration_choice(const RestorationChoice& choice);

}  // namespace tovren::import_commit
