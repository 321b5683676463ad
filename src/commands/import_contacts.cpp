// Contact-import commands that read a sealed contact preview: the card
// detail, the card list and search, a card's phones and properties, the
// holders of a key, the shared keys, and the conflict and transition
// summaries. Each decodes its arguments in order (the two handles first), runs
// its job on the attempt's import host thread through the contact frame and
// answers the job's reply object.
#include "commands/import_contacts.h"

#include <nlohmann/json.hpp>

#include "application/import/preview/contact_cards.h"
#include "application/import/preview/contact_keys.h"
#include "commands/import_preview_args.h"
#include "commands/security_frame.h"

namespace tovren::commands {
namespace {

namespace ip = import_preview;
using ip::ContactJobReads;
using Cursor = std::optional<std::string>;

// The contact jobs already build the reply as JSON, so the conversion step that run_preview_query
// asks for hands it through unchanged.
json::Json same(const json::Json& reply) { return reply; }

// Runs `job` (ip::PreviewResult<json::Json>(ip::ContactJob&)) behind the
// host call, the cursor length check first when the command pages.
template <typename Job>
void run_contact_query(app::CommandRequest request, PreviewCommand command, ContactJobReads reads,
                       std::optional<std::optional<std::string>> cursor, Job job) {
  // The outer optional of `cursor` tells whether the command pages at all, the inner one whether
  // the caller sent a cursor. The card detail passes nullopt and takes the plain host call; the
  // first page of a list passes a filled outer optional with an empty inner one and takes the page
  // call.
  run_preview_query<json::Json>(
      std::move(request), std::move(command),
      [reads, cursor = std::move(cursor), job = std::move(job)](const ip::PreviewTarget& target) mutable {
        // The job is moved out of the capture, which is why the lambda is mutable and why it can
        // serve one call only.
        if (cursor) return ip::call_contact_page_host<json::Json>(target, *cursor, reads, std::move(job));
        return ip::call_contact_host<json::Json>(target, reads, std::move(job));
      },
      &same);
}

// Decodes the cursor handle, the last argument of every paged command, and
// runs `job(contact_job, cursor)` behind the host call.
template <typename Job>
void run_paged_query(app::CommandRequest request, PreviewCommand command, ContactJobReads reads, Job job) {
  // Decoded after the command's own arguments, so a bad ordinal or query is answered before a bad
  // cursor. The test is for a failed decode; a cursor that was left out passes as an empty one.
  auto cursor = optional_text(request, "cursorHandle");
  if (!cursor) return;
  // The cursor is needed twice, for the length check and inside the job. Both uses copy it,
  // because the evaluation order of arguments in one call is not fixed and a move in one could
  // empty the other.
  run_contact_query(std::move(request), std::move(command), reads, *cursor,
                    [cursor = *cursor, job = std::move(job)](ip::ContactJob& contact_job) {
                      return job(contact_job, cursor);
                    });
}

}  // namespace

// The one command here that does not page, so it calls run_contact_query directly and no cursor
// argument is read.
void import_contacts_card(app::CommandRequest request) {
  auto command = open_preview_command(request);
  if (!command) return;
  auto ordinal = decode_u32_argument(request.args(), "cardOrdinal");
  // The rejection needs the request, so every argument must be decoded before the request is moved
  // into the query.
  if (!ordinal) return reject_import_argument(request, "cardOrdinal");
  run_contact_query(std::move(request), std::move(*command), ContactJobReads::Workspace, std::nullopt,
                    [ordinal = *ordinal](ip::ContactJob& job) { return ip::run_card_job(job, ordinal); });
}

// Declared ScratchOnly, unlike the card detail, which takes the same ordinal but declares
// Workspace. The value has to match what the job reads, so check it when a job changes.
void import_contacts_card_phones(app::CommandRequest request) {
  auto command = open_preview_command(request);
  if (!command) return;
  auto ordinal = decode_u32_argument(request.args(), "cardOrdinal");
  if (!ordinal) return reject_import_argument(request, "cardOrdinal");
  run_paged_query(std::move(request), std::move(*command), ContactJobReads::ScratchOnly,
                  [ordinal = *ordinal](ip::ContactJob& job, const Cursor& cursor) {
                    return ip::run_card_phones_job(job, ordinal, cursor);
                  });
}

// Follows the same path as the phones: ordinal, then cursor, then a ScratchOnly job.
void import_contacts_card_properties(app::CommandRequest request) {
  auto command = open_preview_command(request);
  if (!command) return;
  auto ordinal = decode_u32_argument(request.args(), "cardOrdinal");
  if (!ordinal) return reject_import_argument(request, "cardOrdinal");
  run_paged_query(std::move(request), std::move(*command), ContactJobReads::ScratchOnly,
                  [ordinal = *ordinal](ip::ContactJob& job, const Cursor& cursor) {
                    return ip::run_card_properties_job(job, ordinal, cursor);
                  });
}

// The classification may be left out; the early return is for one that fails to decode. Its value
// is not checked here but handed to the job as it came.
void import_contacts_cards(app::CommandRequest request) {
  auto command = open_preview_command(request);
  if (!command) return;
  auto classification = optional_text(request, "classification");
  if (!classification) return;
  run_paged_query(std::move(request), std::move(*command), ContactJobReads::Workspace,
                  [classification = *classification](ip::ContactJob& job, const Cursor& cursor) {
                    return ip::run_cards_job(job, classification, cursor);
                  });
}

// `query` is decoded before `sort`, so a request with both missing is answered for `query`.
// Neither text is examined here; the job receives them as sent.
void import_contacts_search(app::CommandRequest request) {
  auto command = open_preview_command(request);
  if (!command) return;
  auto query = required_text(request, "query");
  if (!query) return;
  auto sort = required_text(request, "sort");
  if (!sort) return;
  run_paged_query(std::move(request), std::move(*command), ContactJobReads::Workspace,
                  [query = *query, sort = *sort](ip::ContactJob& job, const Cursor& cursor) {
                    return ip::run_search_job(job, query, sort, cursor);
                  });
}

// The key goes to the job as sent, with no check of its form at this level.
void import_contacts_key_holders(app::CommandRequest request) {
  auto command = open_preview_command(request);
  if (!command) return;
  auto key = required_text(request, "key");
  if (!key) return;
  run_paged_query(std::move(request), std::move(*command), ContactJobReads::Workspace,
                  [key = *key](ip::ContactJob& job, const Cursor& cursor) {
                    return ip::run_key_holders_job(job, key, cursor);
                  });
}

// Here `section` is required, unlike the optional classification of the card list.
void import_contacts_shared_keys(app::CommandRequest request) {
  auto command = open_preview_command(request);
  if (!command) return;
  auto section = required_text(request, "section");
  if (!section) return;
  run_paged_query(std::move(request), std::move(*command), ContactJobReads::ScratchOnly,
                  [section = *section](ip::ContactJob& job, const Cursor& cursor) {
                    return ip::run_shared_keys_job(job, section, cursor);
                  });
}

// Has no argument of its own: after the two handles only the cursor is decoded.
void import_contacts_cf20(app::CommandRequest request) {
  auto command = open_preview_command(request);
  if (!command) return;
  run_paged_query(std::move(request), std::move(*command), ContactJobReads::ScratchOnly,
                  [](ip::ContactJob& job, const Cursor& cursor) { return ip::run_cf20_job(job, cursor); });
}

// Differs from the command above in its job and in declaring Workspace reads.
void import_contacts_mat20(app::CommandRequest request) {
  auto command = open_preview_command(request);
  if (!command) return;
  run_paged_query(std::move(request), std::move(*command), ContactJobReads::Workspace,
                  [](ip::ContactJob& job, const Cursor& cursor) { return ip::run_mat20_job(job, cursor); });
}

}  // namespace tovren::commands
