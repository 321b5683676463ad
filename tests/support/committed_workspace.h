// A real workspace with an open session for the tests of the committed-data
// readers and of the import analysis: created once per test program under a
// small Argon2 cost, copied and unlocked for each test. Committed statement
// imports are written the way the import commit writes them, through the
// write transaction with SQL inserts (children first, the committed_import
// row last), so that the schema's triggers check every row.
//
// Header-only: a test program that includes it links the key life cycle, the
// write transaction and the session libraries itself.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/security_backend.h"
#include "app/session_controller.h"
#include "application/workspace/lifecycle/lifecycle_environment.h"
#include "application/workspace/lifecycle/session_write_admission.h"
#include "application/workspace/lifecycle/unlock.h"
#include "application/workspace/lifecycle/workspace_creation.h"
#include "base/hex.h"
#include "base/sha256.h"
#include "domain/rule_set.h"
#include "infrastructure/keys/recovery_key.h"
#include "infrastructure/workspace_files/write_transaction.h"
#include "temp_dir.h"

namespace tovren::testing {

// The 37 raw texts of a statement row, columns A to AK.
using StatementRaw = std::array<std::string, 37>;

inline const std::string kCreditText = "\xD8\xAF\xD8\xA7\xD8\xA6\xD9\x86";  // دائن

// An "Administration" row without phone values that staging interprets
// without a record-blocking finding and the workspace accepts as committed:
// amount 20.00, total 20.00, balances 100.00 before and 120.00 after.
inline StatementRaw plain_statement_raw(std::string number, std::string account = "ACC-1") {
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

// The minor-unit text of a money cell as the workspace stores it ("" NULL).
inline std::string minor_sql(std::string_view cell) {
  if (cell.empty()) return "NULL";
  std::string digits;
  const std::size_t dot = cell.find('.');
  if (dot == std::string_view::npos) {
    digits = std::string(cell) + "00";
  } else {
    digits = std::string(cell.substr(0, dot)) + std::string(cell.substr(dot + 1));
    if (cell.size() - dot - 1 == 1) digits += '0';
  }
  const std::size_t first = digits.find_first_not_of('0');
  return "'" + (first == std::string::npos ? std::string("0") : digits.substr(first)) + "'";
}

inline std::string sql_quote(std::string_view text) {
  std::string out = "'";
  for (const char ch : text) {
    if (ch == '\'') out += '\'';
    out += ch;
  }
  return out + "'";
}

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A source file's identity as the tests use it.
struct SourceFile {
  Sha256Digest sha256{};
  std::uint64_t byte_size = 0;
};
inline SourceFile source_file(std::uint8_t seed, std::uint64_t byte_size = 1234) {
  SourceFile s;
  s.sha256.fill(seed);
  s.byte_size = byte_size;
  return s;
}

class CommittedWorkspaceFixture : public ::testing::Test {
 protected:
  static constexpr std::string_view kPassword = "correct horse";

  void SetUp() override {
    std::filesystem::copy(workspace_template().path() / "appdata", temp_.path() / "appdata",
                          std::filesystem::copy_options::recursive);
    root_ = temp_.path() / "appdata";
    controller_ = app::SessionController::create();
    backend_ =
        std::make_unique<app::SecurityBackend>(root_ / "Tovren" / "workspace" / "workspace.db", controller_, false);
    env_ = environment_for(root_);
    auto unlocked = keys::unlock_with_password(*backend_, bytes_of(kPassword), env_);
    ASSERT_TRUE(unlocked.has_value()) << "the workspace did not unlock";
    ticket_ = controller_->capture().value();
  }

  void TearDown() override {
    if (auto guard = controller_->begin_close()) (void)guard->commit();
  }

  const app::SessionTicket& ticket() const { return ticket_; }
  app::SessionController& controller() { return *controller_; }

  // One write through the write transaction; the test fails when it is not
  // committed (with the engine's message).
  void write(const std::string& sql) {
    keys::SessionWriteAdmission admission(ticket_);
    std::string message;
    auto written =
        r5::r5_write_transaction(admission, r5::WriteSite::W01, [&](sqlite::Connection& c) -> std::expected<int, int> {
          auto done = c.exec(sql);
          if (!done) {
            message = done.error().message;
            return std::unexpected(1);
          }
          return 0;
        });
    ASSERT_TRUE(written.committed()) << message << "\n" << sql.substr(0, 400);
  }

  // Commits a statement import of `rows` (every row a new transaction, all of
  // one account, the account of the first row) from `source`. The import's
  // account becomes the current one (a first-import or a replacement
  // activation) unless it already is; the preview revision moves on by one.
  // Answers the import id; the transactions get the next free ids in order.
  std::int64_t commit_statement(const std::vector<StatementRaw>& rows, const SourceFile& source) {
    const std::int64_t import_id = next_import_id_++;
    const std::string id = std::to_string(import_id);
    const std::string& account = rows.at(0)[3];
    // A source committed before keeps its source row (and first import).
    const std::string source_key = hex_lower(source.sha256) + ":" + std::to_string(source.byte_size);
    auto seen = sources_.find(source_key);
    std::string sql;
    if (seen == sources_.end()) {
      seen = sources_.emplace(source_key, import_id).first;
      sql = "INSERT INTO source_file VALUES(" + id + ",x'" + hex_lower(source.sha256) + "'," +
            std::to_string(source.byte_size) + ",'TransactionsXlsx'," + id + ");";
    }
    const std::string source_id = std::to_string(seen->second);
    auto known = accounts_.find(account);
    if (known == accounts_.end()) {
      known = accounts_.emplace(account, next_account_id_++).first;
      sql += "INSERT INTO account VALUES(" + std::to_string(known->second) + "," + sql_quote(account) + "," + id + ");";
    }
    const std::string account_id = std::to_string(known->second);
    int record = 3;
    for (const StatementRaw& raw : rows) {
      const std::string tid = std::to_string(next_transaction_id_++);
      const std::string at =
          raw[1].substr(6, 4) + "-" + raw[1].substr(3, 2) + "-" + raw[1].substr(0, 2) + " " + raw[1].substr(11, 5);
      sql +=
          "INSERT INTO business_transaction (transaction_id, transaction_number, account_id, "
          "introduced_import_id, introducing_occurrence_id, interpreted_at, transaction_type, direction, currency, "
          "amount_minor, total_minor, balance_before_minor, balance_after_minor, commission_j_minor, "
          "commission_k_minor, commission_l_minor, commission_m_minor, fee_minor, interpretation_rule_version, "
          "other_fields_raw_hash, other_fields_value_hash) VALUES(" +
          tid + "," + sql_quote(raw[0]) + "," + account_id + "," + id + "," + tid + ",'" + at + "'," +
          sql_quote(raw[2]) + "," + sql_quote(raw[33]) + "," + sql_quote(raw[6]) + "," + minor_sql(raw[4]) + "," +
          minor_sql(raw[5]) + "," + minor_sql(raw[7]) + "," + minor_sql(raw[8]) + "," + minor_sql(raw[9]) + "," +
          minor_sql(raw[10]) + "," + minor_sql(raw[11]) + "," + minor_sql(raw[12]) + "," + minor_sql(raw[28]) +
          ",'v2-reviewed',zeroblob(32),zeroblob(32));";
      sql += "INSERT INTO transaction_occurrence VALUES(" + tid + "," + id + "," + std::to_string(record++) + "," +
             tid + ",'New'";
      for (const std::string& cell : raw) sql += "," + sql_quote(cell);
      sql += ");";
      const bool matchable = raw[2] == "Pay to merchant";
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
    for (int i = 1; i <= 37; ++i) {
      sql += "INSERT INTO import_header VALUES(" + id + "," + std::to_string(i) + ",'H');";
    }
    sql +=
        "INSERT INTO import_transaction_summary SELECT o.import_id, t.account_id, o.classification, "
        "t.transaction_type, t.direction, m.status, coalesce(m.conflict_state,'None'), count(*), "
        "min(t.interpreted_at), max(t.interpreted_at), CAST(sum(CAST(t.amount_minor AS INTEGER)) AS TEXT), "
        "CAST(coalesce(sum(CAST(t.total_minor AS INTEGER)),0) AS TEXT), "
        "CAST(coalesce(sum(CAST(t.fee_minor AS INTEGER)),0) AS TEXT), count(t.total_minor), count(t.fee_minor) "
        "FROM transaction_occurrence o JOIN business_transaction t ON t.transaction_id=o.transaction_id "
        "JOIN match_result m ON m.transaction_id=t.transaction_id WHERE o.import_id=" +
        id +
        " GROUP BY o.classification, t.account_id, t.transaction_type, t.direction, m.status, "
        "coalesce(m.conflict_state,'None');";
    const std::string committed_at = "'2024-03-05T10:00:00.000+02:00'";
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
    sql += "UPDATE workspace_state SET preview_revision = preview_revision + 1 WHERE singleton = 1;";
    write(sql);
    return import_id;
  }

  // The account id the fixture gave an account value.
  std::int64_t account_id_of(const std::string& account) const { return accounts_.at(account); }

 private:
  static keys::LifecycleEnvironment environment_for(const std::filesystem::path& root) {
    keys::LifecycleEnvironment env;
    env.environment = [root](std::string_view name) -> std::optional<std::string> {
      if (name == "LOCALAPPDATA") return root.string();
      return std::nullopt;
    };
    env.creation_argon2 = keys::Argon2Settings{19456, 2, 1};
    return env;
  }

  // Created once per test program and then locked.
  static const TempDir& workspace_template() {
    static const TempDir* built = [] {
      auto* dir = new TempDir();
      const std::filesystem::path root = dir->path() / "appdata";
      std::filesystem::create_directories(root / "Tovren");
      std::filesystem::permissions(root / "Tovren", std::filesystem::perms::owner_all);
      auto controller = app::SessionController::create();
      app::SecurityBackend backend(root / "Tovren" / "workspace" / "workspace.db", controller, false);
      keys::RecoveryKey key = std::move(*keys::generate_recovery_key());
      auto created = keys::create_workspace_session(backend, bytes_of(kPassword), key, "2026-01-02T03:04:05",
                                                    domain::built_in_rule_set(), environment_for(root));
      EXPECT_TRUE(created.has_value()) << "the template workspace was not created";
      auto guard = controller->begin_close();
      EXPECT_TRUE(guard.has_value() && guard->commit().has_value());
      return dir;
    }();
    return *built;
  }

  TempDir temp_;
  std::filesystem::path root_;
  std::shared_ptr<app::SessionController> controller_;
  std::unique_ptr<app::SecurityBackend> backend_;
  keys::LifecycleEnvironment env_;
  app::SessionTicket ticket_;
  std::int64_t next_import_id_ = 1;
  std::int64_t next_transaction_id_ = 1;
  std::int64_t next_account_id_ = 1;
  std::int64_t next_activation_id_ = 1;
  std::int64_t head_account_ = 0;
  std::map<std::string, std::int64_t> accounts_;
  std::map<std::string, std::int64_t> sources_;  // sha256:size -> source id
};

}  // namespace tovren::testing
