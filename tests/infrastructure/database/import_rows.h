// Rows of small but complete committed imports, written the way the import
// commit writes them (children first, the committed_import seal row last), so
// that the seal triggers accept them.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/sqlite_connection.h"

namespace tovren::database::testing {

inline constexpr std::string_view kFingerprintV1 = "(SELECT matching_fingerprint FROM rule_set WHERE rule_version='v1-reviewed')";

// The 37 raw cells of a statement row, raw_a .. raw_ak, with overrides.
struct RawRow {
  std::string a = "T1", b = "01/03/2025 14:05", c = "Administration", d = "Merchant", e = "1", f = "", g = "ILS";
  std::string ah = "دائن", ai = "", aj = "", ak = "";
  // The balances, the four commissions and the fee (empty unless given).
  std::string h = "", i = "", j = "", k = "", l = "", m = "", ac = "";
  // The first phone cell (empty unless given).
  std::string o = "";
};

inline std::string sql_text(std::string_view text) {
  std::string out = "'";
  for (char ch : text) {
    if (ch == '\'') out += '\'';
    out += ch;
  }
  return out + "'";
}

inline std::string occurrence_insert(int occurrence_id, int import_id, int source_record, int transaction_id,
                                     std::string_view classification, const RawRow& raw) {
  std::string cells;
  const char* names[] = {"a", "b", "c", "d", "e", "f", "g"};
  const std::string* first[] = {&raw.a, &raw.b, &raw.c, &raw.d, &raw.e, &raw.f, &raw.g};
  for (int i = 0; i < 7; ++i) cells += "," + sql_text(*first[i]);
  (void)names;
  // raw_h .. raw_ag: the money columns and the first phone cell given, the
  // others empty.
  const std::string* money[33] = {};
  money[7] = &raw.h;
  money[8] = &raw.i;
  money[9] = &raw.j;
  money[10] = &raw.k;
  money[11] = &raw.l;
  money[12] = &raw.m;
  money[14] = &raw.o;
  money[28] = &raw.ac;
  for (int i = 7; i < 33; ++i) cells += money[i] != nullptr ? "," + sql_text(*money[i]) : std::string(",''");
  cells += "," + sql_text(raw.ah) + "," + sql_text(raw.ai) + "," + sql_text(raw.aj) + "," + sql_text(raw.ak);
  return "INSERT INTO transaction_occurrence VALUES(" + std::to_string(occurrence_id) + "," + std::to_string(import_id) +
         "," + std::to_string(source_record) + "," + std::to_string(transaction_id) + "," + sql_text(classification) +
         cells + ");";
}

inline std::string transaction_insert(int transaction_id, std::string_view number, std::string_view interpreted_at,
                                      std::string_view amount_minor, std::string_view total_minor = "NULL") {
  return "INSERT INTO business_transaction (transaction_id, transaction_number, account_id, introduced_import_id, "
         "introducing_occurrence_id, interpreted_at, transaction_type, direction, currency, amount_minor, total_minor, "
         "interpretation_rule_version, other_fields_raw_hash, other_fields_value_hash) VALUES(" +
         std::to_string(transaction_id) + "," + sql_text(number) + ",1,1," + std::to_string(transaction_id) + "," +
         sql_text(interpreted_at) + ",'Administration','دائن','ILS'," + sql_text(amount_minor) + "," + std::string(total_minor) +
         ",'v1-reviewed',zeroblob(32),zeroblob(32));";
}

// One new transaction of an import being committed, for tables of cases
// over the rules its rows must keep.
namespace open_import {

// Transaction 2 of the open import 3, introduced by occurrence `occurrence`,
// with the stored time and amounts given.
inline std::string transaction_of(const RawRow& raw, std::string_view interpreted_at, std::string_view amount,
                                  std::string_view total = "NULL", int occurrence = 2) {
  return "INSERT INTO business_transaction (transaction_id, transaction_number, account_id, introduced_import_id, "
         "introducing_occurrence_id, interpreted_at, transaction_type, direction, currency, amount_minor, total_minor, "
         "interpretation_rule_version, other_fields_raw_hash, other_fields_value_hash) VALUES(2," +
         sql_text(raw.a) + ",1,3," + std::to_string(occurrence) + "," + sql_text(interpreted_at) + "," +
         sql_text(raw.c) + ",'دائن','ILS'," + sql_text(amount) + "," + std::string(total) +
         ",'v1-reviewed',zeroblob(32),zeroblob(32));";
}

// That transaction with its New occurrence 2 at source record 3; the
// occurrence's raw cells come from `raw`.
inline std::string new_row(const RawRow& raw, std::string_view interpreted_at, std::string_view amount,
                           std::string_view total = "NULL") {
  return transaction_of(raw, interpreted_at, amount, total) + occurrence_insert(2, 3, 3, 2, "New", raw);
}

// The raw cells of transaction number T2 with amount `e` and total `f`.
inline RawRow row(std::string e, std::string f = "") {
  RawRow raw;
  raw.a = "T2";
  raw.e = std::move(e);
  raw.f = std::move(f);
  return raw;
}

}  // namespace open_import

inline std::string headers(int import_id, int count) {
  std::string sql;
  for (int i = 1; i <= count; ++i) {
    sql += "INSERT INTO import_header VALUES(" + std::to_string(import_id) + "," + std::to_string(i) + ",'H');";
  }
  return sql;
}

inline std::string statement_seal(int import_id, int records, int new_transactions) {
  return "INSERT INTO committed_import (import_id, confirmation_token, source_id, source_kind, filename, started_at, "
         "previewed_at, committed_at, rule_version, sealed_revision, raw_title, records_read, new_transactions, "
         "new_contacts, duplicate_records, in_file_duplicates, empty_rows, empty_cards, ignored_trailing_header_cells, "
         "hidden_rows, hidden_columns) VALUES(" +
         std::to_string(import_id) + ",randomblob(32),1,'TransactionsXlsx','statement.xlsx',"
         "'2025-03-01T14:05:09.123+02:00','2025-03-01T14:05:09.123+02:00','2025-03-01T14:06:00.000+02:00',"
         "'v1-reviewed',0,'Title'," + std::to_string(records) + "," + std::to_string(new_transactions) + ",0,0,0,0,0,0,0,0);";
}

// A statement import (id 1) of one 'Administration' row: one account, one
// transaction with its match result, 37 header cells and its summary (and,
// from migration 5 on, the first activation of its account).
inline std::string statement_import(bool with_activation) {
  return "INSERT INTO source_file VALUES(1,zeroblob(32),100,'TransactionsXlsx',1);"
         "INSERT INTO account VALUES(1,'Merchant',1);" +
         transaction_insert(1, "T1", "2025-03-01 14:05", "100") + occurrence_insert(1, 1, 3, 1, "New", RawRow{}) +
         "INSERT INTO match_result (transaction_id, matching_field, phone_id, phone_revision, normalized_key, "
         "key_generation_id, matching_fingerprint, input_fingerprint, rule_version, status, conflict_state, reason, "
         "attributed_contact_id, holder_count, explicitly_stale, evaluated_at) VALUES(1,NULL,NULL,NULL,NULL,NULL," +
         std::string(kFingerprintV1) +
         ",zeroblob(32),'v1-reviewed','NotApplicable',NULL,'TypeHasNoMatchingField',NULL,0,0,"
         "'2025-03-01T14:05:09.123+02:00');" +
         headers(1, 37) +
         "INSERT INTO import_transaction_summary VALUES(1,1,'New','Administration','دائن','NotApplicable','None',1,"
         "'2025-03-01 14:05','2025-03-01 14:05','100','0','0',0,0);" +
         (with_activation ? "INSERT INTO account_activation VALUES(1,1,NULL,'FirstImport',1,'2025-03-01T14:06:00.000+02:00');"
                          : "") +
         statement_seal(1, 1, 1);
}

// A contact import (id 2, source 2) of one card with one TEL property (the
// contact names its origin from migration 7 on).
inline std::string contact_import(bool with_origin) {
  return "INSERT INTO source_file VALUES(2,randomblob(32),10,'ContactsVcf',2);"
         "INSERT INTO contact (contact_id, introduced_import_id, introducing_card_id, display_name, search_name, "
         "display_rule_version, content_warning_hash" + std::string(with_origin ? ", origin" : "") +
         ") VALUES(1,2,1,'Ann','ann','v1-reviewed',zeroblob(32)" + (with_origin ? ",'VcfImport'" : "") + ");"
         "INSERT INTO card_occurrence VALUES(1,2,1,1,'New',1);"
         "INSERT INTO card_property (property_id, card_id, property_ordinal, logical_line_raw, name_raw, parameters_raw, "
         "decoded_value, recognized_name) VALUES(1,1,1,'TEL:050','TEL','','050','TEL');"
         "INSERT INTO phone_entry VALUES(1,2,1,1,NULL,NULL,1,'050','');"
         "INSERT INTO phone_evaluation VALUES(1,1,'Invalid','Empty',NULL,'v1-reviewed'," +
         std::string(kFingerprintV1) +
         ",'2025-03-01T14:05:09.123+02:00');"
         "INSERT INTO import_phone_summary VALUES(2,'Contact','Invalid','Empty',1);"
         "INSERT INTO committed_import (import_id, confirmation_token, source_id, source_kind, filename, started_at, "
         "previewed_at, committed_at, rule_version, sealed_revision, records_read, new_transactions, new_contacts, "
         "duplicate_records, in_file_duplicates, empty_rows, empty_cards, ignored_trailing_header_cells, hidden_rows, "
         "hidden_columns) VALUES(2,randomblob(32),2,'ContactsVcf','contacts.vcf','2025-03-01T14:05:09.123+02:00',"
         "'2025-03-01T14:05:09.123+02:00','2025-03-01T14:06:00.000+02:00','v1-reviewed',0,1,0,1,0,0,0,0,0,0,0);";
}

}  // namespace tovren::database::testing
