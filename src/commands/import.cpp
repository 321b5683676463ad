// Statement-import commands: acknowledgements and confirm.
#include "commands/import.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "app/application.h"
#include "app/session_services.h"
#include "application/import/host/attempt_shared.h"
#include "application/import/host/host_job.h"
#include "application/import/host/import_host.h"
#include "application/import/preview/preview_calls.h"
#include "application/import/preview/preview_json.h"
#include "commands/import_frame.h"
#include "commands/security_frame.h"

namespace tovren::commands {
namespace {

namespace as = import_host::attempt_state;
using import_commit::CommitOutcome;
using import_commit::TransitionAckArgument;
using import_host::HostContext;

// The codes after which a confirm's attempt takes its earlier state back
// although the host recorded the result: the user simply confirms again.
bool restores_previous_state(std::string_view code) {
  // The match is by exact text. A code that dropped out of this list would send send_confirm_job
  // to give_back_state, which leaves a state the host has recorded in place, so the user could not
  // confirm again from the earlier one.
  return code == "HOST_BUSY" || code == "WORKSPACE_BUSY" || code == "PREVIEW_NOT_FOUND" ||
         code == "ACCOUNT_TRANSITION_REQUIRED";
}

// Accepts the two JSON spellings of the kind, and the name is case-sensitive. "Replace" and
// {"Replace": null} pass, while "replace", {"Replace": 1} and an object with a second key do not.
bool is_replace_kind(const json::Json& kind) {
  if (kind.is_string()) return kind.get_ref<const std::string&>() == "Replace";
  if (kind.is_object() && kind.size() == 1) {
    auto it = kind.find("Replace");
    return it != kind.end() && it->is_null();
  }
  return false;
}

// Reads a JSON number as a signed 64-bit integer only when no value is lost. The number may be
// stored as signed, unsigned or floating: 42 and 42.0 both give 42, while 42.5, a string or a
// boolean gives nullopt.
std::optional<std::int64_t> whole_int64(const json::Json& value) {
  // is_number_integer is also true for unsigned storage, so unsigned values are excluded here and
  // range-checked in the next branch. Without that, 9223372036854775808 would be converted to a
  // signed type that cannot hold it.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<std::uint64_t>();
    if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(unsigned_value);
  }
  if (value.is_number_float()) {
    // The finite, whole and range tests must all come before the cast, because converting a double
    // outside the target range to an integer is undefined behaviour. The upper test uses >= since
    // the largest signed value, 2^63 - 1, has no exact double.
    const double d = value.get<double>();
    // -2^63 is exact in a double; 2^63 is already out of range.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
      return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// Shared by the object and array forms of decode_transition_ack, so both accept the same values.
// For example "Replace", 42.0 and "x" give a Given argument with activation 42 and text "x"; one
// unfit value makes the whole argument Unreadable.
TransitionAckArgument given_ack(const json::Json& kind, const json::Json& head, const json::Json& incoming) {
  TransitionAckArgument unreadable{TransitionAckArgument::Kind::Unreadable, 0, {}};
  if (!is_replace_kind(kind) || !incoming.is_string()) return unreadable;
  const auto activation = whole_int64(head);
  if (!activation) return unreadable;
  return TransitionAckArgument{TransitionAckArgument::Kind::Given, *activation, incoming.get<std::string>()};
}

// The attempt's state goes back from committing to `previous` unless
// another command has changed it meanwhile.
void give_back_state(import_host::AttemptShared& shared, std::uint8_t previous) {
  // Only a state that is still committing is swapped. On a mismatch the exchange writes the state
  // it met into `expected`, which is dropped, so losing the race needs no further handling.
  std::uint8_t expected = as::kCommitting;
  (void)shared.state.compare_exchange_strong(expected, previous, std::memory_order_seq_cst);
}

// After a recorded refusal that lets the user confirm again: the earlier
// state replaces what the host recorded, unless a cancel or close came in
// between.
void restore_state(import_host::AttemptShared& shared, std::uint8_t previous) {
  std::uint8_t now = shared.state.load(std::memory_order_seq_cst);
  // A failed exchange reloads `now`, so the bound is tested again before each retry. The
  // comparison relies on the numeric order of the state constants: kCancelling and the values
  // above it must be the ones a restore may not overwrite.
  while (now < as::kCancelling && !shared.state.compare_exchange_weak(now, previous, std::memory_order_seq_cst)) {
  }
}

// Sends `body` as a job of `entry` and waits for its one reply. `taken`
// tells whether the host thread took the job.
template <typename Reply>
std::expected<Reply, domain::ImportError> exchange(const std::shared_ptr<import_host::AttemptEntry>& entry,
                                                   import_host::HostJobBody<Reply> body, bool& taken) {
  // Cleared first so that each early return below reports the job as not taken. Callers need this
  // because an error code alone does not tell whether the job could have run.
  taken = false;
  auto header = import_host::job_header_for(*entry);
  if (!header) return std::unexpected(std::move(header.error()));
  auto reply = import_host::make_reply_channel<import_host::HostJobReply<Reply>>();
  auto sent = import_host::send_host_job(
      *entry, std::make_unique<import_host::ReplyingJob<Reply>>(std::move(*header), import_host::JobPreamble::Base,
                                                                 std::move(reply.sender), std::move(body)));
  if (!sent) return std::unexpected(std::move(sent.error()));
  // From here on the job may have run, whatever error is returned afterwards. send_confirm_job
  // relies on this when it decides between giving the state back and marking the outcome unknown.
  taken = true;
  // Blocks the calling thread until the host replies. An empty optional means that no reply will
  // come, which is different from a reply that itself carries an error.
  std::optional<import_host::HostJobReply<Reply>> answer = reply.receiver.receive();
  if (!answer) return std::unexpected(import_code("HOST_UNAVAILABLE"));
  // Checked after the reply, because the epochs may have moved apart while this thread was
  // waiting. The answer is then withheld even if the job succeeded.
  if (!entry->epochs_agree()) return std::unexpected(import_host::workspace_locked_error());
  return std::move(*answer);
}

// Gives null when the application, its session services or the gate service is absent.
// import_confirm passes that null on unchanged, so the job body has to expect it.
std::shared_ptr<app::WorkspaceAccessGate> access_gate_of(const ImportSession& session) {
  const std::shared_ptr<app::SessionServices> services = session.app ? session.app->session_services() : nullptr;
  return services ? services->service<app::WorkspaceAccessGate>() : nullptr;
}

// Holds its own copies of both handles, so they can move into the work closure and stay valid
// after the request has been moved away.
struct PreviewArguments {
  std::string attempt;
  std::string preview;
};

// The attempt handle is read first and a failure stops there, so at most one argument is found
// wanting per request. Callers just return on nullopt and send no reply of their own.
std::optional<PreviewArguments> preview_arguments(app::CommandRequest& request) {
  auto attempt = required_text(request, "attemptHandle");
  if (!attempt) return std::nullopt;
  auto preview = required_text(request, "previewHandle");
  if (!preview) return std::nullopt;
  return PreviewArguments{std::move(*attempt), std::move(*preview)};
}

ImportReply ack_reply(std::expected<import_preview::AckState, domain::ImportError> state) {
  if (!state) return std::unexpected(std::move(state.error()));
  return import_preview::ack_state_json(*state);
}

}  // namespace

TransitionAckArgument decode_transition_ack(const json::Json* value) {
  // A missing key and an explicit null both give the default argument, which stays distinct from
  // Unreadable: leaving the acknowledgement out is not the same as sending a malformed one.
  if (value == nullptr || value->is_null()) return TransitionAckArgument{};
  const TransitionAckArgument unreadable{TransitionAckArgument::Kind::Unreadable, 0, {}};
  if (value->is_array()) {
    // The size must be tested before indexing, since operator[] on a const JSON array does not
    // check its bounds.
    if (value->size() != 3) return unreadable;
    return given_ack((*value)[0], (*value)[1], (*value)[2]);
  }
  // Three members here plus the three successful lookups below prove that the object has exactly
  // the expected keys. With one key misspelt the size still fits but a lookup fails; with a fourth
  // key the size fails.
  if (!value->is_object() || value->size() != 3) return unreadable;
  auto kind = value->find("kind");
  auto head = value->find("head_activation_id");
  auto incoming = value->find("incoming_raw_d");
  if (kind == value->end() || head == value->end() || incoming == value->end()) return unreadable;
  return given_ack(*kind, *head, *incoming);
}

json::Json commit_outcome_json(const CommitOutcome& outcome) {
  const import_commit::EngineOutcome& engine = outcome.engine;
  json::Json reply = json::Json::object();
  // The restoration key is left out altogether when the engine reports none, whereas a missing
  // batch_id inside it is written as null. Readers of the reply have to handle both forms.
  if (engine.restoration) {
    json::Json restoration = json::Json::object();
    restoration["policy"] = engine.restoration->policy;
    restoration["restored_count"] = engine.restoration->restored_count;
    restoration["batch_id"] = engine.restoration->batch_id ? json::Json(*engine.restoration->batch_id) : json::Json(nullptr);
    reply["restoration"] = std::move(restoration);
  }
  // Clamps before the cast, because a negative count would wrap to a huge unsigned number: -1 is
  // reported as 0 and not as 18446744073709551615.
  const auto count = [](std::int64_t value) { return static_cast<std::uint64_t>(value < 0 ? 0 : value); };
  json::Json counts = json::Json::object();
  counts["records_read"] = count(engine.records_read);
  counts["new_transactions"] = count(engine.new_transactions);
  counts["duplicate_records"] = count(engine.duplicate_records);
  counts["in_file_duplicates"] = count(engine.in_file_duplicates);
  counts["empty_rows"] = count(engine.empty_rows);
  counts["collision_records"] = 0;
  counts["invalid_records"] = 0;
  reply["counts"] = std::move(counts);
  reply["committed_at"] = engine.committed_at;
  reply["cleanup_pending"] = outcome.cleanup_pending;
  return reply;
}

// Resolves the two handles to an entry on the calling thread, then reads the state in a job on the
// import host. A handle that does not resolve returns its error before any job is made.
std::expected<import_preview::AckState, domain::ImportError> attempt_ack_state(import_host::ImportHost& host,
                                                                              std::string_view attempt_handle,
                                                                              std::string_view preview_handle) {
  auto entry = import_preview::resolve_sealed_preview(host, attempt_handle, preview_handle);
  if (!entry) return std::unexpected(std::move(entry.error()));
  return import_host::call_import_host<import_preview::AckState>(
      *entry, import_host::JobPreamble::Base,
      [](HostContext& context) { return import_preview::ack_state_host_job(context); });
}

std::expected<import_preview::AckState, domain::ImportError> acknowledge_attempt(import_host::ImportHost& host,
                                                                                std::string_view attempt_handle,
                                                                                std::string_view preview_handle,
                                                                                domain::FindingCode code) {
  auto entry = import_preview::resolve_sealed_preview(host, attempt_handle, preview_handle);
  if (!entry) return std::unexpected(std::move(entry.error()));
  // Takes the same route as attempt_ack_state, but the job also stages `code`, which is captured
  // by value so that the closure holds no reference to this frame.
  return import_host::call_import_host<import_preview::AckState>(
      *entry, import_host::JobPreamble::Base,
      [code](HostContext& context) { return import_preview::acknowledge_host_job(context, code); });
}

// Works in three stages: claim the attempt by swapping its state to committing, run the commit as
// a host job, then settle the state if the job failed. `previous` carries the claimed state from
// the first stage to the last.
std::expected<CommitOutcome, domain::ImportError> send_confirm_job(import_host::ImportHost& host,
                                                                   std::shared_ptr<app::WorkspaceAccessGate> access,
                                                                   std::string_view attempt_handle,
                                                                   std::string_view preview_handle,
                                                                   const TransitionAckArgument& ack,
                                                                   r5::WriteOptions write_options) {
  // 1.
  auto resolved = import_preview::resolve_sealed_preview(host, attempt_handle, preview_handle);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  const std::shared_ptr<import_host::AttemptEntry> entry = std::move(*resolved);
  import_host::AttemptShared& shared = *entry->shared;
  // 3.
  std::uint8_t previous = shared.state.load(std::memory_order_seq_cst);
  // Of two confirms that both read preview, one wins the swap and leaves the loop. The other finds
  // its `previous` reloaded as committing, goes round again and answers COMMIT_IN_PROGRESS, so a
  // single claim cannot start two commits.
  for (;;) {
    if (previous == as::kPreview || previous == as::kAcknowledged || previous == as::kRolledBack) {
      // Runs before the swap, so this step is done by the time another thread can see the
      // committing state. It runs again on each retry, including after a spurious failure of the
      // weak exchange.
      import_host::begin_commit_progress(shared);
      if (shared.state.compare_exchange_weak(previous, as::kCommitting, std::memory_order_seq_cst)) break;
      continue;  // `previous` holds the state met; decide again
    }
    switch (previous) {
      case as::kCommitting: return std::unexpected(import_code("COMMIT_IN_PROGRESS"));
      case as::kCommitted: {
        // 6. The kept outcome again; no state changes.
        bool taken = false;
        // `taken` is only there to satisfy the signature. A replay that gets no answer returns its
        // error and leaves the attempt committed, since nothing was claimed that would need giving
        // back.
        return exchange<CommitOutcome>(
            entry, [](HostContext& context) { return import_commit::replay_commit_outcome(context); }, taken);
      }
      case as::kStale: return std::unexpected(import_code("STALE_PREVIEW"));
      case as::kUnknown: return std::unexpected(import_code("COMMIT_OUTCOME_UNKNOWN"));
      default: return std::unexpected(import_code("NOT_SEALED"));
    }
  }
  // 4.
  import_commit::ConfirmJobInput input{std::string(attempt_handle), ack, std::move(access), std::move(write_options)};
  bool taken = false;
  std::expected<CommitOutcome, domain::ImportError> result = exchange<CommitOutcome>(
      entry,
      [input = std::move(input)](HostContext& context) mutable {
        return import_commit::confirm_host_job(context, std::move(input));
      },
      taken);
  // 5.
  if (result) return result;
  // A reference into `result`, which therefore must not be moved or reassigned before the branches
  // below have finished with it.
  const std::string& code = result.error().code;
  if (taken && code == "HOST_UNAVAILABLE") {
    // The job was taken and never answered: whether its commit ran is not
    // known here. Unless the host recorded a result first, the attempt's
    // outcome is in doubt.
    std::uint8_t expected = as::kCommitting;
    (void)shared.state.compare_exchange_strong(expected, as::kUnknown, std::memory_order_seq_cst);
  } else if (restores_previous_state(code)) {
    // The stronger restore is needed here because the host may already have replaced committing
    // with a recorded result, and give_back_state would then do nothing.
    restore_state(shared, previous);
  } else {
    // A refusal before the commit was called records nothing: the attempt
    // is still committing and takes its earlier state back.
    give_back_state(shared, previous);
  }
  return result;
}

void import_ack_state(app::CommandRequest request) {
  auto session = open_import_session(request);
  if (!session) return;
  // The handles are copied out before the request is moved into the frame below. Swapping the two
  // steps would read from a moved-from request.
  auto args = preview_arguments(request);
  if (!args) return;
  run_import_blocking(std::move(request), std::move(*session), [args = std::move(*args)](const ImportSession& s) {
    return ack_reply(attempt_ack_state(*s.host, args.attempt, args.preview));
  });
}

void import_acknowledge(app::CommandRequest request) {
  auto session = open_import_session(request);
  if (!session) return;
  auto args = preview_arguments(request);
  if (!args) return;
  // Stays empty when the arguments are no object, the key is absent or the value does not decode,
  // so all three cases end in the same rejection.
  std::optional<domain::FindingCode> code;
  if (const json::Json& all = request.args(); all.is_object()) {
    if (auto it = all.find("code"); it != all.end()) {
      if (auto decoded = domain::deserialize_finding_code(*it)) code = *decoded;
    }
  }
  if (!code) {
    reject_argument(request, "code");
    return;
  }
  run_import_blocking(std::move(request), std::move(*session),
                      [args = std::move(*args), code = *code](const ImportSession& s) {
                        return ack_reply(acknowledge_attempt(*s.host, args.attempt, args.preview, code));
                      });
}

void import_confirm(app::CommandRequest request) {
  auto session = open_import_session(request);
  if (!session) return;
  auto args = preview_arguments(request);
  if (!args) return;
  const json::Json& all = request.args();
  // Null stands for a missing key. Otherwise it points into the request's own JSON, so decoding
  // has to finish before the request is moved; `ack` then owns its text.
  const json::Json* value = nullptr;
  if (all.is_object()) {
    if (auto it = all.find("accountTransitionAck"); it != all.end()) value = &*it;
  }
  TransitionAckArgument ack = decode_transition_ack(value);
  run_import_blocking(std::move(request), std::move(*session),
                      [args = std::move(*args), ack = std::move(ack)](const ImportSession& s) -> ImportReply {
                        // No write options are passed, so the command uses the defaults. The
                        // access gate is looked up when the work runs, not when the request
                        // arrives.
                        auto outcome = send_confirm_job(*s.host, access_gate_of(s), args.attempt, args.preview, ack);
                        if (!outcome) return std::unexpected(std::move(outcome.error()));
                        return commit_outcome_json(*outcome);
                      });
}

}  // namespace tovren::commands
