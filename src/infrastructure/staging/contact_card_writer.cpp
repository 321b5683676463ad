// Batched inserts of staged cards. Every failed statement sets the failed
// flag; the rows of the open transaction then stay uncommitted.
//
// No statement of the load reads contact_cards through its secondary
// indexes, so they are dropped before the first card and built again, each
// exactly as the schema writes it, when the last batch is committed; a full
// batch is committed when the next card comes, so that the last batch is
// always the one the end of the read commits. The insert triggers that keep
// the three tables frozen after the seal (those the schema has) go and come
// back with them: their condition, that the database holds no seal, is
// checked once at the start of each batch instead of once per row, as
// nothing but this writer writes the database while a batch is open.
#include "infrastructure/staging/contact_card_writer.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/sqlite_statement.h"
#include "infrastructure/staging/scratch_database_schema.h"

namespace tovren::staging {
namespace {

constexpr std::string_view kInsertCard =
    "INSERT INTO contact_cards (card_ordinal, physical_line_start, classification, "
    "linked_contact_id, display_name, search_name, dup21_hash) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7);";
constexpr std::string_view kInsertProperty =
    "INSERT INTO card_properties (property_id, card_ordinal, property_ordinal, "
    "logical_line_raw, name_raw, parameters_raw, decoded_value, recognized_name, "
    "n_family, n_given, n_middle, n_prefix, n_suffix) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13);";
constexpr std::string_view kInsertPhone =
    "INSERT INTO card_phone_entries (card_ordinal, property_ordinal, source_order, "
    "raw_value, parameters_raw, state, reason, normalized_key) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8);";

// The tables the writer loads, whose insert triggers it sets aside.
constexpr std::string_view kCardLoadTables[] = {"contact_cards", "card_properties", "card_phone_entries"};

constexpr std::string_view kCardSealExists = "SELECT EXISTS (SELECT 1 FROM seal WHERE singleton = 1);";

// Binds every value with `bind` and runs the statement to its end.
template <class Bind>
bool run(sqlite::Connection& connection, std::string_view sql, Bind&& bind) {
  auto statement = connection.prepare_cached(sql);
  if (!statement) return false;
  if (!bind(*statement)) return false;
  auto step = statement->step();
  return step.has_value() && *step == sqlite::StepResult::Done;
}

}  // namespace

std::optional<bool> ContactCardWriter::trigger_exists(const std::string& name) {
  auto present = connection_.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name = ?1;");
  if (!present || !present->bind_text(1, name)) return std::nullopt;
  auto step = present->step();
  if (!step || *step != sqlite::StepResult::Row) return std::nullopt;
  return present->column_int64(0) != 0;
}

bool ContactCardWriter::unsealed() {
  auto sealed = connection_.prepare_cached(kCardSealExists);
  if (!sealed) return false;
  auto step = sealed->step();
  return step && *step == sqlite::StepResult::Row && sealed->column_int64(0) == 0;
}

bool ContactCardWriter::insert_rows(const vcf::StagedCard& card) {
  const std::int64_t ordinal = card.card_ordinal;
  if (!run(connection_, kInsertCard, [&](sqlite::Statement& s) {
        return s.bind_int64(1, ordinal) && s.bind_int64(2, card.physical_line_start) &&
               s.bind_int64(3, static_cast<std::int64_t>(card.classification)) && s.bind_null(4) &&
               s.bind_text(5, card.display_name) && s.bind_text(6, card.search_name) &&
               s.bind_blob(7, card.dup21_hash);
      }))
    return false;

  for (std::size_t i = 0; i < card.properties.size(); ++i) {
    const vcf::CardProperty& p = card.properties[i];
    const bool is_n = p.recognized_name.view() == "N";
    if (!run(connection_, kInsertProperty, [&](sqlite::Statement& s) {
          bool ok = s.bind_int64(1, card.property_ids[i]) && s.bind_int64(2, ordinal) &&
                    s.bind_int64(3, p.ordinal) && s.bind_text(4, p.logical_line_raw.view()) &&
                    s.bind_text(5, p.name_raw.view()) && s.bind_text(6, p.parameters_raw.view()) &&
                    (p.decoded_value ? s.bind_text(7, p.decoded_value->view()) : s.bind_null(7)) &&
                    s.bind_text(8, p.recognized_name.view());
          for (int k = 0; k < 5 && ok; ++k) {
            if (p.n_components) {
              ok = s.bind_text(9 + k, (*p.n_components)[static_cast<std::size_t>(k)].view()).has_value();
            } else if (is_n) {
              ok = s.bind_text(9 + k, "").has_value();
            } else {
              ok = s.bind_null(9 + k).has_value();
            }
          }
          return ok;
        }))
      return false;
  }

  for (const vcf::CardPhoneEntry& e : card.phone_entries) {
    if (!run(connection_, kInsertPhone, [&](sqlite::Statement& s) {
          return s.bind_int64(1, ordinal) && s.bind_int64(2, e.property_ordinal) &&
                 s.bind_int64(3, e.source_order) && s.bind_text(4, e.raw_value) &&
                 s.bind_text(5, e.parameters_raw) && s.bind_int64(6, e.evaluation.state) &&
                 s.bind_int64(7, e.evaluation.reason) &&
                 (e.evaluation.normalized_key ? s.bind_text(8, *e.evaluation.normalized_key)
                                              : s.bind_null(8));
        }))
      return false;
  }
  return true;
}

bool ContactCardWriter::write_card(const vcf::StagedCard& card) {
  if (failed_) return false;
  if (transaction_open_ && in_transaction_ >= batch_size_) {
    if (!connection_.exec("COMMIT;")) {
      failed_ = true;
      return false;
    }
    transaction_open_ = false;
    in_transaction_ = 0;
  }
  if (!indexes_set_aside_ && written_ == 0) {
    std::string drop;
    for (const IndexDefinition& index : contact_cards_indexes()) {
      drop += "DROP INDEX IF EXISTS ";
      drop += index.name;
      drop += ";";
    }
    // The insert triggers the schema has are set aside unless the database
    // is sealed: then they stay and refuse the cards.
    std::vector<std::string_view> present;
    for (const std::string_view table : kCardLoadTables) {
      auto exists = trigger_exists(freeze_trigger_name(table, FreezeEvent::Insert));
      if (!exists) {
        failed_ = true;
        return false;
      }
      if (*exists) present.push_back(table);
    }
    if (!present.empty() && unsealed()) {
      for (const std::string_view table : present) {
        drop += "DROP TRIGGER " + freeze_trigger_name(table, FreezeEvent::Insert) + ";";
      }
      triggers_set_aside_ = std::move(present);
    }
    if (!connection_.exec(drop)) {
      failed_ = true;
      return false;
    }
    indexes_set_aside_ = true;
  }
  if (!transaction_open_) {
    if (!connection_.exec("BEGIN TRANSACTION;")) {
      failed_ = true;
      return false;
    }
    transaction_open_ = true;
    // The set-aside insert triggers' condition, for the whole batch.
    if (!triggers_set_aside_.empty() && !unsealed()) {
      failed_ = true;
      return false;
    }
  }
  if (!insert_rows(card)) {
    failed_ = true;
    return false;
  }
  ++in_transaction_;
  ++written_;
  return true;
}

bool ContactCardWriter::commit_open_batch() {
  if (!transaction_open_) return true;
  if (!connection_.exec("COMMIT;")) {
    failed_ = true;
    return false;
  }
  transaction_open_ = false;
  in_transaction_ = 0;
  if (indexes_set_aside_) {
    std::string create = "BEGIN TRANSACTION;";
    for (const IndexDefinition& index : contact_cards_indexes()) {
      create += index.sql;
      create += "\n";
    }
    for (const std::string_view table : triggers_set_aside_) create += freeze_trigger_sql(table, FreezeEvent::Insert);
    create += "COMMIT;";
    if (!connection_.exec(create)) {
      failed_ = true;
      return false;
    }
    indexes_set_aside_ = false;
    triggers_set_aside_.clear();
  }
  return true;
}

}  // namespace tovren::staging
