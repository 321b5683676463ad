// The confirm's state move, its choice of job and the set-back.
#include "application/import/commit/contacts_confirm_call.h"

#include "application/import/host/attempt_shared.h"

namespace tovren::import_commit {
namespace {

namespace as = import_host::attempt_state;
using domain::ImportError;

// The code is kept while the text looked up for it is replaced by the general import message, so a
// caller has to tell these refusals apart by code.
ImportError confirm_refusal(std::string_view code) {
  ImportError error = domain::user_message_for_code(code);
  error.message = std::string(domain::kDefaultImportMessage);
  return error;
}

}  // namespace

bool commit_did_not_start(std::string_view code) {
  return code == "HOST_BUSY" || code == "WORKSPACE_BUSY" || code == "PREVIEW_NOT_FOUND" ||
         code == "ACCOUNT_TRANSITION_REQUIRED";
}

bool set_back_attempt_state(import_host::AttemptShared& shared, std::uint8_t earlier) {
  std::uint8_t current = shared.state.load(std::memory_order_seq_cst);
  while (current < as::kCancelling) {
    // A failed exchange loads the present value into `current`, and the loop condition judges it
    // anew. If 4 becomes 9 in between, the loop ends and the cancel stays.
    if (shared.state.compare_exchange_weak(current, earlier, std::memory_order_seq_cst)) return true;
  }
  return false;
}

std::expected<ContactsConfirmReply, ImportError> confirm_resolved_contacts(
    const std::shared_ptr<import_host::AttemptEntry>& entry) {
  import_host::AttemptShared& shared = *entry->shared;
  // 3.
  std::uint8_t state = shared.state.load(std::memory_order_seq_cst);
  for (;;) {
    switch (state) {
      case as::kPreview:
      case as::kAcknowledged:
      case as::kRolledBack: break;
      case as::kCommitted: return contacts_commit_outcome(entry);  // 5.
      case as::kCommitting: return std::unexpected(confirm_refusal("COMMIT_IN_PROGRESS"));
      case as::kStale: return std::unexpected(confirm_refusal("STALE_PREVIEW"));
      case as::kUnknown: return std::unexpected(confirm_refusal("COMMIT_OUTCOME_UNKNOWN"));
      default: return std::unexpected(confirm_refusal("NOT_SEALED"));
    }
    // A lost exchange reloads `state` and decides again.
    import_host::begin_commit_progress(shared);
    // A successful exchange leaves `state` at the value it replaced, which the set-back below
    // needs: an acknowledged attempt (3) refused with HOST_BUSY returns to 3, not to 2.
    if (shared.state.compare_exchange_weak(state, as::kCommitting, std::memory_order_seq_cst)) break;
  }
  // 4.
  auto answer = confirm_contacts_import(entry);
  // The answer of the set-back is dropped on purpose: if a cancel came first, its state stands and
  // the refusal is still what the caller gets.
  if (!answer && commit_did_not_start(answer.error().code)) (void)set_back_attempt_state(shared, state);
  return answer;
}

}  // namespace tovren::import_commit
