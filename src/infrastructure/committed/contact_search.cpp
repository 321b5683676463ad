// The contact search plan, the phone flag and the search page.
#include "infrastructure/committed/contact_search.h"

#include <algorithm>

#include "domain/phone_search.h"
#include "domain/utf8.h"
#include "infrastructure/committed/column_reads.h"

namespace tovren::committed {
namespace {

// Builds the SQL for one page of contacts and its total count from a filter, then runs both on the
// caller's connection. The search text is first reduced to phone terms, and these and the name
// become common table expressions that end in eligible_contacts. Values travel beside the SQL in
// plan.params, and their placeholder numbers follow the order of the push_param calls, so text and
// parameters must be built together. The count runs first, on a copy of the parameters, and the
// page window is added afterwards. Each row of the page then takes one more cached query for its
// phone flag.
void sort_unique(std::vector<std::string>& texts) {
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

// Writes a numbered placeholder, so 3 gives "?3". It serves the limit and offset, whose numbers
// are needed in the text before their values are pushed.
std::string placeholder(std::size_t number) { return "?" + std::to_string(number); }

// The text with every space, "(", ")" and "." removed.
std::string without_separators(std::string_view text) {
  // A leading "+" and hyphens are kept for the later steps: "+970 (59) 1-2" becomes "+970591-2".
  std::string out;
  for (const char ch : text) {
    if (ch != ' ' && ch != '(' && ch != ')' && ch != '.') out.push_back(ch);
  }
  return out;
}

// The ASCII digits of `compact`, one leading "+" skipped, hyphens and
// spaces dropped, Arabic-Indic digits folded; none when anything else
// occurs.
std::optional<std::string> fold_search_digits(std::string_view compact) {
  // Only a "+" in first place is skipped, and a later one ends in the rejecting branch. The loop
  // has no increment of its own, because next_code_point moves pos forward.
  std::size_t pos = compact.starts_with('+') ? 1 : 0;
  std::string digits;
  while (pos < compact.size()) {
    const char32_t cp = domain::next_code_point(compact, pos);
    if (cp >= U'0' && cp <= U'9') {
      digits.push_back(static_cast<char>(cp));
    } else if (cp == U'-' || cp == U' ') {
      continue;
    } else if (cp >= U'\u0660' && cp <= U'\u0669') {
      digits.push_back(static_cast<char>('0' + (cp - U'\u0660')));
    } else if (cp >= U'\u06F0' && cp <= U'\u06F9') {
      digits.push_back(static_cast<char>('0' + (cp - U'\u06F0')));
    } else {
      // One foreign character rejects the whole text, so "Ali 0599" yields no phone terms and is
      // searched as a name only.
      return std::nullopt;
    }
  }
  return digits;
}

// c with its last byte raised by one: the exclusive upper bound of the keys
// that begin with c.
std::string prefix_upper_bound(std::string prefix) {
  // The prefix must not be empty and its last byte must not be 0xFF, which would wrap to 0x00 and
  // put the bound below the prefix. For "0599" the bound is "059:", since ":" is the byte after
  // "9".
  prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
  return prefix;
}

// The retained phones of every contact: a hit of a contact that is not
// effective is dropped by eligible_contacts, which lists effective contacts
// only, so the hits are those of the effective phones without listing every
// effective contact first.
constexpr std::string_view kPhoneSourceTable =
    "contact_phone_source AS NOT MATERIALIZED (SELECT p.contact_id,p.entry_id AS phone_id,p.entry_kind,p.raw_value,"
    "p.state,p.normalized_key,p.matching_fingerprint FROM contact_retained_phone p WHERE p.contact_id IS NOT NULL)";

// The fragment starts with " AND " and names c.contact_id, so it can only be appended to a
// condition in a query that calls its contact row c. It holds when at least one of the contact's
// keys has two or more rows in phone_key_holder.
constexpr std::string_view kSharedKeyCondition =
    " AND EXISTS(SELECT 1 FROM phone_key_holder AS h WHERE h.contact_id=c.contact_id AND (SELECT count(*) FROM "
    "phone_key_holder AS h2 WHERE h2.normalized_key=h.normalized_key)>=2)";

// The ?1 here is the same parameter that the flag expression in front of it uses, so one bind
// serves both.
constexpr std::string_view kPhoneFlagSql =
    " FROM contact_effective_state c WHERE c.contact_id=?1";

}  // namespace

// Reduces the text step by step and returns empty terms as soon as it cannot be a phone number.
// For "+970 59" the digits are "97059": the derived prefixes are "097059" and, with the country
// prefix cut off, "059", and the digit run is "97059".
ContactPhoneTerms contact_phone_terms(const std::optional<std::string>& query) {
  ContactPhoneTerms terms;
  if (!query) return terms;
  const std::string& q = *query;
  const bool has_separator = q.find_first_of(".()") != std::string::npos;
  // A text with a dot or parenthesis must be accepted as typed before these characters are
  // stripped. Spaces and hyphens do not trigger this check.
  if (has_separator && !domain::normalize_phone_search_term(q)) return terms;
  const std::string compact = without_separators(q);
  if (compact.empty() || compact == "+") return terms;
  const std::optional<std::string> folded = fold_search_digits(compact);
  if (!folded) return terms;
  const std::string& d = *folded;
  // With fewer than three digits no prefix is derived here, though the normalization below may
  // still supply a key.
  if (d.size() >= 3) {
    std::vector<std::string> prefixes;
    // The prefixes are given a leading zero, so "599" is looked up as "0599" while "0599" stays as
    // it is.
    prefixes.push_back(d.starts_with('0') ? d : "0" + d);
    std::string rest;
    if (d.size() >= 5 && (d.starts_with("00970") || d.starts_with("00972"))) {
      rest = d.substr(5);
    } else if (d.starts_with("970") || d.starts_with("972")) {
      rest = d.substr(3);
    }
    // For a bare "970" the rest is empty. Without this test the prefix "0" would be added and
    // match every key that begins with a zero.
    if (!rest.empty()) prefixes.push_back("0" + rest);
    // This has to come after the country prefix is cut: "00970599123456" is too long and is
    // dropped, while the "0599123456" derived from it has exactly ten characters and stays.
    std::erase_if(prefixes, [](const std::string& c) { return c.size() > 10; });
    terms.prefixes = std::move(prefixes);
    sort_unique(terms.prefixes);
  }
  // The key of a text that normalizes fully may equal a prefix found above. Sorting again keeps
  // the byte order and drops the duplicate, which would otherwise add a second identical select.
  if (auto normalized = domain::normalize_phone_search_term(compact); normalized && normalized->evaluation.key) {
    terms.prefixes.push_back(normalized->evaluation.key->to_string());
    sort_unique(terms.prefixes);
  }
  // The run is the digits as typed, with no zero added and no country prefix removed. Three digits
  // such as "599" search by prefix only.
  if (d.size() >= 4) terms.digit_run = d;
  return terms;
}

// Wraps the expression in ten nested replace calls, the innermost one for the digit 0. For the two
// Arabic-Indic blocks the order has no effect, because the ASCII digits put in are never looked
// for by an outer call.
std::string digit_fold_expression(std::string_view expression, char32_t first) {
  std::string out(expression);
  for (char32_t i = 0; i < 10; ++i) {
    std::string digit;
    domain::append_utf8(digit, first + i);
    out = "replace(" + out + ",'" + digit + "','" + static_cast<char>('0' + i) + "')";
  }
  return out;
}

// Both arguments are pasted into the SQL as they stand, so they must be SQL expressions and never
// search text, and `raw` has to refer to the alias p of the inner query.
std::string phone_flag_expression(std::string_view contact_id, std::string_view raw) {
  const std::string t(contact_id);
  const std::string r(raw);
  // The first matching branch wins, so a contact with both a service code and an invalid phone is
  // 'service_code'. A raw value "1-01" is reduced to "101", two to six digits, and counts as a
  // service code. A phone without a state counts as 'invalid', and a contact without phones falls
  // through to 'none'.
  return "CASE WHEN EXISTS(SELECT 1 FROM contact_retained_phone p WHERE p.contact_id=" + t +
         " AND (instr(p.raw_value,'*')>0 OR instr(p.raw_value,'#')>0 OR (length(" + r +
         ") BETWEEN 2 AND 6 AND " + r +
         " NOT GLOB '*[^0-9]*'))) THEN 'service_code' WHEN EXISTS(SELECT 1 FROM contact_retained_phone p WHERE "
         "p.contact_id=" +
         t + " AND coalesce(p.state,'Unclassified')<>'Valid') THEN 'invalid' ELSE 'none' END";
}

std::string retained_phone_count_expression(std::string_view contact_id) {
  const std::string t(contact_id);
  // The first arm counts only contacts without a change head, since with a head the imported
  // phones are counted through its event. A head that keeps one imported phone and adds one app
  // phone gives 0 + 1 + 1 = 2.
  return "((SELECT count(*) FROM phone_entry p WHERE p.contact_id=" + t +
         " AND NOT EXISTS(SELECT 1 FROM contact_change_head h WHERE h.contact_id=p.contact_id))+(SELECT count(*) FROM "
         "contact_change_head h JOIN contact_event_phone ep ON ep.event_id=h.event_id AND ep.entry_kind='Imported' JOIN "
         "phone_entry p ON p.phone_id=ep.imported_phone_id WHERE h.contact_id=" +
         t +
         ")+(SELECT count(*) FROM contact_change_head h JOIN contact_event_phone ep ON ep.event_id=h.event_id AND "
         "ep.entry_kind='App' JOIN contact_app_phone a ON a.app_phone_id=ep.app_phone_id WHERE h.contact_id=" +
         t + "))";
}

// The result begins with " AND ", so it needs a condition in front of it. Any covers both flags,
// while Invalid leaves out the contacts whose flag is 'service_code'.
std::string phone_flag_condition(const std::optional<domain::PhoneFlagFilter>& flag, std::string_view expression) {
  if (!flag) return {};
  const std::string e(expression);
  switch (*flag) {
    case domain::PhoneFlagFilter::Invalid: return " AND (" + e + ")='invalid'";
    case domain::PhoneFlagFilter::ServiceCode: return " AND (" + e + ")='service_code'";
    case domain::PhoneFlagFilter::Any: return " AND (" + e + ")<>'none'";
  }
  return {};
}

// Parameters are pushed in the order fingerprint, prefix bounds, digit run, name, name bounds,
// each only when needed. The returned placeholder text is reused wherever a value occurs again, so
// one value is bound once.
ContactSearchPlan contact_search(const domain::ContactFilterDefinition& filter, const Sha256Digest& fingerprint) {
  ContactSearchPlan plan;
  const ContactPhoneTerms terms = contact_phone_terms(filter.query);
  plan.has_phone_terms = terms.any();
  std::vector<std::string> tables;
  std::vector<std::string> phone_selects;
  std::string fp;
  if (plan.has_phone_terms) {
    fp = push_param(plan.params, sql_blob(fingerprint));
    tables.emplace_back(kPhoneSourceTable);
  }
  for (const std::string& prefix : terms.prefixes) {
    // Each prefix becomes a half-open range, for example from "0599" up to but not including
    // "059:". The bound is computed on bytes, so the comparison has to use BINARY collation.
    const std::string a = push_param(plan.params, sql_text(prefix));
    const std::string b = push_param(plan.params, sql_text(prefix_upper_bound(prefix)));
    phone_selects.push_back("SELECT contact_id FROM contact_phone_source WHERE state='Valid' AND matching_fingerprint=" +
                            fp + " AND normalized_key COLLATE BINARY >= " + a +
                            " AND normalized_key COLLATE BINARY < " + b);
  }
  if (!terms.digit_run.empty()) {
    const std::string s = push_param(plan.params, sql_text(terms.digit_run));
    // A raw value of as many characters as bytes holds no continuation byte,
    // so no Arabic-Indic digit: folding would leave it as it is.
    tables.push_back("raw_066 AS NOT MATERIALIZED (SELECT contact_id,CASE WHEN length(raw_value)=length(CAST(raw_value "
                     "AS BLOB)) THEN raw_value ELSE " +
                     digit_fold_expression(digit_fold_expression("raw_value", U'\u0660'), U'\u06F0') +
                     " END AS r FROM contact_phone_source)");
    tables.emplace_back(
        "raw_search AS NOT MATERIALIZED (SELECT contact_id,replace(replace(replace(replace(replace(r,' ',''),'-',''),"
        "'.',''),'(',''),')','') AS search_raw FROM raw_066)");
    // The key search wants a Valid phone under the given fingerprint. The raw search after it
    // tests neither, so a phone without a valid key can still be found by its digits.
    phone_selects.push_back("SELECT contact_id FROM contact_phone_source WHERE state='Valid' AND matching_fingerprint=" +
                            fp + " AND instr(normalized_key," + s + ")>0");
    phone_selects.push_back("SELECT contact_id FROM raw_search WHERE instr(search_raw," + s + ")>0");
  }
  // Phone terms mean at least one prefix or a digit run, so phone_selects is not empty and the
  // parentheses hold at least one select.
  if (plan.has_phone_terms) {
    std::string hits = "phone_hits AS (";
    for (std::size_t i = 0; i < phone_selects.size(); ++i) {
      if (i > 0) hits += " UNION ";
      hits += phone_selects[i];
    }
    tables.push_back(hits + ")");
  }
  const std::optional<std::string>& name = filter.query ? filter.query : filter.name_prefix;
  // Keeps the parenthesized condition valid SQL when the filter has no name.
  std::string condition = "1=1";
  std::string candidates;
  if (name) {
    const std::string m = push_param(
        plan.params, sql_blob({reinterpret_cast<const std::uint8_t*>(name->data()), name->size()}));
    // The cast to BLOB makes substr and length count bytes on both sides. Nothing is a pattern
    // here, so "%" or "_" in the text stands for itself.
    condition = "substr(CAST(c.display_name AS BLOB),1,length(" + m + "))=" + m;
    if (plan.has_phone_terms) condition += " OR c.contact_id IN (SELECT contact_id FROM phone_hits)";
    // A name that begins with the text lies in the text's range of either
    // name index (the contact's own name, or any of its change events'):
    // those contacts, with the phone hits, are the only candidates.
    if (!name->empty() && static_cast<unsigned char>(name->back()) != 0xFF) {
      const std::string a = push_param(plan.params, sql_text(*name));
      const std::string b = push_param(plan.params, sql_text(prefix_upper_bound(*name)));
      // The ranges only narrow the search. A contact that bore the name in an earlier event is
      // listed here too, and is dropped again by the condition on its effective name unless a
      // phone matches.
      tables.push_back("name_hits AS (SELECT contact_id FROM contact WHERE display_name>=" + a +
                       " AND display_name<" + b +
                       " UNION SELECT contact_id FROM contact_change_event WHERE display_name>=" + a +
                       " AND display_name<" + b + ")");
      candidates = "c.contact_id IN (SELECT contact_id FROM name_hits";
      if (plan.has_phone_terms) candidates += " UNION SELECT contact_id FROM phone_hits";
      candidates += ") AND ";
    }
  }
  const std::string shared = filter.shared_key_only ? std::string(kSharedKeyCondition) : std::string();
  const std::string flag = phone_flag_condition(filter.phone_flag, phone_flag_expression("c.contact_id", kNormalizedRawValue));
  // The parentheses around the condition are needed because it may contain OR, and without them
  // the shared-key and flag conditions would apply to its last arm only.
  tables.push_back(
      "eligible_contacts AS NOT MATERIALIZED (SELECT c.contact_id,c.display_name,c.introduced_import_id FROM "
      "contact_effective AS c WHERE " +
      candidates + "(" + condition + ")" + shared + flag + ")");
  plan.sql = "WITH ";
  for (std::size_t i = 0; i < tables.size(); ++i) {
    if (i > 0) plan.sql += ",\n";
    plan.sql += tables[i];
  }
  // Taken before the window values exist, so limit and offset are numbered right after the plan's
  // own parameters. They must be the next two values pushed.
  plan.param_count = plan.params.size();
  plan.count_sql = plan.sql + " SELECT count(*) FROM eligible_contacts";
  const std::string limit = " LIMIT " + placeholder(plan.param_count + 1) + " OFFSET " + placeholder(plan.param_count + 2);
  if (name) {
    plan.ordered_page = "SELECT e.contact_id,e.display_name,e.introduced_import_id FROM eligible_contacts AS e ORDER BY "
                        "e.display_name COLLATE BINARY,e.contact_id" +
                        limit;
    return plan;
  }
  // Without a name every effective contact is a candidate. The page is then
  // the merge of two lists each already in page order, the contacts without
  // a change head through their display-name index and those whose head
  // keeps them by their head event's name, so that it reads about the page's
  // rows instead of ordering every contact; without another condition the
  // count is every contact's but those whose head removes them.
  const std::string conditions = shared + flag;
  // The two arms cannot overlap, one taking contacts without a head and the other those with one,
  // so UNION ALL gives no duplicates. Both call the contact row c, which the appended conditions
  // rely on. INDEXED BY makes the statement fail to prepare if that index does not exist.
  plan.ordered_page =
      "SELECT c.contact_id,c.display_name,c.introduced_import_id FROM contact AS c INDEXED BY ix_contact_display_name "
      "WHERE NOT EXISTS(SELECT 1 FROM contact_change_head AS h WHERE h.contact_id=c.contact_id)" +
      conditions +
      " UNION ALL SELECT c.contact_id,e.display_name,c.introduced_import_id FROM contact_change_head AS h JOIN "
      "contact_change_event AS e ON e.event_id=h.event_id JOIN contact AS c ON c.contact_id=h.contact_id WHERE "
      "e.removed=0" +
      conditions + " ORDER BY 2,1" + limit;
  // The removed ones are counted from the change heads (CROSS JOIN keeps
  // them the outer loop: a contact without a head cannot be removed, and
  // most contacts have none).
  if (conditions.empty()) {
    // A head whose event is not found has a NULL here and is subtracted as well, in step with the
    // page, whose inner join drops it. With 100 contacts and 5 heads, 2 of them removing, the
    // count is 98.
    plan.count_sql =
        "SELECT (SELECT count(*) FROM contact)-(SELECT count(*) FROM contact_change_head AS h CROSS JOIN contact AS c "
        "ON c.contact_id=h.contact_id LEFT JOIN contact_change_event AS e ON e.event_id=h.event_id WHERE e.removed IS "
        "NOT 0)";
  }
  return plan;
}

std::expected<std::string, domain::ViewError> contact_phone_flag(sqlite::Connection& connection,
                                                                 std::int64_t contact_id) {
  static const std::string sql =
      "SELECT " + phone_flag_expression("?1", kNormalizedRawValue) + std::string(kPhoneFlagSql);
  auto statement = connection.prepare_cached(sql);
  if (!statement || !statement->bind_int64(1, contact_id)) return unavailable();
  auto step = statement->step();
  // A contact without a row in the effective state is reported as a failure, not as 'none'.
  if (!step || *step != sqlite::StepResult::Row) return unavailable();
  auto flag = detail::text_column(*statement, 0);
  if (!flag) return unavailable();
  return std::move(*flag);
}

// The page's contacts are picked (ordered and cut to the page) before their
// phone counts are read, so that the counts are read for the page's rows only.
// Every eligible contact is effective, so its effective phones are its
// retained ones.
std::string search_page_statement(const ContactSearchPlan& plan) {
  // The outer ORDER BY repeats the inner one because SQL does not guarantee that the order of a
  // subquery survives.
  return plan.sql + " SELECT c.contact_id,c.display_name,c.introduced_import_id," +
         retained_phone_count_expression("c.contact_id") +
         " AS phone_count,(SELECT count(*) FROM phone_key_holder AS h WHERE "
         "h.contact_id=c.contact_id AND (SELECT count(*) FROM phone_key_holder AS h2 WHERE "
         "h2.normalized_key=h.normalized_key)>=2) AS shared_key_count FROM (" +
         plan.ordered_page + ") AS c ORDER BY c.display_name COLLATE BINARY,c.contact_id";
}

std::string search_page_ids_statement(const ContactSearchPlan& plan) {
  return plan.sql + " SELECT c.contact_id FROM (" + plan.ordered_page +
         ") AS c ORDER BY c.display_name COLLATE BINARY,c.contact_id";
}

std::expected<void, domain::ViewError> check_plan_matching(const ContactSearchPlan& plan,
                                                           const domain::ContactFilterDefinition& filter,
                                                           bool matching_current) {
  // A plain name search without the shared-key condition passes even when matching is not current.
  if (!matching_current && (plan.has_phone_terms || filter.shared_key_only)) return fail_with("MATCH_STATE_NOT_CURRENT");
  return {};
}

std::expected<ContactSearchPage, domain::ViewError> read_contact_search(sqlite::Connection& connection,
                                                                        const domain::ContactFilterDefinition& filter,
                                                                        const domain::PageDefinition& page,
                                                                        const Sha256Digest& fingerprint,
                                                                        bool matching_current,
                                                                        std::int64_t preview_revision) {
  // The matching check comes before the first query, so a refused plan reads nothing.
  ContactSearchPlan plan = contact_search(filter, fingerprint);
  if (auto checked = check_plan_matching(plan, filter, matching_current); !checked) {
    return std::unexpected(checked.error());
  }
  // Must run before page_window, which adds the limit and offset to plan.params. The copy leaves
  // the originals for the page statement.
  auto count = run_count_query(connection, plan.count_sql, clone_sql_params(plan.params));
  if (!count) return std::unexpected(count.error());
  if (auto window = page_window(plan.params, page); !window) return std::unexpected(window.error());
  auto statement = prepare_bound(connection, search_page_statement(plan), plan.params);
  if (!statement) return std::unexpected(statement.error());
  ContactSearchPage result;
  while (true) {
    auto step = statement->step();
    if (!step) return unavailable();
    if (*step != sqlite::StepResult::Row) break;
    ContactSearchHit hit;
    detail::RowReader read(*statement);
    read.integer(0, hit.contact_id);
    // The id is checked at once because the flag query needs it. The remaining columns are checked
    // together further down.
    if (read.failure()) return unavailable();
    auto flag = contact_phone_flag(connection, hit.contact_id);
    if (!flag) return std::unexpected(flag.error());
    hit.phone_flag = std::move(*flag);
    read.text(1, hit.display_name);
    read.optional_integer(2, hit.introduced_import_id);
    if (read.failure()) return unavailable();
    auto phones = read_count_column(*statement, 3);
    auto shared = read_count_column(*statement, 4);
    if (!phones || !shared) return unavailable();
    hit.phone_count = *phones;
    hit.shared_key_count = *shared;
    result.rows.push_back(std::move(hit));
  }
  if (*count < 0) return unavailable();
  result.count = *count;
  result.revision = preview_revision;
  return result;
}

}  // namespace tovren::committed
