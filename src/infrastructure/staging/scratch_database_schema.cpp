// The scratch schema text. The tables, their checks and their order of
// creation are fixed; the frozen-table triggers are generated from one
// template so that all 81 carry the same condition and message.
#include "infrastructure/staging/scratch_database_schema.h"

#include <array>
#include <vector>

namespace tovren::staging {
namespace {

// Builds the SQL text that creates the scratch tables, indexes and triggers, and hands out the
// pieces other code needs by name. Small helpers return column checks as text, table functions
// splice them into CREATE TABLE statements, and build_schema joins tables, indexes and triggers in
// that order. The row in seal is the switch they share: once it exists, triggers abort changes to
// the staged tables, so data has to be written first, the seal second and acknowledgements last.
// The index lists are cut from the same text the schema uses, so both come from one source.
constexpr std::array<std::string_view, 37> kLetters = {
    "a",  "b",  "c",  "d",  "e",  "f",  "g",  "h",  "i",  "j",  "k",  "l",  "m",
    "n",  "o",  "p",  "q",  "r",  "s",  "t",  "u",  "v",  "w",  "x",  "y",  "z",
    "aa", "ab", "ac", "ad", "ae", "af", "ag", "ah", "ai", "aj", "ak"};

// Entry i is "raw_" followed by entry i of kLetters, for example raw_aa beside aa at index 26.
// transactions and side_by_side_committed both take their columns from this array, which keeps
// their raw columns equal in name and order.
constexpr std::array<std::string_view, 37> kRawColumns = {
    "raw_a",  "raw_b",  "raw_c",  "raw_d",  "raw_e",  "raw_f",  "raw_g",  "raw_h",  "raw_i",  "raw_j",
    "raw_k",  "raw_l",  "raw_m",  "raw_n",  "raw_o",  "raw_p",  "raw_q",  "raw_r",  "raw_s",  "raw_t",
    "raw_u",  "raw_v",  "raw_w",  "raw_x",  "raw_y",  "raw_z",  "raw_aa", "raw_ab", "raw_ac", "raw_ad",
    "raw_ae", "raw_af", "raw_ag", "raw_ah", "raw_ai", "raw_aj", "raw_ak"};

// Each name here gets an insert, an update and a delete trigger from build_schema. Three tables
// stay out because they carry their own triggers: seal, staged_ack, which is filled only after
// sealing, and restoration_phones. A new table stays writable after the seal unless it is listed
// here or given triggers of its own.
constexpr std::array<std::string_view, 27> kFrozen = {
    "header",
    "transactions",
    "transaction_phones",
    "contact_cards",
    "card_properties",
    "card_phone_entries",
    "findings",
    "txn_summaries",
    "phone_summaries",
    "matching_per_key",
    "matching_per_key_holders",
    "matching_per_key_entries",
    "matching_per_key_additional_holders",
    "matching_mat20_transactions",
    "matching_prospective_contacts",
    "matching_mat20_accounts",
    "matching_shared_in_file_keys",
    "matching_shared_staged_vs_committed_keys",
    "matching_shared_svc_cards",
    "matching_shared_svc_contacts",
    "matching_shared_identical_content_keys",
    "matching_shared_ic_cards",
    "matching_shared_ic_contacts",
    "required_acks",
    "side_by_side_committed",
    "restoration_selection",
    "restoration_candidates",
};

// Column checks used in several tables.
std::string key_text(std::string_view c) {
  // GLOB must match the whole text, so the pattern also fixes the length at ten: a zero, a digit
  // from 1 to 9, then eight more digits. "0512345678" passes, while "0012345678" and "512345678"
  // fail.
  return std::string(c) + " GLOB '0[1-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]'";
}
std::string ten_digits(std::string_view c) {
  // Looser than key_text: the first two digits are free, so "0012345678" passes here and fails
  // there. The length is still exactly ten, because GLOB matches the whole value.
  return std::string(c) + " GLOB '[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]'";
}
// Returns the column type together with its check, so the caller adds only the name in front and a
// comma behind. Null is allowed and means no value; an empty string is refused, which leaves null
// as the one way to store absence.
std::string minor_text(std::string_view c) {
  // The cast to BLOB makes instr compare bytes. Searching as text could stop at an embedded zero
  // byte and so miss the very thing the check looks for.
  return "TEXT CHECK (" + std::string(c) + " IS NULL OR (" + std::string(c) + " <> '' AND instr(CAST(" +
         std::string(c) + " AS BLOB), X'00') = 0))";
}
// Ties a phone's state, reason and key together for the two tables that store phone entries. The
// text ends without a comma or a line break, so it has to be the last item of a CREATE TABLE and
// the caller closes the list.
std::string state_reason_checks(std::string_view key_column) {
  const std::string k(key_column);
  // The first check gives a key to state 0 and to no other state. The second gives each state its
  // own range of reasons: state 1 with reason 5 passes, state 1 with reason 6 is refused because 6
  // to 10 belong to state 2.
  return "  CHECK ((state = 0) = (" + k + " IS NOT NULL)),\n"
         "  CHECK ((state = 0 AND reason = 0) OR (state = 1 AND reason BETWEEN 1 AND 5)"
         " OR (state = 2 AND reason BETWEEN 6 AND 10) OR (state = 3 AND reason BETWEEN 11 AND 12))";
}

// The header table holds at most one row, since its primary key may only be 1. Columns that apply
// to just one source kind stay nullable or default to 0 here, and the closing table check decides
// which of them may be filled.
std::string header_table() {
  // file_name must be a bare name: both path separators are refused, the backslash written as
  // char(92) so that it needs no escaping in the C++ literal. STRICT makes the engine reject a
  // value that does not fit the declared type, so the length checks on the hashes count bytes of
  // real blobs.
  std::string s =
      "CREATE TABLE header (\n"
      "  singleton INTEGER PRIMARY KEY CHECK (singleton = 1),\n"
      "  source_kind INTEGER NOT NULL CHECK (source_kind IN (0, 1)),\n"
      "  file_name TEXT NOT NULL CHECK (file_name <> '' AND instr(file_name, '/') = 0"
      " AND instr(file_name, char(92)) = 0 AND instr(CAST(file_name AS BLOB), X'00') = 0),\n"
      "  byte_size INTEGER NOT NULL CHECK (byte_size >= 0),\n"
      "  sha256 BLOB NOT NULL CHECK (length(sha256) = 32),\n"
      "  source_identity INTEGER NOT NULL CHECK (source_identity IN (0, 1)),\n"
      "  earliest_import_id INTEGER CHECK ((source_identity = 0 AND earliest_import_id IS NULL)"
      " OR (source_identity = 1 AND earliest_import_id > 0)),\n"
      "  prior_import_count INTEGER NOT NULL DEFAULT 0 CHECK ((source_identity = 0 AND prior_import_count = 0)"
      " OR (source_identity = 1 AND prior_import_count > 0)),\n"
      "  running_rule_version TEXT NOT NULL CHECK (running_rule_version <> ''),\n"
      "  workspace_active_rule_version TEXT NOT NULL CHECK (workspace_active_rule_version <> ''),\n"
      "  running_fingerprint BLOB NOT NULL CHECK (length(running_fingerprint) = 32),\n"
      "  workspace_fingerprint BLOB NOT NULL CHECK (length(workspace_fingerprint) = 32),\n"
      "  classified_fingerprint BLOB NOT NULL CHECK (length(classified_fingerprint) = 32),\n"
      "  sealed_revision INTEGER NOT NULL CHECK (sealed_revision >= 0),\n"
      "  title TEXT,\n";
  // Adds raw_header_a to raw_header_ak. They cannot be NOT NULL, because a row of source kind 1
  // must leave all 37 empty.
  for (const auto letter : kLetters) s += "  raw_header_" + std::string(letter) + " TEXT,\n";
  s +=
      "  xlsx_application TEXT,\n"
      "  xlsx_created_raw TEXT,\n"
      "  xlsx_modified_raw TEXT,\n"
      "  hidden_data_rows INTEGER NOT NULL DEFAULT 0 CHECK (hidden_data_rows >= 0),\n"
      "  hidden_columns INTEGER NOT NULL DEFAULT 0 CHECK (hidden_columns >= 0),\n"
      "  rows_hidden_by_default INTEGER NOT NULL DEFAULT 0 CHECK (rows_hidden_by_default IN (0, 1)),\n"
      "  trailing_empty_header_cells INTEGER NOT NULL DEFAULT 0 CHECK (trailing_empty_header_cells >= 0),\n"
      "  folded_lines INTEGER NOT NULL DEFAULT 0 CHECK (folded_lines >= 0),\n"
      "  qp_soft_breaks INTEGER NOT NULL DEFAULT 0 CHECK (qp_soft_breaks >= 0),\n"
      "  backslash_continuations INTEGER NOT NULL DEFAULT 0 CHECK (backslash_continuations >= 0),\n";
  // These counters share one rule, so one template writes them. An insert may leave out those that
  // do not apply: the default 0 is also the value the closing check demands for the other source
  // kind.
  for (const auto c : {"txn_new", "txn_duplicate", "txn_infile", "txn_collision", "txn_invalid", "card_new",
                       "card_duplicate", "card_invalid", "card_empty", "empty_rows", "records_read"})
    s += "  " + std::string(c) + " INTEGER NOT NULL DEFAULT 0 CHECK (" + c + " >= 0),\n";
  // Has no default, so whoever writes the header must decide it explicitly. The trailing comma is
  // needed because the table check follows, and SQL wants all columns before the table
  // constraints.
  s += "  commit_eligible INTEGER NOT NULL CHECK (commit_eligible IN (0, 1)),\n";
  // The two shapes of a header row.
  std::string headers_present;
  // Both strings begin with " AND ", so they can only be appended after a first condition, here
  // the one on title.
  std::string headers_absent;
  // Walking kLetters again keeps the check in step with the columns created above: a letter added
  // to the array gains its column and its place in both conditions at once.
  for (const auto letter : kLetters) {
    headers_present += " AND raw_header_" + std::string(letter) + " IS NOT NULL";
    headers_absent += " AND raw_header_" + std::string(letter) + " IS NULL";
  }
  // A row of kind 0 needs a title and all 37 header texts, and its card and line-folding counters
  // must be 0. A row of kind 1 must have none of those texts, no xlsx values and zero transaction
  // counters. So kind 0 with card_new = 1 is refused, as is kind 1 with txn_new = 1. records_read
  // is in neither branch and is free for both.
  s += "  CHECK ((source_kind = 0 AND title IS NOT NULL" + headers_present +
       " AND folded_lines = 0 AND qp_soft_breaks = 0 AND backslash_continuations = 0"
       " AND card_new = 0 AND card_duplicate = 0 AND card_invalid = 0 AND card_empty = 0)"
       " OR (source_kind = 1 AND title IS NULL" +
       headers_absent +
       " AND xlsx_application IS NULL AND xlsx_created_raw IS NULL AND xlsx_modified_raw IS NULL"
       " AND hidden_data_rows = 0 AND hidden_columns = 0 AND rows_hidden_by_default = 0"
       " AND trailing_empty_header_cells = 0 AND txn_new = 0 AND txn_duplicate = 0 AND txn_infile = 0"
       " AND txn_collision = 0 AND txn_invalid = 0 AND empty_rows = 0))\n"
       ") STRICT;\n";
  // The text ends with a semicolon and a line break, as the other table texts do, so build_schema
  // can join them without adding separators.
  return s;
}

// One row per source row, numbered from 1. It keeps the raw texts beside the values read from
// them, and its table checks make the outcome decide which of the related and match columns may be
// filled.
std::string transactions_table() {
  std::string s =
      "CREATE TABLE transactions (\n"
      "  source_row INTEGER PRIMARY KEY CHECK (source_row >= 1),\n"
      "  present INTEGER NOT NULL CHECK (present IN (0, 1)),\n"
      "  hidden INTEGER NOT NULL CHECK (hidden IN (0, 1)),\n";
  // The raw columns refuse null, so a cell without text has to be stored as an empty string.
  // side_by_side_committed has the same rule for its raw columns.
  for (const auto c : kRawColumns) s += "  " + std::string(c) + " TEXT NOT NULL,\n";
  // The text timestamp and its integer sort key are set or null together, by a table check further
  // down. The integer form lets the time indexes order rows by number; both of its bounds have
  // twelve digits.
  s +=
      "  outcome INTEGER NOT NULL CHECK (outcome BETWEEN 0 AND 5),\n"
      "  related_committed_transaction_id INTEGER CHECK (related_committed_transaction_id IS NULL"
      " OR related_committed_transaction_id > 0),\n"
      "  first_staged_row INTEGER CHECK (first_staged_row IS NULL OR first_staged_row >= 1),\n"
      "  interpreted_timestamp TEXT CHECK (interpreted_timestamp IS NULL OR length(interpreted_timestamp) = 16),\n"
      "  timestamp_sort_key INTEGER CHECK (timestamp_sort_key IS NULL"
      " OR timestamp_sort_key BETWEEN 100001010000 AND 999912312359),\n"
      "  txn_type INTEGER CHECK (txn_type IS NULL OR txn_type BETWEEN 0 AND 2),\n"
      "  direction INTEGER CHECK (direction IS NULL OR direction IN (0, 1)),\n"
      "  currency_is_ils INTEGER NOT NULL DEFAULT 0 CHECK (currency_is_ils IN (0, 1)),\n";
  // minor_text gets the column name because its check must mention the column, and it supplies the
  // type as well. For fee_minor the line starts "fee_minor TEXT CHECK (fee_minor IS NULL OR". The
  // amounts are text, and the amount indexes sort them by length first.
  for (const auto c : {"amount_minor", "total_minor", "balance_before_minor", "balance_after_minor",
                       "commission_j_minor", "commission_k_minor", "commission_l_minor", "commission_m_minor",
                       "fee_minor"})
    s += "  " + std::string(c) + " " + minor_text(c) + ",\n";
  // Outcome 1 needs a committed transaction id, outcome 2 a first staged row, and the others
  // neither. Outcomes 0 to 2 must carry a match result, in which input variant 1 has a reason,
  // variant 2 a key and variant 0 neither; outcomes 3 to 5 must leave the match columns null. A
  // writer therefore has to know the outcome and the match before a row can be inserted, or insert
  // a shape that is already valid.
  s +=
      "  dup15_raw_hash BLOB NOT NULL CHECK (length(dup15_raw_hash) = 32),\n"
      "  dup15_value_hash BLOB NOT NULL CHECK (length(dup15_value_hash) = 32),\n"
      "  match_status INTEGER CHECK (match_status IS NULL OR match_status BETWEEN 0 AND 4),\n"
      "  match_conflict_state INTEGER CHECK (match_conflict_state IS NULL OR match_conflict_state BETWEEN 0 AND 3),\n"
      "  match_reason TEXT,\n"
      "  match_attributed_contact INTEGER CHECK (match_attributed_contact IS NULL OR match_attributed_contact > 0),\n"
      "  match_holder_count INTEGER CHECK (match_holder_count IS NULL OR match_holder_count >= 0),\n"
      "  match_key TEXT CHECK (match_key IS NULL OR " + ten_digits("match_key") + "),\n"
      "  match_input_variant INTEGER CHECK (match_input_variant IS NULL OR match_input_variant BETWEEN 0 AND 2),\n"
      "  match_input_reason INTEGER CHECK (match_input_reason IS NULL OR match_input_reason BETWEEN 0 AND 3),\n"
      "  match_input_key TEXT CHECK (match_input_key IS NULL OR " + ten_digits("match_input_key") + "),\n"
      "  rowgen_hash BLOB CHECK (rowgen_hash IS NULL OR length(rowgen_hash) = 32),\n"
      "  CHECK ((interpreted_timestamp IS NULL) = (timestamp_sort_key IS NULL)),\n"
      "  CHECK ((outcome IN (0, 3, 4, 5) AND related_committed_transaction_id IS NULL AND first_staged_row IS NULL)"
      " OR (outcome = 1 AND related_committed_transaction_id IS NOT NULL AND first_staged_row IS NULL)"
      " OR (outcome = 2 AND first_staged_row IS NOT NULL AND related_committed_transaction_id IS NULL)),\n"
      "  CHECK ((outcome IN (0, 1, 2) AND match_status IS NOT NULL AND match_conflict_state IS NOT NULL"
      " AND match_reason IS NOT NULL AND match_holder_count IS NOT NULL AND match_input_variant IS NOT NULL"
      " AND ((match_input_variant = 0 AND match_input_reason IS NULL AND match_input_key IS NULL)"
      " OR (match_input_variant = 1 AND match_input_reason IS NOT NULL AND match_input_key IS NULL)"
      " OR (match_input_variant = 2 AND match_input_key IS NOT NULL AND match_input_reason IS NULL)))"
      " OR (outcome IN (3, 4, 5) AND match_status IS NULL AND match_conflict_state IS NULL"
      " AND match_reason IS NULL AND match_attributed_contact IS NULL AND match_holder_count IS NULL"
      " AND match_key IS NULL AND match_input_variant IS NULL AND match_input_reason IS NULL"
      " AND match_input_key IS NULL))\n"
      ") STRICT;\n";
  return s;
}

// Creates the phones of transactions and the cards with their properties and phone entries.
// Deleting a parent row removes its children by cascade, as long as foreign key enforcement is on
// for the connection. Parents stand before the tables that refer to them.
std::string phones_and_cards_tables() {
  // linked_contact_id tests IS NOT NULL as well as > 0 because SQLite accepts a CHECK whose result
  // is null. The UNIQUE pair on card_properties is needed by card_phone_entries: a composite
  // foreign key must point at a primary or unique key. The five n_ columns are all set for a
  // property named N and all null for any other, so an N property with no prefix stores an empty
  // string.
  return "CREATE TABLE transaction_phones (\n"
         "  source_row INTEGER NOT NULL REFERENCES transactions(source_row) ON DELETE CASCADE,\n"
         "  phone_column INTEGER NOT NULL CHECK (phone_column BETWEEN 0 AND 3),\n"
         "  state INTEGER NOT NULL CHECK (state BETWEEN 0 AND 3),\n"
         "  reason INTEGER NOT NULL CHECK (reason BETWEEN 0 AND 12),\n"
         "  normalized_key TEXT CHECK (normalized_key IS NULL OR " + key_text("normalized_key") + "),\n"
         "  PRIMARY KEY (source_row, phone_column),\n" +
         state_reason_checks("normalized_key") +
         "\n) STRICT;\n"
         "CREATE TABLE contact_cards (\n"
         "  card_ordinal INTEGER PRIMARY KEY CHECK (card_ordinal > 0),\n"
         "  physical_line_start INTEGER NOT NULL CHECK (physical_line_start > 0),\n"
         "  classification INTEGER NOT NULL CHECK (classification BETWEEN 0 AND 3),\n"
         "  linked_contact_id INTEGER CHECK ((classification = 1 AND linked_contact_id IS NOT NULL"
         " AND linked_contact_id > 0) OR (classification <> 1 AND linked_contact_id IS NULL)),\n"
         "  display_name TEXT NOT NULL,\n"
         "  search_name TEXT NOT NULL,\n"
         "  dup21_hash BLOB NOT NULL CHECK (length(dup21_hash) = 32)\n"
         ") STRICT;\n"
         "CREATE TABLE card_properties (\n"
         "  property_id INTEGER PRIMARY KEY CHECK (property_id > 0),\n"
         "  card_ordinal INTEGER NOT NULL REFERENCES contact_cards(card_ordinal) ON DELETE CASCADE,\n"
         "  property_ordinal INTEGER NOT NULL CHECK (property_ordinal > 0),\n"
         "  logical_line_raw TEXT NOT NULL,\n"
         "  name_raw TEXT NOT NULL,\n"
         "  parameters_raw TEXT NOT NULL,\n"
         "  decoded_value TEXT,\n"
         "  recognized_name TEXT NOT NULL CHECK (recognized_name <> ''),\n"
         "  n_family TEXT,\n"
         "  n_given TEXT,\n"
         "  n_middle TEXT,\n"
         "  n_prefix TEXT,\n"
         "  n_suffix TEXT,\n"
         "  UNIQUE (card_ordinal, property_ordinal),\n"
         "  CHECK ((recognized_name = 'N' AND n_family IS NOT NULL AND n_given IS NOT NULL AND n_middle IS NOT NULL"
         " AND n_prefix IS NOT NULL AND n_suffix IS NOT NULL) OR (recognized_name <> 'N' AND n_family IS NULL"
         " AND n_given IS NULL AND n_middle IS NULL AND n_prefix IS NULL AND n_suffix IS NULL))\n"
         ") STRICT;\n"
         "CREATE TABLE card_phone_entries (\n"
         "  card_ordinal INTEGER NOT NULL REFERENCES contact_cards(card_ordinal) ON DELETE CASCADE,\n"
         "  property_ordinal INTEGER NOT NULL CHECK (property_ordinal > 0),\n"
         "  source_order INTEGER NOT NULL CHECK (source_order > 0),\n"
         "  raw_value TEXT NOT NULL,\n"
         "  parameters_raw TEXT NOT NULL,\n"
         "  state INTEGER NOT NULL CHECK (state BETWEEN 0 AND 3),\n"
         "  reason INTEGER NOT NULL CHECK (reason BETWEEN 0 AND 12),\n"
         "  normalized_key TEXT CHECK (normalized_key IS NULL OR " + key_text("normalized_key") + "),\n"
         "  PRIMARY KEY (card_ordinal, property_ordinal),\n"
         "  FOREIGN KEY (card_ordinal, property_ordinal) REFERENCES card_properties(card_ordinal, property_ordinal)"
         " ON DELETE CASCADE,\n" +
         state_reason_checks("normalized_key") + "\n) STRICT;\n";
}

// field_ordinal runs to 37, the number of raw columns. The summary tables store only groups that
// occurred, since their counts must be above 0; a missing row means none. A present count cannot
// exceed its group's record_count, so 6 fees among 5 records are refused. The sums are text, which
// keeps them free of the 64-bit limit of an integer column.
constexpr std::string_view kFindingsAndSummaries = R"sql(CREATE TABLE findings (
  finding_id INTEGER PRIMARY KEY CHECK (finding_id > 0),
  code TEXT NOT NULL CHECK (code <> ''),
  reason_code TEXT,
  severity INTEGER NOT NULL CHECK (severity IN (0, 1)),
  location_kind INTEGER NOT NULL CHECK (location_kind BETWEEN 0 AND 3),
  row INTEGER NOT NULL DEFAULT 0 CHECK (row >= 0),
  card_ordinal INTEGER CHECK (card_ordinal IS NULL OR card_ordinal > 0),
  property_ordinal INTEGER CHECK (property_ordinal IS NULL OR property_ordinal > 0),
  field_ordinal INTEGER CHECK (field_ordinal IS NULL OR field_ordinal BETWEEN 1 AND 37),
  related_staged_row INTEGER CHECK (related_staged_row IS NULL OR related_staged_row > 0),
  related_committed_transaction_id INTEGER CHECK (related_committed_transaction_id IS NULL OR related_committed_transaction_id > 0),
  related_contact INTEGER CHECK (related_contact IS NULL OR related_contact > 0),
  account TEXT,
  item_count INTEGER NOT NULL CHECK (item_count > 0),
  expected_minor TEXT,
  actual_minor TEXT
) STRICT;
CREATE TABLE txn_summaries (
  account TEXT NOT NULL,
  classification INTEGER NOT NULL CHECK (classification BETWEEN 0 AND 2),
  type INTEGER NOT NULL CHECK (type BETWEEN 0 AND 2),
  direction INTEGER NOT NULL CHECK (direction IN (0, 1)),
  status INTEGER NOT NULL CHECK (status BETWEEN 0 AND 4),
  conflict INTEGER NOT NULL CHECK (conflict BETWEEN 0 AND 3),
  record_count INTEGER NOT NULL CHECK (record_count > 0),
  earliest_at TEXT NOT NULL CHECK (length(earliest_at) = 16),
  latest_at TEXT NOT NULL CHECK (length(latest_at) = 16),
  amount_sum_minor TEXT NOT NULL,
  total_sum_minor TEXT NOT NULL,
  fee_sum_minor TEXT NOT NULL,
  total_present_count INTEGER NOT NULL CHECK (total_present_count BETWEEN 0 AND record_count),
  fee_present_count INTEGER NOT NULL CHECK (fee_present_count BETWEEN 0 AND record_count),
  PRIMARY KEY (account, classification, type, direction, status, conflict)
) STRICT;
CREATE TABLE phone_summaries (
  owner_kind INTEGER NOT NULL CHECK (owner_kind IN (0, 1)),
  state INTEGER NOT NULL CHECK (state BETWEEN 0 AND 3),
  reason INTEGER NOT NULL CHECK (reason BETWEEN 0 AND 12),
  entry_count INTEGER NOT NULL CHECK (entry_count > 0),
  PRIMARY KEY (owner_kind, state, reason)
) STRICT;
)sql";

// Holds the matching results per key, the transactions and accounts they affect, and the keys
// shared between cards and contacts. It mixes plain strings, where a key check is spliced in, with
// raw strings for the fixed tables; adjacent literals join, so a piece must end where the next
// statement can begin.
std::string matching_tables() {
  // In matching_per_key the six columns from decision_id to activated_at are all null or all set;
  // key_generation_id is outside that group. In matching_per_key_entries the entry kind fixes the
  // holder: kinds 0 and 2 need holder_kind 0 and ordinal 0, while kind 1 needs holder_kind 1, an
  // ordinal above 0 and entry_id equal to holder_id. Holder 7 with entry kind 1, entry 7 and
  // ordinal 3 passes; entry 8 fails.
  return "CREATE TABLE matching_per_key (\n"
         "  key TEXT PRIMARY KEY NOT NULL CHECK (" + key_text("key") + "),\n"
         "  rule_version TEXT NOT NULL CHECK (rule_version <> ''),\n"
         "  matching_fingerprint BLOB NOT NULL CHECK (length(matching_fingerprint) = 32),\n"
         "  key_generation_id INTEGER CHECK (key_generation_id IS NULL OR key_generation_id > 0),\n"
         "  decision_id INTEGER CHECK (decision_id IS NULL OR decision_id > 0),\n"
         "  event_id INTEGER CHECK (event_id IS NULL OR event_id > 0),\n"
         "  state INTEGER CHECK (state IS NULL OR state BETWEEN 0 AND 3),\n"
         "  selected_contact_ref_kind INTEGER CHECK (selected_contact_ref_kind IS NULL OR selected_contact_ref_kind IN (0, 1)),\n"
         "  selected_contact_id INTEGER CHECK (selected_contact_id IS NULL OR selected_contact_id > 0),\n"
         "  activated_at TEXT CHECK (activated_at IS NULL OR length(activated_at) = 29),\n"
         "  CHECK ((decision_id IS NULL AND event_id IS NULL AND state IS NULL AND selected_contact_ref_kind IS NULL"
         " AND selected_contact_id IS NULL AND activated_at IS NULL) OR (decision_id IS NOT NULL AND event_id IS NOT NULL"
         " AND state IS NOT NULL AND selected_contact_ref_kind IS NOT NULL AND selected_contact_id IS NOT NULL"
         " AND activated_at IS NOT NULL))\n"
         ") STRICT;\n"
         R"sql(CREATE TABLE matching_per_key_holders (
  key TEXT NOT NULL REFERENCES matching_per_key(key) ON DELETE CASCADE,
  holder_kind INTEGER NOT NULL CHECK (holder_kind IN (0, 1)),
  holder_id INTEGER NOT NULL CHECK (holder_id > 0),
  display_name TEXT NOT NULL,
  PRIMARY KEY (key, holder_kind, holder_id)
) STRICT;
CREATE TABLE matching_per_key_entries (
  key TEXT NOT NULL,
  holder_kind INTEGER NOT NULL CHECK (holder_kind IN (0, 1)),
  holder_id INTEGER NOT NULL CHECK (holder_id > 0),
  entry_kind INTEGER NOT NULL CHECK (entry_kind IN (0, 1, 2)),
  entry_id INTEGER NOT NULL CHECK (entry_id > 0),
  property_ordinal INTEGER NOT NULL DEFAULT 0 CHECK (property_ordinal >= 0),
  state INTEGER NOT NULL CHECK (state BETWEEN 0 AND 3),
  reason INTEGER NOT NULL CHECK (reason BETWEEN 0 AND 12),
  raw_value TEXT NOT NULL,
  normalized_key TEXT NOT NULL CHECK (length(normalized_key) = 10),
  CHECK ((entry_kind IN (0, 2) AND property_ordinal = 0 AND holder_kind = 0)
      OR (entry_kind = 1 AND property_ordinal > 0 AND holder_kind = 1 AND entry_id = holder_id)),
  PRIMARY KEY (key, holder_kind, holder_id, entry_kind, entry_id, property_ordinal),
  FOREIGN KEY (key, holder_kind, holder_id) REFERENCES matching_per_key_holders(key, holder_kind, holder_id) ON DELETE CASCADE
) STRICT;
CREATE TABLE matching_per_key_additional_holders (
  key TEXT NOT NULL REFERENCES matching_per_key(key) ON DELETE CASCADE,
  holder_kind INTEGER NOT NULL CHECK (holder_kind IN (0, 1)),
  holder_id INTEGER NOT NULL CHECK (holder_id > 0),
  PRIMARY KEY (key, holder_kind, holder_id)
) STRICT;
)sql"
         "CREATE TABLE matching_mat20_transactions (\n"
         "  account_id INTEGER NOT NULL CHECK (account_id > 0),\n"
         "  committed_transaction_id INTEGER NOT NULL CHECK (committed_transaction_id > 0),\n"
         "  before_status INTEGER NOT NULL CHECK (before_status BETWEEN 0 AND 4),\n"
         "  after_status INTEGER NOT NULL CHECK (after_status BETWEEN 0 AND 4),\n"
         "  before_conflict INTEGER NOT NULL CHECK (before_conflict BETWEEN 0 AND 3),\n"
         "  after_conflict INTEGER NOT NULL CHECK (after_conflict BETWEEN 0 AND 3),\n"
         "  key TEXT CHECK (key IS NULL OR " + ten_digits("key") + "),\n"
         "  before_rowgen_hash BLOB CHECK (before_rowgen_hash IS NULL OR length(before_rowgen_hash) = 32),\n"
         "  after_rowgen_hash BLOB CHECK (after_rowgen_hash IS NULL OR length(after_rowgen_hash) = 32),\n"
         "  CHECK ((before_rowgen_hash IS NULL) = (after_rowgen_hash IS NULL)),\n"
         "  PRIMARY KEY (account_id, committed_transaction_id)\n"
         ") STRICT;\n"
         R"sql(CREATE TABLE matching_prospective_contacts (
  card_ordinal INTEGER NOT NULL PRIMARY KEY CHECK (card_ordinal > 0),
  contact_id INTEGER NOT NULL CHECK (contact_id > 0)
) STRICT;
CREATE TABLE matching_mat20_accounts (
  account_id INTEGER PRIMARY KEY CHECK (account_id > 0),
  c_unmatched_to_matched INTEGER NOT NULL CHECK (c_unmatched_to_matched >= 0),
  c_unmatched_to_conflict INTEGER NOT NULL CHECK (c_unmatched_to_conflict >= 0),
  c_matched_to_conflict INTEGER NOT NULL CHECK (c_matched_to_conflict >= 0),
  c_matched_to_resolved INTEGER NOT NULL CHECK (c_matched_to_resolved >= 0),
  c_resolved_additional INTEGER NOT NULL CHECK (c_resolved_additional >= 0)
) STRICT;
CREATE TABLE matching_shared_in_file_keys (
  key TEXT NOT NULL CHECK (length(key) = 10),
  card_ordinal INTEGER NOT NULL CHECK (card_ordinal > 0),
  PRIMARY KEY (key, card_ordinal)
) STRICT;
CREATE TABLE matching_shared_staged_vs_committed_keys (
  key TEXT PRIMARY KEY NOT NULL CHECK (length(key) = 10)
) STRICT;
CREATE TABLE matching_shared_svc_cards (
  key TEXT NOT NULL REFERENCES matching_shared_staged_vs_committed_keys(key) ON DELETE CASCADE,
  card_ordinal INTEGER NOT NULL CHECK (card_ordinal > 0),
  PRIMARY KEY (key, card_ordinal)
) STRICT;
CREATE TABLE matching_shared_svc_contacts (
  key TEXT NOT NULL REFERENCES matching_shared_staged_vs_committed_keys(key) ON DELETE CASCADE,
  contact_id INTEGER NOT NULL CHECK (contact_id > 0),
  PRIMARY KEY (key, contact_id)
) STRICT;
CREATE TABLE matching_shared_identical_content_keys (
  key TEXT NOT NULL CHECK (length(key) = 10),
  group_content_hash BLOB NOT NULL CHECK (length(group_content_hash) = 32),
  lowest_card_ordinal INTEGER NOT NULL CHECK (lowest_card_ordinal > 0),
  PRIMARY KEY (key, group_content_hash, lowest_card_ordinal)
) STRICT;
CREATE TABLE matching_shared_ic_cards (
  key TEXT NOT NULL,
  group_content_hash BLOB NOT NULL,
  lowest_card_ordinal INTEGER NOT NULL,
  card_ordinal INTEGER NOT NULL CHECK (card_ordinal > 0),
  PRIMARY KEY (key, group_content_hash, lowest_card_ordinal, card_ordinal),
  FOREIGN KEY (key, group_content_hash, lowest_card_ordinal)
    REFERENCES matching_shared_identical_content_keys(key, group_content_hash, lowest_card_ordinal) ON DELETE CASCADE
) STRICT;
CREATE TABLE matching_shared_ic_contacts (
  key TEXT NOT NULL,
  group_content_hash BLOB NOT NULL,
  lowest_card_ordinal INTEGER NOT NULL,
  contact_id INTEGER NOT NULL CHECK (contact_id > 0),
  PRIMARY KEY (key, group_content_hash, lowest_card_ordinal, contact_id),
  FOREIGN KEY (key, group_content_hash, lowest_card_ordinal)
    REFERENCES matching_shared_identical_content_keys(key, group_content_hash, lowest_card_ordinal) ON DELETE CASCADE
) STRICT;
)sql";
}

// The code list is closed, so a new acknowledgement code must be added here before it can be
// stored. staged_ack refers to required_acks with RESTRICT, so a required code cannot be removed
// or renamed while it is acknowledged, given foreign key enforcement. seal holds at most one row,
// and its mere existence is what the freeze triggers test.
constexpr std::string_view kAckAndSealTables = R"sql(CREATE TABLE required_acks (
  code TEXT PRIMARY KEY NOT NULL CHECK (code IN ('DUPLICATE_SOURCE_FILE', 'NOTHING_NEW', 'IN_FILE_DUPLICATE',
    'POSSIBLE_DUPLICATE', 'IDENTICAL_CONTACT_CONTENT', 'UNEXPECTED_IDENTIFIER_SHAPE', 'SIMILAR_ACCOUNT_IDENTITIES',
    'UNRECONCILED_BALANCE', 'BALANCE_CHAIN_BREAK', 'HIDDEN_CONTENT', 'PHONE_INVALID', 'PHONE_UNSUPPORTED',
    'PHONE_AMBIGUOUS', 'SENDER_FIELDS_DIFFER', 'ZERO_AMOUNT'))
) STRICT;
CREATE TABLE seal (
  singleton INTEGER PRIMARY KEY CHECK (singleton = 1),
  sealed_at TEXT NOT NULL CHECK (length(sealed_at) = 29),
  confirmation_token BLOB NOT NULL UNIQUE CHECK (length(confirmation_token) = 32),
  core_digest BLOB NOT NULL CHECK (length(core_digest) = 32),
  final_digest BLOB NOT NULL CHECK (length(final_digest) = 32)
) STRICT;
CREATE TABLE staged_ack (
  code TEXT PRIMARY KEY NOT NULL REFERENCES required_acks(code) ON DELETE RESTRICT ON UPDATE RESTRICT,
  acknowledged_at TEXT NOT NULL CHECK (length(acknowledged_at) = 29)
) STRICT;
)sql";

// Pairs a staged row with the raw texts of one committed transaction. The staged row is the
// primary key, so it can have at most one such partner, and it goes away with its row in
// transactions.
std::string side_by_side_table() {
  std::string s =
      "CREATE TABLE side_by_side_committed (\n"
      "  source_row INTEGER PRIMARY KEY REFERENCES transactions(source_row) ON DELETE CASCADE,\n"
      "  committed_transaction_id INTEGER NOT NULL CHECK (committed_transaction_id > 0),\n";
  // The raw columns come last and no table constraint follows, so the final one, raw_ak, must not
  // be followed by a comma; SQL would reject the statement. That is why this loop counts by index.
  for (std::size_t i = 0; i < kRawColumns.size(); ++i)
    s += "  " + std::string(kRawColumns[i]) + " TEXT NOT NULL" + (i + 1 < kRawColumns.size() ? ",\n" : "\n");
  s += ") STRICT;\n";
  return s;
}

// Policy 0 means no import id and no candidates; the others need an id and 1 to 1048576
// candidates, with policy 1 capped at 50000, so 60000 passes under policy 2 only.
// restoration_phones has its own freeze triggers with another message. Listing it in kFrozen as
// well would create freeze_restoration_phones_insert twice and make the schema fail. Its partial
// index serves only queries limited to state 'Valid'.
constexpr std::string_view kRestorationTables = R"sql(CREATE TABLE restoration_selection (
  singleton INTEGER PRIMARY KEY CHECK (singleton = 1),
  policy INTEGER NOT NULL CHECK (policy IN (0, 1, 2)),
  earliest_import_id INTEGER CHECK ((policy = 0 AND earliest_import_id IS NULL)
    OR (policy <> 0 AND earliest_import_id IS NOT NULL AND earliest_import_id > 0)),
  candidate_count INTEGER NOT NULL CHECK ((policy = 0 AND candidate_count = 0)
    OR (policy <> 0 AND candidate_count BETWEEN 1 AND 1048576)),
  candidate_digest BLOB NOT NULL CHECK (length(candidate_digest) = 32),
  CHECK (policy <> 1 OR candidate_count <= 50000)
) STRICT;
CREATE TABLE restoration_candidates (
  contact_id INTEGER PRIMARY KEY CHECK (contact_id > 0),
  head_event_id INTEGER NOT NULL CHECK (head_event_id > 0),
  last_state_witness BLOB NOT NULL CHECK (length(last_state_witness) = 32)
) STRICT;
CREATE TABLE restoration_phones (
  contact_id INTEGER NOT NULL REFERENCES restoration_candidates(contact_id),
  entry_kind TEXT NOT NULL CHECK (entry_kind IN ('Imported', 'App')),
  entry_id INTEGER NOT NULL CHECK (entry_id > 0),
  ordinal INTEGER NOT NULL CHECK (ordinal BETWEEN 1 AND 5000),
  raw_value TEXT NOT NULL,
  state TEXT NOT NULL,
  reason TEXT NOT NULL,
  normalized_key TEXT,
  revision INTEGER NOT NULL CHECK (revision > 0),
  PRIMARY KEY (contact_id, entry_kind, entry_id)
) STRICT;
CREATE INDEX ix_restoration_phone_key ON restoration_phones(normalized_key, contact_id) WHERE state = 'Valid';
CREATE TRIGGER freeze_restoration_phones_insert BEFORE INSERT ON restoration_phones
  WHEN EXISTS (SELECT 1 FROM seal) BEGIN SELECT RAISE(ABORT, 'SEALED_SNAPSHOT'); END;
CREATE TRIGGER freeze_restoration_phones_update BEFORE UPDATE ON restoration_phones
  WHEN EXISTS (SELECT 1 FROM seal) BEGIN SELECT RAISE(ABORT, 'SEALED_SNAPSHOT'); END;
CREATE TRIGGER freeze_restoration_phones_delete BEFORE DELETE ON restoration_phones
  WHEN EXISTS (SELECT 1 FROM seal) BEGIN SELECT RAISE(ABORT, 'SEALED_SNAPSHOT'); END;
)sql";

// indexes_on parses this text, so keep its form: "CREATE INDEX " in front, the table name directly
// before the bracket, and a semicolon only at the end of a statement. The amount indexes put
// length first so that digit strings without leading zeros sort as numbers: '99' before '100',
// which plain text order reverses. In ix_findings_canonical, null ordinals become 0, a value the
// table refuses for them, and finding_id settles ties.
constexpr std::string_view kIndexes = R"sql(CREATE INDEX ix_tx_group_raw_a ON transactions(raw_a, source_row);
CREATE INDEX ix_tx_dup15_raw ON transactions(dup15_raw_hash, source_row);
CREATE INDEX ix_tx_dup15_val ON transactions(dup15_value_hash, source_row);
CREATE INDEX ix_cards_dup21 ON contact_cards(dup21_hash, card_ordinal);
CREATE INDEX ix_tx_chain_ord03 ON transactions(raw_d, timestamp_sort_key, raw_a, source_row);
CREATE INDEX ix_tx_time ON transactions(timestamp_sort_key, raw_a, source_row);
CREATE INDEX ix_tx_account_time ON transactions(raw_d, timestamp_sort_key, raw_a, source_row);
CREATE INDEX ix_tx_amount ON transactions(length(amount_minor), amount_minor, timestamp_sort_key, source_row);
CREATE INDEX ix_tx_account_amount ON transactions(raw_d, length(amount_minor), amount_minor, timestamp_sort_key, source_row);
CREATE INDEX ix_tx_outcome ON transactions(outcome, source_row);
CREATE INDEX ix_cards_search ON contact_cards(search_name, card_ordinal);
CREATE INDEX ix_cards_display ON contact_cards(display_name, card_ordinal);
CREATE INDEX ix_cards_classification ON contact_cards(classification, card_ordinal);
CREATE INDEX ix_findings_canonical ON findings(location_kind, row, ifnull(card_ordinal, 0),
  ifnull(property_ordinal, 0), ifnull(field_ordinal, 0), code, (reason_code IS NOT NULL), reason_code,
  (related_staged_row IS NOT NULL), related_staged_row, (related_committed_transaction_id IS NOT NULL),
  related_committed_transaction_id, (related_contact IS NOT NULL), related_contact, (account IS NOT NULL),
  account, severity, item_count, (expected_minor IS NOT NULL), expected_minor, (actual_minor IS NOT NULL),
  actual_minor, finding_id);
CREATE INDEX ix_findings_severity_code ON findings(severity, code, finding_id);
CREATE INDEX ix_findings_row ON findings(row, finding_id) WHERE row > 0;
CREATE INDEX ix_findings_card ON findings(card_ordinal, finding_id) WHERE card_ordinal IS NOT NULL;
)sql";

// An UPDATE or DELETE on seal aborts without condition. The insert guard tests for the seal first,
// so an unrequired code sent before sealing reports ACK_BEFORE_SEAL and not ACK_NOT_REQUIRED. An
// acknowledgement cannot be edited once stored.
constexpr std::string_view kAckTriggers = R"sql(CREATE TRIGGER freeze_seal_update BEFORE UPDATE ON seal
  BEGIN SELECT RAISE(ABORT, 'SEAL_IMMUTABLE'); END;
CREATE TRIGGER freeze_seal_delete BEFORE DELETE ON seal
  BEGIN SELECT RAISE(ABORT, 'SEAL_IMMUTABLE'); END;
CREATE TRIGGER staged_ack_insert_guard BEFORE INSERT ON staged_ack
  BEGIN
    SELECT RAISE(ABORT, 'ACK_BEFORE_SEAL') WHERE NOT EXISTS (SELECT 1 FROM seal WHERE singleton = 1);
    SELECT RAISE(ABORT, 'ACK_NOT_REQUIRED') WHERE NEW.code NOT IN (SELECT code FROM required_acks);
  END;
CREATE TRIGGER staged_ack_no_update BEFORE UPDATE ON staged_ack
  BEGIN SELECT RAISE(ABORT, 'ACK_IMMUTABLE'); END;
)sql";

// Joins the pieces in an order the engine can execute from top to bottom. CREATE INDEX and CREATE
// TRIGGER both fail when their table does not exist yet, so tables come first.
std::string build_schema() {
  std::string s;
  // Takes room for 64 KiB at once to spare repeated growth while the pieces are appended. It is no
  // limit; a longer schema still fits.
  s.reserve(64 * 1024);
  s += header_table();
  s += transactions_table();
  s += phones_and_cards_tables();
  s += kFindingsAndSummaries;
  s += matching_tables();
  s += kAckAndSealTables;
  s += side_by_side_table();
  // This piece brings an index and three triggers of its own besides its tables. They name only
  // restoration_phones, created just before them in the same text, and seal, created two pieces
  // earlier.
  s += kRestorationTables;
  s += kIndexes;
  // The generated triggers do nothing until the seal row exists, so creating them with the schema
  // does not hinder loading.
  for (const auto table : kFrozen) {
    for (const auto event : {FreezeEvent::Insert, FreezeEvent::Update, FreezeEvent::Delete})
      s += freeze_trigger_sql(table, event);
  }
  // Comes after kAckAndSealTables, which creates the two tables these triggers are attached to.
  s += kAckTriggers;
  return s;
}

}  // namespace

const std::string& scratch_database_schema_sql() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. C++ makes the initialisation of a local static happen once even when threads call this
  // together.
  static const std::string schema = build_schema();
  return schema;
}

// Gives the name by which a freeze trigger is created, for example freeze_header_update for header
// and Update. The names must be unique in the database: calling it for seal with Update gives
// freeze_seal_update, which kAckTriggers already uses.
std::string freeze_trigger_name(std::string_view table, FreezeEvent event) {
  // Delete is the fallback branch, as it is for the verb in freeze_trigger_sql. A new event would
  // have to be added in both places, or it would be treated as a delete.
  const std::string_view suffix = event == FreezeEvent::Insert   ? "_insert"
                                  : event == FreezeEvent::Update ? "_update"
                                                                 : "_delete";
  return "freeze_" + std::string(table) + std::string(suffix);
}

// Produces one complete CREATE TRIGGER statement. The table name is inserted without quotes, so it
// must be a plain SQL identifier like those in kFrozen.
std::string freeze_trigger_sql(std::string_view table, FreezeEvent event) {
  const std::string_view verb = event == FreezeEvent::Insert   ? "INSERT"
                                : event == FreezeEvent::Update ? "UPDATE"
                                                               : "DELETE";
  // The trigger runs before each affected row is changed, and its condition is looked up at that
  // moment, so it takes effect as soon as the seal row is inserted. ABORT undoes the whole failing
  // statement but leaves an open transaction open, so the caller must still decide whether to roll
  // back. A statement that touches no row raises nothing.
  return "CREATE TRIGGER " + freeze_trigger_name(table, event) + " BEFORE " + std::string(verb) + " ON " +
         std::string(table) +
         "\n  WHEN EXISTS (SELECT 1 FROM seal WHERE singleton = 1)"
         " BEGIN SELECT RAISE(ABORT, 'FROZEN_AFTER_SEAL'); END;\n";
}

// The spans from this and the next two functions point at constant arrays, so callers may keep
// them for the life of the program.
std::span<const std::string_view> frozen_scratch_tables() { return kFrozen; }
std::span<const std::string_view> raw_column_names() { return kRawColumns; }
std::span<const std::string_view> column_letters() { return kLetters; }

namespace {

// The indexes of the schema text on `table`, in schema order.
std::vector<IndexDefinition> indexes_on(std::string_view table) {
  std::vector<IndexDefinition> out;
  // The trailing space is part of the match. A statement that starts with "CREATE UNIQUE INDEX"
  // would be skipped, not listed.
  constexpr std::string_view kCreate = "CREATE INDEX ";
  // Including the opening bracket makes the match exact: " ON transactions(" does not fit a table
  // whose name merely begins with transactions.
  const std::string on_table = " ON " + std::string(table) + "(";
  // A view over the constant text, so the pieces cut from it below stay valid after this function
  // returns.
  std::string_view rest = kIndexes;
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    // After the last statement only a line break is left, with no semicolon in it; without this
    // exit the loop would never empty the rest.
    if (end == std::string_view::npos) break;
    // Keeps the semicolon, so each listed statement can be executed as it stands.
    std::string_view statement = rest.substr(0, end + 1);
    // Advances before any of the checks below, so that continue always moves on to the next
    // statement.
    rest.remove_prefix(end + 1);
    while (!statement.empty() && (statement.front() == '\n' || statement.front() == ' ')) statement.remove_prefix(1);
    if (!statement.starts_with(kCreate)) continue;
    // The first " ON " is the one after the index name, since a name without spaces cannot contain
    // it.
    const std::size_t on = statement.find(" ON ");
    // Compares at the position just found, so a table name appearing later in the statement cannot
    // produce a match.
    if (on == std::string_view::npos || !statement.substr(on).starts_with(on_table)) continue;
    // The name lies between the prefix and " ON ". For ix_tx_time the prefix is 13 characters long
    // and " ON " starts at 23, which gives the 10 characters of the name. The statement is passed
    // on whole.
    out.push_back({statement.substr(kCreate.size(), on - kCreate.size()), statement});
  }
  return out;
}

}  // namespace

// Returns the nine indexes on transactions, in the order kIndexes lists them. The list is parsed
// once, on the first call, and lives in a static so that the span does not outlast its storage;
// the two functions below work the same way.
std::span<const IndexDefinition> transactions_indexes() {
  static const std::vector<IndexDefinition> indexes = indexes_on("transactions");
  return indexes;
}

// Lists the four indexes on contact_cards. They are scattered through kIndexes, so the result
// depends on the table name in each statement and not on where it stands.
std::span<const IndexDefinition> contact_cards_indexes() {
  static const std::vector<IndexDefinition> indexes = indexes_on("contact_cards");
  return indexes;
}

// Lists the four indexes on findings. Two of them are partial, and their WHERE clause is part of
// the statement returned, so creating an index from this list gives the same index as the schema
// does.
std::span<const IndexDefinition> findings_indexes() {
  static const std::vector<IndexDefinition> indexes = indexes_on("findings");
  return indexes;
}

}  // namespace tovren::staging
