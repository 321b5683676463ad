// The frame of the contact preview commands on the host side: the host call
// (a cursor handle longer than 48 bytes is refused before the attempt is
// looked up; then resolve_sealed_preview; then the job is sent and its one
// reply awaited), and the opening checks every contact job makes on the
// host thread after the base preamble (session epoch, closed attempt,
// preview handle):
//   4. jobs that read the workspace take a shared leave of the workspace
//      admission, without waiting (refused: WORKSPACE_BUSY), held until the
//      job's answer is built;
//   5. the source has been identified (else NOT_SEALED);
//   6. the source is a contact file (else PREVIEW_UNAVAILABLE).
// The job body then takes the scratch connection with PreviewScratch: the
// staging record's lock with its state and seal checks, held for the body's
// whole work. The reply gate of the host job (the closing check) follows
// whatever the body answered.
//
// Threads: the host call on a blocking-pool thread; the job on the
// attempt's import host thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "application/import/host/host_job.h"
#include "application/import/preview/contact_workspace_admission.h"
#include "application/import/preview/contact_workspace_read.h"
#include "application/import/preview/preview_access.h"
#include "application/import/preview/preview_calls.h"

namespace tovren::import_preview {

// Whether a job reads the workspace (and so takes the admission first).
enum class ContactJobReads : std::uint8_t { ScratchOnly, Workspace };

// What the body of a contact job is given: the host context and, for a job
// that reads the workspace, its admission leave (held until the job ends).
struct ContactJob {
  HostContext& context;
  std::optional<WorkspaceLeave> leave;
  // The workspace read of the job (preview_workspace_read over the
  // session's lease in production).
  WorkspaceReader read_workspace;
};

// Steps 5 and 6 of the opening checks.
PreviewResult<void> check_contact_source(const HostContext& context);

// The host-call check of a cursor handle: CURSOR_NOT_FOUND when it is longer
// than 48 bytes.
PreviewResult<void> check_cursor_length(const std::optional<std::string>& cursor_handle);

// The scratch connection of a contact job: the staged-data and seal checks
// under the staging record's lock (kept until the object ends), then
// INTERNAL_ERROR when the record holds no open scratch connection and
// PREVIEW_UNAVAILABLE when the connection carries an unusable mark.
class PreviewScratch {
 public:
  explicit PreviewScratch(HostContext& context) : preview_(context) {}
  PreviewResult<sqlite::Connection*> open() {
    if (auto opened = preview_.open(); !opened) return std::unexpected(std::move(opened.error()));
    std::optional<staging::ScratchDb>& db = preview_.record().scratch();
    if (!db || db->connection() == nullptr) {
      preview_.release();
      return std::unexpected(preview_error("INTERNAL_ERROR"));
    }
    return preview_.require_scratch();
  }
  StagedPreview& preview() { return preview_; }

 private:
  StagedPreview preview_;
};

// The host call of a contact preview command. `body` is
// PreviewResult<Reply>(ContactJob&); it runs only after the opening checks.
template <typename Reply, typename Body>
PreviewResult<Reply> call_contact_host(const PreviewTarget& target, ContactJobReads reads, Body body) {
  auto entry = resolve_sealed_preview(target.host, target.attempt_handle, target.preview_handle);
  if (!entry) return std::unexpected(std::move(entry.error()));
  return import_host::call_import_host<Reply>(
      *entry, import_host::JobPreamble::Base,
      import_host::HostJobBody<Reply>(
          [reads, body = std::move(body)](HostContext& context) mutable -> PreviewResult<Reply> {
            ContactJob job{context, std::nullopt, session_workspace_reader(context)};
            if (reads == ContactJobReads::Workspace) {
              std::optional<WorkspaceLeave> leave = workspace_admission(context).try_shared();
              if (!leave) return std::unexpected(domain::user_message_for_code("WORKSPACE_BUSY"));
              job.leave.emplace(std::move(*leave));
            }
            if (auto source = check_contact_source(context); !source) return std::unexpected(std::move(source.error()));
            PreviewResult<Reply> answer = body(job);
            job.leave.reset();
            return answer;
          }));
}

// The same with the host-call cursor check first.
template <typename Reply, typename Body>
PreviewResult<Reply> call_contact_page_host(const PreviewTarget& target, const std::optional<std::string>& cursor_handle,
                                            ContactJobReads reads, Body body) {
  if (auto length = check_cursor_length(cursor_handle); !length) return std::unexpected(std::move(length.error()));
  return call_contact_host<Reply>(target, reads, std::move(body));
}

}  // namespace tovren::import_preview
