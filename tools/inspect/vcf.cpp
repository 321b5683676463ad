// tovren-inspect vcf PATH: reads a contact file as an import would (content
// check, then the vCard reader with the program's phone rules) and prints
// one JSON object: the file name, every card with its properties, decoded
// values, name components and phone entries, and the read's summary; or the
// refusal with its code, reason or limit, and location. Nothing is stored.
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "base/hex.h"
#include "base/json.h"
#include "infrastructure/source/contact_file_read.h"
#include "inspect.h"
#include "parser/common/finding_code.h"
#include "parser/vcf/rule_set_phones.h"

namespace tovren::inspect {
namespace {

using json::Json;

std::string_view classification_name(vcf::CardClassification c) {
  switch (c) {
    case vcf::CardClassification::New: return "new";
    case vcf::CardClassification::Duplicate: return "duplicate";
    case vcf::CardClassification::Malformed: return "malformed";
    case vcf::CardClassification::Empty: return "empty";
  }
  // Reached only if the value is none of the enumerators above, since each of them returns inside
  // the switch.
  return "new";
}

// Collects the cards in memory as JSON, in the order the reader hands them over. The cards array
// is public because inspect_vcf takes its size after a refusal and moves it out after a success.
class JsonSink final : public vcf::CardSink {
 public:
  // Text held as views is copied into std::string here, so the finished entry does not depend on
  // the card's storage after the call returns.
  bool write_card(const vcf::StagedCard& card) override {
    Json c = Json::object();
    c["ordinal"] = card.card_ordinal;
    c["line"] = card.physical_line_start;
    c["classification"] = std::string(classification_name(card.classification));
    c["display_name"] = std::string(card.display_name);
    c["search_name"] = std::string(card.search_name);
    c["dup21_hash"] = hex_lower(card.dup21_hash);
    Json properties = Json::array();
    // property_ids is read with the same index as properties, so it must hold at least as many
    // entries, in the same order.
    for (std::size_t i = 0; i < card.properties.size(); ++i) {
      const vcf::CardProperty& p = card.properties[i];
      Json j = Json::object();
      j["id"] = card.property_ids[i];
      j["ordinal"] = p.ordinal;
      j["line"] = p.start_line;
      j["name_raw"] = std::string(p.name_raw.view());
      j["name"] = std::string(p.recognized_name.view());
      j["parameters"] = std::string(p.parameters_raw.view());
      j["raw_value"] = std::string(p.raw_value.view());
      // Null marks a property with no decoded value, which keeps it distinct from one that decoded
      // to an empty string.
      j["decoded"] = p.decoded_value ? Json(std::string(p.decoded_value->view())) : Json(nullptr);
      // Unlike "decoded", the "n" key is left out altogether when the property has no name
      // components.
      if (p.n_components) {
        Json n = Json::array();
        for (const vcf::BudgetedText& part : *p.n_components) n.push_back(std::string(part.view()));
        j["n"] = std::move(n);
      }
      properties.push_back(std::move(j));
    }
    c["properties"] = std::move(properties);
    Json phones = Json::array();
    for (const vcf::CardPhoneEntry& e : card.phone_entries) {
      Json j = Json::object();
      j["property_ordinal"] = e.property_ordinal;
      j["source_order"] = e.source_order;
      j["raw_value"] = std::string(e.raw_value);
      j["parameters"] = std::string(e.parameters_raw);
      j["state"] = e.evaluation.state;
      j["reason"] = e.evaluation.reason;
      // A phone entry without a normalized key still appears, with a null key beside its state and
      // reason.
      j["key"] = e.evaluation.normalized_key ? Json(*e.evaluation.normalized_key) : Json(nullptr);
      phones.push_back(std::move(j));
    }
    c["phones"] = std::move(phones);
    cards.push_back(std::move(c));
    return true;
  }
  // The answers below are constant because cards go only to memory: no transaction is ever open, a
  // commit has nothing to do and succeeds, and mark_failed has no state to change.
  bool failed() const override { return false; }
  bool transaction_open() const override { return false; }
  bool commit_open_batch() override { return true; }
  void mark_failed() override {}

  Json cards = Json::array();
};

Json vcf_location_json(const vcf::VcfLocation& location) {
  Json j = Json::object();
  switch (location.kind) {
    case vcf::VcfLocation::Kind::None: j["kind"] = "file"; break;
    case vcf::VcfLocation::Kind::Line:
      j["kind"] = "line";
      j["line"] = location.line;
      break;
    case vcf::VcfLocation::Kind::Card:
      j["kind"] = "card";
      j["card"] = location.ordinal;
      j["line"] = location.line;
      break;
  }
  return j;
}

// Returns 0 when the contacts were read, 1 when the file could not be opened or was refused, and 2
// only for a wrong argument count. Both results with status 1 still print a JSON object to stdout.
int inspect_vcf(std::span<const std::string_view> args) {
  if (args.size() != 1) {
    std::fputs("usage: tovren-inspect vcf PATH\n", stderr);
    return 2;
  }
  const std::filesystem::path path{std::string(args[0])};
  // Only the last path component is printed and passed to the reader: "in/team.vcf" becomes
  // "team.vcf".
  const std::string name = path.filename().string();
  Json out = Json::object();
  out["file"] = name;
  auto file = source::open_source_file(path);
  if (!file) {
    out["refusal"] = Json{{"code", "SOURCE_UNREADABLE"}};
    std::printf("%s\n", json::dump(out).c_str());
    return 1;
  }
  JsonSink sink;
  vcf::RuleSetPhoneEvaluator phones;
  const vcf::ReadContactsOutcome outcome = source::read_contact_cards(**file, name, sink, phones, {});
  if (!outcome) {
    Json refusal = Json::object();
    const vcf::ReadContactsFailure& failure = outcome.error();
    // A failure may carry no VcfError; then failure_byte is the only detail available, and the
    // refusal has no code or location.
    if (failure.error) {
      const vcf::VcfError& e = *failure.error;
      refusal["code"] = std::string(finding_code_name(e.code));
      // A limit error reports the number and its name as two flat keys; any other error reports a
      // reason instead, never both.
      if (e.is_limit()) {
        refusal["limit"] = e.limit;
        refusal["limit_name"] = std::string(vcf::vcf_limit_name(e.limit_kind));
      } else {
        refusal["reason"] = std::string(e.reason);
      }
      refusal["location"] = vcf_location_json(e.location);
    } else {
      refusal["failure_byte"] = failure.failure_byte;
    }
    // Counts the cards the sink received before the failure. If the read stops after three cards,
    // the output says 3 but does not list them.
    out["cards_read"] = sink.cards.size();
    out["refusal"] = std::move(refusal);
    std::printf("%s\n", json::dump(out).c_str());
    return 1;
  }
  out["summary"] = Json{{"cards", outcome->cards_written},
                        {"folded_lines", outcome->folded_lines},
                        {"qp_soft_breaks", outcome->qp_soft_breaks},
                        {"backslash_continuations", outcome->backslash_continuations}};
  // The move empties the sink's array, so nothing after this line may rely on sink.cards.
  out["cards"] = std::move(sink.cards);
  std::printf("%s\n", json::dump(out).c_str());
  return 0;
}

}  // namespace

TOVREN_INSPECT_COMMAND("vcf", "PATH", inspect_vcf);

}  // namespace tovren::inspect
