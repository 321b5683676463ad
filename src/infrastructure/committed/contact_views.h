// The committed contact readers of the contacts screen: the contacts page
// (active contacts through the contact search, or the removed ones by name
// prefix) with a summary of each contact's phones, the contact detail, the
// contact overview of an imported contact, and the properties of the card
// that introduced a contact, values over the size limit withheld in SQL.
//
// Each reader is the body of one CommittedViews operation: it runs on the
// read frame's snapshot, after the frame's revision check, with the frame's
// preview revision and matching-current flag, and writes nothing. Every
// failure is a ViewError with the query message: NOT_FOUND, INVALID_PAGE and
// MATCH_STATE_NOT_CURRENT where said, PERSISTENCE_UNAVAILABLE for every
// database failure and every stored value that does not read back as its
// type; nothing partial is returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/sha256.h"
#include "base/sqlite_connection.h"
#include "domain/contact_filter.h"
#include "domain/page_definition.h"
#include "domain/view_error.h"
#include "infrastructure/committed/key_matching_state.h"
#include "infrastructure/committed/occurrence_row.h"

namespace tovren::committed {

inline constexpr std::size_t kMaxDetailPhones = 100;
inline constexpr std::size_t kMaxDetailSharedKeys = 200;
inline constexpr std::size_t kMaxDetailOccurrences = 200;
// The longest logical line or decoded value a property row carries.
inline constexpr std::int64_t kMaxPropertyValueBytes = 262'144;

// ---- contacts page ----

struct PhoneSample {
  PhoneRef entry;
  std::string raw;
  std::string state;
  std::string reason;
  std::optional<std::string> key;
  bool current = true;
  bool operator==(const PhoneSample&) const = default;
};

struct ContactSummary {
  std::int64_t contact_id = 0;
  std::string display_name;
  std::string origin;
  bool removed = false;
  std::optional<std::int64_t> introduced_import_id;
  std::int64_t phone_count = 0;
  std::string phone_flag;
  std::optional<std::int64_t> shared_key_count;
  bool phones_current = false;
  std::optional<PhoneSample> ordinary_phone;
  std::optional<std::int64_t> ordinary_phone_count;
  std::optional<PhoneSample> shared_phone;
  std::optional<std::int64_t> shared_phone_count;
  bool operator==(const ContactSummary&) const = default;
};

struct ContactsPage {
  std::vector<ContactSummary> rows;
  std::int64_t count = 0;
  std::int64_t revision = 0;
};

std::expected<ContactSummary, domain::ViewError> build_contact_summary(sqlite::Connection& connection,
                                                                      std::int64_t contact_id, bool matching_current);

std::expected<ContactsPage, domain::ViewError> read_contacts_page(sqlite::Connection& connection,
                                                                  const domain::ContactFilterDefinition& filter,
                                                                  const domain::PageDefinition& page,
                                                                  const Sha256Digest& fingerprint,
                                                                  bool matching_current, std::int64_t preview_revision);

// ---- contact detail and overview ----

struct SourceTransaction {
  std::string transaction_number;
  std::int64_t account_id = 0;
  std::int64_t source_phone_id = 0;
  bool operator==(const SourceTransaction&) const = default;
};

struct ManualProvenance {
  std::int64_t creation_batch_id = 0;
  std::string created_at;
  std::optional<SourceTransaction> source_transaction;
  bool operator==(const ManualProvenance&) const = default;
};

struct VcfImportProvenance {
  std::int64_t introduced_import_id = 0;
  std::string introducing_file_name;
  std::int64_t introducing_card_id = 0;
  bool operator==(const VcfImportProvenance&) const = default;
};

using ContactProvenance = std::variant<ManualProvenance, VcfImportProvenance>;

struct RetainedPhone {
  PhoneRef entry;
  std::string raw;
  std::string parameters;
  std::string state;
  std::string reason;
  std::optional<std::string> key;
  bool current = false;
  bool effective = false;
  bool operator==(const RetainedPhone&) const = default;
};

struct SharedKeySummary {
  std::string key;
  std::int64_t holder_count = 0;
  std::string state;  // "NoResolution", "Active", "NeedsReview" or "Revoked"
  bool operator==(const SharedKeySummary&) const = default;
};

struct ContactDetail {
  std::int64_t contact_id = 0;
  std::string display_name;
  std::string origin;
  bool removed = false;
  std::optional<std::int64_t> head_event_id;
  ContactProvenance provenance;
  std::vector<RetainedPhone> phones;
  bool phones_truncated = false;
  bool phones_current = false;
  std::vector<SharedKeySummary> shared_keys;
  bool shared_keys_truncated = false;
  std::vector<OccurrenceRow> occurrences;
  bool occurrences_truncated = false;
  std::int64_t property_count = 0;
  std::string revision;
};

// The detail of `contact_id`; NOT_FOUND without a contact_effective_state
// row.
std::expected<ContactDetail, domain::ViewError> read_contact_detail(sqlite::Connection& connection,
                                                                    std::int64_t contact_id,
                                                                    const Sha256Digest& fingerprint,
                                                                    bool matching_current,
                                                                    std::int64_t preview_revision);

struct OverviewPhone {
  std::string raw;
  std::string parameters;
  std::string state;
  std::string reason;
  std::optional<std::string> key;
  bool operator==(const OverviewPhone&) const = default;
};

struct ContactOverview {
  std::int64_t contact_id = 0;
  std::string display_name;
  std::int64_t introduced_import_id = 0;
  std::string introducing_file_name;
  std::int64_t introducing_card_id = 0;
  std::vector<OverviewPhone> phones;
  bool phones_truncated = false;
  std::vector<SharedKeySummary> shared_keys;
  bool shared_keys_truncated = false;
  std::vector<OccurrenceRow> occurrences;
  bool occurrences_truncated = false;
  std::int64_t property_count = 0;
  std::string revision;
};

// The overview of an imported contact; NOT_FOUND for a manual contact or an
// id no contact has. Shared keys are listed whatever the matching state.
std::expected<ContactOverview, domain::ViewError> read_contact_overview(sqlite::Connection& connection,
                                                                        std::int64_t contact_id,
                                                                        std::int64_t preview_revision);

// ---- contact properties ----

struct CardPropertyRow {
  std::int64_t ordinal = 0;
  std::string name_raw;
  std::string recognized_name;
  std::string parameters_raw;
  std::optional<std::string> decoded_value;     // absent when withheld
  std::optional<std::string> logical_line_raw;  // absent when withheld
  bool omitted = false;
  std::int64_t value_bytes = 0;  // of the stored logical line
  bool operator==(const CardPropertyRow&) const = default;
};

struct ContactPropertiesPage {
  std::vector<CardPropertyRow> rows;
  std::int64_t count = 0;
  std::int64_t revision = 0;
};

// The properties of the contact's introducing card in ordinal order; a
// property whose logical line or decoded value is longer than
// kMaxPropertyValueBytes comes without both texts, which never leave the
// database. NOT_FOUND without a contact row; a manual contact has none.
std::expected<ContactPropertiesPage, domain::ViewError> read_contact_properties_page(
    sqlite::Connection& connection, std::int64_t contact_id, const domain::PageDefinition& page,
    std::int64_t preview_revision);

}  // namespace tovren::committed
