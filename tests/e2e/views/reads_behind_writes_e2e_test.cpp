// Reads behind long writes, through tovren-headless: four screens' reads
// (the account's status counts, the contacts page, the rule state and the
// health status) are polled, each 100 ms after its last answer, while a
// statement of every row paid from one number is confirmed, while that import
// is voided, and while the contact holding that number (the holder of every
// transaction) is removed and restored. No read is refused because a write
// runs, every read is answered, and each shows the workspace before or
// after the write, never a mix. The workspace's journal is watched to tell
// the reads answered while a write was still running (beside it) from those
// answered after it.
//
// TOVREN_READS_BEHIND_TRANSACTIONS and TOVREN_READS_BEHIND_ROWS set the
// committed fixture (by default 6,001 transactions, all paid from the
// number) and the statement's rows (by default 1,000); the figures of each
// write are printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "committed_fixture.h"
#include "headless_driver.h"
#include "imported_workspace.h"
#include "journal_watch.h"
#include "temp_dir.h"
#include "user_imports.h"

namespace tovren::views_e2e {
namespace reads_behind_writes {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using e2e::Headless;
using e2e::ok_null;

constexpr const char* kPassword = "bench password";  // the committed fixture's
constexpr auto kPollGap = std::chrono::milliseconds(100);
constexpr auto kLongWait = std::chrono::minutes(10);

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// When the workspace's journal was there: each write from its first change
// of a page to the end of its commit.
class JournalWatch {
 public:
  explicit JournalWatch(fs::path journal) : journal_(std::move(journal)) {
    thread_ = std::thread([this] {
      std::optional<Clock::time_point> since;
      while (!stop_.load()) {
        std::error_code error;
        const bool there = fs::exists(journal_, error);
        const auto now = Clock::now();
        if (there && !since) since = now;
        if (!there && since) {
          std::lock_guard lock(mutex_);
          spans_.emplace_back(*since, now);
          since.reset();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      if (since) {
        std::lock_guard lock(mutex_);
        spans_.emplace_back(*since, Clock::now());
      }
    });
  }
  ~JournalWatch() {
    stop_.store(true);
    thread_.join();
  }
  JournalWatch(const JournalWatch&) = delete;
  JournalWatch& operator=(const JournalWatch&) = delete;

  // The spans that began in [from, to].
  std::vector<std::pair<Clock::time_point, Clock::time_point>> spans(Clock::time_point from, Clock::time_point to) {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<Clock::time_point, Clock::time_point>> out;
    for (const auto& span : spans_) {
      if (span.first >= from && span.first <= to) out.push_back(span);
    }
    return out;
  }

 private:
  fs::path journal_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> spans_;
  std::thread thread_;
};

// One answered read.
struct Reading {
  std::size_t reader = 0;
  Clock::time_point sent, answered;
  J answer;
};

// The four screens' reads, each sent again 100 ms after its answer, driven
// while the program works on a command the caller follows.
class PolledReads {
 public:
  explicit PolledReads(Headless& program) : program_(program) {}

  static const std::vector<std::pair<std::string, J>>& reads() {
    static const std::vector<std::pair<std::string, J>> list = {
        {"committed_status_counts", {{"filter", {{"accounts", {1}}}}, {"pin", J::object()}}},
        {"committed_contacts_page", {{"filter", J::object()}, {"page", {{"offset", 0}, {"limit", 50}}}}},
        {"reevaluation_state", nullptr},
        {"get_health_status", nullptr},
    };
    return list;
  }

  void start() {
    readings_.clear();
    slots_.assign(reads().size(), Slot{});
    polling_ = true;
  }

  // Drives the reads until the answer to `id` comes; answers it.
  J await(int id) {
    const auto give_up = Clock::now() + kLongWait;
    while (Clock::now() < give_up) {
      send_due();
      std::optional<J> line = program_.next_line(std::chrono::milliseconds(5));
      if (!line) continue;
      if (line->contains("id") && (*line)["id"] == id) {
        line->erase("id");
        return std::move(*line);
      }
      take(*line);
    }
    return J{{"timeout", id}};
  }

  // Stops sending and collects the answers of the reads in flight.
  std::vector<Reading> stop() {
    polling_ = false;
    const auto give_up = Clock::now() + std::chrono::minutes(2);
    while (in_flight() && Clock::now() < give_up) {
      if (std::optional<J> line = program_.next_line(std::chrono::milliseconds(50))) take(*line);
    }
    EXPECT_FALSE(in_flight()) << "a read was never answered";
    return std::move(readings_);
  }

 private:
  struct Slot {
    int id = 0;  // in flight when not 0
    Clock::time_point sent, next;
  };

  bool in_flight() const {
    return std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.id != 0; });
  }

  void send_due() {
    if (!polling_) return;
    const auto now = Clock::now();
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      Slot& slot = slots_[i];
      if (slot.id != 0 || now < slot.next) continue;
      slot.id = program_.send(reads()[i].first, reads()[i].second);
      slot.sent = now;
    }
  }

  void take(J line) {
    if (!line.contains("id")) return;  // an event
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      Slot& slot = slots_[i];
      if (slot.id == 0 || line["id"] != slot.id) continue;
      const auto now = Clock::now();
      line.erase("id");
      readings_.push_back(Reading{i, slot.sent, now, std::move(line)});
      slot.id = 0;
      slot.next = now + kPollGap;
      return;
    }
    program_.others.push_back(std::move(line));
  }

  Headless& program_;
  std::vector<Slot> slots_;
  std::vector<Reading> readings_;
  bool polling_ = false;
};

// What the status counts and the contacts page show of the workspace.
struct Shown {
  J counts;
  J revision;
  friend bool operator==(const Shown&, const Shown&) = default;
};

Shown shown_by(Headless& program) {
  Shown out;
  const J counts = program.call(PolledReads::reads()[0].first, PolledReads::reads()[0].second);
  EXPECT_TRUE(counts.contains("ok")) << counts;
  if (counts.contains("ok")) out.counts = counts["ok"]["counts"];
  const J page = program.call(PolledReads::reads()[1].first, PolledReads::reads()[1].second);
  EXPECT_TRUE(page.contains("ok")) << page;
  if (page.contains("ok")) out.revision = page["ok"]["revision"];
  return out;
}

// The peak resident memory of process `pid` so far, in MiB (-1 when unknown).
long peak_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6) / 1024;
  }
  return -1;
}

// The reads of one write checked and its figures printed: none refused,
// every one showing the state before or after the write, and, when the
// write ran for seconds, some answered while it ran.
void check_reads(const std::string& write, const std::vector<Reading>& readings, const Shown& before,
                 const Shown& after, Clock::time_point from, Clock::time_point to, JournalWatch& journal,
                 pid_t program) {
  SCOPED_TRACE(write);
  const auto spans = journal.spans(from, to);
  Clock::duration written{};
  for (const auto& span : spans) written += span.second - span.first;
  // A read answered within a write's span, not just as it began (an answer
  // sent just before the write took the file may arrive a moment later).
  const auto during_write = [&](Clock::time_point t) {
    return std::any_of(spans.begin(), spans.end(), [t](const auto& span) {
      return t > span.first + std::chrono::milliseconds(50) && t < span.second;
    });
  };
  std::size_t beside = 0, refused = 0, waited_a_second = 0;
  Clock::duration longest{};
  std::vector<double> behind;  // the waits of the reads asked while a write ran
  for (const Reading& r : readings) {
    const std::string& command = PolledReads::reads()[r.reader].first;
    if (!r.answer.contains("ok")) {
      ++refused;
      ADD_FAILURE() << command << " asked " << seconds(r.sent - from) << " s into the write: " << r.answer;
      continue;
    }
    const J& ok = r.answer["ok"];
    if (r.reader == 0) {
      EXPECT_TRUE(ok["counts"] == before.counts || ok["counts"] == after.counts)
          << "the counts are a mix: " << ok["counts"] << ", before " << before.counts << ", after " << after.counts;
    } else if (r.reader == 1) {
      EXPECT_TRUE(ok["revision"] == before.revision || ok["revision"] == after.revision)
          << ok["revision"] << ", before " << before.revision << ", after " << after.revision;
    } else if (r.reader == 3) {
      EXPECT_EQ(ok["is_healthy"], true) << ok;
    }
    const auto wait = r.answered - r.sent;
    longest = std::max(longest, wait);
    if (wait >= std::chrono::seconds(1)) ++waited_a_second;
    if (during_write(r.answered)) ++beside;
    if (during_write(r.sent)) behind.push_back(seconds(wait));
  }
  std::sort(behind.begin(), behind.end());
  const double median = behind.empty() ? 0.0 : behind[behind.size() / 2];
  std::printf(
      "%s: %.2f s in all, the journal there %.2f s in %zu span(s); %zu reads, %zu refused, %zu answered while "
      "the write ran; of the %zu asked while it ran the median wait %.3f s; the longest wait %.3f s, %zu of a "
      "second or more; the program's peak so far %ld MiB\n",
      write.c_str(), seconds(to - from), seconds(written), spans.size(), readings.size(), refused, beside,
      behind.size(), median, seconds(longest), waited_a_second, peak_mib(program));
  EXPECT_FALSE(readings.empty());
  // A write of seconds lets reads in while it runs.
  if (written >= std::chrono::seconds(2)) {
    EXPECT_GT(beside, 0U) << "no read was answered in the " << seconds(written) << " s the write ran";
  }
}

TEST(ReadsBehindWrites, PolledReadsAreAnsweredBesideOrAfterLongWritesNeverRefused) {
  const std::int64_t transactions = e2e::env_setting("TOVREN_READS_BEHIND_TRANSACTIONS", 6001);
  const int rows = e2e::env_setting("TOVREN_READS_BEHIND_ROWS", 1000);
  testing::TempDir dir;
  auto started = Clock::now();
  const fs::path fixture =
      bench::cached_committed_workspace(dir / "cache", transactions, {"reads_behind_writes_e2e_test", 10000, 10});
  std::printf("the committed fixture of %lld transactions: %.1f s\n", static_cast<long long>(transactions),
              seconds(Clock::now() - started));
  const fs::path data = dir / "data";
  fs::copy(fixture, data, fs::copy_options::recursive);
  Headless program(data);
  ASSERT_TRUE(program.started());
  ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
  const std::string phone = bench::committed_fixture_phone(0);
  const fs::path card = dir / "payer.vcf";
  std::ofstream(card, std::ios::binary) << tovren::testing::contact_file_text({{"Payer", {phone}}});
  ASSERT_TRUE(import_contacts_file(program, card, kLongWait));
  if (HasFatalFailure()) return;
  const J contacts = program.call(PolledReads::reads()[1].first, PolledReads::reads()[1].second);
  ASSERT_TRUE(contacts.contains("ok")) << contacts;
  ASSERT_EQ(contacts["ok"]["rows"].size(), 1U) << contacts;
  const std::int64_t payer = contacts["ok"]["rows"][0]["contact_id"].get<std::int64_t>();

  JournalWatch journal(e2e::workspace_journal(data));
  PolledReads polls(program);
  const auto follow = [&](const std::string& write, const std::function<void()>& run) {
    const Shown before = shown_by(program);
    const auto from = Clock::now();
    polls.start();
    run();
    const std::vector<Reading> readings = polls.stop();
    const auto to = Clock::now();
    check_reads(write, readings, before, shown_by(program), from, to, journal, program.pid());
  };

  // The confirm of a statement whose every row the payer paid.
  std::vector<tovren::testing::StatementRaw> statement;
  for (int i = 0; i < rows; ++i) {
    statement.push_back(tovren::testing::merchant_row(std::to_string(9000000 + i), phone));
  }
  const fs::path workbook = dir / "statement.xlsx";
  std::ofstream(workbook, std::ios::binary) << tovren::testing::statement_workbook_bytes(statement);
  J handles = preview_file(program, workbook, "transactions");
  ASSERT_FALSE(HasFailure());
  const J confirmation = program.call("import_txn_confirmation", handles);
  ASSERT_TRUE(confirmation.contains("ok")) << confirmation;
  follow("the confirm of " + std::to_string(rows) + " rows over " + std::to_string(transactions) + " transactions",
         [&] {
           const J confirmed = polls.await(program.send("import_confirm", handles));
           ASSERT_TRUE(confirmed.contains("ok")) << confirmed;
         });
  ASSERT_EQ(program.call("import_close_attempt", {{"attemptHandle", handles["attemptHandle"]}}), ok_null());

  // Its void.
  const J history = program.call("history_imports_page", {{"filter", J::object()}, {"page", {{"offset", 0}, {"limit", 50}}}});
  ASSERT_TRUE(history.contains("ok")) << history;
  std::int64_t latest = 0;
  for (const J& row : history["ok"]["rows"]) latest = std::max(latest, row["import_id"].get<std::int64_t>());
  const J void_preview = program.call("import_void_preview", {{"importId", latest}});
  ASSERT_TRUE(void_preview.contains("ok")) << void_preview;
  follow("the void of that import", [&] {
    const J voided = polls.await(
        program.send("import_void", {{"importId", latest}, {"previewToken", void_preview["ok"]["preview_token"]}}));
    ASSERT_TRUE(voided.contains("ok")) << voided;
  });

  // The payer's removal and restoration.
  char request = 'a';
  for (const char* kind : {"RemoveContact", "RestoreContact"}) {
    const std::string id(64, request++);
    const J revision = shown_by(program).revision;
    const J previewed = program.call(
        "contact_change_preview",
        {{"request", {{"request_id", id}, {"revision", revision}, {"action", {{"kind", kind}, {"contact_id", payer}}}}}});
    ASSERT_TRUE(previewed.contains("ok")) << previewed;
    follow(std::string(kind) + " of the holder of every transaction", [&] {
      const J confirmed = polls.await(
          program.send("contact_change_confirm",
                       {{"requestId", id},
                        {"previewHandle", previewed["ok"]["preview_handle"]},
                        {"confirmation", {{"allow_shared_keys", true}, {"remove_all_phrase", nullptr}}}}));
      ASSERT_TRUE(confirmed.contains("ok")) << confirmed;
      const auto give_up = Clock::now() + kLongWait;
      J status;
      do {
        status = polls.await(program.send("contact_change_status", {{"handle", confirmed["ok"]["handle"]}}));
        if (!status.contains("ok") || !status["ok"]["outcome"].is_null()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      } while (Clock::now() < give_up);
      ASSERT_EQ(status["ok"]["outcome"]["state"], "Applied") << status;
      // Through the reads' driver: an answer to a read never lands among the
      // program's other lines.
      EXPECT_EQ(polls.await(program.send("contact_change_close", {{"handle", confirmed["ok"]["handle"]}})), ok_null());
    });
  }
  EXPECT_EQ(program.call("security_lock"), ok_null());
}

}  // namespace
}  // namespace reads_behind_writes
}  // namespace tovren::views_e2e
