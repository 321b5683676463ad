// The contact preview reads through the host calls on a real session: a
// phone's contact file staged, analysed and sealed by the attempt's pipeline
// answers every read on its host thread (each statement passing the plan
// guard on the real sealed database), the frame's refusals come in their
// order, and after the file was committed its re-import shows the committed
// contacts as linked contacts and key holders read from the workspace. The
// workspace read frame keeps the session connection strict whichever set-up
// step fails.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "app/workspace_lease.h"
#include "application/import/commit/commit_host_jobs.h"
#include "application/import/host/attempt_operations.h"
#include "application/import/preview/contact_cards.h"
#include "application/import/preview/contact_keys.h"
#include "application/import/preview/contact_workspace_read.h"
#include "commands/import_attempt.h"
#include "host_fixture.h"
#include "infrastructure/durability/workspace_connection.h"
#include "infrastructure/staging/staged_acks.h"

namespace tovren::import_host::test {
namespace {

using namespace tovren::import_preview;
using Json = json::Json;

// A success gives the empty string, so comparing with "" below expects a call that went through.
template <typename T>
std::string code_of(const std::expected<T, domain::ImportError>& result) {
  return result ? std::string() : result.error().code;
}

// Three cards as a phone exports them (vCard 2.1, names in quoted-printable
// UTF-8): Ahmad Ali twice with the same content, and Sara, who shares Ahmad's
// number.
const std::string kPhoneFile =
    "BEGIN:VCARD\r\nVERSION:2.1\r\n"
    "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D8=B9=D9=84=D9=8A;=D8=A3=D8=AD=D9=85=D8=AF;;;\r\n"
    "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D8=A3=D8=AD=D9=85=D8=AF =D8=B9=D9=84=D9=8A\r\n"
    "TEL;CELL;PREF:0521234567\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:2.1\r\n"
    "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D8=B9=D9=84=D9=8A;=D8=A3=D8=AD=D9=85=D8=AF;;;\r\n"
    "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D8=A3=D8=AD=D9=85=D8=AF =D8=B9=D9=84=D9=8A\r\n"
    "TEL;CELL;PREF:0521234567\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:2.1\r\n"
    "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;=D8=B3=D8=A7=D8=B1=D8=A9;;;\r\n"
    "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D8=B3=D8=A7=D8=B1=D8=A9\r\n"
    "TEL;HOME:052-123-4567\r\nTEL;WORK:12\r\nEND:VCARD\r\n";
// These are the bytes the FN line of the first two cards spells in quoted-printable, =D8=A3 there
// being \xD8\xA3 here. The given name comes first, while the N line puts the family name first.
const std::string kAhmad = "\xD8\xA3\xD8\xAD\xD9\x85\xD8\xAF \xD8\xB9\xD9\x84\xD9\x8A";  // أحمد علي
// The third card has an empty family part, so this one word is both its given name and its whole
// display name.
const std::string kSara = "\xD8\xB3\xD8\xA7\xD8\xB1\xD8\xA9";                              // سارة

// The helpers wrap a job function in a lambda and hand it to the host call with the kind of data
// it reads. That kind matters below: a `Workspace` read is refused while a commit holds the
// admission, a `ScratchOnly` read is not.
class ContactHostTest : public HostFixture {
 protected:
  std::string preview_of(const AttemptEntry& entry) {
    // The handle is shared with other threads. The returned copy is made before the guard is
    // released, so the caller can use it without the lock.
    PoisonGuard lock(entry.shared->preview_mutex);
    return entry.shared->preview_handle;
  }
  // A sealed attempt of the phone file.
  std::string sealed(const std::string& name = "phone.vcf") {
    const std::string handle = start(write_source(name, kPhoneFile), source::SourceKind::ContactFile);
    auto attempt = entry(handle);
    // An EXPECT is used because an ASSERT returns without a value and cannot stand in a function
    // that returns the handle. The handle returned is the attempt's; the preview handle is read
    // separately with `preview_of`.
    EXPECT_TRUE(wait_state_is(*attempt->shared, attempt_state::kPreview));
    return handle;
  }
  template <typename Body>
  PreviewResult<Json> call(const PreviewTarget& target, ContactJobReads reads, const std::optional<std::string>& cursor,
                           Body body) {
    // The cursor goes to the frame, which checks its length before the job is sent. A body that
    // pages must capture the cursor as well, as `cards` does, because the frame does not pass it
    // on to the body.
    return call_contact_page_host<Json>(target, cursor, reads, std::move(body));
  }
  PreviewResult<Json> cards(const PreviewTarget& target, std::optional<std::string> filter = std::nullopt,
                            std::optional<std::string> cursor = std::nullopt) {
    // The lambda holds its own copies of the filter and the cursor, since it runs on the host
    // thread and not in this call.
    return call(target, ContactJobReads::Workspace, cursor,
                [filter, cursor](ContactJob& job) { return run_cards_job(job, filter, cursor); });
  }
  PreviewResult<Json> cf20(const PreviewTarget& target) {
    // This read needs no workspace, which makes it the probe for refusals that have nothing to do
    // with the workspace admission.
    return call(target, ContactJobReads::ScratchOnly, std::nullopt,
                [](ContactJob& job) { return run_cf20_job(job, std::nullopt); });
  }
  PreviewResult<Json> mat20(const PreviewTarget& target) {
    return call(target, ContactJobReads::Workspace, std::nullopt,
                [](ContactJob& job) { return run_mat20_job(job, std::nullopt); });
  }
  PreviewResult<Json> holders(const PreviewTarget& target, const std::string& key) {
    return call(target, ContactJobReads::Workspace, std::nullopt,
                [key](ContactJob& job) { return run_key_holders_job(job, key, std::nullopt); });
  }
  PreviewResult<Json> shared(const PreviewTarget& target, const std::string& section) {
    return call(target, ContactJobReads::ScratchOnly, std::nullopt,
                [section](ContactJob& job) { return run_shared_keys_job(job, section, std::nullopt); });
  }
  PreviewResult<Json> card(const PreviewTarget& target, std::uint32_t ordinal) {
    // A single card has no pages, so this goes through the host call that takes no cursor.
    return call_contact_host<Json>(target, ContactJobReads::Workspace,
                                   [ordinal](ContactJob& job) { return run_card_job(job, ordinal); });
  }
  // Runs `body` on the attempt's host thread and waits for it.
  void on_host(const AttemptEntry& attempt, std::function<void(HostContext&)> body) {
    // The job refers to `done` and `body` on this stack frame, so the wait at the end is what
    // keeps them alive until the job has run. An ASSERT that fails inside `body` leaves only the
    // body, not the test.
    std::promise<void> done;
    ASSERT_TRUE(send_host_job(attempt, std::make_unique<PlainJob>([&](HostContext& context) {
                                body(context);
                                done.set_value();
                              })).has_value());
    done.get_future().wait();
  }
};

TEST_F(ContactHostTest, ASealedPhoneFileAnswersEveryRead) {
  const std::string handle = sealed();
  auto attempt = entry(handle);
  const std::string preview = preview_of(*attempt);
  const PreviewTarget target{*host_, handle, preview};

  auto all = cards(target);
  ASSERT_TRUE(all.has_value()) << code_of(all);
  ASSERT_EQ((*all)["rows"].size(), 3u) << *all;
  EXPECT_EQ((*all)["rows"][0]["display_name"], kAhmad);
  // Two cards carry this name and the answer is 1, so the count covers the other cards and leaves
  // out the row's own.
  EXPECT_EQ((*all)["rows"][0]["same_name_count"], 1);
  EXPECT_EQ((*all)["rows"][2]["display_name"], kSara);
  EXPECT_TRUE((*all)["next_cursor_handle"].is_null());
  // The second card repeats the first, yet all three are New: a repeat inside the file does not
  // make a card a Duplicate.
  auto fresh = cards(target, "New");
  ASSERT_TRUE(fresh.has_value()) << code_of(fresh);
  EXPECT_EQ((*fresh)["rows"].size(), 3u);

  // The search text is the whole display name, and the card found is number 3, so ordinals count
  // from 1 while the rows array counts from 0.
  auto found = call(target, ContactJobReads::Workspace, std::nullopt,
                    [](ContactJob& job) { return run_search_job(job, kSara, "display_name", std::nullopt); });
  ASSERT_TRUE(found.has_value()) << code_of(found);
  ASSERT_EQ((*found)["rows"].size(), 1u);
  EXPECT_EQ((*found)["rows"][0]["card_ordinal"], 3);

  auto detail = card(target, 3);
  ASSERT_TRUE(detail.has_value()) << code_of(detail);
  // The count includes the entry "12", which is no usable number; the phone rows below show it
  // with a state other than Valid.
  EXPECT_EQ((*detail)["phone_count"], 2);
  EXPECT_EQ((*detail)["linked_display_name"], nullptr);

  auto phones = call(target, ContactJobReads::ScratchOnly, std::nullopt,
                     [](ContactJob& job) { return run_card_phones_job(job, 3, std::nullopt); });
  ASSERT_TRUE(phones.has_value()) << code_of(phones);
  ASSERT_EQ((*phones)["rows"].size(), 2u) << *phones;
  EXPECT_EQ((*phones)["rows"][0]["state"], "Valid");
  // The file has 052-123-4567; the key drops the hyphens, which is how this card comes to share a
  // key with the other two.
  EXPECT_EQ((*phones)["rows"][0]["normalized_key"], "0521234567");
  EXPECT_NE((*phones)["rows"][1]["state"], "Valid");
  auto properties = call(target, ContactJobReads::ScratchOnly, std::nullopt,
                         [](ContactJob& job) { return run_card_properties_job(job, 1, std::nullopt); });
  ASSERT_TRUE(properties.has_value()) << code_of(properties);
  // This stays null when no N row is found, and the assertion after the loop turns that into a
  // failure before the name parts are read.
  Json name_line;
  for (const Json& row : (*properties)["rows"])
    if (row["recognized_name"] == "N") name_line = row;
  ASSERT_TRUE(name_line.is_object()) << *properties;
  EXPECT_EQ(name_line["n_given"], "\xD8\xA3\xD8\xAD\xD9\x85\xD8\xAF");
  EXPECT_EQ(name_line["n_family"], "\xD8\xB9\xD9\x84\xD9\x8A");

  auto key = holders(target, "0521234567");
  ASSERT_TRUE(key.has_value()) << code_of(key);
  // Cards 1, 2 and 3 all carry this number, so there are three holders. Nothing has been committed
  // yet, and the first row is a staged card.
  EXPECT_EQ((*key)["holder_count"], 3) << *key;
  EXPECT_EQ((*key)["rows"][0]["kind"], "staged_card");
  auto in_file = shared(target, "in_file");
  ASSERT_TRUE(in_file.has_value()) << code_of(in_file);
  ASSERT_EQ((*in_file)["rows"].size(), 1u) << *in_file;
  // One key is shared in the file, and the count is of cards: the two equal ones and the third,
  // which wrote the number with hyphens.
  EXPECT_EQ((*in_file)["rows"][0]["staged_card_count"], 3);
  auto identical = shared(target, "identical_content");
  ASSERT_TRUE(identical.has_value()) << code_of(identical);
  ASSERT_EQ((*identical)["rows"].size(), 1u) << *identical;
  // Cards 1 and 2 form the single group and the lower ordinal stands for it. The third card shares
  // the number but not the content, so it makes no group.
  EXPECT_EQ((*identical)["rows"][0]["lowest_card_ordinal"], 1);
  auto svc = shared(target, "staged_vs_committed");
  ASSERT_TRUE(svc.has_value()) << code_of(svc);
  // With no committed contacts this section is an empty page and not an error. The re-import test
  // below expects a row in it.
  EXPECT_TRUE((*svc)["rows"].empty());
  // A failed call is replaced by a null value, which dumps as "null" and cannot match the expected
  // page, so this one comparison covers both failure and content.
  EXPECT_EQ(json::dump(cf20(target).value_or(Json())), R"({"rows":[],"next_cursor_handle":null})");
  EXPECT_EQ(json::dump(mat20(target).value_or(Json())), R"({"rows":[],"next_cursor_handle":null})");
  ASSERT_TRUE(close_import_attempt(*host_, handle).has_value());
}

TEST_F(ContactHostTest, FrameRefusalsInTheirOrder) {
  const std::string handle = sealed();
  auto attempt = entry(handle);
  const std::string preview = preview_of(*attempt);
  const PreviewTarget target{*host_, handle, preview};
  std::string other = preview;
  // Only the last character is changed, so the wrong handle keeps the length and alphabet of a
  // real one and is refused for its value alone.
  other.back() = other.back() == 'a' ? 'b' : 'a';
  const PreviewTarget wrong_preview{*host_, handle, other};
  // This has the length of a real handle but names no attempt, so the lookup has to refuse it.
  const std::string nobody(48, '0');
  const PreviewTarget wrong_attempt{*host_, nobody, preview};

  EXPECT_EQ(code_of(cards(wrong_preview)), "PREVIEW_NOT_FOUND");
  EXPECT_EQ(code_of(cards(wrong_attempt)), "ATTEMPT_NOT_FOUND");
  // The cursor length is checked before the attempt is looked up.
  EXPECT_EQ(code_of(cards(wrong_attempt, std::nullopt, std::string(49, 'a'))), "CURSOR_NOT_FOUND");
  // At 48 characters the cursor passes the length check and is refused later because it is
  // unknown. The code is the same as above, but it is reached by another route.
  EXPECT_EQ(code_of(cards(target, std::nullopt, std::string(48, 'a'))), "CURSOR_NOT_FOUND");

  // The pending choice is checked after the attempt lookup and before the preview handle: the
  // wrong preview now gets the restoration code, while the wrong attempt still gets its own.
  attempt->shared->restoration_choice_pending.store(1);
  EXPECT_EQ(code_of(cards(wrong_preview)), "CONTACT_RESTORATION_REQUIRED");
  EXPECT_EQ(code_of(cards(wrong_attempt)), "ATTEMPT_NOT_FOUND");
  attempt->shared->restoration_choice_pending.store(0);

  struct Case {
    std::uint8_t state;
    const char* code;
  };
  // The states are written straight into the shared record, and the sealed scratch database stays
  // as it was. The last three, reached after a commit or a rollback, still answer reads, whereas a
  // cancelled attempt counts as not sealed.
  const Case states[] = {{attempt_state::kProcessing, "NOT_SEALED"},
                         {attempt_state::kCommitting, "COMMIT_IN_PROGRESS"},
                         {attempt_state::kStale, "STALE_PREVIEW"},
                         {attempt_state::kUnknown, "COMMIT_OUTCOME_UNKNOWN"},
                         {attempt_state::kCancelled, "NOT_SEALED"},
                         {attempt_state::kCommitted, ""},
                         {attempt_state::kRolledBack, ""},
                         {attempt_state::kAcknowledged, ""}};
  for (const Case& c : states) {
    attempt->shared->state.store(c.state);
    // A read that needs only the scratch database is used, so the answer depends on the attempt
    // state and not on the workspace.
    EXPECT_EQ(code_of(cf20(target)), c.code) << int(c.state);
  }
  // The attempt must be back in the preview state, or the calls below would be refused for the
  // last state of the table.
  attempt->shared->state.store(attempt_state::kPreview);

  // While the commit holds the workspace admission, the jobs that read the
  // workspace are refused before anything else; the others go on.
  auto commit = std::make_shared<std::optional<WorkspaceLeave>>();
  // The admission is reached through the host context, so it is taken on the host thread and then
  // moved out to this test, which holds it as a running commit would.
  on_host(*attempt, [&](HostContext& context) {
    if (auto leave = workspace_admission(context).try_exclusive()) commit->emplace(std::move(*leave));
  });
  ASSERT_TRUE(commit->has_value());
  auto busy = mat20(target);
  EXPECT_EQ(code_of(busy), "WORKSPACE_BUSY");
  // Reading the error of a call that succeeded would be undefined, and the EXPECT above does not
  // stop the test.
  if (!busy) {
    EXPECT_EQ(busy.error().message, "Workspace busy, try again.");
  }
  // The same cursor gave CURSOR_NOT_FOUND earlier; the busy answer now comes first, so the cursor
  // is not looked up.
  EXPECT_EQ(code_of(cards(target, std::nullopt, std::string(48, 'a'))), "WORKSPACE_BUSY");
  EXPECT_EQ(code_of(cf20(target)), "");
  // This empties the optional inside the shared pointer, which gives up the admission. Resetting
  // the pointer itself is not what is written here, as `->` reaches the optional.
  commit->reset();
  EXPECT_EQ(code_of(mat20(target)), "");

  // With 16 jobs waiting behind a running one, the next call is refused at once.
  std::promise<void> release;
  // The job copies the shared future, while `running` is only referred to and has to outlive the
  // job's first step.
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> running;
  ASSERT_TRUE(send_host_job(*attempt, std::make_unique<PlainJob>([&, released](HostContext&) {
                running.set_value();
                released.wait();
              })).has_value());
  // The blocking job must have left the queue before it is filled. Otherwise it could still take
  // one of the 16 places, and one of the sends below could be refused.
  running.get_future().wait();
  for (int i = 0; i < 16; ++i)
    ASSERT_TRUE(send_host_job(*attempt, std::make_unique<PlainJob>([](HostContext&) {})).has_value()) << i;
  // The blocking job is released only after this line, so a call that queued and waited here
  // instead of being refused would never return.
  EXPECT_EQ(code_of(cf20(target)), "HOST_BUSY");
  release.set_value();
  // Once the waiting jobs have run, the calls go through again.
  std::string after = "HOST_BUSY";
  // The queue empties in its own time, so the call is repeated for up to 1000 rounds of 10 ms,
  // about ten seconds. Any answer other than HOST_BUSY ends the loop, and the check below accepts
  // only a success.
  for (int i = 0; i < 1000 && after == "HOST_BUSY"; ++i) {
    after = code_of(cf20(target));
    if (after == "HOST_BUSY") std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(after, "");
  ASSERT_TRUE(close_import_attempt(*host_, handle).has_value());
}

TEST_F(ContactHostTest, AStatementAttemptIsNoContactPreview) {
  const std::string handle = start(write_source("statement.xlsx", statement_workbook(2)));
  auto attempt = entry(handle);
  ASSERT_TRUE(wait_state_is(*attempt->shared, attempt_state::kPreview));
  const std::string preview = preview_of(*attempt);
  const PreviewTarget target{*host_, handle, preview};
  // Both kinds of read are tried: a sealed statement attempt is refused whether or not the job
  // would need the workspace.
  EXPECT_EQ(code_of(cf20(target)), "PREVIEW_UNAVAILABLE");
  EXPECT_EQ(code_of(cards(target)), "PREVIEW_UNAVAILABLE");
  ASSERT_TRUE(close_import_attempt(*host_, handle).has_value());
}

TEST_F(ContactHostTest, AReimportShowsTheCommittedContacts) {
  const std::string first = sealed();
  // The warnings the preview requires are acknowledged first.
  on_host(*entry(first), [](HostContext& context) {
    // The required codes are read back from the sealed database and not listed here, so the test
    // stays right when the file raises other warnings.
    staging::ScratchDb& db = *context.staging->record().scratch();
    auto codes = staging::read_required_acks(*db.connection());
    ASSERT_TRUE(codes.has_value());
    for (const domain::FindingCode code : *codes)
      ASSERT_TRUE(staging::insert_staged_ack(db, code, "2024-03-05T10:00:00.123+02:00").has_value());
  });
  auto committed = import_commit::confirm_contacts_import(entry(first));
  ASSERT_TRUE(committed.has_value()) << committed.error().code;
  // The first attempt is closed before the same content is started again, so the second one meets
  // the committed contacts and not an open attempt.
  ASSERT_TRUE(close_import_attempt(*host_, first).has_value());

  // The same file again: a duplicate source the user continues.
  const std::string handle = start(write_source("phone-again.vcf", kPhoneFile), source::SourceKind::ContactFile);
  auto attempt = entry(handle);
  // Either state may come first, so the wait accepts both. Waiting for the preview alone would
  // hang on the duplicate source question, which the branch below answers.
  ASSERT_TRUE(wait_state(*attempt->shared, [](std::uint8_t s) {
    return s == attempt_state::kDuplicateSource || s == attempt_state::kPreview;
  }));
  if (attempt->shared->state.load() == attempt_state::kDuplicateSource) {
    ASSERT_TRUE(commands::continue_duplicate_attempt(*host_, handle).has_value());
    ASSERT_TRUE(wait_state_is(*attempt->shared, attempt_state::kPreview));
  }
  const std::string preview = preview_of(*attempt);
  const PreviewTarget target{*host_, handle, preview};

  auto duplicates = cards(target, "Duplicate");
  ASSERT_TRUE(duplicates.has_value()) << code_of(duplicates);
  // Without this check the loop would pass on an empty page, and reading row 0 for the card detail
  // would have nothing to stand on.
  ASSERT_FALSE((*duplicates)["rows"].empty()) << *duplicates;
  for (const Json& row : (*duplicates)["rows"]) {
    EXPECT_TRUE(row["linked_contact_id"].is_number_integer()) << row;
    // The staged row carries only the contact's id; the name comes from the workspace, so a match
    // shows that the committed contact was really looked up.
    EXPECT_TRUE(row["linked_display_name"] == kAhmad || row["linked_display_name"] == kSara) << row;
  }
  auto detail = card(target, (*duplicates)["rows"][0]["card_ordinal"].get<std::uint32_t>());
  ASSERT_TRUE(detail.has_value()) << code_of(detail);
  // The list and the single card look up the linked name in separate jobs, and both must give the
  // same one.
  EXPECT_EQ((*detail)["linked_display_name"], (*duplicates)["rows"][0]["linked_display_name"]);

  auto key = holders(target, "0521234567");
  ASSERT_TRUE(key.has_value()) << code_of(key);
  // The loop skips staged holders, so without this flag a page with no committed holder would pass
  // unnoticed.
  bool committed_holder = false;
  for (const Json& row : (*key)["rows"]) {
    if (row["kind"] != "committed_contact") continue;
    committed_holder = true;
    EXPECT_TRUE(row["display_name"] == kAhmad || row["display_name"] == kSara) << row;
  }
  EXPECT_TRUE(committed_holder) << *key;
  auto svc = shared(target, "staged_vs_committed");
  ASSERT_TRUE(svc.has_value()) << code_of(svc);
  ASSERT_EQ((*svc)["rows"].size(), 1u) << *svc;
  // The first test got an empty page for this section; after the commit the shared number has
  // holders on both sides. Only the presence of committed contacts is checked, not how many there
  // are.
  EXPECT_GT((*svc)["rows"][0]["committed_contact_count"].get<int>(), 0);
  ASSERT_TRUE(close_import_attempt(*host_, handle).has_value());
}

TEST_F(ContactHostTest, TheWorkspaceReadAnswersTheSessionCodes) {
  // A body's own code stands; the lease taken elsewhere makes it busy.
  auto own = preview_workspace_read(deps_->ticket, [](sqlite::Connection&) -> PreviewResult<void> {
    return std::unexpected(domain::user_message_for_code("PREVIEW_UNAVAILABLE"));
  });
  EXPECT_EQ(code_of(own), "PREVIEW_UNAVAILABLE");
  // A real query on a workspace table shows that the connection handed to the body is open and
  // usable, which an empty body would not.
  auto read = preview_workspace_read(deps_->ticket, [](sqlite::Connection& ws) -> PreviewResult<void> {
    auto statement = ws.prepare("SELECT count(*) FROM contact_effective_state");
    if (!statement || !statement->step()) return std::unexpected(domain::user_message_for_code("PREVIEW_UNAVAILABLE"));
    return {};
  });
  EXPECT_EQ(code_of(read), "");
  {
    // Another read holds the lease past this one's wait (a write would be
    // waited out).
    auto held = app::take_workspace_lease(deps_->ticket, app::kLeaseModeRead);
    ASSERT_TRUE(held.has_value());
    std::thread other([&] {
      // The wait is cut to 50 ms so that the refusal comes quickly while this thread keeps the
      // lease.
      EXPECT_EQ(code_of(preview_workspace_read(deps_->ticket, [](sqlite::Connection&) -> PreviewResult<void> { return {}; },
                                               std::chrono::milliseconds(50))),
                "WORKSPACE_BUSY");
    });
    // The join comes before the release; the other way round, the lease could be free in time and
    // the read would succeed.
    other.join();
    app::release_workspace_lease(std::move(*held));
  }
  // A session of another epoch.
  app::SessionTicket stale = deps_->ticket;
  // The rest of the ticket is still valid, so the epoch alone decides. The answer is locked and
  // not busy, because waiting would not help this caller.
  stale.epoch += 1;
  EXPECT_EQ(code_of(preview_workspace_read(stale, [](sqlite::Connection&) -> PreviewResult<void> { return {}; })),
            "WORKSPACE_LOCKED");
}

TEST_F(ContactHostTest, TheSessionConnectionStaysStrictWhicheverSetUpStepFails) {
  auto workspace = controller_->open_workspace();
  ASSERT_NE(workspace, nullptr);
  // The lock is held to the end of the test, since `record` refers into what it guards and the
  // steps below change that record directly.
  auto guard = workspace->connection->lock();
  ASSERT_TRUE(guard.has_value());
  durability::WorkspaceConnection& record = **guard;
  // In the strict mode the session connection refuses a schema change.
  const auto strict = [&record] { return !record.connection.exec("CREATE TABLE probe_mode (a INTEGER)").has_value(); };
  // The mode is checked before anything is broken; the later checks mean something only if the
  // connection starts out strict.
  ASSERT_TRUE(strict());

  struct Step {
    const char* name;
    std::function<void()> break_it, mend_it;
  };
  // These copies are taken while the record is intact, and the mending functions restore from
  // them.
  const auto identity = record.expected_identity;
  const auto seq = record.anchor_state.committed.seq;
  const auto nonce = record.anchor_state.committed.nonce;
  // A directory is put where SQLite keeps its write-ahead log, a name that the set-up step must
  // not find taken in this way.
  const fs::path stray = record.workspace_dir / "workspace.db-wal";
  std::uint8_t key0 = record.data_key.data()[0];
  // Each pair breaks one thing the set-up relies on and puts it back. XOR with 0xff flips every
  // bit of a byte, so the changed value is sure to differ from the real one whatever that was.
  // Apart from the stray directory, only the record in memory is changed, never the database.
  const Step steps[] = {
      {"connection check", [&] { if (record.expected_identity) (*record.expected_identity)[1] ^= 0xff; },
       [&] { record.expected_identity = identity; }},
      {"file set", [&] { fs::create_directory(stray); }, [&] { fs::remove(stray); }},
      {"keyed open", [&] { record.data_key.data()[0] ^= 0xff; }, [&] { record.data_key.data()[0] = key0; }},
      {"write sequence", [&] { record.anchor_state.committed.seq += 1; },
       [&] { record.anchor_state.committed.seq = seq; }},
      {"nonce", [&] { record.anchor_state.committed.nonce[0] ^= 0xff; },
       [&] { record.anchor_state.committed.nonce = nonce; }},
  };
  for (const Step& step : steps) {
    step.break_it();
    auto snapshot = open_preview_snapshot(record);
    // The caller gets one code whichever step failed; the step name in the message tells the cases
    // apart.
    EXPECT_EQ(code_of(snapshot), "PERSISTENCE_UNAVAILABLE") << step.name;
    // A failed set-up marks the record as retired, even though the session connection itself is
    // still usable.
    EXPECT_TRUE(record.retired) << step.name;
    // Assigning an error drops whatever the result may have held, so nothing of a snapshot is open
    // while the step is mended and the mode is checked.
    snapshot = std::unexpected(domain::ImportError{});
    step.mend_it();
    EXPECT_TRUE(strict()) << step.name;
    // The mark is not part of what `mend_it` restores. It is cleared here so that the next step
    // fails for its own reason and its check on the mark starts from false.
    record.retired = false;
  }
  // With everything mended the same call succeeds, which shows that the failures came from the
  // broken steps. The snapshot is still open at the last check, so the session connection is
  // strict beside it too.
  auto snapshot = open_preview_snapshot(record);
  EXPECT_TRUE(snapshot.has_value()) << code_of(snapshot);
  EXPECT_TRUE(strict());
}

}  // namespace
}  // namespace tovren::import_host::test
