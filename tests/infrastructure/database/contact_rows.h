// Rows of contact changes written in the contact-change service's order:
// manual contacts, typed phones with their evaluations, events with their
// phone lists and heads, the evaluation record, the revision raise, the batch.
#pragma once

#include <string>
#include <string_view>

#include "import_rows.h"

namespace tovren::database::testing::contact_rows {

// Contains its own SQL quotes, so the builders paste it in without adding any.
inline const std::string kNow = "'2025-03-01T14:05:09.123+02:00'";
// Also pasted without added quotes, so it has to be a complete SQL expression.
inline const std::string kFp(kFingerprintV1);

// Name and search name are fixed, so contacts made here differ only in their ids and batch. The
// import columns are NULL because the origin is 'Manual'.
inline std::string manual_contact(int id, int batch) {
  return "INSERT INTO contact (contact_id, introduced_import_id, introducing_card_id, display_name, search_name, "
         "display_rule_version, content_warning_hash, origin, creation_batch_id) VALUES(" + std::to_string(id) +
         ",NULL,NULL,'Bob','bob','v1-reviewed',NULL,'Manual'," + std::to_string(batch) + ");";
}

// State and reason are quoted here, but key is pasted as it is: pass "NULL" or a literal with
// quotes, such as "'0501234567'". The typed number stays the same even for an Invalid phone.
inline std::string app_phone(int id, int contact, int batch, std::string_view state, std::string_view reason,
                      std::string_view key) {
  return "INSERT INTO contact_app_phone VALUES(" + std::to_string(id) + "," + std::to_string(contact) + "," +
         std::to_string(batch) + ",'0501234567',NULL,NULL);"
         "INSERT INTO contact_app_phone_evaluation VALUES(" + std::to_string(id) + ",1,'" + std::string(state) + "','" +
         std::string(reason) + "'," + std::string(key) + ",'v1-reviewed'," + kFp + "," + kNow + ");";
}

// previous is raw SQL, "NULL" for a contact's first event or an event id such as "1". The search
// name comes from SQL lower(), so Robert gives robert. phones is only the declared count; the
// caller inserts that many contact_event_phone rows. name is not escaped and must contain no
// apostrophe.
inline std::string event(int id, int contact, int batch, std::string_view previous, std::string_view kind,
                  std::string_view name, int removed, int phones) {
  return "INSERT INTO contact_change_event VALUES(" + std::to_string(id) + "," + std::to_string(contact) + "," +
         std::to_string(batch) + "," + std::string(previous) + ",'" + std::string(kind) + "','" + std::string(name) +
         "',lower('" + std::string(name) + "')," + std::to_string(removed) + "," + std::to_string(phones) + ");";
}

inline std::string evaluation(int batch) {
  return "INSERT INTO contact_change_evaluation VALUES(" + std::to_string(batch) +
         ",'ContactCorrection',NULL,'v1-reviewed','v1-reviewed'," + kFp + "," + kFp + "," + kNow + "," + kNow + ",0,1);";
}

// Raises the workspace revision first, then records the same step in the batch: from 1 gives 1 and
// 2. Append it last, since its row seals the batch against further rows. id and from are
// independent, and result_contact is raw SQL, an id or "NULL".
inline std::string batch(int id, std::string_view kind, int from, int relevant, std::string_view result_contact) {
  return "UPDATE workspace_state SET preview_revision=" + std::to_string(from + 1) + " WHERE singleton=1;"
         "INSERT INTO contact_change_batch VALUES(" + std::to_string(id) + ",randomblob(32),zeroblob(32),zeroblob(32),'" +
         std::string(kind) + "',NULL,'v1-reviewed'," + kFp + "," + std::to_string(from) + "," + std::to_string(from + 1) +
         "," + kNow + ",1," + std::to_string(relevant) + ",0,0,0,0,0,0," + std::string(result_contact) + ",NULL,NULL,NULL,NULL);";
}

// Batch 1: the manual contact 1 with one valid typed phone.
inline std::string create_bob() {
  // Starts from revision 0, so it fits only a fresh workspace. The caller supplies BEGIN and
  // COMMIT.
  return manual_contact(1, 1) + app_phone(1, 1, 1, "Valid", "Eligible", "'0501234567'") +
         event(1, 1, 1, "NULL", "CreateManual", "Bob", 0, 1) + "INSERT INTO contact_event_phone VALUES(1,1,'App',NULL,1);"
         "INSERT INTO contact_change_head VALUES(1,1);" + evaluation(1) + batch(1, "Single", 0, 1, "1");
}

// Batch 2: the manual contact 2 ("Bob" as well) with the same valid phone.
inline std::string create_second() {
  // Needs create_bob() applied before it, because its batch starts from revision 1. Event 2 still
  // has a NULL predecessor, being the first event of its own contact.
  return manual_contact(2, 2) + app_phone(2, 2, 2, "Valid", "Eligible", "'0501234567'") +
         event(2, 2, 2, "NULL", "CreateManual", "Bob", 0, 1) +
         "INSERT INTO contact_event_phone VALUES(2,1,'App',NULL,2); INSERT INTO contact_change_head VALUES(2,2);" +
         evaluation(2) + batch(2, "Single", 1, 1, "2");
}

}  // namespace tovren::database::testing::contact_rows
