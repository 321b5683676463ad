// The required list is read twice and cross-checked: once through SQL
// (distinct codes of severity 0) and once through required_ack_codes over
// the same codes, so the stored list can never drift from the rule.
#include "infrastructure/staging/staged_acks.h"

#include <algorithm>

#include "domain/staging/offset_timestamp.h"
#include "infrastructure/staging/plan_guard.h"
#include "infrastructure/staging/seal_snapshot_reader.h"

namespace tovren::staging {

using domain::FindingCode;
using domain::FindingSeverity;
using domain::staging::StagingError;
using domain::staging::StagingResult;
using namespace detail;

namespace {

// Derives the Warning codes from the staged findings, stores them by name, then takes
// acknowledgements and checks them against that stored list. The rebuild reads findings and
// refills required_acks before the seal. Adding or reading acknowledgements comes after it and
// answers NotSealed while the seal count is zero. Codes lie in the tables as names and are mapped
// back to enumerators when read, so a name that no longer maps fails the call. The functions share
// no state except the scratch database.
bool is_warning(FindingCode code) {
  return domain::finding_code_has_severity(code) && domain::finding_severity(code) == FindingSeverity::Warning;
}

// Compares the names, not the enum values, so the order does not depend on how the enumerators are
// numbered.
bool name_less(FindingCode a, FindingCode b) { return domain::finding_code_name(a) < domain::finding_code_name(b); }

}  // namespace

// Trusts the severity passed with each pair and does not look up the code's own. Warning B, Info A
// and Warning B give just {B}; no findings give an empty list.
std::vector<FindingCode> required_ack_codes(std::span<const std::pair<FindingCode, FindingSeverity>> findings) {
  std::vector<FindingCode> codes;
  for (const auto& [code, severity] : findings)
    if (severity == FindingSeverity::Warning) codes.push_back(code);
  std::sort(codes.begin(), codes.end(), name_less);
  // std::unique drops only neighbouring duplicates, so the sort has to come first.
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  return codes;
}

std::vector<std::string> finding_code_names(std::span<const FindingCode> codes) {
  std::vector<std::string> names;
  for (const auto code : codes) names.emplace_back(domain::finding_code_name(code));
  return names;
}

// The first scan has to cover all findings, because the second sees only rows with severity 0: a
// Warning code stored with severity 1 would be absent there and never be required. With no
// findings the stored list ends up empty.
StagingResult<std::vector<std::string>> rebuild_required_acks(sqlite::Connection& c) {
  // 1. Every finding's code agrees with its severity.
  {
    TOVREN_TRY(s, prepare_guarded_text(c, "SELECT code, severity FROM findings ORDER BY finding_id ASC;"));
    ColumnReader r(s);
    for (;;) {
      TOVREN_TRY(row, next_row(s));
      if (!row) break;
      TOVREN_TRY(text, r.text_at(0));
      TOVREN_TRY(severity, r.integer_at(1));
      auto code = domain::finding_code_from_name(text);
      if (!code || !domain::finding_code_has_severity(*code)) return invalid();
      const auto own = domain::finding_severity(*code);
      // Severity is stored as 0 for Warning and 1 for Info. Any other number, or a number that
      // belongs to the other kind, fails the rebuild.
      if (!((own == FindingSeverity::Warning && severity == 0) || (own == FindingSeverity::Info && severity == 1)))
        return invalid();
    }
  }
  // 2, 3. The distinct Warning codes.
  std::vector<std::string> names;
  {
    TOVREN_TRY(s, prepare_guarded_text(c, "SELECT DISTINCT code FROM findings WHERE severity = 0 ORDER BY code ASC;"));
    ColumnReader r(s);
    for (;;) {
      TOVREN_TRY(row, next_row(s));
      if (!row) break;
      TOVREN_TRY(text, r.text_at(0));
      auto code = domain::finding_code_from_name(text);
      if (!code || !is_warning(*code)) return invalid();
      names.push_back(std::move(text));
    }
  }
  // Both this list and `expected` below are sorted as std::string, so the comparison does not
  // depend on the order in which SQL or name_less delivered them.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  // 4. The cross-check against the rule.
  std::vector<std::pair<FindingCode, FindingSeverity>> findings;
  // The dereference needs no check here: each of these names was already mapped to a code in the
  // loop above.
  for (const auto& name : names) findings.emplace_back(*domain::finding_code_from_name(name), FindingSeverity::Warning);
  const auto codes = required_ack_codes(findings);
  auto expected = finding_code_names(codes);
  std::sort(expected.begin(), expected.end());
  if (expected != names) return invalid();
  // 5. Store.
  if (!c.exec("DELETE FROM required_acks;")) return db_failure();
  for (const auto& name : names) {
    auto s = c.prepare_cached("INSERT INTO required_acks (code) VALUES (?1);");
    if (!s || !s->bind_text(1, name)) return db_failure();
    auto step = s->step();
    // An INSERT like this one yields no rows, so Done is the one successful answer.
    if (!step || *step != sqlite::StepResult::Done) return db_failure();
  }
  return names;
}

StagingResult<std::vector<FindingCode>> read_required_acks(sqlite::Connection& c) {
  auto s = c.prepare("SELECT code FROM required_acks ORDER BY code ASC;");
  if (!s) return db_failure();
  ColumnReader r(*s);
  std::vector<FindingCode> codes;
  for (;;) {
    TOVREN_TRY(row, next_row(*s));
    if (!row) return codes;
    TOVREN_TRY(text, r.text_at(0));
    auto code = domain::finding_code_from_name(text);
    // Checks only that the name maps to a code, not that the code is a Warning; insert_staged_ack
    // tests that itself.
    if (!code) return invalid();
    codes.push_back(*code);
  }
}

StagingResult<void> insert_staged_ack(ScratchDb& db, FindingCode code, std::string_view acknowledged_at) {
  if (db.aborted()) return fail(StagingError::Unavailable);
  // The arguments are checked before the database is queried, which decides the error when several
  // apply: a malformed timestamp on an unsealed database answers BadTimestamp, not NotSealed.
  if (!domain::staging::is_offset_timestamp(acknowledged_at)) return fail(StagingError::BadTimestamp);
  if (!is_warning(code)) return fail(StagingError::AckRefused);
  sqlite::Connection* c = db.connection();
  if (c == nullptr) return fail(StagingError::Unavailable);
  TOVREN_TRY(seals, prepare_guarded(*c, "SELECT COUNT(*) FROM seal;"));
  if (seals == 0) return fail(StagingError::NotSealed);
  TOVREN_TRY(required, read_required_acks(*c));
  // Being a Warning is not enough: the code must also have been found in this attempt, which its
  // presence in the stored list shows.
  if (std::find(required.begin(), required.end(), code) == required.end()) return fail(StagingError::AckRefused);
  auto s = c->prepare("INSERT INTO staged_ack (code, acknowledged_at) VALUES (?1, ?2);");
  if (!s || !s->bind_text(1, domain::finding_code_name(code)) || !s->bind_text(2, acknowledged_at))
    return fail(StagingError::AckRefused);
  auto step = s->step();
  // From the prepare onwards, any failure answers AckRefused rather than a database failure, so a
  // row the table rejects looks to the caller like a code that is not required.
  if (!step || *step != sqlite::StepResult::Done) return fail(StagingError::AckRefused);
  return {};
}

StagingResult<std::vector<StagedAck>> read_staged_acks(ScratchDb& db) {
  if (db.aborted()) return fail(StagingError::Unavailable);
  sqlite::Connection* c = db.connection();
  if (c == nullptr) return fail(StagingError::Unavailable);
  TOVREN_TRY(seals, prepare_guarded(*c, "SELECT COUNT(*) FROM seal;"));
  if (seals == 0) return fail(StagingError::NotSealed);
  auto s = c->prepare("SELECT code, acknowledged_at FROM staged_ack ORDER BY code ASC;");
  // SQLite treats an unbound parameter as NULL, so a statement that declares one is refused
  // instead of being run.
  if (!s || s->parameter_count() != 0) return db_failure();
  ColumnReader r(*s);
  std::vector<StagedAck> acks;
  for (;;) {
    TOVREN_TRY(row, next_row(*s));
    if (!row) return acks;
    TOVREN_TRY(name, r.text_at(0));
    TOVREN_TRY(at, r.text_at(1));
    auto code = domain::finding_code_from_name(name);
    if (!code || !domain::staging::is_offset_timestamp(at)) return invalid();
    acks.push_back(StagedAck{std::string(at), *code});
  }
}

}  // namespace tovren::staging
