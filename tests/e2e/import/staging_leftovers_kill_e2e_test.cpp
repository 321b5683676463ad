// tovren-headless killed (SIGKILL) at random moments of an import attempt,
// a statement or a contact file: while its preview is being made, while it
// sits at its preview, and during its confirm. After each kill the program
// starts again over the same application-data folder and unlocks; then
// - no folder of the killed attempt is left in the staging root (each would
//   hold an encrypted copy of the user's file), and neither is its lock file;
// - the discarded-import notice is listed exactly when the import had not
//   been committed (importing the file again tells: a committed one comes
//   back as a duplicate source);
// - nothing is counted as a preserved leftover: the program ends at the end
//   of its input without a close blocked by leftovers;
// - a folder that another workspace's attempt left (its marker names
//   another database path) is still there, untouched and not counted.
//
// The moments are drawn from the times an uninterrupted attempt takes here,
// measured first: the making of the preview from the moment its scratch
// database exists, and the confirm from its sending (a quarter beyond it
// too). TOVREN_STAGING_KILLS sets the kills of each case (default 2) and
// TOVREN_STAGING_SEED repeats a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "committed_workspace.h"
#include "confirm_workbooks.h"
#include "headless_driver.h"
#include "infrastructure/staging/staging_marker.h"
#include "journal_watch.h"
#include "temp_dir.h"

namespace tovren::import_e2e {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using e2e::Headless;
using e2e::ok_null;
using e2e::text_member;

constexpr const char* kPassword = "a long enough password";
constexpr int kRows = 1500;   // of the statement
constexpr int kCards = 1500;  // of the contact file

enum class Kind { Statement, Contacts };
enum class Moment { MakingPreview, AtPreview, Confirming };

struct Case {
  const char* name;
  Kind kind;
  Moment moment;
};

constexpr Case kCases[] = {
    {"statement, while its preview is made", Kind::Statement, Moment::MakingPreview},
    {"statement, at its preview", Kind::Statement, Moment::AtPreview},
    {"statement, during its confirm", Kind::Statement, Moment::Confirming},
    {"contact file, while its preview is made", Kind::Contacts, Moment::MakingPreview},
    {"contact file, at its preview", Kind::Contacts, Moment::AtPreview},
    {"contact file, during its confirm", Kind::Contacts, Moment::Confirming},
};

fs::path staging_root(const fs::path& data) { return data / "Tovren" / "staging"; }

// The attempt and quarantine folders and the attempt lock files in the
// staging root.
std::vector<std::string> attempt_entries(const fs::path& data) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(staging_root(data), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("attempt-") || name.starts_with("quarantine-")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool scratch_exists(const fs::path& data) {
  return std::any_of(fs::directory_iterator(staging_root(data)), fs::directory_iterator(), [](const auto& entry) {
    std::error_code ec;
    return entry.path().filename().string().starts_with("attempt-") && fs::exists(entry.path() / "scratch.db", ec);
  });
}

// Waits until the attempt's scratch database exists (at most a minute).
bool await_scratch(const fs::path& data) {
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < until) {
    std::error_code ec;
    if (fs::exists(staging_root(data), ec) && scratch_exists(data)) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// The folder another workspace's attempt left: its marker names a database
// path that is not this one's.
constexpr const char* kForeignFolder = "attempt-0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f";

void plant_foreign_attempt(const fs::path& data) {
  const fs::path folder = staging_root(data) / kForeignFolder;
  fs::create_directories(folder);
  staging::AttemptId id{};
  id.fill(0x0f);
  staging::WorkspaceBinding other{};
  other.fill(0x5a);
  const auto marker = staging::encode_staging_marker(id, other);
  std::ofstream(folder / "staging.marker", std::ios::binary)
      .write(reinterpret_cast<const char*>(marker.data()), static_cast<std::streamsize>(marker.size()));
  std::ofstream(folder / "scratch.db", std::ios::binary) << "another workspace's staged rows";
}

std::string contact_file() {
  std::string out;
  for (int i = 0; i < kCards; ++i) {
    out += "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Family" + std::to_string(i) + ";Given;;;\r\nFN:Given Family" +
           std::to_string(i) + "\r\nTEL;CELL:05" + std::to_string(21000000 + i) + "\r\nEND:VCARD\r\n";
  }
  return out;
}

// One program over one application-data folder, importing one file.
class AttemptRun {
 public:
  AttemptRun(const fs::path& data, const fs::path& source, Kind kind) : program_(data), source_(source), kind_(kind) {}
  Headless& program() { return program_; }

  J poll(std::initializer_list<std::string_view> states) {
    J last;
    const auto until = Clock::now() + std::chrono::seconds(240);
    while (Clock::now() < until) {
      last = program_.call("import_status", {{"attemptHandle", attempt_}});
      if (!last.contains("ok")) return last;
      for (std::string_view s : states)
        if (last["ok"]["state"] == s) return last;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return last;
  }

  void start() {
    program_.queue_dialog(source_);
    const J started =
        program_.call("import_start", {{"kind", kind_ == Kind::Statement ? "transactions" : "contacts"}});
    ASSERT_TRUE(started.contains("ok")) << started;
    attempt_ = text_member(started["ok"], "attempt_handle");
  }

  J handles(const J& state) const {
    return J{{"attemptHandle", attempt_}, {"previewHandle", text_member(state["ok"], "preview_handle")}};
  }

  // Acknowledges what the statement's preview requires; answers the
  // confirm's arguments.
  J ready(const J& state) {
    const J args = handles(state);
    if (kind_ == Kind::Statement) {
      const J acks = program_.call("import_ack_state", args);
      EXPECT_TRUE(acks.contains("ok")) << acks;
      for (const J& code : acks["ok"]["required"]) {
        J with = args;
        with["code"] = code;
        EXPECT_TRUE(program_.call("import_acknowledge", with).contains("ok"));
      }
    }
    return args;
  }

  const char* confirm_command() const { return kind_ == Kind::Statement ? "import_confirm" : "import_contacts_confirm"; }

  // After the kill: whether the same file comes back as already committed;
  // the probe attempt is closed again.
  bool committed_before() {
    start();
    const J seen = poll({"duplicate_source", "preview", "failed"});
    EXPECT_TRUE(seen.contains("ok") && seen["ok"]["state"] != "failed") << seen;
    const bool committed = seen.contains("ok") && seen["ok"]["state"] == "duplicate_source";
    EXPECT_EQ(program_.call("import_close_attempt", {{"attemptHandle", attempt_}}), ok_null());
    return committed;
  }

 private:
  Headless program_;
  fs::path source_;
  Kind kind_;
  std::string attempt_;
};

struct Timing {
  std::int64_t making_us = 0;   // the scratch database made to the preview
  std::int64_t confirm_us = 0;  // the confirm sent to its answer
};

Timing measure(const fs::path& data, const fs::path& source, Kind kind) {
  AttemptRun run(data, source, kind);
  Timing timing;
  EXPECT_EQ(run.program().call("security_unlock", {{"password", kPassword}}), ok_null());
  run.start();
  EXPECT_TRUE(await_scratch(data));
  const auto made = Clock::now();
  const J preview = run.poll({"preview", "failed"});
  timing.making_us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - made).count();
  EXPECT_EQ(preview["ok"]["state"], "preview") << preview;
  const J args = run.ready(preview);
  const auto sent = Clock::now();
  const J outcome = run.program().call(run.confirm_command(), args);
  timing.confirm_us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count();
  EXPECT_TRUE(outcome.contains("ok")) << outcome;
  return timing;
}

TEST(StagingLeftoversKill, AnAttemptKilledAtAnyMomentLeavesNoStagingFolderAndTellsWhetherItWasDiscarded) {
  const int kills = e2e::env_setting("TOVREN_STAGING_KILLS", 2);
  const int parallel = static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u));
  testing::TempDir dir;
  const std::array<fs::path, 2> sources{dir / "statement.xlsx", dir / "people.vcf"};
  std::ofstream(sources[0], std::ios::binary) << commands::test::statement_workbook(kRows, false);
  std::ofstream(sources[1], std::ios::binary) << contact_file();
  const fs::path pristine = dir / "pristine";
  ASSERT_TRUE(tovren::testing::CommittedWorkspaceFixture::create_locked_workspace(pristine, kPassword));
  std::atomic<int> folders{0};
  const auto fresh_folder = [&] {
    const fs::path data = dir / ("data-" + std::to_string(folders++));
    fs::copy(pristine, data, fs::copy_options::recursive);
    return data;
  };

  std::array<Timing, 2> typical{};
  {
    std::vector<std::thread> workers;
    for (std::size_t k = 0; k < 2; ++k)
      workers.emplace_back([&, k] { typical[k] = measure(fresh_folder(), sources[k], static_cast<Kind>(k)); });
    for (std::thread& worker : workers) worker.join();
  }
  ASSERT_FALSE(HasFailure());

  const unsigned seed =
      static_cast<unsigned>(e2e::env_setting("TOVREN_STAGING_SEED", static_cast<int>(std::random_device{}() >> 1)));
  std::printf("preview made in %lld / %lld us, confirm %lld / %lld us (statement / contacts); %d kills a case; seed %u\n",
              static_cast<long long>(typical[0].making_us), static_cast<long long>(typical[1].making_us),
              static_cast<long long>(typical[0].confirm_us), static_cast<long long>(typical[1].confirm_us), kills,
              seed);
  struct Plan {
    const Case* c;
    std::int64_t delay_us;
  };
  std::vector<Plan> plans;
  std::mt19937 random(seed);
  for (const Case& c : kCases) {
    const Timing& t = typical[static_cast<std::size_t>(c.kind)];
    const std::int64_t span = c.moment == Moment::MakingPreview ? t.making_us
                              : c.moment == Moment::Confirming  ? t.confirm_us + t.confirm_us / 4
                                                                : 0;
    std::uniform_int_distribution<std::int64_t> moment(0, span);
    for (int i = 0; i < kills; ++i) plans.push_back({&c, moment(random)});
  }

  std::atomic<int> next{0}, discarded{0}, committed{0};
  std::mutex report;
  std::vector<std::thread> workers;
  for (int w = 0; w < parallel; ++w) {
    workers.emplace_back([&] {
      for (int i = next++; i < static_cast<int>(plans.size()); i = next++) {
        const Plan& plan = plans[static_cast<std::size_t>(i)];
        const std::string what = std::string(plan.c->name) + ", killed " + std::to_string(plan.delay_us) +
                                 " us in (seed " + std::to_string(seed) + ")";
        SCOPED_TRACE(what);
        const fs::path data = fresh_folder();
        const fs::path& source = sources[static_cast<std::size_t>(plan.c->kind)];
        {
          AttemptRun run(data, source, plan.c->kind);
          ASSERT_EQ(run.program().call("security_unlock", {{"password", kPassword}}), ok_null());
          run.start();
          if (plan.c->moment == Moment::MakingPreview) {
            ASSERT_TRUE(await_scratch(data));
            std::this_thread::sleep_for(std::chrono::microseconds(plan.delay_us));
          } else {
            const J preview = run.poll({"preview", "failed"});
            ASSERT_EQ(preview["ok"]["state"], "preview") << preview;
            const J args = run.ready(preview);
            if (plan.c->moment == Moment::Confirming) {
              run.program().send(run.confirm_command(), args);
              std::this_thread::sleep_for(std::chrono::microseconds(plan.delay_us));
            }
          }
          run.program().kill_now();
        }
        const bool left_folder = attempt_entries(data).size() > 0;
        plant_foreign_attempt(data);

        AttemptRun after(data, source, plan.c->kind);
        ASSERT_EQ(after.program().call("security_unlock", {{"password", kPassword}}), ok_null());
        // The clean-up tried the foreign folder's attempt lock, which made
        // the lock file; the folder itself is left alone.
        EXPECT_EQ(attempt_entries(data), (std::vector<std::string>{kForeignFolder, std::string(kForeignFolder) + ".lock"}));
        const J notices = after.program().call("notices_read");
        ASSERT_TRUE(notices.contains("ok")) << notices;
        const bool told = std::find(notices["ok"].begin(), notices["ok"].end(),
                                    J{{"id", "unfinished_import_discarded"}}) != notices["ok"].end();
        const bool was_committed = after.committed_before();
        if (plan.c->moment != Moment::Confirming) {
          EXPECT_FALSE(was_committed);
        }
        EXPECT_EQ(told, left_folder && !was_committed) << notices;
        EXPECT_EQ(after.program().end_input_and_wait(), std::optional<int>(0));
        for (const J& line : after.program().others)
          EXPECT_NE(text_member(line, "event"), "workspace-close-blocked") << line;
        EXPECT_TRUE(fs::exists(staging_root(data) / kForeignFolder / "scratch.db"));
        if (told) ++discarded;
        if (was_committed) ++committed;
        if (HasFailure()) {
          std::lock_guard<std::mutex> lock(report);
          std::printf("failed: %s\n", what.c_str());
          return;
        }
        fs::remove_all(data);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  std::printf("%zu kills: %d discarded an unfinished import, %d had committed\n", plans.size(), discarded.load(),
              committed.load());
}

}  // namespace
}  // namespace tovren::import_e2e
