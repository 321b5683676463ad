// The update status record: its camelCase JSON form, the busy rule that the
// deletion commands and the exclusive-workspace check consult, and the phase
// changes of check, download, cancel and install.
#include "app/update_service.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "app_test_support.h"

namespace tovren::app {
namespace {

// Fields other than the phase keep their defaults, so a record made here has version "1.0.0",
// received 0 and no total, code or offer. The tests rely on that when they later find a value set
// or cleared.
UpdateStatus in_phase(UpdatePhase phase) {
  UpdateStatus status;
  status.phase = phase;
  return status;
}

// The comparison is on the dumped text, so the order of the keys is part of what is pinned, and an
// absent optional has to appear as null rather than be left out.
TEST(UpdateStatus, InitialRecordSerialisesInOrder) {
  UpdateService service;
  EXPECT_EQ(update_status_json(service.status()).dump(),
            R"({"currentVersion":"1.0.0","lastCheckedAt":null,"phase":"idle","info":null,"received":0,)"
            R"("total":null,"code":null,"dismissed":false})");
  service.set_current_version("2.3.4");
  EXPECT_EQ(service.status().current_version, "2.3.4");
}

TEST(UpdateStatus, FullRecordAndCodesOutsideTheTableAreNull) {
  UpdateStatus status = in_phase(UpdatePhase::Available);
  status.last_checked_at = "2025-01-31T08:15:42Z";
  // The notes stay empty while every other optional has a value, which shows that null is also
  // written inside the nested info object.
  status.info = UpdateInfo{"1.1.0", std::nullopt, "2025-01-30"};
  status.received = 10;
  status.total = 99;
  // The record holds the code as a small number; it becomes the text "SIGNATURE" only when the
  // JSON is made.
  status.code = update_code::kSignature;
  status.dismissed = true;
  EXPECT_EQ(update_status_json(status).dump(),
            R"({"currentVersion":"1.0.0","lastCheckedAt":"2025-01-31T08:15:42Z","phase":"available",)"
            R"("info":{"version":"1.1.0","notes":null,"pubDate":"2025-01-30"},"received":10,"total":99,)"
            R"("code":"SIGNATURE","dismissed":true})");
  // The bytes 7 and 200 have no text, so the JSON carries null instead of the bare number. The int
  // cast in the failure message keeps the byte from being printed as a character.
  for (std::uint8_t code : {std::uint8_t{7}, std::uint8_t{200}}) {
    status.code = code;
    EXPECT_TRUE(update_status_json(status)["code"].is_null()) << int(code);
  }
  const std::pair<UpdatePhase, const char*> texts[] = {
      {UpdatePhase::Idle, "idle"},           {UpdatePhase::Checking, "checking"},
      {UpdatePhase::UpToDate, "upToDate"},   {UpdatePhase::Available, "available"},
      {UpdatePhase::Downloading, "downloading"}, {UpdatePhase::Ready, "ready"},
      {UpdatePhase::InstallPending, "installPending"}, {UpdatePhase::Failed, "failed"},
  };
  for (const auto& [phase, text] : texts) EXPECT_EQ(update_phase_text(phase), text);
}

TEST(UpdateService, BusyExactlyWhileCheckingDownloadingReadyOrInstallPending) {
  // Ready and InstallPending count as busy although no transfer is running in them, while Failed
  // and Available do not, so a new check or download may follow those two.
  const std::pair<UpdatePhase, bool> cases[] = {
      {UpdatePhase::Idle, false},       {UpdatePhase::Checking, true}, {UpdatePhase::UpToDate, false},
      {UpdatePhase::Available, false},  {UpdatePhase::Downloading, true}, {UpdatePhase::Ready, true},
      {UpdatePhase::InstallPending, true}, {UpdatePhase::Failed, false},
  };
  UpdateService service;
  for (const auto& [phase, busy] : cases) {
    // One service serves all the rounds, since set_state overwrites the phase that the round
    // before left behind.
    service.set_state(in_phase(phase), std::nullopt);
    EXPECT_EQ(service.is_busy(), busy) << update_phase_text(phase);
  }
}

TEST(UpdateService, CancelIdlesOnlyThePhasesWithoutAPackageAndAlwaysFiresTheHook) {
  struct Case {
    UpdatePhase phase;
    bool changes;
  };
  const Case cases[] = {
      {UpdatePhase::Idle, true},      {UpdatePhase::Available, true},    {UpdatePhase::Downloading, true},
      {UpdatePhase::Failed, true},    {UpdatePhase::Checking, false},    {UpdatePhase::UpToDate, false},
      {UpdatePhase::Ready, false},    {UpdatePhase::InstallPending, false},
  };
  // Each case needs a service of its own, because cancel uses up the hook and may move the
  // generation.
  for (const Case& c : cases) {
    UpdateService service;
    UpdateStatus status = in_phase(c.phase);
    status.info = UpdateInfo{"1.1.0", "notes", std::nullopt};
    // Progress and code start from values other than the defaults so that a reset can be seen:
    // received goes from 5 to 0, and total 10 and the download code both become empty. With a
    // default record these checks would pass even if cancel cleared nothing.
    status.received = 5;
    status.total = 10;
    status.code = update_code::kDownload;
    service.set_state(status, std::vector<std::uint8_t>{1, 2});
    int fired = 0;
    service.set_abort_hook([&fired] { ++fired; });
    // Read before the cancel, because only the difference matters: one step up when the phase
    // changes, none when it does not.
    const std::uint64_t generation = service.generation();
    const UpdateStatus after = service.cancel();
    EXPECT_EQ(fired, 1) << update_phase_text(c.phase);
    if (c.changes) {
      EXPECT_EQ(after.phase, UpdatePhase::Idle);
      EXPECT_TRUE(after.dismissed);
      EXPECT_FALSE(after.code.has_value());
      EXPECT_EQ(after.received, 0u);
      EXPECT_FALSE(after.total.has_value());
      ASSERT_TRUE(after.info.has_value());  // the offered update stays
      // The step in the generation is what makes later writes of the cancelled download stale;
      // DownloadGenerationsDropOvertakenResults follows that through.
      EXPECT_EQ(service.generation(), generation + 1);
    } else {
      // The hook has fired here too, but the phase, the dismissed flag and the generation are left
      // alone, so a finished package in Ready survives a cancel.
      EXPECT_EQ(after.phase, c.phase);
      EXPECT_FALSE(after.dismissed);
      EXPECT_EQ(service.generation(), generation);
    }
    // A second cancel finds no hook left.
    service.cancel();
    EXPECT_EQ(fired, 1);
  }
}

TEST(UpdateService, InstallMovesOnlyFromReadyAndHandsThePackageOverOnce) {
  UpdateService service;
  for (UpdatePhase phase : {UpdatePhase::Idle, UpdatePhase::Available, UpdatePhase::Downloading}) {
    service.set_state(in_phase(phase), std::nullopt);
    // Even with the argument true these phases are refused, and the status that comes back still
    // has the phase that was set.
    auto [status, moved] = service.request_install(true);
    EXPECT_FALSE(moved);
    EXPECT_EQ(status.phase, phase);
  }

  service.set_state(in_phase(UpdatePhase::Ready), std::vector<std::uint8_t>{7, 8});
  // In Ready, the argument false refuses in another way: the phase stays Ready and the code
  // becomes busy, so the request can be made again without a new download.
  auto [busy_status, busy_moved] = service.request_install(false);
  EXPECT_FALSE(busy_moved);
  EXPECT_EQ(busy_status.phase, UpdatePhase::Ready);
  EXPECT_EQ(busy_status.code, update_code::kBusy);

  auto [status, moved] = service.request_install(true);
  EXPECT_TRUE(moved);
  EXPECT_EQ(status.phase, UpdatePhase::InstallPending);
  // The busy code left by the refused request above has to be gone once the move succeeds.
  EXPECT_FALSE(status.code.has_value());
  EXPECT_TRUE(service.is_busy());

  // Reverting goes back to Ready with the install code, and the request that follows shows that
  // the install can be tried again from there.
  service.revert_install();
  EXPECT_EQ(service.status().phase, UpdatePhase::Ready);
  EXPECT_EQ(service.status().code, update_code::kInstall);
  ASSERT_TRUE(service.request_install(true).second);

  // Without a pending update nothing is handed over.
  EXPECT_FALSE(service.take_install_package(true).has_value());
  auto handle = std::make_shared<test::FakeUpdateHandle>();
  // Up to here the service was InstallPending with a package but had been given no update handle,
  // and the take returned nothing. This state has the phase, the package and the handle together.
  service.set_state(in_phase(UpdatePhase::InstallPending), std::vector<std::uint8_t>{7, 8}, handle);
  EXPECT_FALSE(service.take_install_package(false).has_value());  // the session is still open
  // The refused take just before must have left the handle and the package in place, since this
  // one returns both. It also sets the phase to Idle, which is why a repeated take comes back
  // empty.
  auto taken = service.take_install_package(true);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->first, handle);
  EXPECT_EQ(taken->second, (std::vector<std::uint8_t>{7, 8}));
  EXPECT_EQ(service.status().phase, UpdatePhase::Idle);
  EXPECT_FALSE(service.take_install_package(true).has_value());

  // A refused close withdraws the install: ready again, code BUSY.
  service.set_state(in_phase(UpdatePhase::InstallPending), std::vector<std::uint8_t>{1}, handle);
  // Both withdraw_install and revert_install end in Ready; the code tells them apart, busy here
  // and install there.
  service.withdraw_install();
  EXPECT_EQ(service.status().phase, UpdatePhase::Ready);
  EXPECT_EQ(service.status().code, update_code::kBusy);
}

// A backend that answers a fixed outcome and counts its calls.
class FixedBackend final : public update::UpdateBackend {
 public:
  explicit FixedBackend(update::UpdateCheckOutcome outcome) : outcome_(std::move(outcome)) {}
  update::UpdateCheckOutcome check() override {
    ++calls;
    // Returns a copy, so the stored outcome is still whole if the backend is asked again.
    return outcome_;
  }
  int calls = 0;

 private:
  update::UpdateCheckOutcome outcome_;
};

update::UpdateCheckOutcome available(std::shared_ptr<const update::UpdateHandle> handle, std::string version = "1.2.0") {
  update::UpdateCheckOutcome outcome;
  outcome.kind = update::UpdateCheckOutcome::Kind::Available;
  outcome.info = UpdateInfo{std::move(version), "notes", "2025-01-31 8:00:00.0 +00:00:00"};
  outcome.handle = std::move(handle);
  return outcome;
}

// Gives the same moment on each reading, so that last_checked_at can be compared as an exact text.
UpdateService::Clock fixed_clock(std::int64_t unix_ms) {
  return [unix_ms]() -> std::expected<platform::ClockReading, platform::ClockUnavailable> {
    return platform::ClockReading{unix_ms, 120};
  };
}

TEST(UpdateService, CheckVerdictsAndFailures) {
  UpdateService service(fixed_clock(1738311342123));  // 2025-01-31T08:15:42.123Z
  auto handle = std::make_shared<test::FakeUpdateHandle>();
  FixedBackend found(available(handle));
  auto status = service.check(found);
  EXPECT_EQ(status.phase, UpdatePhase::Available);
  // The milliseconds are cut, not rounded: 1738311342123 ms is 1738311342 s, which lies 29742 s
  // after midnight UTC, or 8 h 15 min 42 s.
  EXPECT_EQ(status.last_checked_at, "2025-01-31T08:15:42Z");
  ASSERT_TRUE(status.info);
  EXPECT_EQ(status.info->version, "1.2.0");

  // A failed check keeps the offer and the time, and a download can start.
  FixedBackend offline(update::UpdateCheckOutcome::failed(update::UpdateErrorCode::Offline));
  status = service.check(offline);
  EXPECT_EQ(status.phase, UpdatePhase::Failed);
  EXPECT_EQ(status.code, update_code::kOffline);
  EXPECT_EQ(status.last_checked_at, "2025-01-31T08:15:42Z");
  ASSERT_TRUE(status.info);
  // Besides proving that the offer survived, this call moves the service to Downloading, the busy
  // phase that the next step depends on.
  EXPECT_TRUE(service.begin_download().has_value());

  // While busy the backend is not asked.
  FixedBackend unused(update::UpdateCheckOutcome::up_to_date());
  status = service.check(unused);
  EXPECT_EQ(unused.calls, 0);
  EXPECT_EQ(status.phase, UpdatePhase::Downloading);
  service.cancel();

  // Up to date clears the offer; a clock that cannot be read keeps the time.
  UpdateService unclocked([]() -> std::expected<platform::ClockReading, platform::ClockUnavailable> {
    return std::unexpected(platform::ClockUnavailable{});
  });
  FixedBackend none(update::UpdateCheckOutcome::up_to_date());
  status = unclocked.check(none);
  EXPECT_EQ(status.phase, UpdatePhase::UpToDate);
  EXPECT_EQ(status.last_checked_at, std::nullopt);
  EXPECT_EQ(status.info, std::nullopt);
  // With no offer to fetch, begin_download returns an empty result and starts nothing.
  EXPECT_FALSE(unclocked.begin_download().has_value());
}

TEST(UpdateService, DownloadGenerationsDropOvertakenResults) {
  UpdateService service;
  auto handle = std::make_shared<test::FakeUpdateHandle>();
  FixedBackend found(available(handle));
  service.check(found);

  // The result pairs the update handle with a generation number. Progress, the abort hook, the
  // finish and the abandon all have to present that number, and it is compared with the service's
  // current one.
  auto first = service.begin_download();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->update, handle);
  EXPECT_FALSE(service.begin_download()) << "a second download while one runs";
  std::vector<std::uint64_t> emitted;
  // The return value tells whether the write was accepted, and the callback runs only in that
  // case. Here 10 of 100 reaches both the record and the emitted list.
  EXPECT_TRUE(service.record_download_progress(first->generation, 10, 100,
                                               [&](std::uint64_t r, std::optional<std::uint64_t>) { emitted.push_back(r); }));
  EXPECT_EQ(service.status().received, 10u);
  EXPECT_EQ(service.status().total, 100u);

  int fired = 0;
  // For the download still running the hook is only stored; it is the cancel below that calls it.
  service.attach_download_abort(first->generation, [&] { ++fired; });
  EXPECT_EQ(fired, 0);
  const auto cancelled = service.cancel();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(cancelled.phase, UpdatePhase::Idle);
  EXPECT_TRUE(cancelled.dismissed);

  // The cancelled download's late writes change nothing.
  EXPECT_FALSE(service.record_download_progress(first->generation, 50, 100, [&](auto, auto) { emitted.push_back(50); }));
  // The cancel moved the generation on, so this package is dropped and the phase stays Idle
  // instead of turning Ready.
  service.finish_download(first->generation, std::vector<std::uint8_t>{1});
  service.abandon_download(first->generation);
  EXPECT_EQ(service.status().phase, UpdatePhase::Idle);
  EXPECT_EQ(emitted, (std::vector<std::uint64_t>{10}));
  // A hook attached for an overtaken download fires at once.
  service.attach_download_abort(first->generation, [&] { ++fired; });
  EXPECT_EQ(fired, 2);

  // After a cancel the offer stays: a download can start again and finish.
  auto second = service.begin_download();
  ASSERT_TRUE(second);
  // Only the order is checked, not a fixed distance, since other steps than the start of a
  // download also advance the generation.
  EXPECT_GT(second->generation, first->generation);
  // A total that is not known is allowed, and the progress callback may be left out.
  service.record_download_progress(second->generation, 3, std::nullopt);
  service.finish_download(second->generation, std::vector<std::uint8_t>{1, 2, 3});
  auto ready = service.status();
  EXPECT_EQ(ready.phase, UpdatePhase::Ready);
  EXPECT_EQ(ready.received, 3u);
  EXPECT_EQ(ready.code, std::nullopt);

  // A failed download, then one that ended without a result.
  service.set_state(in_phase(UpdatePhase::Available), std::nullopt, handle);
  // The record set here has no info, yet the download starts: the handle passed to set_state is
  // enough for it.
  auto third = service.begin_download();
  // A failure arrives through the same call as a package, as an unexpected code that ends up in
  // the record. The handle is kept, which lets the fourth download begin from Failed.
  service.finish_download(third->generation, std::unexpected(update_code::kSignature));
  EXPECT_EQ(service.status().phase, UpdatePhase::Failed);
  EXPECT_EQ(service.status().code, update_code::kSignature);
  auto fourth = service.begin_download();
  ASSERT_TRUE(fourth) << "a failed download can be started again";
  // With the current generation an abandon does count: a download that never reported an outcome
  // gets the unknown code. The earlier abandon, with an overtaken generation, changed nothing.
  service.abandon_download(fourth->generation);
  EXPECT_EQ(service.status().code, update_code::kUnknown);
}

}  // namespace
}  // namespace tovren::app
