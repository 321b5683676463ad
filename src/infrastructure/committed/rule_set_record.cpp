// The rule_set row of the running rule version, read and compared or added.
#include "infrastructure/committed/rule_set_record.h"

#include <algorithm>
#include <array>

namespace tovren::committed {
namespace {

constexpr std::string_view kPersistenceFailure = "PERSISTENCE_FAILURE";

}  // namespace

std::expected<void, std::string_view> ensure_rule_set(sqlite::Connection& connection, const domain::RuleSet& rules) {
  const domain::RuleComponentVersions& v = rules.component_versions();
  const std::array<std::string_view, 10> expected = {v.parser,     v.money,           v.timestamp, v.validation,
                                                     v.duplicate,  v.phone,           v.field_selection,
                                                     v.matching,   v.display,         v.export_};
  const Sha256Digest fingerprint = rules.matching_fingerprint();
  auto select = connection.prepare(
      "SELECT parser_version,money_version,timestamp_version,validation_version,duplicate_version,phone_version,"
      "field_selection_version,matching_version,display_version,export_version,matching_fingerprint FROM rule_set "
      "WHERE rule_version=?1");
  if (!select || !select->bind_text(1, rules.rule_version())) return std::unexpected(kPersistenceFailure);
  auto row = select->step();
  if (!row) return std::unexpected(kPersistenceFailure);
  if (*row == sqlite::StepResult::Row) {
    for (int i = 0; i < 10; ++i) {
      if (select->column_type(i) != sqlite::ColumnType::Text ||
          select->column_text(i) != expected[static_cast<std::size_t>(i)]) {
        return std::unexpected(kRuleDefinitionMismatch);
      }
    }
    const auto stored = select->column_blob(10);
    if (select->column_type(10) != sqlite::ColumnType::Blob ||
        !std::equal(stored.begin(), stored.end(), fingerprint.begin(), fingerprint.end())) {
      return std::unexpected(kRuleDefinitionMismatch);
    }
    return {};
  }
  auto insert = connection.prepare(
      "INSERT INTO rule_set VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)");
  if (!insert || !insert->bind_text(1, rules.rule_version())) return std::unexpected(kPersistenceFailure);
  for (int i = 0; i < 10; ++i) {
    if (!insert->bind_text(i + 2, expected[static_cast<std::size_t>(i)])) return std::unexpected(kPersistenceFailure);
  }
  if (!insert->bind_blob(12, fingerprint) || !insert->step()) return std::unexpected(kPersistenceFailure);
  return {};
}

}  // namespace tovren::committed
