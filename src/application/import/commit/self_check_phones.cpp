// The phone checks: the phone entries of every New transaction and of every
// card's contact against the staged phones, and the per-import transaction
// and phone summaries against the staged ones and against a recount of the
// committed rows.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "application/import/commit/self_check_readers.h"
#include "application/import/commit/self_check_recounts.h"
#include "application/import/commit/self_check_statement_walk.h"
#include "application/import/commit/self_check_steps.h"
#include "domain/signed_decimal.h"
#include "domain/statement_time.h"

namespace tovren::import_commit {

using namespace self_check;

namespace {

constexpr Byte kPhoneEntries = 6;
constexpr Byte kSummaries = 7;

// One phone entry as the commit should have written it. The three views refer to text held
// elsewhere, while the raw value is a copy.
struct ExpectedPhoneEntry {
  std::string_view field_code;
  std::int64_t source_order = 0;
  std::string raw_value;
  std::string parameters_raw;
  std::string_view state;
  std::string_view reason;
  std::optional<std::string> normalized_key;
};

// Ties the numberings of one phone column together: phone_column finds the staged phone, raw_index
// the cell in the row, and source_order the position written with the entry.
struct PhoneColumn {
  std::string_view field_code;
  std::int64_t phone_column;
  std::size_t raw_index;
  std::int64_t source_order;
};
// source_order is the sheet column counted from 1 and raw_index the same counted from 0. AE is
// column 26 + 5 = 31, so its index is 30. A new column needs all four values to agree.
constexpr std::array<PhoneColumn, 4> kPhoneColumns = {
    {{"O", 0, 14, 15}, {"P", 1, 15, 16}, {"Z", 2, 25, 26}, {"AE", 3, 30, 31}}};

// One New transaction's written entries against its staged phones: true
// when they are the same set.
Checked<bool> transaction_phones_match(const SelfCheckContext& context, RowLookups& lookups) {
  const StagedRow& row = lookups.row();
  const auto& transaction = lookups.new_transaction_id();
  if (!transaction) return fail(transaction.error());
  const auto& staged = lookups.staged_phones();
  if (!staged) return fail(staged.error());
  // The written entries with their evaluations in one statement: an entry
  // without its evaluation row is a query failure when it is reached, as
  // when the evaluation is looked up entry by entry.
  Query written(context.workspace,
                "SELECT p.field_code, p.source_order, p.raw_value, p.parameters_raw, p.phone_id, e.phone_id, e.state, "
                "e.reason, e.normalized_key FROM phone_entry p LEFT JOIN phone_evaluation e ON e.phone_id=p.phone_id "
                "WHERE p.transaction_id=?1 ORDER BY p.field_code ASC;");
  written.bind(*transaction);
  // Tested before the staged phones are examined, so a statement that could not be prepared or
  // bound gives kQuery even when the staged data would give kBad.
  if (!written.ok()) return fail(kQuery);

  std::vector<ExpectedPhoneEntry> expected;
  for (const PhoneColumn& column : kPhoneColumns) {
    const std::string& raw = row.raw[column.raw_index];
    // An empty cell expects no entry at all, so a written entry for that column finds no partner
    // below and fails the row.
    if (raw.empty()) continue;
    const StagedPhone* phone = nullptr;
    for (const StagedPhone& p : *staged) {
      if (p.phone_column == column.phone_column) {
        phone = &p;
        break;
      }
    }
    // A cell with text must have a staged phone, whatever its state. A missing one means the
    // evidence is incomplete, which is kBad and not a difference.
    if (!phone) return fail(kBad);
    const auto state = phone_state_text(phone->state);
    const auto reason = phone_reason_text(phone->reason);
    if (!state || !reason) return fail(kBad);
    // Statement phones have no parameters, so the expected text is empty and a written entry with
    // parameters does not match.
    expected.push_back({column.field_code, column.source_order, raw, std::string(), *state, *reason,
                        phone->normalized_key});
  }

  // Each written entry must equal an expected one, and the final count then catches entries that
  // were never written: two matches against three expected is a difference.
  std::size_t matches = 0;
  for (;;) {
    auto next = written.next();
    if (!next) return fail(kQuery);
    if (!*next) break;
    const std::string field_code = written.text(0);
    const std::int64_t source_order = written.integer(1);
    const std::string raw_value = written.text(2);
    const std::string parameters_raw = written.text(3);
    (void)written.integer(4);
    // The evaluation columns are read only after this test, since without an evaluation row they
    // would all be NULL.
    if (!written.decoded() || written.is_null(5)) return fail(kQuery);
    const std::string state = written.text(6);
    const std::string reason = written.text(7);
    const std::optional<std::string> key = written.optional_text(8);
    if (!written.decoded()) return fail(kQuery);
    bool equal = false;
    for (const ExpectedPhoneEntry& e : expected) {
      // Every stored value takes part, including the order and the optional key. An absent key
      // equals only an absent key, not an empty text.
      if (e.field_code == field_code && e.source_order == source_order && e.raw_value == raw_value &&
          e.parameters_raw == parameters_raw && e.state == state && e.reason == reason && e.normalized_key == key) {
        equal = true;
        break;
      }
    }
    if (!equal) return false;
    ++matches;
  }
  return matches == expected.size();
}

// The reads of the card phone check, each one statement walked in card
// ordinal order beside the staged cards instead of four statements per card:
// the staged phones of every card, every occurrence of the import with its
// contact, and the written entries of each occurrence's contact with their
// evaluations and the ordinals of their properties (a property that is
// missing reads as NULL, a failed read as when it is looked up entry by
// entry).
constexpr std::string_view kAllStagedCardPhonesSql =
    "SELECT card_ordinal, property_ordinal, source_order, raw_value, parameters_raw, state, reason, normalized_key "
    "FROM card_phone_entries ORDER BY card_ordinal ASC, property_ordinal ASC;";
// Also returns occurrences whose contact is NULL, which the check needs in order to tell a card
// without a contact from a card without an occurrence.
constexpr std::string_view kImportCardContactsSql =
    "SELECT card_ordinal, contact_id FROM card_occurrence WHERE import_id=?1 ORDER BY card_ordinal ASC;";
// The inner joins drop occurrences without a contact and entries without an evaluation, while the
// LEFT JOIN keeps an entry whose property is gone. Rows follow the card ordinal because the walk
// moves beside the staged cards.
constexpr std::string_view kImportCardContactPhonesSql =
    "SELECT o.card_ordinal, p.property_id, p.source_order, p.raw_value, p.parameters_raw, e.state, e.reason, "
    "e.normalized_key, q.property_ordinal FROM card_occurrence o JOIN phone_entry p ON p.contact_id=o.contact_id "
    "JOIN phone_evaluation e ON e.phone_id=p.phone_id LEFT JOIN card_property q ON q.property_id=p.property_id "
    "WHERE o.import_id=?1 ORDER BY o.card_ordinal ASC, p.source_order ASC;";

// The three walks move forward together, so they must be asked for cards in ascending ordinal
// order, and each card must take its own rows before the next card is asked for.
struct CardPhoneWalks {
  CardWalk staged;
  CardWalk contacts;
  CardWalk written;
};

// The staged phone entries of `card_ordinal` from its walk, in property order.
Checked<std::vector<StagedCardPhone>> staged_card_phones(CardWalk& walk, std::int64_t card_ordinal) {
  std::vector<StagedCardPhone> phones;
  for (;;) {
    // Asked again after each take(), so the loop gathers all rows of this card and ends at the
    // first row of another card or at the end. A card without phones gives an empty list.
    auto here = walk.at(card_ordinal);
    if (!here) return fail(kQuery);
    if (!*here) return phones;
    Query& q = walk.rows();
    StagedCardPhone phone;
    phone.property_ordinal = q.integer(1);
    phone.source_order = q.integer(2);
    phone.raw_value = q.text(3);
    phone.parameters_raw = q.text(4);
    phone.state = q.integer(5);
    phone.reason = q.integer(6);
    phone.normalized_key = q.optional_text(7);
    if (!q.decoded()) return fail(kQuery);
    // The row is given up only after its columns have been copied and the decode has been tested.
    walk.take();
    phones.push_back(std::move(phone));
  }
}

// One card's contact's written entries against the card's staged entries.
Checked<bool> card_phones_match(CardPhoneWalks& walks, std::int64_t card_ordinal) {
  // The staged rows are taken first, even if the card turns out to have no contact. Returning
  // earlier would leave them in the walk when the next card is asked for.
  auto staged = staged_card_phones(walks.staged, card_ordinal);
  if (!staged) return fail(staged.error());
  std::optional<std::int64_t> contact;
  {
    // The card's occurrence: exactly one, as (import_id, card_ordinal) is unique.
    auto found = walks.contacts.at(card_ordinal);
    // A staged card without an occurrence is a kQuery failure, unlike an occurrence without a
    // contact, which is handled below.
    if (!found || !*found) return fail(kQuery);
    contact = walks.contacts.rows().optional_integer(1);
    if (!walks.contacts.rows().decoded()) return fail(kQuery);
    walks.contacts.take();
  }
  // Without a contact there is nowhere to write phones, so the card matches only if it staged
  // none.
  if (!contact) return staged->empty();
  std::size_t matches = 0;
  for (;;) {
    auto next = walks.written.at(card_ordinal);
    if (!next) return fail(kQuery);
    if (!*next) break;
    Query& written = walks.written.rows();
    (void)written.integer(1);
    const std::int64_t source_order = written.integer(2);
    const std::string raw_value = written.text(3);
    const std::string parameters_raw = written.text(4);
    const std::string state = written.text(5);
    const std::string reason = written.text(6);
    const std::optional<std::string> key = written.optional_text(7);
    if (!written.decoded()) return fail(kQuery);
    // The ordinal of a missing property is NULL, and the second decode test turns that into
    // kQuery. Decoding it separately keeps it apart from the entry's own columns.
    const std::int64_t property_ordinal = written.integer(8);
    if (!written.decoded()) return fail(kQuery);
    walks.written.take();
    bool equal = false;
    // The entry's order must equal the ordinal of the property it points to, and then the staged
    // property_ordinal as well. An entry with order 3 that points to property 4 is a difference
    // even if its text is right.
    if (!staged->empty() && source_order == property_ordinal) {
      for (const StagedCardPhone& s : *staged) {
        const auto s_state = phone_state_text(s.state);
        const auto s_reason = phone_reason_text(s.reason);
        // A staged entry whose code has no text cannot be a partner. It still counts in
        // staged->size(), so the card ends as a difference.
        if (!s_state || !s_reason) continue;
        if (s.property_ordinal == source_order && s.raw_value == raw_value && s.parameters_raw == parameters_raw &&
            *s_state == state && *s_reason == reason && s.normalized_key == key) {
          equal = true;
          break;
        }
      }
    }
    // Leaves this card's remaining written rows in the walk. That does no harm, because
    // finish_phone_entries makes no further use of the walks after a difference.
    if (!equal) return false;
    ++matches;
  }
  // Catches staged entries that were never written: with three staged and two matched, each
  // written entry was right but one is missing.
  return matches == staged->size();
}

// The stored form of a staged sum: "0" for the empty text.
std::string_view decimal_or_zero(std::string_view digits) { return digits.empty() ? std::string_view("0") : digits; }

}  // namespace

namespace self_check {

Checked<bool> phone_entries_row(const SelfCheckContext& context, RowLookups& lookups) {
  // Rows that are not New pass here without any lookup.
  if (lookups.row().outcome != kOutcomeNew) return true;
  return transaction_phones_match(context, lookups);
}

// Follows the row walk and checks the cards. Unlike the generations step, it returns any result
// other than a pass unchanged, so the cards are read only after a clean walk.
Byte finish_phone_entries(const SelfCheckContext& context, Byte walked) {
  if (walked != kPass) return walked;
  bool differs = false;
  Query cards(context.scratch, kStagedCardsSql);
  CardPhoneWalks walks{CardWalk(context.scratch, kAllStagedCardPhonesSql),
                       CardWalk(context.workspace, kImportCardContactsSql),
                       CardWalk(context.workspace, kImportCardContactPhonesSql)};
  // The import id must be bound before the first at(). The staged walk takes no parameter, as it
  // covers all staged cards.
  walks.contacts.rows().bind(context.import_id);
  walks.written.rows().bind(context.import_id);
  for (;;) {
    auto next = cards.next();
    if (!next) return kQuery;
    if (!*next) break;
    auto card = decode_staged_card(cards);
    if (!card) return card.error();
    // The remaining cards are still decoded, so an unreadable one is reported with its own code,
    // but the three walks are no longer moved.
    if (differs) continue;
    auto equal = card_phones_match(walks, card->card_ordinal);
    if (!equal) return equal.error();
    if (!*equal) differs = true;
  }
  return differs ? kPhoneEntries : kPass;
}

}  // namespace self_check

std::uint8_t check_phone_entries(const SelfCheckContext& context) {
  return finish_phone_entries(context, walk_one(context, WalkStep::PhoneEntries));
}

// Each staged summary is compared with its written row and then with a recount of the committed
// rows. The totals at the end catch what a walk over staged rows cannot see: written rows without
// a staged one, and occurrences that no summary counts.
Byte self_check::transaction_summaries(const SelfCheckContext& context, Recounts& recounts) {
  // A staged code is the position in its table, so classification 2 is "InFileDuplicate". The
  // texts are bound into the lookup of the written row and form the recount key, so both their
  // order and their spelling matter.
  static constexpr std::array<std::string_view, 3> kClassifications = {"New", "Duplicate", "InFileDuplicate"};
  static constexpr std::array<std::string_view, 3> kTypes = {"Pay to merchant", "Administration",
                                                             "Pay to Merchant for business"};
  static constexpr std::array<std::string_view, 2> kDirections = {"دائن", "مدين"};
  static constexpr std::array<std::string_view, 4> kConflicts = {"None", "Unresolved", "Resolved", "NeedsReview"};
  const auto text_of = [](auto& table, std::int64_t code) -> std::optional<std::string_view> {
    // The negative test must come before the cast. With three entries, code 3 is the first one
    // rejected; the caller turns an absent text into kBad.
    if (code < 0 || static_cast<std::uint64_t>(code) >= table.size()) return std::nullopt;
    return table[static_cast<std::size_t>(code)];
  };

  Query staged(context.scratch,
               "SELECT account, classification, type, direction, status, conflict, record_count, earliest_at, "
               "latest_at, amount_sum_minor, total_sum_minor, fee_sum_minor, total_present_count, fee_present_count "
               "FROM txn_summaries ORDER BY account ASC, classification ASC, type ASC, direction ASC, status ASC, "
               "conflict ASC;");
  bool differs = false;
  std::int64_t examined = 0;
  for (;;) {
    auto next = staged.next();
    if (!next) return kQuery;
    if (!*next) break;
    const std::string account = staged.text(0);
    // The order is classification, type, direction, status, conflict. The lookups below use these
    // positions, so the column order of the SELECT must stay in step.
    const std::int64_t codes[5] = {staged.integer(1), staged.integer(2), staged.integer(3), staged.integer(4),
                                   staged.integer(5)};
    const std::int64_t record_count = staged.integer(6);
    const std::string earliest = staged.text(7);
    const std::string latest = staged.text(8);
    const std::string amount_sum = staged.text(9);
    const std::string total_sum = staged.text(10);
    const std::string fee_sum = staged.text(11);
    const std::int64_t total_present = staged.integer(12);
    const std::int64_t fee_present = staged.integer(13);
    if (!staged.decoded()) return kQuery;
    if (differs) continue;

    // Staged summaries name the account by its text and written ones by id, so the text is
    // translated before the written row can be found.
    auto account_id = single_integer(context.workspace, "SELECT account_id FROM account WHERE raw_d=?1;", account);
    if (!account_id) return account_id.error();
    const auto classification = text_of(kClassifications, codes[0]);
    const auto type = text_of(kTypes, codes[1]);
    const auto direction = text_of(kDirections, codes[2]);
    const auto status = match_status_text(codes[3]);
    const auto conflict = text_of(kConflicts, codes[4]);
    if (!classification || !type || !direction || !status || !conflict) return kBad;

    Query written(context.workspace,
                  "SELECT record_count, earliest_at, latest_at, amount_sum_minor, total_sum_minor, fee_sum_minor, "
                  "total_present_count, fee_present_count FROM import_transaction_summary WHERE import_id=?1 AND "
                  "account_id=?2 AND classification=?3 AND transaction_type=?4 AND direction=?5 AND status=?6 AND "
                  "conflict_state=?7;");
    written.bind(context.import_id).bind(*account_id).bind(*classification).bind(*type).bind(*direction);
    written.bind(*status).bind(*conflict);
    auto found = written.next();
    // A staged group without a written row ends the check with kQuery, not with a summaries
    // mismatch.
    if (!found || !*found) return kQuery;
    const std::int64_t w_count = written.integer(0);
    const std::string w_earliest = written.text(1);
    const std::string w_latest = written.text(2);
    const std::string w_amount = written.text(3);
    const std::string w_total = written.text(4);
    const std::string w_fee = written.text(5);
    const std::int64_t w_total_present = written.integer(6);
    const std::int64_t w_fee_present = written.integer(7);
    if (!written.decoded()) return kQuery;
    // Counts the staged groups that had a written row, for comparison with the number of written
    // rows at the end.
    ++examined;

    // Sums are compared as text, so they must have the same form on both sides. The times are
    // converted only when these figures agree, so a bad staged time beside a wrong sum is reported
    // as a difference, not as kBad.
    if (record_count != w_count || amount_sum != w_amount || total_sum != w_total || fee_sum != w_fee ||
        total_present != w_total_present || fee_present != w_fee_present) {
      differs = true;
      continue;
    }
    // The staged time is brought into the written form before the comparison, since the two sides
    // do not store it alike. A time that cannot be converted is kBad.
    const auto staged_earliest = domain::format_statement_minute(earliest);
    if (!staged_earliest) return kBad;
    const auto staged_latest = domain::format_statement_minute(latest);
    if (!staged_latest) return kBad;
    if (*staged_earliest != w_earliest || *staged_latest != w_latest) {
      differs = true;
      continue;
    }

    // The recount is first asked for here, after a row has passed the comparisons above, so a
    // difference found earlier is not replaced by a failure of the recount.
    auto occurrences = recounts.occurrences();
    if (!occurrences) return occurrences.error();
    const SummaryKey key{*account_id,         std::string(*classification), std::string(*type),
                         std::string(*direction), std::string(*status),     std::string(*conflict)};
    const auto group = (*occurrences)->summaries.find(key);
    const SummaryRecount none;
    // A group that the recount does not have is compared as an empty one. `none` is declared in
    // the same scope so that the reference stays valid.
    const SummaryRecount& r = group == (*occurrences)->summaries.end() ? none : group->second;
    // A sum with empty text counts as "0", the form the written row uses. The presence of `first`
    // is tested before either time is read, so a group without times differs instead of being
    // dereferenced.
    if (r.malformed || r.rows != w_count || decimal_or_zero(r.amount.text()) != w_amount ||
        decimal_or_zero(r.total.text()) != w_total || decimal_or_zero(r.fee.text()) != w_fee ||
        r.totals != w_total_present || r.fees != w_fee_present || !r.first || *r.first != w_earliest ||
        *r.last != w_latest) {
      differs = true;
    }
  }
  auto t1 = single_integer(context.workspace, "SELECT count(*) FROM import_transaction_summary WHERE import_id=?1;",
                           context.import_id);
  if (!t1) return t1.error();
  auto occurrences = recounts.occurrences();
  if (!occurrences) return occurrences.error();
  // The occurrences that are not empty must add up to the staged record counts: groups of 40 and 2
  // need 42. This catches an occurrence left out of every group, which no single comparison would
  // show.
  const std::int64_t t2 = (*occurrences)->not_empty;
  // sum() over no rows is NULL, and COALESCE makes it 0, so an import without staged summaries
  // passes if it also has no written ones and no counted occurrences.
  auto t3 = single_integer(context.scratch, "SELECT COALESCE(sum(record_count), 0) FROM txn_summaries;");
  if (!t3) return kBad;
  return (!differs && *t1 == examined && t2 == *t3) ? kPass : kSummaries;
}

Byte self_check::phone_summaries(const SelfCheckContext& context, Recounts& recounts) {
  // The transaction summaries are checked first and their result is final unless it is a pass, so
  // a code returned from here may concern them rather than the phones.
  if (const Byte transactions = transaction_summaries(context, recounts); transactions != kPass) {
    return transactions;
  }
  Query staged(context.scratch,
               "SELECT owner_kind, state, reason, entry_count FROM phone_summaries ORDER BY owner_kind ASC, state "
               "ASC, reason ASC;");
  bool differs = false;
  std::int64_t examined = 0;
  for (;;) {
    auto next = staged.next();
    if (!next) return kQuery;
    if (!*next) break;
    const std::int64_t owner = staged.integer(0);
    const std::int64_t state_code = staged.integer(1);
    const std::int64_t reason_code = staged.integer(2);
    const std::int64_t entry_count = staged.integer(3);
    if (!staged.decoded()) return kQuery;
    if (differs) continue;
    const auto state = phone_state_text(state_code);
    const auto reason = phone_reason_text(reason_code);
    // Only 0 (Contact) and 1 (Transaction) are valid owners. Another owner, or a state or reason
    // without a text, is kBad.
    if ((owner != 0 && owner != 1) || !state || !reason) return kBad;
    const bool transaction_owner = owner == 1;
    // The recount is taken from the committed entries by the same owner, state and reason as the
    // summary, apart from the written summary row itself.
    auto recount = recounts.phone_entries(transaction_owner, *state, *reason);
    if (!recount) return recount.error();
    auto written = single_integer(context.workspace,
                                  "SELECT entry_count FROM import_phone_summary WHERE import_id=?1 AND owner_kind=?2 "
                                  "AND state=?3 AND reason=?4;",
                                  context.import_id, transaction_owner ? "Transaction" : "Contact", *state, *reason);
    if (!written) return written.error();
    ++examined;
    // All three figures must agree: 5 staged, 5 recounted and 4 written is a difference. Comparing
    // both with the staged count also proves them equal to each other.
    if (*recount != entry_count || *written != entry_count) differs = true;
  }
  auto total = single_integer(context.workspace, "SELECT count(*) FROM import_phone_summary WHERE import_id=?1;",
                              context.import_id);
  if (!total) return total.error();
  // Equal numbers of rows rule out a written summary that has no staged counterpart, which the
  // walk over staged rows would not meet.
  return (!differs && *total == examined) ? kPass : kSummaries;
}


std::uint8_t check_transaction_summaries(const SelfCheckContext& context) {
  // A fresh Recounts for this call, so no recount from another check is reused.
  Recounts recounts(context);
  return transaction_summaries(context, recounts);
}

std::uint8_t check_phone_summaries(const SelfCheckContext& context) {
  // This one object serves both the transaction part and the phone part of phone_summaries, so
  // they work from the same recounts.
  Recounts recounts(context);
  return phone_summaries(context, recounts);
}

}  // namespace tovren::import_commit
