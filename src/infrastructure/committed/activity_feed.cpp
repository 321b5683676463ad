// The activity feed page and the members of a bulk approval.
#include "infrastructure/committed/activity_feed.h"

#include <array>
#include <charconv>
#include <string_view>
#include <utility>

#include "base/decimal_text.h"
#include "domain/staging/offset_timestamp.h"
#include "infrastructure/committed/listed_decisions.h"
#include "infrastructure/committed/results_conditions.h"
#include "infrastructure/committed/sql_params.h"

namespace tovren::committed {
namespace {

using domain::ActivityKind;
using sqlite::ColumnType;

// The committed views' derived state stands for the active transactions: a
// transaction is active exactly when it has a row of transaction_view_state
// (with its account), and import_view_account holds, per import and account,
// how many of the import's non-empty occurrences are of an active transaction
// of that account. Both are kept by every write and proved at every open, so
// an import's owner reads its few rows, not every occurrence of the import.
constexpr std::string_view kImportOwner =
    "CASE WHEN s.source_kind='ContactsVcf' THEN NULL ELSE (SELECT CASE WHEN count(*)=1 THEN min(a.account_id) WHEN "
    "count(*)>1 THEN -2 ELSE NULL END FROM import_view_account a WHERE a.import_id=s.import_id) END";
// Exactly one distinct account gives its identifier; several, or none, give -1, which check_feed
// reports as an integrity failure. This differs from the -2 of an import, which is a valid answer
// for several accounts. The zero case stays out of the feed because the source's extra predicate
// asks for at least one active member.
constexpr std::string_view kBatchOwner =
    "(SELECT CASE WHEN count(DISTINCT b.account_id)=1 THEN min(b.account_id) ELSE -1 END FROM "
    "instant_sale_review_event e JOIN transaction_view_state b ON b.transaction_id=e.transaction_id WHERE "
    "e.batch_id=s.batch_id)";
// The inner join does two things: it drops reviews whose transaction is not active, and it
// supplies b.account_id as the owner.
constexpr std::string_view kReviewFrom =
    "instant_sale_review_event s JOIN transaction_view_state b ON b.transaction_id=s.transaction_id";
// The same, for the check of the reviews' own rows: through the partial index
// that lists exactly the reviews that check refuses.
constexpr std::string_view kUnreadableReviewFrom =
    "instant_sale_review_event s INDEXED BY ix_review_feed_unreadable JOIN transaction_view_state b ON "
    "b.transaction_id=s.transaction_id";

// One source of the union, by rank (index rank - 1).
struct FeedSource {
  // The source's own row has the alias s in each entry, and the other expressions and the rank
  // predicates are written against that alias.
  std::string_view from;
  // Each source fills one of the two identifier expressions and puts the SQL word NULL in the
  // other, so an entry has either a number or a text as its identifier.
  std::string_view source_int;
  std::string_view source_text;
  std::string_view stamp;
  // An SQL expression for the account: NULL stands for the workspace, -2 for several accounts and
  // -1 for a broken entry.
  std::string_view owner;
  // Holds "1" when the source has no restriction, so it can be joined with AND like the others.
  std::string_view predicate;
  std::string_view extra;  // empty: none
};

// The position is the contract: index 0 is rank 1 and the ActivityKind of value 0. The same ranks
// are written as numbers in the subject predicates, build_union and check_feed, and they are part
// of the cursor, so moving an entry means changing all of these together. The bulk approval, for
// example, stands at index 8 and has rank 9.
constexpr std::array<FeedSource, domain::kActivityKindCount> kSources = {{
    {"committed_import s", "s.import_id", "NULL", "s.committed_at", kImportOwner, "1", ""},
    {"account_activation s", "s.activation_id", "NULL", "s.activated_at", "s.account_id",
     "s.kind IN ('LegacyChoice','FirstImport','Replacement')", ""},
    {"account_label_event s", "s.event_id", "NULL", "s.occurred_at", "s.account_id", "1", ""},
    {"export_event s", "s.export_id", "NULL", "s.exported_at", "s.account_id", "1", ""},
    {"reevaluation s", "s.reevaluation_id", "NULL", "s.finished_at", "NULL",
     "s.trigger_kind IN ('ExplicitRules','ExplicitRebuild')", ""},
    {"resolution_event s", "s.event_id", "NULL", "s.occurred_at", "NULL",
     "((s.event_type='Activated' AND s.cause_code IN ('USER_ACTIVATE','USER_CHANGE','USER_RECONFIRM')) OR "
     "(s.event_type='Revoked' AND s.cause_code='USER_REVOKE'))",
     TOVREN_LISTED_DECISION_SQL("s.decision_id")},
    {kReviewFrom, "s.event_id", "NULL", "s.decided_at", "b.account_id", "s.batch_id IS NULL AND s.kind='Approved'", ""},
    {kReviewFrom, "s.event_id", "NULL", "s.decided_at", "b.account_id", "s.batch_id IS NULL AND s.kind='Revoked'", ""},
    {"instant_sale_batch s", "NULL", "s.batch_id", "s.created_at", kBatchOwner, "1",
     "EXISTS(SELECT 1 FROM instant_sale_review_event e JOIN transaction_view_state b USING(transaction_id) "
     "WHERE e.batch_id=s.batch_id)"},
    {"instant_sale_ignore s", "NULL", "s.phone_key", "s.ignored_at", "NULL", "1", ""},
    {"contact_change_batch s", "s.batch_id", "NULL", "s.occurred_at", "NULL", "s.kind IN ('Single','RemoveAll')", ""},
}};

// The subject predicate of a rank, P the subject parameter's placeholder.
std::string contact_predicate(int rank, const std::string& p) {
  // Ranks without a link to a contact get "0", which keeps the kind in the union but lets none of
  // its rows through. The placeholder may be used twice in one predicate, so it has to be a
  // numbered one that refers to a single bound value.
  switch (rank) {
    case 1:
      return "EXISTS(SELECT 1 FROM card_occurrence c WHERE c.import_id=s.import_id AND c.contact_id=" + p + ")";
    case 6:
      // A decision concerns a contact in two ways, as the selected contact or as one of its
      // holders; either one is enough.
      return "EXISTS(SELECT 1 FROM resolution_decision d WHERE d.decision_id=s.decision_id AND "
             "(d.selected_contact_id=" +
             p + " OR EXISTS(SELECT 1 FROM resolution_holder h WHERE h.decision_id=d.decision_id AND h.contact_id=" +
             p + ")))";
    case 11:
      return "EXISTS(SELECT 1 FROM contact_change_event e WHERE e.batch_id=s.batch_id AND e.contact_id=" + p + ")";
    default:
      return "0";
  }
}

std::string transaction_predicate(int rank, const std::string& p) {
  switch (rank) {
    case 1:
      // Any occurrence in the import counts, so an import that merely repeats a known transaction
      // is listed as well as the one that introduced it.
      return "EXISTS(SELECT 1 FROM transaction_occurrence o WHERE o.import_id=s.import_id AND o.transaction_id=" + p +
             ")";
    case 5:
      return "EXISTS(SELECT 1 FROM reevaluation_transaction_change c WHERE c.reevaluation_id=s.reevaluation_id AND "
             "c.transaction_id=" +
             p + ")";
    case 6:
      // The event itself does not name transactions. They are found through the reevaluation it
      // triggered, which lists the transactions that changed, so an event that changed none is not
      // listed for any transaction.
      return "EXISTS(SELECT 1 FROM reevaluation r JOIN reevaluation_transaction_change c ON "
             "c.reevaluation_id=r.reevaluation_id WHERE r.trigger_kind='ResolutionAction' AND "
             "r.trigger_resolution_event_id=s.event_id AND c.transaction_id=" +
             p + ")";
    case 7:
    case 8:
      return "s.transaction_id=" + p;
    case 9:
      return "EXISTS(SELECT 1 FROM instant_sale_review_event e WHERE e.batch_id=s.batch_id AND e.transaction_id=" + p +
             ")";
    case 11:
      return "EXISTS(SELECT 1 FROM contact_evaluation_transaction_change c WHERE c.batch_id=s.batch_id AND "
             "c.transaction_id=" +
             p + ")";
    default:
      return "0";
  }
}

// No parts give an empty string, which would break the SQL around it. The callers avoid that:
// build_union puts at least one predicate into each source, and the check and the page are built
// only when there is a source.
std::string join_feed(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// Steps 1 and 2: the scope's account and the subject exist.
std::expected<void, domain::ViewError> check_scope_and_subject(sqlite::Connection& connection,
                                                               const domain::ActivityFilter& filter) {
  // The scope is tested before the subject, so a request with both unknown reports
  // ACCOUNT_NOT_FOUND.
  if (const auto* account = std::get_if<domain::ActivityScopeAccount>(&filter.scope)) {
    auto exists = row_exists_by_id(connection, kAccountExistsSql, account->account_id);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return fail_with("ACCOUNT_NOT_FOUND");
  }
  if (!filter.subject) return {};
  if (const auto* transaction = std::get_if<domain::ActivitySubjectTransaction>(&*filter.subject)) {
    auto exists = row_exists_by_id(connection, kAccountExistsSql, transaction->account_id);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return fail_with("ACCOUNT_NOT_FOUND");
    // Reading from the active transactions means that a transaction which exists but is not active
    // gets the same answer as an unknown one.
    auto statement = prepare_bound(connection, "SELECT account_id FROM active_business_transaction WHERE transaction_id=?1",
                                   {SqlValue(transaction->transaction_id)});
    if (!statement) return std::unexpected(statement.error());
    auto step = statement->step();
    if (!step) return unavailable();
    if (*step == sqlite::StepResult::Done) return fail_with("ACTIVITY_REF_UNKNOWN");
    if (statement->column_type(0) != ColumnType::Integer) return unavailable();
    // A transaction of another account is answered like a missing one, so the reply does not
    // reveal which of the two it was.
    if (statement->column_int64(0) != transaction->account_id) return fail_with("ACTIVITY_REF_UNKNOWN");
    return {};
  }
  const auto& contact = std::get<domain::ActivitySubjectContact>(*filter.subject);
  auto exists = row_exists_by_id(connection, kContactExistsSql, contact.contact_id);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return fail_with("ACTIVITY_REF_UNKNOWN");
  return {};
}

// Step 3: the period's instants. A bound that does not convert is
// INVALID_FILTER (the conversion has written the notice when it should).
struct PeriodInstants {
  // The lower bound is inclusive and the upper one exclusive, as page_sql compares them; an empty
  // optional leaves that side open.
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
};
std::expected<PeriodInstants, domain::ViewError> period_instants(sqlite::Connection& connection,
                                                                 const domain::ActivityFilter& filter) {
  PeriodInstants out;
  if (!filter.period) return out;
  // Pairs each text bound with the member it fills, so both go through the same conversion. The
  // pairs hold pointers, and writing through target changes out.
  for (auto [text, target] : {std::pair{&filter.period->from, &out.from}, std::pair{&filter.period->to, &out.to}}) {
    if (!text->has_value()) continue;
    auto instant = activity_timestamp_ms(connection, **text);
    if (!instant) return fail_with("INVALID_FILTER");
    *target = *instant;
  }
  // Equal bounds are refused too, because a half-open period between them holds nothing: 1000 to
  // 1000 is INVALID_FILTER, while 1000 to 1001 holds the single instant 1000.
  if (out.from && out.to && *out.from >= *out.to) return fail_with("INVALID_FILTER");
  return out;
}

// Step 5: no bulk approval whose stored member count differs from its
// events, or whose members (voided ones too) span other than one account.
std::expected<void, domain::ViewError> check_batches(sqlite::Connection& connection) {
  // Looks at all batches, not only those the filter would show. Joining business_transaction and
  // not the view state is what counts voided members in. A batch without events fails as well,
  // since its distinct account count is 0 and not 1.
  auto statement = prepare_bound(
      connection,
      "SELECT EXISTS(SELECT 1 FROM instant_sale_batch s WHERE s.member_count<>(SELECT count(*) FROM "
      "instant_sale_review_event e WHERE e.batch_id=s.batch_id) OR 1<>(SELECT count(DISTINCT b.account_id) FROM "
      "instant_sale_review_event e JOIN business_transaction b ON b.transaction_id=e.transaction_id WHERE "
      "e.batch_id=s.batch_id))",
      {});
  if (!statement) return std::unexpected(statement.error());
  auto step = statement->step();
  // EXISTS gives one integer row in either case, so another outcome means the read itself failed;
  // only a readable non-zero answer is an integrity failure.
  if (!step || *step != sqlite::StepResult::Row || statement->column_type(0) != ColumnType::Integer) {
    return unavailable();
  }
  if (statement->column_int64(0) != 0) return activity_integrity_failure();
  return {};
}

// The instant of a stamp in milliseconds, as the feed orders on it; the
// expression indexes of the large sources are on this same expression.
std::string instant_of(std::string_view stamp) {
  // Whole seconds come from strftime, which applies the offset, and the milliseconds from
  // characters 21 to 23 of the 29-character stamp. A time of 01:00:02.345+01:00 on the first day
  // of the Unix epoch gives 2*1000+345 = 2345. A stamp that SQLite cannot read makes the whole
  // expression NULL. Respelling the expression would keep SQLite from matching it to the indexes.
  const std::string t(stamp);
  return "CAST(strftime('%s'," + t + ") AS INTEGER)*1000+CAST(substr(" + t + ",21,3) AS INTEGER)";
}

// Steps 6 and 7: the parameters the selection binds and, per selected kind,
// its SELECT's parts; no source when every requested kind is left out.
struct SelectedSource {
  int rank = 0;
  // Points into the constant kSources table, so it stays valid however the vector holding it is
  // moved.
  const FeedSource* source = nullptr;
  std::string where;  // W, the kind's predicates joined with " AND "
};
struct FeedUnion {
  // The values stand in placeholder order. The predicates already contain the numbers as text, so
  // later values may only be appended.
  SqlParams params;
  std::vector<SelectedSource> sources;
};
FeedUnion build_union(const domain::ActivityFilter& filter, std::int64_t schema_version) {
  FeedUnion out;
  const auto* account = std::get_if<domain::ActivityScopeAccount>(&filter.scope);
  // The account has to be the first value pushed, because the scope predicates below name it
  // literally as ?1.
  if (account) push_param(out.params, SqlValue(account->account_id));
  std::string subject_placeholder;
  const domain::ActivitySubjectTransaction* transaction = nullptr;
  const domain::ActivitySubjectContact* contact = nullptr;
  if (filter.subject) {
    transaction = std::get_if<domain::ActivitySubjectTransaction>(&*filter.subject);
    contact = std::get_if<domain::ActivitySubjectContact>(&*filter.subject);
    // The subject follows the account, so its placeholder is number 2 in an account scope and
    // number 1 otherwise.
    subject_placeholder = push_param(out.params, SqlValue(transaction ? transaction->transaction_id : contact->contact_id));
  }
  // Taken before the period, cursor and limit are appended by the caller; it covers the
  // selection's own values, at most two.
  const std::size_t n = out.params.size();
  for (int rank = 1; rank <= static_cast<int>(domain::kActivityKindCount); ++rank) {
    const auto kind = static_cast<ActivityKind>(rank - 1);
    if (!filter.selects(kind)) continue;
    // These ranks are left out at schema versions up to 8 even when requested. One SELECT naming a
    // table that the schema lacks would make the entire union fail to prepare. A request for
    // nothing else ends with no source at all.
    if ((rank == 3 || rank == 4 || rank == 11) && schema_version <= 8) continue;
    const FeedSource& source = kSources[static_cast<std::size_t>(rank - 1)];
    std::vector<std::string> predicates;
    predicates.emplace_back(source.predicate);
    // An empty part must not be added, since the join would then write two ANDs with nothing
    // between them.
    if (!source.extra.empty()) predicates.emplace_back(source.extra);
    for (std::size_t i = 1; i <= n; ++i) {
      const std::string index = integer_text(static_cast<std::int64_t>(i));
      // True for every value, NULL included. It makes each SELECT mention each of the selection's
      // parameters, because SQLite refuses to bind a number beyond the highest one in the
      // statement. A contact subject with only rank 2 selected has the predicate "0", and without
      // this term its value would have no placeholder to go to.
      predicates.push_back("?" + index + " IS ?" + index);
    }
    // A transaction subject replaces the scope filter. Its predicate already limits the entries,
    // and resolutions and reevaluations, whose owner is NULL, would be lost if the owner had to
    // equal the account.
    if (transaction == nullptr) {
      if (std::holds_alternative<domain::ActivityScopeWorkspace>(filter.scope)) {
        // Only entries without an owner belong to the workspace scope; an import of several
        // accounts has owner -2 and is left out.
        predicates.push_back("(" + std::string(source.owner) + ") IS NULL");
      } else if (account) {
        // Imports are matched through their per-account rows because the owner is not enough: an
        // import with transactions of accounts 7 and 9 has owner -2, which equals neither, yet it
        // has to appear in the feed of both.
        if (rank == 1) {
          predicates.emplace_back(
              "s.source_kind='TransactionsXlsx' AND EXISTS(SELECT 1 FROM import_view_account a WHERE "
              "a.import_id=s.import_id AND a.account_id=?1)");
        } else {
          predicates.push_back("(" + std::string(source.owner) + ")=?1");
        }
      }
    }
    if (transaction) predicates.push_back(transaction_predicate(rank, subject_placeholder));
    if (contact) predicates.push_back(contact_predicate(rank, subject_placeholder));
    out.sources.push_back({rank, &source, join_feed(predicates, " AND ")});
  }
  return out;
}

// Step 10 over every entry of the selection: the check of the union, asked
// of each kind's SELECT in turn (an entry fails it exactly when it fails the
// union's). Its terms on the entry's own row (the instant, the stamp's
// length, the identifier's range) are written as the partial index of the
// instant-sale reviews names them, so that the reviews are looked at through
// that index (empty in a sound workspace) rather than one by one. A review's
// owner is its transaction's account, which is -1 only when the derived
// counts hold an account -1: the reviews are read for it only then.
std::expected<void, domain::ViewError> check_feed(sqlite::Connection& connection, const FeedUnion& feed) {
  // Each source adds two tests, one for its row's own values and one for the owner -1, and all are
  // joined into a single yes-or-no query. Period and cursor take no part, so a broken entry
  // outside the requested page also fails the request.
  std::vector<std::string> tests;
  for (const SelectedSource& selected : feed.sources) {
    const FeedSource& source = *selected.source;
    const std::string id(source.source_int);
    // A NULL stamp is caught by the first term, as its instant is NULL too. For sources with a
    // text identifier the id expression is the word NULL, so IS NOT NULL is false and the range
    // term drops out.
    const std::string local = "(" + instant_of(source.stamp) + " IS NULL OR length(" + std::string(source.stamp) +
                              ")<>29 OR (" + id + " IS NOT NULL AND (" + id + "<1 OR " + id +
                              ">9007199254740991)))";
    const bool review = selected.rank == 7 || selected.rank == 8;
    // INDEXED BY makes SQLite refuse to prepare the statement when the index cannot serve it, so
    // the wording of these terms and the condition of the partial index have to change together.
    tests.push_back("EXISTS(SELECT 1 FROM " + std::string(review ? kUnreadableReviewFrom : source.from) + " WHERE " +
                    selected.where + " AND " + local + ")");
    // The owner test reads from the plain source, since an entry with a wrong owner may have a
    // readable stamp and identifier and would then be absent from the partial index.
    std::string owner = "EXISTS(SELECT 1 FROM " + std::string(source.from) + " WHERE " + selected.where + " AND (" +
                        std::string(source.owner) + ")=-1)";
    if (review) {
      owner = "(EXISTS(SELECT 1 FROM account_view_count c WHERE c.account_id=-1) AND " + owner + ")";
    }
    tests.push_back(std::move(owner));
  }
  // Only the selection's parameters appear in this SQL, so the check has to run before the page's
  // own values are appended to the same list.
  auto statement = prepare_bound(connection, "SELECT " + join_feed(tests, " OR "), feed.params);
  if (!statement) return std::unexpected(statement.error());
  auto step = statement->step();
  if (!step || *step != sqlite::StepResult::Row || statement->column_type(0) != ColumnType::Integer) {
    return unavailable();
  }
  if (statement->column_int64(0) != 0) return activity_integrity_failure();
  return {};
}

// Steps 11: the page statement. The top `limit` rows of the feed order after
// the cursor are among the top `limit` rows of each kind in that order (the
// rank is the same for a kind's every row), so each kind's SELECT takes its
// own first rows (through the expression index on the instant where its
// source has one), and the union of those is ordered once more.
struct PageBounds {
  std::optional<std::string> from;  // the placeholders of F, T, A, B, X, L
  std::optional<std::string> to;
  std::optional<std::string> cursor_instant;
  std::string cursor_rank;
  std::string cursor_source;
  // Tells which identifier column the cursor's last comparison uses: the text one when true, the
  // integer one when false.
  bool cursor_text = false;
  std::string limit;
};
std::string page_sql(const FeedUnion& feed, const PageBounds& bounds) {
  std::vector<std::string> selects;
  for (const SelectedSource& selected : feed.sources) {
    const FeedSource& source = *selected.source;
    const std::string ms = instant_of(source.stamp);
    const std::string rank = integer_text(selected.rank);
    const std::string source_text = "(" + std::string(source.source_text) + " COLLATE BINARY)";
    std::vector<std::string> outer{selected.where};
    if (bounds.from) outer.push_back(ms + ">=" + *bounds.from);
    if (bounds.to) outer.push_back(ms + "<" + *bounds.to);
    if (bounds.cursor_instant) {
      const std::string& a = *bounds.cursor_instant;
      const std::string& b = bounds.cursor_rank;
      // The choice follows the cursor's kind and not the source's. It matters only where the ranks
      // are equal; for other sources the rank comparison has already decided.
      const std::string col = bounds.cursor_text ? source_text : std::string(source.source_int);
      // Implied by the next condition, but as a plain comparison it gives SQLite a range to seek
      // on the instant's index, which the OR below does not offer as directly.
      outer.push_back(ms + "<=" + a);
      // Keeps what comes strictly after the cursor in descending order. After the cursor (1000,
      // rank 6, id 40) it admits anything at 999, rank 5 at 1000, and id 39 of rank 6 at 1000; it
      // drops id 40 itself and rank 7 at 1000, which were on earlier pages.
      outer.push_back("(" + ms + "<" + a + " OR (" + ms + "=" + a + " AND (" + rank + "<" + b + " OR (" + rank + "=" +
                      b + " AND " + col + "<" + bounds.cursor_source + "))))");
    }
    // The ordered and limited query is wrapped in an outer SELECT because SQLite does not accept
    // ORDER BY or LIMIT on a single member of a UNION ALL.
    selects.push_back("SELECT * FROM (SELECT " + std::string(source.source_int) + " AS source_int," +
                      std::string(source.source_text) + " COLLATE BINARY AS source_text," + rank + " AS rank," +
                      std::string(source.stamp) + " AS stamp,(" + std::string(source.owner) + ") AS owner," + ms +
                      " AS ms FROM " + std::string(source.from) + " WHERE " + join_feed(outer, " AND ") +
                      " ORDER BY " + ms + " DESC," +
                      (source.source_int == "NULL" ? source_text : std::string(source.source_int)) + " DESC LIMIT " +
                      bounds.limit + ")");
  }
  // This order has to agree with the cursor condition, or pages would skip or repeat entries. Rows
  // of one rank fill the same identifier column and leave the other NULL, so sorting by both
  // columns amounts to sorting by the one in use.
  return "SELECT source_int,source_text,rank,stamp,owner,ms FROM (" + join_feed(selects, " UNION ALL ") +
         ") ORDER BY ms DESC,rank DESC,source_int DESC,source_text COLLATE BINARY DESC LIMIT " + bounds.limit;
}

// One result row of the page statement, steps 12.1 to 12.10.
std::expected<ActivityRow, domain::ViewError> read_feed_row(sqlite::Connection& connection,
                                                            const sqlite::Statement& row) {
  // Two kinds of failure are kept apart: a column of an unexpected type means the read is
  // unavailable, while a well-typed value that breaks a rule is an integrity failure.
  const ColumnType int_type = row.column_type(0);
  const ColumnType text_type = row.column_type(1);
  if ((int_type != ColumnType::Null && int_type != ColumnType::Integer) ||
      (text_type != ColumnType::Null && text_type != ColumnType::Text) || row.column_type(2) != ColumnType::Integer ||
      row.column_type(3) != ColumnType::Text ||
      (row.column_type(4) != ColumnType::Null && row.column_type(4) != ColumnType::Integer) ||
      row.column_type(5) != ColumnType::Integer) {
    return unavailable();
  }
  const std::int64_t rank = row.column_int64(2);
  // The first, wider limit answers unavailable; the known ranks are tested further down as
  // integrity. Together they make the later casts to ActivityKind and to one byte lossless.
  if (rank < 0 || rank > 255) return unavailable();
  std::string stamp(row.column_text(3));
  const std::optional<std::int64_t> owner =
      row.column_type(4) == ColumnType::Null ? std::nullopt : std::optional<std::int64_t>(row.column_int64(4));
  const std::int64_t ms = row.column_int64(5);
  // Stricter than check_feed, which tests only the length and whether SQLite can read the stamp.
  if (!domain::staging::is_offset_timestamp(stamp)) return activity_integrity_failure();
  // The comparison is true when both identifiers are NULL or both are present, so exactly one of
  // them gets through.
  if ((int_type == ColumnType::Null) == (text_type == ColumnType::Null)) return activity_integrity_failure();
  const domain::SourceId source_id = int_type == ColumnType::Integer ? domain::SourceId(row.column_int64(0))
                                                                      : domain::SourceId(std::string(row.column_text(1)));
  if (rank < 1 || rank > static_cast<std::int64_t>(domain::kActivityKindCount)) return activity_integrity_failure();
  const auto kind = static_cast<ActivityKind>(rank - 1);
  // An entry of one known account names what it concerns in that account
  // (an instant sale its transaction), so the feed can show and link it.
  auto detail = load_activity_detail(connection, kind, source_id, owner && *owner > 0);
  if (!detail) return std::unexpected(detail.error());
  ActivityRecord record;
  // Only a positive owner names an account; NULL and -2 both leave record.account empty and are
  // told apart by the attribution.
  if (owner && *owner > 0) {
    auto account = read_account_reference(connection, *owner);
    if (!account) return std::unexpected(account.error());
    record.account = std::move(*account);
  }
  // The -2 is tested first because such an entry has no account either and would otherwise be
  // called "Workspace". Owner 7 gives "Account", NULL gives "Workspace".
  record.attribution = owner == -2 ? "MultipleAccounts" : record.account ? "Account" : "Workspace";
  // The kind's name in front keeps keys distinct, as identifiers come from different tables and
  // the same number can occur in several of them.
  record.key = std::string(domain::activity_kind_name(kind)) + ":";
  if (const auto* number = std::get_if<std::int64_t>(&source_id)) {
    record.key += integer_text(*number);
  } else {
    record.key += std::get<std::string>(source_id);
  }
  record.kind = kind;
  record.occurred_at = std::move(stamp);
  record.detail = std::move(*detail);
  // The encoded form is used for this check only and then dropped. The check comes after all
  // fields are set, so it sees the identifiers of the detail and the account as well.
  if (auto checked = check_json_identifiers(encode_activity_record(record)); !checked) {
    return std::unexpected(checked.error());
  }
  // The first part is the entry's place in the feed, with the same three values that a cursor
  // compares: instant, rank and identifier.
  return ActivityRow{{ms, static_cast<std::uint8_t>(rank), source_id}, std::move(record)};
}

// Step 13.
std::expected<std::optional<std::string>, domain::ViewError> recording_start(sqlite::Connection& connection) {
  // No row for version 9 is a success without a start. A row whose time SQLite cannot read makes
  // strftime give NULL, which is an integrity failure and not an absent start.
  auto statement = prepare_bound(
      connection, "SELECT strftime('%Y-%m-%dT%H:%M:%SZ',applied_at) FROM schema_version WHERE version=9", {});
  if (!statement) return std::unexpected(statement.error());
  auto step = statement->step();
  if (!step) return unavailable();
  if (*step == sqlite::StepResult::Done) return std::optional<std::string>();
  if (statement->column_type(0) == ColumnType::Null) return activity_integrity_failure();
  if (statement->column_type(0) != ColumnType::Text) return unavailable();
  return std::optional<std::string>(std::string(statement->column_text(0)));
}

}  // namespace

// The filter is checked before the stored data, and a request with several faults reports the
// first one met. Rows are read with further queries while the page statement is still open, so the
// results agree with one another only on a connection that holds one snapshot.
std::expected<ActivityPage, domain::ViewError> read_activity_page(sqlite::Connection& connection,
                                                                 const domain::ActivityFilter& filter,
                                                                 const std::optional<domain::ActivityKey>& cursor,
                                                                 std::uint32_t limit) {
  if (auto checked = check_scope_and_subject(connection, filter); !checked) return std::unexpected(checked.error());
  auto period = period_instants(connection, filter);
  if (!period) return std::unexpected(period.error());
  auto version = read_applied_schema_version(connection);
  if (!version) return std::unexpected(version.error());
  // The batches are checked only when their kind is selected, so a broken batch does not block a
  // feed that leaves bulk approvals out.
  if (filter.selects(ActivityKind::InstantSaleBulkApproved)) {
    if (auto checked = check_batches(connection); !checked) return std::unexpected(checked.error());
  }
  ActivityPage page;
  FeedUnion feed = build_union(filter, *version);
  // With no source left there is no SQL to run; the page then has no rows but still carries the
  // recording start.
  if (!feed.sources.empty()) {
    if (auto checked = check_feed(connection, feed); !checked) return std::unexpected(checked.error());
    PageBounds bounds;
    // From here on values are appended behind the selection's own. Each placeholder is kept in
    // bounds, and page_sql has to run after all of them are known.
    if (period->from) bounds.from = push_param(feed.params, SqlValue(*period->from));
    if (period->to) bounds.to = push_param(feed.params, SqlValue(*period->to));
    if (cursor) {
      bounds.cursor_instant = push_param(feed.params, SqlValue(cursor->instant_ms));
      bounds.cursor_rank = push_param(feed.params, SqlValue(static_cast<std::int64_t>(cursor->rank)));
      bounds.cursor_text = std::holds_alternative<std::string>(cursor->source_id);
      // The identifier is bound with its own type, since SQLite sorts integers before text and a
      // number bound as text would compare wrongly with an integer column.
      bounds.cursor_source = push_param(feed.params, bounds.cursor_text
                                                         ? SqlValue(std::get<std::string>(cursor->source_id))
                                                         : SqlValue(std::get<std::int64_t>(cursor->source_id)));
    }
    // One placeholder serves both the limit of each kind and the limit of the union, so the two
    // cannot differ.
    bounds.limit = push_param(feed.params, SqlValue(static_cast<std::int64_t>(limit)));
    const std::string sql = page_sql(feed, bounds);
    auto statement = prepare_bound(connection, sql, feed.params);
    if (!statement) return std::unexpected(statement.error());
    for (;;) {
      auto step = statement->step();
      if (!step) return unavailable();
      if (*step == sqlite::StepResult::Done) break;
      auto row = read_feed_row(connection, *statement);
      if (!row) return std::unexpected(row.error());
      page.rows.push_back(std::move(*row));
    }
  }
  auto started = recording_start(connection);
  if (!started) return std::unexpected(started.error());
  page.rename_export_recording_started_at = std::move(*started);
  return page;
}

// Unlike the feed, this list is paged by offset, so it relies on the revision to notice that the
// set may have changed between two pages.
std::expected<BatchMembersPage, domain::ViewError> read_batch_members_page(sqlite::Connection& connection,
                                                                          std::int64_t account_id,
                                                                          const std::string& batch_id,
                                                                          const domain::PageDefinition& page) {
  auto exists = row_exists_by_id(connection, kAccountExistsSql, account_id);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return fail_with("ACCOUNT_NOT_FOUND");
  std::int64_t revision = 0;
  {
    auto statement = prepare_bound(connection, "SELECT preview_revision FROM workspace_state WHERE singleton=1", {});
    if (!statement) return unavailable();
    auto step = statement->step();
    if (!step || *step != sqlite::StepResult::Row || statement->column_type(0) != ColumnType::Integer) {
      return unavailable();
    }
    revision = statement->column_int64(0);
  }
  // An offset taken at another revision could skip or repeat members, so the request is refused
  // before the batch is looked at. A request without a revision is not compared.
  if (page.revision && *page.revision != revision) return fail_with("VIEW_STALE");
  std::int64_t member_count = 0;
  {
    // The LEFT JOINs and GROUP BY separate two cases: an unknown batch gives no row, while a batch
    // without active members gives one row with zeros. count() passes over NULL, so with three
    // events of which one has an inactive transaction, the result is 2. The coalesce keeps the
    // last column an integer in the zero case, which the type test below needs.
    auto statement = prepare_bound(
        connection,
        "SELECT count(b.transaction_id),count(b.transaction_id),count(DISTINCT b.account_id),"
        "coalesce(min(b.account_id),0) FROM instant_sale_batch s LEFT JOIN instant_sale_review_event e ON "
        "e.batch_id=s.batch_id LEFT JOIN business_transaction b ON b.transaction_id=e.transaction_id AND "
        TOVREN_ACTIVE_TRANSACTION_SQL("b.transaction_id") " WHERE s.batch_id=?1 GROUP BY s.batch_id",
        {sql_text(batch_id)});
    if (!statement) return std::unexpected(statement.error());
    auto step = statement->step();
    if (!step) return unavailable();
    if (*step == sqlite::StepResult::Done) return fail_with("ACTIVITY_REF_UNKNOWN");
    for (int column = 0; column < 4; ++column) {
      if (statement->column_type(column) != ColumnType::Integer) return unavailable();
    }
    member_count = statement->column_int64(0);
    const std::int64_t accounts = statement->column_int64(2);
    const std::int64_t smallest = statement->column_int64(3);
    // A batch with no active member is answered like an unknown one. This has to precede the
    // account test, because its account count is 0 and would be taken for an integrity failure.
    if (member_count == 0) return fail_with("ACTIVITY_REF_UNKNOWN");
    if (accounts != 1) return activity_integrity_failure();
    // With exactly one account the minimum is that account, so this single comparison decides
    // ownership; a batch of another account is again answered like an unknown one.
    if (smallest != account_id) return fail_with("ACTIVITY_REF_UNKNOWN");
  }
  BatchMembersPage out;
  // Uses the same join and the same active condition as the count above, so the rows over all
  // pages add up to member_count. The fixed order by event_id is what gives an offset its meaning.
  auto statement = prepare_bound(
      connection,
      "SELECT b.transaction_id,b.transaction_number,e.event_id,e.decided_at,e.underlying_status FROM "
      "instant_sale_review_event e JOIN business_transaction b ON b.transaction_id=e.transaction_id AND "
      TOVREN_ACTIVE_TRANSACTION_SQL("b.transaction_id") " WHERE e.batch_id=?1 ORDER BY e.event_id LIMIT ?2 OFFSET ?3",
      {sql_text(batch_id), SqlValue(static_cast<std::int64_t>(page.limit)),
       SqlValue(static_cast<std::int64_t>(page.offset))});
  if (!statement) return std::unexpected(statement.error());
  for (;;) {
    auto step = statement->step();
    if (!step) return unavailable();
    if (*step == sqlite::StepResult::Done) break;
    const sqlite::Statement& row = *statement;
    if (row.column_type(0) != ColumnType::Integer || row.column_type(1) != ColumnType::Text ||
        row.column_type(2) != ColumnType::Integer || row.column_type(3) != ColumnType::Text ||
        row.column_type(4) != ColumnType::Text) {
      return unavailable();
    }
    BatchMember member;
    member.transaction_id = row.column_int64(0);
    if (!domain::is_activity_id(member.transaction_id)) return activity_integrity_failure();
    member.transaction_number = std::string(row.column_text(1));
    member.event_id = row.column_int64(2);
    if (!domain::is_activity_id(member.event_id)) return activity_integrity_failure();
    member.decided_at = std::string(row.column_text(3));
    // Converted only to prove that the stamp is readable; the instant is dropped and the row keeps
    // the stored text.
    if (auto instant = activity_timestamp_ms(connection, member.decided_at); !instant) {
      return std::unexpected(instant.error());
    }
    member.underlying_status = std::string(row.column_text(4));
    out.rows.push_back(std::move(member));
  }
  out.count = member_count;
  out.revision = integer_text(revision);
  // Counts the rows really returned and not the limit. With 25 members, offset 10 and limit 10 the
  // next offset is 20; at offset 20 only 5 rows come, 25 is reached and no next offset is set. An
  // offset beyond the end gives no rows and no next offset either.
  const std::uint64_t reached = page.offset + out.rows.size();
  if (reached < static_cast<std::uint64_t>(member_count)) out.next_offset = reached;
  return out;
}

}  // namespace tovren::committed
