// The export service, its records and the export job.
#include "application/committed/export.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/workspace_lease.h"
#include "application/committed/operation_host.h"
#include "application/committed/results_query.h"
#include "application/workspace/lifecycle/session_write_admission.h"
#include "infrastructure/committed/export_record_writer.h"
#include "base/json.h"
#include "base/timestamp.h"
#include "domain/canonical_integer.h"
#include "domain/utf8.h"
#include "infrastructure/committed/result_rows.h"
#include "infrastructure/workspace_files/export_publication.h"
#include "infrastructure/xlsx_export/presentation/export_information.h"
#include "infrastructure/xlsx_export/verifier/export_verifier.h"
#include "infrastructure/xlsx_export/writer/export_temp_file.h"
#include "infrastructure/xlsx_export/writer/export_workbook.h"
#include "infrastructure/xlsx_export/writer/row_writer.h"

namespace tovren::committed_services {

namespace xe = xlsx_export;

// ------------------------------------------------------------------ records

bool same_export_scope(const ExportScope& a, const ExportScope& b) { return a == b; }

// The code is written in every case; the other three members appear only when they are set, so a
// reader must treat a missing member as absent instead of expecting null.
std::string ExportError::json() const {
  json::Json o = json::Json::object();
  o["code"] = code;
  if (message) o["message"] = *message;
  if (file_name) o["file_name"] = *file_name;
  if (detail) o["detail"] = *detail;
  return json::dump(o);
}

// The one place where a code gets its message: ACCOUNT_SCOPE_REQUIRED carries the domain's text
// and any other code leaves `message` empty. The file name and the detail start empty too and are
// filled in by the callers that know them, such as refuse_destination.
ExportError export_error(std::string_view code) {
  ExportError error{std::string(code), std::nullopt, std::nullopt, std::nullopt};
  if (code == "ACCOUNT_SCOPE_REQUIRED") error.message = std::string(domain::kAccountScopeRequiredMessage);
  return error;
}

ExportService::ExportService(ExportContext context, std::shared_ptr<const CommittedReader> reader,
                             std::shared_ptr<operations::OperationHost> host,
                             std::shared_ptr<r5::ExportReceiptRecorder> recorder, ExportClock clock)
    : export_context_(std::move(context)), reader_(std::move(reader)), operation_host_(std::move(host)),
      recorder_(std::move(recorder)), clock_(std::move(clock)) {}

// The map is kept bounded by dropping everything once it is full, not by dropping the oldest
// entry. All tokens issued before that moment then answer EXPORT_DESTINATION_EXPIRED in
// start_export_job, and only the destination stored here is left.
void ExportService::keep_destination(std::string token, ExportDestination destination) {
  std::lock_guard lock(destinations_mutex_);
  if (destinations_.size() >= kMaxDestinationTokens) destinations_.clear();
  destinations_.insert_or_assign(std::move(token), std::move(destination));
}

// Answers a copy made under the lock, so the caller may go on using it after the entry is gone.
// start_export_job depends on this: it removes the token and then still reads the path and the
// expectations from its copy.
std::optional<ExportDestination> ExportService::find_destination(std::string_view token) const {
  std::lock_guard lock(destinations_mutex_);
  auto it = destinations_.find(token);
  if (it == destinations_.end()) return std::nullopt;
  return it->second;
}

// A token that is not in the map is no error: it may have been dropped already when
// keep_destination emptied the map.
void ExportService::remove_destination(std::string_view token) {
  std::lock_guard lock(destinations_mutex_);
  if (auto it = destinations_.find(token); it != destinations_.end()) destinations_.erase(it);
}

std::size_t ExportService::destination_count() const {
  std::lock_guard lock(destinations_mutex_);
  return destinations_.size();
}

// Steps count from 1 while the array counts from 0: step 3 reads kNames[2], "verifying", and step
// 5 is past the four names and has none. The order of the names must follow the numbers of the
// step constants.
std::optional<std::string_view> export_step_name(std::uint8_t step) {
  constexpr std::array<std::string_view, 4> kNames = {"reading", "writing", "verifying", "publishing"};
  if (step == kNoExportStep || step > kNames.size()) return std::nullopt;
  return kNames[step - 1];
}

// Whole seconds are taken from the milliseconds and shown in UTC down to the minute; the seconds
// are dropped, not rounded. 90,061,000 ms is 90,061 s, one day, one hour, one minute and one
// second, and gives "1970-01-02 01:01 UTC"; 0 gives "1970-01-01 00:00 UTC".
std::string export_started_at(std::int64_t unix_ms) {
  const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  std::array<char, 32> text{};
  const std::size_t n = std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M UTC", &utc);
  return std::string(text.data(), n);
}

// ---------------------------------------------------------------- the job

namespace {

// This text is more than a label: claim_export_start and outcome_json compare an operation's
// outcome code with it to decide whether the export's receipt may be recorded.
constexpr std::string_view kCompleted = "EXPORT_COMPLETED";
// stopped() compares the code of an interrupted stream with this text, so it has to stay equal to
// the code the row passes stop with; otherwise a cancelled export would be reported as a failed
// one.
constexpr std::string_view kCancelled = "EXPORT_CANCELLED";
constexpr std::string_view kFailed = "EXPORT_FAILED";
constexpr std::string_view kLimitExceeded = "EXPORT_LIMIT_EXCEEDED";
constexpr std::string_view kNotCurrent = "MATCH_STATE_NOT_CURRENT";

ExportOutcome failed(std::string_view code) { return {ExportOutcomeKind::Failed, std::string(code)}; }
ExportOutcome cancelled() { return {ExportOutcomeKind::Cancelled, std::string(kCancelled)}; }
// A stream's stop: cancelled or failed with its code.
ExportOutcome stopped(const std::string& code) { return code == kCancelled ? cancelled() : failed(code); }

// The largest 64-bit value has 20 digits, so the 24 characters always suffice and the error code
// of to_chars needs no check.
std::string decimal(std::uint64_t value) {
  std::array<char, 24> text{};
  auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), end);
}

void write_stderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The job's progress in units of work, so that its count moves with all
// of the work and is full only once the export is done. Each row counts
// kReadUnits in pass 1, kWriteUnits in pass 2 (the save of the package
// included), kFullDataCheckUnits and kReadableCheckUnits when the verifier
// reads back its row of "البيانات الكاملة" and of "الحركات", and
// kPublishUnits for the publication (the hash, the receipt, the move), in
// proportion to what each step costs. plan() sets the units in all before
// any is counted; every count stays below them: the operation host
// completes it with the completed outcome. Counts never go back.
class ExportWork final : public xe::ExportProgress {
 public:
  // The five weights add up to 33 units a row. An export of 100 rows has 3,300 units: reading
  // covers 0 to 400, writing 400 to 1,200, verifying 1,200 to 3,200 (1,300 for the first sheet,
  // 700 for the second), and publishing starts at 3,200.
  static constexpr std::uint64_t kReadUnits = 4;
  static constexpr std::uint64_t kWriteUnits = 8;
  static constexpr std::uint64_t kFullDataCheckUnits = 13;
  static constexpr std::uint64_t kReadableCheckUnits = 7;
  static constexpr std::uint64_t kPublishUnits = 1;
  static constexpr std::uint64_t kUnitsPerRow =
      kReadUnits + kWriteUnits + kFullDataCheckUnits + kReadableCheckUnits + kPublishUnits;

  // Keeps a reference, so the record must outlive this object; run_export_job creates it on its
  // stack for a record that the caller holds.
  explicit ExportWork(app::OperationRecord& record) : record_(record) {}

  // The work of `rows` rows; nothing done yet, no step begun.
  void plan(std::uint64_t rows) {
    // At least one row is assumed, so that the total is never 0 and `total_ - 1` in report()
    // cannot wrap around.
    rows_ = std::max<std::uint64_t>(rows, 1);
    total_ = saturating_product(rows_, kUnitsPerRow);
    done_ = 0;
    record_.progress_step.store(kNoExportStep, std::memory_order_release);
    record_.progress_done.store(0, std::memory_order_release);
    // The total is stored last, with release order: a thread that loads this total with acquire
    // order also sees the step and the count already reset.
    record_.progress_total.store(total_, std::memory_order_release);
  }
  // The step begins: the count stands at the units of the steps before it.
  void begin(std::uint8_t step) {
    // `step_` decides how later publish() calls weigh their rows, so the step has to begin before
    // the first row of its pass is reported. With 100 rows, beginning the writing step moves the
    // count to 400 even if the last rows of the reading step were never published.
    step_ = step;
    record_.progress_step.store(step, std::memory_order_release);
    report(units_before(step));
  }
  // Rows of the pass under way (ExportProgress), or rows read back over
  // both data sheets, "البيانات الكاملة" first.
  void publish(std::uint64_t rows_done) override {
    std::uint64_t units = 0;
    if (step_ == kVerifyingStep) {
      // The verifier's count runs on from the first data sheet into the second, so up to `rows_`
      // it belongs to the first sheet and the rest to the second. With 100 rows and 150 read back,
      // 100 x 13 + 50 x 7 = 1,650 units are added to the 1,200 of the earlier steps, which makes
      // 2,850. The minimum also keeps the subtraction below from wrapping.
      const std::uint64_t full_data = std::min(rows_done, rows_);
      units = saturating_sum(saturating_product(full_data, kFullDataCheckUnits),
                             saturating_product(rows_done - full_data, kReadableCheckUnits));
    } else {
      // Any step other than reading and verifying is weighed as writing, so a new step that
      // publishes rows needs its own case here.
      units = saturating_product(rows_done, step_ == kReadingStep ? kReadUnits : kWriteUnits);
    }
    report(saturating_sum(units_before(step_), units));
  }
  // Cancelling is cooperative: the work is never interrupted from outside, it has to ask. Only the
  // state kCancelling answers true; once the job has entered kFinalizing this answers false.
  bool cancel_requested() override {
    return record_.state.load(std::memory_order_acquire) == app::operation_phase::kCancelling;
  }

 private:
  // The comparisons are cumulative: each step adds the weight of the steps already behind it, so
  // they rely on the step constants rising in the order of the work. For the publishing step all
  // three apply and give 4 + 8 + 20 = 32 units a row.
  std::uint64_t units_before(std::uint8_t step) const {
    std::uint64_t per_row = 0;
    if (step > kReadingStep) per_row += kReadUnits;
    if (step > kWritingStep) per_row += kWriteUnits;
    if (step > kVerifyingStep) per_row += kFullDataCheckUnits + kReadableCheckUnits;
    return saturating_product(rows_, per_row);
  }
  void report(std::uint64_t done) {
    // One unit is always held back: with 3,300 units the count stops at 3,299 until the operation
    // itself is completed.
    done = std::min(done, total_ - 1);
    // A late or smaller count is dropped instead of stored. `done_` is a plain member, so the
    // progress must be reported from the job's own thread; other threads read the atomics of the
    // record.
    if (done <= done_) return;
    done_ = done;
    record_.progress_done.store(done, std::memory_order_release);
  }
  static std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
    // The division tells beforehand whether the product would overflow, and the test of `a`
    // against 0 keeps the division valid. An overflow answers the largest value, so a huge row
    // count gives a capped total instead of a small wrapped one.
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
  }
  static std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
    // Subtracts instead of adding in the test, since the sum itself could already have wrapped.
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
  }

  app::OperationRecord& record_;
  std::uint64_t rows_ = 1;
  // Matches the one row of `rows_`, so report() has a nonzero total to work with even before
  // plan() is called.
  std::uint64_t total_ = kUnitsPerRow;
  std::uint64_t done_ = 0;
  std::uint8_t step_ = kNoExportStep;
};

// One committed row as the row writers read it.
xe::ExportRow export_row_of(committed::CommittedResultRow&& r, std::int64_t transaction_id,
                            std::int64_t first_import_id) {
  // The row is consumed: its texts are moved out, not copied, because each row of a large export
  // passes through here on every pass. The caller must not read the committed row afterwards.
  xe::ExportRow row;
  row.transaction_reference = std::move(r.transaction_number);
  row.account_key = std::move(r.account);
  row.account_label = std::move(r.label);
  row.account_id = r.account_id;
  row.review_status_code = static_cast<std::uint8_t>(r.operational_classification);
  row.raw = std::move(r.raw);
  // Filled by position, so the order here must be the order in which the target declares its
  // members. Two swapped members of the same type would still compile and put values under the
  // wrong headers.
  row.interpreted = {std::move(r.interpreted_at),
                     std::move(r.amount_text),
                     std::move(r.total_text),
                     std::move(r.balance_before_text),
                     std::move(r.balance_after_text),
                     std::move(r.fee_text),
                     std::move(r.commission_j_text),
                     std::move(r.commission_k_text),
                     std::move(r.commission_l_text),
                     std::move(r.commission_m_text),
                     std::move(r.matching_value),
                     std::move(r.phone_state),
                     std::move(r.phone_reason),
                     std::move(r.key_text),
                     std::move(r.status_text),
                     std::move(r.conflict_state_text),
                     std::move(r.holder_count_text),
                     std::move(r.matched_contact_id),
                     std::move(r.matched_contact_name),
                     std::move(r.resolution_state),
                     std::move(r.selected_contact_id),
                     std::move(r.selected_contact_name),
                     std::move(r.resolution_activated_at),
                     std::move(r.additional_holder_count_text),
                     std::move(r.matching_fingerprint_hex),
                     std::move(r.input_fingerprint_hex),
                     std::move(r.first_import_id_text),
                     std::move(r.file_name),
                     std::move(r.source_kind),
                     std::move(r.source_record_text),
                     std::move(r.occurrence_count_text)};
  // Also by position; keep this list in step with the declaration of the review fields.
  row.review = {std::move(r.review_state_label), std::move(r.operational_classification_label),
                std::move(r.approval_time),      std::move(r.revocation_time),
                std::move(r.batch_id),           std::move(r.decision_status),
                std::move(r.decision_reason),    std::move(r.decision_key),
                std::move(r.decision_rule_version)};
  // Only rows that carry an occurrence get one; for the others the member stays empty, and the
  // passes receive the row without it.
  if (r.occurrence) {
    row.occurrence = xe::ExportOccurrence{r.occurrence->selected_import_id, std::move(r.occurrence->selected_file_name),
                                          r.occurrence->source_record,
                                          std::move(r.occurrence->occurrence_classification)};
  }
  row.transaction_id = transaction_id;
  row.first_import_id = first_import_id;
  return row;
}

// The rows of the job's scope from its snapshot, in export order.
class SnapshotRowSource final : public xe::ExportRowSource {
 public:
  // Holds references to the queries and the filter, so both must outlive the source. The import id
  // decides between the two queries: when it is set, the filter is not read at all.
  SnapshotRowSource(committed::CommittedQueries& queries, const domain::CommittedFilter& filter,
                    std::optional<std::int64_t> import_id)
      : queries_(queries), filter_(filter), import_id_(import_id) {}

  // Every call streams the scope again from the start, which is what lets the job run its
  // measuring and its writing pass over one source and one snapshot.
  xe::ExportRowVisit for_each_row(xe::ExportRowVisitor& visitor) override {
    std::optional<xe::ExportRowStop> stop;
    const committed::ResultRowSink sink = [&](committed::CommittedResultRow&& row, std::int64_t transaction_id,
                                              std::int64_t first_import_id)
        -> std::expected<committed::RowFlow, domain::ViewError> {
      auto visit = visitor.visit(export_row_of(std::move(row), transaction_id, first_import_id));
      if (visit) return committed::RowFlow::Continue;
      // The sink can tell the query only to stop, not why, so the visitor's reason is kept out
      // here until the query has returned.
      stop = std::move(visit.error());
      return committed::RowFlow::Stop;
    };
    auto streamed = import_id_ ? queries_.import_occurrence_rows(*import_id_, sink)
                               : queries_.results_page(filter_, 0, std::nullopt, sink);
    // The visitor's stop is looked at before the query's own result: when the visitor ended the
    // stream, its code (a cancel, for example) is the one to report, whatever the query says about
    // having been stopped.
    if (stop) return std::unexpected(std::move(*stop));
    if (!streamed) return std::unexpected(xe::ExportRowStop{streamed.error().code, streamed.error().message});
    return {};
  }

 private:
  committed::CommittedQueries& queries_;
  const domain::CommittedFilter& filter_;
  std::optional<std::int64_t> import_id_;
};

// What the row query settled.
struct RowQuery {
  // `import` is set only for the export of an import; import_facts and occurrence_expectation turn
  // an empty one into no expectation, so filtered exports share the same code path.
  std::uint64_t rows = 0;
  std::uint8_t layout = xe::kResultsLayout;
  std::optional<committed::ImportScope> import;
};

// Settles the row count and the layout before any row is streamed. The destination check and the
// job both call it, so they refuse a scope for the same reasons and with the same codes. For an
// import the filter is not looked at.
std::expected<RowQuery, ExportOutcome> export_row_query(const domain::CommittedFilter& filter,
                                                        std::optional<std::int64_t> import_id,
                                                        const ExportScope& export_scope,
                                                        committed::CommittedQueries& queries) {
  RowQuery query;
  if (import_id) {
    auto scope = queries.import_scope(*import_id);
    if (!scope) return std::unexpected(failed(scope.error().code));
    // Staleness is tested before emptiness, here and in the filtered branch: a stale scope with no
    // rows answers MATCH_STATE_NOT_CURRENT, not EXPORT_EMPTY, since its count cannot be relied on.
    if (scope->has_stale) return std::unexpected(failed(kNotCurrent));
    if (scope->counts.total_rows == 0) return std::unexpected(failed("EXPORT_EMPTY"));
    query.rows = scope->counts.total_rows;
    query.layout = xe::kImportLayout;
    query.import = std::move(*scope);
    return query;
  }
  // Exactly one account is demanded, none and several being refused alike. run_export_job relies
  // on this later when it takes the first account of the filter for the receipt without testing it
  // again.
  if (!filter.accounts || filter.accounts->size() != 1) return std::unexpected(failed("ACCOUNT_SCOPE_REQUIRED"));
  auto prepared = prepare_results_query(queries, filter);
  if (!prepared) return std::unexpected(failed(prepared.error().code));
  if (prepared->stale) return std::unexpected(failed(kNotCurrent));
  // The revision is optional: only a request that named the one its screen was showing is held to
  // it. A request for revision 41 is refused when the snapshot stands at 42; one without a
  // revision is exported as the snapshot is.
  if (const auto* results = std::get_if<FilteredResultsScope>(&export_scope);
      results != nullptr && results->revision && *results->revision != prepared->revision)
    return std::unexpected(failed(kNotCurrent));
  if (prepared->total == 0) return std::unexpected(failed("EXPORT_EMPTY"));
  query.rows = prepared->total;
  return query;
}

std::optional<xe::ImportScopeFacts> import_facts(const std::optional<committed::ImportScope>& scope) {
  if (!scope) return std::nullopt;
  return xe::ImportScopeFacts{scope->import_id,
                              scope->file_name,
                              scope->counts.new_rows,
                              scope->counts.duplicate,
                              scope->counts.in_file_duplicate,
                              scope->counts.empty_rows,
                              scope->counts.total_rows,
                              scope->counts.distinct_transactions};
}

std::optional<xe::OccurrenceExpectation> occurrence_expectation(const std::optional<committed::ImportScope>& scope) {
  if (!scope) return std::nullopt;
  return xe::OccurrenceExpectation{scope->import_id, scope->file_name};
}

// Only the three kinds of rows that a pass sees as occurrences are tallied; the import's empty
// rows are not part of the tally.
bool tally_matches(const xe::OccurrenceProgress& p, const std::optional<xe::ImportScopeFacts>& facts) {
  return xe::occurrence_tally_matches(
      xe::OccurrenceTally{p.new_rows, p.duplicate_rows, p.in_file_duplicate_rows}, facts);
}

// The file name a receipt records: the destination's last component, bytes
// that are not UTF-8 replaced.
std::string receipt_file_name(const std::filesystem::path& destination) {
  // Walks the name one UTF-8 sequence at a time. Names on Linux are plain bytes, while the receipt
  // and the JSON replies need text, so this also serves the names shown in errors.
  const std::string name = destination.filename().string();
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const auto byte = static_cast<unsigned char>(name[i]);
    // The leading bits of the first byte give the length of the sequence: 0xD8 shifted right by 5
    // is 6, so two bytes are expected. A length of 0 marks a byte that cannot begin a sequence,
    // such as a stray continuation byte.
    std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    // A sequence cut off by the end of the name is invalid; this test also keeps the loop below
    // from reading past the end.
    bool valid = length != 0 && i + length <= name.size();
    for (std::size_t k = 1; valid && k < length; ++k)
      valid = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
    if (valid) {
      out.append(name, i, length);
      i += length;
    } else {
      // One replacement character stands for one bad byte, and the walk goes on with the very next
      // byte, so valid characters after it survive: the bytes 'a', 0xFF, 'b' become 'a', the
      // replacement character, 'b'.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace

// Runs the whole export on one open snapshot. Everything that can refuse the export cheaply comes
// first, then a pass that only measures, and only then is a file created; a second pass writes it,
// the verifier reads it back, and it gets its name last. The numbered steps depend on that order.
// Up to the file's creation a plain return is enough; from the journal entry on, failures must go
// through `leave`; after the publication neither applies, because the file is then the user's.
ExportOutcome run_export_job(ExportJob& job, app::OperationRecord& record, committed::CommittedQueries& queries) {
  // Stands in when the caller wants no times, so that the measurements below need no null check.
  ExportStepTimes unused;
  ExportStepTimes& times = job.step_times != nullptr ? *job.step_times : unused;
  auto lap = std::chrono::steady_clock::now();
  // Adds the time since the last lap and starts the next one, so consecutive calls divide the run
  // without gaps. Where work in between should not count, `lap` is set anew before the step.
  const auto took = [&lap](std::int64_t& into) {
    const auto now = std::chrono::steady_clock::now();
    into += std::chrono::duration_cast<std::chrono::microseconds>(now - lap).count();
    lap = now;
  };
  // 2. The row query.
  auto query = export_row_query(job.filter, job.import_id, job.scope, queries);
  if (!query) {
    // A job with expectations comes from a destination check that refused empty scopes, so there
    // were rows when the user chose the file. Finding none now means that the data changed, which
    // is the answer given.
    if (query.error().code == "EXPORT_EMPTY" && job.expectations) return failed(kNotCurrent);
    return query.error();
  }
  const std::uint8_t layout = query->layout;
  const std::optional<xe::ImportScopeFacts> import = import_facts(query->import);

  // 3. The session and the snapshot against what the destination check saw.
  if (job.expectations) {
    auto controller = job.session.controller.lock();
    // The order of the three tests matters: the controller is dereferenced only after it is known
    // to be alive. The session may have been locked or replaced between the choice of the file and
    // the start of the job.
    if (job.session.epoch != job.expectations->epoch || !controller ||
        !app::check_workspace_lease(*controller, job.session.epoch))
      return failed("WORKSPACE_LOCKED");
    auto revision = queries.workspace_state();
    if (!revision) return failed(revision.error().code);
    // The revision alone does not settle it; the snapshot's identity is compared as well below,
    // since it also covers the rule version and the fingerprints that the workbook will state.
    if (*revision != job.expectations->preview_revision) return failed(kNotCurrent);
    auto identity = queries.snapshot_identity();
    if (!identity) return failed(identity.error().code);
    if (!(*identity == job.expectations->snapshot)) return failed(kNotCurrent);
  }

  // 4, 5. Progress (the units of the whole work, known from the row count)
  //       and the row cap.
  ExportWork progress(record);
  progress.plan(query->rows);
  // The job's own limit can lower the fixed cap but never raise it.
  if (query->rows > std::min(job.max_data_rows, kExportMaxDataRows)) return failed(kLimitExceeded);

  // 6, 7. The snapshot's identity and the description.
  auto identity = queries.snapshot_identity();
  // Read whether or not there are expectations: the information sheet and the receipt both quote
  // this identity, so both describe the snapshot the rows come from.
  if (!identity) return failed(identity.error().code);
  std::optional<std::string> statement_file;
  // Only a filter that names a statement needs its file name for the description. A statement that
  // is not found is no failure; the description is then made without the name.
  if (!job.import_id && job.filter.statement_import) {
    auto statement = queries.statement_import(*job.filter.statement_import);
    if (!statement) return failed(statement.error().code);
    if (*statement) statement_file = (*statement)->filename;
  }
  const xe::ExportDescription description =
      job.import_id ? xe::import_export_description() : xe::describe_export_filter(job.filter, statement_file);

  // 8, 9. Pass 1.
  SnapshotRowSource source(queries, job.filter, job.import_id);
  // Writes nothing. Besides checking the cell lengths it gathers what the rest of the job needs:
  // the row count, the digests, the rows of each account, the status tally and the name facts.
  xe::MeasurePass pass1(progress, job.max_cell_units, occurrence_expectation(query->import));
  progress.begin(kReadingStep);
  lap = std::chrono::steady_clock::now();
  auto measured = xe::stream_export_rows(source, pass1);
  took(times.measure);
  // Only reports: the outcome is left to the stream's own error below. The line names the field
  // and its length and leaves out the text of the cell, which is the user's data.
  if (pass1.over_long) {
    write_stderr("Tovren: export refused: EXPORT_LIMIT_EXCEEDED field '" + pass1.over_long->field +
                 "': " + decimal(pass1.over_long->units) + " UTF-16 units (limit " + decimal(job.max_cell_units) +
                 ")\n");
  }
  if (!measured) return stopped(measured.error().code);
  progress.publish(pass1.rows);
  // The count announced by the row query must be the count streamed. The progress total and the
  // row cap were both based on the first number, so a difference ends the export.
  if (pass1.rows != query->rows) return failed(kFailed);
  if (!tally_matches(pass1.occurrences, import)) return failed(kFailed);
  if (job.expectations && xe::export_label_changed(pass1.name_facts, job.expectations->name_facts))
    return failed(kNotCurrent);

  // 10, 11. The information sheet's facts.
  xe::ExportInfoFacts facts;
  facts.export_time = job.started_at;
  facts.description_arabic = description.arabic;
  facts.description_english = description.english;
  for (const auto& [account_id, rows] : pass1.account_rows)
    facts.accounts.push_back(xe::AccountRowCount{rows.account_key, account_id, rows.rows});
  facts.active_rule_version = identity->rule_version;
  facts.matching_fingerprint = identity->matching_fingerprint;
  facts.classified_fingerprint = identity->classified_fingerprint;
  facts.import_scope = import;
  facts.total_transactions = query->rows;
  facts.preview_revision = identity->revision;
  // For an import it depends on how many accounts actually had rows. For a filtered export it
  // comes out false, since export_row_query let only a filter with exactly one account through.
  facts.cross_account = job.import_id ? facts.accounts.size() >= 2 : (!job.filter.accounts || job.filter.accounts->size() >= 2);

  // 12. Headers and information texts within the cell limit.
  for (std::string_view header : xe::transaction_sheet_headers(layout))
    if (xe::utf16_length(header) > job.max_cell_units) return failed(kLimitExceeded);
  // The texts of the information sheet include names and descriptions of any length, so they are
  // held to the same limit as the data cells, while there is still no file to clean up.
  for (const auto& rows : {xe::build_export_info_rows(facts, layout), xe::build_status_count_rows(pass1.status_tally)})
    for (const auto& row : rows)
      for (const auto& cell : row)
        if (xe::utf16_length(cell) > job.max_cell_units) return failed(kLimitExceeded);

  // 13. Cancel check.
  if (progress.cancel_requested()) return cancelled();

  // 14. A leftover of an earlier export, and the folder this one needs.
  if (!job.recorder || !job.export_context.usable) return failed(kFailed);
  // Bound only after the null check above; the rest of the job uses the recorder and its file
  // system without testing them again.
  r5::ExportReceiptRecorder& recorder = *job.recorder;
  platform::FileSystem& fs = recorder.file_system();
  // Only an explicit failure ends the job here; any other result of the recovery lets it go on.
  // The separate code tells the user that an earlier export still has to be cleared, not that this
  // one went wrong.
  if (r5::recover_export_leftover(recorder) == r5::LeftoverOutcome::Failed) return failed("EXPORT_CLEANUP_PENDING");

  // 15 to 18. The token and the workbook: an unnamed file of the
  // destination's folder, held open by its descriptor from here to its
  // publication. A stop at any moment leaves nothing of it on the disk.
  auto token = xe::new_export_token();
  // A fresh token for the staged file and the receipt. It is not the destination token the user's
  // choice was kept under, which start_export_job has already used up.
  if (!token) return failed(kFailed);
  const std::filesystem::path temp_path = xe::export_staged_path(job.destination, *token);
  // The destination's folder, held open: the workbook is made and
  // published within it, whatever becomes of the path that led to it.
  auto folder = fs.open_folder(r5::export_destination_folder(job.destination));
  if (!folder) return failed(kFailed);
  auto temp = xe::create_unnamed_export_file(**folder, temp_path);
  if (!temp) return failed(kFailed);

  // 19. Journal it before anything is written into it (its staged path and
  // identity, should its publication replace a file).
  if (!xe::write_export_journal(recorder, *temp)) {
    // Closes the file first, then clears what its path and identity may denote. This is the same
    // clean-up as `leave` below, written out because the journal entry itself has just failed.
    temp->file.reset();
    (void)xe::discard_export_leftovers(recorder, temp_path, temp->identity);
    return failed(kFailed);
  }
  // From here every failure drops the workbook with its descriptor and
  // removes what a publication may have named (while its name still
  // denotes it), then the journal.
  const auto leave = [&](ExportOutcome outcome) {
    // `temp->identity` stays readable after the file is closed, and the removal needs it to tell
    // this export's file from another one of the same name. Every return between here and the
    // publication has to pass through this function.
    temp->file.reset();
    (void)xe::discard_export_leftovers(recorder, temp_path, temp->identity);
    return outcome;
  };

  // 20 to 22. The workbook in constant-memory mode.
  progress.begin(kWritingStep);
  auto scratch = xe::export_scratch_dir(fs, job.export_context.folder, job.export_context.journal_key);
  if (!scratch) return leave(failed(kFailed));
  auto book = xe::build_export_workbook(fs, *scratch, job.max_data_rows, job.max_cell_units, layout);
  // The workbook's errors are turned into a code by report_export_failure, here and at the header
  // and save steps, so the job itself never exposes a library error.
  if (!book) return leave(failed(xe::report_export_failure(book.error())));
  if (auto headers = xe::write_transaction_headers(*book); !headers)
    return leave(failed(xe::report_export_failure(headers.error())));

  // 23. Pass 2.
  xe::WritePass pass2(progress, *book, occurrence_expectation(query->import));
  lap = std::chrono::steady_clock::now();
  // Reads the same source a second time. The snapshot has not changed, so the same rows are
  // expected, and the three checks below hold the pass to that before anything is saved.
  auto written = xe::stream_export_rows(source, pass2);
  took(times.write);
  if (!written) return leave(stopped(written.error().code));
  if (pass2.rows != pass1.rows) return leave(failed(kFailed));
  if (!tally_matches(pass2.occurrences, import)) return leave(failed(kFailed));
  if (job.expectations && xe::export_label_changed(pass2.name_facts, job.expectations->name_facts))
    return leave(failed(kNotCurrent));

  // 24 to 26. Save, then read the file back.
  lap = std::chrono::steady_clock::now();
  // The workbook is given up here; nothing may be added to it afterwards. The facts were settled
  // by pass 1, so the information sheet describes the measured rows.
  if (auto finished = xe::finish_export_workbook(std::move(*book), *temp->file, facts); !finished)
    return leave(failed(xe::report_export_failure(finished.error())));
  took(times.save);
  // The digests come from pass 1 while the cells were written by pass 2. The read-back is
  // therefore held against a separate streaming of the rows, and a fault in the writing cannot
  // confirm itself.
  const xe::verifier::ExportDigests digests{pass1.transaction_digest.finish(), pass1.full_digest.finish()};
  progress.begin(kVerifyingStep);
  // The callback's count covers both data sheets in turn, which is what ExportWork::publish
  // expects during this step. Any doubt about the file ends the export before it has a name at the
  // destination.
  if (!xe::verifier::verify_export_workbook(*temp->file, pass1.rows, layout, digests,
                                            [&progress](std::uint64_t rows) { progress.publish(rows); }))
    return leave(failed(kFailed));
  took(times.verify);
  progress.begin(kPublishingStep);

  // 27. Size and hash, through the descriptor the verifier read: the file
  //     stays open until it is published, so the bytes hashed are the bytes
  //     verified whatever is done to its name meanwhile.
  auto hash = r5::hash_export_file(*temp->file);
  if (!hash) return leave(failed(kFailed));

  // 28 to 31. The receipt.
  std::optional<std::int64_t> account_id;
  // The receipt names an account only when there is exactly one: the filter's single account, or
  // the only account found in the import's rows. An import whose rows belong to two accounts
  // leaves it empty.
  if (!job.import_id) account_id = job.filter.accounts->front();
  else if (facts.accounts.size() == 1) account_id = facts.accounts.front().account_id;
  auto binding = queries.workspace_binding(account_id, job.import_id);
  if (!binding) return leave(failed(kFailed));
  // A job without a clock is treated like one whose clock has no reading: the export fails,
  // because a receipt must state when it was made.
  auto now = job.clock ? job.clock() : std::expected<platform::ClockReading, platform::ClockUnavailable>(
                                           std::unexpected(platform::ClockUnavailable{}));
  if (!now) return leave(failed(kFailed));
  std::string exported_at = format_timestamp_with_offset(now->unix_ms, now->offset_minutes);
  // The length is tested before the text is moved into the receipt, so a time that did not come
  // out in its full 29-character form ends the export instead of being recorded.
  if (exported_at.size() != 29) return leave(failed(kFailed));
  durability::ExportReceipt receipt;
  receipt.export_token = *token;
  receipt.destination = job.destination.string();
  receipt.scope_kind = job.import_id ? "ImportOccurrences" : "FilteredResults";
  receipt.layout = job.import_id ? "ImportOccurrences" : "ReviewedResults";
  receipt.account_id = account_id;
  receipt.import_id = job.import_id;
  receipt.row_count = static_cast<std::int64_t>(pass1.rows);
  // Only a filtered export has a filter to record; an import is identified by its id alone.
  if (!job.import_id) receipt.filter_json = job.filter_json;
  receipt.snapshot_revision = identity->revision;
  receipt.rule_version = identity->rule_version;
  receipt.file_name = receipt_file_name(job.destination);
  receipt.file_sha256.assign(hash->sha256.begin(), hash->sha256.end());
  receipt.file_size = hash->size;
  // A placeholder: the value is set to what the folder shows just before the receipt is journaled,
  // and then to what the publication reports.
  receipt.overwrote_existing = false;
  receipt.exported_at = std::move(exported_at);
  receipt.binding = std::move(*binding);

  // 32. The cancel point.
  if (!operations::enter_phase(record, app::operation_phase::kFinalizing)) return leave(cancelled());

  // 33. Journal the receipt before the workbook is published: a stop after
  //     the publication is then recorded (recovery finds the receipt's
  //     bytes at the destination), a stop before it is not.
  const std::string destination_name = job.destination.filename().string();
  // This is a forecast, needed because the journaled receipt must be complete before the file is
  // published. The publication may find the folder changed, so its own answer replaces this value
  // below.
  receipt.overwrote_existing = r5::publication_replaces(**folder, destination_name, job.overwrite);
  // The marker with the staged path and the identity goes along with the receipt, so that a later
  // recovery can tell this very workbook from any other file found there.
  if (!r5::journal_unpublished_receipt(recorder, receipt, durability::GeneratingMarker{temp_path, temp->identity}))
    return leave(failed(kFailed));
  // Called at the moment when the receipt is in the journal and the workbook has no name at the
  // destination yet. start_export_job leaves it unset.
  if (job.before_publication) job.before_publication();

  // 34, 35. That very workbook, by its descriptor, at the destination; no
  //     name is trusted to denote it, so no other file can be published.
  const r5::PublishResult published =
      r5::publish_export_file(**folder, *temp->file, temp->identity, destination_name,
                              temp_path.parent_path().filename().string(), temp_path.filename().string(),
                              job.overwrite);
  // Kept apart from the general failure because the user can act on it: a file may have appeared
  // at the destination after the start had checked it, and without `overwrite` it is left as it
  // is.
  if (published.kind == r5::PublishKind::DestinationExists) return leave(failed("EXPORT_DESTINATION_EXISTS"));
  if (published.kind != r5::PublishKind::Published) return leave(failed(kFailed));
  (void)temp->file->close();
  receipt.overwrote_existing = published.overwrote_existing;

  // 36, 37. The receipt waits in the journal and the recorder.
  r5::persist_export_receipt(recorder, std::move(receipt));
  took(times.publish);
  // Completed means that the file is published and its receipt handed over. The entry in the
  // workspace's activity is made later, once the completion has been seen; see
  // record_export_activity.
  return {ExportOutcomeKind::Completed, std::string(kCompleted)};
}

namespace {

// Ties the permit to the lifetime of the admission object: the permit is held until the holder of
// this object lets it go.
class GatePermit final : public r5::ReceiptAdmission {
 public:
  explicit GatePermit(app::AdmissionPermit permit) : permit_(std::move(permit)) {}

 private:
  app::AdmissionPermit permit_;
};

// Binds the writing of receipts to one session: the admission uses that session's epoch, so once
// another session is open its gate can tell that the request belongs to an old one.
class SessionReceiptWriteServices final : public r5::ReceiptWriteServices {
 public:
  SessionReceiptWriteServices(app::SessionTicket ticket, std::shared_ptr<app::AdmissionGate> gate)
      : epoch_(ticket.epoch), gate_(std::move(gate)), admission_(std::move(ticket)) {}

  std::expected<std::unique_ptr<r5::ReceiptAdmission>, domain::AdmissionError> admit(std::uint8_t kind) override {
    // Without a gate no write can be admitted; the caller gets the ordinary refusal of a closing
    // application instead of a special case.
    if (!gate_) return std::unexpected(domain::AdmissionError::AppClosing);
    auto permit = gate_->admit(epoch_, kind);
    if (!permit) return std::unexpected(permit.error());
    return std::make_unique<GatePermit>(std::move(*permit));
  }
  r5::WriteAdmission& write_admission() override { return admission_; }
  // Keeps only the code of a failed insert, because that is all the recorder's interface takes;
  // the answer of a successful one is passed on unchanged.
  std::expected<bool, r5::ExportEventWriteFailure> insert_export_event(sqlite::Connection& connection,
                                                                      const durability::ExportReceipt& receipt,
                                                                      std::string_view recorded_by) override {
    auto recorded = committed::insert_export_event(connection, receipt, recorded_by);
    if (!recorded) return std::unexpected(r5::ExportEventWriteFailure{recorded.error().code});
    return *recorded;
  }

 private:
  // Must stay declared before `admission_`. Members are initialized in the order of their
  // declaration, and the constructor reads the epoch from the ticket before the ticket is moved
  // into `admission_`.
  const std::uint64_t epoch_;
  const std::shared_ptr<app::AdmissionGate> gate_;
  keys::SessionWriteAdmission admission_;
};

}  // namespace

std::shared_ptr<r5::ReceiptWriteServices> session_receipt_write_services(const app::SessionTicket& ticket,
                                                                         const std::shared_ptr<app::AdmissionGate>& gate) {
  return std::make_shared<SessionReceiptWriteServices>(ticket, gate);
}

// Two kinds of failure are kept apart: the snapshot could not be had, or the export itself ended
// badly. The callback therefore answers success in every case and leaves the export's own result
// in `outcome`.
app::OperationJobResult run_export(ExportJob job, app::OperationRecord& record) {
  if (!job.reader) return app::OperationJobResult::failed("PERSISTENCE_UNAVAILABLE");
  std::optional<ExportOutcome> outcome;
  // The job reads on this one snapshot for its whole run: it waits for a
  // running write's end rather than read beside it, which would hold the
  // write's commit (and every read behind it) back for the whole export.
  auto ran = job.reader->with_query_snapshot(
      job.session,
      [&](committed::CommittedQueries& queries) -> std::expected<void, domain::ViewError> {
        // The job is owned by this function and outlives the snapshot, so the references that the
        // row source keeps to the job's filter stay valid through both passes.
        outcome = run_export_job(job, record, queries);
        return {};
      },
      app::LeaseBeside::No);
  if (!ran) return app::OperationJobResult::failed(ran.error().code);
  // Covers a reader that reports success without having called back, so that the value below is
  // never read while empty.
  if (!outcome) return app::OperationJobResult::failed("PERSISTENCE_UNAVAILABLE");
  switch (outcome->kind) {
    case ExportOutcomeKind::Completed: return app::OperationJobResult::completed(std::string(kCompleted));
    case ExportOutcomeKind::Cancelled: return app::OperationJobResult::cancelled(outcome->code);
    case ExportOutcomeKind::Failed: break;
  }
  return app::OperationJobResult::failed(outcome->code);
}

// ------------------------------------------------------------ the commands

namespace {

// This is 2^53 - 1, the largest integer up to which a double, and so a JavaScript number, holds
// every integer exactly. An identifier beyond it could have changed on its way through the user
// interface.
constexpr std::int64_t kMaxIdentifier = 9'007'199'254'740'991;

// Answers the error wrapped in std::unexpected, so that the same call can end functions with
// different result types.
std::unexpected<ExportError> refuse(std::string_view code) { return std::unexpected(export_error(code)); }

// A lease refusal as the export commands answer it.
std::string_view lease_code(domain::LeaseRefusal refusal) {
  // An expired session is answered like a locked workspace, since the way out for the user is the
  // same. Refusals not listed fall to PERSISTENCE_UNAVAILABLE, so a new one needs a case here if
  // it is to be told apart.
  switch (refusal) {
    case domain::LeaseRefusal::WorkspaceLocked:
    case domain::LeaseRefusal::SessionStaleEpoch: return "WORKSPACE_LOCKED";
    case domain::LeaseRefusal::SessionBusy: return "WORKSPACE_BUSY";
    case domain::LeaseRefusal::SessionClosing: return "APP_CLOSING";
    default: return "PERSISTENCE_UNAVAILABLE";
  }
}

// The ticket holds the controller weakly, so a session that is gone shows as a pointer that can no
// longer be locked. That is tested before the epoch is.
std::expected<void, ExportError> check_ticket(const app::SessionTicket& ticket) {
  auto controller = ticket.controller.lock();
  if (!controller) return refuse("WORKSPACE_LOCKED");
  if (auto checked = app::check_workspace_lease(*controller, ticket.epoch); !checked)
    return refuse(lease_code(checked.error()));
  return {};
}

// Streams the rows of a check: name facts, and for an import the
// occurrence order and tally.
struct CheckPass final : xe::ExportRowVisitor {
  // The lightweight counterpart of the job's passes: it neither measures cells nor writes, so an
  // over-long cell is found only when the job runs.
  explicit CheckPass(std::optional<xe::OccurrenceExpectation> expected) : expectation(std::move(expected)) {}
  xe::ExportRowVisit visit(const xe::ExportRow& row) override {
    // An error here ends the stream with its own code. It comes before the count, so `rows` holds
    // only rows that were accepted.
    if (auto occurrence = xe::write_occurrence_row(occurrences, row, expectation); !occurrence)
      return std::unexpected(occurrence.error());
    xe::collect_export_name_facts(facts, row);
    ++rows;
    return {};
  }
  std::optional<xe::OccurrenceExpectation> expectation;
  xe::OccurrenceProgress occurrences;
  xe::ExportNameFacts facts;
  std::uint64_t rows = 0;
};

std::string_view review_part(domain::ReviewState state) {
  switch (state) {
    case domain::ReviewState::NoReview: return "بدون مراجعة";
    case domain::ReviewState::Approved: return "معتمد";
    case domain::ReviewState::Revoked: return "ملغى الاعتماد";
  }
  // Reached only by a value outside the enumeration; the cases above cover the named states.
  return "";
}

// The label part of a proposed file name: at most 80 bytes (forty letters
// of its Arabic words, two bytes each), which leaves the account part at
// least 62 bytes of the name's kMaxSuggestedNameBytes beside the fixed
// parts and the longest date range.
constexpr std::size_t kLabelPartBytes = 80;

}  // namespace

std::string export_file_name_text(const std::filesystem::path& path) { return receipt_file_name(path); }

// Accepts JSON integers from 1 to kMaxIdentifier. A text such as "7", a fraction and a number
// written as 7.0 leave `id` empty and are refused.
std::optional<std::int64_t> export_identifier(const json::Json& value) {
  std::optional<std::int64_t> id;
  // Unsigned numbers are taken first and compared as unsigned: a value above the signed range
  // would otherwise turn negative in the conversion.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(kMaxIdentifier)) id = static_cast<std::int64_t>(n);
  } else if (value.is_number_integer()) {
    id = value.get<std::int64_t>();
  }
  if (!id || *id < 1 || *id > kMaxIdentifier) return std::nullopt;
  return id;
}

// Splits a request into its filter and the optional revision. The revision is not part of the
// filter, so it is taken out of a copy before the parser sees the rest; a value that is no object
// goes to the parser unchanged and is judged there.
std::expected<FilteredResultsScope, ExportError> parse_filter_scope(const json::Json& filter) {
  FilteredResultsScope scope;
  json::Json copy = filter;
  if (copy.is_object()) {
    if (auto it = copy.find("revision"); it != copy.end()) {
      // The revision travels as text in canonical decimal form: "42" is taken, the number 42 is
      // refused. An unreadable revision is an error and not the same as none, since ignoring it
      // would silently skip the staleness check.
      if (!it->is_string()) return refuse("INVALID_FILTER");
      auto revision = domain::parse_canonical_i64(it->get<std::string>());
      if (!revision) return refuse("INVALID_FILTER");
      scope.revision = *revision;
      copy.erase(it);
    }
  }
  auto parsed = domain::parse_account_scoped_filter(copy);
  if (!parsed) return refuse(parsed.error().code_text());
  scope.filter = std::move(*parsed);
  // The rows, their count and the workbook's description of the filter all
  // follow the results page, whose number search looks in every statement.
  domain::set_aside_statement_for_number_search(scope.filter);
  return scope;
}

std::expected<ExportScope, ExportError> parse_export_request(const json::Json& request) {
  // The member "kind" alone decides how the request is read: {"kind":"import","importId":7} is
  // import 7, and an object without "kind" is a filter. A request with another kind is refused,
  // not tried as a filter.
  if (request.is_object() && request.contains("kind")) {
    // Unknown members are refused, so that a mixture of an import and a filter is not accepted
    // with its filter ignored.
    for (const auto& [key, value] : request.items())
      if (key != "kind" && key != "importId") return refuse("INVALID_FILTER");
    const json::Json& kind = request["kind"];
    if (!kind.is_string() || kind.get<std::string>() != "import" || !request.contains("importId"))
      return refuse("INVALID_FILTER");
    auto id = export_identifier(request["importId"]);
    if (!id) return refuse("INVALID_FILTER");
    return ImportOccurrencesScope{*id};
  }
  auto scope = parse_filter_scope(request);
  if (!scope) return std::unexpected(scope.error());
  return std::move(*scope);
}

// Builds the fixed prefix, then the account, the label and the dates, each joined by " - ". Parts
// that are empty leave out their separator as well. A null filter means an import, whose name has
// no label.
std::string suggest_export_file_name(const domain::CommittedFilter* filter, const xe::FinishedNameFacts& facts) {
  std::string label;
  if (filter != nullptr) {
    std::vector<std::string_view> parts;
    if (filter->section == domain::ResultsSection::Matching) {
      // The section's own word is used only when no status is chosen, because the statuses added
      // below already say which part of the matching it is.
      if (filter->statuses.empty()) parts.push_back("المطابقة");
    } else if (filter->section == domain::ResultsSection::Outgoing) {
      parts.push_back("الحركات الصادرة");
    } else if (filter->section == domain::ResultsSection::InstantSale) {
      parts.push_back("البيع الفوري");
    } else if (filter->statuses.empty() && filter->directions.size() == 1) {
      if (filter->directions[0] == domain::Direction::Credit) parts.push_back("الوارد");
      if (filter->directions[0] == domain::Direction::Debit) parts.push_back("الحركات الصادرة");
    }
    for (auto status : filter->statuses) parts.push_back(xe::arabic_status(status));
    // The state None would add a word for the absence of a conflict, so it is passed over.
    for (auto state : filter->conflict_states)
      if (state != domain::ConflictState::None) parts.push_back(xe::arabic_conflict_state(state));
    for (auto state : filter->review_states) parts.push_back(review_part(state));
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) label += "، ";
      label += parts[i];
    }
    // Cleaned twice on purpose: the cut gives the text a new end, which has to meet the rules for
    // file names as well.
    label = xe::sanitize_file_name_part(xe::truncate_utf8(xe::sanitize_file_name_part(label), kLabelPartBytes));
  }
  std::string date;
  // Both dates missing gives the text for no date; one date, or two equal ones, gives that date;
  // otherwise the range. Rows from 2024-01-05 to 2024-01-31 give both dates, rows of 2024-01-05
  // alone give it once.
  if (!facts.earliest_date && !facts.latest_date) date = "بدون تاريخ";
  else if (!facts.earliest_date || !facts.latest_date || *facts.earliest_date == *facts.latest_date)
    date = facts.earliest_date ? *facts.earliest_date : *facts.latest_date;
  else date = *facts.earliest_date + " إلى " + *facts.latest_date;
  const std::string what = label.empty() ? date : label + " - " + date;
  const std::string plain = "كشف تورن - " + what + ".xlsx";
  const std::size_t n = plain.size();
  std::string account = facts.several_accounts ? std::string("عدة حسابات") : facts.account_part.value_or("");
  // The account gets what the limit leaves. `plain` already contains everything else, and the 3
  // bytes are the additional " - ": with a plain name of 100 bytes the account may take the limit
  // less 103. The comparison comes first because the sizes are unsigned and the subtraction would
  // wrap.
  const std::size_t room = n + 3 <= xe::kMaxSuggestedNameBytes ? xe::kMaxSuggestedNameBytes - 3 - n : 0;
  account = xe::sanitize_file_name_part(xe::truncate_utf8(xe::sanitize_file_name_part(account), room));
  // Nothing may be left of the account after cleaning and cutting; the plain name then avoids two
  // separators in a row.
  if (account.empty()) return plain;
  return "كشف تورن - " + account + " - " + what + ".xlsx";
}

// Streams the whole scope once without writing, then notes what the job must find again: the
// scope, the epoch, the revision, the snapshot's identity and the account label. All of it is read
// in one snapshot, so the expectations describe a single state of the workspace.
std::expected<DestinationCheck, ExportError> check_export_destination(const ExportService& service,
                                                                      const app::SessionTicket& ticket,
                                                                      const ExportScope& scope) {
  // The callback can only return a ViewError, while the refusals here are ExportErrors. They are
  // therefore carried out through this variable; the optional tells whether the callback ran at
  // all.
  std::optional<std::expected<DestinationCheck, ExportError>> result;
  const auto* results = std::get_if<FilteredResultsScope>(&scope);
  // For an import this is an empty filter that is passed along but not consulted, because the
  // import id is set.
  const domain::CommittedFilter filter = results ? results->filter : domain::CommittedFilter{};
  const std::optional<std::int64_t> import_id =
      results ? std::nullopt : std::optional<std::int64_t>(std::get<ImportOccurrencesScope>(scope).import_id);
  if (!service.reader()) return refuse("PERSISTENCE_UNAVAILABLE");
  auto ran = service.reader()->with_query_snapshot(ticket, [&](committed::CommittedQueries& queries)
                                                                -> std::expected<void, domain::ViewError> {
    // An inner function called on the spot, so that each refusal can simply return and still end
    // up in `result`.
    result = [&]() -> std::expected<DestinationCheck, ExportError> {
      auto query = export_row_query(filter, import_id, scope, queries);
      if (!query) return refuse(query.error().code);
      if (query->rows > std::min(service.max_data_rows(), kExportMaxDataRows)) return refuse(kLimitExceeded);
      SnapshotRowSource source(queries, filter, import_id);
      CheckPass pass(occurrence_expectation(query->import));
      if (auto streamed = xe::stream_export_rows(source, pass); !streamed) return refuse(streamed.error().code);
      if (pass.rows != query->rows || !tally_matches(pass.occurrences, import_facts(query->import)))
        return refuse(kFailed);
      auto revision = queries.workspace_state();
      if (!revision) return refuse(revision.error().code);
      auto identity = queries.snapshot_identity();
      if (!identity) return refuse(identity.error().code);
      DestinationCheck check;
      // The finished label is what the job compares its own name facts with, after both of its
      // passes. An account renamed in the meantime is thus noticed before the file is published
      // under the old name.
      check.expectations.name_facts = xe::export_account_label(pass.facts);
      check.suggested_name = suggest_export_file_name(results ? &filter : nullptr, check.expectations.name_facts);
      check.expectations.scope = scope;
      check.expectations.snapshot = std::move(*identity);
      check.expectations.epoch = ticket.epoch;
      check.expectations.preview_revision = *revision;
      return check;
    }();
    return {};
  });
  if (!ran) return refuse(ran.error().code);
  if (!result) return refuse("PERSISTENCE_UNAVAILABLE");
  return std::move(*result);
}

namespace {

// EXPORT_DESTINATION_UNSUPPORTED with what the destination lacks as its
// detail, for the screen to say.
std::unexpected<ExportError> refuse_destination(xe::DestinationRefusal refusal,
                                                const std::optional<std::string>& file_name) {
  ExportError error = export_error(kDestinationUnsupportedCode);
  error.file_name = file_name;
  error.detail = std::string(xe::destination_refusal_text(refusal));
  return std::unexpected(std::move(error));
}

}  // namespace

// Turns the user's choice into a token: later commands name the token and never a path, so an
// export can only go to a destination that was examined here. Nothing is created on the disk.
std::expected<IssuedDestination, ExportError> issue_export_destination(ExportService& service,
                                                                       ExportExpectations expectations,
                                                                       const std::filesystem::path& chosen) {
  // A NUL ends the path for every system call, so the workbook could only
  // fail at its publication (only a scripted dialog answers one).
  if (!domain::is_valid_utf8(chosen.native()) || chosen.native().find('\0') != std::string::npos) {
    ExportError error = export_error(kDestinationUnsupportedCode);
    error.detail = "name_not_text";
    return std::unexpected(std::move(error));
  }
  // A folder is no destination, whether or not the answer ends in a
  // separator; the extension is added only to the name of a file.
  if (!chosen.has_filename()) return refuse_destination(xe::DestinationRefusal::NotAFile, std::nullopt);
  // Without this test a chosen folder "reports" would be given the extension and the export would
  // go to a file "reports.xlsx" beside it.
  if (auto status = platform::status_no_follow(chosen); status && status->type == platform::FileType::kDirectory)
    return refuse_destination(xe::DestinationRefusal::NotAFile, receipt_file_name(chosen));
  const std::filesystem::path path = xe::with_xlsx_extension(chosen);
  IssuedDestination issued;
  issued.file_name = export_file_name_text(path);
  if (issued.file_name.empty()) return refuse("PERSISTENCE_UNAVAILABLE");
  if (const auto refusal = xe::export_destination_refusal(path); refusal != xe::DestinationRefusal::Usable)
    return refuse_destination(refusal, issued.file_name);
  // An existing file is only reported, not refused: whether to replace it is for the start to
  // decide, where `overwrite` is known.
  issued.exists = r5::export_destination_exists(path);
  auto token = xe::new_export_token();
  if (!token) return refuse("PERSISTENCE_UNAVAILABLE");
  // Copied before the token is moved into the service's map on the next line; the two cannot
  // change places.
  issued.token = *token;
  service.keep_destination(std::move(*token), ExportDestination{std::move(expectations), path});
  return issued;
}

namespace {

// The summary in the order the user interface reads it.
json::Json import_scope_json(const committed::ImportScope& scope) {
  json::Json counts = json::Json::object();
  counts["new"] = scope.counts.new_rows;
  counts["duplicate"] = scope.counts.duplicate;
  counts["in_file_duplicate"] = scope.counts.in_file_duplicate;
  counts["empty_rows"] = scope.counts.empty_rows;
  counts["total_rows"] = scope.counts.total_rows;
  counts["distinct_transactions"] = scope.counts.distinct_transactions;
  json::Json o = json::Json::object();
  o["scope_kind"] = scope.scope_kind;
  o["import_id"] = scope.import_id;
  o["source_kind"] = scope.source_kind;
  o["file_name"] = scope.file_name;
  o["revision"] = scope.revision;
  o["counts"] = std::move(counts);
  o["has_stale"] = scope.has_stale;
  o["max_data_rows"] = scope.max_data_rows;
  o["row_limit_exceeded"] = scope.row_limit_exceeded;
  return o;
}

// 4 MiB, the limit for the reply as serialized text.
constexpr std::size_t kMaxScopeReplyBytes = 4'194'304;

}  // namespace

// Describes an import before its export. A stale or empty import, or one over the row limit, is
// not refused here: the summary states these facts and leaves it to the screen to show them.
std::expected<json::Json, ExportError> read_export_import_scope(const ExportService& service,
                                                                const app::SessionTicket& ticket,
                                                                const json::Json& import_id) {
  auto id = export_identifier(import_id);
  if (!id) return refuse("INVALID_FILTER");
  if (!service.reader()) return refuse("PERSISTENCE_UNAVAILABLE");
  std::optional<std::expected<json::Json, ExportError>> summary;
  auto ran = service.reader()->with_query_snapshot(ticket, [&](committed::CommittedQueries& queries)
                                                                -> std::expected<void, domain::ViewError> {
    auto scope = queries.import_scope(*id);
    if (!scope) {
      summary = refuse(scope.error().code);
      return {};
    }
    json::Json reply = import_scope_json(*scope);
    std::string text;
    try {
      // The text is made only to learn its size; the reply itself is returned as a value. The
      // exception is caught here so that it does not pass through the reader that holds the
      // snapshot.
      text = json::dump(reply);
    } catch (const std::exception&) {
      summary = refuse("PERSISTENCE_UNAVAILABLE");
      return {};
    }
    if (text.size() > kMaxScopeReplyBytes) summary = refuse("RESPONSE_TOO_LARGE");
    else summary = std::move(reply);
    return {};
  });
  if (!ran) return refuse(ran.error().code);
  if (!summary) return refuse("PERSISTENCE_UNAVAILABLE");
  return std::move(*summary);
}

namespace {

// Holds the start lock from a successful claim to the end of the start.
std::expected<std::unique_lock<std::mutex>, ExportError> claim_export_start(ExportService& service) {
  // Tries the lock without waiting, so a second start is refused at once instead of queueing
  // behind the first. The caller must keep the returned lock until the new export is registered
  // with the recorder; the next claim then finds its handle.
  auto lock = service.try_start_lock();
  if (!lock.owns_lock()) return refuse("WORKSPACE_BUSY");
  const auto& recorder = service.recorder();
  if (!recorder) return lock;
  const std::optional<std::string> handle = recorder->with_state([](r5::ReceiptRecorderState& s) { return s.export_handle; });
  if (handle && service.operation_host()) {
    auto status = service.operation_host()->status(*handle);
    if (status) {
      // An operation that is known but has no outcome is still running, and only one export runs
      // at a time.
      if (!status->outcome) return refuse("WORKSPACE_BUSY");
      // The last export completed but its outcome may never have been asked for. A new start
      // counts as having moved past it, so its receipt is released for recording here.
      if (status->outcome->code == kCompleted) recorder->with_state([](r5::ReceiptRecorderState& s) { s.armed = true; });
    }
  }
  // The receipt of the last export has to be recorded before another export can leave its own. If
  // that fails now, the start is refused and the receipt stays pending for a later attempt.
  if (recorder->state_copy().pending_receipt && !r5::record_export_receipt(*recorder, false))
    return refuse("WORKSPACE_BUSY");
  r5::reconcile_export_receipt(*recorder, false);
  // Read again, because the recording and the reconciliation above may both have changed the
  // state; the earlier reading no longer counts.
  const r5::ReceiptRecorderState state = recorder->state_copy();
  if (state.pending_receipt || state.blocked) return refuse("WORKSPACE_BUSY");
  return lock;
}

std::expected<void, ExportError> check_export_scope(const ExportDestination& destination,
                                                    const app::SessionTicket& ticket, const ExportScope& requested) {
  // A destination belongs to the session in which it was chosen. The session is tested before the
  // scope, so after a new unlock an old token answers WORKSPACE_LOCKED even if the scope differs
  // too.
  if (ticket.epoch != destination.expectations.epoch || ticket.controller.expired()) return refuse("WORKSPACE_LOCKED");
  if (auto checked = check_ticket(ticket); !checked) return checked;
  if (!same_export_scope(destination.expectations.scope, requested)) return refuse("EXPORT_SCOPE_MISMATCH");
  return {};
}

// Steps shared by both starts once the scope and the claim are settled.
std::expected<std::string, ExportError> start_export_job(ExportService& service, const app::SessionTicket& ticket,
                                                         const ExportScope& scope, std::string_view token,
                                                         bool overwrite, std::optional<std::string> filter_json) {
  // Looked up without being removed: each refusal up to the removal below leaves the token valid,
  // so the user can try again without choosing the file anew.
  auto destination = service.find_destination(token);
  if (!destination) return refuse("EXPORT_DESTINATION_EXPIRED");
  if (auto checked = check_export_scope(*destination, ticket, scope); !checked) return std::unexpected(checked.error());
  // What the folder became since the choice: a destination the export
  // could only fail on once its workbook is written is refused now, and
  // the token stays for a later start.
  const std::optional<std::string> file_name =
      destination->path.has_filename() ? std::optional<std::string>(receipt_file_name(destination->path)) : std::nullopt;
  if (const auto refusal = xe::export_destination_refusal(destination->path); refusal != xe::DestinationRefusal::Usable)
    return refuse_destination(refusal, file_name);
  // The user can answer this refusal by starting again with the same token and `overwrite` set.
  if (r5::export_destination_exists(destination->path) && !overwrite) {
    ExportError error = export_error("EXPORT_DESTINATION_EXISTS");
    error.file_name = file_name;
    return std::unexpected(std::move(error));
  }
  // From here on the token is used up, also when the operation host refuses the start: one choice
  // serves at most one job.
  service.remove_destination(token);
  ExportJob job;
  if (const auto* results = std::get_if<FilteredResultsScope>(&scope)) {
    job.filter = results->filter;
    job.filter_json = std::move(filter_json);
  } else {
    job.import_id = std::get<ImportOccurrencesScope>(scope).import_id;
  }
  job.scope = scope;
  // These expectations make the job compare the session, the snapshot and the names with what the
  // destination check saw; a job without them would skip those comparisons.
  job.expectations = destination->expectations;
  job.export_context = service.export_context();
  auto now = service.clock() ? service.clock()() : std::expected<platform::ClockReading, platform::ClockUnavailable>(
                                                     std::unexpected(platform::ClockUnavailable{}));
  job.started_at = export_started_at(now ? now->unix_ms : 0);
  job.destination = destination->path;
  job.session = ticket;
  job.reader = service.reader();
  job.max_data_rows = service.max_data_rows();
  job.max_cell_units = service.max_cell_units();
  job.recorder = service.recorder();
  job.overwrite = overwrite;
  job.clock = service.clock();
  if (!service.operation_host()) return refuse("INTERNAL_ERROR");
  // The job is moved into the function and moved out again when it runs, so the function can do
  // its work only once.
  auto started = service.operation_host()->start(
      ticket, static_cast<std::uint8_t>(operations::OperationKind::Export), app::AdmissionClass::Shared,
      [job = std::move(job)](const std::shared_ptr<app::OperationRecord>& record) mutable {
        return run_export(std::move(job), *record);
      });
  if (!started) return refuse(started.error().code());
  // Registers the handle while the caller still holds the start lock. claim_export_start looks for
  // exactly this handle, so there is no moment at which a second start could miss the running
  // export.
  if (service.recorder()) service.recorder()->begin_export(*started);
  return std::move(*started);
}

}  // namespace

std::expected<std::string, ExportError> start_filtered_export(ExportService& service, const app::SessionTicket& ticket,
                                                              const json::Json& filter, std::string_view token,
                                                              bool overwrite) {
  // An oversized token is answered like an unknown one, without a lookup or any other work.
  if (token.size() > 256) return refuse("EXPORT_DESTINATION_EXPIRED");
  auto scope = parse_filter_scope(filter);
  if (!scope) return std::unexpected(scope.error());
  json::Json without_revision = filter;
  // The recorded filter leaves out the revision: the receipt states the revision of the snapshot
  // by itself, and the same filter should give the same text at any revision.
  if (without_revision.is_object()) without_revision.erase("revision");
  // Members in ascending byte order of their names, at every depth.
  std::string filter_json;
  try {
    // The conversion to the sorted kind of JSON object gives the text a fixed order: {"b":1,"a":2}
    // and {"a":2,"b":1} are both recorded as {"a":2,"b":1}. Writing it throws for text that is not
    // valid UTF-8, which is the filter's fault and answered as such.
    filter_json = nlohmann::json(without_revision).dump();
  } catch (const std::exception&) {
    return refuse("INVALID_FILTER");
  }
  // The lock lives in this variable until the function returns, so it covers all of
  // start_export_job. Dropping the variable would end the claim before the job is registered.
  auto claim = claim_export_start(service);
  if (!claim) return std::unexpected(claim.error());
  return start_export_job(service, ticket, std::move(*scope), token, overwrite, std::move(filter_json));
}

std::expected<std::string, ExportError> start_import_export(ExportService& service, const app::SessionTicket& ticket,
                                                            const json::Json& import_id, std::string_view token,
                                                            bool overwrite) {
  auto id = export_identifier(import_id);
  if (!id) return refuse("INVALID_FILTER");
  auto claim = claim_export_start(service);
  if (!claim) return std::unexpected(claim.error());
  if (token.size() > 256) return refuse("EXPORT_DESTINATION_EXPIRED");
  if (!service.reader()) return refuse("PERSISTENCE_UNAVAILABLE");
  bool found = false;
  // Asks only whether the import can be read. Its staleness, row count and limits are judged again
  // by the job on its own snapshot, as they may change before the job gets it.
  auto ran = service.reader()->with_query_snapshot(ticket, [&](committed::CommittedQueries& queries)
                                                                -> std::expected<void, domain::ViewError> {
    auto scope = queries.import_scope(*id);
    if (!scope) return std::unexpected(std::move(scope.error()));
    found = true;
    return {};
  });
  if (!ran) return refuse(ran.error().code);
  if (!found) return refuse("PERSISTENCE_UNAVAILABLE");
  return start_export_job(service, ticket, ImportOccurrencesScope{*id}, token, overwrite, std::nullopt);
}

namespace {

std::string_view phase_of_state(std::uint8_t state) { return operations::operation_phase_name(state); }

// For a completed export: marks its completion seen and starts the
// recording; "Pending" or "Recorded".
json::Json record_export_activity(ExportService& service, std::string_view handle) {
  // Without a recorder nothing can be recorded, and the activity stays "Pending".
  const auto& recorder = service.recorder();
  if (!recorder) return "Pending";
  enum class Next { Pending, Record, Recorded };
  // Decided in one step under the recorder's state: the handle, the recorded mark and the pending
  // receipt must belong to the same moment. The recorder is started only after that, outside the
  // state's access.
  const Next next = recorder->with_state([&](r5::ReceiptRecorderState& s) {
    // The recorder knows one export, the last one begun. A question about an older handle must not
    // release the receipt of a newer export, so it changes nothing.
    if (!s.export_handle || *s.export_handle != handle) return Next::Pending;
    s.armed = true;
    if (s.recorded) return Next::Recorded;
    return s.pending_receipt ? Next::Record : Next::Pending;
  });
  if (next == Next::Recorded) return "Recorded";
  // Still answers "Pending" below, since the recording has only been started; a later status call
  // reports "Recorded" once it is done.
  if (next == Next::Record) (void)r5::start_background_recorder(recorder);
  return "Pending";
}

json::Json outcome_json(ExportService& service, std::string_view handle, const app::OperationOutcome& outcome) {
  json::Json o = json::Json::object();
  // Not a plain conversion: for a completed export, building this answer is what releases the
  // receipt for recording. Cancelled and failed exports have no receipt, and their member is null.
  o["activity_record"] = outcome.code == kCompleted ? record_export_activity(service, handle) : json::Json(nullptr);
  o["phase"] = phase_of_state(outcome.state);
  o["code"] = outcome.code;
  return o;
}

}  // namespace

// Meant to be asked repeatedly. While the job runs, `outcome` is null; `total` and `step` are null
// as long as they are not known. The first call that sees the completion also starts the recording
// of the receipt.
std::expected<json::Json, ExportError> export_status(ExportService& service, std::string_view handle) {
  if (!service.operation_host()) return refuse("JOB_NOT_FOUND");
  auto status = service.operation_host()->status(handle);
  if (!status) return refuse(status.error().code());
  json::Json o = json::Json::object();
  o["handle"] = status->handle;
  o["phase"] = phase_of_state(status->phase);
  o["done"] = status->done;
  o["total"] = status->total ? json::Json(*status->total) : json::Json(nullptr);
  const std::optional<std::string_view> step = export_step_name(status->step);
  o["step"] = step ? json::Json(std::string(*step)) : json::Json(nullptr);
  o["outcome"] = status->outcome ? outcome_json(service, handle, *status->outcome) : json::Json(nullptr);
  return o;
}

// Only files the request and returns the host's answer; the job notices it when it next asks. Once
// the job has entered its finalizing phase the cancel point is passed and the export goes on to
// its publication.
std::expected<std::string, ExportError> export_cancel(ExportService& service, std::string_view handle) {
  if (!service.operation_host()) return refuse("JOB_NOT_FOUND");
  auto answer = service.operation_host()->cancel(handle);
  if (!answer) return refuse(answer.error().code());
  return std::string(operations::cancel_answer_text(*answer));
}

// Takes the outcome from the host where export_status only looks at it. A null answer means that
// there is none to take, which is different from the refusal for a handle the host does not
// accept.
std::expected<json::Json, ExportError> export_outcome(ExportService& service, std::string_view handle) {
  if (!service.operation_host()) return refuse("JOB_NOT_FOUND");
  auto taken = service.operation_host()->take_outcome(handle);
  if (!taken) return refuse(taken.error().code());
  if (!*taken) return json::Json(nullptr);
  return outcome_json(service, handle, **taken);
}

}  // namespace tovren::committed_services
