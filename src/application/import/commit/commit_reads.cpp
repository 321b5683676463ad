// The allocation queries, the lookups and the shared reads of the commit.
#include "application/import/commit/commit_reads.h"

#include "infrastructure/committed/rule_set_record.h"

namespace tovren::import_commit {
namespace {

// Answers the commit's small questions to the workspace and scratch databases without writing to
// either. The two identifier lookups end in a shared single-row reader that keeps a missing row
// apart from a failed read, while the list readers step until the rows run out. Required and
// staged acknowledgement lists are both read in code order because their comparison goes position
// by position. The restoration readers turn stored policy values into checked results and refuse
// what they do not recognise.
ReadAnswer<std::int64_t> single_integer(sqlite::Statement& statement) {
  auto step = statement.step();
  if (!step) return std::unexpected(ReadFailure::Failed);
  if (*step != sqlite::StepResult::Row) return std::unexpected(ReadFailure::NoRows);
  if (statement.column_type(0) != sqlite::ColumnType::Integer) return std::unexpected(ReadFailure::Failed);
  return statement.column_int64(0);
}

}  // namespace

ReadAnswer<std::int64_t> find_source_id(sqlite::Connection& w, std::span<const std::uint8_t, 32> sha256,
                                        std::int64_t byte_size) {
  // Hash and size must both match, so a row with the same sha256 but another byte_size does not
  // count as this source and the answer is NoRows.
  auto statement = w.prepare("SELECT source_id FROM source_file WHERE sha256 = ?1 AND byte_size = ?2;");
  if (!statement || statement->parameter_count() != 2) return std::unexpected(ReadFailure::Failed);
  if (!statement->bind_blob(1, sha256) || !statement->bind_int64(2, byte_size)) {
    return std::unexpected(ReadFailure::Failed);
  }
  return single_integer(*statement);
}

ReadAnswer<std::int64_t> find_account_id(sqlite::Connection& w, std::string_view account) {
  auto statement = w.prepare_cached("SELECT account_id FROM account WHERE raw_d = ?1;");
  if (!statement || statement->parameter_count() != 1) return std::unexpected(ReadFailure::Failed);
  if (!statement->bind_text(1, account)) return std::unexpected(ReadFailure::Failed);
  return single_integer(*statement);
}

ReadAnswer<std::vector<std::string>> read_required_ack_codes(sqlite::Connection& scratch) {
  // The order is part of the result: acks_match compares by position, so codes A, B read here
  // against B, A from the other list would count as a mismatch.
  auto statement = scratch.prepare("SELECT code FROM required_acks ORDER BY code ASC;");
  if (!statement || statement->parameter_count() != 0) return std::unexpected(ReadFailure::Failed);
  std::vector<std::string> codes;
  for (;;) {
    auto step = statement->step();
    if (!step) return std::unexpected(ReadFailure::Failed);
    // An empty table reaches Done on the first step and answers an empty list, which is a success
    // and not NoRows.
    if (*step == sqlite::StepResult::Done) return codes;
    if (statement->column_type(0) != sqlite::ColumnType::Text) return std::unexpected(ReadFailure::Failed);
    // The text of a column lasts only until the next step, so each code is copied into its own
    // string before the loop goes on.
    codes.emplace_back(statement->column_text(0));
  }
}

ReadAnswer<std::vector<StagedAckRow>> list_staged_acks(sqlite::Connection& scratch) {
  auto statement = scratch.prepare("SELECT code, acknowledged_at FROM staged_ack ORDER BY code ASC;");
  if (!statement || statement->parameter_count() != 0) return std::unexpected(ReadFailure::Failed);
  std::vector<StagedAckRow> acks;
  for (;;) {
    auto step = statement->step();
    if (!step) return std::unexpected(ReadFailure::Failed);
    if (*step == sqlite::StepResult::Done) return acks;
    // A NULL or a number in either column fails the whole read, so the caller never gets a list
    // with a row left out or text converted from another type.
    if (statement->column_type(0) != sqlite::ColumnType::Text ||
        statement->column_type(1) != sqlite::ColumnType::Text) {
      return std::unexpected(ReadFailure::Failed);
    }
    acks.push_back(StagedAckRow{std::string(statement->column_text(0)), std::string(statement->column_text(1))});
  }
}

// Only the codes are compared; acknowledged_at plays no part. Duplicates count here: required A
// against staged A, A fails on length, 1 against 2. Two empty lists match.
bool acks_match(const std::vector<std::string>& required, const std::vector<StagedAckRow>& staged) {
  // This also keeps the loop in bounds, since it indexes staged by the length of required.
  if (required.size() != staged.size()) return false;
  for (std::size_t i = 0; i < required.size(); ++i) {
    if (required[i] != staged[i].code) return false;
  }
  return true;
}

std::expected<void, CommitError> check_rule_set(sqlite::Connection& workspace, const domain::RuleSet& rules) {
  auto ensured = committed::ensure_rule_set(workspace, rules);
  if (ensured) return {};
  return std::unexpected(ensured.error().code == committed::kRuleDefinitionMismatch ? CommitError::EngineConstraint
                                                                                : CommitError::EnginePersistence);
}

std::expected<std::optional<RestorationResult>, CommitError> read_commit_record(sqlite::Connection& workspace,
                                                                                std::int64_t import_id) {
  constexpr auto failed = CommitError::PersistenceFailure;
  std::string source_kind;
  {
    // The import is expected to exist, so a missing row is a failure here, unlike the missing
    // choice row further down. The block ends this statement before the next one is prepared,
    // which is why source_kind is copied out of it.
    auto statement = workspace.prepare("SELECT source_kind FROM committed_import WHERE import_id=?1");
    if (!statement || !statement->bind_int64(1, import_id)) return std::unexpected(failed);
    auto step = statement->step();
    if (!step || *step != sqlite::StepResult::Row || statement->column_type(0) != sqlite::ColumnType::Text) {
      return std::unexpected(failed);
    }
    source_kind = std::string(statement->column_text(0));
  }
  // The empty optional means that restoration does not apply to this kind of import. It differs
  // from the filled result with policy "None", which is a contact import that has no choice row.
  if (source_kind != "ContactsVcf") return std::optional<RestorationResult>();
  auto statement =
      workspace.prepare("SELECT policy,candidate_count,batch_id FROM contact_reimport_choice WHERE import_id=?1");
  if (!statement || !statement->bind_int64(1, import_id)) return std::unexpected(failed);
  auto step = statement->step();
  if (!step) return std::unexpected(failed);
  if (*step == sqlite::StepResult::Done) return std::optional<RestorationResult>(RestorationResult{"None", 0, {}});
  if (statement->column_type(0) != sqlite::ColumnType::Text ||
      statement->column_type(1) != sqlite::ColumnType::Integer) {
    return std::unexpected(failed);
  }
  // NULL is a valid batch_id and leaves this empty. Any type other than integer or NULL is
  // refused, so a damaged value is not mistaken for a missing batch.
  std::optional<std::int64_t> batch;
  if (statement->column_type(2) == sqlite::ColumnType::Integer) {
    batch = statement->column_int64(2);
  } else if (statement->column_type(2) != sqlite::ColumnType::Null) {
    return std::unexpected(failed);
  }
  // This views the statement's current row, so the statement must not be stepped or destroyed
  // before the comparisons below are done.
  const std::string_view policy = statement->column_text(0);
  const std::int64_t count = statement->column_int64(1);
  // The sign is checked before the cast, since -1 would become 18446744073709551615 restored
  // contacts. A negative count with "RestoreAll" matches neither branch and ends in the failure at
  // the bottom.
  if (policy == "RestoreAll" && count >= 0) {
    return std::optional<RestorationResult>(RestorationResult{"RestoreAll", static_cast<std::uint64_t>(count), batch});
  }
  // The stored candidate count is not reported under this policy: with candidate_count 3 the
  // result still says 0 restored, because nothing was brought back. The count's sign is not looked
  // at either.
  if (policy == "KeepRemoved") return std::optional<RestorationResult>(RestorationResult{"KeepRemoved", 0, batch});
  return std::unexpected(failed);
}

ReadAnswer<std::uint8_t> read_restoration_policy(sqlite::Connection& scratch) {
  auto statement = scratch.prepare("SELECT policy FROM restoration_selection WHERE singleton=1");
  if (!statement) return std::unexpected(ReadFailure::Failed);
  auto step = statement->step();
  if (!step) return std::unexpected(ReadFailure::Failed);
  // No row means no selection was stored, and it reads the same as a stored 0.
  if (*step == sqlite::StepResult::Done) return std::uint8_t{0};
  if (statement->column_type(0) != sqlite::ColumnType::Integer) return std::unexpected(ReadFailure::Failed);
  const std::int64_t policy = statement->column_int64(0);
  // The range is checked on the 64-bit value, before narrowing. A stored 258 cast first would turn
  // into 2 and pass as a valid policy.
  if (policy < 0 || policy > 2) return std::unexpected(ReadFailure::Failed);
  return static_cast<std::uint8_t>(policy);
}

}  // namespace tovren::import_commit
