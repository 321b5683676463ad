// Real workspaces whose committed data came through the real import road:
// each file is staged, analysed, sealed, its required warnings acknowledged,
// and committed with its self-check, exactly as a user's import is (an
// account replacement agreed to). For the tests of everything built on
// committed data: the readers see real fingerprints, holder sets, summaries,
// findings and activations, not rows written for the test.
//
// Cheap per test: each distinct list of files is imported once per test
// program into a template workspace, which every test then copies and
// unlocks (ImportedWorkspaceFixture). The fixture keeps the SQL writers of
// CommittedWorkspaceFixture, which continue the template's ids.
//
// A test program that uses it links tovren_test_imported_workspace.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "committed_workspace.h"

namespace tovren::testing {

// One statement file: its name and its rows (37 raw texts each), written as
// a workbook with the Arabic title row and column headers.
struct StatementFile {
  std::string file_name;
  std::vector<StatementRaw> rows;
};

// One contact file: its name and its cards (FN, N and one TEL;CELL per
// phone), written as vCard 2.1.
struct ContactFile {
  std::string file_name;
  std::vector<ContactCard> cards;
};

using ImportFile = std::variant<StatementFile, ContactFile>;

inline const std::string kDebitText = "\xD9\x85\xD8\xAF\xD9\x8A\xD9\x86";  // مدين

// A "Pay to merchant" row that stages without a record-blocking finding:
// amount 20.00 on `account`, column O (and P) `raw_o`; a credit takes the
// balance from 100.00 to 120.00, a debit from 100.00 to 80.00.
StatementRaw merchant_row(std::string number, std::string raw_o, std::string account = "ACC-1", bool credit = true);

// The bytes of the workbook and of the contact file.
std::string statement_workbook_bytes(const std::vector<StatementRaw>& rows);
std::string contact_file_text(const std::vector<ContactCard>& cards);

// Carries files through the import road of an open session, one attempt at
// a time, on a host of its own. Waits for every attempt's thread before it
// is dropped.
class ImportRoad {
 public:
  // `preview_wait`: how long an attempt may take to reach its preview.
  ImportRoad(app::SessionController& controller, const app::SessionTicket& ticket,
             std::chrono::seconds preview_wait = std::chrono::seconds(60));
  ~ImportRoad();
  ImportRoad(const ImportRoad&) = delete;
  ImportRoad& operator=(const ImportRoad&) = delete;

  // The committed import's id, or why the file did not commit (the state it
  // stopped in or the refusal's code and cause).
  std::expected<std::int64_t, std::string> import(const ImportFile& file);

  // How long the last import's confirm took, from the confirm to the
  // committed (or refused) answer: the commit's own write with its
  // self-check, without the staging and analysis before it.
  std::chrono::steady_clock::duration last_confirm() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The standard history, in this order:
//  1. "contacts.vcf": Amal 0521111111; Basel 0522222222; Dana 0522222222 and
//     0533333333 (0522222222 is shared by Basel and Dana); Fadi "12ab"
//     (an invalid phone).
//  2. "statement-acc1.xlsx" on ACC-1 (the first account: FirstImport):
//     4000001 Matched to Amal; 4000002 a Conflict (Unresolved) over
//     0522222222; 4000003 Unmatched (0544444444, no holder); 4000004
//     NotMatchable (NoPhone); 4000005 an Administration row (NotApplicable);
//     4000006 a debit Matched to Dana (0533333333). Credits unless said.
//  3. "statement-acc2.xlsx" on ACC-2, which replaces ACC-1 as the current
//     account: 5000001 Matched to Amal; 5000002 Administration.
const std::vector<ImportFile>& standard_imports();

struct StandardWorkspace {
  static constexpr std::string_view kAmalKey = "0521111111";
  static constexpr std::string_view kSharedKey = "0522222222";
  static constexpr std::string_view kDanaKey = "0533333333";
  static constexpr std::string_view kUnheldKey = "0544444444";
};

// A CommittedWorkspaceFixture whose workspace starts with `imports()`
// committed (by default the standard history).
class ImportedWorkspaceFixture : public CommittedWorkspaceFixture {
 protected:
  virtual const std::vector<ImportFile>& imports() const { return standard_imports(); }
  std::filesystem::path template_appdata() const override { return imported_template(imports()); }

  // The locked application-data folder of a workspace into which `files`
  // were imported in order; built once per program for each distinct list.
  static std::filesystem::path imported_template(const std::vector<ImportFile>& files);
};

}  // namespace tovren::testing
