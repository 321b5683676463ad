// Contact changes previewed, re-checked and confirmed through the session's
// contact-change port over the standard imported history (Amal 0521111111;
// Basel and Dana sharing 0522222222, Dana also 0533333333; Fadi "12ab";
// 4000001 Matched to Amal, 4000002 a Conflict over the shared key, 4000003
// Unmatched on 0544444444, 4000006 Matched to Dana; 5000001 on ACC-2 Matched
// to Amal): each action applied whole in one W07 write with its self-check,
// answered again from its batch, looked up by its outcome; the refusals
// (no change, stale, reused id, cancel, clock, closing) and an unknown
// outcome leave the workspace as it was; the self-check shown able to fail.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/committed/contact_change_port.h"
#include "base/sqlite_query.h"
#include "domain/contact_change_replies.h"
#include "domain/rule_set.h"
#include "imported_workspace.h"
#include "infrastructure/committed/contact_change_self_check.h"

namespace tovren::committed_services {
namespace contact_change_apply_test {
namespace {

namespace cc = domain::contact_change;
using committed::ChangeProgress;
using committed::ContactChangeResult;
using committed::StoredPreview;
using tovren::testing::StandardWorkspace;

// One character repeated 64 times, so two requests share an id exactly when they are given the
// same character; the reuse and replay steps below depend on that.
std::string request_id(char c) { return std::string(64, c); }

// The second field is the offset in minutes. The same reading is returned at every call, so a
// confirm never depends on the machine's clock.
platform::ClockReading fixed_reading() { return platform::ClockReading{1'717'000'000'000, 180}; }

class ContactChangeApplyTest : public tovren::testing::ImportedWorkspaceFixture {
 protected:
  // A fatal assertion in the base SetUp leaves just that function. Without the check, the port
  // would be built on a workspace that may never have opened.
  void SetUp() override {
    ImportedWorkspaceFixture::SetUp();
    if (HasFatalFailure()) return;
    make_port();
  }
  // The hook is set through a free function and outlives the test body, while the tests' hooks
  // capture locals by reference. It is emptied here so that a later test cannot run a lambda whose
  // captures are gone.
  void TearDown() override {
    committed::set_contact_change_self_check_hook({});
    ImportedWorkspaceFixture::TearDown();
  }
  // The port is built with the ticket of the session open at this moment, so a test that reopens
  // the session has to call this again. The gate is kept from one port to the next.
  void make_port() {
    port_ = std::make_unique<ContactChangePort>(gate_, domain::shared_built_in_rule_set(), ticket());
  }

  // The lookup goes by the present display name, so a test that renames or removes a contact
  // fetches the id first and keeps it. The name is placed in the SQL as it is and must hold no
  // quote.
  std::int64_t contact(std::string_view name) {
    return id_of("SELECT contact_id FROM contact_effective_state WHERE display_name='" + std::string(name) + "'");
  }
  // The phone with the lowest ordinal: for Dana, who has two, one entry is still picked the same
  // way each time.
  std::int64_t first_phone(std::string_view name) {
    return id_of("SELECT entry_id FROM contact_effective_phone WHERE contact_id=" + std::to_string(contact(name)) +
                 " ORDER BY ordinal LIMIT 1");
  }
  // Read from the workspace at each call, in the decimal text a request carries. A request built
  // after an applied change therefore names the new revision.
  std::string revision() { return cc::decimal_text(id_of("SELECT preview_revision FROM workspace_state")); }

  // Everything a change writes, and the match results it may change.
  std::string footprint() {
    std::string out;
    read_workspace([&](sqlite::Connection& c) {
      // Row counts do not show a value changed in place. The revision at the end of the list does
      // show an applied change, as each one raises it by one.
      for (const char* sql :
           {"SELECT count(*) FROM contact_change_batch", "SELECT count(*) FROM contact_change_event",
            "SELECT count(*) FROM contact_event_phone", "SELECT count(*) FROM contact_change_head",
            "SELECT count(*) FROM contact", "SELECT count(*) FROM contact_app_phone",
            "SELECT count(*) FROM contact_app_phone_evaluation", "SELECT count(*) FROM contact_change_scope",
            "SELECT count(*) FROM contact_change_evaluation", "SELECT count(*) FROM phone_key_generation",
            "SELECT count(*) FROM phone_key_holder", "SELECT count(*) FROM resolution_event",
            "SELECT preview_revision FROM workspace_state"}) {
        // Two layers are unwrapped: the outer one is empty when the query fails, the inner one
        // when it gives no value. Both show as -1.
        auto v = sqlite::query_int64(c, sql);
        out += std::to_string(v && *v ? **v : -1) + " ";
      }
      // In SQL, joining text with NULL gives NULL, so a transaction without a contact needs the
      // '-' for its row to stay text. The fixed order makes two footprints comparable as plain
      // strings.
      auto rows = sqlite::query_rows(
          c, "SELECT transaction_id||status||reason||coalesce(attributed_contact_id,'-') FROM active_match_result "
             "ORDER BY transaction_id");
      if (rows) {
        for (const auto& row : *rows) out += std::get<std::string>(row[0]) + ";";
      }
    });
    return out;
  }

 public:
  // Plans through the port, then puts the request and plan into the stored form that both the
  // re-check and the confirm take. A refusal to plan comes back with its own error.
  ContactChangeResult<StoredPreview> preview(const cc::ChangeRequest& request) {
    auto plan = port_->preview(ticket(), request);
    if (!plan) return std::unexpected(plan.error());
    return committed::stored_preview_of(request, *plan);
  }

  // Plain copies of the progress counters, taken once the confirm has returned, next to its
  // result.
  struct Confirmed {
    ContactChangeResult<committed::ContactChangeOutcome> result;
    std::uint64_t done = 0;
    std::uint8_t phase = 0;
  };
  // A starting phase of 0 lets the change run, and 1 stands for a cancel already requested. After
  // an applied change the phase reads 2.
  Confirmed confirm(const StoredPreview& preview, std::uint8_t phase = 0, r5::WriteOptions options = {},
                    committed::ContactChangeClock clock = [] { return fixed_reading(); }) {
    ChangeProgress progress;
    progress.phase.store(phase);
    // The preview and the progress are passed by pointer and stay owned here; both live until the
    // confirm returns.
    ConfirmInput input{.preview = &preview,
                       .clock = std::move(clock),
                       .progress = &progress,
                       .write_options = std::move(options),
                       .lease_wait = std::nullopt};
    // The confirm runs while this object is initialised. The counters are loaded afterwards, since
    // before the call they would give just the starting values.
    Confirmed out{port_->confirm(input), 0, 0};
    out.done = progress.done.load();
    out.phase = progress.phase.load();
    return out;
  }

  // Preview, re-check and confirm; the change must apply.
  committed::ContactChangeOutcome apply(const cc::ChangeRequest& request) {
    // A fatal assertion needs a function returning void, so this helper uses EXPECT and returns an
    // empty outcome on failure. A caller that goes on to dereference the outcome's fields has to
    // check for failure itself.
    auto kept = preview(request);
    EXPECT_TRUE(kept.has_value()) << kept.error().code;
    if (!kept) return {};
    // The re-check comes between preview and confirm and must accept a preview whose revision is
    // still the workspace's.
    auto checked = port_->recheck(ticket(), *kept);
    EXPECT_TRUE(checked.has_value()) << checked.error().code;
    Confirmed confirmed = confirm(*kept);
    EXPECT_TRUE(confirmed.result.has_value()) << confirmed.result.error().code << " "
                                              << confirmed.result.error().detail.value_or("");
    if (!confirmed.result) return {};
    EXPECT_EQ(confirmed.phase, 2);
    EXPECT_GT(confirmed.done, 0U);
    return *confirmed.result;
  }

  // Owned by the fixture and shared with the port, so a port made after a reopen works over the
  // same gate.
  std::shared_ptr<app::WorkspaceAccessGate> gate_ = std::make_shared<app::WorkspaceAccessGate>();
  std::unique_ptr<ContactChangePort> port_;
};

// ActionCase names this class in its function type, and the class in turn derives from a template
// over ActionCase. The forward declaration breaks that circle.
class ContactChangeActions;
// One action with what its batch must record: the kind, the number of events, and whether it can
// affect matching.
struct ActionCase {
  const char* what;
  // A function and not a ready action, because the parameter list is built before a workspace has
  // been imported. The ids can be looked up only when the test runs.
  std::function<cc::Action(ContactChangeActions&)> action;
  const char* batch_kind;
  std::int64_t members;
  bool matching_relevant;
};

class ContactChangeActions : public ContactChangeApplyTest, public ::testing::WithParamInterface<ActionCase> {
 public:
  // The action lambdas stand outside the class and cannot reach the fixture's protected lookups,
  // so these public methods pass them on.
  std::int64_t contact_of(std::string_view name) { return contact(name); }
  std::int64_t phone_of(std::string_view name) { return first_phone(name); }
  std::int64_t account_of(std::string_view raw_d) {
    return id_of("SELECT account_id FROM account WHERE raw_d='" + std::string(raw_d) + "'");
  }
};

TEST_P(ContactChangeActions, AppliesWholeOnceAndAnswersFromItsBatchAfterwards) {
  const ActionCase& c = GetParam();
  // Taken before the change, as both the request's base and the starting point for the expected
  // revision: the applied change must move it by exactly one.
  const std::string before_revision = revision();
  const cc::ChangeRequest request{request_id('a'), before_revision, c.action(*this)};
  const committed::ContactChangeOutcome outcome = apply(request);
  // The helper's failures are not fatal, so without this return the lines below could dereference
  // an outcome that was never filled.
  if (HasFailure()) return;
  EXPECT_EQ(outcome.state, "Applied");
  EXPECT_EQ(outcome.code, "CONTACT_CHANGE_APPLIED");
  EXPECT_EQ(outcome.revision, cc::decimal_text(std::stoll(before_revision) + 1));
  EXPECT_EQ(revision(), *outcome.revision);
  ASSERT_TRUE(outcome.batch_id.has_value());
  const std::string batch = std::to_string(*outcome.batch_id);
  // Id, kind and relevance sit in one condition, so a count of 1 proves them all for the same row.
  EXPECT_EQ(id_of("SELECT count(*) FROM contact_change_batch WHERE batch_id=" + batch + " AND kind='" +
                  c.batch_kind + "' AND matching_relevant=" + (c.matching_relevant ? "1" : "0")),
            1);
  EXPECT_EQ(id_of("SELECT count(*) FROM contact_change_event WHERE batch_id=" + batch), c.members);
  // A change relevant to matching leaves one evaluation row for its batch. The rename leaves none.
  EXPECT_EQ(id_of("SELECT count(*) FROM contact_change_evaluation WHERE batch_id=" + batch),
            c.matching_relevant ? 1 : 0);

  // The outcome lookup finds it, and the same request again answers the
  // recorded outcome and writes nothing.
  auto resolved = port_->resolve_outcome(ticket(), request.request_id);
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->state, "Applied");
  ASSERT_TRUE(resolved->outcome.has_value());
  EXPECT_EQ(resolved->outcome->batch_id, outcome.batch_id);
  const std::string after = footprint();
  auto replayed = preview(request);
  // The request still names the revision from before the change, which would be stale for a new
  // request. It is answered because its id already has a batch.
  ASSERT_TRUE(replayed.has_value()) << replayed.error().code;
  // A replayed preview carries no phones and a default digest, and its impact is the one the first
  // confirm reported.
  EXPECT_TRUE(replayed->preview.phones.empty());
  EXPECT_EQ(replayed->manifest_digest, Sha256Digest{});
  EXPECT_EQ(replayed->preview.impact, *outcome.impact);
  EXPECT_TRUE(port_->recheck(ticket(), *replayed).has_value());
  Confirmed again = confirm(*replayed);
  ASSERT_TRUE(again.result.has_value()) << again.result.error().code;
  EXPECT_EQ(again.result->batch_id, outcome.batch_id);
  EXPECT_EQ(again.result->revision, outcome.revision);
  // The footprint includes the revision and the batch count, so a second write of the same request
  // would show here even if its answer looked right.
  EXPECT_EQ(footprint(), after);
}

INSTANTIATE_TEST_SUITE_P(
    EveryAction, ContactChangeActions,
    ::testing::Values(
        ActionCase{"rename", [](ContactChangeActions& a) -> cc::Action {
                     // The one case here that is not relevant to matching: phones stay as they
                     // are, so no evaluation row is expected.
                     return cc::Rename{a.contact_of("Amal"), "Amal  Haddad"};
                   }, "Single", 1, false},
        ActionCase{"add a phone shared with Amal",
                   [](ContactChangeActions& a) -> cc::Action {
                     // The number is already Amal's, so after this change one key has two holders.
                     return cc::AddPhone{a.contact_of("Fadi"), "0521111111"};
                   },
                   "Single", 1, true},
        ActionCase{"remove Basel's shared phone",
                   [](ContactChangeActions& a) -> cc::Action {
                     return cc::RemovePhone{a.contact_of("Basel"),
                                            {domain::PhoneRef::Kind::Imported, a.phone_of("Basel")}};
                   },
                   "Single", 1, true},
        ActionCase{"replace Amal's phone",
                   [](ContactChangeActions& a) -> cc::Action {
                     // The new number is the one the unmatched transaction 4000003 carries, so the
                     // change both takes a key away from Amal and gives him another.
                     return cc::ReplacePhone{a.contact_of("Amal"),
                                             {domain::PhoneRef::Kind::Imported, a.phone_of("Amal")}, "0544444444"};
                   },
                   "Single", 1, true},
        ActionCase{"remove Dana",
                   [](ContactChangeActions& a) -> cc::Action {
                     return cc::RemoveContact{a.contact_of("Dana")};
                   },
                   "Single", 1, true},
        ActionCase{"create a manual contact",
                   [](ContactChangeActions&) -> cc::Action { return cc::CreateManual{"Nour", {"0555555555"}}; },
                   "Single", 1, true},
        ActionCase{"quick save of the unmatched transaction",
                   [](ContactChangeActions& a) -> cc::Action {
                     // The transaction is named by its number together with the account, and the
                     // new contact takes its phone from it.
                     return cc::QuickSave{"Saved", "4000003",
                                          a.account_of("ACC-1")};
                   },
                   "Single", 1, true},
        ActionCase{"remove two contacts",
                   [](ContactChangeActions& a) -> cc::Action {
                     // Two chosen contacts are recorded under the same batch kind as removing
                     // everyone; the event count tells them apart, 2 here against 4 below.
                     return cc::RemoveContacts{{a.contact_of("Dana"), a.contact_of("Amal")}};
                   },
                   "RemoveAll", 2, true},
        ActionCase{"remove every contact", [](ContactChangeActions&) -> cc::Action { return cc::RemoveAll{}; },
                   "RemoveAll", 4, true}),
    [](const ::testing::TestParamInfo<ActionCase>& param_info) {
      std::string name;
      // Test names may hold only letters, digits and underscores, so "remove Basel's shared phone"
      // becomes "remove_Basel_s_shared_phone". The cast is needed because isalnum is undefined for
      // a negative char.
      for (const char ch : std::string(param_info.param.what)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST_F(ContactChangeApplyTest, ARemovedContactIsRestoredWithItsPhonesEvaluatedAgain) {
  const std::int64_t dana = contact("Dana");
  apply({request_id('1'), revision(), cc::RemoveContact{dana}});
  EXPECT_EQ(id_of("SELECT count(*) FROM phone_key_holder WHERE contact_id=" + std::to_string(dana)), 0);
  // The revision is read again for this request, since the removal has raised it and the earlier
  // value would be refused as stale.
  const committed::ContactChangeOutcome restored = apply({request_id('2'), revision(), cc::RestoreContact{dana}});
  EXPECT_EQ(restored.state, "Applied");
  EXPECT_EQ(id_of("SELECT count(*) FROM contact_effective WHERE contact_id=" + std::to_string(dana)), 1);
  // Two, because Dana holds both the key shared with Basel and one of her own.
  EXPECT_EQ(id_of("SELECT count(*) FROM phone_key_holder WHERE contact_id=" + std::to_string(dana)), 2);
  // With Dana back, the shared key has two holders again, so 4000002 returns to a conflict.
  EXPECT_EQ(id_of("SELECT count(*) FROM active_match_result WHERE status='Conflict'"), 1);
}

TEST_F(ContactChangeApplyTest, AQuickSaveAnswersTheTransactionsNewMatch) {
  const std::int64_t account = id_of("SELECT account_id FROM account WHERE raw_d='ACC-1'");
  const committed::ContactChangeOutcome outcome =
      apply({request_id('3'), revision(), cc::QuickSave{"Saved", "4000003", account}});
  ASSERT_TRUE(outcome.transaction.has_value());
  EXPECT_EQ(outcome.transaction->transaction_number, "4000003");
  EXPECT_EQ(outcome.transaction->status, "Matched");
  EXPECT_EQ(outcome.transaction->attributed_contact, std::optional<std::string>("Saved"));
  // The batch row itself keeps the status and contact name that the outcome reported.
  EXPECT_EQ(id_of("SELECT count(*) FROM contact_change_batch WHERE result_status='Matched' AND "
                  "result_attributed_contact='Saved'"),
            1);
}

TEST_F(ContactChangeApplyTest, RefusalsLeaveTheWorkspaceAsItWas) {
  const std::int64_t amal = contact("Amal");
  const std::string start = footprint();

  // A rename to the current name plans to nothing: NoChange, nothing written.
  auto same = preview({request_id('4'), revision(), cc::Rename{amal, "Amal"}});
  // A change that comes to nothing is not an error at preview; the confirm is what reports it.
  ASSERT_TRUE(same.has_value());
  Confirmed unchanged = confirm(*same);
  ASSERT_TRUE(unchanged.result.has_value());
  EXPECT_EQ(unchanged.result->state, "NoChange");
  EXPECT_EQ(unchanged.result->revision, revision());
  EXPECT_FALSE(unchanged.result->batch_id.has_value());
  EXPECT_EQ(footprint(), start);

  // This one preview serves each refusal below. That works only as long as each of them leaves the
  // revision where it was, which the footprint comparison also proves.
  auto kept = preview({request_id('5'), revision(), cc::AddPhone{amal, "0566666666"}});
  ASSERT_TRUE(kept.has_value());
  struct Refusal {
    const char* what;
    std::uint8_t phase;
    committed::ContactChangeClock clock;
    std::string code;
  };
  // The offset case is 14 hours and one minute (14 * 60 + 1), just past the widest offset from UTC
  // in use. Both clock cases end in the same code, while a cancel has its own.
  const Refusal refusals[] = {
      {"cancel requested", 1, [] { return fixed_reading(); }, "CONTACT_CHANGE_CANCELLED"},
      {"offset of 841 minutes", 0, [] { return platform::ClockReading{1'717'000'000'000, 841}; },
       "CONTACT_CHANGE_FAILED"},
      {"clock unavailable",
       0,
       []() -> std::expected<platform::ClockReading, platform::ClockUnavailable> {
         return std::unexpected(platform::ClockUnavailable{});
       },
       "CONTACT_CHANGE_FAILED"},
  };
  for (const Refusal& r : refusals) {
    Confirmed refused = confirm(*kept, r.phase, {}, r.clock);
    ASSERT_FALSE(refused.result.has_value()) << r.what;
    EXPECT_EQ(refused.result.error().code, r.code) << r.what;
    EXPECT_EQ(footprint(), start) << r.what;
  }

  // A close that begins during the body rolls the write back.
  committed::set_contact_change_self_check_hook([&](sqlite::Connection&, committed::ContactChangePlan&) {
    // The flag is set directly from within the write, so the close begins after the confirm has
    // already been let in. Setting it before the confirm would test the refusal at the start
    // instead.
    controller().open_workspace()->closing.store(1);
  });
  Confirmed closing = confirm(*kept);
  committed::set_contact_change_self_check_hook({});
  // The session is not really closing. Left set, the flag would keep on refusing the steps that
  // follow.
  controller().open_workspace()->closing.store(0);
  ASSERT_FALSE(closing.result.has_value());
  EXPECT_EQ(closing.result.error().code, "PERSISTENCE_UNAVAILABLE");
  EXPECT_EQ(footprint(), start);

  // The same request id with another request.
  auto reused = preview({request_id('5'), revision(), cc::AddPhone{amal, "0577777777"}});
  // Id '5' was previewed and confirmed above but never applied, so no batch holds it and another
  // request may still use it.
  ASSERT_TRUE(reused.has_value());
  apply({request_id('6'), revision(), cc::Rename{amal, "Amal B"}});
  const std::string after_rename = footprint();
  // The kept preview is now stale: its re-check, its confirm and a new
  // preview of the old request all refuse.
  EXPECT_EQ(port_->recheck(ticket(), *kept).error().code, "STALE_PREVIEW");
  EXPECT_EQ(confirm(*kept).result.error().code, "STALE_PREVIEW");
  EXPECT_EQ(preview(kept->request).error().code, "VIEW_STALE");
  EXPECT_EQ(footprint(), after_rename);
  // This request names the current revision, so staleness cannot be what refuses it. Id '6' was
  // applied with another name, and that alone makes it a reuse.
  auto other = preview({request_id('6'), revision(), cc::Rename{amal, "Amal C"}});
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().code, "CONTACT_REQUEST_REUSED");
}

TEST_F(ContactChangeApplyTest, AWriteInDoubtIsUnknownUntilTheLockAndTheNextUnlockSettleIt) {
  const std::int64_t dana = contact("Dana");
  struct Case {
    const char* what;
    r5::WriteFaultPoint point;
    const char* settled;
  };
  // COMMIT refused: nothing landed; the acknowledging anchor refused after
  // COMMIT: the change landed.
  const Case cases[] = {{"COMMIT fails", r5::WriteFaultPoint::Commit, "NotApplied"},
                        {"the acknowledgement fails", r5::WriteFaultPoint::SecondAnchor, "Applied"}};
  char id = '7';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const cc::ChangeRequest request{request_id(++id), revision(), cc::RemoveContact{dana}};
    auto kept = preview(request);
    ASSERT_TRUE(kept.has_value());
    r5::WriteOptions options;
    // The fault point is captured by value, so the copied options do not refer back to the loop's
    // variable.
    options.fault = [point = c.point](r5::WriteFaultPoint at) { return at == point; };
    Confirmed doubtful = confirm(*kept, 0, options);
    ASSERT_FALSE(doubtful.result.has_value());
    EXPECT_EQ(doubtful.result.error().code, "COMMIT_OUTCOME_UNKNOWN");
    // The connection is fenced: reads fail and the lookup cannot tell.
    auto resolved = port_->resolve_outcome(ticket(), request.request_id);
    ASSERT_TRUE(resolved.has_value());
    // Not knowing is an answer of the lookup, not an error, although the plain revision read after
    // it fails.
    EXPECT_EQ(resolved->state, "Unknown");
    EXPECT_EQ(port_->current_revision(ticket()).error().code, "PERSISTENCE_UNAVAILABLE");

    // An orderly close refuses while the write is in doubt; the lock goes on
    // and the next unlock settles the outcome from the workspace.
    EXPECT_EQ(controller().begin_close().error(), domain::LeaseRefusal::SessionBusy);
    // This form accepts that the write is in doubt and leaves it for the next session to settle;
    // the plain close was refused just above.
    auto guard = controller().begin_close(app::AdmissionGate::InDoubt::SettleNextSession);
    ASSERT_TRUE(guard.has_value());
    ASSERT_TRUE(guard->commit().has_value());
    ASSERT_TRUE(reopen_session());
    // The old port holds the ticket of the session that has ended, so the settled outcome is asked
    // for through a new one.
    make_port();
    auto settled = port_->resolve_outcome(ticket(), request.request_id);
    ASSERT_TRUE(settled.has_value());
    EXPECT_EQ(settled->state, c.settled);
    EXPECT_EQ(id_of("SELECT count(*) FROM contact_effective WHERE contact_id=" + std::to_string(dana)),
              std::string(c.settled) == "Applied" ? 0 : 1);
  }
}

// One corruption made inside the write, before the self-check, and the
// answer the change must end with.
struct Corruption {
  const char* name;
  // Runs on the write's own connection with the plan open to change, so a case can falsify either
  // the rows written or what the plan expects of them.
  std::function<void(sqlite::Connection&, committed::ContactChangePlan&)> change;
  std::optional<std::string> detail;
};

class SelfCheckCorruptions : public ContactChangeApplyTest, public ::testing::WithParamInterface<Corruption> {};

TEST_P(SelfCheckCorruptions, FailTheChangeWithTheChecksAnswerAndWriteNothing) {
  const Corruption& corruption = GetParam();
  const std::int64_t dana = contact("Dana");
  const std::int64_t amal = contact("Amal");
  // Dana and Amal removed of the four: the shared key keeps Basel alone.
  auto kept = preview({request_id('9'), revision(), cc::RemoveContacts{{dana, amal}}});
  ASSERT_TRUE(kept.has_value()) << kept.error().code;
  const std::string before = footprint();
  int calls = 0;
  committed::set_contact_change_self_check_hook([&](sqlite::Connection& c, committed::ContactChangePlan& plan) {
    // The hook can run more than once in a confirm, as the rename test's count of 2 shows.
    // Corrupting on the first call alone keeps a case from adding its change twice.
    if (calls++ == 0) corruption.change(c, plan);
  });
  Confirmed failed = confirm(*kept);
  // Proves that the write got as far as the hook, so the failure below is not some earlier
  // refusal.
  ASSERT_GE(calls, 1);
  ASSERT_FALSE(failed.result.has_value()) << corruption.name;
  EXPECT_EQ(failed.result.error().code, "CONTACT_CHANGE_FAILED") << corruption.name;
  EXPECT_EQ(failed.result.error().detail, corruption.detail) << corruption.name;
  // Rows the hook itself inserted or deleted must be gone too, since they belong to the same
  // write.
  EXPECT_EQ(footprint(), before) << corruption.name;
}

// The assertion ends this helper and not the calling hook; the test is still marked as failed.
void exec_or_fail(sqlite::Connection& c, const std::string& sql) {
  auto done = c.exec(sql);
  ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().message;
}

// The plan's transaction expectations made again from what the write left
// (its audit rows and match results), with `alter` applied to the first of
// them: a plan that predicted that one differently.
void predict_otherwise(sqlite::Connection& c, committed::ContactChangePlan& plan,
                       const std::function<void(committed::TransactionChange&)>& alter) {
  // The audit row has the statuses and fingerprints from before and after; the reason and contact
  // come from the joined match result. The order fixes which transaction is the first one.
  auto rows = sqlite::query_rows(
      c, "SELECT x.transaction_id,x.before_status,x.before_conflict,x.after_status,x.after_conflict,"
         "x.before_input_fingerprint,x.after_input_fingerprint,m.reason,m.attributed_contact_id FROM "
         "contact_evaluation_transaction_change x JOIN match_result m USING(transaction_id) WHERE x.batch_id=" +
             std::to_string(plan.batch_id) + " ORDER BY x.transaction_id");
  ASSERT_TRUE(rows.has_value());
  // With no rows, nothing would be altered and the case would not test what its name says.
  ASSERT_FALSE(rows->empty());
  committed::TransactionExpectations expected;
  bool first = true;
  for (const auto& row : *rows) {
    const auto text = [&](std::size_t i) { return std::get<std::string>(row[i]); };
    const auto bytes = [&](std::size_t i) { return std::get<std::vector<std::uint8_t>>(row[i]); };
    committed::TransactionChange t;
    t.transaction_id = std::get<std::int64_t>(row[0]);
    t.stored_status = text(1);
    // The audit stores the word None where the expectation leaves the conflict unset. Copying the
    // word over would give a digest that differs for a reason the case did not intend.
    if (text(2) != "None") t.stored_conflict = text(2);
    t.new_status = text(3);
    if (text(4) != "None") t.new_conflict = text(4);
    t.stored_fingerprint = bytes(5);
    const std::vector<std::uint8_t> after = bytes(6);
    std::copy(after.begin(), after.end(), t.new_fingerprint.begin());
    t.new_reason = text(7);
    // The column is NULL when no contact is attributed, and the field then stays empty.
    if (const auto* id = std::get_if<std::int64_t>(&row[8])) t.attributed_contact = *id;
    // The change has to come before the digest is added, because the digest is all the
    // expectations take from a row.
    if (first) alter(t);
    first = false;
    expected.add(committed::expected_change_digest(t));
  }
  // All other fields repeat what was really written, so the one altered field is what the check
  // has to notice.
  plan.transactions = expected;
}

INSTANTIATE_TEST_SUITE_P(
    EveryCheck, SelfCheckCorruptions,
    ::testing::Values(
        Corruption{"a member's planned event is another",
                   [](sqlite::Connection&, committed::ContactChangePlan& p) { p.members.front().event_id += 100; },
                   "SelfCheck"},
        Corruption{"a member's state after the change differs",
                   [](sqlite::Connection&, committed::ContactChangePlan& p) { p.members.back().digest_after[0] ^= 1; },
                   "SelfCheck"},
        Corruption{"another contact survives",
                   [](sqlite::Connection&, committed::ContactChangePlan& p) { p.remaining.pop_back(); },
                   "SelfCheck"},
        Corruption{"one transaction audit row too many",
                   [](sqlite::Connection&, committed::ContactChangePlan& p) { --p.transactions.count; },
                   "SelfCheck"},
        Corruption{"an audit row other than predicted",
                   [](sqlite::Connection& c, committed::ContactChangePlan& p) {
                     predict_otherwise(c, p, [](committed::TransactionChange& row) { row.new_status = "Conflict"; });
                   },
                   "SelfCheck"},
        Corruption{"a stored fingerprint other than predicted",
                   [](sqlite::Connection& c, committed::ContactChangePlan& p) {
                     predict_otherwise(c, p, [](committed::TransactionChange& row) { row.stored_fingerprint[0] ^= 1; });
                   },
                   "SelfCheck"},
        Corruption{"an audited transaction has no active match result",
                   [](sqlite::Connection& c, committed::ContactChangePlan&) {
                     // Voiding the import that introduced 4000002 takes its match result out of
                     // the active ones while its audit row stays. The check then cannot read what
                     // it needs, hence the different detail.
                     exec_or_fail(c, "INSERT INTO import_void SELECT o.import_id,'2025-03-01T14:05:09.123+02:00',0,"
                                     "0,0,0 FROM transaction_occurrence o JOIN business_transaction b ON "
                                     "b.introducing_occurrence_id=o.occurrence_id WHERE b.transaction_number='4000002'");
                   },
                   "Persistence"},
        Corruption{"a match reason other than predicted",
                   [](sqlite::Connection& c, committed::ContactChangePlan& p) {
                     predict_otherwise(c, p, [](committed::TransactionChange& row) { row.new_reason = "SharedKey"; });
                   },
                   "SelfCheck"},
        Corruption{"an attributed contact other than predicted",
                   [](sqlite::Connection& c, committed::ContactChangePlan& p) {
                     predict_otherwise(c, p, [](committed::TransactionChange& row) { row.attributed_contact = 999'999; });
                   },
                   "SelfCheck"},
        Corruption{"a holder row deleted in the write",
                   [](sqlite::Connection& c, committed::ContactChangePlan&) {
                     // Basel still holds the shared key after Dana and Amal are removed, so there
                     // is a row here to delete.
                     exec_or_fail(c, "DELETE FROM phone_key_holder WHERE normalized_key='" +
                                         std::string(StandardWorkspace::kSharedKey) + "'");
                   },
                   "SelfCheck"},
        Corruption{"a resolution predicted on a key without one",
                   [](sqlite::Connection&, committed::ContactChangePlan& p) {
                     // No decision was made in this workspace, so a plan that expects an active
                     // one on its first key must fail.
                     p.keys.front().has_decision = true;
                     p.keys.front().decision_state_after = "Active";
                   },
                   "SelfCheck"}),
    [](const ::testing::TestParamInfo<Corruption>& param_info) {
      std::string name;
      for (const char ch : std::string(param_info.param.name)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST_F(ContactChangeApplyTest, ARenameIsCheckedByItsSnapshotAlone) {
  const std::int64_t amal = contact("Amal");
  auto kept = preview({request_id('c'), revision(), cc::Rename{amal, "Amal Renamed"}});
  ASSERT_TRUE(kept.has_value());
  const std::string before = footprint();
  int calls = 0;
  committed::set_contact_change_self_check_hook([&](sqlite::Connection&, committed::ContactChangePlan& p) {
    ++calls;
    ++p.transactions.count;  // never read: a rename is not matching-relevant
  });
  Confirmed renamed = confirm(*kept);
  ASSERT_TRUE(renamed.result.has_value()) << renamed.result.error().code;
  // The hook runs twice in a single confirm, which is why hooks that must act once keep their own
  // count or flag.
  EXPECT_EQ(calls, 2);
  EXPECT_NE(footprint(), before);
  committed::set_contact_change_self_check_hook([&](sqlite::Connection&, committed::ContactChangePlan& p) {
    // Here the plan expects a name other than the one written, which is a part the check does read
    // for a rename.
    p.single->after.display_name = "Someone else";
  });
  auto next = preview({request_id('d'), revision(), cc::Rename{amal, "Amal Again"}});
  ASSERT_TRUE(next.has_value());
  const std::string renamed_once = footprint();
  Confirmed refused = confirm(*next);
  ASSERT_FALSE(refused.result.has_value());
  EXPECT_EQ(refused.result.error().detail, std::optional<std::string>("SelfCheck"));
  EXPECT_EQ(footprint(), renamed_once);

  // A write that leaves a row without its parent, in a table the rename
  // itself never writes, fails the foreign-key check before its commit.
  committed::set_contact_change_self_check_hook([&, orphaned = false](sqlite::Connection& c,
                                                                      committed::ContactChangePlan&) mutable {
    // The contact id is a real one, so the parent missing is that of the phone key. The flag lives
    // in the lambda and keeps the second call from inserting the row again.
    if (!orphaned) exec_or_fail(c, "INSERT INTO phone_key_holder VALUES ('0599999999'," + std::to_string(amal) + ")");
    orphaned = true;
  });
  auto orphan = preview({request_id('e'), revision(), cc::Rename{amal, "Amal Orphaned"}});
  ASSERT_TRUE(orphan.has_value());
  Confirmed unsound = confirm(*orphan);
  ASSERT_FALSE(unsound.result.has_value());
  EXPECT_EQ(unsound.result.error().code, "CONTACT_CHANGE_FAILED");
  EXPECT_EQ(unsound.result.error().detail, std::optional<std::string>("SelfCheck"));
  // The extra holder row is counted in the footprint, so equality shows that it was rolled back
  // along with the rename.
  EXPECT_EQ(footprint(), renamed_once);
}

}  // namespace
}  // namespace contact_change_apply_test
}  // namespace tovren::committed_services
