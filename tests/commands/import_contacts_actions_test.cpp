// The acting host calls of a contact import on a real session: the confirm
// commits a sealed contact file once and replays its outcome, refuses the
// states that cannot commit and sets a commit that never started back; a
// re-import of a file whose contacts were removed waits for the restoration
// choice, reads its options, is staged again under a new preview handle for
// each choice (the former staging retired, the acknowledgements gone), and
// commits the chosen restoration; a choice whose re-staging fails leaves the
// attempt exactly where it was. The two publication rules (a poisoned
// preview lock rolls the host's handle back; a set-back never replaces a
// cancel) are held on bare records.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "application/import/commit/contacts_confirm_call.h"
#include "application/import/host/restoration_choice.h"
#include "application/import/preview/contact_workspace_admission.h"
#include "application/import/preview/contacts_summary.h"
#include "application/import/preview/preview_calls.h"
#include "application/workspace/lifecycle/session_write_admission.h"
#include "commands/import_attempt.h"
#include "commands/import_contacts_actions.h"
#include "host_fixture.h"
#include "infrastructure/staging/staged_acks.h"
#include "infrastructure/staging/staging_release.h"
#include "infrastructure/workspace_files/write_transaction.h"

namespace tovren::import_host::test {
namespace {

using domain::staging::RestorationPolicy;
namespace as = attempt_state;

// Cards without phones: a removal touches no phone key.
std::string named_cards(const std::vector<std::string>& names) {
  // Each name goes raw into both N and FN, so it must hold no semicolon and no line break. FN
  // carries the bare name, and remove_contact later looks the contact up by that same text in
  // display_name.
  std::string out;
  for (const std::string& name : names)
    out += "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" + name + ";;;;\r\nFN:" + name + "\r\nEND:VCARD\r\n";
  return out;
}

// A handle is exactly 48 lower-case hex digits. The invented handles in these tests, such as 48
// times 'a', have this form too, so they are refused because nothing answers to them and not
// because of their shape.
bool is_handle(const std::string& text) {
  return text.size() == 48 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Drives the host calls on a real session. Most tests start a file with the inherited helpers,
// take the live handle from the attempt's shared record and pass both to confirm or summary. The
// void helpers use ASSERT, which leaves only the helper: the calling test goes on after such a
// failure.
class ContactActionsTest : public HostFixture {
 protected:
  // Runs the whole of `sql` inside one write transaction, so several statements joined by
  // semicolons commit together or not at all. A failing statement returns an error from the
  // callback, the transaction then does not count as committed, and the assertion reports the text
  // kept in message.
  void write(const std::string& sql) {
    keys::SessionWriteAdmission admission(deps_->ticket);
    std::string message;
    auto written = r5::r5_write_transaction(admission, r5::WriteSite::W01,
                                            [&](sqlite::Connection& c) -> std::expected<int, int> {
                                              auto done = c.exec(sql);
                                              if (!done) {
                                                // The callback's error type is a plain int, so the
                                                // database's own text has to leave through the
                                                // captured string.
                                                message = done.error().message;
                                                return std::unexpected(1);
                                              }
                                              return 0;
                                            });
    ASSERT_TRUE(written.committed()) << message;
  }

  // Removes the committed contact named `name` (it has no phone) in a
  // change batch of its own.
  void remove_contact(const std::string& name) {
    // These are SQL subqueries, not values: each statement below evaluates them anew. The batch
    // number is the highest in contact_change_batch plus one, so it stays the same across the
    // statements only because the row of that table is inserted last.
    const std::string cid = "(SELECT contact_id FROM contact WHERE display_name='" + name + "')";
    const std::string batch = "(SELECT coalesce(max(batch_id),0)+1 FROM contact_change_batch)";
    const std::string rules = "(SELECT active_rule_version FROM workspace_state WHERE singleton=1)";
    const std::string fingerprint = "(SELECT matching_fingerprint FROM rule_set WHERE rule_version=" + rules + ")";
    // Order matters here. The event comes first, so that the head can name it as the highest
    // event_id; its link to the previous event is NULL when the contact has no head yet. The
    // preview revision is raised before the batch row is written, which therefore records the
    // revision less one as its start and the revision as its end: raised from 5 to 6, it stores 5
    // and 6.
    write("INSERT INTO contact_change_event VALUES((SELECT coalesce(max(event_id),0)+1 FROM contact_change_event)," +
          cid + "," + batch + ",(SELECT event_id FROM contact_change_head WHERE contact_id=" + cid +
          "),'RemoveContact','" + name + "','" + name + "',1,0);" + "INSERT INTO contact_change_head VALUES(" + cid +
          ",(SELECT max(event_id) FROM contact_change_event));" + "INSERT INTO contact_change_evaluation VALUES(" +
          batch + ",'ContactCorrection',NULL," + rules + "," + rules + "," + fingerprint + "," + fingerprint +
          ",'2024-03-06T09:00:00.000+02:00','2024-03-06T09:00:01.000+02:00',0,0);" +
          "UPDATE workspace_state SET preview_revision = preview_revision + 1 WHERE singleton = 1;" +
          "INSERT INTO contact_change_batch VALUES(" + batch + ",randomblob(32),zeroblob(32),zeroblob(32),'Single',NULL," +
          rules + "," + fingerprint +
          ",(SELECT preview_revision - 1 FROM workspace_state WHERE singleton=1),(SELECT preview_revision FROM "
          "workspace_state WHERE singleton=1),'2024-03-06T09:00:01.000+02:00',1,1,0,0,0,0,0,0," + cid +
          ",NULL,NULL,NULL,NULL);");
  }

  // Returns a copy taken under preview_mutex, because a restoration choice replaces the handle
  // from the host thread. Do not call it while holding that mutex.
  std::string preview_handle(const AttemptEntry& entry) {
    PoisonGuard lock(entry.shared->preview_mutex);
    return entry.shared->preview_handle;
  }

  // Confirms in two steps: the pair of handles is resolved to an attempt first, and only then is
  // the commit asked for. Tests that need to get past the first check call
  // confirm_resolved_contacts themselves.
  std::expected<import_commit::ContactsConfirmReply, domain::ImportError> confirm(const std::string& handle,
                                                                                  const std::string& preview) {
    auto entry = import_preview::resolve_sealed_preview(*host_, handle, preview);
    if (!entry) return std::unexpected(entry.error());
    return import_commit::confirm_resolved_contacts(*entry);
  }

  // Reads through the same call a client would use, with both handles, so a preview that has been
  // replaced answers PREVIEW_NOT_FOUND here.
  import_preview::PreviewResult<import_preview::ContactsPreviewSummary> summary(const std::string& handle,
                                                                                const std::string& preview) {
    return import_preview::call_contacts_summary(import_preview::PreviewTarget{*host_, handle, preview});
  }

  // Imports and commits `text` as "people.vcf", then closes the attempt.
  void commit_first(const fs::path& source) {
    const std::string handle = start(source, source::SourceKind::ContactFile);
    auto attempt = entry(handle);
    ASSERT_TRUE(wait_state_is(*attempt->shared, as::kPreview)) << outcome(*attempt->shared)->code;
    // No acknowledgement is given in between: a first import of these phone-less cards is expected
    // to commit straight from its sealed preview. The re-imports further down do need
    // acknowledge_all.
    auto committed = confirm(handle, preview_handle(*attempt));
    ASSERT_TRUE(committed.has_value()) << committed.error().code;
    ASSERT_TRUE(close_import_attempt(*host_, handle).has_value());
  }

  // Starts `source` again, continues it past its earlier import and waits
  // for `state` (with the restoration flag when `pending`).
  std::shared_ptr<AttemptEntry> reimport(const fs::path& source, std::string& handle) {
    // The new attempt's handle goes out through the parameter, since the return value is the
    // attempt itself. A function that returns a value cannot use ASSERT, hence the EXPECT checks;
    // callers assert the state they need afterwards.
    handle = start(source, source::SourceKind::ContactFile);
    auto attempt = entry(handle);
    EXPECT_TRUE(wait_state_is(*attempt->shared, as::kDuplicateSource));
    EXPECT_TRUE(commands::continue_duplicate_attempt(*host_, handle).has_value());
    // The wait ends in one of two ways: a sealed preview when nothing has to be restored, or
    // processing with the pending flag set when a choice is due. Processing alone is not enough,
    // because the attempt is also in that state while the analysis still runs.
    EXPECT_TRUE(wait_state(*attempt->shared, [&](std::uint8_t s) {
      return s == as::kPreview || (s == as::kProcessing && attempt->shared->restoration_choice_pending.load() != 0);
    }));
    return attempt;
  }

  // Acknowledges every warning the attempt's sealed preview requires, on its
  // host thread, the way the acknowledgement command records them.
  void acknowledge_all(const std::shared_ptr<AttemptEntry>& attempt) {
    // The work runs as a host job with the StagedData preamble, since the scratch database is
    // reached through the host's context, and under the record's mutex. The call waits for the
    // job's answer, so a summary read afterwards sees the acknowledgements.
    auto done = call_import_host<int>(attempt, JobPreamble::StagedData,
                                      [](HostContext& context) -> std::expected<int, domain::ImportError> {
                                        staging::ImportAttemptRecord& record = context.staging->record();
                                        PoisonGuard lock(record.mutex());
                                        staging::ScratchDb& db = *record.scratch();
                                        auto required = staging::read_required_acks(*db.connection());
                                        if (!required) return std::unexpected(import_error("INTERNAL_ERROR"));
                                        auto staged = staging::read_staged_acks(db);
                                        if (!staged) return std::unexpected(import_error("INTERNAL_ERROR"));
                                        // Codes that are already staged are skipped, so the helper
                                        // can run on a partly acknowledged preview. With two codes
                                        // required and one of them given, it inserts one row.
                                        for (const domain::FindingCode code : *required) {
                                          bool given = false;
                                          for (const staging::StagedAck& ack : *staged) given = given || ack.code == code;
                                          if (given) continue;
                                          if (!staging::insert_staged_ack(db, code, "2024-03-05T09:08:00.000+02:00"))
                                            return std::unexpected(import_error("INTERNAL_ERROR"));
                                        }
                                        // Counts the required codes, including those that were
                                        // acknowledged before; the caller only looks at whether
                                        // the job succeeded.
                                        return static_cast<int>(required->size());
                                      });
    ASSERT_TRUE(done.has_value()) << done.error().code;
  }

  // A staging can have a folder and a lock file beside it, both starting with "attempt-". Leaving
  // out the names that end in ".lock" makes the pair count once.
  std::size_t attempt_folders() const {
    std::size_t n = 0;
    for (const std::string& name : staging_entries()) n += name.starts_with("attempt-") && !name.ends_with(".lock");
    return n;
  }
};

// One attempt goes through every case. The test writes its shared state by hand to reach states
// that are hard to time, and puts it back to the preview each time, so that the same attempt can
// still be committed for real at the end.
TEST_F(ContactActionsTest, AConfirmCommitsOnceReplaysItsOutcomeAndRefusesTheStatesThatCannotCommit) {
  const std::string handle = start(write_source("people.vcf", named_cards({"Ann", "Bob"})), source::SourceKind::ContactFile);
  auto attempt = entry(handle);
  ASSERT_TRUE(wait_state_is(*attempt->shared, as::kPreview)) << outcome(*attempt->shared)->code;
  const std::string preview = preview_handle(*attempt);

  // A confirm on the wrong preview is refused before any state change.
  EXPECT_EQ(confirm(handle, std::string(48, 'a')).error().code, "PREVIEW_NOT_FOUND");
  // The job finds another preview than the attempt names: the commit never
  // started and the state is set back.
  {
    // Only the attempt's shared handle changes; the host context keeps its own copy, so the two
    // disagree. The braces give the mutex back before the confirm runs.
    PoisonGuard lock(attempt->shared->preview_mutex);
    attempt->shared->preview_handle = std::string(48, 'b');
  }
  // Called directly, without confirm: resolving the handles first would already compare the
  // preview, and the check made inside the job would not be reached.
  auto refused = import_commit::confirm_resolved_contacts(attempt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "PREVIEW_NOT_FOUND");
  EXPECT_EQ(attempt->shared->state.load(), as::kPreview);
  {
    PoisonGuard lock(attempt->shared->preview_mutex);
    attempt->shared->preview_handle = preview;
  }

  // States that cannot commit answer their code and stay.
  const struct {
    std::uint8_t state;
    const char* code;
  } refusals[] = {{as::kCommitting, "COMMIT_IN_PROGRESS"}, {as::kStale, "STALE_PREVIEW"},
                  {as::kUnknown, "COMMIT_OUTCOME_UNKNOWN"}, {as::kProcessing, "NOT_SEALED"},
                  {as::kCancelled, "NOT_SEALED"}};
  // Every refusal must leave the stored state as it is, which keeps these cases apart from a
  // commit that was begun and set back. The message is the same default for all of them, so only
  // the code tells the reason.
  for (const auto& row : refusals) {
    attempt->shared->state.store(row.state);
    auto answer = import_commit::confirm_resolved_contacts(attempt);
    ASSERT_FALSE(answer.has_value()) << int(row.state);
    EXPECT_EQ(answer.error().code, row.code);
    EXPECT_EQ(answer.error().message, domain::kDefaultImportMessage);
    EXPECT_EQ(attempt->shared->state.load(), row.state);
  }
  // The last row left the attempt cancelled by hand; the following steps need a sealed preview
  // again.
  attempt->shared->state.store(as::kPreview);

  // The host thread is busy and its queue full: the commit job cannot be
  // queued, and the state goes back to where it was.
  {
    // Two signals hold the host thread in a known place: running tells the test that the job has
    // begun, and the shared future keeps the job there until release is set.
    std::promise<void> release;
    std::promise<void> running;
    std::shared_future<void> released = release.get_future().share();
    std::future<void> blocked = running.get_future();
    ASSERT_TRUE(send_host_job(*attempt, std::make_unique<PlainJob>([released, &running](HostContext&) {
      running.set_value();
      released.wait();
    })));
    // Once the host thread is held in that job, nothing leaves the queue.
    blocked.wait();
    // Sends empty jobs until one is refused, which is the sign of a full queue. Without the wait
    // above, the host thread could take jobs out as fast as they are sent, and the confirm might
    // still find room.
    while (send_host_job(*attempt, std::make_unique<PlainJob>([](HostContext&) {}))) {
    }
    auto busy = import_commit::confirm_resolved_contacts(attempt);
    // Set before the answer is checked, so the queue starts to drain whatever the confirm
    // returned.
    release.set_value();
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(busy.error().code, "HOST_BUSY");
    EXPECT_EQ(attempt->shared->state.load(), as::kPreview);
    // Until the host thread has worked the queue off.
    const auto until = std::chrono::steady_clock::now() + 20s;
    // Starts as a HOST_BUSY error so that the loop runs at least once. It tries again only on that
    // code; any other error, or 20 seconds without success, ends the loop and fails the assertion
    // after it.
    std::expected<int, domain::ImportError> drained = std::unexpected(import_error("HOST_BUSY"));
    while (!drained && drained.error().code == "HOST_BUSY" && std::chrono::steady_clock::now() < until) {
      drained = call_import_host<int>(attempt, JobPreamble::Base,
                                      [](HostContext&) -> std::expected<int, domain::ImportError> { return 0; });
      if (!drained) std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(drained.has_value()) << drained.error().code;
  }

  // The summary's cap on its JSON text holds at its exact size.
  auto measured = summary(handle, preview);
  ASSERT_TRUE(measured.has_value()) << measured.error().code;
  // The cap is inclusive. The real answer is measured in its JSON form, then asked for again with
  // that exact size, which passes and gives an equal summary, and with one less, which is refused.
  // Taking the size from the answer keeps the test right when the summary gains members.
  const std::size_t size = json::dump(import_preview::contacts_preview_summary_json(*measured)).size();
  for (const std::size_t cap : {size, size - 1}) {
    auto capped = call_import_host<import_preview::ContactsPreviewSummary>(
        attempt, JobPreamble::Base, [cap](HostContext& context) {
          return import_preview::query_contacts_summary(context, cap);
        });
    if (cap == size) {
      EXPECT_EQ(capped, measured);
    } else {
      ASSERT_FALSE(capped.has_value());
      EXPECT_EQ(capped.error().code, "RESPONSE_TOO_LARGE");
    }
  }

  // A rolled-back attempt is confirmed again.
  attempt->shared->state.store(as::kRolledBack);
  auto first = confirm(handle, preview);
  ASSERT_TRUE(first.has_value()) << first.error().code;
  EXPECT_EQ(attempt->shared->state.load(), as::kCommitted);
  EXPECT_EQ(first->records_read, 2);
  EXPECT_EQ(first->new_cards, 2);
  ASSERT_TRUE(first->restoration.has_value());
  EXPECT_EQ(first->restoration->policy, "None");
  // A first import restores nothing, yet the reply still carries a restoration part: its policy is
  // "None" and it has no batch.
  EXPECT_EQ(first->restoration->batch_id, std::nullopt);
  // A committed attempt only replays: the same outcome, the same time.
  auto again = confirm(handle, preview);
  ASSERT_TRUE(again.has_value()) << again.error().code;
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(attempt->shared->state.load(), as::kCommitted);
  ASSERT_TRUE(close_import_attempt(*host_, handle).has_value());
}

// Follows one removed contact to the end: commit three, remove Bob, import the file again, choose
// KeepRemoved, change to RestoreAll, commit, and import once more to see that no choice is due.
// The folder count goes 1, 2, 3 and then 0 along the way.
TEST_F(ContactActionsTest, ARemovedContactIsRestoredThroughAChoiceAndEachChoiceReplacesThePreview) {
  const fs::path source = write_source("people.vcf", named_cards({"Ann", "Bob", "Cara"}));
  commit_first(source);
  remove_contact("Bob");

  std::string handle;
  auto attempt = reimport(source, handle);
  // Waiting for a choice has no state of its own: it is processing together with the pending flag.
  // Reads and confirms recognise the pair and answer CONTACT_RESTORATION_REQUIRED, although a
  // preview handle already exists.
  ASSERT_EQ(attempt->shared->state.load(), as::kProcessing);
  ASSERT_EQ(attempt->shared->restoration_choice_pending.load(), 1);
  const std::string pending_preview = preview_handle(*attempt);
  EXPECT_EQ(summary(handle, pending_preview).error().code, "CONTACT_RESTORATION_REQUIRED");
  EXPECT_EQ(confirm(handle, pending_preview).error().code, "CONTACT_RESTORATION_REQUIRED");

  auto options = call_restoration_options(*host_, handle);
  ASSERT_TRUE(options.has_value()) << options.error().code;
  // Only Bob is a candidate; Ann and Cara are still committed contacts.
  EXPECT_EQ(options->candidate_count, 1);
  EXPECT_TRUE(options->earliest_import_id.has_value());
  EXPECT_TRUE(options->choice_required);
  EXPECT_TRUE(options->restore_all_within_limit);
  EXPECT_TRUE(options->keep_removed_within_limit);
  EXPECT_EQ(attempt_folders(), 1u);

  // KeepRemoved first: a new preview, sealed, the restoration staged.
  auto kept = call_choose_restoration(*host_, handle, RestorationPolicy::KeepRemoved);
  ASSERT_TRUE(kept.has_value()) << kept.error().code;
  EXPECT_TRUE(is_handle(*kept));
  EXPECT_NE(*kept, pending_preview);
  EXPECT_EQ(preview_handle(*attempt), *kept);
  EXPECT_EQ(attempt->shared->state.load(), as::kPreview);
  EXPECT_EQ(attempt->shared->restoration_choice_pending.load(), 0);
  // The choice made a second staging. The former one is retired but its folder stays on disk until
  // the attempt is closed.
  EXPECT_EQ(attempt_folders(), 2u);
  auto first_look = summary(handle, *kept);
  ASSERT_TRUE(first_look.has_value()) << first_look.error().code;
  // One candidate and nothing to restore under KeepRemoved. The same check after RestoreAll below
  // expects 1 in the last place.
  EXPECT_EQ(first_look->restoration, (import_preview::RestorationPreview{1, RestorationPolicy::KeepRemoved, 0}));
  EXPECT_TRUE(first_look->source.duplicate_source);
  EXPECT_EQ(first_look->counts.records_read, 3u);
  EXPECT_EQ(first_look->preview_handle, *kept);
  EXPECT_EQ(summary(handle, pending_preview).error().code, "PREVIEW_NOT_FOUND");
  // The first preview is acknowledged in full before it is replaced; otherwise the later check
  // that its acknowledgements are gone would prove nothing.
  acknowledge_all(attempt);
  auto acknowledged = summary(handle, *kept);
  ASSERT_TRUE(acknowledged.has_value()) << acknowledged.error().code;
  EXPECT_TRUE(acknowledged->acks.complete);

  // The choice is not final: RestoreAll on the sealed preview replaces it.
  auto restored = call_choose_restoration(*host_, handle, RestorationPolicy::RestoreAll);
  ASSERT_TRUE(restored.has_value()) << restored.error().code;
  EXPECT_NE(*restored, *kept);
  EXPECT_EQ(attempt_folders(), 3u);
  EXPECT_EQ(summary(handle, *kept).error().code, "PREVIEW_NOT_FOUND");
  auto second_look = summary(handle, *restored);
  ASSERT_TRUE(second_look.has_value()) << second_look.error().code;
  EXPECT_EQ(second_look->restoration, (import_preview::RestorationPreview{1, RestorationPolicy::RestoreAll, 1}));
  // The same source bytes lie behind both previews: a new choice stages the cards again but does
  // not change the file's hash.
  EXPECT_EQ(second_look->source.sha256, first_look->source.sha256);
  // The acknowledgements given on the former preview are gone with it: the
  // new seal starts where the first one did.
  EXPECT_EQ(second_look->acks, first_look->acks);
  EXPECT_FALSE(second_look->acks.complete);
  acknowledge_all(attempt);

  auto committed = confirm(handle, *restored);
  ASSERT_TRUE(committed.has_value()) << committed.error().code;
  ASSERT_TRUE(committed->restoration.has_value());
  EXPECT_EQ(committed->restoration->policy, "RestoreAll");
  EXPECT_EQ(committed->restoration->restored_count, 1u);
  EXPECT_TRUE(committed->restoration->batch_id.has_value());
  // Ann and Cara are already known, and Bob comes back as the restored contact of the batch, so no
  // card counts as new.
  EXPECT_EQ(committed->new_cards, 0);

  // Every staging, the retired ones too, is gone with the attempt.
  ASSERT_TRUE(close_import_attempt(*host_, handle).has_value());
  EXPECT_EQ(attempt_folders(), 0u);

  // Nothing is removed any more: the same file needs no choice, its options
  // say so, and a choice is refused.
  std::string next;
  auto again = reimport(source, next);
  // The same helper ends in the other way this time: with no removed contact the attempt goes on
  // to a sealed preview by itself.
  ASSERT_EQ(again->shared->state.load(), as::kPreview);
  auto none = call_restoration_options(*host_, next);
  ASSERT_TRUE(none.has_value()) << none.error().code;
  EXPECT_EQ(none->candidate_count, 0);
  // The earlier import is still reported with zero candidates, so a present id does not mean that
  // a choice is due; choice_required does.
  EXPECT_TRUE(none->earliest_import_id.has_value());
  EXPECT_FALSE(none->choice_required);
  EXPECT_TRUE(none->restore_all_within_limit);
  const std::string sealed = preview_handle(*again);
  EXPECT_EQ(call_choose_restoration(*host_, next, RestorationPolicy::RestoreAll).error().code,
            "CONTACT_RESTORATION_CHOICE_INVALID");
  // The refused choice must not have staged anything new: the handle and the state are the ones
  // from before the call.
  EXPECT_EQ(preview_handle(*again), sealed);
  EXPECT_EQ(again->shared->state.load(), as::kPreview);
  ASSERT_TRUE(close_import_attempt(*host_, next).has_value());
}

// Each block makes the choice fail at a different point and then checks with expect_pending that
// the attempt can still be offered the same choice. The blocks share one attempt, so every one of
// them must leave it untouched for the next.
TEST_F(ContactActionsTest, AChoiceWhoseReStagingFailsLeavesTheAttemptWhereItWas) {
  // Kept short because the first block below lets a choice wait for a clean-up lock that is not
  // given back in time.
  deps_->cleanup_timing.timeout = 1500ms;
  const fs::path source = write_source("people.vcf", named_cards({"Ann", "Bob"}));
  commit_first(source);
  remove_contact("Ann");
  std::string handle;
  auto attempt = reimport(source, handle);
  ASSERT_EQ(attempt->shared->restoration_choice_pending.load(), 1);
  const std::string pending_preview = preview_handle(*attempt);
  // Checks the attempt's fields and also a real summary call, so that the host thread and the
  // shared record are seen to agree on the former preview.
  const auto expect_pending = [&] {
    EXPECT_EQ(attempt->shared->state.load(), as::kProcessing);
    EXPECT_EQ(attempt->shared->restoration_choice_pending.load(), 1);
    EXPECT_EQ(preview_handle(*attempt), pending_preview);
    EXPECT_EQ(summary(handle, pending_preview).error().code, "CONTACT_RESTORATION_REQUIRED");
  };

  // The staging root's clean-up lock held elsewhere: no folder can be made.
  // While the choice waits for it, the status answers (processing, no longer
  // asking for a choice), a preview read finds nothing sealed and a second
  // restoration call is refused.
  {
    auto held = staging::acquire_cleanup_lock(platform::real_file_system(), staging_root());
    ASSERT_TRUE(held.has_value());
    // The choice blocks while it waits for the lock, so it needs a thread of its own. held is
    // declared first and therefore released last: even when an assertion leaves the block early,
    // the future's destructor waits for the choice before the lock goes.
    auto busy = std::async(std::launch::async, [&] {
      return call_choose_restoration(*host_, handle, RestorationPolicy::RestoreAll);
    });
    // The cleared flag is the sign that the host has taken the choice up. Reading the status
    // earlier could still show the attempt asking for one.
    ASSERT_TRUE(wait_state(*attempt->shared, [&](std::uint8_t) {
      return attempt->shared->restoration_choice_pending.load() == 0;
    }));
    auto shown = commands::attempt_status_json(*attempt);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ((*shown)["state"], "processing");
    EXPECT_FALSE(shown->contains("restoration_required"));
    // The code differs from the one expect_pending looks for: with the flag cleared, the attempt
    // is merely processing and has nothing sealed to show.
    EXPECT_EQ(summary(handle, pending_preview).error().code, "NOT_SEALED");
    // This is the table's row of processing without the pending flag in the next test, met here on
    // a running attempt.
    EXPECT_EQ(call_restoration_options(*host_, handle).error().code, "CONTACT_RESTORATION_CHOICE_INVALID");
    auto answer = busy.get();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().code, "IMPORT_IN_PROGRESS");
  }
  expect_pending();
  EXPECT_EQ(attempt_folders(), 1u);

  // The seal of the new staging fails (no clock): the former staging is
  // current again and the new folder waits among the retired ones.
  clock_works_ = false;
  auto unsealed = call_choose_restoration(*host_, handle, RestorationPolicy::RestoreAll);
  ASSERT_FALSE(unsealed.has_value());
  EXPECT_EQ(unsealed.error().code, "INTERNAL_ERROR");
  expect_pending();
  EXPECT_EQ(attempt_folders(), 2u);
  clock_works_ = true;

  // While an import commit holds the workspace admission exclusively, the
  // restoration jobs are refused at once.
  {
    // Takes a shared leave of the workspace and hands it over as an untyped owner, so the leave
    // lasts as long as the pointer does. A null pointer means refused, which the restoration calls
    // answer with WORKSPACE_BUSY.
    const WorkspaceAdmit shared_leave = [](HostContext& context) -> std::shared_ptr<void> {
      auto leave = import_preview::workspace_admission(context).try_shared();
      if (!leave) return nullptr;
      return std::make_shared<import_preview::WorkspaceLeave>(std::move(*leave));
    };
    // The admission is reached through the host context, so the leave is taken in a host job and
    // then carried out in a shared pointer. It outlives that job and keeps the workspace held
    // while the test makes its calls.
    auto exclusive = call_import_host<std::shared_ptr<import_preview::WorkspaceLeave>>(
        attempt, JobPreamble::Base,
        [](HostContext& context) -> std::expected<std::shared_ptr<import_preview::WorkspaceLeave>, domain::ImportError> {
          auto leave = import_preview::workspace_admission(context).try_exclusive();
          if (!leave) return std::unexpected(import_error("INTERNAL_ERROR"));
          return std::make_shared<import_preview::WorkspaceLeave>(std::move(*leave));
        });
    ASSERT_TRUE(exclusive.has_value());
    const auto busy = [](const auto& answer) { return !answer.has_value() && answer.error().code == "WORKSPACE_BUSY"; };
    EXPECT_TRUE(busy(call_restoration_options(*host_, handle, shared_leave)));
    EXPECT_TRUE(busy(call_choose_restoration(*host_, handle, RestorationPolicy::RestoreAll, shared_leave)));
    expect_pending();
    // Gives the exclusive leave back. The same call with the same admit function then succeeds, so
    // the refusals came from the held workspace alone.
    exclusive->reset();
    EXPECT_TRUE(call_restoration_options(*host_, handle, shared_leave).has_value());
  }

  // A workspace change since the analysis makes the options stale.
  write("UPDATE workspace_state SET preview_revision = preview_revision + 1 WHERE singleton = 1;");
  // Both calls report the stale revision without storing the stale state in the attempt, which
  // expect_pending confirms afterwards.
  EXPECT_EQ(call_restoration_options(*host_, handle).error().code, "STALE_PREVIEW");
  EXPECT_EQ(call_choose_restoration(*host_, handle, RestorationPolicy::KeepRemoved).error().code, "STALE_PREVIEW");
  expect_pending();
  ASSERT_TRUE(close_import_attempt(*host_, handle).has_value());
  EXPECT_EQ(attempt_folders(), 0u);
}

// Checks the gate on bare values first, then on a running attempt whose state passes the gate but
// which has no contacts to restore.
TEST_F(ContactActionsTest, TheRestorationCommandsAnswerEveryStateTheyCannotWorkIn) {
  const struct {
    std::uint8_t state;
    bool pending;
    const char* code;  // empty: goes on
  } rows[] = {
      {as::kProcessing, true, ""},
      {as::kProcessing, false, "CONTACT_RESTORATION_CHOICE_INVALID"},
      {as::kDuplicateSource, false, "CONTACT_RESTORATION_CHOICE_INVALID"},
      {as::kPreview, false, ""},
      {as::kAcknowledged, true, ""},
      {as::kCommitting, false, "COMMIT_IN_PROGRESS"},
      {as::kCommitted, false, "CONTACT_RESTORATION_CHOICE_INVALID"},
      {as::kRolledBack, false, "CONTACT_RESTORATION_CHOICE_INVALID"},
      {as::kStale, true, "STALE_PREVIEW"},
      {as::kUnknown, false, "COMMIT_OUTCOME_UNKNOWN"},
      {as::kCancelling, false, "CONTACT_RESTORATION_CHOICE_INVALID"},
      {as::kClosed, false, "CONTACT_RESTORATION_CHOICE_INVALID"},
  };
  // Processing appears twice because the pending flag decides there: with it the call goes on,
  // without it the choice is invalid. A sealed preview passes without the flag, which is what lets
  // a user change an earlier choice.
  for (const auto& row : rows) {
    auto gate = restoration_gate(row.state, row.pending);
    if (std::string_view(row.code).empty()) {
      EXPECT_TRUE(gate.has_value()) << int(row.state);
    } else {
      ASSERT_FALSE(gate.has_value()) << int(row.state);
      EXPECT_EQ(gate.error().code, row.code) << int(row.state);
      EXPECT_EQ(gate.error().message, domain::kDefaultImportMessage);
    }
  }

  // A statement attempt has no restoration: its options are refused on the
  // host thread, and a choice leaves its preview as it was.
  const std::string handle = start(write_source("statement.xlsx", statement_workbook(2)));
  auto attempt = entry(handle);
  ASSERT_TRUE(wait_state_is(*attempt->shared, as::kPreview)) << outcome(*attempt->shared)->code;
  const std::string preview = preview_handle(*attempt);
  EXPECT_EQ(summary(handle, preview).error().code, "PREVIEW_UNAVAILABLE");
  // The attempt is in the preview state, which the gate admits, so this refusal has to come from
  // the job on the host thread.
  EXPECT_EQ(call_restoration_options(*host_, handle).error().code, "CONTACT_RESTORATION_CHOICE_INVALID");
  EXPECT_EQ(call_choose_restoration(*host_, handle, RestorationPolicy::KeepRemoved).error().code,
            "CONTACT_RESTORATION_CHOICE_INVALID");
  EXPECT_EQ(attempt->shared->state.load(), as::kPreview);
  EXPECT_EQ(preview_handle(*attempt), preview);
  EXPECT_EQ(call_restoration_options(*host_, std::string(48, 'c')).error().code, "ATTEMPT_NOT_FOUND");
  ASSERT_TRUE(close_import_attempt(*host_, handle).has_value());
}

// The publication of a choice on a bare host context.
TEST(RestorationPublicationTest, APoisonedPreviewLockRollsTheHostsHandleBackAndACancelIsNeverReplaced) {
  // Host context and shared record start out naming the same preview, with a choice pending. No
  // host thread runs; the publication is called on the test's own thread.
  const auto prepare = [](HostContext& context, std::uint8_t state) {
    context.shared = std::make_shared<AttemptShared>("former", 0, std::nullopt, nullptr);
    context.shared->state.store(state);
    context.shared->restoration_choice_pending.store(1);
    context.preview_handle = "former";
  };

  {
    HostContext context;
    prepare(context, as::kProcessing);
    // A marker put into the stores kept for the former preview. It must be gone after the
    // publication, or reads under the new handle could meet data of the old one.
    context.preview_stores.get<int>() = 7;
    auto published = publish_restoration_choice(context, "fresh");
    ASSERT_TRUE(published.has_value());
    EXPECT_EQ(*published, "fresh");
    EXPECT_EQ(context.preview_handle, "fresh");
    EXPECT_EQ(context.shared->preview_handle, "fresh");
    EXPECT_EQ(context.shared->state.load(), as::kPreview);
    EXPECT_EQ(context.shared->restoration_choice_pending.load(), 0);
    EXPECT_TRUE(context.preview_stores.empty());
  }
  {
    HostContext context;
    prepare(context, as::kProcessing);
    // Sets the poisoned mark directly, so no thread has to fail while holding the lock.
    context.shared->preview_mutex.mark_poisoned();
    auto published = publish_restoration_choice(context, "fresh");
    ASSERT_FALSE(published.has_value());
    EXPECT_EQ(published.error().code, "HOST_UNAVAILABLE");
    // Host and attempt keep naming the same preview.
    EXPECT_EQ(context.preview_handle, "former");
    EXPECT_EQ(context.shared->preview_handle, "former");
    EXPECT_EQ(context.shared->state.load(), as::kProcessing);
  }
  {
    // A cancel that arrives during the choice wins over the publication.
    HostContext context;
    // The attempt is already cancelling and its cancel flag is set, as when a cancel comes in
    // while the new staging is being made. Neither the handle nor the state may change.
    prepare(context, as::kCancelling);
    context.shared->cancel_requested->store(1);
    EXPECT_EQ(publish_restoration_choice(context, "fresh").error().code, "IMPORT_CANCELLED");
    EXPECT_EQ(context.preview_handle, "former");
    EXPECT_EQ(context.shared->state.load(), as::kCancelling);
  }
}

TEST(ConfirmSetBackTest, ARefusedCommitIsSetBackButNeverOverACancelOrAFinalState) {
  const struct {
    std::uint8_t now;
    std::uint8_t earlier;
    std::uint8_t after;
  } rows[] = {
      {as::kCommitting, as::kAcknowledged, as::kAcknowledged},
      {as::kCommitting, as::kRolledBack, as::kRolledBack},
      {as::kPreview, as::kAcknowledged, as::kAcknowledged},  // the commit recorded its own refusal
      {as::kCancelling, as::kPreview, as::kCancelling},
      {as::kCancelled, as::kPreview, as::kCancelled},
      {as::kFailed, as::kPreview, as::kFailed},
      {as::kClosed, as::kPreview, as::kClosed},
  };
  for (const auto& row : rows) {
    AttemptShared shared("p", 0, std::nullopt, nullptr);
    shared.state.store(row.now);
    // The return value tells whether the earlier state was put in place. From committing with
    // acknowledged as the earlier state it is true; from cancelling with preview as the earlier
    // state it is false and cancelling stays.
    EXPECT_EQ(import_commit::set_back_attempt_state(shared, row.earlier), row.after == row.earlier) << int(row.now);
    EXPECT_EQ(shared.state.load(), row.after) << int(row.now);
  }
  // Only codes that prove the commit never began allow a set-back. The comparison is exact, so the
  // lower-case "workspace_busy" does not count.
  for (std::string_view code : {"HOST_BUSY", "WORKSPACE_BUSY", "PREVIEW_NOT_FOUND", "ACCOUNT_TRANSITION_REQUIRED"})
    EXPECT_TRUE(import_commit::commit_did_not_start(code)) << code;
  for (std::string_view code : {"HOST_UNAVAILABLE", "WORKSPACE_LOCKED", "ATTEMPT_NOT_FOUND", "ACKS_INCOMPLETE",
                                "STALE_PREVIEW", "workspace_busy"})
    EXPECT_FALSE(import_commit::commit_did_not_start(code)) << code;
}

// An object is read by its keys, in whatever order they come, and an array by position; either way
// the values come out in the order of the expected keys. Anything missing, extra or not a string
// gives no record at all, never a partial one.
TEST(RestorationArgumentsTest, TheRecordIsExactlyItsKeysOrItsValuesInOrder) {
  using J = json::Json;
  static constexpr std::string_view kChoice[] = {"attemptHandle", "choice"};
  static constexpr std::string_view kOptions[] = {"attemptHandle"};
  const std::string h(48, 'a');
  const struct {
    J args;
    bool choice;  // the choice's keys, else the options'
    std::optional<std::vector<std::string>> values;
  } rows[] = {
      {J{{"attemptHandle", h}, {"choice", "RestoreAll"}}, true, std::vector<std::string>{h, "RestoreAll"}},
      {J{{"choice", "KeepRemoved"}, {"attemptHandle", h}}, true, std::vector<std::string>{h, "KeepRemoved"}},
      {J::array({h, "KeepRemoved"}), true, std::vector<std::string>{h, "KeepRemoved"}},
      {J{{"attemptHandle", h}}, false, std::vector<std::string>{h}},
      {J::array({h}), false, std::vector<std::string>{h}},
      {J{{"attemptHandle", h}}, true, std::nullopt},                                         // a key missing
      {J{{"attemptHandle", h}, {"previewHandle", h}}, false, std::nullopt},                  // an extra key
      {J{{"attemptHandle", h}, {"choice", "RestoreAll"}, {"x", 1}}, true, std::nullopt},     // an extra key
      {J{{"attemptHandle", 7}}, false, std::nullopt},                                        // not a string
      {J{{"attemptHandle", h}, {"choice", nullptr}}, true, std::nullopt},
      {J::array({h}), true, std::nullopt},                                                   // too short
      {J::array({h, "RestoreAll", "x"}), true, std::nullopt},                                // too long
      {J::array({h, 2}), true, std::nullopt},
      {J(nullptr), false, std::nullopt},
      {J("text"), false, std::nullopt},
  };
  for (const auto& row : rows) {
    // Both arms are cast because the two arrays differ in length: left bare they would decay to
    // pointers, and the number of expected keys would be lost.
    std::span<const std::string_view> keys = row.choice ? std::span<const std::string_view>(kChoice)
                                                        : std::span<const std::string_view>(kOptions);
    EXPECT_EQ(commands::read_restoration_record(row.args, keys), row.values) << row.args.dump();
  }

  EXPECT_EQ(commands::restoration_choice_policy("RestoreAll"), RestorationPolicy::RestoreAll);
  EXPECT_EQ(commands::restoration_choice_policy("KeepRemoved"), RestorationPolicy::KeepRemoved);
  // The names must match to the letter, without other case or spaces around them. "None" is
  // refused as well, although the policy exists: it is an outcome and not something to choose.
  for (std::string_view other : {"restoreall", "RestoreAll ", " KeepRemoved", "None", ""})
    EXPECT_FALSE(commands::restoration_choice_policy(other).has_value()) << other;
}

// Compares the dumped text and not the JSON values, because equality of values would not have to
// notice a changed member order.
TEST(ContactReplyShapesTest, TheOutcomeAndTheOptionsKeepTheirMembersInOrder) {
  import_commit::ContactsConfirmReply outcome;
  outcome.committed_at = "2024-03-05T11:01:40.456+02:00";
  outcome.records_read = 4;
  outcome.new_cards = 2;
  outcome.duplicate_cards = 1;
  outcome.empty_cards = 1;
  // The restoration part and invalid_cards were not set, so this also fixes their defaults: policy
  // "None", a count of 0, a null batch and 0 invalid cards.
  EXPECT_EQ(json::dump(commands::contacts_commit_outcome_json(outcome)),
            R"({"restoration":{"policy":"None","restored_count":0,"batch_id":null},"counts":{"records_read":4,)"
            R"("new_cards":2,"duplicate_cards":1,"empty_cards":1,"invalid_cards":0},)"
            R"("committed_at":"2024-03-05T11:01:40.456+02:00","cleanup_pending":false})");
  outcome.restoration = import_commit::ContactsConfirmReply::Restoration{"RestoreAll", 3, 9};
  outcome.cleanup_pending = true;
  const json::Json restored = commands::contacts_commit_outcome_json(outcome);
  EXPECT_EQ(json::dump(restored["restoration"]), R"({"policy":"RestoreAll","restored_count":3,"batch_id":9})");
  EXPECT_EQ(restored["cleanup_pending"], true);

  domain::staging::RestorationOptions options;
  // The revision is text and stays a quoted string in the JSON, "17" and not 17.
  options.revision = "17";
  options.restore_all_within_limit = true;
  // Nothing set keep_removed_within_limit, so its true is the default of the options;
  // restore_all_within_limit had to be set above. An absent import id is written as null and the
  // member is not left out.
  EXPECT_EQ(json::dump(commands::restoration_options_json(options)),
            R"({"candidate_count":0,"earliest_import_id":null,"revision":"17","choice_required":false,)"
            R"("restore_all_within_limit":true,"keep_removed_within_limit":true})");
  options.earliest_import_id = 3;
  options.candidate_count = 2;
  options.choice_required = true;
  EXPECT_EQ(json::dump(commands::restoration_options_json(options)),
            R"({"candidate_count":2,"earliest_import_id":3,"revision":"17","choice_required":true,)"
            R"("restore_all_within_limit":true,"keep_removed_within_limit":true})");
}

}  // namespace
}  // namespace tovren::import_host::test
