// The results conditions builder and the phone search over column O.
#include "infrastructure/committed/results_conditions.h"

#include "domain/phone_search.h"
#include "domain/statement_time.h"
#include "domain/transaction_type.h"

namespace tovren::committed {
namespace {

using domain::ResultsSection;
using Form = domain::SearchTarget::Form;

// Compared with b.direction as literal text, so both constants must stay byte for byte equal to
// the stored labels.
constexpr std::string_view kCreditOnly = "b.direction='دائن'";
constexpr std::string_view kDebitOnly = "b.direction='مدين'";

// A search term bound as the blob of its UTF-8 bytes, for byte comparisons.
SqlValue term_bytes(std::string_view text) {
  // SQLite never finds a blob equal to a text, so the column side of a comparison with this value
  // has to be CAST AS BLOB; length and substr then count bytes, not characters.
  return sql_blob(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The raw phone text with blanks, hyphens, dots and parentheses removed and
// both Arabic-Indic digit sets written as ASCII.
std::string folded_raw_value() {
  // Works only inside a query that has phone_entry under the alias sp.
  std::string folded = "replace(replace(replace(replace(replace(sp.raw_value,' ',''),'-',''),'.',''),'(',''),')','')";
  for (const char32_t first : {U'\u0660', U'\u06F0'}) {
    for (int d = 0; d <= 9; ++d) {
      const char32_t cp = first + static_cast<char32_t>(d);
      // Both digit sets lie in U+0600..U+06FF: two UTF-8 bytes.
      std::string utf8;
      // U+0663, for example, gives 0xC0 | 0x19 = 0xD9 and 0x80 | 0x23 = 0xA3, the pair that is
      // replaced by '3'.
      utf8 += static_cast<char>(0xC0 | (cp >> 6));
      utf8 += static_cast<char>(0x80 | (cp & 0x3F));
      folded = "replace(" + folded + ",'" + utf8 + "','" + static_cast<char>('0' + d) + "')";
    }
  }
  return folded;
}

// Adds one condition for the search and pushes its values as it goes. A placeholder may stand
// twice in a text though its value is pushed once, so placeholders have to be numbered, not
// positional.
void add_search(ResultsConditions& out, const domain::SearchTarget& search) {
  switch (search.form) {
    case Form::TransactionExact: {
      const std::string n = push_param(out.parameters, sql_text(search.term));
      out.conditions.push_back("b.transaction_number=" + n + " COLLATE BINARY");
      return;
    }
    case Form::TransactionPrefix: {
      const std::string n = push_param(out.parameters, term_bytes(search.term));
      // This byte test decides the match; the range added below only narrows it. For the term
      // "AB9" the range runs from "AB9" up to, but not including, "AB:".
      std::string condition = "substr(CAST(b.transaction_number AS BLOB),1,length(" + n + "))=" + n;
      // The same numbers as a range of the number's own index: in byte
      // order, the texts that begin with the term are those from the term up
      // to (not including) the term with its last byte below 0xFF raised by
      // one and the bytes after it dropped (no upper end when there is none).
      const std::string low = push_param(out.parameters, sql_text(search.term));
      condition += " AND " + std::string(kNumberRangeLowSql) + low;
      std::string high(search.term);
      while (!high.empty() && static_cast<unsigned char>(high.back()) == 0xFF) high.pop_back();
      if (!high.empty()) {
        high.back() = static_cast<char>(static_cast<unsigned char>(high.back()) + 1);
        condition += " AND b.transaction_number<" + push_param(out.parameters, sql_text(high));
      }
      out.conditions.push_back(std::move(condition));
      return;
    }
    case Form::PhoneKey: {
      // A search without a key still adds its condition, with an empty text bound, so it is not
      // silently dropped from the filter.
      const std::string n = push_param(out.parameters, sql_text(search.key ? search.key->text() : std::string_view()));
      out.conditions.push_back("m.normalized_key=" + n);
      return;
    }
    case Form::RawPhoneContains: {
      // A term that does not normalize has pushed nothing, so the byte search below starts from an
      // unchanged parameter list. That fallback reads alias o, which the phone condition does not.
      if (auto phone = phone_search_condition(out, search.term)) {
        out.conditions.push_back(std::move(*phone));
        return;
      }
      const std::string n = push_param(out.parameters, term_bytes(search.term));
      out.conditions.push_back("b.transaction_type='Pay to merchant' AND instr(CAST(o.raw_o AS BLOB)," + n + ")>0");
      return;
    }
    case Form::ContactPrefix: {
      const std::string n = push_param(out.parameters, term_bytes(search.term));
      std::string prefix =
          "substr(CAST(" + std::string(kAttributedContactNameSql) + " AS BLOB),1,length(" + n + "))=" + n;
      if (auto phone = phone_search_condition(out, search.term)) {
        // The outer parentheses keep this OR from splitting the AND chain that where() builds. A
        // row whose contact name is NULL can still match through its phone.
        out.conditions.push_back("(" + prefix + " OR (" + *phone + "))");
      } else {
        out.conditions.push_back(std::move(prefix));
      }
      return;
    }
  }
}

}  // namespace

// Joins the conditions without adding parentheses, so a condition with an OR at its top level must
// bring its own. An empty list gives an empty text.
std::string ResultsConditions::where() const {
  std::string out;
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    if (i > 0) out += " AND ";
    out += conditions[i];
  }
  return out;
}

std::string completed_instant_sale_sql() {
  // COALESCE turns an unknown result into 0. Without it, a credit row with a NULL is_current could
  // give NULL both here and under NOT, and would vanish from both the InstantSale and the Matching
  // section; with it, the row lands in Matching.
  return "COALESCE((f.is_current=1 AND b.direction='دائن' AND " + std::string(kReviewKindSql) +
         "='Approved' AND (m.status='Unmatched' OR (m.status='NotMatchable' AND m.reason IN "
         "('NoPhone','Invalid','UnsupportedFormat','Ambiguous')))),0)";
}

void add_in_list(ResultsConditions& conditions, std::string_view expression, std::vector<SqlValue> values) {
  // An empty list means no restriction: nothing is pushed and every value passes.
  if (values.empty()) return;
  std::string condition(expression);
  condition += " IN (";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) condition += ',';
    condition += push_param(conditions.parameters, std::move(values[i]));
  }
  condition += ')';
  conditions.conditions.push_back(std::move(condition));
}

// Returns the condition without adding it, but its two values are already in the parameters, so
// the caller must place the text. A term that does not normalize returns nullopt and pushes
// nothing.
std::optional<std::string> phone_search_condition(ResultsConditions& conditions, std::string_view term) {
  const auto normalized = domain::normalize_phone_search_term(term);
  if (!normalized) return std::nullopt;
  const std::string p = push_param(conditions.parameters, sql_text(normalized->digits));
  const std::string k = push_param(
      conditions.parameters,
      sql_text(normalized->evaluation.key ? normalized->evaluation.key->text() : std::string_view()));
  // The LEFT JOIN keeps phone entries that have no evaluation: their key tests are NULL, yet the
  // folded raw text can still match. A raw "(077) 12-34" folds to "0771234", which contains the
  // digits "7123".
  return "b.transaction_type='Pay to merchant' AND EXISTS(SELECT 1 FROM phone_entry sp LEFT JOIN phone_evaluation se "
         "USING(phone_id) WHERE sp.transaction_id=b.transaction_id AND sp.field_code='O' AND (se.normalized_key=" +
         k + " OR instr(se.normalized_key," + p + ")>0 OR instr(" + folded_raw_value() + "," + p + ")>0))";
}

ResultsConditions build_results_conditions(const domain::CommittedFilter& filter, ConditionsForm form,
                                           const Sha256Digest& fingerprint) {
  ResultsConditions out;
  out.conditions.emplace_back("1=1");
  // Has to be pushed before any filter value, since placeholders follow the order of pushing and
  // the fingerprint must be the first.
  out.parameters.push_back(sql_blob(fingerprint));
  add_results_conditions(out, filter, form);
  return out;
}

// Appends to what `out` already holds, so numbering continues from there. BaseScope stops before
// the conditions on match, review and contact, and so can let through more rows than the full
// form.
void add_results_conditions(ResultsConditions& out, const domain::CommittedFilter& filter, ConditionsForm form) {
  if (filter.accounts) {
    std::vector<SqlValue> ids;
    ids.reserve(filter.accounts->size());
    for (const std::int64_t id : *filter.accounts) ids.emplace_back(id);
    add_in_list(out, "b.account_id", std::move(ids));
  }
  add_in_list(out, "b.transaction_type", sql_texts(filter.types, domain::transaction_type_label));
  add_in_list(out, "b.direction", sql_texts(filter.directions, domain::direction_label));
  if (filter.from) {
    const std::string n = push_param(out.parameters, domain::year_first_minute_text(*filter.from));
    out.conditions.push_back("b.interpreted_at >= " + n);
  }
  if (filter.to) {
    const std::string n = push_param(out.parameters, domain::year_first_minute_text(*filter.to));
    out.conditions.push_back("b.interpreted_at <= " + n);
  }
  if (filter.introducing_import) {
    const std::string n = push_param(out.parameters, *filter.introducing_import);
    // For a transaction with active occurrences in imports 3 and 5, this matches only 3, while the
    // statement import condition below matches either one, given a listed classification.
    out.conditions.push_back(
        "(SELECT min(import_id) FROM active_transaction_occurrence WHERE transaction_id=b.transaction_id)=" + n);
  }
  if (filter.statement_import) {
    const std::string n = push_param(out.parameters, *filter.statement_import);
    out.conditions.push_back(
        "EXISTS(SELECT 1 FROM active_transaction_occurrence member WHERE member.transaction_id=b.transaction_id AND "
        "member.import_id=" +
        n + " AND member.classification IN ('New','Duplicate','InFileDuplicate'))");
  }
  if (filter.section) {
    // Matching and InstantSale both come down to credit rows here; only the full form tells them
    // apart.
    out.conditions.emplace_back(*filter.section == ResultsSection::Outgoing ? kDebitOnly : kCreditOnly);
  }

  if (form == ConditionsForm::BaseScope) {
    // PhoneKey and ContactPrefix are left out because they read the match or the attributed
    // contact.
    if (filter.search && (filter.search->form == Form::TransactionExact ||
                          filter.search->form == Form::TransactionPrefix ||
                          filter.search->form == Form::RawPhoneContains)) {
      add_search(out, *filter.search);
    }
    return;
  }

  if (filter.section) {
    switch (*filter.section) {
      case ResultsSection::Matching:
        // The exact complement of InstantSale among credit rows, so each credit row falls in one
        // of the two sections.
        out.conditions.push_back(std::string(kCreditOnly) + " AND NOT (" + completed_instant_sale_sql() + ")");
        break;
      case ResultsSection::Outgoing:
        out.conditions.emplace_back(kDebitOnly);
        break;
      case ResultsSection::InstantSale:
        out.conditions.push_back(completed_instant_sale_sql());
        break;
    }
  }
  add_in_list(out, kReviewKindSql, sql_texts(filter.review_states, domain::review_state_name));
  add_in_list(out, kDisplayStatusSql, sql_texts(filter.statuses, domain::match_status_name));
  add_in_list(out, "m.conflict_state", sql_texts(filter.conflict_states, domain::conflict_state_name));
  if (filter.search) add_search(out, *filter.search);
}

// A plain text scan: "o.raw_o" counts, "so.import_id" does not, because a name character stands
// before its "o". An "o." inside a quoted literal would count too.
bool names_alias_o(std::string_view sql) {
  const auto name_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  for (std::size_t at = sql.find("o."); at != std::string_view::npos; at = sql.find("o.", at + 1)) {
    if (at == 0 || !name_char(sql[at - 1])) return true;
  }
  return false;
}

std::string_view results_order_by(domain::ResultsSort sort) {
  switch (sort) {
    case domain::ResultsSort::AmountAscending:
      // Length first makes digit texts without leading zeros sort as numbers: "950" comes before
      // "1000", which byte order alone would reverse. Terms here must hold no comma of their own,
      // as results_order_by_reversed splits at each one.
      return "length(b.amount_minor) ASC,b.amount_minor COLLATE BINARY ASC,b.interpreted_at ASC,"
             "b.transaction_number COLLATE BINARY ASC";
    case domain::ResultsSort::AmountDescending:
      return "length(b.amount_minor) DESC,b.amount_minor COLLATE BINARY DESC,b.interpreted_at DESC,"
             "b.transaction_number COLLATE BINARY DESC";
    case domain::ResultsSort::NewestFirst:
      return "b.interpreted_at DESC,b.transaction_number COLLATE BINARY DESC";
    case domain::ResultsSort::Canonical:
      break;
  }
  return "b.interpreted_at ASC,b.transaction_number COLLATE BINARY ASC";
}

// Flips every term, tie-breakers included, so the order is a true mirror: NewestFirst becomes the
// Canonical text.
std::string results_order_by_reversed(domain::ResultsSort sort) {
  const std::string_view terms = results_order_by(sort);
  std::string out;
  std::size_t start = 0;
  while (start <= terms.size()) {
    std::size_t end = terms.find(',', start);
    if (end == std::string_view::npos) end = terms.size();
    std::string_view term = terms.substr(start, end - start);
    if (!out.empty()) out += ',';
    if (term.ends_with(" ASC")) {
      out.append(term.substr(0, term.size() - 4)).append(" DESC");
    } else if (term.ends_with(" DESC")) {
      out.append(term.substr(0, term.size() - 5)).append(" ASC");
    } else {
      // A term without a direction sorts ascending in SQL, so its reverse is DESC.
      out.append(term).append(" DESC");
    }
    // After the last term this is size() + 1, which ends the loop.
    start = end + 1;
  }
  return out;
}

}  // namespace tovren::committed
