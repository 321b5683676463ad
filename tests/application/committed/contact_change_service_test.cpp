// The session's contact-change service over the standard imported history:
// one kept preview at a time, one change record at a time run on its own
// thread, the confirmation that must match its preview, the record closed
// only when its outcome is known; and the close check, which only the
// session close lets ask a running change to stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/workspace_lease.h"
#include "commands/contact_change_service.h"
#include "domain/rule_set.h"
#include "imported_workspace.h"
#include "infrastructure/committed/contact_change_self_check.h"

namespace tovren::commands {
namespace contact_change_service_test {
namespace {

namespace cc = domain::contact_change;

class ContactChangeServiceTest : public tovren::testing::ImportedWorkspaceFixture {
 protected:
  void SetUp() override {
    ImportedWorkspaceFixture::SetUp();
    if (HasFatalFailure()) return;
    auto port = std::make_shared<committed_services::ContactChangePort>(gate_, domain::shared_built_in_rule_set(),
                                                                       ticket());
    service_ = std::make_shared<ContactChangeSessionService>(
        gate_, port, [] { return platform::ClockReading{1'717'000'000'000, 60}; });
  }
  void TearDown() override {
    committed::set_contact_change_self_check_hook({});
    ASSERT_TRUE(wait_for_contact_change_threads(std::chrono::seconds(30)));
    ImportedWorkspaceFixture::TearDown();
  }
  cc::ChangeRequest request(char id, cc::Action action) {
    return {std::string(64, id), cc::decimal_text(id_of("SELECT preview_revision FROM workspace_state")),
            std::move(action)};
  }
  std::int64_t contact(const char* name) {
    return id_of(std::string("SELECT contact_id FROM contact_effective WHERE display_name='") + name + "'");
  }
  ChangeStatus finished(const std::string& handle) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      auto status = service_->status(handle);
      EXPECT_TRUE(status.has_value());
      if (!status || status->outcome || std::chrono::steady_clock::now() > end) return status ? *status : ChangeStatus{};
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::shared_ptr<app::WorkspaceAccessGate> gate_ = std::make_shared<app::WorkspaceAccessGate>();
  std::shared_ptr<ContactChangeSessionService> service_;
};

TEST_F(ContactChangeServiceTest, KeepsOnePreviewAndRunsOneChangeToItsOutcome) {
  const std::int64_t amal = contact("Amal");
  const cc::Confirmation plain{false, std::nullopt};
  auto first = service_->keep_preview(ticket(), request('a', cc::Rename{amal, "First"}));
  ASSERT_TRUE(first.has_value()) << first.error().code;
  auto second = service_->keep_preview(ticket(), request('b', cc::Rename{amal, "Second"}));
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(first->preview_handle, second->preview_handle);
  // The first preview is gone; the second needs its own request id.
  EXPECT_EQ(service_->begin_change(ticket(), std::string(64, 'a'), first->preview_handle, plain).error().code,
            "PREVIEW_NOT_FOUND");
  EXPECT_EQ(service_->begin_change(ticket(), std::string(64, 'a'), second->preview_handle, plain).error().code,
            "PREVIEW_NOT_FOUND");
  auto job = service_->begin_change(ticket(), std::string(64, 'b'), second->preview_handle, plain);
  ASSERT_TRUE(job.has_value()) << job.error().code;
  EXPECT_EQ(*service_->begin_change(ticket(), std::string(64, 'b'), second->preview_handle, plain), *job);
  EXPECT_EQ(service_->begin_change(ticket(), std::string(64, 'b'), second->preview_handle, {true, std::nullopt})
                .error()
                .code,
            "WORKSPACE_BUSY");
  const ChangeStatus done = finished(*job);
  ASSERT_TRUE(done.outcome.has_value());
  EXPECT_EQ(done.phase, "Applied");
  EXPECT_FALSE(gate_->exclusive_held());
  EXPECT_FALSE(service_->blocks_close(true));

  // An open record keeps its preview, and its request id is not reused.
  EXPECT_EQ(service_->discard_preview(second->preview_handle).error().code, "CONTACT_ACTION_INVALID");
  EXPECT_EQ(service_->keep_preview(ticket(), request('b', cc::Rename{amal, "Other"})).error().code,
            "CONTACT_REQUEST_REUSED");
  EXPECT_EQ(service_->cancel(*job)->phase, "Applied");
  ASSERT_TRUE(service_->close_change(*job).has_value());
  EXPECT_EQ(service_->status(*job).error().code, "ATTEMPT_NOT_FOUND");
  EXPECT_EQ(service_->discard_preview(second->preview_handle).error().code, "PREVIEW_NOT_FOUND");

  // A removal of every contact needs its exact phrase.
  auto all = service_->keep_preview(ticket(), request('d', cc::RemoveAll{}));
  ASSERT_TRUE(all.has_value());
  ASSERT_TRUE(all->remove_all_confirmation.has_value());
  for (const std::optional<std::string>& phrase :
       {std::optional<std::string>(), std::optional<std::string>("REMOVE ALL CONTACTS"),
        std::optional<std::string>(*all->remove_all_confirmation + " ")}) {
    EXPECT_EQ(service_->begin_change(ticket(), std::string(64, 'd'), all->preview_handle, {true, phrase}).error().code,
              "CONTACT_CONFIRMATION_REQUIRED");
  }
  ASSERT_TRUE(service_->discard_preview(all->preview_handle).has_value());
}

// The answer to a confirm (the job's handle) lost: the finished job is
// closed by the lookup of its request id, or gives way to the next preview,
// and its outcome is still told by its request id.
TEST_F(ContactChangeServiceTest, AFinishedChangeWhoseHandleWasLostStandsInNobodysWay) {
  const std::int64_t amal = contact("Amal");
  const cc::Confirmation plain{false, std::nullopt};
  const auto run = [&](char id, const char* name) {
    auto kept = service_->keep_preview(ticket(), request(id, cc::Rename{amal, name}));
    EXPECT_TRUE(kept.has_value()) << kept.error().code;
    if (!kept) return std::string();
    auto job = service_->begin_change(ticket(), std::string(64, id), kept->preview_handle, plain);
    EXPECT_TRUE(job.has_value()) << job.error().code;
    if (!job) return std::string();
    EXPECT_EQ(finished(*job).phase, "Applied");
    return *job;
  };
  const std::string looked_up = run('1', "Seventh");
  auto resolved = service_->resolve_outcome(ticket(), std::string(64, '1'));
  ASSERT_TRUE(resolved.has_value()) << resolved.error().code;
  EXPECT_EQ(resolved->state, "Applied");
  EXPECT_EQ(service_->status(looked_up).error().code, "ATTEMPT_NOT_FOUND");

  const std::string forgotten = run('2', "Eighth");
  auto next = service_->keep_preview(ticket(), request('3', cc::Rename{amal, "Ninth"}));
  ASSERT_TRUE(next.has_value()) << next.error().code;
  EXPECT_EQ(service_->status(forgotten).error().code, "ATTEMPT_NOT_FOUND");
  resolved = service_->resolve_outcome(ticket(), std::string(64, '2'));
  ASSERT_TRUE(resolved.has_value()) << resolved.error().code;
  EXPECT_EQ(resolved->state, "Applied");
  EXPECT_TRUE(service_->begin_change(ticket(), std::string(64, '3'), next->preview_handle, plain).has_value());
}

TEST_F(ContactChangeServiceTest, OnlyTheSessionCloseAsksARunningChangeToStop) {
  const std::int64_t dana = contact("Dana");
  auto kept = service_->keep_preview(ticket(), request('e', cc::RemoveContact{dana}));
  ASSERT_TRUE(kept.has_value()) << kept.error().code;
  // The change waits inside its write until the test has asked its questions.
  std::atomic<bool> inside{false}, go_on{false};
  committed::set_contact_change_self_check_hook([&](sqlite::Connection&, committed::ContactChangePlan&) {
    inside.store(true);
    while (!go_on.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  auto job = service_->begin_change(ticket(), std::string(64, 'e'), kept->preview_handle, {false, std::nullopt});
  ASSERT_TRUE(job.has_value()) << job.error().code;
  while (!inside.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // While it runs: the gate is held shared and the writes reserved (no other
  // write begins), the other questions change nothing, and an outcome lookup
  // waits its turn.
  EXPECT_FALSE(gate_->exclusive_held());
  EXPECT_GE(gate_->shared_holders(), 1U);
  EXPECT_FALSE(gate_->try_acquire_exclusive());
  EXPECT_EQ(app::reserve_workspace_writes(ticket()).error(), domain::LeaseRefusal::SessionBusy);
  EXPECT_TRUE(service_->blocks_close(false));
  EXPECT_EQ(service_->status(*job)->phase, "Running");
  EXPECT_EQ(service_->resolve_outcome(ticket(), std::string(64, 'f')).error().code, "WORKSPACE_BUSY");
  EXPECT_EQ(service_->close_change(*job).error().code, "CONTACT_ACTION_INVALID");
  // The close asks it to stop.
  EXPECT_TRUE(service_->blocks_close(true));
  EXPECT_EQ(service_->status(*job)->phase, "Cancelling");
  go_on.store(true);
  const ChangeStatus done = finished(*job);
  ASSERT_TRUE(done.outcome.has_value());
  EXPECT_EQ(done.outcome->state, "Cancelled");
  EXPECT_EQ(id_of("SELECT count(*) FROM contact_change_batch"), 0);
  EXPECT_FALSE(service_->blocks_close(false));
  auto resolved = service_->resolve_outcome(ticket(), std::string(64, 'e'));
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->state, "NotApplied");
}


TEST_F(ContactChangeServiceTest, AChangeInDoubtKeepsTheGateUntilItsOutcomeIsLookedUp) {
  const std::int64_t dana = contact("Dana");
  auto kept = service_->keep_preview(ticket(), request('9', cc::RemoveContact{dana}));
  ASSERT_TRUE(kept.has_value()) << kept.error().code;
  r5::WriteOptions options;
  options.fault = [](r5::WriteFaultPoint at) { return at == r5::WriteFaultPoint::SecondAnchor; };
  service_->set_write_options_for_tests(options);
  auto job = service_->begin_change(ticket(), std::string(64, '9'), kept->preview_handle, {false, std::nullopt});
  ASSERT_TRUE(job.has_value()) << job.error().code;
  const ChangeStatus done = finished(*job);
  ASSERT_TRUE(done.outcome.has_value());
  EXPECT_EQ(done.outcome->state, "Unknown");
  EXPECT_EQ(done.outcome->code, "COMMIT_OUTCOME_UNKNOWN");
  // The record keeps its holds: no write begins, other lookups are busy, the
  // close waits.
  EXPECT_GE(gate_->shared_holders(), 1U);
  EXPECT_FALSE(gate_->try_acquire_exclusive());
  EXPECT_EQ(app::acquire_workspace_lease(ticket(), app::kLeaseModeWrite).error(), domain::LeaseRefusal::SessionBusy);
  EXPECT_TRUE(service_->blocks_close(false));
  EXPECT_FALSE(service_->blocks_close(true, false));
  EXPECT_EQ(service_->close_change(*job).error().code, "CONTACT_ACTION_INVALID");
  EXPECT_EQ(service_->resolve_outcome(ticket(), std::string(64, '8')).error().code, "WORKSPACE_BUSY");
  // Its own lookup needs no hold; on the fenced connection it cannot tell.
  auto unknown = service_->resolve_outcome(ticket(), std::string(64, '9'));
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->state, "Unknown");
  EXPECT_GE(gate_->shared_holders(), 1U);
  EXPECT_EQ(app::reserve_workspace_writes(ticket()).error(), domain::LeaseRefusal::SessionBusy);
}

// A read asked while the change's own write runs is answered beside it,
// before the write ends, from the state before the write; a read after the
// write is answered from the state it committed.
TEST_F(ContactChangeServiceTest, AReadAskedDuringTheChangesWriteIsAnsweredBesideIt) {
  const std::int64_t dana = contact("Dana");
  const std::int64_t before = id_of("SELECT preview_revision FROM workspace_state");
  auto kept = service_->keep_preview(ticket(), request('6', cc::RemoveContact{dana}));
  ASSERT_TRUE(kept.has_value()) << kept.error().code;
  std::atomic<bool> inside{false}, read_done{false};
  committed::set_contact_change_self_check_hook([&](sqlite::Connection&, committed::ContactChangePlan&) {
    if (inside.exchange(true)) return;
    // The write waits (at most 10 s) for the read asked meanwhile.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!read_done.load() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto job = service_->begin_change(ticket(), std::string(64, '6'), kept->preview_handle, {false, std::nullopt});
  ASSERT_TRUE(job.has_value()) << job.error().code;
  while (!inside.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto history = service_->port().history_page(ticket(), dana, cc::PageRequest{0, 50, std::nullopt});
  read_done.store(true);
  ASSERT_TRUE(history.has_value()) << history.error().code;
  EXPECT_EQ(history->revision, cc::decimal_text(before));
  EXPECT_EQ(finished(*job).outcome->state, "Applied");
  committed::set_contact_change_self_check_hook({});
  auto after = service_->port().history_page(ticket(), dana, cc::PageRequest{0, 50, std::nullopt});
  ASSERT_TRUE(after.has_value()) << after.error().code;
  EXPECT_EQ(after->revision, cc::decimal_text(before + 1));
}

// While a confirmed change plans its write on a snapshot of its own, the
// session's committed reads are answered from the last committed state, and
// no write can begin.
TEST_F(ContactChangeServiceTest, TheSessionsReadsAreAnsweredWhileAChangePreparesItsWrite) {
  const std::int64_t dana = contact("Dana");
  const std::string revision = cc::decimal_text(id_of("SELECT preview_revision FROM workspace_state"));
  auto kept = service_->keep_preview(ticket(), request('7', cc::RemoveContact{dana}));
  ASSERT_TRUE(kept.has_value()) << kept.error().code;
  std::atomic<bool> inside{false}, go_on{false};
  committed_services::set_contact_change_prepare_hook([&] {
    inside.store(true);
    while (!go_on.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  auto job = service_->begin_change(ticket(), std::string(64, '7'), kept->preview_handle, {false, std::nullopt});
  ASSERT_TRUE(job.has_value()) << job.error().code;
  while (!inside.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const committed_services::ContactChangePort& port = service_->port();
  // The contact's history and the revision, as they stood before the change.
  auto history = port.history_page(ticket(), dana, cc::PageRequest{0, 50, std::nullopt});
  ASSERT_TRUE(history.has_value()) << history.error().code;
  EXPECT_EQ(history->revision, revision);
  EXPECT_EQ(*port.current_revision(ticket()), revision);
  EXPECT_EQ(id_of("SELECT count(*) FROM contact_effective WHERE contact_id=" + std::to_string(dana)), 1);
  // Writes are refused at once.
  EXPECT_FALSE(gate_->try_acquire_exclusive());
  EXPECT_EQ(app::acquire_workspace_lease(ticket(), app::kLeaseModeWrite).error(), domain::LeaseRefusal::SessionBusy);
  go_on.store(true);
  const ChangeStatus done = finished(*job);
  committed_services::set_contact_change_prepare_hook({});
  ASSERT_TRUE(done.outcome.has_value());
  EXPECT_EQ(done.outcome->state, "Applied");
  EXPECT_EQ(id_of("SELECT count(*) FROM contact_effective WHERE contact_id=" + std::to_string(dana)), 0);
  // Its holds end with it.
  EXPECT_EQ(gate_->shared_holders(), 0U);
  EXPECT_TRUE(app::reserve_workspace_writes(ticket()).has_value());
}

}  // namespace
}  // namespace contact_change_service_test
}  // namespace tovren::commands
