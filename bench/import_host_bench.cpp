// bench-import-host [ROWS] [--no-large] [--large-rows N] [--preview-only] [--previews] [--contacts-only]
// [--contact-cores N] [--self-check-steps] [--commit-cache-mib N]: the import road through a session's
// import host, from a chosen file to committed data, on an empty workspace (--preview-only: to the
// ready preview, no confirm and no large runs; --previews: both workbooks to their ready previews
// alone, no confirm and no contact file; --contacts-only: the contact file's run of step 4 alone;
// --contact-cores: the cores the contact file's process keeps, 4 unless given; --self-check-steps:
// the commit's self-check also timed alone and step by step, which slows the commit it is in;
// --commit-cache-mib: the page-cache bound of the ROWS-row commit instead of the program's own, so
// that, e.g., 100,000 rows committed with a tenth of it read their pages from the file about as often
// as the largest workbook's commit does: its growth is then studied in minutes, not in a 20-minute run;
// the largest workbook keeps the program's bound).
//   1. A workspace is created through the life cycle (with a cheap key-slot
//      cost: no derivation lies on the measured road) and stays unlocked;
//      the session's import host is built as the session services build it.
//   2. The floor: the SQLCipher bulk insert of the statement rows' 37 texts
//      in one transaction.
//   3. A statement workbook of 100,000 data rows (or ROWS): the attempt is
//      started as the start command starts it (slot reserved, write-lease
//      permit, host thread spawned) and timed until its state is preview:
//      intake, identification and hashing, preflight, staging (read, row
//      sink, findings), the analysis and the seal; the time at which each
//      phase begins is printed, and the preview's processor seconds. Beside
//      it, once it is ready, the work floor: what the road to the preview
//      cannot leave out at this size, each piece timed alone on one thread on
//      a scratch database of the import's own schema, settings and page cache
//      (the read of the cells; the rows' interpretation, digests and
//      findings kept; their inserts; the index builds; the findings writer;
//      one walk of each ordered read of the analysis and one write of every
//      row's outcome and matching columns; the seal's ordered read of every
//      staged row and finding with its digest), the first three counted as
//      the longest of them because the import runs them side by side. Then
//      the confirm: the required Warning codes acknowledged (not timed) and
//      the commit through the commit service on the host thread, self-check
//      included, timed until committed.
//   4. Unless --no-large: in a fresh process each, a contact file of 50,000
//      cards and a workbook of 1,048,576 rows (title, titles and 1,048,574
//      data rows, or N data rows), each from the chosen file to committed,
//      with that process's peak resident memory from the start of the
//      attempt (for the workbook also that of its preview alone). The contact
//      file's process keeps four of the cores it may use (--contact-cores),
//      the machine the goal is set for. The files written before are flushed
//      to the disk first, so that no run pays for the write-back of an
//      earlier one. With --previews only the workbook, and only to its
//      preview, with its sealed core digest.
//   Before the confirm the commit's own inserts are timed in place (from the
//   start of its row writes to the start of its self-check).
// Prints the GOAL lines with the peak resident memory: preview ready <= 15 x
// the bulk-insert floor; confirm -> committed <= 10 x the same floor and
// <= 1.2 x the commit's own inserts; 50,000 cards chosen -> committed <= 10 s on four cores; the largest
// workbook <= 60 s; its preview ready and its confirm -> committed each <= 11 x
// the same at ROWS rows (the work is about 10.5 times larger at the default
// 100,000); its peak resident memory within the 512 MiB budget, over the
// preview alone and over the whole road.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <sched.h>
#include <unistd.h>

#include "app/clock_port.h"
#include "app/security_backend.h"
#include "app/session_controller.h"
#include "application/import/commit/commit_error.h"
#include "application/import/commit/commit_host_jobs.h"
#include "application/import/commit/commit_service.h"
#include "application/import/commit/commit_write.h"
#include "application/import/host/attempt_operations.h"
#include "application/import/host/host_job.h"
#include "application/import/host/import_host.h"
#include "application/import/host/import_worker.h"
#include "application/workspace/lifecycle/lifecycle_environment.h"
#include "application/workspace/lifecycle/session_write_admission.h"
#include "application/workspace/lifecycle/workspace_creation.h"
#include "base/poison_mutex.h"
#include "base/sha256.h"
#include "base/sqlite_query.h"
#include "bench_args.h"
#include "bench_floors.h"
#include "bench_report.h"
#include "bench_scratch.h"
#include "bench_self_check_timing.h"
#include "bench_statement_workbook.h"
#include "domain/rule_set.h"
#include "infrastructure/keys/recovery_key.h"
#include "infrastructure/staging/row_sink.h"
#include "infrastructure/staging/row_sink_findings.h"
#include "infrastructure/staging/row_sink_workbook.h"
#include "infrastructure/staging/scratch_database.h"
#include "infrastructure/staging/staged_acks.h"
#include "parser/xlsx/statement_workbook.h"
#include "parser/zip/zip_input.h"
#include "platform/random.h"

namespace {

namespace fs = std::filesystem;
using namespace tovren;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kPassword = "bench password";
// The largest worksheet: every row of the format, the title and the titles
// included.
constexpr std::uint32_t kLargestDataRows = 1048576 - 2;
constexpr std::uint32_t kCards = 50000;
// The cores of the machine the contact file's goal is set for.
constexpr unsigned kContactCores = 4;
constexpr double kMemoryBudgetMiB = 512;
// The walks of the staged rows on the road to the preview, for the floor of
// its growth: one for each of the nine index builds of the staged
// transactions after the load, and one for each of the eight steps after
// them up to the seal (the findings writer, the phone rules, the number
// groups, the possible duplicates, the balance chain, the matching, the stage
// summary and the snapshot encoding), counted as if each read every staged
// row once in row order.
constexpr int kPreviewPasses = 17;
constexpr const char* kUsage =
    "bench-import-host [ROWS] [--no-large] [--preview-only] [--previews] [--large-rows N] [--contacts-only] "
    "[--contact-cores N] [--self-check-steps] [--commit-cache-mib N]";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench-import-host: %s\n", what.c_str());
  std::exit(1);
}

const char* phase_name(std::uint8_t phase) {
  switch (phase) {
    case import_host::attempt_phase::kIdentifying: return "identifying";
    case import_host::attempt_phase::kStaging: return "staging";
    case import_host::attempt_phase::kClassifying: return "classifying";
    case import_host::attempt_phase::kSealing: return "sealing";
    case import_host::attempt_phase::kCommitting: return "committing";
    default: return "other";
  }
}

fs::path temporary_root() {
  auto suffix = platform::random_bytes<8>();
  if (!suffix) fail("no random bytes");
  std::string name = "tovren-import-host-bench-";
  for (auto b : *suffix) name += "0123456789abcdef"[b & 15];
  const fs::path root = fs::temp_directory_path() / name;
  fs::create_directories(root);
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);
  return root;
}

void write_file(const fs::path& path, const void* data, std::size_t size) {
  std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// 50,000 contact cards, each with its own name and mobile number.
std::string contact_file(std::uint32_t cards) {
  std::string out;
  out.reserve(static_cast<std::size_t>(cards) * 110);
  for (std::uint32_t i = 0; i < cards; ++i) {
    const std::string n = std::to_string(i);
    std::string phone = std::to_string(10000000 + i);
    out += "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Family" + n + ";Given;;;\r\nFN:Given Family" + n + "\r\nTEL;CELL:05" +
           phone + "\r\nEND:VCARD\r\n";
  }
  return out;
}

// An unlocked session on a new workspace in `root` with its import host.
class BenchSession {
 public:
  explicit BenchSession(const fs::path& root) : appdata_(root / "appdata") {
    fs::create_directories(appdata_ / "Tovren");
    fs::permissions(appdata_ / "Tovren", fs::perms::owner_all, fs::perm_options::replace);
    const fs::path database = appdata_ / "Tovren" / "workspace" / "workspace.db";
    env_.environment = [appdata = appdata_](std::string_view variable) -> std::optional<std::string> {
      if (variable == "LOCALAPPDATA") return appdata.string();
      return std::nullopt;
    };
    env_.creation_argon2 = keys::Argon2Settings{19456, 2, 1};
    controller_ = app::SessionController::create();
    backend_.emplace(database, controller_, false);
    auto recovery = keys::generate_recovery_key();
    if (!recovery) fail("cannot make a recovery key");
    const std::span<const std::uint8_t> password(reinterpret_cast<const std::uint8_t*>(kPassword.data()),
                                                 kPassword.size());
    if (!keys::create_workspace_session(*backend_, password, *recovery, "2026-01-02T03:04:05",
                                        domain::built_in_rule_set(), env_)) {
      fail("the workspace creation failed");
    }
    auto gate = controller_->snapshot();
    auto ticket = controller_->capture();
    if (!gate || !*gate || !ticket) fail("no open session");
    gate_ = *gate;
    deps_ = std::make_shared<import_host::ImportHostDependencies>();
    deps_->workspace_path = database;
    deps_->ticket = *ticket;
    deps_->gate = gate_;
    deps_->admission_token = gate_->token();
    deps_->clock = [] { return app::SystemClock::reading(); };
    deps_->environment = env_.environment;
    deps_->rules = &domain::built_in_rule_set();
    host_ = std::make_shared<import_host::ImportHost>(deps_);
  }

  // Starts an attempt on `source` as the start command does and waits for
  // its preview; prints when each phase begins (from `start`).
  std::shared_ptr<import_host::AttemptEntry> preview(source::SourceKind kind, const fs::path& source,
                                                     Clock::time_point start, bool print_phases) {
    {
      PoisonGuard lock(host_->slot_mutex());
      host_->slot().kind = import_host::HostSlot::Kind::Reserved;
    }
    auto permit = gate_->admit(gate_->token(), app::admission_kind::kWriteLease);
    if (!permit) fail("the write lease was not admitted");
    auto spawned = import_host::spawn_import_worker(
        import_host::ImportStartRecord{*host_, kind, std::move(*permit), source});
    if (!spawned || !*spawned) fail("the attempt did not start");
    handle_ = **spawned;
    auto entry = import_host::find_import_attempt(*host_, handle_);
    if (!entry) fail("the attempt is not found");
    import_host::AttemptShared& shared = *(*entry)->shared;
    // Polls the state and phase every millisecond.
    std::uint8_t phase = 255;
    std::uint8_t state = shared.state.load();
    while (state == import_host::attempt_state::kProcessing) {
      const std::uint8_t now = shared.phase.load();
      if (now != phase && print_phases) std::printf("  %-12s from %6.2f s\n", phase_name(now), bench::seconds_since(start));
      phase = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      state = shared.state.load();
    }
    if (state != import_host::attempt_state::kPreview) {
      std::string why = "state " + std::to_string(state);
      {
        PoisonGuard lock(shared.outcome_mutex);
        if (shared.outcome) why += ": " + shared.outcome->code + " at " + shared.outcome->step.value_or("-");
      }
      fail("the attempt did not reach its preview (" + why + ")");
    }
    return *entry;
  }

  // Acknowledges every required Warning code of the sealed statement (what
  // the user does before confirming; not timed by the caller).
  void acknowledge_statement(const std::shared_ptr<import_host::AttemptEntry>& entry) {
    auto done = import_host::call_import_host<int>(
        entry, import_host::JobPreamble::StagedData,
        [](import_host::HostContext& context) -> std::expected<int, domain::ImportError> {
          staging::ScratchDb* db = nullptr;
          {
            PoisonGuard lock(context.staging->pipeline.attempt->mutex());
            auto& scratch = context.staging->pipeline.attempt->scratch();
            if (scratch) db = &*scratch;
          }
          if (db == nullptr) return std::unexpected(import_host::import_error("INTERNAL_ERROR"));
          auto codes = staging::read_required_acks(*db->connection());
          if (!codes) return std::unexpected(import_host::import_error("INTERNAL_ERROR"));
          for (const domain::FindingCode code : *codes) {
            if (!staging::insert_staged_ack(*db, code, "2026-01-02T03:04:05.000+02:00")) {
              return std::unexpected(import_host::import_error("INTERNAL_ERROR"));
            }
          }
          return static_cast<int>(codes->size());
        });
    if (!done) fail("the acknowledgements failed: " + done.error().code);
  }

  // The sealed core digest of the preview (it depends only on the file and
  // the workspace, so a run before and after a change of the road must print
  // the same).
  std::string core_digest(const std::shared_ptr<import_host::AttemptEntry>& entry) {
    auto done = import_host::call_import_host<std::string>(
        entry, import_host::JobPreamble::StagedData,
        [](import_host::HostContext& context) -> std::expected<std::string, domain::ImportError> {
          PoisonGuard lock(context.staging->pipeline.attempt->mutex());
          auto& scratch = context.staging->pipeline.attempt->scratch();
          if (!scratch) return std::unexpected(import_host::import_error("INTERNAL_ERROR"));
          auto hex = sqlite::query_text(*scratch->connection(), "SELECT hex(core_digest) FROM seal");
          if (!hex || !*hex) return std::unexpected(import_host::import_error("INTERNAL_ERROR"));
          return **hex;
        });
    if (!done) fail("the core digest was not read: " + done.error().code);
    return *done;
  }

  // The statement confirm on the host thread: the commit service's commit
  // of the sealed attempt, self-check included.
  void commit_statement(const std::shared_ptr<import_host::AttemptEntry>& entry) {
    auto done = import_host::call_import_host<std::int64_t>(
        entry, import_host::JobPreamble::StagedData,
        [](import_host::HostContext& context) -> std::expected<std::int64_t, domain::ImportError> {
          auto inputs = import_commit::read_commit_inputs(context.staging->pipeline);
          if (!inputs) return std::unexpected(import_host::import_error("NOT_SEALED"));
          import_commit::AttemptCommitRecord& record = import_commit::attempt_commit_record(context);
          import_commit::CommitAttempt attempt = import_commit::commit_attempt_of(context, record);
          keys::SessionWriteAdmission admission(context.deps->ticket);
          auto outcome =
              import_commit::commit_import(attempt, inputs->token, inputs->final_digest, admission, std::nullopt);
          if (!outcome) return std::unexpected(import_commit::commit_error_message(outcome.error()));
          return outcome->engine.new_transactions;
        });
    if (!done) fail("the statement commit failed: " + done.error().code);
    std::printf("committed %lld new transactions\n", static_cast<long long>(*done));
  }

  void commit_contacts(const std::shared_ptr<import_host::AttemptEntry>& entry) {
    auto done = import_commit::confirm_contacts_import(entry);
    if (!done) fail("the contacts commit failed: " + done.error().code);
    std::printf("committed %lld new cards\n", static_cast<long long>(done->new_cards));
  }

  void close_attempt() {
    if (!import_host::close_import_attempt(*host_, handle_)) fail("the attempt did not close");
  }

  ~BenchSession() {
    host_.reset();
    if (!deps_->threads->wait_idle(std::chrono::seconds(20))) fail("a host thread is still running");
    auto guard = controller_->begin_close();
    if (!guard || !guard->commit()) fail("the session did not close");
  }

 private:
  fs::path appdata_;
  keys::LifecycleEnvironment env_;
  std::shared_ptr<app::SessionController> controller_;
  std::optional<app::SecurityBackend> backend_;
  std::shared_ptr<app::AdmissionGate> gate_;
  std::shared_ptr<import_host::ImportHostDependencies> deps_;
  std::shared_ptr<import_host::ImportHost> host_;
  std::string handle_;
};

// Keeps the first `cores` of the cores this process may use (all of them when
// it may use no more); answers how many it may use then.
unsigned keep_cores(unsigned cores) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (cores == 0 || sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return platform::usable_cores();
  if (static_cast<unsigned>(CPU_COUNT(&allowed)) > cores) {
    cpu_set_t kept;
    CPU_ZERO(&kept);
    unsigned taken = 0;
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
      if (!CPU_ISSET(cpu, &allowed)) continue;
      CPU_SET(cpu, &kept);
      ++taken;
    }
    if (sched_setaffinity(0, sizeof(kept), &kept) != 0) fail("the contact process cannot keep its cores");
  }
  return platform::usable_cores();
}

// The child of the large runs: one file from chosen to committed in a fresh
// process (a contact file on `cores` cores, 0: all); prints its figures.
int end_to_end_once(std::string_view kind, const fs::path& source, unsigned cores) {
  const unsigned kept = kind == "contacts" ? keep_cores(cores) : platform::usable_cores();
  const fs::path root = temporary_root();
  double seconds = 0;
  long peak = 0;
  long preview_peak = 0;  // the commit's own peak is measured from its start
  double ready = 0;
  double committed = 0;
  double ready_cpu = 0;
  double committed_cpu = 0;
  double inserts = 0;
  {
    BenchSession session(root);
    bench::reset_peak_rss();
    const auto start = Clock::now();
    const double start_cpu = bench::process_cpu_seconds();
    const bool preview_alone = kind == "statement-preview";
    const bool statement = kind == "statement" || preview_alone;
    auto entry = session.preview(statement ? source::SourceKind::Workbook : source::SourceKind::ContactFile, source,
                                 start, statement);
    if (preview_alone) {
      ready = bench::seconds_since(start);
      ready_cpu = bench::process_cpu_seconds() - start_cpu;
      preview_peak = bench::peak_rss_kib();
      std::printf("  preview ready after %.1f s (peak RSS %.1f MiB), %.1f processor seconds\n", ready,
                  static_cast<double>(preview_peak) / 1024.0, ready_cpu);
      std::printf("  sealed core digest: %s\n", session.core_digest(entry).c_str());
    } else if (statement) {
      ready = bench::seconds_since(start);
      ready_cpu = bench::process_cpu_seconds() - start_cpu;
      preview_peak = bench::peak_rss_kib();
      session.acknowledge_statement(entry);
      bench::reset_peak_rss();
      const long resident = bench::resident_kib();
      const auto confirm = Clock::now();
      const double confirm_cpu = bench::process_cpu_seconds();
      bench::time_commit_inserts(false);
      session.commit_statement(entry);
      committed = bench::seconds_since(confirm);
      inserts = bench::commit_inserts_seconds();
      committed_cpu = bench::process_cpu_seconds() - confirm_cpu;
      std::printf("  preview ready after %.1f s (peak RSS %.1f MiB); confirm -> committed %.1f s (resident at the "
                  "confirm %.1f MiB, peak RSS %.1f MiB)\n",
                  ready, static_cast<double>(preview_peak) / 1024.0, committed, static_cast<double>(resident) / 1024.0,
                  static_cast<double>(bench::peak_rss_kib()) / 1024.0);
    } else {
      ready = bench::seconds_since(start);
      preview_peak = bench::peak_rss_kib();
      const auto confirm = Clock::now();
      session.commit_contacts(entry);
      committed = bench::seconds_since(confirm);
      std::printf("contacts on %u cores: preview ready at %.2f s, committed %.2f s later\n", kept, ready,
                  committed);
    }
    seconds = bench::seconds_since(start);
    peak = std::max(bench::peak_rss_kib(), preview_peak);
    entry.reset();
    session.close_attempt();
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  std::fprintf(stderr, "%.6f %ld %.6f %.6f %.6f %.6f %.6f %ld %u\n", seconds, peak, ready, committed, ready_cpu,
               committed_cpu, inserts, preview_peak, kept);
  return 0;
}

// What a child answers: the whole road, its peak, and (a statement) the
// preview ready and the confirm -> committed apart.
struct EndToEnd {
  double seconds = 0;
  long peak_kib = 0;
  double ready = 0;
  double committed = 0;
  double ready_cpu = 0;  // processor seconds of the same spans
  double committed_cpu = 0;
  double inserts = 0;  // the commit's own inserts, timed in place
  long preview_peak_kib = 0;  // the peak of the preview alone
  unsigned cores = 0;         // the cores the child could use
};

// Runs end_to_end_once in a fresh process of this program (a contact file on
// `cores` cores).
EndToEnd end_to_end(std::string_view kind, const fs::path& source, unsigned cores = 0) {
  ::sync();
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path answer = source.string() + ".answer";
  const std::string command = "'" + self.string() + "' --end-to-end " + std::string(kind) + " '" + source.string() +
                              "' " + std::to_string(cores) + " 2>'" + answer.string() + "'";
  if (std::system(command.c_str()) != 0) {
    std::ifstream why(answer);
    std::ostringstream text;
    text << why.rdbuf();
    fail("the end-to-end child failed: " + std::move(text).str());
  }
  std::ifstream in(answer);
  EndToEnd out;
  if (!(in >> out.seconds >> out.peak_kib >> out.ready >> out.committed >> out.ready_cpu >> out.committed_cpu >>
        out.inserts >> out.preview_peak_kib >> out.cores)) {
    fail("the end-to-end child gave no figures");
  }
  return out;
}

// The contact file's run: 50,000 cards from chosen to committed in a fresh
// process on `cores` cores, with its GOAL line.
void contact_run(const fs::path& root, unsigned cores) {
  const fs::path cards = root / "contacts.vcf";
  {
    const std::string text = contact_file(kCards);
    write_file(cards, text.data(), text.size());
  }
  const EndToEnd card_run = end_to_end("contacts", cards, cores);
  const double card_seconds = card_run.seconds;
  const long card_peak = card_run.peak_kib;
  std::printf("50,000-card contact file chosen -> committed: %.2f s on %u cores (preview ready %.2f s, confirm -> "
              "committed %.2f s; peak RSS of the preview %.1f MiB)\n",
              card_seconds, card_run.cores, card_run.ready, card_run.committed,
              static_cast<double>(card_run.preview_peak_kib) / 1024.0);
  bench::GoalRow row{"a 50,000-card contact file chosen -> committed", card_seconds, "", 0,
                     bench::GoalKind::Absolute, 10, ""};
  row.cores = card_run.cores;
  bench::print_goal(row, card_peak);
}

// The storage engine's own cost of the preview's walks at `rows` rows: the
// load and kPreviewPasses full passes under the scratch's bulk page cache.
bench::PassesFloor passes_floor(const fs::path& folder, std::uint32_t rows) {
  return bench::sqlcipher_passes_seconds(folder, rows, kPreviewPasses, staging::kScratchBulkCacheKib,
                                         [](std::uint32_t n, bench::RowTexts& t) {
                                           const auto row = bench::make_statement_row(n);
                                           for (std::size_t i = 0; i < t.size(); ++i) t[i] = row.cells[i];
                                         });
}

// The work floor of the preview: the work the import cannot leave out at
// this size, each piece timed alone on one thread, on a scratch database of
// the import's own schema, settings and bulk page cache. The pieces that the
// import runs side by side (the read of the cells, the rows' interpretation
// and digests, their inserts) count as the longest of them; the rest as their
// sum.
struct WorkFloor {
  double read = 0;      // the workbook's cells read and checked (the reader alone)
  double rows = 0;      // every row interpreted, digested and its findings kept
  double load = 0;      // the staged rows and phones inserted, the indexes left for after
  double indexes = 0;   // the last commit and the index builds after the load
  double findings = 0;  // the findings writer
  double walks = 0;     // one full walk of each ordered read of the analysis
  double writes = 0;    // every row's outcome and matching columns written once
  double seal = 0;      // every staged row and finding read in order and digested
  double total() const { return std::max({read, rows, load}) + indexes + findings + walks + writes + seal; }
};

// The analysis's ordered walks over the staged rows, each read once to its
// end: the number groups along raw_a with the rows' texts, the matching's
// column-O keys with their rows, the two DUP-15 digests, and the balance
// chain of each account in time order.
constexpr const char* kAnalysisWalks[] = {
    "SELECT source_row, outcome, raw_a, raw_b, raw_c, raw_d, raw_e, raw_f, raw_g, raw_h, raw_i, raw_j, raw_k, "
    "raw_l, raw_m, raw_n, raw_o, raw_p, raw_q, raw_r, raw_s, raw_t, raw_u, raw_v, raw_w, raw_x, raw_y, raw_z, "
    "raw_aa, raw_ab, raw_ac, raw_ad, raw_ae, raw_af, raw_ag, raw_ah, raw_ai, raw_aj, raw_ak FROM transactions "
    "INDEXED BY ix_tx_group_raw_a WHERE outcome != 5 ORDER BY raw_a ASC, source_row ASC;",
    "SELECT t.source_row, t.txn_type, t.outcome, p.state, p.reason, p.normalized_key, t.raw_c, t.raw_o "
    "FROM transaction_phones p CROSS JOIN transactions t ON t.source_row = p.source_row WHERE p.phone_column = 0 "
    "AND p.normalized_key IS NOT NULL ORDER BY p.normalized_key ASC, p.source_row ASC;",
    "SELECT dup15_raw_hash, source_row FROM transactions INDEXED BY ix_tx_dup15_raw ORDER BY dup15_raw_hash, "
    "source_row;",
    "SELECT dup15_value_hash, source_row FROM transactions INDEXED BY ix_tx_dup15_val ORDER BY dup15_value_hash, "
    "source_row;",
    "SELECT source_row, raw_a, interpreted_timestamp, timestamp_sort_key, balance_before_minor, "
    "balance_after_minor, outcome FROM transactions INDEXED BY ix_tx_chain_ord03 ORDER BY raw_d, "
    "timestamp_sort_key, raw_a, source_row;",
};

// Steps `sql` to its end, feeding every column's bytes to `digest` when set.
void walk_to_end(sqlite::Connection& c, const char* sql, Sha256* digest) {
  auto s = c.prepare(sql);
  if (!s) fail(std::string("work floor: cannot prepare ") + sql);
  while (true) {
    auto step = s->step();
    if (!step) fail(std::string("work floor: cannot step ") + sql);
    if (*step != sqlite::StepResult::Row) break;
    if (digest == nullptr) continue;
    for (int i = 0; i < s->column_count(); ++i) digest->update(s->column_blob(i));
  }
}

// The reader's rows, gathered a thousand at a time and handed to `batch`.
class GatheringSink final : public xlsx::StatementRowSink {
 public:
  explicit GatheringSink(const std::function<void(std::span<const domain::interpretation::StatementRow>)>& batch)
      : batch_(batch), rows_(1000) {}
  XlsxResult<void> accept_row(const xlsx::StatementRow& row, xlsx::StatementSheetState& state) override {
    xlsx::count_statement_row(row, state);
    staging::copy_statement_row(row, rows_[used_++]);
    if (used_ == rows_.size()) flush();
    return {};
  }
  bool cancelled() const override { return false; }
  void flush() {
    if (used_ > 0) batch_(std::span(rows_.data(), used_));
    used_ = 0;
  }

 private:
  const std::function<void(std::span<const domain::interpretation::StatementRow>)>& batch_;
  std::vector<domain::interpretation::StatementRow> rows_;
  std::size_t used_ = 0;
};

WorkFloor work_floor(const fs::path& source) {
  WorkFloor out;
  auto folder = bench::make_bench_folder("work-floor");
  if (!folder) fail("work floor: no folder");
  {
    auto db = bench::make_bench_scratch(*folder / "staging", 1);
    if (!db) fail("work floor: no scratch database");
    db->widen_for_bulk_work();
    const domain::RuleSet& rules = domain::built_in_rule_set();
    std::vector<std::uint8_t> bytes(fs::file_size(source));
    {
      std::FILE* file = std::fopen(source.c_str(), "rb");
      const bool whole = file != nullptr && std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
      if (file != nullptr) std::fclose(file);
      if (!whole) fail("work floor: cannot read the workbook");
    }
    staging::SinkState state(*db);
    staging::KeptRowFindings kept;
    std::vector<staging::StagedRow> staged;
    const std::function<void(std::span<const domain::interpretation::StatementRow>)> batch =
        [&](std::span<const domain::interpretation::StatementRow> rows) {
          auto start = Clock::now();
          staged.resize(rows.size());
          for (std::size_t i = 0; i < rows.size(); ++i) staged[i] = staging::build_staged_row(rows[i], rules, nullptr, &kept);
          out.rows += bench::seconds_since(start);
          start = Clock::now();
          for (const staging::StagedRow& row : staged) {
            if (!staging::insert_staged_row(state, row)) fail("work floor: an insert failed");
          }
          out.load += bench::seconds_since(start);
        };
    const auto start = Clock::now();
    {
      GatheringSink sink(batch);
      zip::MemoryInput input(bytes);
      if (!xlsx::read_statement_workbook(input, sink)) fail("work floor: the read failed");
      sink.flush();
    }
    out.read = bench::seconds_since(start) - out.rows - out.load;
    auto piece = Clock::now();
    if (!staging::commit_row_sink(state)) fail("work floor: the index builds failed");
    out.indexes = bench::seconds_since(piece);
    piece = Clock::now();
    if (staging::write_statement_findings(*db, {}, {}, rules, &kept) != staging::kFindingsDone)
      fail("work floor: the findings writer failed");
    out.findings = bench::seconds_since(piece);
    sqlite::Connection& c = *db->connection();
    piece = Clock::now();
    for (const char* sql : kAnalysisWalks) walk_to_end(c, sql, nullptr);
    out.walks = bench::seconds_since(piece);
    piece = Clock::now();
    if (!c.exec("UPDATE transactions SET outcome = 0, match_status = 0, match_conflict_state = 0, "
                "match_reason = 'NoHolder', match_holder_count = 0, match_input_variant = 2, "
                "match_input_key = raw_o, rowgen_hash = zeroblob(32) WHERE outcome != 5;"))
      fail("work floor: the row writes failed");
    out.writes = bench::seconds_since(piece);
    piece = Clock::now();
    Sha256 digest;
    walk_to_end(c, "SELECT * FROM transactions ORDER BY source_row;", &digest);
    walk_to_end(c, "SELECT * FROM transaction_phones;", &digest);
    walk_to_end(c, "SELECT * FROM findings ORDER BY finding_id;", &digest);
    (void)digest.finish();
    out.seal = bench::seconds_since(piece);
  }
  std::error_code ec;
  fs::remove_all(*folder, ec);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 5 && std::string_view(argv[1]) == "--end-to-end") {
    const std::string_view text(argv[4]);
    unsigned cores = 0;  // 0: every core this process may use
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), cores);
    if (ec != std::errc() || end != text.data() + text.size()) fail("not a core count: " + std::string(text));
    return end_to_end_once(argv[2], argv[3], cores);
  }
  std::uint32_t rows = 100000;
  bool large = true;
  bool preview_only = false;
  bool previews = false;  // both workbooks to their previews alone
  bool contacts_only = false;
  bool self_check_steps = false;
  unsigned contact_cores = kContactCores;
  std::uint32_t large_rows = kLargestDataRows;
  std::uint32_t commit_cache_mib = 0;  // 0: the program's own bound
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--no-large") {
      large = false;
    } else if (std::string_view(argv[i]) == "--preview-only") {
      preview_only = true;
      large = false;
    } else if (std::string_view(argv[i]) == "--previews") {
      previews = true;
      preview_only = true;
    } else if (std::string_view(argv[i]) == "--contacts-only") {
      contacts_only = true;
    } else if (std::string_view(argv[i]) == "--self-check-steps") {
      self_check_steps = true;  // the self-check timed alone, step by step, before the commit's own
    } else if (std::string_view(argv[i]) == "--commit-cache-mib" && i + 1 < argc) {
      commit_cache_mib = bench::count_argument(argv[++i], kUsage);
      large = false;  // the ratios of the largest workbook are to the program's own commit
    } else if (std::string_view(argv[i]) == "--contact-cores" && i + 1 < argc) {
      contact_cores = bench::count_argument(argv[++i], kUsage);
    } else if (std::string_view(argv[i]) == "--large-rows" && i + 1 < argc) {
      large_rows = bench::count_argument(argv[++i], kUsage);
    } else {
      rows = bench::count_argument(argv[i], kUsage);
    }
  }
  const fs::path root = temporary_root();
  std::printf("bench-import-host: %u rows, cores: %u; folder %s\n", rows, std::thread::hardware_concurrency(),
              root.c_str());
  if (contacts_only) {
    contact_run(root, contact_cores);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
  }

  const fs::path source = root / "statement.xlsx";
  {
    const auto workbook = bench::make_statement_workbook(rows);
    write_file(source, workbook.data(), workbook.size());
    std::printf("workbook: %.1f MiB deflated\n", static_cast<double>(workbook.size()) / 1048576.0);
  }
  const fs::path floor_folder = root / "floor";
  fs::create_directories(floor_folder);
  const double floor = bench::sqlcipher_bulk_insert_seconds(floor_folder, rows, [](std::uint32_t n, bench::RowTexts& t) {
    const auto row = bench::make_statement_row(n);
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = row.cells[i];
  });
  const std::string floor_name = "SQLCipher bulk insert of the rows' 37 texts, one transaction";
  std::printf("insert floor: %.2f s (SQLCipher bulk insert of %u rows x 37 texts, one transaction)\n", floor, rows);
  const bench::PassesFloor small_passes = large ? passes_floor(floor_folder, rows) : bench::PassesFloor{};
  if (large) {
    std::printf("passes floor: %.2f s (that load, %.2f s, and %d full passes in row order, %.2f s, with a %lld MiB "
                "page cache)\n",
                small_passes.load_seconds + small_passes.passes_seconds, small_passes.load_seconds, kPreviewPasses,
                small_passes.passes_seconds, static_cast<long long>(staging::kScratchBulkCacheKib / 1024));
  }

  double small_ready = 0;      // the figures of this size, for the ratios of the largest workbook
  double small_committed = 0;
  double small_ready_cpu = 0;  // and their processor seconds
  double small_committed_cpu = 0;
  {
    BenchSession session(root / "session");
    bench::reset_peak_rss();
    const auto start = Clock::now();
    const double start_cpu = bench::process_cpu_seconds();
    auto entry = session.preview(source::SourceKind::Workbook, source, start, true);
    const double ready = bench::seconds_since(start);
    small_ready_cpu = bench::process_cpu_seconds() - start_cpu;
    const long peak = bench::peak_rss_kib();
    std::printf("preview ready: %.2f s, %.0f rows/s, %.2f processor seconds\n", ready, rows / ready,
                small_ready_cpu);
    std::printf("peak RSS: %.1f MiB (from the start of the attempt)\n", static_cast<double>(peak) / 1024.0);
    std::printf("sealed core digest: %s\n", session.core_digest(entry).c_str());
    bench::print_goal({"file chosen -> preview ready of " + std::to_string(rows) +
                           " rows through the import host (intake, read, staging, analysis, seal)",
                       ready, floor_name, floor, bench::GoalKind::Ratio, 15, ""},
                      peak);
    small_ready = ready;
    // The work floor, once the preview is ready (the import's threads are
    // idle and its memory is not counted).
    const WorkFloor work = work_floor(source);
    std::printf("work floor: %.2f s (the read of the cells %.2f s, the rows' interpretation and digests %.2f s and "
                "their inserts %.2f s, run side by side: the longest; the index builds %.2f s; the findings %.2f s; "
                "the analysis's walks %.2f s and row writes %.2f s; the seal's read and digest %.2f s); preview "
                "ready %.2fx\n",
                work.total(), work.read, work.rows, work.load, work.indexes, work.findings, work.walks, work.writes,
                work.seal, ready / work.total());

    if (!preview_only) {
      session.acknowledge_statement(entry);
      if (commit_cache_mib > 0) {
        import_commit::set_statement_commit_cache_kib(static_cast<std::int64_t>(commit_cache_mib) * 1024);
        std::printf("the commit's page-cache bound: %u MiB (set for this run)\n", commit_cache_mib);
      }
      bench::time_commit_inserts(self_check_steps);
      const auto confirm = Clock::now();
      const double confirm_cpu = bench::process_cpu_seconds();
      session.commit_statement(entry);
      const double committed = bench::seconds_since(confirm);
      small_committed_cpu = bench::process_cpu_seconds() - confirm_cpu;
      import_commit::set_statement_commit_cache_kib(0);
      const double inserts = bench::commit_inserts_seconds();
      small_committed = committed;
      std::printf("confirm -> committed: %.2f s (%.1fx the bulk-insert floor); its own inserts %.2f s\n", committed,
                  committed / floor, inserts);
      const std::string confirm_name =
          "confirm -> committed of " + std::to_string(rows) + " rows, self-check included" +
          (commit_cache_mib > 0 ? ", with a commit page cache of " + std::to_string(commit_cache_mib) + " MiB" : "");
      bench::print_goal({confirm_name, committed, floor_name, floor, bench::GoalKind::Ratio, 10, ""});
      bench::print_goal({confirm_name, committed,
                         "the commit's own inserts of the same rows in the same commit: rows, findings, "
                         "acknowledgements, summaries",
                         inserts, bench::GoalKind::Ratio, 1.2, ""});
    }
    entry.reset();
    session.close_attempt();
  }
  fs::remove(source);

  if (previews) large = true;
  if (large) {
    if (!previews) contact_run(root, contact_cores);
    const fs::path largest = root / "largest.xlsx";
    {
      const auto workbook = bench::make_statement_workbook(large_rows);
      write_file(largest, workbook.data(), workbook.size());
      std::printf("largest workbook: %u data rows, %.1f MiB deflated\n", large_rows,
                  static_cast<double>(workbook.size()) / 1048576.0);
    }
    const bench::PassesFloor large_passes = passes_floor(floor_folder, large_rows);
    const EndToEnd run = end_to_end(previews ? "statement-preview" : "statement", largest);
    const long peak = run.peak_kib;
    fs::remove(largest);
    const std::string title = std::to_string(large_rows + 2) + "-row workbook";
    if (!previews) {
      std::printf("%s chosen -> committed: %.1f s, peak RSS %.1f MiB (budget %.0f MiB: %s)\n", title.c_str(),
                  run.seconds, static_cast<double>(peak) / 1024.0, kMemoryBudgetMiB,
                  static_cast<double>(peak) / 1024.0 <= kMemoryBudgetMiB ? "within" : "OVER");
      bench::GoalRow row{"a " + title + " chosen -> committed (peak RSS within 512 MiB)", run.seconds, "", 0,
                         bench::GoalKind::Absolute, 60, ""};
      if (static_cast<double>(peak) / 1024.0 > kMemoryBudgetMiB) row.work += " OVER THE MEMORY BUDGET";
      bench::print_goal(row, peak);
    }
    // The growth of the cost per row: the work is (large_rows + 2) / rows times larger.
    const std::string size = " (" + std::to_string(large_rows) + " data rows against " + std::to_string(rows) + ")";
    bench::print_goal({"preview ready of the " + title + " / the same at " + std::to_string(rows) + " rows" + size,
                       run.ready, "preview ready of " + std::to_string(rows) + " rows in this run", small_ready,
                       bench::GoalKind::Ratio, 11, ""},
                      run.preview_peak_kib);
    bench::print_memory_goal("peak resident memory of the " + title + " from chosen to preview ready",
                             run.preview_peak_kib, kMemoryBudgetMiB);
    if (small_committed > 0) {
      bench::print_goal({"confirm -> committed of the " + title + " / the same at " + std::to_string(rows) + " rows" +
                             size,
                         run.committed, "confirm -> committed of " + std::to_string(rows) + " rows in this run",
                         small_committed, bench::GoalKind::Ratio, 11, ""},
                        peak);
    }
    // What the storage engine's own growth and the commit's own inserts'
    // growth between the two sizes are: the floors of the two ratios above.
    const double small_floor = small_passes.load_seconds + small_passes.passes_seconds;
    const double large_floor = large_passes.load_seconds + large_passes.passes_seconds;
    std::printf("passes floor at %u rows: %.2f s (load %.2f s, %d passes %.2f s): %.2fx the same at %u rows (passes "
                "alone %.2fx); the preview ready grew %.2fx\n",
                large_rows, large_floor, large_passes.load_seconds, kPreviewPasses, large_passes.passes_seconds,
                small_floor > 0 ? large_floor / small_floor : 0.0, rows,
                small_passes.passes_seconds > 0 ? large_passes.passes_seconds / small_passes.passes_seconds : 0.0,
                small_ready > 0 ? run.ready / small_ready : 0.0);
    if (small_committed > 0) {
      const double small_inserts = bench::commit_inserts_seconds();
      std::printf("the commit's own inserts at %u rows: %.2f s, %.2fx the same at %u rows (%.2f s); confirm -> "
                  "committed %.2fx its own inserts at this size\n",
                  large_rows, run.inserts, small_inserts > 0 ? run.inserts / small_inserts : 0.0, rows, small_inserts,
                  run.inserts > 0 ? run.committed / run.inserts : 0.0);
    }
    // The same growth in processor seconds, which a shared machine's load
    // moves less than the wall time.
    std::printf("processor seconds: preview ready %.1f against %.1f (%.2fx), confirm -> committed %.1f against %.1f "
                "(%.2fx)\n",
                run.ready_cpu, small_ready_cpu, small_ready_cpu > 0 ? run.ready_cpu / small_ready_cpu : 0.0,
                run.committed_cpu, small_committed_cpu,
                small_committed_cpu > 0 ? run.committed_cpu / small_committed_cpu : 0.0);
    if (!previews) bench::print_memory_goal("peak resident memory of the " + title + " end to end", peak, kMemoryBudgetMiB);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
