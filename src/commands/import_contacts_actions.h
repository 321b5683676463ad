// Contact-import commands that act on an attempt: the summary, the confirm,
// the restoration options and the restoration choice.
//
// The summary and the confirm read `attemptHandle` and `previewHandle` key by
// key (a missing or mistyped one answers the shell's argument text). The two
// restoration commands read their whole argument as one record, an object of
// exactly their keys or an array of the values in key order, every value a
// string; anything else answers CONTACT_RESTORATION_CHOICE_INVALID, and an
// attempt handle that is not 48 characters of 0-9 and a-f answers
// ATTEMPT_NOT_FOUND without a lookup.
//
// Each body takes the whole request and answers it exactly once.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_request.h"
#include "application/import/commit/commit_host_jobs.h"
#include "base/json.h"
#include "domain/staging/restoration_options.h"

namespace tovren::commands {

void import_contacts_choose_restoration(app::CommandRequest request);
void import_contacts_confirm(app::CommandRequest request);
void import_contacts_restoration_options(app::CommandRequest request);
void import_contacts_summary(app::CommandRequest request);

// The values of the restoration commands' record, in the order of `keys`;
// nothing when the argument has another shape.
std::optional<std::vector<std::string>> read_restoration_record(const json::Json& args,
                                                                std::span<const std::string_view> keys);
// "RestoreAll" and "KeepRemoved", compared byte for byte.
std::optional<domain::staging::RestorationPolicy> restoration_choice_policy(std::string_view choice);

// {"restoration":{"policy","restored_count","batch_id"},"counts":{...},
//  "committed_at","cleanup_pending"}.
json::Json contacts_commit_outcome_json(const import_commit::ContactsConfirmReply& outcome);
// {"candidate_count","earliest_import_id","revision","choice_required",
//  "restore_all_within_limit","keep_removed_within_limit"}.
json::Json restoration_options_json(const domain::staging::RestorationOptions& options);

}  // namespace tovren::commands
