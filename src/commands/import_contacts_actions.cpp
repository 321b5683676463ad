// Contact-import commands that act on an attempt: the summary, the confirm,
// the restoration options and the restoration choice.
#include "commands/import_contacts_actions.h"

#include <nlohmann/json.hpp>

#include "application/import/commit/contacts_confirm_call.h"
#include "application/import/host/restoration_choice.h"
#include "application/import/preview/preview_calls.h"
#include "application/import/preview/contact_workspace_admission.h"
#include "application/import/preview/contacts_summary.h"
#include "application/import/preview/import_reply_records.h"
#include "commands/import_preview_args.h"

namespace tovren::commands {
namespace {

using domain::staging::RestorationPolicy;

// The shared leave of the attempt's workspace admission, for the
// restoration jobs that read the workspace.
import_host::WorkspaceAdmit admission_leave() {
  // A null pointer tells the host job that no leave was given. Otherwise the leave travels as
  // shared_ptr<void>, which hides its type from the host code yet still destroys the
  // WorkspaceLeave when the last copy is dropped.
  return [](import_host::HostContext& context) -> std::shared_ptr<void> {
    auto leave = import_preview::workspace_admission(context).try_shared();
    if (!leave) return nullptr;
    return std::make_shared<import_preview::WorkspaceLeave>(std::move(*leave));
  };
}

// Shared by two refusals: a record of the wrong shape, and a choice word that names no policy.
domain::ImportError choice_invalid() { return import_code("CONTACT_RESTORATION_CHOICE_INVALID"); }

// An attempt handle the restoration commands look up: 48 characters of 0-9
// and a-f.
bool is_handle_text(std::string_view text) {
  // The length is tested first, then each character. Capital hex digits are refused too, so 48
  // characters with one 'A' among them fail.
  if (text.size() != 48) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Answers the request with `error` through the frame's post-check.
void answer_error(app::CommandRequest request, const ImportSession& session, domain::ImportError error) {
  // The session is taken by reference because the callers refuse before they have moved it into
  // the blocking run.
  answer_import(request, session, std::unexpected(std::move(error)));
}

}  // namespace

// A confirm without a restoration still writes the `restoration` member, with the policy "None"
// and the other fields as a fresh RestorationResult has them.
json::Json contacts_commit_outcome_json(const import_commit::ContactsConfirmReply& outcome) {
  import_preview::RestorationResult restoration;
  if (outcome.restoration) {
    restoration.policy = outcome.restoration->policy;
    restoration.restored_count = outcome.restoration->restored_count;
    restoration.batch_id = outcome.restoration->batch_id;
  } else {
    restoration.policy = "None";
  }
  // Negative counts are raised to 0 before the cast: -1 becomes 0, where a bare cast to unsigned
  // would give 18446744073709551615.
  const auto count = [](std::int64_t value) { return static_cast<std::uint64_t>(value < 0 ? 0 : value); };
  json::Json out = json::Json::object();
  out["restoration"] = import_preview::restoration_result_json(restoration);
  import_preview::serialize_counts_field(
      out, import_preview::ContactsCounts{count(outcome.records_read), count(outcome.new_cards),
                                          count(outcome.duplicate_cards), count(outcome.empty_cards),
                                          count(outcome.invalid_cards)});
  out["committed_at"] = outcome.committed_at;
  out["cleanup_pending"] = outcome.cleanup_pending;
  return out;
}

// Every member is written each time. A missing earliest import id becomes null instead of being
// left out, and a negative candidate count becomes 0.
json::Json restoration_options_json(const domain::staging::RestorationOptions& options) {
  json::Json out = json::Json::object();
  out["candidate_count"] = static_cast<std::uint64_t>(options.candidate_count < 0 ? 0 : options.candidate_count);
  out["earliest_import_id"] = options.earliest_import_id ? json::Json(*options.earliest_import_id) : json::Json(nullptr);
  out["revision"] = options.revision;
  out["choice_required"] = options.choice_required;
  out["restore_all_within_limit"] = options.restore_all_within_limit;
  out["keep_removed_within_limit"] = options.keep_removed_within_limit;
  return out;
}

// Accepts one record in two shapes. With the keys attemptHandle and choice, both
// {"choice":"KeepRemoved","attemptHandle":h} and [h,"KeepRemoved"] give h, then "KeepRemoved"; [h]
// alone, or an object with a third member, gives nothing.
std::optional<std::vector<std::string>> read_restoration_record(const json::Json& args,
                                                                std::span<const std::string_view> keys) {
  std::vector<std::string> values;
  if (args.is_object()) {
    // With equal sizes and each key found below, no unknown member can remain, so extra members
    // are refused without being searched for.
    if (args.size() != keys.size()) return std::nullopt;
    for (std::string_view key : keys) {
      auto it = args.find(std::string(key));
      if (it == args.end() || !it->is_string()) return std::nullopt;
      values.push_back(it->get<std::string>());
    }
    return values;
  }
  if (args.is_array()) {
    if (args.size() != keys.size()) return std::nullopt;
    for (const json::Json& value : args) {
      if (!value.is_string()) return std::nullopt;
      values.push_back(value.get<std::string>());
    }
    return values;
  }
  // Null, a bare string, a number or a boolean is no record.
  return std::nullopt;
}

// Nothing is folded or trimmed: "restoreall" yields no policy, which the caller answers as an
// invalid choice.
std::optional<RestorationPolicy> restoration_choice_policy(std::string_view choice) {
  if (choice == "RestoreAll") return RestorationPolicy::RestoreAll;
  if (choice == "KeepRemoved") return RestorationPolicy::KeepRemoved;
  return std::nullopt;
}

// Unlike the contact queries, this call returns a typed summary, so the conversion to JSON is
// passed along as the last argument.
void import_contacts_summary(app::CommandRequest request) {
  auto command = open_preview_command(request);
  if (!command) return;
  run_preview_query<import_preview::ContactsPreviewSummary>(
      std::move(request), std::move(*command),
      [](const import_preview::PreviewTarget& t) { return import_preview::call_contacts_summary(t); },
      &import_preview::contacts_preview_summary_json);
}

void import_contacts_confirm(app::CommandRequest request) {
  auto command = open_preview_command(request);
  if (!command) return;
  // The handles are moved out of the command first and its session only in the later call, so the
  // work owns its texts and no member is used after its move.
  ImportWork work = [attempt = std::move(command->attempt_handle),
                     preview = std::move(command->preview_handle)](const ImportSession& session) -> ImportReply {
    // The confirm takes the resolved entry, not the handles, so a pair that does not resolve to a
    // sealed preview ends here with nothing confirmed.
    auto entry = import_preview::resolve_sealed_preview(*session.host, attempt, preview);
    if (!entry) return std::unexpected(std::move(entry.error()));
    auto outcome = import_commit::confirm_resolved_contacts(*entry);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return contacts_commit_outcome_json(*outcome);
  };
  run_import_blocking(std::move(request), std::move(command->session), std::move(work));
}

// Opens just the session, since open_preview_command would read the handles key by key and this
// argument has to be judged as one record.
void import_contacts_restoration_options(app::CommandRequest request) {
  auto session = open_import_session(request);
  if (!session) return;
  static constexpr std::string_view kKeys[] = {"attemptHandle"};
  auto values = read_restoration_record(request.args(), kKeys);
  if (!values) return answer_error(std::move(request), *session, choice_invalid());
  // Index 0 exists because a returned record has exactly as many values as keys.
  if (!is_handle_text((*values)[0])) return answer_error(std::move(request), *session, import_code("ATTEMPT_NOT_FOUND"));
  ImportWork work = [attempt = std::move((*values)[0])](const ImportSession& s) -> ImportReply {
    auto options = import_host::call_restoration_options(*s.host, attempt, admission_leave());
    if (!options) return std::unexpected(std::move(options.error()));
    return restoration_options_json(*options);
  };
  run_import_blocking(std::move(request), std::move(*session), std::move(work));
}

// The checks run in a fixed order: shape of the record, form of the handle, then the choice word.
// ["xyz","nope"] therefore answers ATTEMPT_NOT_FOUND, not the invalid choice.
void import_contacts_choose_restoration(app::CommandRequest request) {
  auto session = open_import_session(request);
  if (!session) return;
  static constexpr std::string_view kKeys[] = {"attemptHandle", "choice"};
  auto values = read_restoration_record(request.args(), kKeys);
  if (!values) return answer_error(std::move(request), *session, choice_invalid());
  if (!is_handle_text((*values)[0])) return answer_error(std::move(request), *session, import_code("ATTEMPT_NOT_FOUND"));
  const std::optional<RestorationPolicy> policy = restoration_choice_policy((*values)[1]);
  if (!policy) return answer_error(std::move(request), *session, choice_invalid());
  // The choice is captured as a policy, so an unknown word is refused before any blocking work
  // starts.
  ImportWork work = [attempt = std::move((*values)[0]), policy = *policy](const ImportSession& s) -> ImportReply {
    auto handle = import_host::call_choose_restoration(*s.host, attempt, policy, admission_leave());
    if (!handle) return std::unexpected(std::move(handle.error()));
    json::Json reply = json::Json::object();
    // The handle given back by the choice is the reply's only member.
    reply["preview_handle"] = std::move(*handle);
    return reply;
  };
  run_import_blocking(std::move(request), std::move(*session), std::move(work));
}

}  // namespace tovren::commands
