// The frame every read of committed data runs in, in this order: a shared
// hold of the session's access gate, taken without waiting (refused:
// WORKSPACE_BUSY, no lease taken, nothing recorded); the workspace lease in
// read mode, waiting its turn for up to 3 s (a refusal is recorded with the
// session and answered WORKSPACE_LOCKED, WORKSPACE_BUSY, APP_CLOSING, or
// PERSISTENCE_UNAVAILABLE for any other kind); the session connection's
// mutex; a private snapshot connection proved to show the state the session
// last acknowledged (any failure there fences the session's writes and is
// PERSISTENCE_UNAVAILABLE); the workspace state; and whether the stored
// matching results are current: only when the workspace's classified
// fingerprint is the reader's own is the matching state consulted, otherwise
// they are not (the answer is kept per committed state: see
// MatchingStateMemo). Then the body runs. Afterwards the snapshot is closed, the
// mutex unlocked and the session checked again: a session that was locked,
// closed or replaced meanwhile replaces the body's result, success or
// failure, with its own code. Everything is released on every path.
//
// Every failure is a ViewError whose message is the fixed query message;
// the cause is never shown.
//
// Threads: runs on the calling thread (a blocking-pool thread of the
// command); the snapshot never leaves it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/session_controller.h"
#include "app/workspace_access_gate.h"
#include "app/workspace_lease.h"
#include "base/sha256.h"
#include "domain/rule_set.h"
#include "domain/view_error.h"
#include "domain/workspace_rules.h"
#include "infrastructure/committed/page_boundaries.h"
#include "infrastructure/database/connection.h"
#include "infrastructure/database/snapshot.h"

namespace tovren::committed_services {

using domain::ViewError;

// What the frame hands to the body.
struct CommittedReadFrame {
  database::ReadSnapshot& snapshot;
  domain::WorkspaceStateRow state;  // preview revision, rule version, fingerprints
  bool matching_current = false;
};

using CommittedReadBody = std::function<std::expected<void, ViewError>(CommittedReadFrame&)>;

// The answer of the matching-state check (whether every effective phone is
// classified under the port's fingerprint and the key holders equal the
// effective Valid phones) for one committed state of a workspace. That check
// reads every phone, so its answer is kept for the state it was read in,
// named by the write sequence and nonce of tovren_txn: every write raises the
// sequence and stores a fresh random nonce (and the unlock writes a new pair
// too), so a kept answer is only ever served for the very state it was
// computed on. It keeps the latest state's answer only. Thread-safe.
class MatchingStateMemo {
 public:
  std::optional<bool> find(const database::TxnRow& state) const;
  void keep(const database::TxnRow& state, bool current);

 private:
  mutable std::mutex mutex_;
  std::optional<database::TxnRow> state_;
  bool current_ = false;
};

// What one port brings to the frame: its session's gate, its rule set and
// that rule set's matching fingerprint, the kept matching-state answer, and
// the kept edges of the results pages its reads read (each kept for the
// committed state it was read in).
struct CommittedReadPort {
  std::shared_ptr<app::WorkspaceAccessGate> access_gate;
  std::shared_ptr<const domain::RuleSet> rule_set;
  Sha256Digest matching_fingerprint{};
  std::shared_ptr<MatchingStateMemo> matching_memo = std::make_shared<MatchingStateMemo>();
  std::shared_ptr<committed::PageBoundaries> page_boundaries = std::make_shared<committed::PageBoundaries>();

  // The port of `rules` (its fingerprint computed here, once).
  static CommittedReadPort of(std::shared_ptr<app::WorkspaceAccessGate> gate,
                              std::shared_ptr<const domain::RuleSet> rules);
};

// Whether the frame consults the matching state (reads that never look at
// match states skip it, and see matching_current false).
enum class MatchingCheck : std::uint8_t { Consult = 0, Skip = 1 };

// `beside`: whether the read may run beside a running write (every short
// read) or waits for the write's end (see app::LeasedReadOptions).
std::expected<void, ViewError> run_committed_read(const app::SessionTicket& ticket, const CommittedReadPort& port,
                                                  const CommittedReadBody& body,
                                                  MatchingCheck matching = MatchingCheck::Consult,
                                                  app::LeaseBeside beside = app::LeaseBeside::Read);

}  // namespace tovren::committed_services
