// The opening checks of the contact preview jobs and the workspace admission.
#include "application/import/preview/contact_frame.h"

#include "infrastructure/staging/seal.h"

namespace tovren::import_preview {

// Checks a contact job's source and cursor handle, and controls entry to the workspace. An
// admission grants either many shared leaves or one exclusive leave, and refuses at once instead
// of waiting; the end of a leave gives its place back.
PreviewResult<void> check_contact_source(const HostContext& context) {
  if (!context.staging || !context.staging->pipeline.identity) return std::unexpected(preview_error("NOT_SEALED"));
  if (context.staging->pipeline.seal_inputs.source_kind != staging::SealSourceKind::ContactFile)
    return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
  return {};
}

PreviewResult<void> check_cursor_length(const std::optional<std::string>& cursor_handle) {
  if (cursor_handle && cursor_handle->size() > kMaxCursorHandleBytes)
    return std::unexpected(preview_error("CURSOR_NOT_FOUND"));
  return {};
}

// A leave without an owner releases nothing. The leave shares ownership of the state, so it may
// end after its admission.
WorkspaceLeave::~WorkspaceLeave() {
  if (!owner_) return;
  std::lock_guard lock(owner_->mutex);
  if (exclusive_) owner_->exclusive = false;
  else if (owner_->shared > 0) --owner_->shared;
}

ImportWorkspaceAdmission::ImportWorkspaceAdmission() : state_(std::make_shared<WorkspaceLeave::State>()) {}

std::optional<WorkspaceLeave> ImportWorkspaceAdmission::try_shared() {
  std::lock_guard lock(state_->mutex);
  if (state_->exclusive) return std::nullopt;
  ++state_->shared;
  return WorkspaceLeave(state_, false);
}

std::optional<WorkspaceLeave> ImportWorkspaceAdmission::try_exclusive() {
  std::lock_guard lock(state_->mutex);
  // One shared leave is enough to refuse, so readers and an exclusive holder never overlap.
  if (state_->exclusive || state_->shared > 0) return std::nullopt;
  state_->exclusive = true;
  return WorkspaceLeave(state_, true);
}

ImportWorkspaceAdmission& workspace_admission(import_host::HostContext& context) {
  return context.preview_stores.get<ImportWorkspaceAdmission>();
}

}  // namespace tovren::import_preview
