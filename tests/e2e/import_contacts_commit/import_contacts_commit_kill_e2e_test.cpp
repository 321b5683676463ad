// A real tovren-headless killed (SIGKILL) at a random moment while it
// commits a contact import: after the next start and unlock the workspace
// holds the import exactly once or not at all. Importing the same file again
// tells which: a committed file comes back as a duplicate source whose cards
// are all duplicates of the committed contacts (nothing new), a file never
// committed comes back as new and commits in full.
//
// The moments are drawn uniformly over the time an uninterrupted confirm of
// the same file takes on this machine, measured first; the seed is printed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>

#include "headless_driver.h"
#include "temp_dir.h"

namespace tovren::import_contacts_e2e {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using e2e::Headless;
using e2e::ok_null;

constexpr const char* kPassword = "a long enough password";
constexpr int kCards = 120;
constexpr int kKills = 4;

std::string contact_file() {
  std::string out;
  for (int i = 0; i < kCards; ++i) {
    out += "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Family" + std::to_string(i) + ";Given;;;\r\nFN:Given Family" +
           std::to_string(i) + "\r\nTEL;CELL:0521" + std::to_string(100000 + i) + "\r\nEND:VCARD\r\n";
  }
  return out;
}

class Round {
 public:
  explicit Round(const fs::path& dir) : dir_(dir), file_(dir / "people.vcf") {
    fs::create_directories(dir_);
    std::ofstream(file_, std::ios::binary) << contact_file();
  }

  const fs::path& data() const { return dir_; }

  static std::string start(Headless& program, const fs::path& file) {
    program.queue_dialog(file);
    const J started = program.call("import_start", {{"kind", "contacts"}});
    EXPECT_TRUE(started.contains("ok")) << started;
    return started.contains("ok") ? started["ok"]["attempt_handle"].get<std::string>() : std::string();
  }

  static J poll(Headless& program, const std::string& handle, std::initializer_list<std::string_view> states) {
    J last;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < until) {
      last = program.call("import_status", {{"attemptHandle", handle}});
      if (!last.contains("ok")) return last;
      for (std::string_view s : states)
        if (last["ok"]["state"] == s) return last;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return last;
  }

  // A new workspace with the file's attempt sealed; answers the two handles.
  std::pair<std::string, std::string> sealed(Headless& program) {
    EXPECT_TRUE(program.call("security_create_workspace", {{"password", kPassword}}).contains("ok"));
    const std::string handle = start(program, file_);
    const J preview = poll(program, handle, {"preview", "failed"});
    EXPECT_EQ(preview["ok"]["state"], "preview") << preview;
    return {handle, e2e::text_member(preview["ok"], "preview_handle")};
  }

  // After a restart: the workspace opens and holds the import once or not at
  // all. Answers whether it was committed.
  bool committed_once(Headless& program) {
    const J unlocked = program.call("security_unlock", {{"password", kPassword}});
    EXPECT_EQ(unlocked, ok_null());
    const std::string handle = start(program, file_);
    const J seen = poll(program, handle, {"preview", "duplicate_source", "failed"});
    EXPECT_TRUE(seen.contains("ok")) << seen;
    if (!seen.contains("ok")) return false;
    const bool committed = seen["ok"]["state"] == "duplicate_source";
    J ready = seen;
    if (committed) {
      EXPECT_EQ(program.call("import_continue_duplicate", {{"attemptHandle", handle}}), ok_null());
      ready = poll(program, handle, {"preview", "failed"});
    }
    EXPECT_EQ(ready["ok"]["state"], "preview") << ready;
    const std::string preview = e2e::text_member(ready["ok"], "preview_handle");
    const J summary =
        program.call("import_contacts_summary", {{"attemptHandle", handle}, {"previewHandle", preview}});
    EXPECT_TRUE(summary.contains("ok")) << summary;
    const J& counts = summary["ok"]["counts"];
    EXPECT_EQ(counts["records_read"], kCards);
    if (committed) {
      // Every card replays a committed one: exactly one copy is there.
      EXPECT_EQ(counts["new_cards"], 0);
      EXPECT_EQ(counts["duplicate_cards"], kCards);
    } else {
      EXPECT_EQ(summary["ok"]["source"]["duplicate_source"], false);
      EXPECT_EQ(counts["new_cards"], kCards);
      const J outcome = program.call("import_contacts_confirm", {{"attemptHandle", handle}, {"previewHandle", preview}});
      EXPECT_TRUE(outcome.contains("ok")) << outcome;
      EXPECT_EQ(outcome["ok"]["counts"]["new_cards"], kCards);
    }
    EXPECT_EQ(program.call("import_close_attempt", {{"attemptHandle", handle}}), ok_null());
    return committed;
  }

 private:
  fs::path dir_;
  fs::path file_;
};

TEST(ContactsCommitKill, AKilledCommitLeavesTheImportOnceOrNotAtAll) {
  testing::TempDir root;

  // The uninterrupted confirm, timed.
  std::chrono::milliseconds span{0};
  {
    Round run(root / "calibration");
    Headless program(run.data() / "data");
    ASSERT_TRUE(program.started());
    const auto [handle, preview] = run.sealed(program);
    const J args{{"attemptHandle", handle}, {"previewHandle", preview}};
    const auto began = std::chrono::steady_clock::now();
    const J outcome = program.call("import_contacts_confirm", args);
    span = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    ASSERT_TRUE(outcome.contains("ok")) << outcome;
    ASSERT_EQ(outcome["ok"]["counts"]["new_cards"], kCards);
  }

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> moment(0, span.count() + span.count() / 5);
  std::cout << "confirm takes " << span.count() << " ms; seed " << seed << "\n";
  int committed = 0;
  for (int round = 0; round < kKills; ++round) {
    Round run(root / ("round" + std::to_string(round)));
    const long delay = moment(random);
    SCOPED_TRACE("kill after " + std::to_string(delay) + " ms (seed " + std::to_string(seed) + ")");
    {
      Headless program(run.data() / "data");
      ASSERT_TRUE(program.started());
      const auto [handle, preview] = run.sealed(program);
      (void)program.send("import_contacts_confirm", J{{"attemptHandle", handle}, {"previewHandle", preview}});
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      program.kill_now();
    }
    Headless next(run.data() / "data");
    ASSERT_TRUE(next.started());
    committed += run.committed_once(next) ? 1 : 0;
  }
  std::cout << committed << " of " << kKills << " killed commits had been committed\n";
}

}  // namespace
}  // namespace tovren::import_contacts_e2e
