// The two key readers and the phone entry kind.
#include "infrastructure/committed/key_matching_state.h"

#include <algorithm>
#include <vector>

#include "infrastructure/committed/column_reads.h"

namespace tovren::committed {
namespace {

// Looks up what is stored for one phone key and turns it into typed records. Both readers take the
// same path: prepare the cached statement, let first_row bind the key and step once, answer an
// empty optional when there is no row, then read the columns by position. A column that cannot be
// read fails the call, so a record is handed out complete or not at all. The two small functions
// at the end convert stored text into domain values for other code.
constexpr std::string_view kResolutionSql =
    "SELECT rc.state, rc.decision_id, rc.event_id, rd.selected_contact_id, rd.selected_display_name, "
    "rd.activated_at, rd.rule_version, rd.decision_generation_id, rd.previous_decision_id, re.previous_event_id, "
    "re.event_type, re.state_after, re.cause_code, re.occurred_at, re.rule_version, re.generation_id "
    "FROM resolution_current rc JOIN resolution_decision rd ON rd.decision_id = rc.decision_id "
    "JOIN resolution_event re ON re.event_id = rc.event_id WHERE rc.normalized_key = ?1;";

// The join compares the key as well as the generation id, so a pointer that names a generation of
// another key gives no row and reads as no generation.
constexpr std::string_view kGenerationSql =
    "SELECT g.generation_id, g.matching_fingerprint, g.holder_set_fingerprint, g.holder_count, "
    "g.resolution_event_id, g.rule_version, g.created_at FROM phone_key_current c JOIN phone_key_generation g "
    "ON g.generation_id = c.generation_id AND g.normalized_key = c.normalized_key WHERE c.normalized_key = ?1;";

// The prepared statement with the key bound, stepped to its first row:
// true when there is one.
DatabaseResult<bool> first_row(sqlite::Statement& s, std::string_view key) {
  if (auto bound = s.bind_text(1, key); !bound) return std::unexpected(DatabaseFailure::sqlite(bound.error()));
  auto step = s.step();
  if (!step) return std::unexpected(DatabaseFailure::sqlite(step.error()));
  // The end of the rows is a normal answer, false, and not an error; the readers turn it into an
  // empty optional.
  return *step == sqlite::StepResult::Row;
}

// A stored fingerprint of exactly 32 bytes, else a Conversion failure of
// `column` with `message`.
DatabaseResult<Sha256Digest> fingerprint_of(const std::vector<std::uint8_t>& blob, int column,
                                            std::string_view message) {
  // The length is tested before the copy because the digest has a fixed size: a longer blob would
  // be written past its end and a shorter one would leave zero bytes that look like part of a
  // fingerprint.
  if (blob.size() != kSha256Size) {
    return std::unexpected(DatabaseFailure::of(DatabaseFailureKind::Conversion, column, std::string(message)));
  }
  Sha256Digest digest{};
  std::copy(blob.begin(), blob.end(), digest.begin());
  return digest;
}

}  // namespace

DatabaseResult<std::optional<KeyResolution>> read_key_resolution(sqlite::Connection& connection,
                                                                 std::string_view key) {
  auto s = connection.prepare_cached(kResolutionSql);
  if (!s) return std::unexpected(DatabaseFailure::sqlite(s.error()));
  auto row = first_row(*s, key);
  if (!row) return std::unexpected(row.error());
  // The query uses inner joins, so a pointer row whose decision or event is absent also ends here
  // as no resolution.
  if (!*row) return std::optional<KeyResolution>();
  KeyResolution r;
  detail::RowReader read(*s);
  read.text(0, r.state);
  read.integer(1, r.decision_id);
  read.integer(2, r.event_id);
  read.integer(3, r.selected_contact_id);
  read.text(4, r.selected_display_name);
  read.text(5, r.activated_at);
  read.text(6, r.rule_version);
  read.integer(7, r.decision_generation_id);
  read.optional_integer(8, r.previous_decision_id);
  read.optional_integer(9, r.previous_event_id);
  read.text(10, r.event_type);
  read.text(11, r.state_after);
  read.text(12, r.cause_code);
  read.text(13, r.occurred_at);
  // Column 6 is the decision's rule version and column 14 the event's. The reads go by position,
  // so a change to the select list must be matched here.
  read.text(14, r.event_rule_version);
  read.integer(15, r.generation_id);
  if (read.failure()) return std::unexpected(*read.failure());
  return std::optional<KeyResolution>(std::move(r));
}

DatabaseResult<std::optional<KeyGeneration>> read_key_generation(sqlite::Connection& connection,
                                                                 std::string_view key) {
  auto s = connection.prepare_cached(kGenerationSql);
  if (!s) return std::unexpected(DatabaseFailure::sqlite(s.error()));
  auto row = first_row(*s, key);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<KeyGeneration>();
  KeyGeneration g;
  std::vector<std::uint8_t> matching;
  std::vector<std::uint8_t> holders;
  detail::RowReader read(*s);
  read.integer(0, g.generation_id);
  read.blob(1, matching);
  read.blob(2, holders);
  read.integer(3, g.holder_count);
  read.optional_integer(4, g.resolution_event_id);
  read.text(5, g.rule_version);
  read.text(6, g.created_at);
  // Tested before the lengths, so a blob that could not be read is reported as that failure and
  // not as a fingerprint of the wrong length.
  if (read.failure()) return std::unexpected(*read.failure());
  auto matching_fp = fingerprint_of(matching, 1, "invalid fingerprint length");
  if (!matching_fp) return std::unexpected(matching_fp.error());
  auto holder_fp = fingerprint_of(holders, 2, "invalid holder fingerprint length");
  if (!holder_fp) return std::unexpected(holder_fp.error());
  g.matching_fingerprint = *matching_fp;
  g.holder_set_fingerprint = *holder_fp;
  return std::optional<KeyGeneration>(std::move(g));
}

// The parser's answer for the stored state is passed on as it is; a text it does not know raises
// no failure here.
domain::ResolutionSummary resolution_summary(const KeyResolution& resolution) {
  return {resolution.selected_contact_id, domain::parse_resolution_state(resolution.state)};
}

// The comparison is exact: "App" with id 7 gives an App reference to 7, while "app" with 7 or
// "App" with 0 falls through to the failure.
DatabaseResult<PhoneRef> parse_phone_entry_kind(std::string_view entry_kind, std::int64_t entry_id) {
  if (entry_id > 0) {
    if (entry_kind == "Imported") return PhoneRef{PhoneRef::Kind::Imported, entry_id};
    if (entry_kind == "App") return PhoneRef{PhoneRef::Kind::App, entry_id};
  }
  return std::unexpected(DatabaseFailure::of(DatabaseFailureKind::Conversion, -1, "invalid phone entry kind"));
}

}  // namespace tovren::committed
