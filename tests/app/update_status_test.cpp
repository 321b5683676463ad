// The update status record: its camelCase JSON form, the busy rule that the
// deletion commands and the exclusive-workspace check consult, and the
// phase changes of cancel and install that the record alone decides.
#include "app/update_service.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <utility>

namespace tovren::app {
namespace {

UpdateStatus in_phase(UpdatePhase phase) {
  UpdateStatus status;
  status.phase = phase;
  return status;
}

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
  status.info = UpdateInfo{"1.1.0", std::nullopt, "2025-01-30"};
  status.received = 10;
  status.total = 99;
  status.code = update_code::kSignature;
  status.dismissed = true;
  EXPECT_EQ(update_status_json(status).dump(),
            R"({"currentVersion":"1.0.0","lastCheckedAt":"2025-01-31T08:15:42Z","phase":"available",)"
            R"("info":{"version":"1.1.0","notes":null,"pubDate":"2025-01-30"},"received":10,"total":99,)"
            R"("code":"SIGNATURE","dismissed":true})");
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
  const std::pair<UpdatePhase, bool> cases[] = {
      {UpdatePhase::Idle, false},       {UpdatePhase::Checking, true}, {UpdatePhase::UpToDate, false},
      {UpdatePhase::Available, false},  {UpdatePhase::Downloading, true}, {UpdatePhase::Ready, true},
      {UpdatePhase::InstallPending, true}, {UpdatePhase::Failed, false},
  };
  UpdateService service;
  for (const auto& [phase, busy] : cases) {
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
  for (const Case& c : cases) {
    UpdateService service;
    UpdateStatus status = in_phase(c.phase);
    status.info = UpdateInfo{"1.1.0", "notes", std::nullopt};
    status.received = 5;
    status.total = 10;
    status.code = update_code::kDownload;
    service.set_state(status, std::vector<std::uint8_t>{1, 2});
    int fired = 0;
    service.set_abort_hook([&fired] { ++fired; });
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
      EXPECT_EQ(service.generation(), generation + 1);
    } else {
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
    auto [status, moved] = service.request_install(true);
    EXPECT_FALSE(moved);
    EXPECT_EQ(status.phase, phase);
  }

  service.set_state(in_phase(UpdatePhase::Ready), std::vector<std::uint8_t>{7, 8});
  auto [busy_status, busy_moved] = service.request_install(false);
  EXPECT_FALSE(busy_moved);
  EXPECT_EQ(busy_status.phase, UpdatePhase::Ready);
  EXPECT_EQ(busy_status.code, update_code::kBusy);

  auto [status, moved] = service.request_install(true);
  EXPECT_TRUE(moved);
  EXPECT_EQ(status.phase, UpdatePhase::InstallPending);
  EXPECT_FALSE(status.code.has_value());
  EXPECT_TRUE(service.is_busy());

  service.revert_install();
  EXPECT_EQ(service.status().phase, UpdatePhase::Ready);
  EXPECT_EQ(service.status().code, update_code::kInstall);
  ASSERT_TRUE(service.request_install(true).second);

  std::vector<std::uint8_t> handed;
  service.set_installer([&handed](std::vector<std::uint8_t> package) {
    handed = std::move(package);
    return true;
  });
  EXPECT_FALSE(service.take_install_package(false).has_value());  // the session is still open
  auto taken = service.take_install_package(true);
  ASSERT_TRUE(taken.has_value());
  EXPECT_TRUE(taken->first(std::move(taken->second)));
  EXPECT_EQ(handed, (std::vector<std::uint8_t>{7, 8}));
  EXPECT_EQ(service.status().phase, UpdatePhase::Idle);
  EXPECT_FALSE(service.take_install_package(true).has_value());
}

}  // namespace
}  // namespace tovren::app
