// Argument decoding of the preview commands.
#include "commands/import_preview_args.h"

#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

#include "commands/security_frame.h"

namespace tovren::commands {
namespace {

using import_preview::RecordFilter;

// The filter's keys in their array order, with the field each one fills.
using FilterField = std::optional<std::string> RecordFilter::*;
// One row serves both input forms: an object finds its row by name, an array by position.
struct FilterKey {
  std::string_view name;
  FilterField field;
};
// The row order is part of the array form, since element i fills row i. Moving a row changes what
// existing array filters mean, and the number of rows is also the longest array accepted.
constexpr std::array<FilterKey, 12> kFilterKeys = {{
    {"classification", &RecordFilter::classification},
    {"account", &RecordFilter::account},
    {"transaction_type", &RecordFilter::transaction_type},
    {"unknown_type_label", &RecordFilter::unknown_type_label},
    {"direction", &RecordFilter::direction},
    {"currency", &RecordFilter::currency},
    {"currency_label", &RecordFilter::currency_label},
    {"match_status", &RecordFilter::match_status},
    {"conflict_state", &RecordFilter::conflict_state},
    {"phone_state", &RecordFilter::phone_state},
    {"phone_reason", &RecordFilter::phone_reason},
    {"number", &RecordFilter::number},
}};

// Null leaves the field absent; a text sets it; any other type refuses.
bool take_filter_value(const json::Json& value, RecordFilter& filter, FilterField field) {
  if (value.is_null()) return true;
  if (!value.is_string()) return false;
  filter.*field = value.get<std::string>();
  return true;
}

// The JSON library stores a parsed non-negative integer as unsigned, so those take the first
// branch; the second handles values held as signed, where negatives are refused.
std::optional<std::uint32_t> u32_value(const json::Json& value) {
  // An integer without fraction or exponent; floats ("3.0") are refused.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // Compared before the cast, which would otherwise wrap: 4294967296 would become 0.
    if (number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(number);
  }
  if (!value.is_number_integer()) return std::nullopt;
  const auto number = value.get<std::int64_t>();
  if (number < 0 || number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

// Gives a pointer into args, valid while args lives. A missing key gives a null pointer, but a key
// holding JSON null gives a pointer to that null value, so callers can tell the two apart.
const json::Json* member(const json::Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

std::optional<RecordFilter> decode_record_filter(const json::Json& args) {
  // Without this check an array or a plain value as payload would look like a missing filter key
  // and select every record.
  if (!args.is_null() && !args.is_object()) return std::nullopt;
  const json::Json* value = member(args, "filter");
  RecordFilter filter;
  if (!value || value->is_null()) return filter;
  if (value->is_object()) {
    for (const auto& item : value->items()) {
      const FilterKey* key = nullptr;
      // The names in the table are distinct, so at most one row matches and the loop needs no
      // early exit.
      for (const FilterKey& k : kFilterKeys)
        if (k.name == item.key()) key = &k;
      if (!key || !take_filter_value(item.value(), filter, key->field)) return std::nullopt;
    }
    return filter;
  }
  if (value->is_array()) {
    // This also keeps the index below inside kFilterKeys. For example ["a", null, "b"] sets
    // classification and transaction_type and leaves the other ten fields absent.
    if (value->size() > kFilterKeys.size()) return std::nullopt;
    for (std::size_t i = 0; i < value->size(); ++i)
      if (!take_filter_value((*value)[i], filter, kFilterKeys[i].field)) return std::nullopt;
    return filter;
  }
  return std::nullopt;
}

std::optional<import_preview::GroupSelector> decode_group_selector(const json::Json& args) {
  const json::Json* value = member(args, "selector");
  if (!value) return std::nullopt;
  const json::Json* row = nullptr;
  const json::Json* basis = nullptr;
  if (value->is_object()) {
    // Exactly two members, with both names found below, leaves no room for an unknown key.
    if (value->size() != 2) return std::nullopt;
    row = member(*value, "source_row");
    basis = member(*value, "basis");
  } else if (value->is_array() && value->size() == 2) {
    row = &(*value)[0];
    basis = &(*value)[1];
  }
  // The null checks catch every earlier miss at once: a value of another type, an array of another
  // length, or an object that lacks one of the two keys.
  if (!row || !basis || !basis->is_string()) return std::nullopt;
  const std::optional<std::uint32_t> source_row = u32_value(*row);
  if (!source_row) return std::nullopt;
  return import_preview::GroupSelector{basis->get<std::string>(), *source_row};
}

// A missing key and a refused value give the same empty result, and nothing is answered here; the
// caller rejects the argument.
std::optional<std::uint32_t> decode_u32_argument(const json::Json& args, std::string_view key) {
  const json::Json* value = member(args, key);
  if (!value) return std::nullopt;
  return u32_value(*value);
}

std::optional<PreviewCommand> open_preview_command(app::CommandRequest& request) {
  auto session = open_import_session(request);
  if (!session) return std::nullopt;
  // The session comes before the handles and the attempt before the preview, so the first one to
  // fail decides the answer. Each step answers for itself, and callers just return.
  auto attempt = required_text(request, "attemptHandle");
  if (!attempt) return std::nullopt;
  auto preview = required_text(request, "previewHandle");
  if (!preview) return std::nullopt;
  return PreviewCommand{std::move(*session), std::move(*attempt), std::move(*preview)};
}

}  // namespace tovren::commands
