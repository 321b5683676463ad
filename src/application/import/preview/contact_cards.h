// The staged cards of a sealed contact preview: the StagedCard record with
// its reads (the card row, the linked contact's current name in the
// workspace, the cards of the same name, the identical-content groups, the
// property and phone counts), and the jobs of the card detail, the card
// list by classification and the name search.
//
// StagedCard JSON (compact, in this order): card_ordinal, display_name,
// classification ("New", "Duplicate", "Invalid", "Empty"),
// linked_contact_id (null unless Duplicate), linked_display_name (null
// unless Duplicate), same_name_count, identical_groups ([{key,
// lowest_card_ordinal}], empty when none), property_count, phone_count.
//
// Every scratch statement is a complete text with its values written in;
// refusals: INVALID_FILTER for a card ordinal 0, an unknown card, a NUL in
// a name, key or argument, an unknown classification or sort;
// PREVIEW_UNAVAILABLE for a refused plan, a failed statement, a value out of
// its range or a Duplicate card whose contact the workspace does not know.
//
// Threads: the attempt's import host thread, inside one job.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "application/import/preview/contact_frame.h"
#include "base/json.h"

namespace tovren::import_preview {

enum class CardClassification : std::uint8_t { New = 0, Duplicate = 1, Invalid = 2, Empty = 3 };

std::string_view card_classification_name(CardClassification classification);
// The code of a name, matched byte for byte.
std::optional<CardClassification> card_classification_from_name(std::string_view name);

// The name the contact-card reader gives a card without a name.
inline constexpr std::string_view kNoNameDisplayName = "No name";

struct StagedCardRow {
  std::uint32_t card_ordinal = 0;
  CardClassification classification = CardClassification::New;
  std::optional<std::int64_t> linked_contact_id;
  std::string display_name;
  bool operator==(const StagedCardRow&) const = default;
};

struct IdenticalContentGroup {
  std::string key;
  std::uint32_t lowest_card_ordinal = 0;
  bool operator==(const IdenticalContentGroup&) const = default;
};
using IdenticalGroupMap = std::map<std::uint32_t, std::vector<IdenticalContentGroup>>;

struct StagedCard {
  std::uint32_t card_ordinal = 0;
  std::string display_name;
  CardClassification classification = CardClassification::New;
  std::optional<std::int64_t> linked_contact_id;
  std::optional<std::string> linked_display_name;
  std::uint32_t same_name_count = 0;
  std::vector<IdenticalContentGroup> identical_groups;
  std::uint32_t property_count = 0;
  std::uint32_t phone_count = 0;
  bool operator==(const StagedCard&) const = default;
};

json::Json staged_card_json(const StagedCard& card);

// Runs a caller-built SELECT over contact_cards (columns card_ordinal,
// classification, linked_contact_id, display_name) after the plan guard.
PreviewResult<std::vector<StagedCardRow>> read_staged_cards(sqlite::Connection& scratch, std::string_view sql);
PreviewResult<IdenticalGroupMap> read_identical_content_groups(sqlite::Connection& scratch,
                                                               std::span<const std::uint32_t> cards);
PreviewResult<std::uint32_t> count_same_name_cards(sqlite::Connection& scratch, std::string_view name);
// `table` is "card_properties" or "card_phone_entries".
PreviewResult<std::uint32_t> count_card_rows(sqlite::Connection& scratch, std::string_view table,
                                             std::uint32_t card_ordinal);
// The current display name of a committed contact (removed ones included),
// on the workspace snapshot.
PreviewResult<std::string> committed_contact_display_name(sqlite::Connection& workspace, std::int64_t contact_id);
// The record of one row. `linked_name` is the linked contact's name when the
// caller has read it already; otherwise it is read on `workspace`.
PreviewResult<StagedCard> build_staged_card(const StagedCardRow& row, const IdenticalGroupMap& groups,
                                            sqlite::Connection& scratch, sqlite::Connection& workspace,
                                            std::optional<std::string> linked_name = std::nullopt);

// The jobs (after the frame's opening checks). Each answers its reply JSON.
PreviewResult<json::Json> run_card_job(ContactJob& job, std::uint32_t card_ordinal);
PreviewResult<json::Json> run_cards_job(ContactJob& job, const std::optional<std::string>& classification,
                                        const std::optional<std::string>& cursor_handle);
PreviewResult<json::Json> run_search_job(ContactJob& job, const std::string& query, const std::string& sort,
                                         const std::optional<std::string>& cursor_handle);

}  // namespace tovren::import_preview
