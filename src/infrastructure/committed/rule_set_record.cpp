// The rule_set row of the running rule version, read and compared or added.
#include "infrastructure/committed/rule_set_record.h"

#include <algorithm>
#include <array>

#include "infrastructure/committed/reevaluation_state_row.h"

namespace tovren::committed {

// Looks up the stored row by rule version, then either compares it with the running rules or
// inserts a new one; an existing row is never changed here. One array of ten versions serves both
// paths, so its order has to match the columns of the SELECT and the placeholders of the INSERT
// alike. A failing statement leaves through one shared mapping, while a differing row gets its own
// code.
std::expected<void, domain::ReevaluationError> ensure_rule_set(sqlite::Connection& connection,
                                                               const domain::RuleSet& rules) {
  const auto failed = [](const sqlite::SqliteError& error) { return std::unexpected(reevaluation_db_error(error)); };
  const domain::RuleComponentVersions& v = rules.component_versions();
  const std::array<std::string_view, 10> expected = {v.parser,     v.money,           v.timestamp, v.validation,
                                                     v.duplicate,  v.phone,           v.field_selection,
                                                     v.matching,   v.display,         v.export_};
  const Sha256Digest fingerprint = rules.matching_fingerprint();
  auto select = connection.prepare(
      "SELECT parser_version,money_version,timestamp_version,validation_version,duplicate_version,phone_version,"
      "field_selection_version,matching_version,display_version,export_version,matching_fingerprint FROM rule_set "
      "WHERE rule_version=?1");
  if (!select) return failed(select.error());
  if (auto bound = select->bind_text(1, rules.rule_version()); !bound) return failed(bound.error());
  auto row = select->step();
  if (!row) return failed(row.error());
  if (*row == sqlite::StepResult::Row) {
    const auto mismatch = [] {
      return std::unexpected(domain::ReevaluationError{std::string(kRuleDefinitionMismatch), std::nullopt});
    };
    for (int i = 0; i < 10; ++i) {
      // The type test comes first, so a NULL or a number counts as a mismatch whatever its text
      // form would be.
      if (select->column_type(i) != sqlite::ColumnType::Text ||
          select->column_text(i) != expected[static_cast<std::size_t>(i)]) {
        return mismatch();
      }
    }
    const auto stored = select->column_blob(10);
    // The four-iterator form of equal also compares lengths, so a blob of 31 or 33 bytes is a
    // mismatch and is never read past its end.
    if (select->column_type(10) != sqlite::ColumnType::Blob ||
        !std::equal(stored.begin(), stored.end(), fingerprint.begin(), fingerprint.end())) {
      return mismatch();
    }
    return {};
  }
  // No column list is given, so the values follow the table's own column order.
  auto insert = connection.prepare("INSERT INTO rule_set VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)");
  if (!insert) return failed(insert.error());
  if (auto bound = insert->bind_text(1, rules.rule_version()); !bound) return failed(bound.error());
  for (int i = 0; i < 10; ++i) {
    // ?1 holds the rule version, so expected[0] goes to ?2 and expected[9] to ?11, which leaves
    // ?12 for the fingerprint.
    if (auto bound = insert->bind_text(i + 2, expected[static_cast<std::size_t>(i)]); !bound) {
      return failed(bound.error());
    }
  }
  if (auto bound = insert->bind_blob(12, fingerprint); !bound) return failed(bound.error());
  if (auto stepped = insert->step(); !stepped) return failed(stepped.error());
  return {};
}

}  // namespace tovren::committed
