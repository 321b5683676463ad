// The rows of one committed statement import as the import commit writes
// them, for the benchmarks that need a workspace full of transactions.
#pragma once

#include <string>

#include "import_rows.h"

namespace tovren::bench {

// The rows of committed statement import `import_id` (source `import_id`)
// introducing transactions first_id .. first_id+count-1 on account 1; the
// first import also introduces the account and its first activation.
inline std::string import_sql(int import_id, int first_id, int count) {
  namespace rows = tovren::database::testing;
  std::string sql;
  // Room for about 900 bytes a transaction, so 1,000 transactions reserve 904,096 bytes; longer
  // text only makes the string grow again.
  sql.reserve(static_cast<std::size_t>(count) * 900 + 4096);
  sql += "INSERT INTO source_file VALUES(" + std::to_string(import_id) + ",randomblob(32),100,'TransactionsXlsx'," +
         std::to_string(import_id) + ");";
  // Later imports refer to account 1 without inserting it, so import 1 has to be run before them.
  if (import_id == 1) sql += "INSERT INTO account VALUES(1,'Merchant',1);";
  rows::RawRow raw;
  // Transaction ids and numbers both come from `id`, so imports of one workspace need ranges that
  // do not overlap: after first_id 1 and count 1,000, the next starts at 1,001.
  for (int id = first_id; id < first_id + count; ++id) {
    const std::string number = "T" + std::to_string(id);
    // The raw row carries the same number as the transaction; its other fields keep their defaults
    // for the whole import.
    raw.a = number;
    sql += "INSERT INTO business_transaction (transaction_id, transaction_number, account_id, introduced_import_id, "
           "introducing_occurrence_id, interpreted_at, transaction_type, direction, currency, amount_minor, total_minor, "
           "interpretation_rule_version, other_fields_raw_hash, other_fields_value_hash) VALUES(" +
           std::to_string(id) + ",'" + number + "',1," + std::to_string(import_id) + "," + std::to_string(id) +
           ",'2025-03-01 14:05','Administration','دائن','ILS','100',NULL,'v1-reviewed',zeroblob(32),zeroblob(32));";
    // The occurrence takes the transaction's own id, the value given as introducing_occurrence_id
    // above. The third argument restarts at 3 in each import: with first_id 1,001, id 1,001 gives
    // 3 and id 1,002 gives 4.
    sql += rows::occurrence_insert(id, import_id, id - first_id + 3, id, "New", raw);
    sql += "INSERT INTO match_result (transaction_id, matching_field, phone_id, phone_revision, normalized_key, "
           "key_generation_id, matching_fingerprint, input_fingerprint, rule_version, status, conflict_state, reason, "
           "attributed_contact_id, holder_count, explicitly_stale, evaluated_at) VALUES(" +
           std::to_string(id) + ",NULL,NULL,NULL,NULL,NULL," + std::string(rows::kFingerprintV1) +
           ",zeroblob(32),'v1-reviewed','NotApplicable',NULL,'TypeHasNoMatchingField',NULL,0,0,"
           "'2025-03-01T14:05:09.123+02:00');";
  }
  sql += rows::headers(import_id, 37);
  // One summary row is enough because the loop gives each transaction the same type, direction,
  // status, time and amount. The sum is 100 * count, '100000' for 1,000 rows, worked out in 64
  // bits. A change to the loop's values has to be carried over here.
  sql += "INSERT INTO import_transaction_summary VALUES(" + std::to_string(import_id) +
         ",1,'New','Administration','دائن','NotApplicable','None'," + std::to_string(count) +
         ",'2025-03-01 14:05','2025-03-01 14:05','" + std::to_string(100LL * count) + "','0','0',0,0);";
  if (import_id == 1) {
    sql += "INSERT INTO account_activation VALUES(1,1,NULL,'FirstImport',1,'2025-03-01T14:06:00.000+02:00');";
  }
  // Each record introduces a transaction, so records_read and new_transactions both equal `count`
  // and the other counters stay 0.
  sql += "INSERT INTO committed_import (import_id, confirmation_token, source_id, source_kind, filename, started_at, "
         "previewed_at, committed_at, rule_version, sealed_revision, raw_title, records_read, new_transactions, "
         "new_contacts, duplicate_records, in_file_duplicates, empty_rows, empty_cards, ignored_trailing_header_cells, "
         "hidden_rows, hidden_columns) VALUES(" +
         std::to_string(import_id) + ",randomblob(32)," + std::to_string(import_id) +
         ",'TransactionsXlsx','statement.xlsx','2025-03-01T14:05:09.123+02:00','2025-03-01T14:05:09.123+02:00',"
         "'2025-03-01T14:06:00.000+02:00','v1-reviewed',0,'Title'," +
         std::to_string(count) + "," + std::to_string(count) + ",0,0,0,0,0,0,0,0);";
  // The text holds several statements and no BEGIN or COMMIT, so the transaction around them is up
  // to the caller.
  return sql;
}

}  // namespace tovren::bench
