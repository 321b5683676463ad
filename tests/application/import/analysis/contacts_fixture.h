// A contact import attempt over a real workspace: vCard text read into the
// attempt's scratch database through the card reader and the staged card
// writer (the way a phone's export arrives), the staged cards committed as the
// first import of their file, the contact classification run on one read
// snapshot with the running rule set, and readers of what it wrote.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "analysis_fixture.h"
#include "app/leased_read.h"
#include "application/import/analysis/analysis_context.h"
#include "application/import/analysis/contacts_classification.h"
#include "application/import/analysis/phone_rules.h"
#include "infrastructure/staging/contact_card_writer.h"
#include "parser/vcf/byte_source.h"
#include "parser/vcf/rule_set_phones.h"

namespace tovren::analysis::test {

using tovren::testing::CardPropertyRecord;
using tovren::testing::CardRecord;

// Quoted-printable of UTF-8 text as phones write names: every byte outside
// printable ASCII (and "=") as "=XX".
inline std::string qp(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= 0x21 && byte <= 0x7E && byte != '=') {
      out += ch;
    } else if (byte == ' ') {
      out += ' ';
    } else {
      out += '=';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

// A vCard 2.1 card as a phone exports it: the name in quoted-printable UTF-8
// (N and FN), then the TEL lines, then any further lines as given.
inline std::string phone_card(std::string_view name, const std::vector<std::string>& tels,
                              const std::vector<std::string>& extra = {}) {
  std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\n";
  card += "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;" + qp(name) + ";;;\r\n";
  card += "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" + qp(name) + "\r\n";
  for (const std::string& tel : tels) card += "TEL;CELL:" + tel + "\r\n";
  for (const std::string& line : extra) card += line + "\r\n";
  return card + "END:VCARD\r\n";
}

inline std::string empty_card() { return "BEGIN:VCARD\r\nVERSION:2.1\r\nEND:VCARD\r\n"; }

// A card the reader rejects (its N does not decode), with phones.
inline std::string invalid_card(const std::vector<std::string>& tels) {
  std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\nN;ENCODING=QUOTED-PRINTABLE:=ZZ\r\n";
  for (const std::string& tel : tels) card += "TEL;CELL:" + tel + "\r\n";
  return card + "END:VCARD\r\n";
}

// One finding of a contact file, as stored.
struct StoredFinding {
  std::string code;
  std::int64_t severity = 0;
  std::int64_t location = 0;
  std::optional<std::int64_t> card;
  std::optional<std::int64_t> property;
  std::int64_t count = 0;
  bool operator==(const StoredFinding&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const StoredFinding& f) {
  return out << "{" << f.code << " sev " << f.severity << " at " << f.location << " card "
             << (f.card ? std::to_string(*f.card) : "-") << " prop " << (f.property ? std::to_string(*f.property) : "-")
             << " n " << f.count << "}";
}

class ContactsFixture : public AnalysisFixture {
 protected:
  void SetUp() override {
    AnalysisFixture::SetUp();
    if (HasFatalFailure()) return;
    pipeline_.seal_inputs.source_kind = staging::SealSourceKind::ContactFile;
  }

  // Reads the vCard text into `db` (the attempt's own by default).
  void stage_vcf_into(staging::ScratchDb& db, std::string_view text) {
    staging::ContactCardWriter writer(*db.connection());
    vcf::MemoryByteSource source(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    vcf::RuleSetPhoneEvaluator phones;
    auto read = vcf::read_vcf_cards(source, writer, phones, {});
    ASSERT_TRUE(read.has_value()) << "the contact file did not read";
    ASSERT_FALSE(writer.failed());
  }
  void stage_vcf(std::string_view text) { stage_vcf_into(scratch(), text); }

  // The staged cards of `db` as the records of a first import of their file.
  std::vector<CardRecord> staged_records(staging::ScratchDb& db) {
    std::vector<CardRecord> records;
    auto cards = sqlite::query_rows(*db.connection(),
                                    "SELECT card_ordinal, physical_line_start, classification, display_name FROM "
                                    "contact_cards ORDER BY card_ordinal")
                     .value();
    for (const auto& card : cards) {
      CardRecord record;
      record.physical_line_start = std::get<std::int64_t>(card[1]);
      record.empty = std::get<std::int64_t>(card[2]) == 3;
      record.display_name = std::get<std::string>(card[3]);
      auto properties =
          sqlite::query_rows(*db.connection(),
                             "SELECT logical_line_raw, name_raw, parameters_raw, decoded_value, recognized_name, "
                             "n_family, n_given, n_middle, n_prefix, n_suffix FROM card_properties WHERE card_ordinal "
                             "= " + std::to_string(std::get<std::int64_t>(card[0])) +
                                 " ORDER BY property_ordinal")
              .value();
      for (const auto& p : properties) {
        CardPropertyRecord property;
        property.logical_line_raw = std::get<std::string>(p[0]);
        property.name_raw = std::get<std::string>(p[1]);
        property.parameters_raw = std::get<std::string>(p[2]);
        property.decoded_value = std::get<std::string>(p[3]);
        property.recognized_name = std::get<std::string>(p[4]);
        if (property.recognized_name == "N") {
          property.n_components.emplace();
          for (std::size_t i = 0; i < 5; ++i) (*property.n_components)[i] = std::get<std::string>(p[5 + i]);
        }
        record.properties.push_back(std::move(property));
      }
      records.push_back(std::move(record));
    }
    return records;
  }

  // The phone rules on `db`'s card phone entries, as the driver runs them.
  void classify_phones(staging::ScratchDb& db) {
    AnalysisContext context({}, {});
    ASSERT_TRUE(classify_phone_rules(*db.connection(), domain::built_in_rule_set(), context).has_value());
  }

  ContactsContext contacts_context(const tovren::testing::SourceFile& source) const {
    ContactsContext context;
    context.rule_set_name = std::string(domain::built_in_rule_set().rule_version());
    context.current_fingerprint = domain::built_in_rule_set().matching_fingerprint();
    context.source_byte_size = source.byte_size;
    context.source_sha256 = source.sha256;
    return context;
  }

  // Runs `read` on one read snapshot that carries the running rule set.
  void with_rules_snapshot(const std::function<void(database::ReadSnapshot&)>& read) {
    app::LeasedReadOptions options;
    options.rule_set = std::shared_ptr<const domain::RuleSet>(std::shared_ptr<const domain::RuleSet>(),
                                                              &domain::built_in_rule_set());
    auto done = app::run_leased_read(
        ticket(), "INTERNAL_ERROR",
        [&](database::ReadSnapshot& snapshot) {
          read(snapshot);
          return std::expected<void, std::string>();
        },
        options);
    ASSERT_TRUE(done.has_value()) << done.error();
  }

  // The classification of `db` (phone rules first) as a file of `source`.
  ContactsResult<void> classify(staging::ScratchDb& db, const tovren::testing::SourceFile& source,
                                std::function<bool()> cancelled = {}) {
    classify_phones(db);
    ContactsContext context = contacts_context(source);
    context.cancelled = std::move(cancelled);
    ContactsResult<void> result = std::unexpected(ContactsFailure::Storage);
    with_rules_snapshot(
        [&](database::ReadSnapshot& snapshot) { result = run_contacts_classify(*db.connection(), snapshot, context); });
    return result;
  }

  std::int64_t scratch_count_in(staging::ScratchDb& db, const std::string& sql) {
    return sqlite::query_int64(*db.connection(), sql).value().value();
  }

  std::vector<StoredFinding> findings(staging::ScratchDb& db) {
    std::vector<StoredFinding> out;
    auto rows = sqlite::query_rows(*db.connection(),
                                   "SELECT code, severity, location_kind, card_ordinal, property_ordinal, item_count "
                                   "FROM findings ORDER BY finding_id")
                    .value();
    for (const auto& r : rows) {
      StoredFinding f;
      f.code = std::get<std::string>(r[0]);
      f.severity = std::get<std::int64_t>(r[1]);
      f.location = std::get<std::int64_t>(r[2]);
      if (const auto* c = std::get_if<std::int64_t>(&r[3])) f.card = *c;
      if (const auto* p = std::get_if<std::int64_t>(&r[4])) f.property = *p;
      f.count = std::get<std::int64_t>(r[5]);
      out.push_back(std::move(f));
    }
    return out;
  }

  // The rows of `sql` on `db`, as row_lines gives them.
  std::vector<std::string> rows_of(staging::ScratchDb& db, const std::string& sql) {
    return row_lines(sqlite::query_rows(*db.connection(), sql).value());
  }

  // Seals the analysed contact attempt; the test fails when the seal refuses.
  void seal_contacts() {
    const fs::path file = scratch_dir_.path() / "contacts.vcf";
    std::ofstream(file) << "bytes";
    pipeline_.source_file = source::open_source_file(file).value();
    pipeline_.seal_inputs.file_name = "contacts.vcf";
    pipeline_.seal_inputs.started_at = "2024-03-05T09:07:00.000+02:00";
    pipeline_.seal_inputs.clock = [] { return platform::ClockReading{1709629200123, 120}; };
    auto sealed = staging::seal_attempt(pipeline_);
    ASSERT_TRUE(sealed.has_value()) << sealed.error().code << " "
                                    << (pipeline_.last_failure ? pipeline_.last_failure->stage : "");
  }
};

}  // namespace tovren::analysis::test
