// The record every analysis step of one run receives, and the failure kind
// the steps report. The unit counter counts the work of all steps of a run
// together; every 256th unit is reported to the attempt's progress reporter
// with stage code 1 (shown as "classifying"), and every unit asks the
// attempt's cancellation check.
//
// Threads: the steps run on the attempt's import host thread; the
// cancellation check and the progress reporter are the attempt's shared
// objects, set and read from other threads. The counter is atomic and
// saturates at its largest value.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <type_traits>

#include "domain/finding_codes.h"
#include "infrastructure/committed/workspace_read_error.h"
#include "infrastructure/staging/attempt_record.h"
#include "infrastructure/staging/scratch_database.h"

namespace tovren::analysis {

inline constexpr std::uint8_t kClassifyingStage = 1;

// (stage code, done, unit flag, total), as ImportAttemptRecord::progress.
using ProgressReport = std::function<void(std::uint8_t, std::uint64_t, std::uint8_t, std::uint64_t)>;

struct AnalysisContext {
  AnalysisContext(std::function<bool()> cancellation_check, ProgressReport progress_reporter)
      : cancelled(std::move(cancellation_check)), report(std::move(progress_reporter)) {}
  AnalysisContext(const AnalysisContext&) = delete;
  AnalysisContext& operator=(const AnalysisContext&) = delete;

  std::function<bool()> cancelled;  // empty: never cancelled
  ProgressReport report;            // empty: reports nowhere
  std::atomic<std::uint64_t> units{0};
  std::uint8_t stage_code = kClassifyingStage;

  // Reports (stage code, units, unit flag 0, 0).
  void report_units() const;
};

// Adds one unit (saturating); reports when the new count is a multiple of
// 256; answers whether the attempt's cancellation was requested.
bool analysis_tick(AnalysisContext& context);

// The failure of an analysis step. Finding carries the finding code whose
// name is the outcome (MULTIPLE_ACCOUNTS_IN_FILE, PERSISTENCE_FAILURE);
// WorkspaceRead a failed workspace read; Scratch a failed scratch statement,
// an unavailable scratch database or staged data that breaks a rule.
struct AnalysisError {
  enum class Kind : std::uint8_t {
    Finding = 0,
    WorkspaceRead = 2,
    Cancelled = 3,
    Scratch = 5,
    AccountChoiceRequired = 7,
  };
  Kind kind = Kind::Scratch;
  std::optional<domain::FindingCode> finding;
  std::optional<committed::WorkspaceReadError> read;

  static AnalysisError of_finding(domain::FindingCode code) { return {Kind::Finding, code, std::nullopt}; }
  static AnalysisError workspace(committed::WorkspaceReadError error) {
    return {Kind::WorkspaceRead, std::nullopt, error};
  }
  static AnalysisError cancelled() { return {Kind::Cancelled, std::nullopt, std::nullopt}; }
  static AnalysisError scratch() { return {Kind::Scratch, std::nullopt, std::nullopt}; }
  static AnalysisError account_choice_required() { return {Kind::AccountChoiceRequired, std::nullopt, std::nullopt}; }
  bool operator==(const AnalysisError&) const = default;
};

template <typename T>
using AnalysisResult = std::expected<T, AnalysisError>;

// The outcome an attempt reports for a step's failure: the finding's name
// (a finding failure), IMPORT_CANCELLED, ACCOUNT_CHOICE_REQUIRED, else
// INTERNAL_ERROR.
staging::AttemptFailure attempt_failure_of(const AnalysisError& error);

// Scratch when the database is aborted or has no open connection.
AnalysisResult<sqlite::Connection*> available_connection(staging::ScratchDb& db);

// Scratch for a failed engine call, dropping its detail.
template <typename T>
AnalysisResult<T> scratch_result(sqlite::SqliteResult<T>&& result) {
  if (!result) return std::unexpected(AnalysisError::scratch());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace tovren::analysis
