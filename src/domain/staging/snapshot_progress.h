// The progress sink of the seal's stage summary and snapshot encoding: a
// cancellation check, a progress report and the row counter they advance.
// Only the check and the report reach other threads (the attempt's
// cancellation flag and status); the counter is private to the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>

#include "domain/staging/staging_error.h"

namespace tovren::domain::staging {

inline constexpr std::uint8_t kSealingStage = 2;

struct SnapshotProgress {
  // True when the caller wants the work stopped. Empty: never stops.
  std::function<bool()> cancelled;
  // (stage code, done, unit flag, total). Empty: reports nothing.
  std::function<void(std::uint8_t, std::uint64_t, std::uint8_t, std::uint64_t)> report;
  std::uint64_t done = 0;
  std::uint64_t total = 0;

  bool should_stop() const { return cancelled && cancelled(); }
  void send_report() const {
    if (report) report(kSealingStage, done, 1, total);
  }
  // Counts one row (saturating); polls cancellation at every multiple of 64
  // and reports at every multiple of 1024 of the new value.
  StagingResult<void> tick() {
    if (done != std::numeric_limits<std::uint64_t>::max()) ++done;
    if (done % 64 == 0 && should_stop()) return std::unexpected(StagingError::Cancelled);
    if (done % 1024 == 0) send_report();
    return {};
  }
};

}  // namespace tovren::domain::staging
