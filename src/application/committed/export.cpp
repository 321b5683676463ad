// The export service, its records and the export job.
#include "application/committed/export.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <utility>

#include "app/workspace_lease.h"
#include "application/committed/operation_host.h"
#include "application/committed/results_query.h"
#include "application/workspace/lifecycle/session_write_admission.h"
#include "infrastructure/committed/export_record_writer.h"
#include "base/json.h"
#include "base/timestamp.h"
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

std::string ExportError::json() const {
  json::Json o = json::Json::object();
  o["code"] = code;
  if (message) o["message"] = *message;
  if (file_name) o["file_name"] = *file_name;
  if (detail) o["detail"] = *detail;
  return json::dump(o);
}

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

void ExportService::keep_destination(std::string token, ExportDestination destination) {
  std::lock_guard lock(destinations_mutex_);
  if (destinations_.size() >= kMaxDestinationTokens) destinations_.clear();
  destinations_.insert_or_assign(std::move(token), std::move(destination));
}

std::optional<ExportDestination> ExportService::find_destination(std::string_view token) const {
  std::lock_guard lock(destinations_mutex_);
  auto it = destinations_.find(token);
  if (it == destinations_.end()) return std::nullopt;
  return it->second;
}

void ExportService::remove_destination(std::string_view token) {
  std::lock_guard lock(destinations_mutex_);
  if (auto it = destinations_.find(token); it != destinations_.end()) destinations_.erase(it);
}

std::size_t ExportService::destination_count() const {
  std::lock_guard lock(destinations_mutex_);
  return destinations_.size();
}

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

constexpr std::string_view kCompleted = "EXPORT_COMPLETED";
constexpr std::string_view kCancelled = "EXPORT_CANCELLED";
constexpr std::string_view kFailed = "EXPORT_FAILED";
constexpr std::string_view kLimitExceeded = "EXPORT_LIMIT_EXCEEDED";
constexpr std::string_view kNotCurrent = "MATCH_STATE_NOT_CURRENT";

ExportOutcome failed(std::string_view code) { return {ExportOutcomeKind::Failed, std::string(code)}; }
ExportOutcome cancelled() { return {ExportOutcomeKind::Cancelled, std::string(kCancelled)}; }
// A stream's stop: cancelled or failed with its code.
ExportOutcome stopped(const std::string& code) { return code == kCancelled ? cancelled() : failed(code); }

std::string decimal(std::uint64_t value) {
  std::array<char, 24> text{};
  auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), end);
}

void write_stderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The job's side of the row writers: the record's phase and progress.
class RecordProgress final : public xe::ExportProgress {
 public:
  RecordProgress(app::OperationRecord& record, std::uint64_t total) : record_(record), total_(total) {}
  bool cancel_requested() override {
    return record_.state.load(std::memory_order_acquire) == app::operation_phase::kCancelling;
  }
  void publish(std::uint64_t rows_done) override {
    record_.progress_done.store(rows_done, std::memory_order_relaxed);
    record_.progress_total.store(total_, std::memory_order_relaxed);
  }

 private:
  app::OperationRecord& record_;
  std::uint64_t total_;
};

// One committed row as the row writers read it.
xe::ExportRow export_row_of(committed::CommittedResultRow&& r, std::int64_t transaction_id,
                            std::int64_t first_import_id) {
  xe::ExportRow row;
  row.transaction_reference = std::move(r.transaction_number);
  row.account_key = std::move(r.account);
  row.account_label = std::move(r.label);
  row.account_id = r.account_id;
  row.review_status_code = static_cast<std::uint8_t>(r.operational_classification);
  row.raw = std::move(r.raw);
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
  row.review = {std::move(r.review_state_label), std::move(r.operational_classification_label),
                std::move(r.approval_time),      std::move(r.revocation_time),
                std::move(r.batch_id),           std::move(r.decision_status),
                std::move(r.decision_reason),    std::move(r.decision_key),
                std::move(r.decision_rule_version)};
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
  SnapshotRowSource(committed::CommittedQueries& queries, const domain::CommittedFilter& filter,
                    std::optional<std::int64_t> import_id)
      : queries_(queries), filter_(filter), import_id_(import_id) {}

  xe::ExportRowVisit for_each_row(xe::ExportRowVisitor& visitor) override {
    std::optional<xe::ExportRowStop> stop;
    const committed::ResultRowSink sink = [&](committed::CommittedResultRow&& row, std::int64_t transaction_id,
                                              std::int64_t first_import_id)
        -> std::expected<committed::RowFlow, domain::ViewError> {
      auto visit = visitor.visit(export_row_of(std::move(row), transaction_id, first_import_id));
      if (visit) return committed::RowFlow::Continue;
      stop = std::move(visit.error());
      return committed::RowFlow::Stop;
    };
    auto streamed = import_id_ ? queries_.import_occurrence_rows(*import_id_, sink)
                               : queries_.results_page(filter_, 0, std::nullopt, sink);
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
  std::uint64_t rows = 0;
  std::uint8_t layout = xe::kResultsLayout;
  std::optional<committed::ImportScope> import;
};

std::expected<RowQuery, ExportOutcome> export_row_query(const ExportJob& job, committed::CommittedQueries& queries) {
  RowQuery query;
  if (job.import_id) {
    auto scope = queries.import_scope(*job.import_id);
    if (!scope) return std::unexpected(failed(scope.error().code));
    if (scope->has_stale) return std::unexpected(failed(kNotCurrent));
    if (scope->counts.total_rows == 0) return std::unexpected(failed("EXPORT_EMPTY"));
    query.rows = scope->counts.total_rows;
    query.layout = xe::kImportLayout;
    query.import = std::move(*scope);
    return query;
  }
  if (!job.filter.accounts || job.filter.accounts->size() != 1) return std::unexpected(failed("ACCOUNT_SCOPE_REQUIRED"));
  auto prepared = prepare_results_query(queries, job.filter);
  if (!prepared) return std::unexpected(failed(prepared.error().code));
  if (prepared->stale) return std::unexpected(failed(kNotCurrent));
  if (const auto* results = std::get_if<FilteredResultsScope>(&job.scope);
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

bool tally_matches(const xe::OccurrenceProgress& p, const std::optional<xe::ImportScopeFacts>& facts) {
  return xe::occurrence_tally_matches(
      xe::OccurrenceTally{p.new_rows, p.duplicate_rows, p.in_file_duplicate_rows}, facts);
}

// The file name a receipt records: the destination's last component, bytes
// that are not UTF-8 replaced.
std::string receipt_file_name(const std::filesystem::path& destination) {
  const std::string name = destination.filename().string();
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const auto byte = static_cast<unsigned char>(name[i]);
    std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    bool valid = length != 0 && i + length <= name.size();
    for (std::size_t k = 1; valid && k < length; ++k)
      valid = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
    if (valid) {
      out.append(name, i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace

ExportOutcome run_export_job(ExportJob& job, app::OperationRecord& record, committed::CommittedQueries& queries) {
  // 2. The row query.
  auto query = export_row_query(job, queries);
  if (!query) {
    if (query.error().code == "EXPORT_EMPTY" && job.expectations) return failed(kNotCurrent);
    return query.error();
  }
  const std::uint8_t layout = query->layout;
  const std::optional<xe::ImportScopeFacts> import = import_facts(query->import);

  // 3. The session and the snapshot against what the destination check saw.
  if (job.expectations) {
    auto controller = job.session.controller.lock();
    if (job.session.epoch != job.expectations->epoch || !controller ||
        !app::check_workspace_lease(*controller, job.session.epoch))
      return failed("WORKSPACE_LOCKED");
    auto revision = queries.workspace_state();
    if (!revision) return failed(revision.error().code);
    if (*revision != job.expectations->preview_revision) return failed(kNotCurrent);
    auto identity = queries.snapshot_identity();
    if (!identity) return failed(identity.error().code);
    if (!(*identity == job.expectations->snapshot)) return failed(kNotCurrent);
  }

  // 4, 5. Progress and the row cap.
  record.progress_done.store(0, std::memory_order_relaxed);
  record.progress_total.store(query->rows, std::memory_order_relaxed);
  if (query->rows > std::min(job.max_data_rows, kExportMaxDataRows)) return failed(kLimitExceeded);

  // 6, 7. The snapshot's identity and the description.
  auto identity = queries.snapshot_identity();
  if (!identity) return failed(identity.error().code);
  const xe::ExportDescription description =
      job.import_id ? xe::import_export_description() : xe::describe_export_filter(job.filter);

  // 8, 9. Pass 1.
  SnapshotRowSource source(queries, job.filter, job.import_id);
  RecordProgress progress(record, query->rows);
  xe::MeasurePass pass1(progress, job.max_cell_units, occurrence_expectation(query->import));
  auto measured = xe::stream_export_rows(source, pass1);
  if (pass1.over_long) {
    write_stderr("Tovren: export refused: EXPORT_LIMIT_EXCEEDED field '" + pass1.over_long->field +
                 "': " + decimal(pass1.over_long->units) + " UTF-16 units (limit " + decimal(job.max_cell_units) +
                 ")\n");
  }
  if (!measured) return stopped(measured.error().code);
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
  facts.cross_account = job.import_id ? facts.accounts.size() >= 2 : (!job.filter.accounts || job.filter.accounts->size() >= 2);

  // 12. Headers and information texts within the cell limit.
  for (std::string_view header : xe::transaction_sheet_headers(layout))
    if (xe::utf16_length(header) > job.max_cell_units) return failed(kLimitExceeded);
  for (const auto& rows : {xe::build_export_info_rows(facts, layout), xe::build_status_count_rows(pass1.status_tally)})
    for (const auto& row : rows)
      for (const auto& cell : row)
        if (xe::utf16_length(cell) > job.max_cell_units) return failed(kLimitExceeded);

  // 13. Cancel check.
  if (progress.cancel_requested()) return cancelled();

  // 14. A leftover of an earlier export, and the folder this one needs.
  if (!job.recorder || !job.export_context.usable) return failed(kFailed);
  r5::ExportReceiptRecorder& recorder = *job.recorder;
  platform::FileSystem& fs = recorder.file_system();
  if (r5::recover_export_leftover(recorder) == r5::LeftoverOutcome::Failed) return failed("EXPORT_CLEANUP_PENDING");

  // 15 to 18. The token and the empty temporary workbook beside the
  // destination.
  auto token = xe::new_export_token();
  if (!token) return failed(kFailed);
  auto temp = xe::create_export_temp_file(fs, xe::export_temp_path(job.destination, *token));
  if (!temp) return failed(kFailed);
  const std::filesystem::path temp_path = temp->path;

  // 19. Journal it before anything is written into it.
  if (!xe::write_export_journal(recorder, *temp)) {
    temp->file.reset();
    return failed(xe::discard_export_temp_file(fs, temp_path));
  }
  // From here every failure removes the temporary workbook, then the
  // journal.
  const auto leave = [&](ExportOutcome outcome) {
    temp->file.reset();
    (void)xe::discard_export_leftovers(recorder, temp_path);
    return outcome;
  };

  // 20 to 22. The workbook in constant-memory mode.
  auto scratch = xe::export_scratch_dir(fs, job.export_context.folder, job.export_context.journal_key);
  if (!scratch) return leave(failed(kFailed));
  auto book = xe::build_export_workbook(fs, *scratch, job.max_data_rows, job.max_cell_units, layout);
  if (!book) return leave(failed(xe::report_export_failure(book.error())));
  if (auto headers = xe::write_transaction_headers(*book); !headers)
    return leave(failed(xe::report_export_failure(headers.error())));

  // 23. Pass 2.
  xe::WritePass pass2(progress, *book, occurrence_expectation(query->import));
  auto written = xe::stream_export_rows(source, pass2);
  if (!written) return leave(stopped(written.error().code));
  if (pass2.rows != pass1.rows) return leave(failed(kFailed));
  if (!tally_matches(pass2.occurrences, import)) return leave(failed(kFailed));
  if (job.expectations && xe::export_label_changed(pass2.name_facts, job.expectations->name_facts))
    return leave(failed(kNotCurrent));

  // 24 to 26. Save, then read the file back.
  if (auto finished = xe::finish_export_workbook(std::move(*book), *temp->file, facts); !finished)
    return leave(failed(xe::report_export_failure(finished.error())));
  const xe::verifier::ExportDigests digests{pass1.transaction_digest.finish(), pass1.full_digest.finish()};
  if (!xe::verifier::verify_export_workbook(*temp->file, pass1.rows, layout, digests)) return leave(failed(kFailed));
  temp->file.reset();

  // 27. Size and hash.
  auto hash = r5::hash_export_file(temp_path);
  if (!hash) return leave(failed(kFailed));

  // 28 to 31. The receipt.
  std::optional<std::int64_t> account_id;
  if (!job.import_id) account_id = job.filter.accounts->front();
  else if (facts.accounts.size() == 1) account_id = facts.accounts.front().account_id;
  auto binding = queries.workspace_binding(account_id, job.import_id);
  if (!binding) return leave(failed(kFailed));
  auto now = job.clock ? job.clock() : std::expected<platform::ClockReading, platform::ClockUnavailable>(
                                           std::unexpected(platform::ClockUnavailable{}));
  if (!now) return leave(failed(kFailed));
  std::string exported_at = format_timestamp_with_offset(now->unix_ms, now->offset_minutes);
  if (exported_at.size() != 29) return leave(failed(kFailed));
  durability::ExportReceipt receipt;
  receipt.export_token = *token;
  receipt.destination = job.destination.string();
  receipt.scope_kind = job.import_id ? "ImportOccurrences" : "FilteredResults";
  receipt.layout = job.import_id ? "ImportOccurrences" : "ReviewedResults";
  receipt.account_id = account_id;
  receipt.import_id = job.import_id;
  receipt.row_count = static_cast<std::int64_t>(pass1.rows);
  if (!job.import_id) receipt.filter_json = job.filter_json;
  receipt.snapshot_revision = identity->revision;
  receipt.rule_version = identity->rule_version;
  receipt.file_name = receipt_file_name(job.destination);
  receipt.file_sha256.assign(hash->sha256.begin(), hash->sha256.end());
  receipt.file_size = hash->size;
  receipt.overwrote_existing = false;
  receipt.exported_at = std::move(exported_at);
  receipt.binding = std::move(*binding);

  // 32. The cancel point.
  if (!operations::enter_phase(record, app::operation_phase::kFinalizing)) return leave(cancelled());

  // 33. Journal the receipt while the workbook still has its temporary
  //     name: a stop after the move is then recorded (recovery finds the
  //     receipt's bytes at the destination), a stop before it is not.
  receipt.overwrote_existing = r5::publication_replaces(job.destination, job.overwrite);
  if (!r5::journal_unpublished_receipt(recorder, receipt, durability::GeneratingMarker{temp_path, temp->identity}))
    return leave(failed(kFailed));
  if (job.before_publication) job.before_publication();

  // 34, 35. The move onto the destination.
  const r5::PublishResult published = r5::publish_export_file(fs, temp_path, job.destination, job.overwrite);
  if (published.kind == r5::PublishKind::DestinationExists) return leave(failed("EXPORT_DESTINATION_EXISTS"));
  if (published.kind == r5::PublishKind::Failed) return leave(failed(kFailed));
  receipt.overwrote_existing = published.overwrote_existing;

  // 36, 37. The receipt waits in the journal and the recorder.
  r5::persist_export_receipt(recorder, std::move(receipt));
  return {ExportOutcomeKind::Completed, std::string(kCompleted)};
}

namespace {

class GatePermit final : public r5::ReceiptAdmission {
 public:
  explicit GatePermit(app::AdmissionPermit permit) : permit_(std::move(permit)) {}

 private:
  app::AdmissionPermit permit_;
};

class SessionReceiptWriteServices final : public r5::ReceiptWriteServices {
 public:
  SessionReceiptWriteServices(app::SessionTicket ticket, std::shared_ptr<app::AdmissionGate> gate)
      : epoch_(ticket.epoch), gate_(std::move(gate)), admission_(std::move(ticket)) {}

  std::expected<std::unique_ptr<r5::ReceiptAdmission>, domain::AdmissionError> admit(std::uint8_t kind) override {
    if (!gate_) return std::unexpected(domain::AdmissionError::AppClosing);
    auto permit = gate_->admit(epoch_, kind);
    if (!permit) return std::unexpected(permit.error());
    return std::make_unique<GatePermit>(std::move(*permit));
  }
  r5::WriteAdmission& write_admission() override { return admission_; }
  std::expected<bool, r5::ExportEventWriteFailure> insert_export_event(sqlite::Connection& connection,
                                                                      const durability::ExportReceipt& receipt,
                                                                      std::string_view recorded_by) override {
    auto recorded = committed::insert_export_event(connection, receipt, recorded_by);
    if (!recorded) return std::unexpected(r5::ExportEventWriteFailure{recorded.error().code});
    return *recorded;
  }

 private:
  const std::uint64_t epoch_;
  const std::shared_ptr<app::AdmissionGate> gate_;
  keys::SessionWriteAdmission admission_;
};

}  // namespace

std::shared_ptr<r5::ReceiptWriteServices> session_receipt_write_services(const app::SessionTicket& ticket,
                                                                         const std::shared_ptr<app::AdmissionGate>& gate) {
  return std::make_shared<SessionReceiptWriteServices>(ticket, gate);
}

app::OperationJobResult run_export(ExportJob job, app::OperationRecord& record) {
  if (!job.reader) return app::OperationJobResult::failed("PERSISTENCE_UNAVAILABLE");
  std::optional<ExportOutcome> outcome;
  auto ran = job.reader->with_query_snapshot(job.session, [&](committed::CommittedQueries& queries)
                                                              -> std::expected<void, domain::ViewError> {
    outcome = run_export_job(job, record, queries);
    return {};
  });
  if (!ran) return app::OperationJobResult::failed(ran.error().code);
  if (!outcome) return app::OperationJobResult::failed("PERSISTENCE_UNAVAILABLE");
  switch (outcome->kind) {
    case ExportOutcomeKind::Completed: return app::OperationJobResult::completed(std::string(kCompleted));
    case ExportOutcomeKind::Cancelled: return app::OperationJobResult::cancelled(outcome->code);
    case ExportOutcomeKind::Failed: break;
  }
  return app::OperationJobResult::failed(outcome->code);
}

}  // namespace tovren::committed_services
