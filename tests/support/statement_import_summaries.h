// The closing rows of a committed statement import written by SQL inserts
// (test fixtures and benchmarks): its 37 header cells and its transaction and
// phone summaries, computed from the rows the import already introduced.
#pragma once

#include <string>

namespace tovren::testing {

inline std::string statement_import_summaries_sql(const std::string& import_id) {
  std::string sql;
  for (int i = 1; i <= 37; ++i) {
    sql += "INSERT INTO import_header VALUES(" + import_id + "," + std::to_string(i) + ",'H');";
  }
  sql +=
      "INSERT INTO import_transaction_summary SELECT o.import_id, t.account_id, o.classification, "
      "t.transaction_type, t.direction, m.status, coalesce(m.conflict_state,'None'), count(*), "
      "min(t.interpreted_at), max(t.interpreted_at), CAST(sum(CAST(t.amount_minor AS INTEGER)) AS TEXT), "
      "CAST(coalesce(sum(CAST(t.total_minor AS INTEGER)),0) AS TEXT), "
      "CAST(coalesce(sum(CAST(t.fee_minor AS INTEGER)),0) AS TEXT), count(t.total_minor), count(t.fee_minor) "
      "FROM transaction_occurrence o JOIN business_transaction t ON t.transaction_id=o.transaction_id "
      "JOIN match_result m ON m.transaction_id=t.transaction_id WHERE o.import_id=" +
      import_id +
      " GROUP BY o.classification, t.account_id, t.transaction_type, t.direction, m.status, "
      "coalesce(m.conflict_state,'None');";
  sql += "INSERT INTO import_phone_summary SELECT " + import_id +
         ", 'Transaction', e.state, e.reason, count(*) FROM transaction_occurrence o JOIN phone_entry p ON "
         "p.transaction_id=o.transaction_id JOIN phone_evaluation e ON e.phone_id=p.phone_id WHERE o.import_id=" +
         import_id + " GROUP BY e.state, e.reason;";
  return sql;
}

}  // namespace tovren::testing
