// A sealed contact preview built by hand: the statement fixture's attempt
// folder and scratch database, with the source identified as a contact file,
// a contact header and a seal row the attempt's seal record agrees with.
// Tests write the staged cards and the matching evidence directly.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "application/import/preview/contact_frame.h"
#include "infrastructure/source/source_identity.h"
#include "preview_fixture.h"

namespace tovren::import_preview::test {

class ContactFixture : public PreviewFixture {
 protected:
  void SetUp() override {
    PreviewFixture::SetUp();
    identify_contacts();
    open_workspace();
  }

  void identify_contacts() {
    source::SourceIdentity identity;
    identity.byte_size = 77;
    identity.sha256.fill(0x11);
    context_.staging->pipeline.identity = identity;
    context_.staging->pipeline.seal_inputs.source_kind = staging::SealSourceKind::ContactFile;
  }

  // A staged card; `linked` only for a Duplicate (classification 1).
  void add_card(std::uint32_t ordinal, int classification, std::string_view name,
                std::optional<std::int64_t> linked = std::nullopt) {
    auto st = conn().prepare(
        "INSERT INTO contact_cards (card_ordinal, physical_line_start, classification, linked_contact_id, "
        "display_name, search_name, dup21_hash) VALUES (?1, ?1, ?2, ?3, ?4, ?4, zeroblob(32))");
    ASSERT_TRUE(st.has_value());
    (void)st->bind_int64(1, ordinal);
    (void)st->bind_int64(2, classification);
    if (linked) (void)st->bind_int64(3, *linked);
    else (void)st->bind_null(3);
    (void)st->bind_text(4, name);
    auto step = st->step();
    ASSERT_TRUE(step.has_value()) << step.error().message;
  }

  // A property line of a card; an "N" line carries the five name parts.
  void add_property(std::uint32_t card, std::uint32_t ordinal, std::string_view recognized = "TEL",
                    std::optional<std::string> decoded = "0501234567", std::string_view line = "TEL:0501234567") {
    auto st = conn().prepare(
        "INSERT INTO card_properties (card_ordinal, property_ordinal, logical_line_raw, name_raw, parameters_raw, "
        "decoded_value, recognized_name, n_family, n_given, n_middle, n_prefix, n_suffix) VALUES (?1, ?2, ?3, ?4, "
        "'', ?5, ?4, ?6, ?6, ?6, ?6, ?6)");
    ASSERT_TRUE(st.has_value());
    (void)st->bind_int64(1, card);
    (void)st->bind_int64(2, ordinal);
    (void)st->bind_text(3, line);
    (void)st->bind_text(4, recognized);
    if (decoded) (void)st->bind_text(5, *decoded);
    else (void)st->bind_null(5);
    if (recognized == "N") (void)st->bind_text(6, "part");
    else (void)st->bind_null(6);
    auto step = st->step();
    ASSERT_TRUE(step.has_value()) << step.error().message;
  }

  // A phone entry on the property of the same ordinal (added first).
  void add_phone(std::uint32_t card, std::uint32_t ordinal, int state = 0, int reason = 0,
                 std::string_view raw = "050-1234567") {
    add_property(card, ordinal);
    auto st = conn().prepare(
        "INSERT INTO card_phone_entries (card_ordinal, property_ordinal, source_order, raw_value, parameters_raw, "
        "state, reason, normalized_key) VALUES (?1, ?2, ?2, ?3, 'CELL', ?4, ?5, ?6)");
    ASSERT_TRUE(st.has_value());
    (void)st->bind_int64(1, card);
    (void)st->bind_int64(2, ordinal);
    (void)st->bind_text(3, raw);
    (void)st->bind_int64(4, state);
    (void)st->bind_int64(5, reason);
    if (state == 0) (void)st->bind_text(6, "0501234567");
    else (void)st->bind_null(6);
    auto step = st->step();
    ASSERT_TRUE(step.has_value()) << step.error().message;
  }

  // A key of the matching evidence; `state` null for no decision.
  void add_key(std::string_view key, std::optional<int> state) {
    std::string sql = "INSERT INTO matching_per_key (key, rule_version, matching_fingerprint";
    if (state) sql += ", decision_id, event_id, state, selected_contact_ref_kind, selected_contact_id, activated_at";
    sql += ") VALUES ('" + std::string(key) + "', 'v2-reviewed', zeroblob(32)";
    if (state) sql += ", 1, 1, " + std::to_string(*state) + ", 0, 1, '2024-03-05T10:00:00.123+02:00'";
    exec(sql + ")");
  }
  void add_holder(std::string_view key, int kind, std::int64_t id, bool additional = false) {
    exec("INSERT INTO matching_per_key_holders VALUES ('" + std::string(key) + "', " + std::to_string(kind) + ", " +
         std::to_string(id) + ", 'h')");
    if (additional)
      exec("INSERT INTO matching_per_key_additional_holders VALUES ('" + std::string(key) + "', " +
           std::to_string(kind) + ", " + std::to_string(id) + ")");
  }

  // The header of a contact source and the seal row; `adjust` runs between.
  void seal_contacts(std::string_view adjust = {}) {
    staging::ScratchHeaderInputs in = staging::test::workbook_header();
    in.contact_file = true;
    in.file_name = "phone.vcf";
    in.workbook.reset();
    ASSERT_TRUE(staging::insert_scratch_header(*record().scratch(), in));
    if (!adjust.empty()) exec(adjust);
    write_seal_row();
  }

  // A job over the fixture's context whose workspace is `workspace_`: an
  // in-memory database with the two tables the jobs read.
  import_preview::ContactJob job() {
    return import_preview::ContactJob{context_, std::nullopt,
                                      [this](const import_preview::WorkspaceBody& body) -> PreviewResult<void> {
                                        ++workspace_reads_;
                                        if (!workspace_code_.empty())
                                          return std::unexpected(domain::user_message_for_code(workspace_code_));
                                        return body(*workspace_);
                                      }};
  }
  void open_workspace() {
    auto ws = sqlite::Connection::open(":memory:");
    ASSERT_TRUE(ws.has_value());
    workspace_.emplace(std::move(*ws));
    ASSERT_TRUE(workspace_->exec("CREATE TABLE contact_effective_state (contact_id INTEGER PRIMARY KEY, "
                                 "display_name TEXT NOT NULL); CREATE TABLE account (account_id INTEGER PRIMARY "
                                 "KEY, raw_d TEXT NOT NULL);").has_value());
  }
  void ws_exec(std::string_view sql) { ASSERT_TRUE(workspace_->exec(sql).has_value()) << sql; }

  std::optional<sqlite::Connection> workspace_;
  int workspace_reads_ = 0;
  std::string workspace_code_;  // a failure every workspace read answers
};

}  // namespace tovren::import_preview::test
