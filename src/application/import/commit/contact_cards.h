// The card side of a contact import's commit: every staged card becomes a
// card_occurrence with its card_property rows; a New card first becomes a
// contact (with exactly the identifier the analysis sealed for it) and then
// gets one phone_entry and one first phone_evaluation per staged phone. Also
// the copy of the attempt's findings onto the cards and properties written.
//
// Contract: runs on the attempt's host thread inside the commit's write
// transaction, with inserts the contacts driver made once; identifiers come
// from the driver's counters, one per row written and in card order; one
// card's staged properties and phones are read at a time, and the rows
// written are held until a group of them fills one statement (every row is
// written when the pass ends). The first failure ends the pass and the write
// transaction rolls everything back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application/import/commit/commit_reads.h"
#include "application/import/commit/contact_batch_insert.h"
#include "application/import/commit/contact_commit_sql.h"
#include "application/import/commit/staged_rows.h"
#include "base/sha256.h"
#include "base/sqlite_connection.h"

namespace tovren::import_commit {

// The card rows' inserts: the statement up to VALUES and one row's tuple.
inline constexpr std::string_view kContactInsertHead =
    "INSERT INTO contact (contact_id, introduced_import_id, introducing_card_id, display_name, search_name, "
    "display_rule_version, content_warning_hash, origin) VALUES ";
inline constexpr std::string_view kContactInsertRow = "(?, ?, ?, ?, ?, ?, ?, 'VcfImport')";
inline constexpr std::string_view kCardOccurrenceInsertHead =
    "INSERT INTO card_occurrence (card_id, import_id, card_ordinal, physical_line_start, classification, "
    "contact_id) VALUES ";
inline constexpr std::string_view kCardOccurrenceInsertRow = "(?, ?, ?, ?, ?, ?)";
inline constexpr std::string_view kCardPropertyInsertHead =
    "INSERT INTO card_property (property_id, card_id, property_ordinal, logical_line_raw, name_raw, parameters_raw, "
    "decoded_value, recognized_name, n_family, n_given, n_middle, n_prefix, n_suffix) VALUES ";
inline constexpr std::string_view kCardPropertyInsertRow = "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
inline constexpr std::string_view kContactPhoneEntryInsertHead =
    "INSERT INTO phone_entry (phone_id, introduced_import_id, contact_id, property_id, transaction_id, field_code, "
    "source_order, raw_value, parameters_raw) VALUES ";
inline constexpr std::string_view kContactPhoneEntryInsertRow = "(?, ?, ?, ?, NULL, NULL, ?, ?, ?)";
inline constexpr std::string_view kContactPhoneEvaluationInsertHead =
    "INSERT INTO phone_evaluation (phone_id, revision, state, reason, normalized_key, rule_version, "
    "matching_fingerprint, evaluated_at) VALUES ";
inline constexpr std::string_view kContactPhoneEvaluationInsertRow = "(?, 1, ?, ?, ?, ?, ?, ?)";
inline constexpr std::string_view kContactFindingInsertSql =
    "INSERT INTO import_finding (finding_id, import_id, transaction_occurrence_id, "
    "related_transaction_occurrence_id, card_id, property_id, related_transaction_id, related_contact_id, "
    "account_id, field_ordinal, code, reason_code, severity, item_count, expected_minor, actual_minor) VALUES (?1, "
    "?2, NULL, NULL, ?3, ?4, NULL, ?5, NULL, NULL, ?6, ?7, ?8, ?9, ?10, ?11);";

// One staged property of a card.
struct StagedCardProperty {
  std::int64_t property_id = 0;
  std::int64_t property_ordinal = 0;
  std::string logical_line_raw;
  std::string name_raw;
  std::string parameters_raw;
  std::optional<std::string> decoded_value;
  std::string recognized_name;
  std::optional<std::string> n_family, n_given, n_middle, n_prefix, n_suffix;
};

// A card's staged properties in property order (Storage on any failure).
ContactResult<std::vector<StagedCardProperty>> read_card_properties(sqlite::Connection& scratch,
                                                                    std::int64_t card_ordinal);

// The contact identifier the analysis gave the New card (no row fails).
ContactResult<std::int64_t> read_prospective_contact_id(sqlite::Connection& scratch, std::int64_t card_ordinal);

// One staged phone entry of a card.
struct StagedCardPhone {
  std::int64_t property_ordinal = 0;
  std::int64_t source_order = 0;
  std::string raw_value;
  std::string parameters_raw;
  std::int64_t state = 0;
  std::int64_t reason = 0;
  std::optional<std::string> normalized_key;
};

// A card's staged phone entries in property order (Storage on any failure).
ContactResult<std::vector<StagedCardPhone>> read_card_phone_entries(sqlite::Connection& scratch,
                                                                    std::int64_t card_ordinal);

// The five card inserts, made once per commit. A row depends only on rows
// of the inserts before its own (an occurrence on its contact, a property on
// its occurrence, a phone entry on its contact and property, an evaluation
// on its entry), so they are flushed in this order.
struct CardStatements {
  BatchedInsert contact;
  BatchedInsert occurrence;
  BatchedInsert property;
  BatchedInsert phone_entry;
  BatchedInsert phone_evaluation;

  // Writes every held row, insert by insert in this order.
  ContactResult<> flush_all();
};
// Storage when any of them cannot be made.
ContactResult<CardStatements> prepare_card_statements(sqlite::Connection& workspace);

struct CardWriteContext {
  sqlite::Connection& workspace;
  CommitProgress& progress;
  IdCounter& contacts;
  IdCounter& cards;
  IdCounter& properties;
  IdCounter& phones;
  std::int64_t import_id = 0;
  CardStatements& statements;
  std::string_view rule_version;  // the header's running rule version
  const Sha256Digest& fingerprint;
  std::string_view committed_at;
};

// Every staged card in card order, each counted into the progress counter
// (a report at every 1000th). Storage, Constraint or Inconsistent.
ContactResult<> write_staged_cards(sqlite::Connection& scratch, CardWriteContext& context);

// The attempt's findings in canonical order onto this import's cards and
// properties (a card or property that is missing fails as Storage); a
// finding counter at its end is Inconsistent.
ContactResult<> copy_contact_findings(sqlite::Connection& scratch, sqlite::Connection& workspace,
                                      sqlite::Statement& finding_insert, IdCounter& findings, std::int64_t import_id);

}  // namespace tovren::import_commit
