// The account views: argument checks, the reads of one browse snapshot, the
// replies.
#include "commands/account_views.h"

#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "commands/view_frame.h"
#include "domain/account_card_json.h"
#include "domain/direction_totals.h"
#include "domain/page_definition.h"

namespace tovren::commands {
namespace {

using committed::CommittedBrowse;
using committed_services::read_committed_browse;
using domain::ViewError;
using json::Json;

// Answers the account views as JSON: the current account, the catalog, activation periods, the
// balance chain and the filtered accounts with their totals. Arguments are checked before a browse
// is opened, and all reads of a view then go through the one browse handed to its callback. The
// paged views compare revisions before they read rows, keep the rows within a budget and compute
// next_offset from the rows actually kept. Errors travel as ViewError in std::expected, and the
// first one ends the view.
std::unexpected<ViewError> fail_views(std::string_view code) { return std::unexpected(domain::view_error(code)); }

// The page argument, parsed and checked again.
std::expected<domain::PageDefinition, ViewError> read_page_views(const Json& page) {
  auto parsed = domain::PageDefinition::parse(page);
  if (!parsed) return std::unexpected(parsed.error());
  if (auto checked = parsed->check(); !checked) return std::unexpected(checked.error());
  return *parsed;
}

// The preview revision of the snapshot, VIEW_STALE when the page names
// another.
std::expected<std::int64_t, ViewError> page_revision_views(CommittedBrowse& browse, const domain::PageDefinition& page) {
  auto revision = browse.workspace_state();
  if (!revision) return std::unexpected(revision.error());
  // A page without a revision accepts whatever the snapshot holds. One that names a revision must
  // match exactly, since its offset was counted in the rows of that revision.
  if (page.revision && *page.revision != *revision) return fail_views("VIEW_STALE");
  return *revision;
}

// The replies carry the revision as text, and a negative one is shown as "0".
std::string revision_text_views(std::int64_t revision) { return revision < 0 ? "0" : std::to_string(revision); }

// Keeps `rows` within the row budget: answers how many of them fit.
template <typename Row, typename Write>
std::expected<Json, ViewError> budgeted_rows_views(const std::vector<Row>& rows, Write&& write) {
  Json out = Json::array();
  // The array can come back shorter than `rows`. Its size is the number of rows kept, which
  // callers need for next_offset.
  if (auto kept = append_budgeted_rows(rows, std::forward<Write>(write), out); !kept) {
    return std::unexpected(std::move(kept.error()));
  }
  return out;
}

// A missing amount gives nullopt and leaves `invalid` alone; an unreadable one gives nullopt and
// raises it. The flag is never lowered here, so a caller can pass the same one to several calls
// and test it once at the end.
std::optional<std::string> money_text_views(const std::optional<std::string>& stored, bool& invalid) {
  if (!stored) return std::nullopt;
  const auto value = domain::parse_minor_units(*stored);
  if (!value) {
    invalid = true;
    return std::nullopt;
  }
  return domain::format_minor_units(*value);
}

Json optional_text_json_views(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The entries and breaks of one account's whole chain.
struct ChainCounts_views {
  std::uint64_t entries = 0;
  std::uint64_t breaks = 0;
};

std::expected<ChainCounts_views, ViewError> count_chain_views(CommittedBrowse& browse, std::int64_t account_id) {
  auto counted = browse.account_chain_counts(account_id);
  if (!counted) return std::unexpected(counted.error());
  return ChainCounts_views{counted->entries, counted->breaks};
}

}  // namespace

// The unsigned test must come first, because is_number_integer is true for unsigned values too.
// Above 9223372036854775807 the cast would turn the number negative, so such a value is refused.
// Floating-point numbers are refused as well, even 1.0.
std::optional<std::int64_t> json_int64(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// The legacy_choice key is written in both cases, as null when there is no such choice, so the
// reply keeps the same set of keys.
Json current_account_json(const committed::CurrentAccountState& state) {
  Json out = Json::object();
  out["revision"] = state.revision;
  out["choice_required"] = state.choice_required;
  out["head"] = domain::optional_account_summary_json(state.head);
  if (state.legacy_choice) {
    Json choice = Json::object();
    choice["activation_id"] = state.legacy_choice->activation_id;
    choice["account_id"] = state.legacy_choice->account_id;
    choice["activated_at"] = state.legacy_choice->activated_at;
    out["legacy_choice"] = std::move(choice);
  } else {
    out["legacy_choice"] = nullptr;
  }
  return out;
}

AccountViewReply run_current_account(const committed_services::CommittedReader& reader,
                                     const app::SessionTicket& ticket) {
  return read_committed_browse<Json>(reader, ticket, [](CommittedBrowse& browse) -> AccountViewReply {
    auto state = browse.current_account();
    if (!state) return std::unexpected(state.error());
    Json reply = current_account_json(*state);
    // There is no row budget in this view, so the finished reply is checked as a whole.
    if (auto fits = check_reply_json(reply); !fits) return std::unexpected(fits.error());
    return reply;
  });
}

AccountViewReply run_accounts_catalog_page(const committed_services::CommittedReader& reader,
                                           const app::SessionTicket& ticket, const Json& page_argument) {
  auto page = read_page_views(page_argument);
  if (!page) return std::unexpected(page.error());
  return read_committed_browse<Json>(reader, ticket, [&](CommittedBrowse& browse) -> AccountViewReply {
    auto revision = page_revision_views(browse, *page);
    if (!revision) return std::unexpected(revision.error());
    auto catalog = browse.accounts_catalog_page(page->offset, page->limit);
    if (!catalog) return std::unexpected(catalog.error());
    auto rows = budgeted_rows_views(catalog->items, [](const domain::AccountSummary& s) {
      return domain::account_summary_json(s);
    });
    if (!rows) return std::unexpected(rows.error());
    // Read before the rows are moved into the reply; afterwards the size would no longer be that
    // of the page.
    const std::uint64_t taken = rows->size();
    Json reply = Json::object();
    reply["rows"] = std::move(*rows);
    // The count is the catalog's total, not the number of rows on this page.
    reply["count"] = catalog->total;
    reply["revision"] = revision_text_views(*revision);
    reply["next_offset"] = next_offset_json(page->offset, taken, catalog->total);
    return reply;
  });
}

AccountViewReply run_activation_periods_page(const committed_services::CommittedReader& reader,
                                             const app::SessionTicket& ticket, const Json& account_argument,
                                             const Json& page_argument) {
  const auto account_id = json_int64(account_argument);
  if (!account_id) return fail_views("INVALID_FILTER");
  auto page = read_page_views(page_argument);
  if (!page) return std::unexpected(page.error());
  // The range is tested only after the page has been read. An account of 0 with a malformed page
  // therefore answers the page's error, while an account that is no integer is refused before the
  // page is looked at.
  if (*account_id < 1 || *account_id > kMaxViewId) return fail_views("INVALID_FILTER");
  return read_committed_browse<Json>(reader, ticket, [&](CommittedBrowse& browse) -> AccountViewReply {
    auto revision = page_revision_views(browse, *page);
    if (!revision) return std::unexpected(revision.error());
    auto periods = browse.account_activation_periods(*account_id, page->offset, page->limit);
    if (!periods) return std::unexpected(periods.error());
    // Two layers are tested: the outer one holds a failed read, the inner one is empty when there
    // is no such account.
    if (!*periods) return fail_views("NOT_FOUND");
    auto rows = budgeted_rows_views((*periods)->items, [](const domain::ActivationPeriod& p) {
      return domain::activation_period_json(p);
    });
    if (!rows) return std::unexpected(rows.error());
    const std::uint64_t taken = rows->size();
    Json reply = Json::object();
    reply["account_id"] = *account_id;
    reply["rows"] = std::move(*rows);
    reply["count"] = (*periods)->total;
    reply["revision"] = revision_text_views(*revision);
    reply["next_offset"] = next_offset_json(page->offset, taken, (*periods)->total);
    return reply;
  });
}

// Judges one row against the balance left by the row before it. The caller keeps `previous`
// between calls, passes the rows in chain order and starts with it empty, so a first row is never
// a break. nullopt means that a balance could not be parsed; `previous` then stays as it was.
std::optional<ChainBreak> detect_chain_break(std::optional<domain::SignedDecimal>& previous,
                                             const std::optional<std::string>& balance_before,
                                             const std::optional<std::string>& balance_after) {
  std::optional<domain::SignedDecimal> before;
  std::optional<domain::SignedDecimal> after;
  if (balance_before) {
    before = domain::parse_minor_units(*balance_before);
    if (!before) return std::nullopt;
  }
  if (balance_after) {
    after = domain::parse_minor_units(*balance_after);
    if (!after) return std::nullopt;
  }
  ChainBreak judged;
  // Both sides must be known for a break. With 500 left by the last row and 450 before this one,
  // the row is a break and reports the formatted 500. The parsed amounts are compared, not their
  // texts.
  if (previous && before && *previous != *before) {
    judged.is_break = true;
    judged.previous_balance_after = domain::format_minor_units(*previous);
  }
  // Stored only after the comparison, or the row would be judged against its own balance. A row
  // without a balance after it empties `previous`, so the next row cannot be a break.
  previous = std::move(after);
  return judged;
}

AccountViewReply run_accounts_chain_page(const committed_services::CommittedReader& reader,
                                         const app::SessionTicket& ticket, std::int64_t account_id, bool breaks_only,
                                         const Json& page_argument) {
  auto page = read_page_views(page_argument);
  if (!page) return std::unexpected(page.error());
  if (account_id < 1 || account_id > kMaxViewId) return fail_views("INVALID_FILTER");
  return read_committed_browse<Json>(reader, ticket, [&](CommittedBrowse& browse) -> AccountViewReply {
    auto revision = page_revision_views(browse, *page);
    if (!revision) return std::unexpected(revision.error());
    // Serves two ends: an unknown account is answered as NOT_FOUND, and the account's text and
    // label go into the reply.
    auto detail = browse.account_detail(account_id);
    if (!detail) return std::unexpected(detail.error());
    if (!*detail) return fail_views("NOT_FOUND");

    // The counts come from the derived counts of the account, each link's
    // break from its derived row: only the page's links are read.
    auto counted = browse.account_chain_counts(account_id);
    if (!counted) return std::unexpected(counted.error());
    const std::uint64_t entries = counted->entries;
    const std::uint64_t breaks = counted->breaks;
    // The count and next_offset must follow the same filter as the rows. With 40 entries and 3
    // breaks, breaks_only gives a count of 3, while `entries` still says 40.
    const std::uint64_t filtered = breaks_only ? breaks : entries;
    RowBudget budget;
    bool page_full = false;
    Json rows = Json::array();
    auto walked = browse.account_chain_window(
        account_id, breaks_only, page->offset, page->limit,
        [&](const committed::ChainLink& link) -> std::expected<void, ViewError> {
          // Once a row has been turned away, the later links are passed over with success. Without
          // the flag a shorter later row could still be admitted, leaving a gap that next_offset
          // would not show.
          if (page_full) return {};
          const committed::ChainRow& row = link.row;
          bool invalid = false;
          Json entry = Json::object();
          entry["transaction_number"] = row.transaction_number;
          entry["timestamp"] = row.interpreted_at;
          entry["balance_before"] = optional_text_json_views(money_text_views(row.balance_before_minor, invalid));
          entry["balance_after"] = optional_text_json_views(money_text_views(row.balance_after_minor, invalid));
          entry["is_break"] = link.is_break;
          // The previous balance is parsed only for a break, so an unreadable one on another link
          // does not fail the page.
          entry["previous_balance_after"] =
              optional_text_json_views(link.is_break ? money_text_views(link.previous_balance_after_minor, invalid)
                                                     : std::optional<std::string>());
          // One unreadable amount fails the whole view, rather than being shown as null like a
          // missing balance.
          if (invalid) return std::unexpected(domain::persistence_unavailable());
          auto length = compact_json_length(entry);
          if (!length) return std::unexpected(length.error());
          auto admitted = budget.admit(*length);
          if (!admitted) return std::unexpected(admitted.error());
          if (*admitted == RowBudget::Admit::Stop) {
            page_full = true;
            return {};
          }
          rows.push_back(std::move(entry));
          return {};
        });
    if (!walked) return std::unexpected(walked.error());
    const std::uint64_t taken = rows.size();
    Json reply = Json::object();
    reply["account_id"] = account_id;
    reply["account"] = (*detail)->raw_d;
    reply["label"] = optional_text_json_views((*detail)->label);
    reply["rows"] = std::move(rows);
    reply["count"] = filtered;
    reply["entries"] = entries;
    reply["breaks"] = breaks;
    reply["breaks_only"] = breaks_only;
    reply["revision"] = revision_text_views(*revision);
    reply["next_offset"] = next_offset_json(page->offset, taken, filtered);
    return reply;
  });
}

// Tells whether the filter selects by match results. run_accounts_page uses it to decide if stale
// results make the answer unusable. A phone-key search counts only when it has a key, a
// contact-prefix search always, and the other search forms not at all.
bool filter_uses_match_state(const domain::CommittedFilter& filter) {
  using domain::ResultsSection;
  using Form = domain::SearchTarget::Form;
  if (filter.section && (*filter.section == ResultsSection::Matching || *filter.section == ResultsSection::InstantSale))
    return true;
  if (!filter.statuses.empty() || !filter.conflict_states.empty() || !filter.review_states.empty()) return true;
  if (filter.search) {
    if (filter.search->form == Form::PhoneKey && filter.search->key) return true;
    if (filter.search->form == Form::ContactPrefix) return true;
  }
  return false;
}

AccountViewReply run_accounts_page(const committed_services::CommittedReader& reader, const app::SessionTicket& ticket,
                                   const Json& filter_argument, const Json& page_argument) {
  auto filter = domain::parse_account_scoped_filter(filter_argument);
  if (!filter) return std::unexpected(domain::view_error(filter.error().code_text()));
  auto page = read_page_views(page_argument);
  if (!page) return std::unexpected(page.error());
  // Comes after the page is read, so a malformed page is reported ahead of a filter that parses
  // but does not validate.
  if (!domain::FilterDefinition::validate(*filter)) return fail_views("INVALID_FILTER");
  return read_committed_browse<Json>(reader, ticket, [&](CommittedBrowse& browse) -> AccountViewReply {
    // 1-3.
    if (auto checked = browse.check_results_filter(*filter); !checked) return std::unexpected(checked.error());
    auto revision = page_revision_views(browse, *page);
    if (!revision) return std::unexpected(revision.error());
    auto stale = browse.has_stale_results(*filter);
    if (!stale) return std::unexpected(stale.error());
    // Stale results alone are no error: they are reported as has_stale. Only a filter that depends
    // on them is refused.
    if (*stale && filter_uses_match_state(*filter)) return fail_views("MATCH_STATE_NOT_CURRENT");
    // 4. Keyed by (account, credit?).
    std::map<std::pair<std::int64_t, bool>, domain::DirectionTotals> totals;
    auto streamed = browse.financial_rows(
        *filter, [&](const committed::FinancialRow& row) -> std::expected<void, ViewError> {
          const domain::Direction direction = domain::direction_from_label(row.direction);
          // Needed before the direction becomes a bool, or an unknown label would be added to the
          // debits.
          if (direction == domain::Direction::Unrecognized) return std::unexpected(domain::persistence_unavailable());
          const bool credit = direction == domain::Direction::Credit;
          const auto optional_view = [](const std::optional<std::string>& text) {
            return text ? std::optional<std::string_view>(*text) : std::optional<std::string_view>();
          };
          auto added = domain::add_direction_amounts(totals[{row.account_id, credit}], row.amount_minor,
                                                     optional_view(row.total_minor), optional_view(row.fee_minor));
          if (!added) {
            // Overflow has its own code, because the stored amounts can each be readable while
            // their sum is too large. Other refusals are answered as a persistence failure.
            return std::unexpected(added.error() == domain::AddRefusal::Overflow ? domain::view_error("TOTAL_OVERFLOW")
                                                                                  : domain::persistence_unavailable());
          }
          return {};
        });
    if (!streamed) return std::unexpected(streamed.error());
    // 5.
    auto accounts = browse.filter_accounts(*filter);
    if (!accounts) return std::unexpected(accounts.error());
    const std::uint64_t count = accounts->size();
    // 6.
    const auto lookup = [&](std::int64_t account, bool credit) {
      // Uses find rather than operator[], so an account with no rows in one direction gets default
      // totals and the map stays unchanged.
      auto it = totals.find({account, credit});
      return it == totals.end() ? domain::DirectionTotals{} : it->second;
    };
    RowBudget budget;
    Json rows = Json::array();
    // The limit is tested as a difference, which cannot wrap because i starts at the offset;
    // offset + limit could. Offset 20, limit 10 and count 25 give rows 20 to 24, and an offset
    // past the end gives none.
    for (std::uint64_t i = page->offset; i < count && i - page->offset < page->limit; ++i) {
      const committed::ScopeAccount& account = (*accounts)[i];
      auto overview = browse.account_overview(account.account_id);
      if (!overview) return std::unexpected(overview.error());
      // The account was just listed by the same browse, so a missing overview means inconsistent
      // data and not an unknown account.
      if (!*overview) return std::unexpected(domain::persistence_unavailable());
      auto chain = count_chain_views(browse, account.account_id);
      if (!chain) return std::unexpected(chain.error());
      const Json card = domain::account_summary_json(**overview);
      Json row = Json::object();
      row["account_id"] = account.account_id;
      row["account"] = account.raw_d;
      row["label"] = optional_text_json_views(account.label);
      // `card` is const, and operator[] on a const object requires the key to exist.
      // account_summary_json must therefore write all four keys; renaming one there means changing
      // it here.
      for (const char* key : {"role", "latest_balance", "transaction_history", "latest_activation_period"}) {
        row[key] = card[key];
      }
      row["credit"] = domain::direction_totals_json(lookup(account.account_id, true));
      row["debit"] = domain::direction_totals_json(lookup(account.account_id, false));
      row["chain"] = Json{{"entries", chain->entries}, {"breaks", chain->breaks}};
      auto length = compact_json_length(row);
      if (!length) return std::unexpected(length.error());
      auto admitted = budget.admit(*length);
      if (!admitted) return std::unexpected(admitted.error());
      // The row that did not fit is left out and not counted in `taken`, so the next page can
      // begin with it.
      if (*admitted == RowBudget::Admit::Stop) break;
      rows.push_back(std::move(row));
    }
    // 7, 8.
    const std::uint64_t taken = rows.size();
    Json reply = Json::object();
    reply["rows"] = std::move(rows);
    reply["count"] = count;
    reply["cross_account"] = false;
    reply["cross_account_totals"] = nullptr;
    reply["has_stale"] = *stale;
    reply["revision"] = revision_text_views(*revision);
    reply["next_offset"] = next_offset_json(page->offset, taken, count);
    // The budget counted only the rows, so the complete reply with its other fields is checked
    // once more.
    if (auto fits = check_reply_json(reply); !fits) return std::unexpected(fits.error());
    return reply;
  });
}

}  // namespace tovren::commands
