// The records of the import host thread of one attempt: the host's
// dependencies (built with the session), the attempt's staging session (the
// pipeline's record with the staged data and the attempt folder's marker),
// the stores the preview jobs keep, and the HostContext that the host thread
// owns and hands to every job. Only the host thread touches a HostContext.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "app/admission_gate.h"
#include "app/session_controller.h"
#include "application/import/host/attempt_shared.h"
#include "domain/rule_set.h"
#include "infrastructure/staging/attempt_record.h"
#include "infrastructure/staging/scratch_key.h"
#include "infrastructure/staging/staging_release.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/files.h"

namespace tovren::import_host {

// Counts the host threads that are still running, so that a caller can wait
// until every attempt's thread has ended (tests, a process shutting down).
class HostThreadTracker {
 public:
  void started();
  void ended();
  // True once no thread runs; false when `timeout` passed first.
  bool wait_idle(std::chrono::milliseconds timeout);
  std::size_t running() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

// Every import host thread of the process, of every session: the program
// waits for them before it ends (wait_for_import_host_threads), so that no
// attempt's thread still releases its staging while the process's own
// objects are destroyed. Never destroyed itself.
HostThreadTracker& process_host_threads();

// Waits until no import host thread runs; false when `limit` passed first.
// A thread ends once its attempt's host is dropped (the session's services
// cleared) and its last job returned.
bool wait_for_import_host_threads(std::chrono::milliseconds limit);

// Built once per session; shared read-only by the host, its attempts and
// their jobs.
struct ImportHostDependencies {
  std::filesystem::path workspace_path;  // "workspace.db" of the session
  app::SessionTicket ticket;             // its epoch is the session epoch of every attempt
  std::shared_ptr<app::AdmissionGate> gate;
  std::uint64_t admission_token = 0;  // the gate's token when the services were built
  std::function<std::expected<platform::ClockReading, platform::ClockUnavailable>()> clock;
  platform::FileSystem* file_system = nullptr;  // the staging folders' file system; null is the real one
  platform::EnvironmentReader environment;     // LOCALAPPDATA, for the staging root
  const domain::RuleSet* rules = nullptr;      // null is the built-in rule set
  std::shared_ptr<void> service;               // handed to every attempt (none so far)
  staging::CleanupLockTiming cleanup_timing;
  // The session's staging key: every attempt folder's scratch key is derived
  // from it (infrastructure/staging/scratch_key.h), so that the start-up
  // clean-up of a later session can read what a stopped attempt left. Null:
  // random scratch keys.
  std::shared_ptr<const staging::StagingKey> staging_key;
  std::shared_ptr<HostThreadTracker> threads = std::make_shared<HostThreadTracker>();

  std::uint64_t epoch() const { return ticket.epoch; }
  platform::FileSystem& files() const;
  const domain::RuleSet& rule_set() const;
};

// The attempt's staged data as the host thread holds it: the pipeline's
// record (with the attempt record, the source file and the seal record) and
// the open handle of the attempt folder's "staging.marker".
struct HostStagingSession {
  staging::AttemptPipelineRecord pipeline;
  std::optional<platform::ReadOnlyFile> marker;
  std::filesystem::path marker_path;

  staging::ImportAttemptRecord& record() { return *pipeline.attempt; }
  // Closes the marker handle and forgets its path.
  void release_marker() {
    marker.reset();
    marker_path.clear();
  }
};

// What the preview jobs keep between jobs (cursor registries, results that
// cannot change after the seal), one object per type, created on first use.
// Cleared when the attempt is settled or torn down.
class PreviewStores {
 public:
  template <typename T>
  T& get() {
    auto& slot = stores_[std::type_index(typeid(T))];
    if (!slot) slot = std::shared_ptr<void>(std::make_shared<T>());
    return *static_cast<T*>(slot.get());
  }
  template <typename T>
  bool holds() const {
    return stores_.contains(std::type_index(typeid(T)));
  }
  void clear() { stores_.clear(); }
  bool empty() const { return stores_.empty(); }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> stores_;
};

struct HostContext {
  std::shared_ptr<const ImportHostDependencies> deps;
  std::shared_ptr<AttemptShared> shared;
  // Absent when the preparation failed before staging began, and after the
  // teardown.
  std::optional<HostStagingSession> staging;
  std::string preview_handle;
  PreviewStores preview_stores;
  // The commit's outcome kept for the outcome resolution (its type belongs
  // to the commit); none when there is none.
  std::shared_ptr<void> pending_commit_outcome;
  // 255 until a teardown failed: 0 failed, 1 failed with the staging already
  // discarded, 2 failed after a commit.
  std::uint8_t teardown_mark = 255;

  // Gives a held gate count back (the attempt is gone for good).
  ~HostContext();
};

}  // namespace tovren::import_host
