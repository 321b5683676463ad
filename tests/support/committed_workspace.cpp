// The bodies of the committed-workspace fixture and of its helpers
// (committed_workspace.h), compiled once for every test program that uses
// them.
#include "committed_workspace.h"

#include <algorithm>
#include <cctype>
#include <expected>
#include <utility>

#include "app/leased_read.h"
#include "app/security_backend.h"
#include "application/workspace/lifecycle/session_write_admission.h"
#include "application/workspace/lifecycle/unlock.h"
#include "application/workspace/lifecycle/workspace_creation.h"
#include "base/hex.h"
#include "base/sqlite_query.h"
#include "domain/interpretation/statement_row.h"
#include "domain/phone_rules.h"
#include "domain/rule_set.h"
#include "domain/staging/dup15_digest.h"
#include "domain/staging/dup21_content.h"
#include "infrastructure/keys/recovery_key.h"
#include "infrastructure/workspace_files/write_transaction.h"
#include "statement_import_summaries.h"

namespace tovren::testing {
namespace {

// The evaluation row of a contact-change batch evaluated as a correction
// under the rule set whose fingerprint is `fingerprint_sql`.
std::string contact_correction_evaluation_sql(const std::string& batch, std::string_view fingerprint_sql) {
  // The fingerprint is pasted in unquoted, twice, so callers must pass a SQL expression such as
  // kRunningFingerprintSql and not a plain value. Both callers add this row before the batch's own
  // contact_change_batch row, within the same write.
  return "INSERT INTO contact_change_evaluation VALUES(" + batch +
         ",'ContactCorrection',NULL,'v2-reviewed','v2-reviewed'," + std::string(fingerprint_sql) + "," +
         std::string(fingerprint_sql) +
         ",'2024-03-06T09:00:00.000+02:00','2024-03-06T09:00:01.000+02:00',0,0);";
}

}  // namespace

// A row that commits without a phone: its type is not "Pay to merchant", so commit_statement gives
// it a 'NotApplicable' match result. Cells not set here stay empty, and minor_sql turns the empty
// amounts among them into NULL. The figures agree with each other (100.00 + 20.00 = 120.00); a
// test that changes one should change the others too.
StatementRaw plain_statement_raw(std::string number, std::string account) {
  StatementRaw raw{};
  raw[0] = std::move(number);
  raw[1] = "05/03/2024 09:07";
  raw[2] = "Administration";
  raw[3] = std::move(account);
  raw[4] = "20.00";
  raw[5] = "20.00";
  raw[6] = "ILS";
  raw[7] = "100.00";
  raw[8] = "120.00";
  raw[33] = kCreditText;
  return raw;
}

// Turns a decimal cell into a quoted count of hundredths by moving digits, with no floating point.
// "12.5" becomes '1250', "20" becomes '2000', "0.05" becomes '5' and an empty cell becomes NULL.
// Nothing is validated or rounded: a cell with a dot must have one or two digits after it, since a
// third would simply be kept as another digit.
std::string minor_sql(std::string_view cell) {
  if (cell.empty()) return "NULL";
  std::string digits;
  const std::size_t dot = cell.find('.');
  if (dot == std::string_view::npos) {
    digits = std::string(cell) + "00";
  } else {
    digits = std::string(cell.substr(0, dot)) + std::string(cell.substr(dot + 1));
    if (cell.size() - dot - 1 == 1) digits += '0';
  }
  // Leading zeros go, so "0.05" is '5' and not '005'. A cell of zeros has no other digit to start
  // from and becomes a single '0' instead of an empty string.
  const std::size_t first = digits.find_first_not_of('0');
  return "'" + (first == std::string::npos ? std::string("0") : digits.substr(first)) + "'";
}

// Doubles each apostrophe, so O'Brien is written 'O''Brien'. The statements here are joined text
// without bound parameters, so a free text value that skips this function could end its literal
// early and break the whole batch.
std::string sql_quote(std::string_view text) {
  std::string out = "'";
  for (const char ch : text) {
    if (ch == '\'') out += '\'';
    out += ch;
  }
  return out + "'";
}

// The raw line is put together first, because the record's initializers then move the parts away.
// They run left to right, so the name is copied for its first use and moved for its last. Name
// "TEL", value "050" and parameters "TYPE=CELL" give the line "TEL;TYPE=CELL:050"; without
// parameters there is no semicolon.
CardPropertyRecord simple_property(std::string name, std::string value, std::string parameters) {
  const std::string line = parameters.empty() ? name + ":" + value : name + ";" + parameters + ":" + value;
  return CardPropertyRecord{line, name, std::move(parameters), std::move(value), std::move(name), std::nullopt};
}

// Hashes the recognized names, decoded values and parameters in card order. The raw line, the raw
// name and the separate name components are left out, so cards that differ just in those get the
// same hash. commit_contact_file falls back on this when a card brings no hash of its own.
Sha256Digest card_content_hash(const std::vector<CardPropertyRecord>& properties) {
  domain::staging::Dup21Content content;
  for (const CardPropertyRecord& p : properties) {
    content.add_property(p.recognized_name, std::string_view(p.decoded_value), p.parameters_raw);
  }
  return domain::staging::dup21_hash(content.encode());
}

// Makes up a file identity without a file: the digest is the seed byte repeated. Seed and size
// together decide whether two commits share a source, so the same pair used twice meets the
// existing source row, while another size with the same seed counts as a new file.
SourceFile source_file(std::uint8_t seed, std::uint64_t byte_size) {
  SourceFile s;
  s.sha256.fill(seed);
  s.byte_size = byte_size;
  return s;
}

// Constructor and destructor are defined here, where app::SecurityBackend is a complete type,
// which deleting the backend held by backend_ requires.
CommittedWorkspaceFixture::CommittedWorkspaceFixture() = default;
CommittedWorkspaceFixture::~CommittedWorkspaceFixture() = default;

// Gives the test its own copy of the template workspace and unlocks it, so what a test writes
// stays in its own folder. The order matters: the backend needs the controller, the ticket can be
// captured once the session is unlocked, and adopt_workspace_ids reads through that ticket. A
// failed unlock leaves at once, before there is a ticket or any adopted id.
void CommittedWorkspaceFixture::SetUp() {
  std::filesystem::copy(template_appdata(), temp_.path() / "appdata", std::filesystem::copy_options::recursive);
  root_ = temp_.path() / "appdata";
  controller_ = app::SessionController::create();
  // The path must match the one create_locked_workspace built under the template's root, since the
  // folder was copied whole.
  backend_ =
      std::make_unique<app::SecurityBackend>(root_ / "Tovren" / "workspace" / "workspace.db", controller_, false);
  env_ = environment_for(root_);
  auto unlocked = keys::unlock_with_password(*backend_, password_bytes(kPassword), env_);
  ASSERT_TRUE(unlocked.has_value()) << "the workspace did not unlock";
  ticket_ = controller_->capture().value();
  adopt_workspace_ids();
}

// The first call in the process also builds the template, so that test pays for the workspace
// creation and later ones just copy the result.
std::filesystem::path CommittedWorkspaceFixture::template_appdata() const {
  return workspace_template().path() / "appdata";
}

// A test may have closed the session itself. If begin_close then gives no guard there is nothing
// to commit, and the results are dropped so that teardown adds no failure of its own.
void CommittedWorkspaceFixture::TearDown() {
  if (auto guard = controller_->begin_close()) (void)guard->commit();
}

// Ends the session in the middle of a test while the files stay in place. ticket_ still holds the
// ticket of the closed session, so call reopen_session before using read_workspace, write or the
// helpers built on them.
void CommittedWorkspaceFixture::close_session() {
  if (auto guard = controller_->begin_close()) (void)guard->commit();
}

// Unlocks the same folder with a fresh controller and backend, as a new start of the program
// would, and replaces ticket_. The id counters and maps are kept, not read again: they continue
// from this fixture's own writes and do not notice rows that other code added meanwhile. It
// answers false instead of asserting, so the caller must check it.
bool CommittedWorkspaceFixture::reopen_session() {
  controller_ = app::SessionController::create();
  backend_ =
      std::make_unique<app::SecurityBackend>(root_ / "Tovren" / "workspace" / "workspace.db", controller_, false);
  if (!keys::unlock_with_password(*backend_, password_bytes(kPassword), env_)) return false;
  auto captured = controller_->capture();
  if (!captured) return false;
  ticket_ = *captured;
  return true;
}

// The connection belongs to the snapshot, so the body must not keep it after it returns. The body
// answers nothing and reports its own failures through assertions; the error checked below is that
// of the leased read itself. That assertion leaves this helper but not the calling test.
void CommittedWorkspaceFixture::read_workspace(const std::function<void(sqlite::Connection&)>& body) {
  auto done = app::run_leased_read(ticket_, "INTERNAL_ERROR", [&](database::ReadSnapshot& snapshot) {
    body(snapshot.connection());
    return std::expected<void, std::string>();
  });
  ASSERT_TRUE(done.has_value()) << done.error();
}

// Answers 0 in two cases: the query gave no value, which passes quietly, or it failed, which also
// records a test failure. The counters of an empty table start at 1, so 0 can be told apart from
// an id handed out here.
std::int64_t CommittedWorkspaceFixture::id_of(const std::string& sql) {
  std::int64_t id = 0;
  read_workspace([&](sqlite::Connection& c) {
    auto value = sqlite::query_int64(c, sql);
    ASSERT_TRUE(value.has_value()) << sql;
    id = value->value_or(0);
  });
  return id;
}

// Runs the whole text in one write transaction, so the rows of a simulated commit land together or
// not at all. Helpers draw their ids and update their maps around this call without seeing its
// outcome: a failed write marks the test as failed, but the helper still returns and its counters
// stay advanced.
void CommittedWorkspaceFixture::write(const std::string& sql) {
  keys::SessionWriteAdmission admission(ticket_);
  std::string message;
  auto written =
      r5::r5_write_transaction(admission, r5::WriteSite::W01, [&](sqlite::Connection& c) -> std::expected<int, int> {
        auto done = c.exec(sql);
        // The transaction's error type is a bare int, so SQLite's message is carried out through
        // the captured string for the assertion to print.
        if (!done) {
          message = done.error().message;
          return std::unexpected(1);
        }
        return 0;
      });
  ASSERT_TRUE(written.committed()) << message << "\n" << sql.substr(0, 400);
}

// Appends an INSERT to `sql` just for a source not seen before, and answers the source id to store
// with the import. A new source takes the id of its import: if import 5 brings a new file its
// source is 5, and import 6 of the same file gets 5 again with nothing appended. `kind` has no
// effect for a known source.
std::int64_t CommittedWorkspaceFixture::source_row(const SourceFile& source, std::int64_t import_id,
                                                   std::string_view kind, std::string& sql) {
  // A source committed before keeps its source row (and first import).
  const std::string source_key = hex_lower(source.sha256) + ":" + std::to_string(source.byte_size);
  auto seen = sources_.find(source_key);
  if (seen == sources_.end()) {
    seen = sources_.emplace(source_key, import_id).first;
    const std::string id = std::to_string(import_id);
    sql += "INSERT INTO source_file VALUES(" + id + ",x'" + hex_lower(source.sha256) + "'," +
           std::to_string(source.byte_size) + ",'" + std::string(kind) + "'," + id + ");";
  }
  return seen->second;
}

// Writes the rows as one finished import, with no preview and no duplicate check: each is stored
// as 'New', even if its number was committed before. `rows` must not be empty, and all of them go
// to the account in the first row's cell 3, whatever the others hold there. Rows that name the
// import precede its committed_import row, and all of it runs in one transaction.
std::int64_t CommittedWorkspaceFixture::commit_statement(const std::vector<StatementRaw>& rows,
                                                         const SourceFile& source) {
  const std::int64_t import_id = next_import_id_++;
  const std::string id = std::to_string(import_id);
  const std::string& account = rows.at(0)[3];
  std::string sql;
  const std::string source_id = std::to_string(source_row(source, import_id, "TransactionsXlsx", sql));
  auto known = accounts_.find(account);
  if (known == accounts_.end()) {
    known = accounts_.emplace(account, next_account_id_++).first;
    sql += "INSERT INTO account VALUES(" + std::to_string(known->second) + "," + sql_quote(account) + "," + id + ");";
  }
  const std::string account_id = std::to_string(known->second);
  // Every key a "Pay to merchant" row matches gets a fresh generation (its
  // holders the contacts that retain a Valid phone of it, carrying the
  // key's current resolution event), so the match results written below
  // are current.
  std::set<std::string> matched_keys;
  // The set gives a key shared by several rows one generation. With one per row, results written
  // for earlier rows would point at a generation that was already replaced. These statements also
  // have to precede the rows, because matched_phone_sql reads the key's current generation and
  // holders at the moment its insert runs.
  for (const StatementRaw& raw : rows) {
    if (raw[2] != "Pay to merchant" || raw[14].empty()) continue;
    if (auto key = domain::built_in_rule_set().evaluate_phone(raw[14]).key) matched_keys.insert(key->to_string());
  }
  for (const std::string& key : matched_keys) {
    sql += key_generation_sql(key, std::nullopt, kRunningFingerprintSql, "v2-reviewed", true);
  }
  int record = 3;
  for (const StatementRaw& raw : rows) {
    // The hashes come from the program's own domain functions over all the cells, so a stored row
    // compares equal to the same row hashed elsewhere by those functions. Fixed bytes would not
    // allow that.
    domain::interpretation::StatementRow hashed;
    for (std::size_t c = 0; c < raw.size(); ++c) hashed.cells[c] = raw[c];
    const std::string raw_hash = "x'" + hex_lower(domain::staging::dup15_raw_hash(hashed)) + "'";
    const std::string value_hash = "x'" + hex_lower(domain::staging::dup15_value_hash(hashed)) + "'";
    // The transaction names its introducing occurrence and the occurrence names its transaction,
    // so both ids are drawn before either row is written.
    const std::string tid = std::to_string(next_transaction_id_++);
    const std::string oid = std::to_string(next_occurrence_id_++);
    // Rearranges a day-first cell: "05/03/2024 09:07" becomes "2024-03-05 09:07". The positions
    // are fixed, so day and month need two digits each; a cell shorter than eleven characters
    // makes substr throw.
    const std::string at =
        raw[1].substr(6, 4) + "-" + raw[1].substr(3, 2) + "-" + raw[1].substr(0, 2) + " " + raw[1].substr(11, 5);
    sql +=
        "INSERT INTO business_transaction (transaction_id, transaction_number, account_id, "
        "introduced_import_id, introducing_occurrence_id, interpreted_at, transaction_type, direction, currency, "
        "amount_minor, total_minor, balance_before_minor, balance_after_minor, commission_j_minor, "
        "commission_k_minor, commission_l_minor, commission_m_minor, fee_minor, interpretation_rule_version, "
        "other_fields_raw_hash, other_fields_value_hash) VALUES(" +
        tid + "," + sql_quote(raw[0]) + "," + account_id + "," + id + "," + oid + ",'" + at + "'," +
        sql_quote(raw[2]) + "," + sql_quote(raw[33]) + "," + sql_quote(raw[6]) + "," + minor_sql(raw[4]) + "," +
        minor_sql(raw[5]) + "," + minor_sql(raw[7]) + "," + minor_sql(raw[8]) + "," + minor_sql(raw[9]) + "," +
        minor_sql(raw[10]) + "," + minor_sql(raw[11]) + "," + minor_sql(raw[12]) + "," + minor_sql(raw[28]) +
        ",'v2-reviewed'," + raw_hash + "," + value_hash + ");";
    sql += "INSERT INTO transaction_occurrence VALUES(" + oid + "," + id + "," + std::to_string(record++) + "," +
           tid + ",'New'";
    for (const std::string& cell : raw) sql += "," + sql_quote(cell);
    sql += ");";
    // Three outcomes follow. "Pay to merchant" with a phone in cell 14 is left to
    // matched_phone_sql; the same type without a phone is 'NotMatchable' with reason 'NoPhone' on
    // field 'O'; any other type is 'NotApplicable' with no field, even if cell 14 is filled.
    const bool matchable = raw[2] == "Pay to merchant";
    if (matchable && !raw[14].empty()) {
      sql += matched_phone_sql(id, tid, raw[14]);
      continue;
    }
    sql +=
        "INSERT INTO match_result (transaction_id, matching_field, phone_id, phone_revision, normalized_key, "
        "key_generation_id, matching_fingerprint, input_fingerprint, rule_version, status, conflict_state, "
        "reason, attributed_contact_id, holder_count, explicitly_stale, evaluated_at) VALUES(" +
        tid + (matchable ? ",'O'" : ",NULL") +
        ",NULL,NULL,NULL,NULL,(SELECT matching_fingerprint FROM rule_set WHERE rule_version='v2-reviewed'),"
        "zeroblob(32),'v2-reviewed'," +
        (matchable ? "'NotMatchable',NULL,'NoPhone'" : "'NotApplicable',NULL,'TypeHasNoMatchingField'") +
        ",NULL,0,0,'2024-03-05T10:00:00.000+02:00');";
  }
  sql += statement_import_summaries_sql(id);
  const std::string committed_at = "'2024-03-05T10:00:00.000+02:00'";
  // An activation is written just when the account changes, and it names the one before by
  // subtracting 1, which relies on activation ids without gaps. Importing accounts A, A, B, A
  // writes three: 1 'FirstImport' with no predecessor, 2 'Replacement' after 1, and 3
  // 'Replacement' after 2.
  if (head_account_ != known->second) {
    const std::int64_t activation = next_activation_id_++;
    sql += "INSERT INTO account_activation VALUES(" + std::to_string(activation) + "," + account_id + "," +
           (activation == 1 ? std::string("NULL,'FirstImport'") : std::to_string(activation - 1) + ",'Replacement'") +
           "," + id + "," + committed_at + ");";
    head_account_ = known->second;
  }
  sql +=
      "INSERT INTO committed_import (import_id, confirmation_token, source_id, source_kind, filename, started_at, "
      "previewed_at, committed_at, rule_version, sealed_revision, raw_title, records_read, new_transactions, "
      "new_contacts, duplicate_records, in_file_duplicates, empty_rows, empty_cards, "
      "ignored_trailing_header_cells, hidden_rows, hidden_columns) VALUES(" +
      id + ",randomblob(32)," + source_id +
      ",'TransactionsXlsx','statement.xlsx','2024-03-05T09:59:00.000+02:00','2024-03-05T09:59:30.000+02:00'," +
      committed_at + ",'v2-reviewed',0,'Transactions'," + std::to_string(rows.size()) + "," +
      std::to_string(rows.size()) + ",0,0,0,0,0,0,0,0);";
  // Imports and contact changes made here move the revision on by one in the same transaction as
  // their rows, so nobody can read the new rows under the old revision.
  sql += "UPDATE workspace_state SET preview_revision = preview_revision + 1 WHERE singleton = 1;";
  write(sql);
  return import_id;
}

// An unknown number answers 0 through id_of and does not fail the test at this point.
std::int64_t CommittedWorkspaceFixture::transaction_id_of(std::string_view number) {
  return id_of("SELECT transaction_id FROM business_transaction WHERE transaction_number=" + sql_quote(number));
}

// Searches the name stored when the contact was created. change_contact records a new name in its
// event and does not touch this column, so a renamed contact is still found by its first name.
std::int64_t CommittedWorkspaceFixture::contact_id_of(std::string_view display_name) {
  return id_of("SELECT contact_id FROM contact WHERE display_name=" + sql_quote(display_name));
}

// Adds one review event that copies the transaction's match result as it stands. The revision is
// raised first, so applied_revision holds the new value. The request id is the event id padded to
// 32 characters: event 7 gives 31 zeros and a 7. Any kind other than "Approved" is stored with the
// reason 'ManualRevocation'. The transaction must have a match result, as the SELECT yields no
// event without one.
void CommittedWorkspaceFixture::review_instant_sale(std::string_view number, std::string_view kind) {
  const std::string tid = std::to_string(transaction_id_of(number));
  const std::string event = "(SELECT coalesce(max(event_id),0)+1 FROM instant_sale_review_event)";
  write("UPDATE workspace_state SET preview_revision=preview_revision+1 WHERE singleton=1;"
        "INSERT INTO instant_sale_review_event(event_id,transaction_id,previous_event_id,kind,reason,request_id,"
        "decided_at,applied_revision,underlying_status,underlying_conflict_state,underlying_reason,phone_key,"
        "rule_version) SELECT " + event + "," + tid +
        ",(SELECT max(event_id) FROM instant_sale_review_event WHERE transaction_id=" + tid + ")," +
        sql_quote(kind) + "," + (kind == "Approved" ? "'ManualApproval'" : "'ManualRevocation'") +
        ",substr('00000000000000000000000000000000'||" + event + ",-32),'2024-03-07T10:00:00.000+02:00',"
        "(SELECT preview_revision FROM workspace_state),m.status,m.conflict_state,m.reason,m.normalized_key,"
        "m.rule_version FROM match_result m WHERE m.transaction_id=" + tid + ";");
}

// A shorter way into commit_contact_file for cards with a name and numbers. The name becomes
// property 1 and the phones follow from property 2 on, so phone_ids come back in the order of
// card.phones. No card is marked empty here, which is why each optional can be dereferenced.
std::vector<CommittedContact> CommittedWorkspaceFixture::commit_contacts(const std::vector<ContactCard>& cards,
                                                                      const SourceFile& source) {
  std::vector<CardRecord> records;
  for (const ContactCard& card : cards) {
    CardRecord record;
    record.display_name = card.display_name;
    record.properties.push_back(simple_property("FN", card.display_name));
    for (const std::string& raw : card.phones) record.properties.push_back(simple_property("TEL", raw));
    records.push_back(std::move(record));
  }
  std::vector<CommittedContact> committed;
  for (auto& contact : commit_contact_file(records, source)) committed.push_back(std::move(*contact));
  return committed;
}

// Writes a contact file as one finished import and answers one entry per card, in file order, with
// nullopt for an empty card. An empty card still gets its occurrence and properties, but no
// contact and no phones. Three cards of which one is empty count as 3 records read, 2 new contacts
// and 1 empty card.
std::vector<std::optional<CommittedContact>> CommittedWorkspaceFixture::commit_contact_file(
    const std::vector<CardRecord>& cards, const SourceFile& source) {
  const std::int64_t import_id = next_import_id_++;
  const std::string id = std::to_string(import_id);
  std::string sql;
  const std::int64_t source_id = source_row(source, import_id, "ContactsVcf", sql);
  std::vector<std::optional<CommittedContact>> committed;
  std::map<std::pair<std::string, std::string>, int> summary;  // (state, reason) -> entries
  std::vector<std::string> keys;
  int ordinal = 0;
  int new_cards = 0;
  for (const CardRecord& card : cards) {
    const std::string card_id = std::to_string(next_card_id_++);
    ++ordinal;
    const std::int64_t line = card.physical_line_start > 0 ? card.physical_line_start : ordinal * 10;
    std::optional<CommittedContact> contact;
    if (!card.empty) {
      contact = CommittedContact{next_contact_id_++, {}};
      ++new_cards;
      // A hash given with the card wins over the computed one, so a test can make cards look alike
      // or different regardless of their properties.
      const Sha256Digest hash = card.content_warning_hash.value_or(card_content_hash(card.properties));
      sql += "INSERT INTO contact (contact_id, introduced_import_id, introducing_card_id, display_name, "
             "search_name, display_rule_version, content_warning_hash, origin) VALUES(" +
             std::to_string(contact->contact_id) + "," + id + "," + card_id + "," + sql_quote(card.display_name) +
             "," + sql_quote(card.display_name) + ",'v2-reviewed',x'" + hex_lower(hash) + "','VcfImport');";
    }
    sql += "INSERT INTO card_occurrence VALUES(" + card_id + "," + id + "," + std::to_string(ordinal) + "," +
           std::to_string(line) + (contact ? ",'New'," + std::to_string(contact->contact_id) : ",'Empty',NULL") +
           ");";
    int property_ordinal = 0;
    for (const CardPropertyRecord& p : card.properties) {
      const std::string property = std::to_string(next_property_id_++);
      const std::string position = std::to_string(++property_ordinal);
      // Either five NULLs or the given components, which must be exactly five to fit the five name
      // columns listed in the insert below.
      std::string n = ",NULL,NULL,NULL,NULL,NULL";
      if (p.n_components) {
        n.clear();
        for (const std::string& component : *p.n_components) n += "," + sql_quote(component);
      }
      sql += "INSERT INTO card_property (property_id, card_id, property_ordinal, logical_line_raw, name_raw, "
             "parameters_raw, decoded_value, recognized_name, n_family, n_given, n_middle, n_prefix, n_suffix) "
             "VALUES(" +
             property + "," + card_id + "," + position + "," + sql_quote(p.logical_line_raw) + "," +
             sql_quote(p.name_raw) + "," + sql_quote(p.parameters_raw) + "," + sql_quote(p.decoded_value) + "," +
             sql_quote(p.recognized_name) + n + ");";
      // Phones come from TEL properties of cards that made a contact. The position stored with a
      // phone counts all the card's properties, not just the phones: after a lone FN, the first
      // TEL has position 2.
      if (!contact || p.recognized_name != "TEL") continue;
      const std::string phone = std::to_string(next_phone_id_);
      contact->phone_ids.push_back(next_phone_id_++);
      sql += "INSERT INTO phone_entry VALUES(" + phone + "," + id + "," + std::to_string(contact->contact_id) +
             "," + property + ",NULL,NULL," + position + "," + sql_quote(p.decoded_value) + "," +
             sql_quote(p.parameters_raw) + ");";
      // Numbers are judged by the program's built-in rules, so the test data cannot drift away
      // from them. An invalid number is still stored and counted in the summary; whether it adds
      // to `keys` depends on the evaluation giving a key.
      const domain::PhoneEvaluation evaluation = domain::built_in_rule_set().evaluate_phone(p.decoded_value);
      sql += "INSERT INTO phone_evaluation VALUES(" + phone + ",1," + evaluation_values(evaluation) + ");";
      ++summary[{std::string(domain::phone_state_name(evaluation.state)),
                 std::string(domain::phone_reason_name(evaluation.reason))}];
      if (evaluation.key) keys.push_back(evaluation.key->to_string());
    }
    committed.push_back(std::move(contact));
  }
  for (const auto& [pair, count] : summary) {
    sql += "INSERT INTO import_phone_summary VALUES(" + id + ",'Contact'," + sql_quote(pair.first) + "," +
           sql_quote(pair.second) + "," + std::to_string(count) + ");";
  }
  sql +=
      "INSERT INTO committed_import (import_id, confirmation_token, source_id, source_kind, filename, started_at, "
      "previewed_at, committed_at, rule_version, sealed_revision, raw_title, records_read, new_transactions, "
      "new_contacts, duplicate_records, in_file_duplicates, empty_rows, empty_cards, "
      "ignored_trailing_header_cells, hidden_rows, hidden_columns) VALUES(" +
      id + ",randomblob(32)," + std::to_string(source_id) +
      ",'ContactsVcf','contacts.vcf','2024-03-05T09:59:00.000+02:00','2024-03-05T09:59:30.000+02:00',"
      "'2024-03-05T10:00:00.000+02:00','v2-reviewed',0,NULL," +
      std::to_string(cards.size()) + ",0," + std::to_string(new_cards) + ",0,0,0," +
      std::to_string(cards.size() - static_cast<std::size_t>(new_cards)) + ",0,0,0);";
  // std::unique removes neighbours only, hence the sort. One generation per key is enough, since
  // it covers all holders at once, and it must come after the inserts above because the holders
  // are looked up from the contacts' phones.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  for (const std::string& key : keys) sql += key_generation_sql(key, std::nullopt, kRunningFingerprintSql);
  sql += "UPDATE workspace_state SET preview_revision = preview_revision + 1 WHERE singleton = 1;";
  write(sql);
  return committed;
}

// Sets a key's holders directly. A given list is stored as it is, even if no contact has the
// number; nullopt derives the holders from the contacts. `fingerprint_sql` is a SQL expression,
// while `rule_version` is plain text that gets quoted.
std::int64_t CommittedWorkspaceFixture::write_key_generation(const std::string& key,
                                                             const std::optional<std::vector<std::int64_t>>& holders,
                                                             std::string_view fingerprint_sql,
                                                             std::string_view rule_version) {
  // The id is noted before key_generation_sql uses it up and advances the counter.
  const std::int64_t generation = next_generation_id_;
  write(key_generation_sql(key, holders, fingerprint_sql, rule_version));
  return generation;
}

// Records that the owner chose `selected` for a shared key. The key needs a current generation
// first, as decision and event refer to it. The row in resolution_current is inserted, not
// replaced, so this is for a key without a resolution; later steps go through move_resolution.
// Match results already written are not evaluated again, and preview_revision stays as it is.
ResolutionIds CommittedWorkspaceFixture::activate_resolution(const std::string& key, std::int64_t selected) {
  const ResolutionIds ids{next_decision_id_++, next_event_id_++};
  const std::string k = sql_quote(key);
  const std::string decision = std::to_string(ids.decision_id);
  const std::string event = std::to_string(ids.event_id);
  const std::string generation = "(SELECT generation_id FROM phone_key_current WHERE normalized_key=" + k + ")";
  std::string sql = "INSERT INTO resolution_decision VALUES(" + decision + "," + k + "," + std::to_string(selected) +
                    ",(SELECT display_name FROM contact_effective WHERE contact_id=" + std::to_string(selected) +
                    "),'2024-03-06T08:00:00.000+02:00','v2-reviewed'," + generation + ",NULL);";
  // Copies the holders of this moment, so the decision keeps the set it was made for when a later
  // generation replaces the key's holders.
  sql += "INSERT INTO resolution_holder SELECT " + decision + ", contact_id FROM phone_key_holder WHERE normalized_key=" +
         k + ";";
  sql += "INSERT INTO resolution_event VALUES(" + event + "," + decision + "," + k +
         ",NULL,'Activated','Active','OwnerChoice','2024-03-06T08:00:00.000+02:00','v2-reviewed'," + generation +
         ");";
  sql += "INSERT INTO resolution_current VALUES(" + k + "," + decision + "," + event + ",'Active');";
  write(sql);
  current_events_[key] = ids;
  return ids;
}

// Adds the next event to the key's existing decision: after decision 1 with event 1, it writes
// event 2 with predecessor 1 and points resolution_current at it. The key must have been activated
// here or adopted in SetUp; otherwise at() throws. Event type and state are stored as given, so
// the caller must pass a pair that belongs together.
std::int64_t CommittedWorkspaceFixture::move_resolution(const std::string& key, const std::string& event_type,
                                                        const std::string& state_after) {
  ResolutionIds& current = current_events_.at(key);
  const std::int64_t event = next_event_id_++;
  const std::string k = sql_quote(key);
  std::string sql = "INSERT INTO resolution_event VALUES(" + std::to_string(event) + "," +
                    std::to_string(current.decision_id) + "," + k + "," + std::to_string(current.event_id) + "," +
                    sql_quote(event_type) + "," + sql_quote(state_after) +
                    ",'OwnerChoice','2024-03-07T08:00:00.000+02:00','v2-reviewed',(SELECT generation_id FROM "
                    "phone_key_current WHERE normalized_key=" + k + "));";
  sql += "UPDATE resolution_current SET event_id=" + std::to_string(event) + ", state=" + sql_quote(state_after) +
         " WHERE normalized_key=" + k + ";";
  write(sql);
  // `current` refers to the entry in the map, so this is what lets the next move link to the event
  // just written.
  current.event_id = event;
  return event;
}

// Answers the ids of the app phones the change added, in the order given. `change` is the full
// state after it, not a difference: a phone missing from change.phones gets no row in the new
// event.
std::vector<std::int64_t> CommittedWorkspaceFixture::change_contact(std::int64_t contact_id,
                                                                    const ContactChange& change) {
  return contact_change(contact_id, change, next_batch_id_++, {});
}

// Builds a large workspace quickly: recursive queries create contacts C1 to Cn without phones,
// then remove them all. `count` must be at least 1, since the recursion yields a first row
// whatever its limit. The source row is inserted without looking in sources_, so the source must
// be new to this workspace.
std::int64_t CommittedWorkspaceFixture::commit_removed_contacts(std::int64_t count, const SourceFile& source) {
  const std::int64_t import_id = next_import_id_++;
  const std::string id = std::to_string(import_id);
  const std::string n = std::to_string(count);
  // The bases are the last ids in use, because i counts from 1: with 11 as the next contact id the
  // base is 10 and C1 becomes 11.
  const std::string contact_base = std::to_string(next_contact_id_ - 1);
  const std::string card_base = std::to_string(next_card_id_ - 1);
  const std::string property_base = std::to_string(next_property_id_ - 1);
  const std::string numbers = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + n + ") ";
  std::string sql = "INSERT INTO source_file VALUES(" + id + ",x'" + hex_lower(source.sha256) + "'," +
                    std::to_string(source.byte_size) + ",'ContactsVcf'," + id + ");";
  sources_.emplace(hex_lower(source.sha256) + ":" + std::to_string(source.byte_size), import_id);
  sql += numbers +
         "INSERT INTO contact (contact_id, introduced_import_id, introducing_card_id, display_name, search_name, "
         "display_rule_version, content_warning_hash, origin) SELECT " + contact_base + "+i," + id + "," +
         card_base + "+i,'C'||i,'C'||i,'v2-reviewed',zeroblob(32),'VcfImport' FROM n;";
  sql += numbers + "INSERT INTO card_occurrence SELECT " + card_base + "+i," + id + ",i,i,'New'," + contact_base +
         "+i FROM n;";
  sql += numbers +
         "INSERT INTO card_property (property_id, card_id, property_ordinal, logical_line_raw, name_raw, "
         "parameters_raw, decoded_value, recognized_name) SELECT " + property_base + "+i," + card_base +
         "+i,1,'FN:C'||i,'FN','','C'||i,'FN' FROM n;";
  sql +=
      "INSERT INTO committed_import (import_id, confirmation_token, source_id, source_kind, filename, started_at, "
      "previewed_at, committed_at, rule_version, sealed_revision, raw_title, records_read, new_transactions, "
      "new_contacts, duplicate_records, in_file_duplicates, empty_rows, empty_cards, "
      "ignored_trailing_header_cells, hidden_rows, hidden_columns) VALUES(" +
      id + ",randomblob(32)," + id +
      ",'ContactsVcf','contacts.vcf','2024-03-05T09:59:00.000+02:00','2024-03-05T09:59:30.000+02:00',"
      "'2024-03-05T10:00:00.000+02:00','v2-reviewed',0,NULL," + n + ",0," + n + ",0,0,0,0,0,0,0);";
  sql += "UPDATE workspace_state SET preview_revision = preview_revision + 1 WHERE singleton = 1;";
  write(sql);
  // The rows were numbered inside SQL, so the counters catch up here. This has to happen before
  // the removals: the first new contact is found by counting back from the advanced counter.
  next_contact_id_ += count;
  next_card_id_ += count;
  next_property_id_ += count;

  // The first contact alone, then the rest at once.
  const std::int64_t first = next_contact_id_ - count;
  change_contact(first, ContactChange{"RemoveContact", "C1", "C1", true, {}});
  std::int64_t done = 1;
  while (done < count) {
    // Limits one batch to 50,000 contacts. A count of 120,001 is removed as 1, then 50,000, 50,000
    // and 20,000, each in a transaction and revision of its own.
    const std::int64_t members = std::min<std::int64_t>(50'000, count - done);
    const std::string batch = std::to_string(next_batch_id_++);
    const std::string event_base = std::to_string(next_change_event_id_ - 1);
    // One less than the first contact of this batch, again because i starts at 1. With done = 1
    // and i = 1 this gives the second contact, and the name built from done + i is C2, matching
    // the name it was created with.
    const std::string contact_from = std::to_string(first + done - 1);
    const std::string range = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
                              std::to_string(members) + ") ";
    std::string removal = range + "INSERT INTO contact_change_event SELECT " + event_base + "+i," + contact_from +
                          "+i," + batch + ",NULL,'RemoveContact','C'||(" + std::to_string(done) + "+i),'C'||(" +
                          std::to_string(done) + "+i),1,0 FROM n;";
    // Plain inserts are enough for the heads, since these contacts were just created and have no
    // earlier change.
    removal += range + "INSERT INTO contact_change_head SELECT " + contact_from + "+i," + event_base + "+i FROM n;";
    removal += contact_correction_evaluation_sql(batch, kRunningFingerprintSql);
    removal += "UPDATE workspace_state SET preview_revision = preview_revision + 1 WHERE singleton = 1;";
    removal += "INSERT INTO contact_change_batch VALUES(" + batch +
               ",randomblob(32),zeroblob(32),zeroblob(32),'RemoveAll',NULL,'v2-reviewed'," +
               std::string(kRunningFingerprintSql) +
               ",(SELECT preview_revision - 1 FROM workspace_state WHERE singleton=1),(SELECT preview_revision "
               "FROM workspace_state WHERE singleton=1),'2024-03-06T09:00:01.000+02:00'," +
               std::to_string(members) + ",1,0,0,0,0,0,0,NULL,NULL,NULL,NULL,NULL);";
    write(removal);
    // Their heads exist now, so a later change_contact on one of them must update the head instead
    // of inserting a second one.
    for (std::int64_t c = first + done; c < first + done + members; ++c) changed_contacts_.insert(c);
    next_change_event_id_ += members;
    done += members;
  }
  return import_id;
}

// Contact and batch ids are drawn up front because the contact row names the batch that created
// it. That row travels as the prefix of contact_change and so shares its transaction. Import, card
// and content hash are NULL for a manual contact, and its phones are all app phones; their ids are
// not returned.
std::int64_t CommittedWorkspaceFixture::create_manual_contact(const std::string& display_name,
                                                              const std::vector<std::string>& phones) {
  const std::int64_t contact_id = next_contact_id_++;
  const std::int64_t batch = next_batch_id_++;
  const std::string prefix =
      "INSERT INTO contact (contact_id, introduced_import_id, introducing_card_id, display_name, search_name, "
      "display_rule_version, content_warning_hash, origin, creation_batch_id) VALUES(" +
      std::to_string(contact_id) + ",NULL,NULL," + sql_quote(display_name) + "," + sql_quote(display_name) +
      ",'v2-reviewed',NULL,'Manual'," + std::to_string(batch) + ");";
  ContactChange change{"CreateManual", display_name, display_name, false, {}};
  for (const std::string& raw : phones) change.phones.push_back(RetainedPhone::app(raw));
  contact_change(contact_id, change, batch, prefix);
  return contact_id;
}

// The common path of changed and manually created contacts: event, phones, head, evaluation,
// revision and batch in one write. It writes no key generation and no match result, so after a
// change of phones a test that needs the keys to follow must call write_key_generation itself.
std::vector<std::int64_t> CommittedWorkspaceFixture::contact_change(std::int64_t contact_id,
                                                                    const ContactChange& change,
                                                                    std::int64_t batch_id,
                                                                    const std::string& prefix) {
  const std::string batch = std::to_string(batch_id);
  const std::string event = std::to_string(next_change_event_id_++);
  const std::string cid = std::to_string(contact_id);
  // A rename cannot affect matching, so it gets no evaluation row and its batch stores 0 where any
  // other kind stores 1.
  const bool relevant = change.kind != "Rename";
  std::vector<std::int64_t> added;
  // The predecessor is read from the contact's head, so this insert must run before the head moves
  // below; otherwise the event would name itself. On a first change there is no head and the
  // predecessor is NULL.
  std::string sql = prefix + "INSERT INTO contact_change_event VALUES(" + event + "," + cid + "," + batch +
                    ",(SELECT event_id FROM contact_change_head WHERE contact_id=" + cid + ")," +
                    sql_quote(change.kind) + "," + sql_quote(change.display_name) + "," +
                    sql_quote(change.search_name) + "," + (change.removed ? "1" : "0") + "," +
                    std::to_string(change.phones.size()) + ");";
  int ordinal = 0;
  for (const RetainedPhone& phone : change.phones) {
    const std::string position = std::to_string(++ordinal);
    // An imported phone is referred to by its existing id. Anything else is written as a new app
    // phone with its own evaluation, and just those ids are returned.
    if (phone.imported_phone_id) {
      sql += "INSERT INTO contact_event_phone VALUES(" + event + "," + position + ",'Imported'," +
             std::to_string(*phone.imported_phone_id) + ",NULL);";
      continue;
    }
    const std::string app = std::to_string(next_app_phone_id_);
    added.push_back(next_app_phone_id_++);
    sql += "INSERT INTO contact_app_phone VALUES(" + app + "," + cid + "," + batch + "," + sql_quote(phone.app_raw) +
           ",NULL,NULL);";
    sql += "INSERT INTO contact_app_phone_evaluation VALUES(" + app + ",1," +
           evaluation_values(domain::built_in_rule_set().evaluate_phone(phone.app_raw)) + ");";
    sql += "INSERT INTO contact_event_phone VALUES(" + event + "," + position + ",'App',NULL," + app + ");";
  }
  // insert().second is true the first time a contact changes, which selects the INSERT; later
  // changes update the existing head. The set must therefore mirror contact_change_head, which is
  // why adopt_workspace_ids fills it from that table.
  sql += changed_contacts_.insert(contact_id).second
             ? "INSERT INTO contact_change_head VALUES(" + cid + "," + event + ");"
             : "UPDATE contact_change_head SET event_id=" + event + " WHERE contact_id=" + cid + ";";
  if (relevant) {
    sql += contact_correction_evaluation_sql(batch, kRunningFingerprintSql);
  }
  sql += "UPDATE workspace_state SET preview_revision = preview_revision + 1 WHERE singleton = 1;";
  // This follows the revision update, so the batch stores the range it caused: going from 7 to 8
  // it records 7 as the revision it started from and 8 as the one it produced.
  sql += "INSERT INTO contact_change_batch VALUES(" + batch +
         ",randomblob(32),zeroblob(32),zeroblob(32),'Single',NULL,'v2-reviewed'," +
         std::string(kRunningFingerprintSql) +
         ",(SELECT preview_revision - 1 FROM workspace_state WHERE singleton=1),(SELECT preview_revision FROM "
         "workspace_state WHERE singleton=1),'2024-03-06T09:00:01.000+02:00',1," + (relevant ? "1" : "0") +
         ",0,0,0,0,0,0," + cid + ",NULL,NULL,NULL,NULL);";
  write(sql);
  return added;
}

// Writes the phone of one transaction, its evaluation and its match result. The phone has no
// contact or property but names the transaction, field 'O' and position 15, which is cell 14
// counted from 1. The key's generation must already be current in the same write, as
// commit_statement arranges.
std::string CommittedWorkspaceFixture::matched_phone_sql(const std::string& import_id, const std::string& tid,
                                                          const std::string& raw_o) {
  const std::string phone = std::to_string(next_phone_id_++);
  const domain::PhoneEvaluation evaluation = domain::built_in_rule_set().evaluate_phone(raw_o);
  std::string sql = "INSERT INTO phone_entry VALUES(" + phone + "," + import_id + ",NULL,NULL," + tid + ",'O',15," +
                    sql_quote(raw_o) + ",'');";
  sql += "INSERT INTO phone_evaluation VALUES(" + phone + ",1," + evaluation_values(evaluation) + ");";
  const std::string columns =
      "INSERT INTO match_result (transaction_id, matching_field, phone_id, phone_revision, normalized_key, "
      "key_generation_id, matching_fingerprint, input_fingerprint, rule_version, status, conflict_state, reason, "
      "attributed_contact_id, holder_count, explicitly_stale, evaluated_at) ";
  // Without a key there is nobody to look up, so the result is 'NotMatchable' and the phone's
  // state serves as the reason.
  if (!evaluation.key) {
    return sql + columns + "VALUES(" + tid + ",'O'," + phone + ",1,NULL,NULL," + std::string(kRunningFingerprintSql) +
           ",zeroblob(32),'v2-reviewed','NotMatchable',NULL," +
           sql_quote(domain::phone_state_name(evaluation.state)) + ",NULL,0,0,'2024-03-05T10:00:00.000+02:00');";
  }
  const std::string k = sql_quote(evaluation.key->text());
  // No holder gives 'Unmatched' whatever the resolution. 'NeedsReview' comes next and makes even a
  // single holder a 'Conflict' with nobody attributed. Otherwise one holder is 'Matched' to that
  // contact; two or more are a 'Conflict', attributed to the selected contact while the resolution
  // is 'Active' and to nobody without one. A key with no resolution has a NULL state, which fails
  // these comparisons and falls through. The count gives a row even for zero holders, so a result
  // is written in that case too.
  return sql + columns + "SELECT " + tid + ",'O'," + phone + ",1," + k +
         ",(SELECT generation_id FROM phone_key_current WHERE normalized_key=" + k + ")," +
         std::string(kRunningFingerprintSql) +
         ",zeroblob(32),'v2-reviewed',"
         "CASE WHEN h.n=0 THEN 'Unmatched' WHEN r.state='NeedsReview' OR h.n>=2 THEN 'Conflict' ELSE 'Matched' END,"
         "CASE WHEN h.n=0 THEN NULL WHEN r.state='NeedsReview' THEN 'NeedsReview' WHEN h.n=1 THEN NULL "
         "WHEN r.state='Active' THEN 'Resolved' ELSE 'Unresolved' END,"
         "CASE WHEN h.n=0 THEN 'NoHolder' WHEN r.state='NeedsReview' THEN 'ResolutionNeedsReview' "
         "WHEN h.n=1 THEN 'UniqueHolder' ELSE 'SharedKey' END,"
         "CASE WHEN h.n=0 OR r.state='NeedsReview' THEN NULL WHEN h.n=1 THEN h.first "
         "WHEN r.state='Active' THEN d.selected_contact_id ELSE NULL END,"
         "h.n,0,'2024-03-05T10:00:00.000+02:00' FROM (SELECT count(*) n, min(contact_id) first FROM "
         "phone_key_holder WHERE normalized_key=" + k + ") h LEFT JOIN resolution_current r ON r.normalized_key=" +
         k + " LEFT JOIN resolution_decision d ON d.decision_id=r.decision_id;";
}

keys::LifecycleEnvironment CommittedWorkspaceFixture::environment_for(const std::filesystem::path& root) {
  keys::LifecycleEnvironment env;
  // Answers a single variable and reports the rest as unset, so lookups made through this
  // environment do not depend on the machine running the test. `root` is captured by value because
  // the function outlives this call.
  env.environment = [root](std::string_view name) -> std::optional<std::string> {
    if (name == "LOCALAPPDATA") return root.string();
    return std::nullopt;
  };
  env.creation_argon2 = keys::Argon2Settings{19456, 2, 1};
  return env;
}

// Brings the counters and maps in line with the workspace just opened, so the helpers continue
// after rows the template already holds. It needs a captured ticket and must run before the first
// helper that writes.
void CommittedWorkspaceFixture::adopt_workspace_ids() {
  auto done = app::run_leased_read(ticket_, "PERSISTENCE_UNAVAILABLE", [&](database::ReadSnapshot& snapshot)
                                                                             -> std::expected<void, std::string> {
    sqlite::Connection& c = snapshot.connection();
    // One past the highest id, or 1 for an empty table. A failed query marks the test as failed
    // and also answers 1, so the remaining counters are still read.
    const auto next = [&](std::string_view column, std::string_view table) {
      auto value = sqlite::query_int64(c, "SELECT coalesce(max(" + std::string(column) + "),0)+1 FROM " +
                                              std::string(table));
      EXPECT_TRUE(value && value->has_value()) << table;
      return value && value->has_value() ? **value : 1;
    };
    next_import_id_ = next("import_id", "committed_import");
    next_transaction_id_ = next("transaction_id", "business_transaction");
    next_occurrence_id_ = next("occurrence_id", "transaction_occurrence");
    next_account_id_ = next("account_id", "account");
    next_activation_id_ = next("activation_id", "account_activation");
    next_contact_id_ = next("contact_id", "contact");
    next_card_id_ = next("card_id", "card_occurrence");
    next_property_id_ = next("property_id", "card_property");
    next_phone_id_ = next("phone_id", "phone_entry");
    next_generation_id_ = next("generation_id", "phone_key_generation");
    next_decision_id_ = next("decision_id", "resolution_decision");
    next_event_id_ = next("event_id", "resolution_event");
    next_batch_id_ = next("batch_id", "contact_change_batch");
    next_change_event_id_ = next("event_id", "contact_change_event");
    next_app_phone_id_ = next("app_phone_id", "contact_app_phone");
    // A failed read records a failure and yields no rows, which lets the loops below pass over it
    // without a check of their own.
    const auto rows = [&](std::string_view sql) {
      auto read = sqlite::query_rows(c, sql);
      EXPECT_TRUE(read.has_value()) << sql;
      return read ? std::move(*read) : std::vector<sqlite::Row>{};
    };
    // The newest activation names the account in use. With none, head_account_ keeps its initial
    // value and the first statement import writes an activation.
    for (const auto& row : rows("SELECT account_id FROM account_activation ORDER BY activation_id DESC LIMIT 1")) {
      head_account_ = std::get<std::int64_t>(row[0]);
    }
    for (const auto& row : rows("SELECT raw_d, account_id FROM account")) {
      accounts_[std::get<std::string>(row[0])] = std::get<std::int64_t>(row[1]);
    }
    for (const auto& row : rows("SELECT hex(sha256), byte_size, source_id FROM source_file")) {
      std::string hex = std::get<std::string>(row[0]);
      // SQLite's hex() writes upper case while source_row builds its keys with hex_lower. Left as
      // read, a digest starting "AB" would not be found under "ab" and a known source would be
      // inserted again. The cast to unsigned char is needed because tolower is undefined for
      // negative values.
      for (char& ch : hex) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      sources_[hex + ":" + std::to_string(std::get<std::int64_t>(row[1]))] = std::get<std::int64_t>(row[2]);
    }
    for (const auto& row : rows("SELECT contact_id FROM contact_change_head")) {
      changed_contacts_.insert(std::get<std::int64_t>(row[0]));
    }
    // Lets move_resolution continue a resolution that was in the workspace before this test began.
    for (const auto& row : rows("SELECT normalized_key, decision_id, event_id FROM resolution_current")) {
      current_events_[std::get<std::string>(row[0])] =
          ResolutionIds{std::get<std::int64_t>(row[1]), std::get<std::int64_t>(row[2])};
    }
    return {};
  });
  ASSERT_TRUE(done.has_value()) << "the workspace's ids could not be read: " << done.error();
}

keys::LifecycleEnvironment CommittedWorkspaceFixture::lifecycle_environment(const std::filesystem::path& root) {
  return environment_for(root);
}

// Creates a workspace and closes its session again, so what remains on disk must be unlocked
// before use. The recovery key is dropped on return, which leaves the password as the caller's way
// in. True means that creation, the start of closing and its commit all succeeded; after a failed
// creation the close is not committed.
bool CommittedWorkspaceFixture::create_locked_workspace(const std::filesystem::path& root, std::string_view password) {
  std::filesystem::create_directories(root / "Tovren");
  // Replaces the mode the folder was created with, so group and others have no access whatever the
  // process's umask allowed.
  std::filesystem::permissions(root / "Tovren", std::filesystem::perms::owner_all);
  auto controller = app::SessionController::create();
  app::SecurityBackend backend(root / "Tovren" / "workspace" / "workspace.db", controller, false);
  auto key = keys::generate_recovery_key();
  if (!key) return false;
  auto created = keys::create_workspace_session(backend, password_bytes(password), *key, "2026-01-02T03:04:05",
                                                domain::built_in_rule_set(), environment_for(root));
  auto guard = controller->begin_close();
  return created.has_value() && guard.has_value() && guard->commit().has_value();
}

// Built on first use and kept until the process ends, since a function's static is initialized
// once even if threads race for it. EXPECT is used because ASSERT cannot return from a lambda that
// yields a value; after a failure the folder is handed out anyway and is not built again.
const TempDir& CommittedWorkspaceFixture::workspace_template() {
  static const std::unique_ptr<TempDir> built = [] {
    auto dir = std::make_unique<TempDir>();
    EXPECT_TRUE(create_locked_workspace(dir->path() / "appdata", kPassword)) << "the template workspace was not created";
    return dir;
  }();
  return *built;
}

// The shared tail of phone_evaluation and contact_app_phone_evaluation rows, without parentheses:
// callers put the phone id and revision 1 in front. A phone without a key stores NULL there, not
// an empty string.
std::string CommittedWorkspaceFixture::evaluation_values(const domain::PhoneEvaluation& evaluation) {
  return sql_quote(domain::phone_state_name(evaluation.state)) + "," +
         sql_quote(domain::phone_reason_name(evaluation.reason)) + "," +
         (evaluation.key ? sql_quote(evaluation.key->text()) : std::string("NULL")) + ",'v2-reviewed'," +
         std::string(kRunningFingerprintSql) + ",'2024-03-05T10:00:00.000+02:00'";
}

// Gives a key a new current generation and replaces its holders. The generation row comes last
// because it counts the holders just written. An empty list and nullopt differ: the first stores
// no holders, the second takes the contacts that have the key as a 'Valid' phone. Each call uses
// up a generation id, even if the returned SQL is not run.
std::string CommittedWorkspaceFixture::key_generation_sql(const std::string& key,
                                                           const std::optional<std::vector<std::int64_t>>& holders,
                                                           std::string_view fingerprint_sql,
                                                           std::string_view rule_version, bool carry_resolution) {
  const std::string k = sql_quote(key);
  const std::string generation = std::to_string(next_generation_id_++);
  std::string sql = "INSERT INTO phone_key_current VALUES(" + k + "," + generation +
                    ") ON CONFLICT(normalized_key) DO UPDATE SET generation_id=excluded.generation_id;";
  sql += "DELETE FROM phone_key_holder WHERE normalized_key=" + k + ";";
  if (holders) {
    for (const std::int64_t holder : *holders) {
      sql += "INSERT INTO phone_key_holder VALUES(" + k + "," + std::to_string(holder) + ");";
    }
  } else {
    // DISTINCT makes a contact with the same number on two phones one holder; otherwise it would
    // count as two and look like a conflict.
    sql += "INSERT INTO phone_key_holder SELECT DISTINCT " + k +
           ", contact_id FROM contact_effective_phone WHERE normalized_key=" + k + " AND state='Valid';";
  }
  // With carry_resolution the generation names the key's current resolution event, or NULL if it
  // has none; without it the column is NULL even when a resolution exists.
  sql += "INSERT INTO phone_key_generation (generation_id, normalized_key, matching_fingerprint, "
         "holder_set_fingerprint, holder_count, resolution_event_id, rule_version, created_at, holder_encoding) "
         "VALUES(" + generation + "," + k + "," + std::string(fingerprint_sql) +
         ",zeroblob(32),(SELECT count(*) FROM phone_key_holder WHERE normalized_key=" + k + ")," +
         (carry_resolution ? "(SELECT event_id FROM resolution_current WHERE normalized_key=" + k + ")"
                           : std::string("NULL")) +
         "," + sql_quote(rule_version) + ",'2024-03-05T10:00:00.000+02:00','tovren.holders.v2');";
  return sql;
}

}  // namespace tovren::testing
