// A contact import made the way the program makes it, ready to commit: a
// vCard text read into the attempt's scratch database, analysed against a
// real workspace and sealed, every required warning acknowledged; then
// committed through the write transaction of the session. Readers of the
// workspace on a read snapshot.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../analysis/contacts_fixture.h"
#include "application/import/commit/commit_write.h"
#include "application/import/commit/engine.h"
#include "application/workspace/lifecycle/session_write_admission.h"
#include "base/hex.h"
#include "base/sqlite_query.h"
#include "domain/match_outcome.h"
#include "domain/match_row_digest.h"
#include "infrastructure/staging/staged_acks.h"

namespace tovren::import_commit::test {

using analysis::test::phone_card;
using tovren::testing::StatementRaw;

inline constexpr std::string_view kAckedAt = "2024-03-05T09:08:00.000+02:00";

// A "Pay to merchant" row whose column O holds `raw_o`.
inline StatementRaw paid(std::string number, std::string raw_o) {
  StatementRaw raw = tovren::testing::plain_statement_raw(std::move(number));
  raw[2] = "Pay to merchant";
  raw[14] = std::move(raw_o);
  return raw;
}

class ContactCommitFixture : public analysis::test::ContactsFixture {
 protected:
  // Stages, analyses and seals `text` as this attempt's contact file; every
  // required warning is acknowledged. A file committed before is continued
  // as the user's acknowledged duplicate, with `choice` when the earlier
  // import's contacts were removed since.
  void prepare(const std::string& text,
               std::optional<domain::staging::RestorationPolicy> choice = std::nullopt) {
    stage_vcf(text);
    preflight();
    if (pipeline_.seal_inputs.source_identity && *pipeline_.seal_inputs.source_identity) {
      pipeline_.seal_inputs.duplicate_continued = true;
    }
    if (choice) pipeline_.restoration_choice = *choice;
    auto analysed = analyse();
    ASSERT_TRUE(analysed.has_value()) << analysed.error().code << " at "
                                      << (pipeline_.last_failure ? pipeline_.last_failure->stage : "");
    ASSERT_TRUE(pipeline_.seal_inputs.analysed) << "the analysis waits for a choice";
    seal_contacts();
    ASSERT_TRUE(pipeline_.seal_record);
    auto required = staging::read_required_acks(scratch_connection());
    ASSERT_TRUE(required.has_value());
    const auto staged = sqlite::query_rows(scratch_connection(), "SELECT code FROM staged_ack").value();
    for (const domain::FindingCode code : *required) {
      bool present = false;
      for (const auto& row : staged) {
        present = present || std::get<std::string>(row[0]) == domain::finding_code_name(code);
      }
      if (!present) {
        ASSERT_TRUE(staging::insert_staged_ack(scratch(), code, kAckedAt).has_value());
      }
    }
  }

  EngineInputs inputs() {
    const staging::SealRecord& sealed = *pipeline_.seal_record;
    return EngineInputs{scratch(), sealed, [] { return platform::ClockReading{1709629300456, 120}; }, {},
                        domain::built_in_rule_set(), sealed.confirmation_token, sealed.final_digest, std::nullopt};
  }

  CommitWriteResult commit() {
    EngineInputs in = inputs();
    keys::SessionWriteAdmission admission(ticket());
    return run_commit_write(admission, in);
  }

  // Gives every committed match result on a key the row digest of its live
  // inputs as its input fingerprint, the way the matching stores it.
  void store_input_fingerprints() {
    const auto rows = workspace_rows(
        "SELECT m.transaction_id, o.raw_c, o.raw_o, m.normalized_key, r.decision_id, r.state FROM match_result m "
        "JOIN business_transaction b USING(transaction_id) JOIN transaction_occurrence o ON "
        "o.occurrence_id=b.introducing_occurrence_id LEFT JOIN resolution_current r ON "
        "r.normalized_key=m.normalized_key WHERE m.normalized_key IS NOT NULL");
    std::string sql;
    for (const auto& row : rows) {
      const std::string key = std::get<std::string>(row[3]);
      domain::MatchRow input;
      input.type_text = std::get<std::string>(row[1]);
      input.matching_field = domain::MatchRowField{domain::kMatchingFieldColumnO, std::get<std::string>(row[2])};
      input.phone = domain::MatchRowPhone{0, 0, key};
      if (const auto* decision = std::get_if<std::int64_t>(&row[4])) {
        const auto state = domain::parse_resolution_state(std::get<std::string>(row[5])).value();
        input.resolution =
            domain::MatchRowResolution{static_cast<std::uint64_t>(*decision), static_cast<std::uint8_t>(state)};
      }
      input.matching_fingerprint = domain::built_in_rule_set().matching_fingerprint();
      std::set<std::int64_t> holders;
      for (const auto& h : workspace_rows("SELECT contact_id FROM phone_key_holder WHERE normalized_key='" + key + "'")) {
        holders.insert(std::get<std::int64_t>(h[0]));
      }
      const auto digest = domain::match_set_row_digest(input, holders.size(), holders).value();
      sql += "UPDATE match_result SET input_fingerprint=x'" + hex_lower(digest) +
             "' WHERE transaction_id=" + std::to_string(std::get<std::int64_t>(row[0])) + ";";
    }
    if (!sql.empty()) write(sql);
  }

  // The rows of `sql` on the workspace, each as text joined by "|" (NULL as
  // "-", a blob as "x" and its length).
  std::vector<std::string> workspace_lines(const std::string& sql) { return row_lines(workspace_rows(sql)); }

  // What a refused commit must leave as it was: the number of rows of every
  // table a contact commit writes, and the preview revision.
  std::vector<std::int64_t> footprint() {
    std::vector<std::int64_t> out;
    for (const char* table :
         {"committed_import", "source_file", "contact", "card_occurrence", "card_property", "phone_entry",
          "phone_evaluation", "phone_key_generation", "phone_key_holder", "reevaluation", "reevaluation_count",
          "import_finding", "contact_change_batch", "contact_change_event", "contact_reimport_choice"}) {
      out.push_back(workspace_int(std::string("SELECT count(*) FROM ") + table));
    }
    out.push_back(workspace_int("SELECT preview_revision FROM workspace_state"));
    out.push_back(workspace_int("SELECT count(*) FROM match_result WHERE evaluated_at LIKE '2024-03-05T11:%'"));
    return out;
  }
};

}  // namespace tovren::import_commit::test
