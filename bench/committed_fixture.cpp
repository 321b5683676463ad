// The committed-workspace fixture of the benchmarks (committed_fixture.h).

// GCC 12 reports a false -Wrestrict on short literal concatenations of
// strings at -O2 (its bug 105651); nothing here overlaps.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include "committed_fixture.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string_view>

#include "application/workspace/lifecycle/lifecycle_environment.h"
#include "application/workspace/lifecycle/session_write_admission.h"
#include "application/workspace/lifecycle/unlock.h"
#include "application/workspace/lifecycle/workspace_creation.h"
#include "base/sqlite_query.h"
#include "bench_args.h"
#include "bench_report.h"
#include "base/hex.h"
#include "domain/holder_set_fingerprint.h"
#include "domain/interpretation/statement_row.h"
#include "domain/match_row_digest.h"
#include "domain/phone_rules.h"
#include "domain/rule_set.h"
#include "domain/staging/dup15_digest.h"
#include "infrastructure/keys/recovery_key.h"
#include "infrastructure/workspace_files/open_workspace.h"
#include "infrastructure/workspace_files/write_transaction.h"
#include "statement_import_summaries.h"

namespace tovren::bench {
namespace {

namespace fs = std::filesystem;

// Ends the program with a message (defined below).
[[noreturn]] void fail(const std::string& what);
using Clock = std::chrono::steady_clock;

constexpr std::string_view kPassword = kCommittedFixturePassword;
// These settings are shared state: cached_committed_workspace overwrites them from its
// CommittedFixture before build_cached reads them, so nothing may change them while a workspace is
// being built.
int import_size = 10000;  // rows per committed import
int hot_tenths = 0;        // CommittedFixture::hot_key_tenths
int schema_version = 0;    // CommittedFixture::schema_version
std::int64_t dated_total = 0;  // the fixture's size when its rows go in date order (CommittedFixture::in_date_order)
std::string program = "bench";  // the name the messages start with
constexpr int kKeys = kCommittedFixtureKeys;
// Bumped whenever the rows written below change, so that an older cached
// workspace is not reused.
constexpr int kLayout = 2;
// Spliced into the inserts as a subquery, so the fingerprint comes from the workspace's own
// rule_set row; that row must exist before import rows are written.
constexpr std::string_view kFingerprintSql = "(SELECT matching_fingerprint FROM rule_set WHERE rule_version='v2-reviewed')";
// The quotes are part of the text because it is pasted into SQL as a finished literal.
constexpr std::string_view kEvaluatedAt = "'2024-03-05T10:00:00.000+02:00'";
const std::string kCredit = "\xD8\xAF\xD8\xA7\xD8\xA6\xD9\x86";  // دائن
const std::string kDebit = "\xD9\x85\xD8\xAF\xD9\x8A\xD9\x86";   // مدين


std::span<const std::uint8_t> password_bytes() {
  return {reinterpret_cast<const std::uint8_t*>(kPassword.data()), kPassword.size()};
}

// The lambda holds its own copy of `appdata` because the environment outlives this call. Names
// other than LOCALAPPDATA come back as unset. The creation cost is 19456 KiB (19 MiB) of memory, 2
// iterations and a parallelism of 1, kept low so that unlocking the fixture adds little to a run.
keys::LifecycleEnvironment environment_at(const fs::path& appdata) {
  keys::LifecycleEnvironment env;
  env.environment = [appdata](std::string_view name) -> std::optional<std::string> {
    if (name == "LOCALAPPDATA") return appdata.string();
    return std::nullopt;
  };
  // The unlock is not what is measured.
  env.creation_argon2 = keys::Argon2Settings{19456, 2, 1};
  return env;
}

// The environment the fixture is made and filled in: at its own schema
// version when it has one.
keys::LifecycleEnvironment building_environment_at(const fs::path& appdata) {
  keys::LifecycleEnvironment env = environment_at(appdata);
  // Set for creating and filling the workspace; unlock_committed_workspace uses environment_at
  // directly, so later unlocks run with the default open options.
  if (schema_version > 0) env.open_options.schema_version = schema_version;
  return env;
}

fs::path database_path(const fs::path& appdata) { return appdata / "Tovren" / "workspace" / "workspace.db"; }

// Doubles each single quote so that the text stays one SQL literal: a'b becomes 'a''b'.
std::string sql_text(std::string_view text) {
  std::string out = "'";
  for (const char ch : text) {
    if (ch == '\'') out += '\'';
    out += ch;
  }
  return out + "'";
}

// Holds for 0 to 99, so 7 gives "07"; from 100 on the first character would no longer be a digit.
std::string two_digits(int n) { return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10); }

// A local minute: its date and time.
struct Minute {
  // The field order matters, as Minute values are filled by position in minute_at and write_rows.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
};

// The minute `minutes` after 1970-01-01 00:00 (the civil calendar's days from
// their count).
Minute minute_at(std::int64_t minutes) {
  // Division here truncates towards zero, so `minutes` must not be negative.
  std::int64_t days = minutes / 1440;
  const int in_day = static_cast<int>(minutes % 1440);
  // Moves the day count from 1970-01-01 to 0000-03-01. With years that start in March, the leap
  // day falls at the end of the year and needs no special case below.
  days += 719468;
  // The calendar repeats every 400 years, which is 146097 days. For 2023-05-31 the count is 19508
  // + 719468 = 738976, giving era 5 and day 8491 within it.
  const std::int64_t era = days / 146097;
  const std::int64_t doe = days - era * 146097;
  // Takes out the leap days before dividing by 365. Day 8491 gives (8491 - 5) / 365 = 23, and the
  // next line leaves day 91 of that March-based year.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Counts months from March = 0, using the fact that five months from March on span 153 days. Day
  // 91 gives month 2, which is May, and day 91 - 61 + 1 = 31.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, so they get one added back.
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  return Minute{year, month, day, in_day / 60, in_day % 60};
}

// Transaction t's minute in a fixture in date order: ten minutes after the
// one before, the last at 2023-05-31 23:50 (the minutes since 1970 of that
// minute: 19508 days and 1430 minutes).
Minute dated_minute(std::int64_t t) {
  // Transaction dated_total lands on this minute and the one before it on 23:40. The first
  // transaction stays at or after 1970, as minute_at needs, for totals up to 2809296.
  constexpr std::int64_t kLast = 19508LL * 1440 + 1430;
  return minute_at(kLast - (dated_total - t) * 10);
}

// The phone of key `k`: a mobile number in local form.
std::string phone_of(int k) {
  // Starting from 1000000 keeps seven digits without padding: key 0 gives 0521000000 and key 42
  // gives 0521000042.
  std::string digits = std::to_string(1000000 + k);
  return "052" + digits.substr(digits.size() - 7);
}

struct KeyFacts {
  std::string raw;
  domain::PhoneEvaluation evaluation;
  std::string evaluation_sql;  // state, reason, key, rule version, fingerprint, evaluated_at
};

// The result is indexed by key number, and import_head_sql and write_rows both rely on key k
// having generation id k + 1. Evaluating the phones once here spares the work for every row.
std::vector<KeyFacts> key_facts() {
  std::vector<KeyFacts> keys;
  for (int k = 0; k < kKeys; ++k) {
    KeyFacts f{phone_of(k), domain::built_in_rule_set().evaluate_phone(phone_of(k)), {}};
    // Later code dereferences the key without testing it, so a phone that the rules give no key
    // has to end the run here.
    if (!f.evaluation.key) fail("the bench phone " + f.raw + " has no key");
    f.evaluation_sql = sql_text(domain::phone_state_name(f.evaluation.state)) + "," +
                       sql_text(domain::phone_reason_name(f.evaluation.reason)) + "," + sql_text(f.evaluation.key->text()) +
                       ",'v2-reviewed'," + std::string(kFingerprintSql) + "," + std::string(kEvaluatedAt);
    keys.push_back(std::move(f));
  }
  return keys;
}

// The statements of one import's rows, prepared once per import (each
// insert's triggers are compiled when it is prepared).
struct RowStatements {
  // prepare_rows fills this by position, so a member added or moved here must be added or moved in
  // its return statement too.
  sqlite::Statement transaction, occurrence, phone, evaluation, phone_match, plain_match;
};

std::expected<RowStatements, sqlite::SqliteError> prepare_rows(sqlite::Connection& c) {
  const std::string fingerprint(kFingerprintSql);
  const std::string evaluated(kEvaluatedAt);
  const std::string match_columns =
      "INSERT INTO match_result (transaction_id, matching_field, phone_id, phone_revision, normalized_key, "
      "key_generation_id, matching_fingerprint, input_fingerprint, rule_version, status, conflict_state, reason, "
      "attributed_contact_id, holder_count, explicitly_stale, evaluated_at) VALUES(";
  // Parameters 1 to 3 are the id, the import and the record number; 4 to 40 take the 37 cells, so
  // cell i binds at 4 + i. The id is used twice because an occurrence shares its transaction's
  // number.
  std::string occurrence = "INSERT INTO transaction_occurrence VALUES(?1,?2,?3,?1,'New'";
  for (int i = 4; i < 4 + 37; ++i) occurrence += ",?" + std::to_string(i);
  occurrence += ")";
  // The fixed minor amounts restate the cell texts that write_rows sets: 20.00 is 2000, and the
  // balance goes from 100.00 (10000) to 120.00 (12000). Change both places together.
  auto t = c.prepare(
      "INSERT INTO business_transaction (transaction_id, transaction_number, account_id, introduced_import_id, "
      "introducing_occurrence_id, interpreted_at, transaction_type, direction, currency, amount_minor, total_minor, "
      "balance_before_minor, balance_after_minor, interpretation_rule_version, other_fields_raw_hash, "
      "other_fields_value_hash) VALUES(?1,?2,1,?3,?1,?4,?5,?6,'ILS','2000','2000','10000','12000','v2-reviewed',?7,?8)");
  if (!t) return std::unexpected(t.error());
  auto o = c.prepare(occurrence);
  if (!o) return std::unexpected(o.error());
  auto p = c.prepare("INSERT INTO phone_entry VALUES(?1,?2,NULL,NULL,?1,'O',15,?3,'')");
  if (!p) return std::unexpected(p.error());
  auto e = c.prepare("INSERT INTO phone_evaluation VALUES(?1,1,?2,?3,?4,'v2-reviewed'," + fingerprint + "," +
                     evaluated + ")");
  if (!e) return std::unexpected(e.error());
  // For a row with a phone: the phone id equals the transaction id, and the holder count is 0
  // because import_head_sql writes generations without holders.
  auto pm = c.prepare(match_columns + "?1,'O',?1,1,?2,?3," + fingerprint +
                      ",?4,'v2-reviewed','Unmatched',NULL,'NoHolder',NULL,0,0," + evaluated + ")");
  if (!pm) return std::unexpected(pm.error());
  // The parameter numbers do not follow the column order: ?5, the input fingerprint, stands before
  // ?3, the status, and ?4, the reason.
  auto m = c.prepare(match_columns + "?1,?2,NULL,NULL,NULL,NULL," + fingerprint + ",?5,'v2-reviewed',?3,NULL,?4,"
                     "NULL,0,0," + evaluated + ")");
  if (!m) return std::unexpected(m.error());
  return RowStatements{std::move(*t), std::move(*o), std::move(*p), std::move(*e), std::move(*pm), std::move(*m)};
}

// The binds are joined into one condition, so which of them failed is not known and a general
// message takes its place.
sqlite::SqliteError unbound() {
  sqlite::SqliteError error;
  error.message = "a row value did not bind";
  return error;
}

// Steps a bound statement once and resets it for the next row.
std::expected<void, sqlite::SqliteError> run(sqlite::Statement& statement) {
  auto stepped = statement.step();
  // Reset even after a failed step, because SQLite refuses new bindings on a statement that has
  // been stepped and not reset. The step's error is reported first.
  auto reset = statement.reset();
  if (!stepped) return std::unexpected(stepped.error());
  if (!reset) return std::unexpected(reset.error());
  return {};
}

// The first statements of committed statement import `import_id` (its own
// source file); the first import also writes the account and the
// generations of every phone key.
std::string import_head_sql(int import_id, const std::vector<KeyFacts>& keys) {
  const std::string id = std::to_string(import_id);
  // The import id serves as the source file's id as well, and import_tail_sql names it again as
  // the import's source. The random blob makes two builds differ in their bytes.
  std::string sql = "INSERT INTO source_file VALUES(" + id + ",randomblob(32)," + std::to_string(100000 + import_id) +
                    ",'TransactionsXlsx'," + id + ");";
  // Later imports refer to account 1 and to the key generations written below, so import 1 has to
  // be committed before them.
  if (import_id != 1) return sql;
  sql += "INSERT INTO account VALUES(1,'ACC-1',1);";
  for (int k = 0; k < kKeys; ++k) {
    const std::string key = sql_text(keys[static_cast<std::size_t>(k)].evaluation.key->text());
    const std::string generation = std::to_string(k + 1);
    sql += "INSERT INTO phone_key_current VALUES(" + key + "," + generation + ");";
    // Finished without adding a holder, so the digest is that of an empty set for this key and
    // agrees with the holder_count of 0 in the same row.
    domain::HolderSetDigest holders(keys[static_cast<std::size_t>(k)].evaluation.key->text(), 0);
    auto holder_set = holders.finish();
    if (!holder_set) fail("the holder-set fingerprint of a key without holders was refused");
    sql += "INSERT INTO phone_key_generation (generation_id, normalized_key, matching_fingerprint, "
           "holder_set_fingerprint, holder_count, resolution_event_id, rule_version, created_at, holder_encoding) "
           "VALUES(" + generation + "," + key + "," + std::string(kFingerprintSql) + ",x'" + hex_lower(*holder_set) +
           "',0,NULL,'v2-reviewed'," + std::string(kEvaluatedAt) + ",'tovren.holders.v2');";
  }
  return sql;
}

// The rows of transactions first .. first+count-1 of import `import_id`
// (occurrences and phone entries take the transaction's id) on account 1.
std::expected<void, sqlite::SqliteError> write_rows(sqlite::Connection& c, int import_id, std::int64_t first, int count,
                                                   const std::vector<KeyFacts>& keys) {
  auto prepared = prepare_rows(c);
  if (!prepared) return std::unexpected(prepared.error());
  RowStatements& s = *prepared;
  // Numbering restarts with each import at 3, the row where make_statement_workbook also puts its
  // first data row after the title and the column titles.
  int record = 3;
  for (std::int64_t t = first; t < first + count; ++t) {
    // The last digit of the id chooses the row's kind: 0 is an Administration row, 1 to 4 are
    // merchant rows without a phone, 5 to 9 have one. Kind 1 is also the debit row.
    const int kind = static_cast<int>(t % 10);
    // The highest digits turn hot first: with hot_tenths 3, kinds 7, 8 and 9 all use key 0. From 6
    // on, kinds that normally lack a phone become hot merchant rows with one, which is why the
    // tests of kind below also look at `hot`.
    const bool hot = hot_tenths > 0 && kind >= 10 - hot_tenths;
    const int key = hot ? 0 : static_cast<int>(t % kKeys);
    const bool with_phone = hot || kind >= 5;
    std::array<std::string, 37> raw{};
    raw[0] = std::to_string(7000000 + t);
    // Days stop at 28 so that every month is valid. Transaction 100 gets 2024-04-17 04:04; these
    // times do not rise with the id, unlike those of dated_minute.
    Minute when{2024, static_cast<int>((t / 28) % 12) + 1, static_cast<int>(t % 28) + 1, static_cast<int>(t % 24),
                static_cast<int>((t / 24) % 60)};
    if (dated_total > 0) when = dated_minute(t);
    const std::string year = std::to_string(when.year);
    // Ten characters of date and a space put the time at position 11, where the ISO form further
    // down cuts it out. This needs a four-digit year.
    raw[1] = two_digits(when.day) + "/" + two_digits(when.month) + "/" + year + " " + two_digits(when.hour) + ":" +
             two_digits(when.minute);
    raw[2] = kind == 0 && !hot ? "Administration" : "Pay to merchant";
    raw[3] = "ACC-1";
    raw[4] = "20.00";
    raw[5] = "20.00";
    raw[6] = "ILS";
    raw[7] = "100.00";
    raw[8] = "120.00";
    // Index 14 is column O, which the phone_entry insert names as 'O' and 15, counted from one.
    // Without a phone the cell stays empty.
    if (with_phone) raw[14] = keys[static_cast<std::size_t>(key)].raw;
    raw[33] = kind == 1 && !hot ? kDebit : kCredit;
    domain::interpretation::StatementRow hashed;
    for (std::size_t i = 0; i < raw.size(); ++i) hashed.cells[i] = raw[i];
    // Both hashes are taken from the same cells that are stored in the occurrence, so a change to
    // any cell carries over to them.
    const Sha256Digest raw_hash = domain::staging::dup15_raw_hash(hashed);
    const Sha256Digest value_hash = domain::staging::dup15_value_hash(hashed);
    const std::string at = year + "-" + two_digits(when.month) + "-" + two_digits(when.day) + " " + raw[1].substr(11, 5);

    // Every bind is checked before anything is stepped, so a failed bind writes nothing of this
    // transaction or its occurrence.
    bool bound = s.transaction.bind_int64(1, t) && s.transaction.bind_text(2, raw[0]) &&
                 s.transaction.bind_int64(3, import_id) && s.transaction.bind_text(4, at) &&
                 s.transaction.bind_text(5, raw[2]) && s.transaction.bind_text(6, raw[33]) &&
                 s.transaction.bind_blob(7, raw_hash) && s.transaction.bind_blob(8, value_hash);
    bound = bound && s.occurrence.bind_int64(1, t) && s.occurrence.bind_int64(2, import_id) &&
            s.occurrence.bind_int64(3, record++);
    for (int i = 0; bound && i < 37; ++i) bound = s.occurrence.bind_text(4 + i, raw[static_cast<std::size_t>(i)]).has_value();
    if (!bound) return std::unexpected(unbound());
    if (auto done = run(s.transaction); !done) return done;
    if (auto done = run(s.occurrence); !done) return done;
    // The match result's input fingerprint as the matching computes it for
    // the row: its type, its column-O text and phone, and no holder.
    domain::MatchInput input;
    input.row.type_text = raw[2];
    input.row.matching_fingerprint = domain::built_in_rule_set().matching_fingerprint();
    // A merchant row without a phone still has the field, with an empty text; an Administration
    // row has no field at all. The two therefore give different inputs to the fingerprint.
    if (raw[2] == "Pay to merchant") input.row.matching_field = domain::MatchRowField{domain::kMatchingFieldColumnO, raw[14]};
    if (with_phone) {
      const domain::PhoneEvaluation& e = keys[static_cast<std::size_t>(key)].evaluation;
      input.row.phone = domain::MatchRowPhone{static_cast<std::uint8_t>(e.state), static_cast<std::uint8_t>(e.reason),
                                              std::string(e.key->text())};
    }
    auto fingerprint = domain::match_input_fingerprint(input);
    if (!fingerprint) return std::unexpected(unbound());
    if (with_phone) {
      const KeyFacts& k = keys[static_cast<std::size_t>(key)];
      const std::string key_text(k.evaluation.key->text());
      // The phone, its evaluation and its match all carry the transaction's id. The generation is
      // bound as key + 1, the id import_head_sql gave that key.
      if (!s.phone.bind_int64(1, t) || !s.phone.bind_int64(2, import_id) || !s.phone.bind_text(3, k.raw) ||
          !s.evaluation.bind_int64(1, t) || !s.evaluation.bind_text(2, domain::phone_state_name(k.evaluation.state)) ||
          !s.evaluation.bind_text(3, domain::phone_reason_name(k.evaluation.reason)) ||
          !s.evaluation.bind_text(4, key_text) || !s.phone_match.bind_int64(1, t) ||
          !s.phone_match.bind_text(2, key_text) || !s.phone_match.bind_int64(3, key + 1) ||
          !s.phone_match.bind_blob(4, *fingerprint)) {
        return std::unexpected(unbound());
      }
      if (auto done = run(s.phone); !done) return done;
      if (auto done = run(s.evaluation); !done) return done;
      if (auto done = run(s.phone_match); !done) return done;
      // The phone row already has its match result; going on would write a second one for the same
      // transaction.
      continue;
    }
    // Hot rows have left the loop by now, so kind 0 here is exactly the Administration row and
    // kinds 1 to 4 are merchant rows without a phone.
    const bool applicable = kind != 0;
    if (!s.plain_match.bind_int64(1, t) ||
        !(applicable ? s.plain_match.bind_text(2, "O") : s.plain_match.bind_null(2)) ||
        !s.plain_match.bind_text(3, applicable ? "NotMatchable" : "NotApplicable") ||
        !s.plain_match.bind_text(4, applicable ? "NoPhone" : "TypeHasNoMatchingField") ||
        !s.plain_match.bind_blob(5, *fingerprint)) {
      return std::unexpected(unbound());
    }
    if (auto done = run(s.plain_match); !done) return done;
  }
  return {};
}

// The last statements of import `import_id` of `count` rows: its headers and
// summaries, the first activation (first import), the sealing row and the
// revision.
std::string import_tail_sql(int import_id, int count) {
  const std::string id = std::to_string(import_id);
  std::string sql = testing::statement_import_summaries_sql(id);
  // The activation goes with the import that creates the account; later imports add to an account
  // that is already active.
  if (import_id == 1) {
    sql += "INSERT INTO account_activation VALUES(1,1,NULL,'FirstImport',1," + std::string(kEvaluatedAt) + ");";
  }
  // `count` appears as both the records read and the new transactions, and the other counters are
  // 0, because every row written is a new transaction. It must equal the count given to
  // write_rows.
  sql += "INSERT INTO committed_import (import_id, confirmation_token, source_id, source_kind, filename, started_at, "
         "previewed_at, committed_at, rule_version, sealed_revision, raw_title, records_read, new_transactions, "
         "new_contacts, duplicate_records, in_file_duplicates, empty_rows, empty_cards, "
         "ignored_trailing_header_cells, hidden_rows, hidden_columns) VALUES(" +
         id + ",randomblob(32)," + id +
         ",'TransactionsXlsx','statement.xlsx','2024-03-05T09:59:00.000+02:00','2024-03-05T09:59:30.000+02:00'," +
         std::string(kEvaluatedAt) + ",'v2-reviewed',0,'Transactions'," + std::to_string(count) + "," +
         std::to_string(count) + ",0,0,0,0,0,0,0,0);";
  sql += "UPDATE workspace_state SET preview_revision = preview_revision + 1 WHERE singleton = 1;";
  return sql;
}

// std::exit does not run the destructors of local objects, so an open session is not closed on
// this path. A folder being built keeps no `ready` mark, and the next run starts it afresh.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program.c_str(), what.c_str());
  std::exit(1);
}

}  // namespace

std::string committed_fixture_phone(int key) { return phone_of(key); }

CommittedSession::~CommittedSession() {
  // The controller is null until unlock_in sets it. A failed close is printed instead of ending
  // the program, as a destructor has no way to return it.
  if (!controller) return;
  auto guard = controller->begin_close();
  if (!guard || !guard->commit()) std::fprintf(stderr, "%s: the session did not close\n", program.c_str());
}

namespace {

// Answers null when either the unlock or the capture of the ticket fails, and the partly filled
// session is destroyed on the way out. Callers turn null into their own message.
std::unique_ptr<CommittedSession> unlock_in(const fs::path& appdata, const keys::LifecycleEnvironment& env) {
  auto session = std::make_unique<CommittedSession>();
  session->controller = app::SessionController::create();
  session->backend = std::make_unique<app::SecurityBackend>(database_path(appdata), session->controller, false);
  if (!keys::unlock_with_password(*session->backend, password_bytes(), env)) return nullptr;
  auto captured = session->controller->capture();
  if (!captured) return nullptr;
  session->ticket = *captured;
  return session;
}

}  // namespace

std::unique_ptr<CommittedSession> unlock_committed_workspace(const fs::path& appdata) {
  return unlock_in(appdata, environment_at(appdata));
}

fs::path prepared_committed_workspace(const fs::path& folder, const fs::path& cache, std::int64_t transactions,
                                      const CommittedFixture& fixture,
                                      const std::function<std::string(CommittedSession&)>& prepare) {
  program = fixture.program;
  // A ready folder is returned as it is: neither the size nor the fixture is compared and
  // `prepare` does not run again. The caller must use a different folder for each combination of
  // these.
  if (fs::exists(folder / "ready")) return folder / "appdata";
  const fs::path source = cached_committed_workspace(cache, transactions, fixture);
  std::error_code ignored;
  // Without the `ready` mark the folder may hold a copy or preparation that was cut short, so it
  // is thrown away whole.
  fs::remove_all(folder, ignored);
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  const auto start = Clock::now();
  fs::copy(source, folder / "appdata", fs::copy_options::recursive);
  std::string what;
  {
    // The block ends the session before the folder is marked ready, so later runs find a closed
    // workspace.
    auto session = unlock_committed_workspace(folder / "appdata");
    if (!session) fail("the copied workspace did not unlock");
    what = prepare(*session);
  }
  // Written last: its presence means that the copy, the unlock and the preparation all came
  // through.
  if (!std::ofstream(folder / "ready")) fail("cannot mark the prepared workspace ready");
  std::printf("copied the fixture and %s: %.1f s\n", what.c_str(), seconds_since(start));
  return folder / "appdata";
}

namespace {

void build_workspace(const fs::path& appdata, std::int64_t transactions) {
  fs::create_directories(appdata / "Tovren");
  fs::permissions(appdata / "Tovren", fs::perms::owner_all, fs::perm_options::replace);
  auto start = Clock::now();
  {
    // Creation has a session of its own, closed before the workspace is unlocked again below for
    // the imports.
    auto controller = app::SessionController::create();
    app::SecurityBackend backend(database_path(appdata), controller, false);
    auto recovery = keys::generate_recovery_key();
    if (!recovery) fail("cannot make a recovery key");
    auto created = keys::create_workspace_session(backend, password_bytes(), *recovery, "2026-01-02T03:04:05",
                                                  domain::built_in_rule_set(), building_environment_at(appdata));
    if (!created) fail("the workspace creation failed");
    auto guard = controller->begin_close();
    if (!guard || !guard->commit()) fail("the new workspace's session did not close");
  }
  auto session = unlock_in(appdata, building_environment_at(appdata));
  if (!session) fail("the new workspace did not unlock");
  const std::vector<KeyFacts> keys = key_facts();
  keys::SessionWriteAdmission admission(session->ticket);
  std::int64_t next = 1;
  // 25000 transactions with an import size of 10000 become imports of 10000, 10000 and 5000 rows.
  // The import size must be at least 1, or `next` would never advance.
  for (int import_id = 1; next <= transactions; ++import_id) {
    const int count = static_cast<int>(std::min<std::int64_t>(import_size, transactions - next + 1));
    // The callback can return only an int as its error, so SQLite's message is carried out through
    // this variable. It stays empty when the failure arose outside the callback.
    std::string error;
    const auto write_start = Clock::now();
    auto written =
        r5::r5_write_transaction(admission, r5::WriteSite::W01, [&](sqlite::Connection& c) -> std::expected<int, int> {
          // Head, rows and tail run in one write transaction, and each part starts only if the one
          // before succeeded, so `done` keeps the first error.
          auto done = c.exec(import_head_sql(import_id, keys));
          if (done) done = write_rows(c, import_id, next, count, keys);
          if (done) done = c.exec(import_tail_sql(import_id, count));
          if (!done) {
            error = done.error().message;
            return std::unexpected(1);
          }
          return 0;
        });
    if (!written.committed()) fail("import " + std::to_string(import_id) + " was not committed: " + error);
    std::printf("  import %d of %d rows: %.2f s\n", import_id, count, seconds_since(write_start));
    next += count;
  }
  // Closes the session before the size of the database file is read for the line below.
  session.reset();
  std::printf("built %lld transactions as committed imports of up to %d rows through the write transaction: %.1f s; "
              "workspace.db %.1f MiB\n",
              static_cast<long long>(transactions), import_size, seconds_since(start),
              static_cast<double>(fs::file_size(database_path(appdata))) / 1048576.0);
}

fs::path build_cached(const fs::path& cache, std::int64_t transactions) {
  // The name holds every setting that changes the rows, such as "-hot3" and "-dated"; a new
  // setting of that kind must be added, or a cached workspace with other contents would be reused.
  // A schema version of 0 is named by the current version, so raising that version leads to a new
  // folder.
  const fs::path folder = cache / ("committed-" + std::to_string(transactions) + "-schema" +
                                   std::to_string(schema_version > 0 ? schema_version : r5::kCurrentSchemaVersion) +
                                   "-layout" + std::to_string(kLayout) + "-imports" +
                                   std::to_string(import_size) +
                                   (hot_tenths > 0 ? "-hot" + std::to_string(hot_tenths) : std::string()) +
                                   (dated_total > 0 ? "-dated" : ""));
  // The mark is created after build_workspace returns, so a build that was cut short is removed
  // and made again.
  if (fs::exists(folder / "ready")) return folder / "appdata";
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  build_workspace(folder / "appdata", transactions);
  if (!std::ofstream(folder / "ready")) fail("cannot mark the cached workspace ready");
  return folder / "appdata";
}

}  // namespace

fs::path cached_committed_workspace(const fs::path& cache, std::int64_t transactions, const CommittedFixture& fixture) {
  program = fixture.program;
  import_size = fixture.import_rows;
  // The limits keep the share between none and all ten kinds, and the schema version at most the
  // current one, where 0 stands for the current version.
  hot_tenths = std::clamp(fixture.hot_key_tenths, 0, 10);
  schema_version = std::clamp(fixture.schema_version, 0, static_cast<int>(r5::kCurrentSchemaVersion));
  // One value serves as switch and size: 0 means the fixed 2024 pattern, anything above it is the
  // total that dated_minute counts back from.
  dated_total = fixture.in_date_order ? transactions : 0;
  return build_cached(cache, transactions);
}

std::unique_ptr<CommittedSession> open_committed_workspace(const fs::path& cache, std::int64_t transactions,
                                                           const CommittedFixture& fixture) {
  std::printf("-- %lld committed transactions in one account\n", static_cast<long long>(transactions));
  const fs::path appdata = cached_committed_workspace(cache, transactions, fixture);
  // The clock starts after the cached workspace is there, so the unlock's figure leaves out any
  // building.
  const auto start = Clock::now();
  auto session = unlock_committed_workspace(appdata);
  // The parent of `appdata` is the cache folder with the `ready` mark; removing it makes the next
  // run build the workspace anew.
  if (!session) fail("the cached workspace did not unlock (remove " + appdata.parent_path().string() + ")");
  std::printf("unlock: %.2f s\n", seconds_since(start));
  return session;
}

CommittedBenchArgs committed_bench_args(int argc, char** argv, const char* usage, const fs::path& default_cache) {
  CommittedBenchArgs args;
  args.cache = default_cache;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option needs a value after it. As the last argument it does not match here and goes to
    // count_argument as if it were a size.
    if ((arg == "--runs" || arg == "--cache" || arg == "--import-rows" || arg == "--schema") && i + 1 < argc) {
      if (arg == "--schema") {
        args.schema_version = static_cast<int>(count_argument(argv[++i], usage));
      } else if (arg == "--runs") {
        args.runs = static_cast<int>(count_argument(argv[++i], usage));
      } else if (arg == "--import-rows") {
        args.import_rows = static_cast<int>(count_argument(argv[++i], usage));
      } else {
        args.cache = argv[++i];
      }
      continue;
    }
    args.sizes.push_back(count_argument(arg, usage));
  }
  if (args.sizes.empty()) args.sizes = {100000, 1000000};
  fs::create_directories(args.cache);
  // The application-data root the workspaces open under must be absolute.
  args.cache = fs::absolute(args.cache);
  return args;
}

// Takes a copy, so the caller's order is kept. The list must not be empty; for an even count the
// upper of the two middle values is taken, so 1, 2, 3, 4 gives 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void ScaleGoals::add(const std::string& view, double bound, std::int64_t transactions, double seconds, long peak_kib) {
  figures_.push_back({view, bound, transactions, seconds, peak_kib});
}

void ScaleGoals::print() const {
  constexpr std::int64_t kSmall = 100000;
  constexpr std::int64_t kLarge = 1000000;
  // Pairs figures by view name, so a view measured at just one of the two sizes prints nothing.
  // The small run is the floor: 0.5 s and then 1.0 s gives 2.00x, which meets a bound of 3. The
  // bound comes from the large figure, and the memory shown is the higher peak of the two.
  for (const Figure& large : figures_) {
    if (large.transactions != kLarge) continue;
    for (const Figure& small : figures_) {
      if (small.transactions != kSmall || small.view != large.view) continue;
      print_goal({large.view + ", 1000000 ÷ 100000 committed transactions", large.seconds,
                  "the same at 100000 transactions", small.seconds, GoalKind::Ratio, large.bound, {}},
                 std::max(large.peak_kib, small.peak_kib));
    }
  }
}

}  // namespace tovren::bench
