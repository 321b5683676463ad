// The statement financial summary: the request, the row pass, the reply.
#include "commands/financial_summary.h"

#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_set>
#include <utility>
#include <vector>

#include "commands/account_views.h"
#include "commands/view_frame.h"
#include "domain/committed_filter.h"
#include "domain/committed_vocabulary.h"
#include "domain/direction_totals.h"
#include "domain/money.h"
#include "domain/summary_totals.h"
#include "infrastructure/committed/browse.h"

namespace tovren::commands {
namespace {

using domain::ViewError;
using json::Json;

std::unexpected<ViewError> summary_failure(std::string_view code) { return std::unexpected(domain::view_error(code)); }

// The evidence of one balance and the key it was taken at.
struct BalanceCandidate {
  // Pairs compare by the first text and then by the second, both byte by byte. With equal times,
  // transaction number "9" therefore ranks after "10".
  std::pair<std::string, std::string> key;  // interpreted_at, transaction_number
  // A row without a balance still holds its place as the earliest or latest, so an empty value
  // here is not the same as having no candidate.
  std::optional<Json> evidence;             // none when the row had no such balance
};

// The transactions already added. Rows usually come in ascending id order,
// which a contiguous list tells apart by its last id alone; a row out of that
// order moves the ids into a hash set, which then answers. The list keeps a
// large summary from leaving a million small freed blocks behind it, which
// the next larger allocation of the process would pay to merge.
class CountedTransactions {
 public:
  // Whether `id` had not been counted yet; it is counted from now on.
  bool insert(std::int64_t id) {
    // Once the set holds anything it is the only store, and the list stays empty for good.
    if (!scattered_.empty()) return scattered_.insert(id).second;
    // The comparison is strict, so a repeat of the last id also leaves this path. After 3 and 8, a
    // 5 moves both ids into the set and returns true; a later 8 is then found there and returns
    // false.
    if (ascending_.empty() || id > ascending_.back()) {
      ascending_.push_back(id);
      return true;
    }
    scattered_.reserve(ascending_.size() + 1);
    scattered_.insert(ascending_.begin(), ascending_.end());
    // Swapping with an empty temporary gives the list's memory back, which clear() would not do.
    std::vector<std::int64_t>().swap(ascending_);
    return scattered_.insert(id).second;
  }
  bool empty() const { return ascending_.empty() && scattered_.empty(); }

 private:
  std::vector<std::int64_t> ascending_;
  std::unordered_set<std::int64_t> scattered_;
};

// The state that the row pass fills and the reply reads. When the account's kept money answers,
// the totals and balances are set directly and no id is counted.
struct SummaryAccumulator {
  domain::SummaryTotals totals;
  std::optional<BalanceCandidate> opening;
  std::optional<BalanceCandidate> closing;
  CountedTransactions counted;
};

// The raw texts of a row as the summary reads them.
domain::SummaryRawTexts raw_texts(const committed::SummaryRow& row) {
  return domain::SummaryRawTexts{row.raw_e, row.raw_f, row.raw_h, row.raw_i, {row.raw_j, row.raw_k, row.raw_l, row.raw_m},
                                 row.raw_ac, row.raw_ah};
}

// The raw cell text stands next to the amount read from it, together with the transaction, import
// and source record, so a balance can be traced back to its cell.
Json balance_evidence(const domain::MinorUnits& amount, const std::string& raw, const committed::SummaryRow& row) {
  Json out = Json::object();
  out["amount"] = amount.digits();
  out["raw"] = raw;
  out["transaction_number"] = row.transaction_number;
  out["import_id"] = row.import_id;
  out["source_record"] = row.source_record;
  return out;
}

// A skipped row is a success, not an error: rows of other accounts and transactions already
// counted leave the totals and balances as they are.
std::expected<void, ViewError> accumulate_summary_row(SummaryAccumulator& acc, const committed::SummaryRow& row,
                                                      std::int64_t account_id) {
  // 1.
  if (row.account_id != account_id) return {};
  // Comes after the account test, so only ids of the requested account are recorded, and before
  // the money is added. When a transaction occurs twice, the first row delivered supplies its
  // figures.
  if (!acc.counted.insert(row.transaction_id)) return {};
  // 2-8: the row's money; any text the summary refuses fails the row.
  const domain::SummaryTotals share = domain::summary_row_totals(raw_texts(row));
  // Tested on the row's own share before it is added, so a refused row leaves nothing behind in
  // the totals.
  if (share.refused != 0) return std::unexpected(domain::persistence_unavailable());
  acc.totals += share;
  // 9-11 (both balance texts are readable: the share was not refused).
  std::pair<std::string, std::string> key{row.interpreted_at, row.transaction_number};
  const auto evidence = [&row](const std::string& raw) {
    const domain::SummaryMoney balance = domain::summary_money(raw);
    return balance.value ? std::optional<Json>(balance_evidence(*balance.value, raw, row)) : std::optional<Json>();
  };
  // The comparisons are strict, so on equal keys the first row seen stays. A single row supplies
  // both balances: the opening from its raw_h, the closing from its raw_i.
  if (!acc.opening || key < acc.opening->key) acc.opening = BalanceCandidate{key, evidence(row.raw_h)};
  // The key may be moved only here, at its last use; the line above has to copy it.
  if (!acc.closing || key > acc.closing->key) acc.closing = BalanceCandidate{std::move(key), evidence(row.raw_i)};
  return {};
}

// Serves both the newest import and the one the figures come from; either can be null.
Json import_ref_json(const std::optional<committed::StatementImport>& ref) {
  if (!ref) return nullptr;
  Json out = Json::object();
  out["import_id"] = ref->import_id;
  out["file_name"] = ref->filename;
  out["committed_at"] = ref->committed_at;
  return out;
}

// The amount is null when no row carried such a value, which keeps "nothing stated" apart from
// values that add up to zero.
Json presence_json(const domain::PresenceTotal& sum) {
  Json out = Json::object();
  out["amount"] = sum.present == 0 ? Json(nullptr) : Json(sum.sum.text());
  out["present"] = sum.present;
  return out;
}

// Used for the account and the import alike. The bounds themselves are valid: 1 and kMaxViewId
// pass, 0 does not.
std::optional<std::int64_t> id_in_range(const Json& value) {
  const auto id = json_int64(value);
  if (!id || *id < 1 || *id > kMaxViewId) return std::nullopt;
  return id;
}

}  // namespace

std::expected<SummaryRequest, ViewError> parse_summary_request(const Json& request) {
  // 1.
  std::string text;
  // A request that cannot be written as text counts as the caller's fault, whereas the same
  // failure on the reply further down is PERSISTENCE_UNAVAILABLE.
  try {
    text = json::dump(request);
  } catch (...) {
    return summary_failure("INVALID_FILTER");
  }
  if (text.size() > kMaxSummaryRequestBytes) return summary_failure("INVALID_FILTER");
  // 2.
  const Json* fields[4] = {nullptr, nullptr, nullptr, nullptr};  // account_id, import_id, cumulative, revision
  if (request.is_object()) {
    // The order of these names must match the positions read below. The key "cumulative" stops the
    // search at 2 and fills fields[2], the same place the array form gives it.
    static constexpr std::string_view kKeys[4] = {"account_id", "import_id", "cumulative", "revision"};
    for (auto it = request.begin(); it != request.end(); ++it) {
      std::size_t i = 0;
      while (i < 4 && kKeys[i] != it.key()) ++i;
      // An index of 4 means the name was not found; a pointer already set means the key came
      // twice.
      if (i == 4 || fields[i] != nullptr) return summary_failure("INVALID_FILTER");
      fields[i] = &*it;
    }
  } else if (request.is_array() && request.size() == 4) {
    // The array form has no way to leave a field out, so an unused import_id or revision is given
    // as null. The pointers lead into the request and are valid only as long as it is.
    for (std::size_t i = 0; i < 4; ++i) fields[i] = &request[i];
  } else {
    return summary_failure("INVALID_FILTER");
  }
  SummaryRequest parsed;
  // The types of all four fields are settled first, so the code after these tests can read the
  // values without asking again. Only the account and the cumulative flag are required; the other
  // two may be missing or null.
  if (fields[0] == nullptr || !json_int64(*fields[0])) return summary_failure("INVALID_FILTER");
  if (fields[1] != nullptr && !fields[1]->is_null() && !json_int64(*fields[1])) return summary_failure("INVALID_FILTER");
  if (fields[2] == nullptr || !fields[2]->is_boolean()) return summary_failure("INVALID_FILTER");
  if (fields[3] != nullptr && !fields[3]->is_null() && !fields[3]->is_string()) return summary_failure("INVALID_FILTER");
  // 3.
  const auto account_id = id_in_range(*fields[0]);
  if (!account_id) return summary_failure("INVALID_FILTER");
  parsed.account_id = *account_id;
  if (fields[1] != nullptr && !fields[1]->is_null()) {
    const auto import_id = id_in_range(*fields[1]);
    if (!import_id) return summary_failure("INVALID_FILTER");
    parsed.import_id = *import_id;
  }
  parsed.cumulative = fields[2]->get<bool>();
  if (fields[3] != nullptr && fields[3]->is_string()) parsed.revision = fields[3]->get<std::string>();
  // An import_id given as null does not clash with the cumulative mode, because only a real id was
  // stored above.
  if (parsed.import_id && parsed.cumulative) return summary_failure("INVALID_FILTER");
  return parsed;
}

std::expected<Json, ViewError> run_statement_financial_summary(const committed_services::CommittedReader& reader,
                                                               const app::SessionTicket& ticket, const Json& argument) {
  auto request = parse_summary_request(argument);
  if (!request) return std::unexpected(request.error());
  const SummaryRequest& r = *request;
  // Everything up to the finished reply happens inside this one callback, so the revision, the
  // imports and the rows all come from the same snapshot.
  return committed_services::read_committed_query<Json>(
      reader, ticket, [&](committed::CommittedQueries& queries) -> std::expected<Json, ViewError> {
        // 1.
        auto revision = queries.workspace_state();
        if (!revision) return std::unexpected(revision.error());
        const std::string revision_text = std::to_string(*revision);
        // Compared as text, not as a number: "07" does not match revision 7. Without a revision in
        // the request, the test is skipped.
        if (r.revision && *r.revision != revision_text) return summary_failure("VIEW_STALE");
        // 2.
        domain::CommittedFilter filter;
        // The same one-account filter serves the check of the account here and the row stream of
        // the cumulative mode.
        filter.accounts = std::vector<std::int64_t>{r.account_id};
        if (auto checked = queries.check_results_filter(filter); !checked) return std::unexpected(checked.error());
        // 3.
        auto latest = queries.latest_statement_import();
        if (!latest) return std::unexpected(latest.error());
        // An id outside the range comes from the store and not from the request, hence a different
        // code from INVALID_FILTER. It is tested in both modes, because the reply always names the
        // newest import.
        if (*latest && ((*latest)->import_id < 1 || (*latest)->import_id > kMaxViewId)) {
          return std::unexpected(domain::persistence_unavailable());
        }
        // 4, 5.
        SummaryAccumulator acc;
        // Shared by both row streams. The account test inside it matters most in statement mode,
        // where rows are asked for by import alone and may belong to other accounts.
        const auto accumulate = [&](const committed::SummaryRow& row) {
          return accumulate_summary_row(acc, row, r.account_id);
        };
        std::optional<committed::StatementImport> statement;
        if (r.cumulative) {
          // The account's kept money answers; the rows themselves only when
          // one of them holds a text the summary refuses.
          auto kept = queries.kept_account_summary(r.account_id);
          // Two layers are opened in turn: a failed query ends the request, while a success
          // without a kept summary falls through to the row stream.
          if (!kept) return std::unexpected(kept.error());
          if (*kept) {
            acc.totals = std::move((*kept)->totals);
            const auto candidate = [](const committed::SummaryRow& row,
                                      const std::string& raw) -> std::expected<BalanceCandidate, ViewError> {
              const domain::SummaryMoney balance = domain::summary_money(raw);
              // Stricter than the row pass: a kept row must have a readable balance that is
              // present, while a streamed row without one merely becomes a candidate without
              // evidence.
              if (!balance.readable || !balance.value) return std::unexpected(domain::persistence_unavailable());
              return BalanceCandidate{{row.interpreted_at, row.transaction_number},
                                      balance_evidence(*balance.value, raw, row)};
            };
            if ((*kept)->earliest) {
              auto opening = candidate(*(*kept)->earliest, (*kept)->earliest->raw_h);
              if (!opening) return std::unexpected(opening.error());
              acc.opening = std::move(*opening);
            }
            if ((*kept)->latest) {
              auto closing = candidate(*(*kept)->latest, (*kept)->latest->raw_i);
              if (!closing) return std::unexpected(closing.error());
              acc.closing = std::move(*closing);
            }
          } else if (auto streamed = queries.summary_result_rows(filter, accumulate); !streamed) {
            return std::unexpected(streamed.error());
          }
        } else {
          // The requested import wins over the newest. When the workspace has neither, no rows are
          // read and the reply goes out with empty totals and a null statement.
          const std::optional<std::int64_t> selected =
              r.import_id ? r.import_id : (*latest ? std::optional<std::int64_t>((*latest)->import_id) : std::nullopt);
          if (selected) {
            // The scope is asked first so that its own error reaches the caller, instead of being
            // hidden behind the INVALID_FILTER for an import that is not found.
            if (auto scope = queries.import_scope(*selected); !scope) return std::unexpected(scope.error());
            auto found = queries.statement_import(*selected);
            if (!found) return std::unexpected(found.error());
            if (!*found) return summary_failure("INVALID_FILTER");
            statement = std::move(*found);
            if (auto streamed = queries.summary_occurrence_rows(*selected, accumulate); !streamed)
              return std::unexpected(streamed.error());
          }
        }
        // 6.
        const bool complete = acc.totals.transactions != 0 && acc.totals.balance_missing == 0;
        Json reply = Json::object();
        reply["account_id"] = r.account_id;
        reply["revision"] = revision_text;
        reply["cumulative"] = r.cumulative;
        reply["latest_statement"] = import_ref_json(*latest);
        reply["statement"] = import_ref_json(statement);
        reply["incoming"] = domain::direction_totals_json(acc.totals.incoming);
        reply["outgoing"] = domain::direction_totals_json(acc.totals.outgoing);
        reply["fees"] = presence_json(acc.totals.fees);
        Json commissions = Json::array();
        for (const domain::PresenceTotal& sum : acc.totals.commissions) commissions.push_back(presence_json(sum));
        reply["commissions"] = std::move(commissions);
        // The key is part of the reply but always null; the commissions are given one by one above
        // and not added up here.
        reply["commission_total"] = nullptr;
        const auto evidence = [&](const std::optional<BalanceCandidate>& candidate) {
          // The order of the tests matters: the candidate must exist before its evidence is looked
          // at, and the evidence before it is copied.
          return complete && candidate && candidate->evidence ? *candidate->evidence : Json(nullptr);
        };
        reply["opening_balance"] = evidence(acc.opening);
        reply["closing_balance"] = evidence(acc.closing);
        reply["balance_evidence_complete"] = complete;
        // 7.
        std::string text;
        try {
          text = json::dump(reply);
        } catch (...) {
          return std::unexpected(domain::persistence_unavailable());
        }
        // The text is made only to measure its size and to prove that the reply can be written;
        // the JSON value is what is returned.
        if (auto fits = check_reply_size(text); !fits) return std::unexpected(fits.error());
        return reply;
      });
}

}  // namespace tovren::commands
