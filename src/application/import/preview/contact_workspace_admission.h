// The import host's admission between the workspace readers of preview jobs
// and the import commit: a reader asks for a shared leave, granted unless
// the exclusive leave is held; the commit asks for the exclusive leave,
// granted only while no leave is held. Nobody waits: a refusal answers at
// once. A leave gives itself back when it is dropped.
//
// One admission per attempt's host state; its jobs run one at a time on the
// host thread, and a leave may be dropped on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "application/import/host/host_context.h"

namespace tovren::import_preview {

class ImportWorkspaceAdmission;

class WorkspaceLeave {
 public:
  WorkspaceLeave(WorkspaceLeave&& other) noexcept : owner_(std::move(other.owner_)), exclusive_(other.exclusive_) {}
  WorkspaceLeave& operator=(WorkspaceLeave&&) = delete;
  WorkspaceLeave(const WorkspaceLeave&) = delete;
  WorkspaceLeave& operator=(const WorkspaceLeave&) = delete;
  ~WorkspaceLeave();
  bool exclusive() const { return exclusive_; }

 private:
  friend class ImportWorkspaceAdmission;
  struct State;
  WorkspaceLeave(std::shared_ptr<State> owner, bool exclusive) : owner_(std::move(owner)), exclusive_(exclusive) {}
  std::shared_ptr<State> owner_;
  bool exclusive_ = false;
};

class ImportWorkspaceAdmission {
 public:
  ImportWorkspaceAdmission();
  // Kind 0: granted unless the exclusive leave is held.
  std::optional<WorkspaceLeave> try_shared();
  // Kind 1: granted only when no leave is held.
  std::optional<WorkspaceLeave> try_exclusive();

 private:
  std::shared_ptr<WorkspaceLeave::State> state_;
};

struct WorkspaceLeave::State {
  std::mutex mutex;
  std::uint64_t shared = 0;
  bool exclusive = false;
};

// The admission of the attempt's host state (made on first use).
ImportWorkspaceAdmission& workspace_admission(import_host::HostContext& context);

}  // namespace tovren::import_preview
