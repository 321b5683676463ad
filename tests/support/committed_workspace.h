// A real workspace with an open session for the tests of the committed-data
// readers and of the import analysis: created once per test program under a
// small Argon2 cost, copied and unlocked for each test. Committed statement
// and contact imports, key generations with their holders, resolution
// decisions and contact changes are written the way their writers write them,
// through the write transaction with SQL inserts (children first, the sealing
// row last), so that the schema's triggers check every row.
//
// The fixture's bodies and the helpers are compiled once, in
// committed_workspace.cpp: a test program that includes this header (itself
// or through another fixture) links tovren_test_committed_workspace, which
// brings the key life cycle, the write transaction and the session libraries.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/session_controller.h"
#include "application/workspace/lifecycle/lifecycle_environment.h"
#include "base/sha256.h"
#include "temp_dir.h"

namespace tovren::app {
class SecurityBackend;
}
namespace tovren::domain {
struct PhoneEvaluation;
}
namespace tovren::sqlite {
class Connection;
}

namespace tovren::testing {

// The 37 raw texts of a statement row, columns A to AK.
using StatementRaw = std::array<std::string, 37>;

inline const std::string kCreditText = "\xD8\xAF\xD8\xA7\xD8\xA6\xD9\x86";  // دائن

// An "Administration" row without phone values that staging interprets
// without a record-blocking finding and the workspace accepts as committed:
// amount 20.00, total 20.00, balances 100.00 before and 120.00 after.
StatementRaw plain_statement_raw(std::string number, std::string account = "ACC-1");

// The minor-unit text of a money cell as the workspace stores it ("" NULL).
std::string minor_sql(std::string_view cell);

std::string sql_quote(std::string_view text);

inline std::span<const std::uint8_t> password_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One card of a committed contact file: its name and its TEL values, in
// property order.
struct ContactCard {
  std::string display_name;
  std::vector<std::string> phones;
};

// A committed contact with the ids of its phone entries, in card order.
struct CommittedContact {
  std::int64_t contact_id = 0;
  std::vector<std::int64_t> phone_ids;
};

// One property of a committed card, as the workspace stores it.
struct CardPropertyRecord {
  std::string logical_line_raw;
  std::string name_raw;
  std::string parameters_raw;
  std::string decoded_value;
  std::string recognized_name;
  std::optional<std::array<std::string, 5>> n_components;  // recognized name "N" only
};

// One card of a contact file committed for the first time: New (it creates
// a contact, with one phone entry per TEL property) or Empty.
struct CardRecord {
  std::int64_t physical_line_start = 0;  // 0: ten times the card ordinal
  bool empty = false;
  std::string display_name;  // also the search name
  std::vector<CardPropertyRecord> properties;
  std::optional<Sha256Digest> content_warning_hash;  // default: the card's dup21 hash
};

CardPropertyRecord simple_property(std::string name, std::string value, std::string parameters = {});

// The dup21 hash of a committed card's properties.
Sha256Digest card_content_hash(const std::vector<CardPropertyRecord>& properties);

// One phone a changed contact retains: an imported phone entry by id, or a
// phone added in the application by its text.
struct RetainedPhone {
  std::optional<std::int64_t> imported_phone_id;
  std::string app_raw;
  static RetainedPhone imported(std::int64_t id) { return {id, {}}; }
  static RetainedPhone app(std::string raw) { return {std::nullopt, std::move(raw)}; }
};

// A contact change: the event kind ("Rename", "AddPhone", "RemovePhone",
// "RemoveContact", ...), the names and removed flag after it, and the phones
// the contact retains afterwards, in ordinal order.
struct ContactChange {
  std::string kind;
  std::string display_name;
  std::string search_name;
  bool removed = false;
  std::vector<RetainedPhone> phones;
};

// The ids a resolution write gave.
struct ResolutionIds {
  std::int64_t decision_id = 0;
  std::int64_t event_id = 0;
};

// A source file's identity as the tests use it.
struct SourceFile {
  Sha256Digest sha256{};
  std::uint64_t byte_size = 0;
};
SourceFile source_file(std::uint8_t seed, std::uint64_t byte_size = 1234);

class CommittedWorkspaceFixture : public ::testing::Test {
 public:
  CommittedWorkspaceFixture();
  ~CommittedWorkspaceFixture() override;

 protected:
  static constexpr std::string_view kPassword = "correct horse";

  void SetUp() override;

  // The locked application-data folder each test starts from (copied): by
  // default an empty workspace. A fixture that starts from a workspace with
  // committed data answers its own (created under kPassword and
  // lifecycle_environment).
  virtual std::filesystem::path template_appdata() const;

  void TearDown() override;

  const app::SessionTicket& ticket() const { return ticket_; }
  app::SessionController& controller() { return *controller_; }
  // The application-data folder of the workspace ("Tovren" inside it).
  const std::filesystem::path& workspace_root() const { return root_; }

  // Gives the session up, as a process that ends does (a crash test's
  // parent while its child owns the workspace).
  void close_session();
  // A new session on the same folders, as the next process opens it; false
  // when the unlock is refused.
  bool reopen_session();

  // `body` on the connection of one read snapshot of the session (the test
  // fails when the snapshot cannot be read).
  void read_workspace(const std::function<void(sqlite::Connection&)>& body);

  // The integer of a one-row query (0 without a row).
  std::int64_t id_of(const std::string& sql);

  // One write through the write transaction; the test fails when it is not
  // committed (with the engine's message).
  void write(const std::string& sql);

  // Commits a statement import of `rows` (every row a new transaction, all of
  // one account, the account of the first row) from `source`. The import's
  // account becomes the current one (a first-import or a replacement
  // activation) unless it already is; the preview revision moves on by one.
  // Answers the import id; the transactions get the next free ids in order,
  // each with the DUP-15 digests of its row.
  std::int64_t commit_statement(const std::vector<StatementRaw>& rows, const SourceFile& source);

  // The account id the fixture gave an account value.
  std::int64_t account_id_of(const std::string& account) const { return accounts_.at(account); }

  // The id of the transaction with this number, and of the contact with this
  // display name, as the workspace holds them (0 when there is none).
  std::int64_t transaction_id_of(std::string_view number);
  std::int64_t contact_id_of(std::string_view display_name);

  // An instant-sale review of the transaction with this number: "Approved"
  // (a manual approval) or "Revoked" (a manual revocation), after its latest
  // review, recording its current match result as the underlying one; in a
  // write of its own that advances the preview revision.
  void review_instant_sale(std::string_view number, std::string_view kind);

  // Commits a contact import of `cards` (every card a new contact whose
  // search name is its display name, with an FN property and one TEL
  // property per phone) from `source`; see commit_contact_file.
  std::vector<CommittedContact> commit_contacts(const std::vector<ContactCard>& cards, const SourceFile& source);

  // Commits the first import of a contact file from `source`: per card its
  // occurrence and properties; a New card also creates a contact (content
  // hash the card's dup21 hash unless given) with one phone entry per TEL
  // property, each evaluated by the built-in rule set. Every key that a new
  // phone makes valid gets a new generation whose holders are the contacts
  // that now retain a Valid phone of it. The preview revision moves on by
  // one. Answers per card the contact it created (none for an Empty card).
  std::vector<std::optional<CommittedContact>> commit_contact_file(const std::vector<CardRecord>& cards,
                                                                   const SourceFile& source);

  // The fingerprint of the running rule set, as an SQL expression.
  static constexpr std::string_view kRunningFingerprintSql =
      "(SELECT matching_fingerprint FROM rule_set WHERE rule_version='v2-reviewed')";

  // A new generation of `key` made current. Its holders are `holders` when
  // given, else the contacts that retain a Valid phone of the key; its
  // matching fingerprint is the SQL expression `fingerprint_sql`. Answers the
  // generation id.
  std::int64_t write_key_generation(const std::string& key,
                                    const std::optional<std::vector<std::int64_t>>& holders = std::nullopt,
                                    std::string_view fingerprint_sql = kRunningFingerprintSql,
                                    std::string_view rule_version = "v2-reviewed");

  // A root decision for `key` selecting `selected`, made on the key's current
  // generation with its current holders, activated and made the key's current
  // resolution.
  ResolutionIds activate_resolution(const std::string& key, std::int64_t selected);

  // The next event of the key's current decision ("NeedsReview", "Revoked",
  // ...), made on the key's current generation, with the pointer moved to it.
  std::int64_t move_resolution(const std::string& key, const std::string& event_type, const std::string& state_after);

  // One contact change in a batch of its own (kind "Single"); App phones are
  // evaluated by the built-in rule set. Derived key state is left as it is.
  // Answers the ids of the App phones it added, in order.
  std::vector<std::int64_t> change_contact(std::int64_t contact_id, const ContactChange& change);

  // Commits the first import of a contact file of `count` cards from
  // `source`, each a New card with one FN property ("FN:C<n>") and no phone,
  // in one write; then removes every contact of the workspace: the first in
  // a batch of its own, the others in one "RemoveAll" batch (which requires
  // that no contact stays effective: the workspace holds no other effective
  // contact, and `count` is at most 50,001). For the limits of a
  // restoration. Answers the import id.
  std::int64_t commit_removed_contacts(std::int64_t count, const SourceFile& source);

  // A contact created by hand (origin "Manual": no introducing card, no
  // content hash) with `phones` added in the application (at least one Valid),
  // in a batch of its own. Derived key state is left as it is. Answers the
  // contact id.
  std::int64_t create_manual_contact(const std::string& display_name, const std::vector<std::string>& phones);

 private:
  std::vector<std::int64_t> contact_change(std::int64_t contact_id, const ContactChange& change, std::int64_t batch_id,
                                           const std::string& prefix);

  // The phone entry of column O of a committed "Pay to merchant" row, its
  // evaluation, and its match result decided from the key's current holders
  // and resolution the way the matching writes it.
  std::string matched_phone_sql(const std::string& import_id, const std::string& tid, const std::string& raw_o);

  static keys::LifecycleEnvironment environment_for(const std::filesystem::path& root);

  // Continues the ids, accounts, sources, contact heads and current
  // resolutions of what the workspace already holds, so that the writes
  // below add to a workspace that came with committed data.
  void adopt_workspace_ids();

 public:
  // The unlock settings of every template workspace (a small Argon2 cost,
  // LOCALAPPDATA at `root`).
  static keys::LifecycleEnvironment lifecycle_environment(const std::filesystem::path& root);

  // Created once per test program and then locked; removed when the program
  // ends.
  static const TempDir& workspace_template();

  // A new empty workspace in the application-data folder `root`, created
  // under `password` with lifecycle_environment's small Argon2 cost (every
  // unlock of it derives at that cost too), then locked; whether it was.
  // For tests whose workspace only has to exist, not to be created by the
  // command they drive.
  static bool create_locked_workspace(const std::filesystem::path& root, std::string_view password);

 private:
  // The (state, reason, key, rule version, fingerprint, evaluated_at) values
  // of a phone evaluation row under the running rule set.
  static std::string evaluation_values(const domain::PhoneEvaluation& evaluation);

  // The source id of `source`: its first import's, or `import_id` for a new
  // source, whose row's insert (of `kind`) is appended to `sql`.
  std::int64_t source_row(const SourceFile& source, std::int64_t import_id, std::string_view kind, std::string& sql);

  std::string key_generation_sql(const std::string& key, const std::optional<std::vector<std::int64_t>>& holders,
                                 std::string_view fingerprint_sql, std::string_view rule_version = "v2-reviewed",
                                 bool carry_resolution = false);

  TempDir temp_;
  std::filesystem::path root_;
  std::shared_ptr<app::SessionController> controller_;
  std::unique_ptr<app::SecurityBackend> backend_;
  keys::LifecycleEnvironment env_;
  app::SessionTicket ticket_;
  std::int64_t next_import_id_ = 1;
  std::int64_t next_transaction_id_ = 1;
  std::int64_t next_occurrence_id_ = 1;
  std::int64_t next_account_id_ = 1;
  std::int64_t next_activation_id_ = 1;
  std::int64_t head_account_ = 0;
  std::int64_t next_contact_id_ = 1;
  std::int64_t next_card_id_ = 1;
  std::int64_t next_property_id_ = 1;
  std::int64_t next_phone_id_ = 1;
  std::int64_t next_generation_id_ = 1;
  std::int64_t next_decision_id_ = 1;
  std::int64_t next_event_id_ = 1;
  std::int64_t next_batch_id_ = 1;
  std::int64_t next_change_event_id_ = 1;
  std::int64_t next_app_phone_id_ = 1;
  std::map<std::string, ResolutionIds> current_events_;  // key -> current decision and event
  std::set<std::int64_t> changed_contacts_;              // contacts with a change head
  std::map<std::string, std::int64_t> accounts_;
  std::map<std::string, std::int64_t> sources_;  // sha256:size -> source id
};

}  // namespace tovren::testing
