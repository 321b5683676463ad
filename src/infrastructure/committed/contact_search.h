// The contact search of the committed contacts screen: one search text that
// may be a name or a phone number (Latin or Arabic-Indic digits, with or
// without the country prefix and separators), with the other conditions of a
// ContactFilterDefinition, becomes one SQL plan over the active contacts.
// A contact matches when its display name begins with the text (compared on
// UTF-8 bytes) or one of its phones matches a phone term of the text: a
// prefix of a Valid phone's normalized key under the current matching
// fingerprint, or a run of at least four digits inside such a key or inside
// the phone's raw value with its separators removed and its Arabic-Indic
// digits folded. Also here: the phone flag of a contact's retained phones
// and the search page itself.
//
// Contract: contact_search and the expression builders are pure; the readers
// run on the caller's read snapshot, write nothing and answer
// PERSISTENCE_UNAVAILABLE for every database failure. Every value is bound;
// only placeholder numbers are written into the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.h"
#include "base/sqlite_connection.h"
#include "domain/contact_filter.h"
#include "domain/page_definition.h"
#include "domain/view_error.h"
#include "infrastructure/committed/sql_params.h"

namespace tovren::committed {

struct ContactSearchPlan {
  std::string sql;  // "WITH ..." defining eligible_contacts(contact_id, display_name, introduced_import_id)
  // The count of eligible_contacts, one row with one integer (the parameters
  // are those of `sql`).
  std::string count_sql;
  // After `sql`: the page of eligible_contacts (contact_id, display_name,
  // introduced_import_id) by display name bytes then id, "LIMIT ?n+1
  // OFFSET ?n+2".
  std::string ordered_page;
  SqlParams params;
  std::size_t param_count = 0;
  bool has_phone_terms = false;
};

// The phone terms of a search text: key prefixes in byte order and the digit
// run (empty when none).
struct ContactPhoneTerms {
  std::vector<std::string> prefixes;
  std::string digit_run;
  bool any() const { return !prefixes.empty() || !digit_run.empty(); }
};

ContactPhoneTerms contact_phone_terms(const std::optional<std::string>& query);

// The plan of `filter` (its `removed` is not looked at) under the port's
// matching fingerprint. Never fails.
ContactSearchPlan contact_search(const domain::ContactFilterDefinition& filter, const Sha256Digest& fingerprint);

// `expression` with the ten digits of the block starting at `first` replaced
// by the ASCII digits 0 to 9.
std::string digit_fold_expression(std::string_view expression, char32_t first);

// A retained phone's raw value without spaces, hyphens, dots and parentheses.
inline constexpr std::string_view kNormalizedRawValue =
    "replace(replace(replace(replace(replace(p.raw_value,' ',''),'-',''),'.',''),'(',''),')','')";

// The phone flag ('service_code', 'invalid' or 'none') of the contact whose id
// the SQL expression `contact_id` gives (a column, or a parameter for one
// contact, which lets the retained phones be searched by that id), `raw` being
// the normalized raw-value expression.
std::string phone_flag_expression(std::string_view contact_id, std::string_view raw);
// " AND (E)=..." for a flag, nothing without one.
std::string phone_flag_condition(const std::optional<domain::PhoneFlagFilter>& flag, std::string_view expression);

// The number of the retained phones (contact_retained_phone) of the contact
// whose id the SQL expression `contact_id` gives, counted arm by arm of the
// view so that each arm is searched by that contact (a count through the
// view from a correlated subquery would list every retained phone first).
std::string retained_phone_count_expression(std::string_view contact_id);

// The contact's phone flag.
std::expected<std::string, domain::ViewError> contact_phone_flag(sqlite::Connection& connection,
                                                                 std::int64_t contact_id);

// The plan's `sql` followed by the select of its ordered page (contact id,
// display name, introduced import, phone count, shared key count), ordered
// by display name bytes then id, "LIMIT ?n+1 OFFSET ?n+2".
std::string search_page_statement(const ContactSearchPlan& plan);
// The same page's contact ids alone, in the same order.
std::string search_page_ids_statement(const ContactSearchPlan& plan);

// The matching check of a plan: phone terms, or the shared-key condition,
// rest on the stored matching results (MATCH_STATE_NOT_CURRENT when they are
// not current).
std::expected<void, domain::ViewError> check_plan_matching(const ContactSearchPlan& plan,
                                                           const domain::ContactFilterDefinition& filter,
                                                           bool matching_current);

struct ContactSearchHit {
  std::int64_t contact_id = 0;
  std::string display_name;
  std::optional<std::int64_t> introduced_import_id;
  std::int64_t phone_count = 0;
  std::int64_t shared_key_count = 0;
  std::string phone_flag;
  bool operator==(const ContactSearchHit&) const = default;
};

struct ContactSearchPage {
  std::vector<ContactSearchHit> rows;
  std::int64_t count = 0;
  std::int64_t revision = 0;
};

// The body of CommittedViews::search_contacts after the frame.
std::expected<ContactSearchPage, domain::ViewError> read_contact_search(sqlite::Connection& connection,
                                                                        const domain::ContactFilterDefinition& filter,
                                                                        const domain::PageDefinition& page,
                                                                        const Sha256Digest& fingerprint,
                                                                        bool matching_current,
                                                                        std::int64_t preview_revision);

}  // namespace tovren::committed
