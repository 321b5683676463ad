// The contact preview summary job and its JSON form.
#include "application/import/preview/contacts_summary.h"

#include <nlohmann/json.hpp>

#include "application/import/preview/preview_json.h"
#include "base/hex.h"
#include "infrastructure/staging/plan_guard.h"

namespace tovren::import_preview {
namespace {

// read_header takes these columns by position, from file_name at 0 to commit_eligible at 10, so a
// column added or moved here has to be matched by the indexes there.
constexpr std::string_view kHeaderSql =
    "SELECT file_name, byte_size, sha256, source_kind, source_identity, records_read, card_new, card_duplicate, "
    "card_empty, card_invalid, commit_eligible FROM header WHERE singleton = 1;";
// Column 0 is the policy byte and column 1 the candidate count; read_selection relies on that
// order.
constexpr std::string_view kSelectionSql = "SELECT policy,candidate_count FROM restoration_selection WHERE singleton=1";

std::unexpected<domain::ImportError> unavailable() { return std::unexpected(preview_error("PREVIEW_UNAVAILABLE")); }

// The type is tested before the value is read because SQLite would otherwise convert, turning NULL
// into 0 and text into whatever number it starts with. Negative values are refused before the
// cast, which would turn -1 into 18446744073709551615. On false, `out` keeps its old value.
bool integer_at(const sqlite::Statement& row, int column, std::uint64_t& out) {
  if (row.column_type(column) != sqlite::ColumnType::Integer) return false;
  const std::int64_t value = row.column_int64(column);
  if (value < 0) return false;
  out = static_cast<std::uint64_t>(value);
  return true;
}

struct Header {
  ContactsPreviewSource source;
  ContactsCounts counts;
  bool commit_eligible = false;
};

// Everything the caller needs is copied into the returned Header, because the statement and the
// scratch access end with this call. The first column of a wrong type or range gives up the whole
// header; no partly filled one is returned.
PreviewResult<Header> read_header(HostContext& context) {
  PreviewScratch scratch(context);
  auto connection = scratch.open();
  if (!connection) return std::unexpected(std::move(connection.error()));
  sqlite::Connection& db = **connection;
  if (!staging::check_query_plan(db, kHeaderSql)) return unavailable();
  auto row = db.prepare(kHeaderSql);
  // The text is complete, so a parameter would stay unbound and read as NULL; a statement that
  // reports one is refused.
  if (!row || row->parameter_count() != 0) return unavailable();
  auto step = row->step();
  // The header row must exist: an empty result is an error here, whereas read_selection accepts
  // one.
  if (!step || *step != sqlite::StepResult::Row) return unavailable();
  Header out;
  if (row->column_type(3) != sqlite::ColumnType::Integer || row->column_int64(3) != 1) return unavailable();
  if (row->column_type(2) != sqlite::ColumnType::Blob) return unavailable();
  // The span borrows the bytes of the current row, so it has to be turned into hex before the
  // statement is stepped again or destroyed.
  const std::span<const std::uint8_t> sha = row->column_blob(2);
  if (row->column_type(0) != sqlite::ColumnType::Text) return unavailable();
  out.source.file_name = std::string(row->column_text(0));
  if (!integer_at(*row, 1, out.source.byte_size)) return unavailable();
  out.source.sha256 = hex_lower(sha);
  if (row->column_type(4) != sqlite::ColumnType::Integer) return unavailable();
  out.source.duplicate_source = row->column_int64(4) != 0;
  if (!integer_at(*row, 5, out.counts.records_read) || !integer_at(*row, 6, out.counts.new_cards) ||
      !integer_at(*row, 7, out.counts.duplicate_cards) || !integer_at(*row, 8, out.counts.empty_cards) ||
      !integer_at(*row, 9, out.counts.invalid_cards))
    return unavailable();
  if (row->column_type(10) != sqlite::ColumnType::Integer) return unavailable();
  out.commit_eligible = row->column_int64(10) != 0;
  return out;
}

// Opens the scratch database afresh instead of sharing read_header's access, so the checks made on
// opening run again for this read.
PreviewResult<RestorationPreview> read_selection(HostContext& context) {
  PreviewScratch scratch(context);
  auto connection = scratch.open();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto row = (*connection)->prepare(kSelectionSql);
  if (!row || row->parameter_count() != 0) return unavailable();
  auto step = row->step();
  if (!step) return unavailable();
  RestorationPreview out;
  // No selection row is a normal state: the defaults stand, which are policy None with 0
  // candidates and 0 restored.
  if (*step != sqlite::StepResult::Row) return out;
  if (!integer_at(*row, 1, out.candidate_count)) return unavailable();
  if (row->column_type(0) != sqlite::ColumnType::Integer) return unavailable();
  // The range test comes before the conversion, so a stored 256 is refused rather than reaching
  // the byte lookup. A value within 0 to 255 that has no policy is refused just after.
  const std::int64_t byte = row->column_int64(0);
  if (byte < 0 || byte > 255) return unavailable();
  const std::optional<RestorationPolicy> policy = restoration_policy_from_byte(byte);
  if (!policy) return unavailable();
  out.policy = *policy;
  // The count is derived, not stored: 12 candidates give 12 under RestoreAll and 0 under any other
  // policy.
  out.restored_count = out.policy == RestorationPolicy::RestoreAll ? out.candidate_count : 0;
  return out;
}

}  // namespace

// `kind` and `raw_title` are constants here, not fields of the summary. query_contacts_summary
// measures exactly this form against its cap, so a member added here also counts towards
// RESPONSE_TOO_LARGE.
json::Json contacts_preview_summary_json(const ContactsPreviewSummary& summary) {
  json::Json out = json::Json::object();
  json::Json restoration = json::Json::object();
  restoration["candidate_count"] = summary.restoration.candidate_count;
  restoration["policy"] = std::string(restoration_policy_name(summary.restoration.policy));
  restoration["restored_count"] = summary.restoration.restored_count;
  out["restoration"] = std::move(restoration);
  out["preview_handle"] = summary.preview_handle;
  json::Json source = json::Json::object();
  source["file_name"] = summary.source.file_name;
  source["byte_size"] = summary.source.byte_size;
  source["sha256"] = summary.source.sha256;
  source["kind"] = "contacts";
  source["raw_title"] = "";
  source["duplicate_source"] = summary.source.duplicate_source;
  out["source"] = std::move(source);
  serialize_counts_field(out, summary.counts);
  out["commit_eligible"] = summary.commit_eligible;
  serialize_acks_field(out, summary.acks);
  return out;
}

// The three reads run one after another and the first error ends the job. The summary is filled
// only once all of them have succeeded.
PreviewResult<ContactsPreviewSummary> query_contacts_summary(HostContext& context, std::size_t max_bytes) {
  ContactsPreviewSummary summary;
  auto header = read_header(context);
  if (!header) return std::unexpected(std::move(header.error()));
  auto selection = read_selection(context);
  if (!selection) return std::unexpected(std::move(selection.error()));
  auto acks = read_ack_state(context);
  if (!acks) return std::unexpected(std::move(acks.error()));
  summary.restoration = *selection;
  summary.preview_handle = context.preview_handle;
  summary.source = std::move(header->source);
  summary.counts = header->counts;
  summary.commit_eligible = header->commit_eligible;
  summary.acks = std::move(*acks);
  std::size_t size = 0;
  // Building or writing the JSON can throw; nlohmann/json does so by default when a string, such
  // as a stored file name, is not valid UTF-8. The catch turns that into an error code instead of
  // letting it leave the job.
  try {
    size = json::dump(contacts_preview_summary_json(summary)).size();
  } catch (...) {
    return std::unexpected(preview_error("INTERNAL_ERROR"));
  }
  // A reply of exactly `max_bytes` passes. The text is dropped after measuring, and the caller
  // gets the record itself.
  if (size > max_bytes) return std::unexpected(preview_error("RESPONSE_TOO_LARGE"));
  return summary;
}

// The handles are resolved before any job is queued, so a failed lookup never reaches the import
// host. The job then checks that the source is a contact one before the summary query, which runs
// with its default cap.
PreviewResult<ContactsPreviewSummary> call_contacts_summary(const PreviewTarget& target) {
  // The summary reads no workspace: no admission leave.
  auto entry = resolve_sealed_preview(target.host, target.attempt_handle, target.preview_handle);
  if (!entry) return std::unexpected(std::move(entry.error()));
  return import_host::call_import_host<ContactsPreviewSummary>(
      *entry, import_host::JobPreamble::Base, [](HostContext& context) -> PreviewResult<ContactsPreviewSummary> {
        if (auto source = check_contact_source(context); !source) return std::unexpected(std::move(source.error()));
        return query_contacts_summary(context);
      });
}

}  // namespace tovren::import_preview
