// A sealed statement preview built by hand: a real attempt folder and scratch
// database whose rows, findings, summaries and header the test writes
// directly (the pipeline is not run), sealed with a seal row the attempt's
// seal record agrees with, inside a host context as the host thread holds it.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "application/import/host/host_context.h"
#include "base/hex.h"
#include "base/sqlite_query.h"
#include "infrastructure/staging/attempt_record.h"
#include "infrastructure/staging/seal.h"
#include "platform/file_system.h"
#include "scratch_fixture.h"
#include "staging_helpers.h"
#include "statement_rows.h"
#include "temp_dir.h"

namespace tovren::import_preview::test {

// Passed to the shared attempt state and also stored as the context's preview handle in rebuild(),
// so the two agree.
inline const std::string kPreviewHandle(48, 'a');

// One staged row; the defaults make a clean New row of account "ACC-1".
struct Row {
  std::uint32_t source_row = 1;
  // Stored as a plain number, which seal() counts as 0 new, 1 duplicate, 2 in-file duplicate, 3
  // collision, 4 invalid and 5 empty.
  int outcome = 0;
  // The cells of columns raw_a to raw_ak by zero-based index: 26 single-letter columns and 11 that
  // start with "a". Index 3 is raw_d and index 36 is raw_ak.
  std::array<std::string, 37> raw;
  std::optional<std::int64_t> related, first;
  std::optional<std::string> timestamp;  // "YYYY-MM-DD HH:MM"
  // Calling reset() on either one writes NULL, which the type filter finds as "Unknown" and the
  // direction filter as "Unrecognized".
  std::optional<int> txn_type = 0, direction = 0;
  int ils = 1;
  // Minor units as text, in the column order of add(): amount, total, balance before, balance
  // after, commissions j, k, l and m, and the fee at index 8. An unset entry is stored as NULL.
  std::array<std::optional<std::string>, 9> amounts;
  // The match fields count only for outcomes 0 to 2. Left unset there, add() stores status 1,
  // conflict 0, reason "NoHolder" and holder count 0; for a higher outcome it stores NULL whatever
  // is set here.
  std::optional<int> status, conflict;
  std::optional<std::string> match_reason;
  std::optional<std::int64_t> holder_count;
  std::optional<std::string> match_key;
  std::string raw_hash = "r";    // seeds of the two duplicate hashes
  std::string value_hash = "v";

  // An empty number takes the helper's id for this row. Only amount and total get values; the
  // other seven amounts stay NULL.
  Row(std::uint32_t row, std::string number = {}) : source_row(row) {
    raw = staging::test::clean_row(row, number.empty() ? staging::test::id_of(row) : number).cells;
    amounts[0] = "2000";
    amounts[1] = "12000";
  }
};

// A test adds its rows, summaries and findings, calls seal() once, and then runs preview jobs on
// context_. Rows must come before seal(), which derives the header counts from them.
class PreviewFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_ / "staging";
    std::filesystem::create_directory(root_);
    // Replaces the mode outright, so the staging root is open to its owner alone whatever the
    // umask was.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all);
    rebuild(1);
  }

  // A fresh attempt (its own folder, from `seed`) in a fresh host context.
  void rebuild(std::uint8_t seed) {
    // Every build uses the same preview handle, so the old staging and preview stores are dropped
    // first and nothing kept for the previous database can answer for the new one.
    context_.staging.reset();
    context_.preview_stores.clear();
    staging::AttemptDir attempt = staging::test::make_attempt(root_, seed);
    // The id is read before the attempt is moved into create_scratch_db; write_seal_row() needs it
    // later.
    attempt_id_text_ = hex_lower(attempt.attempt_id);
    auto db = staging::create_scratch_db(std::move(attempt), root_);
    ASSERT_TRUE(db.has_value());
    session_ = std::make_shared<staging::StagingSession>(platform::real_file_system(), root_);
    auto record = std::make_shared<staging::ImportAttemptRecord>(session_);
    // The record takes over the open database, and conn(), exec() and add() reach it through the
    // record from here on.
    record->scratch().emplace(std::move(*db));
    // Set before any seal row exists, because no pipeline runs to move the state. A test still has
    // to call seal() before it queries.
    record->state() = staging::staging_state::kSealed;
    auto deps = std::make_shared<import_host::ImportHostDependencies>();
    context_.deps = deps;
    context_.shared = std::make_shared<import_host::AttemptShared>(kPreviewHandle, 1, std::nullopt, nullptr);
    context_.preview_handle = kPreviewHandle;
    context_.staging.emplace();
    context_.staging->pipeline.attempt = record;
  }

  staging::ImportAttemptRecord& record() { return context_.staging->record(); }
  // The reference is good only until the next rebuild(), which replaces the record and its
  // database.
  sqlite::Connection& conn() { return *record().scratch()->connection(); }
  void exec(std::string_view sql) {
    auto r = conn().exec(sql);
    ASSERT_TRUE(r.has_value()) << r.error().message << "\n" << sql;
  }
  // value() is called on both layers, so a failed query or a missing result throws instead of
  // passing for zero.
  std::int64_t count(std::string_view sql) { return sqlite::query_int64(conn(), sql).value().value(); }

  // Equal texts give equal digests, which is how a test puts two rows into the same duplicate
  // group.
  static Sha256Digest seeded(std::string_view seed) { return sha256(seed); }

  void add(const Row& r) {
    std::string sql = "INSERT INTO transactions (source_row, present, hidden, ";
    for (char c = 'a'; c <= 'z'; ++c) sql += std::string("raw_") + c + ", ";
    for (char c = 'a'; c <= 'k'; ++c) sql += std::string("raw_a") + c + ", ";
    sql +=
        "outcome, related_committed_transaction_id, first_staged_row, interpreted_timestamp, timestamp_sort_key, "
        "txn_type, direction, currency_is_ils, amount_minor, total_minor, balance_before_minor, balance_after_minor, "
        "commission_j_minor, commission_k_minor, commission_l_minor, commission_m_minor, fee_minor, dup15_raw_hash, "
        "dup15_value_hash, match_status, match_conflict_state, match_reason, match_holder_count, match_key, "
        "match_input_variant) VALUES (";
    // 65 parameters: source_row, present and hidden, then 37 raw cells, then the 25 columns from
    // outcome to match_input_variant. A new column needs its name, this count and its bind changed
    // together.
    for (int i = 0; i < 65; ++i) sql += i == 0 ? "?" : ", ?";
    sql += ")";
    auto st = conn().prepare(sql);
    ASSERT_TRUE(st.has_value()) << st.error().message;
    // The next parameter to bind. Each helper advances it, for NULL too, so the calls below must
    // follow the column list exactly; a skipped or swapped call would shift values into the wrong
    // columns.
    int i = 1;
    const auto opt_int = [&](std::optional<std::int64_t> v) {
      if (v) (void)st->bind_int64(i, *v);
      else (void)st->bind_null(i);
      ++i;
    };
    const auto opt_text = [&](const std::optional<std::string>& v) {
      if (v) (void)st->bind_text(i, *v);
      else (void)st->bind_null(i);
      ++i;
    };
    opt_int(r.source_row);
    opt_int(1);
    opt_int(0);
    for (const auto& cell : r.raw) opt_text(cell);
    opt_int(r.outcome);
    opt_int(r.related);
    opt_int(r.first);
    opt_text(r.timestamp);
    std::optional<std::int64_t> key;
    // Keeping only the digits turns "2024-03-05 09:07" into 202403050907, so numeric order is time
    // order. Without a timestamp the key stays NULL, and the time sort puts such rows first.
    if (r.timestamp) {
      std::string digits;
      for (const char c : *r.timestamp)
        if (c >= '0' && c <= '9') digits += c;
      key = std::stoll(digits);
    }
    opt_int(key);
    opt_int(r.txn_type ? std::optional<std::int64_t>(*r.txn_type) : std::nullopt);
    opt_int(r.direction ? std::optional<std::int64_t>(*r.direction) : std::nullopt);
    opt_int(r.ils);
    for (const auto& a : r.amounts) opt_text(a);
    // The hashes come from the seeds and not from the cells, so rows with the default seeds share
    // both hashes even when their cells differ.
    const Sha256Digest rh = seeded(r.raw_hash), vh = seeded(r.value_hash);
    (void)st->bind_blob(i++, rh);
    (void)st->bind_blob(i++, vh);
    // Collision, invalid and empty rows carry no match, so all six match columns are NULL for
    // them.
    const bool matched = r.outcome <= 2;
    opt_int(matched ? std::optional<std::int64_t>(r.status.value_or(1)) : std::nullopt);
    opt_int(matched ? std::optional<std::int64_t>(r.conflict.value_or(0)) : std::nullopt);
    opt_text(matched ? std::optional<std::string>(r.match_reason.value_or("NoHolder")) : std::nullopt);
    opt_int(matched ? std::optional<std::int64_t>(r.holder_count.value_or(0)) : std::nullopt);
    opt_text(matched ? r.match_key : std::nullopt);
    opt_int(matched ? std::optional<std::int64_t>(0) : std::nullopt);
    auto step = st->step();
    ASSERT_TRUE(step.has_value()) << step.error().message << " row " << r.source_row;
  }

  // A txn_summaries row of classification 0.
  void add_sum(const std::string& account, int direction, int status, int conflict, std::int64_t count,
               const std::string& amount, const std::string& total, const std::string& fee, int type = 0) {
    // There is no column list, so the fourteen values must follow the table's own column order.
    // Parameter ?6 stands twice, so the one count lands in two columns.
    auto st = conn().prepare(
        "INSERT INTO txn_summaries VALUES (?1, 0, ?2, ?3, ?4, ?5, ?6, '2024-03-05 09:07', '2024-03-05 09:07', ?7, ?8, "
        "?9, ?6, 0)");
    ASSERT_TRUE(st.has_value());
    (void)st->bind_text(1, account);
    (void)st->bind_int64(2, type);
    (void)st->bind_int64(3, direction);
    (void)st->bind_int64(4, status);
    (void)st->bind_int64(5, conflict);
    (void)st->bind_int64(6, count);
    (void)st->bind_text(7, amount);
    (void)st->bind_text(8, total);
    (void)st->bind_text(9, fee);
    auto step = st->step();
    ASSERT_TRUE(step.has_value()) << step.error().message;
  }

  // A stored finding of a row (0 for the file).
  void add_finding(std::string_view code, int severity, std::int64_t row, std::optional<int> field = {},
                   int items = 1, std::string_view reason = {}) {
    // Row 0 is stored with location kind 0 and any other row with kind 1. An empty reason and an
    // absent field become NULL.
    std::string sql = "INSERT INTO findings (code, reason_code, severity, location_kind, row, field_ordinal, "
                      "item_count) VALUES ('" + std::string(code) + "', " +
                      (reason.empty() ? std::string("NULL") : "'" + std::string(reason) + "'") + ", " +
                      std::to_string(severity) + ", " + (row == 0 ? "0" : "1") + ", " + std::to_string(row) + ", " +
                      (field ? std::to_string(*field) : std::string("NULL")) + ", " + std::to_string(items) + ")";
    exec(sql);
  }

  // Writes the header (its counts from the staged rows, unless `adjust`
  // changes them) and the seal row, and records the seal in the attempt.
  void seal(std::string_view adjust = {}) {
    ASSERT_TRUE(staging::insert_scratch_header(*record().scratch(), staging::test::workbook_header()));
    // Overwrites the helper header's counts. Four new rows, one in-file duplicate, one invalid and
    // one empty give records_read 7, and the invalid row alone makes commit_eligible 0.
    exec(
        "UPDATE header SET txn_new = (SELECT COUNT(*) FROM transactions WHERE outcome = 0), txn_duplicate = (SELECT "
        "COUNT(*) FROM transactions WHERE outcome = 1), txn_infile = (SELECT COUNT(*) FROM transactions WHERE outcome "
        "= 2), txn_collision = (SELECT COUNT(*) FROM transactions WHERE outcome = 3), txn_invalid = (SELECT COUNT(*) "
        "FROM transactions WHERE outcome = 4), empty_rows = (SELECT COUNT(*) FROM transactions WHERE outcome = 5), "
        "records_read = (SELECT COUNT(*) FROM transactions), commit_eligible = NOT EXISTS (SELECT 1 FROM "
        "transactions WHERE outcome IN (3, 4))");
    // Runs after the counts are derived, so a test's change to the header is not overwritten.
    if (!adjust.empty()) exec(adjust);
    write_seal_row();
  }

  // The seal row with digests seeded from fixed texts, recorded as the
  // pipeline's seal.
  void write_seal_row() {
    // One record fills both the seal row and the pipeline's copy, which keeps their digests equal.
    // The attempt id and the revision go only into the pipeline's copy.
    staging::SealRecord s;
    s.attempt_id_text = attempt_id_text_;
    s.sealed_revision = 3;
    s.core_digest = seeded("core");
    s.final_digest = seeded("final");
    s.confirmation_token = seeded("token");
    // The parameters run token, core digest, final digest, which is not the order in which the
    // fields are set above.
    auto st = conn().prepare("INSERT INTO seal VALUES (1, '2024-03-05T10:00:00.123+02:00', ?1, ?2, ?3)");
    ASSERT_TRUE(st.has_value());
    (void)st->bind_blob(1, s.confirmation_token);
    (void)st->bind_blob(2, s.core_digest);
    (void)st->bind_blob(3, s.final_digest);
    ASSERT_TRUE(st->step().has_value());
    context_.staging->pipeline.seal_record = s;
  }

  // Declared first and so destroyed last: the context and the session let go of the database
  // before the temporary folder's owner is destroyed.
  testing::TempDir temp_;
  std::filesystem::path root_;
  std::string attempt_id_text_;
  std::shared_ptr<staging::StagingSession> session_;
  import_host::HostContext context_;
};

// The code of a failed result ("" on success).
template <typename T>
std::string code_of(const std::expected<T, domain::ImportError>& result) {
  return result ? std::string() : result.error().code;
}

}  // namespace tovren::import_preview::test
