// The replay check card by card and the link of each replaying card.
#include "application/import/analysis/prior_import_links.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "application/import/analysis/contacts_sql.h"

namespace tovren::analysis {
namespace {

using Sql = detail::SqlSteps<PriorImportLinkFailure, PriorImportLinkFailure::Storage>;
template <typename T>
using Result = Sql::Result<T>;

constexpr std::string_view kStagedCountSql = "SELECT count(*) FROM contact_cards;";
constexpr std::string_view kEarlierCountSql = "SELECT count(*) FROM card_occurrence WHERE import_id = ?1;";
constexpr std::string_view kStagedCardSql =
    "SELECT physical_line_start, classification FROM contact_cards WHERE card_ordinal = ?1;";
// The column order is a contract with read_properties, which maps columns by position: the ordinal
// first, then ten texts. The earlier import's property query must select the same columns in the
// same order, or unlike fields would be compared.
constexpr std::string_view kStagedPropertiesSql =
    "SELECT property_ordinal, logical_line_raw, name_raw, parameters_raw, decoded_value, recognized_name, n_family, "
    "n_given, n_middle, n_prefix, n_suffix FROM card_properties WHERE card_ordinal = ?1 ORDER BY property_ordinal "
    "ASC;";
constexpr std::string_view kEarlierCardSql =
    "SELECT card_id, physical_line_start, classification, contact_id FROM card_occurrence WHERE import_id = ?1 AND "
    "card_ordinal = ?2;";
constexpr std::string_view kEarlierPropertiesSql =
    "SELECT property_ordinal, logical_line_raw, name_raw, parameters_raw, decoded_value, recognized_name, n_family, "
    "n_given, n_middle, n_prefix, n_suffix FROM card_property WHERE card_id = ?1 ORDER BY property_ordinal ASC;";
// Both outcomes share this statement: a replaying card gets its contact id as ?2, an empty one
// gets NULL.
constexpr std::string_view kLinkSql =
    "UPDATE contact_cards SET classification = ?1, linked_contact_id = ?2 WHERE card_ordinal = ?3;";

// Staged cards hold their classification as a number, while the earlier import's rows hold it as a
// word such as "Empty", so the two are never compared directly.
constexpr std::int64_t kDuplicate = 1;
constexpr std::int64_t kEmpty = 3;

std::unexpected<PriorImportLinkFailure> mismatch() {
  return std::unexpected(PriorImportLinkFailure::SourceReplayMismatch);
}

// The eleven compared fields of a property; texts as read (absent: NULL).
struct PropertyRecord {
  std::int64_t ordinal = 0;
  std::array<std::optional<std::string>, 10> texts;
  // Memberwise equality gives the strict comparison the replay needs: a NULL text and an empty
  // text differ, because an optional without a value never equals one holding "".
  bool operator==(const PropertyRecord&) const = default;
};

// Serves both databases: `id` is the card's ordinal for the staged query and the card_id for the
// earlier one. A card without properties gives an empty vector, which equals only another empty
// one.
Result<std::vector<PropertyRecord>> read_properties(sqlite::Connection& c, std::string_view sql, std::int64_t id) {
  ANALYSIS_TRY(rows, Sql::query(c, sql, id));
  std::vector<PropertyRecord> properties;
  while (true) {
    ANALYSIS_TRY(row, Sql::next(rows));
    if (!row) return properties;
    PropertyRecord record;
    ANALYSIS_TRY(ordinal, Sql::integer(rows, 0));
    record.ordinal = ordinal;
    for (int column = 1; column <= 10; ++column) {
      ANALYSIS_TRY(text, Sql::optional_text(rows, column));
      // Column 0 is the ordinal, so column 1 lands in texts[0] and column 10 in texts[9].
      record.texts[static_cast<std::size_t>(column - 1)] = std::move(text);
    }
    properties.push_back(std::move(record));
  }
}

// A line number as the step handles it: 32 bits, a negative value as 0.
std::uint32_t line_of(std::int64_t value) {
  if (value < 0) return 0;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::expected<void, PriorImportLinkFailure> link_cards_to_prior_import(sqlite::Connection& scratch,
                                                                       database::ReadSnapshot& snapshot,
                                                                       std::int64_t earliest_import_id,
                                                                       const std::function<bool()>& cancelled) {
  sqlite::Connection& workspace = snapshot.connection();
  // 1.
  ANALYSIS_TRY(staged_count, Sql::single_integer(scratch, kStagedCountSql));
  ANALYSIS_TRY(earlier_count, Sql::single_integer(workspace, kEarlierCountSql, earliest_import_id));
  // Equal counts let one loop over 1 to staged_count cover both sides, and a difference is found
  // here before any card has been changed.
  if (staged_count != earlier_count) return mismatch();
  if (staged_count <= 0) return {};
  // 2.
  for (std::int64_t card = 1; card <= staged_count; ++card) {
    // Asked before the card is read, so a cancelled run leaves each card either fully linked or
    // untouched; nothing here undoes the links already written.
    if (cancelled && cancelled()) return std::unexpected(PriorImportLinkFailure::Cancelled);
    // The staged card.
    std::uint32_t staged_line = 0;
    std::int64_t staged_class = 0;
    {
      ANALYSIS_TRY(s, Sql::query(scratch, kStagedCardSql, card));
      ANALYSIS_TRY(row, Sql::next(s));
      // Equal counts don't prove gapless ordinals: with staged ordinals 1, 2 and 4 the count is 3,
      // and the lookup of card 3 ends here as a mismatch, not as a storage failure.
      if (!row) return mismatch();
      ANALYSIS_TRY(line, Sql::integer(s, 0));
      ANALYSIS_TRY(classification, Sql::integer(s, 1));
      staged_line = line_of(line);
      staged_class = classification;
    }
    ANALYSIS_TRY(staged_properties, read_properties(scratch, kStagedPropertiesSql, card));
    // The earlier card.
    std::int64_t card_id = 0;
    std::uint32_t earlier_line = 0;
    std::string earlier_class;
    std::optional<std::int64_t> contact;
    {
      ANALYSIS_TRY(s, Sql::query(workspace, kEarlierCardSql, earliest_import_id, card));
      ANALYSIS_TRY(row, Sql::next(s));
      if (!row) return mismatch();
      ANALYSIS_TRY(id, Sql::integer(s, 0));
      ANALYSIS_TRY(line, Sql::integer(s, 1));
      ANALYSIS_TRY(classification, Sql::text(s, 2));
      ANALYSIS_TRY(contact_id, Sql::optional_integer(s, 3));
      // The values are carried out of the block because the statement's variable ends with it,
      // before the properties are read and the card is updated.
      card_id = id;
      earlier_line = line_of(line);
      earlier_class = std::move(classification);
      contact = contact_id;
    }
    // Condition 1.
    if (earlier_class != "New" && earlier_class != "Empty" && earlier_class != "Duplicate") return mismatch();
    // Earlier properties hang on card_id, not on the ordinal, so the earlier card has to be read
    // first.
    ANALYSIS_TRY(earlier_properties, read_properties(workspace, kEarlierPropertiesSql, card_id));
    // Conditions 2 to 5.
    const bool staged_empty = staged_class == kEmpty;
    if (staged_line != earlier_line) return mismatch();
    // Only emptiness is compared, not the full classification. A staged card already set to
    // Duplicate by a former run therefore still replays an earlier "New" card, which is what makes
    // a second run possible.
    if (staged_empty != (earlier_class == "Empty")) return mismatch();
    // Both lists are sorted by property_ordinal, so the vectors compare pair by pair; a missing,
    // additional or renumbered property makes them differ.
    if (staged_properties != earlier_properties) return mismatch();
    // Guarantees that the dereference of `contact` below has a value of at least 1. For an empty
    // card the earlier contact is not looked at.
    if (!staged_empty && (!contact || *contact < 1)) return mismatch();
    // The link.
    if (staged_empty) {
      ANALYSIS_CHECK(Sql::execute(scratch, kLinkSql, kEmpty, nullptr, card));
    } else {
      ANALYSIS_CHECK(Sql::execute(scratch, kLinkSql, kDuplicate, *contact, card));
    }
  }
  return {};
}

}  // namespace tovren::analysis
