// One row's share of the financial summary and the sums of shares.
#include "domain/summary_totals.h"

#include "domain/committed_vocabulary.h"

namespace tovren::domain {
namespace {

// `into` plus `other`, or minus it when taking it away.
template <typename Value>
void shift(Value& into, const Value& other, bool take_away) {
  // Adding and taking away share one walk over the fields, so a new field needs a single line for
  // both.
  if (take_away) {
    into -= other;
  } else {
    into += other;
  }
}

void add_direction(DirectionTotals& into, const DirectionTotals& other, bool take_away) {
  if (other.rows == 0 && other.rows_with_total == 0 && other.rows_with_fee == 0) return;
  shift(into.amount, other.amount, take_away);
  shift(into.total, other.total, take_away);
  shift(into.fee, other.fee, take_away);
  shift(into.rows, other.rows, take_away);
  shift(into.rows_with_total, other.rows_with_total, take_away);
  shift(into.rows_with_fee, other.rows_with_fee, take_away);
}

void add_presence(PresenceTotal& into, const PresenceTotal& other, bool take_away) {
  // The sum is tested as well as the count because a difference can have one without the other:
  // one fee of 5 minus one fee of 3 leaves count 0 and sum 2.
  if (other.present == 0 && other.sum.is_zero()) return;
  shift(into.sum, other.sum, take_away);
  shift(into.present, other.present, take_away);
}

void add_totals(SummaryTotals& into, const SummaryTotals& other, bool take_away) {
  add_direction(into.incoming, other.incoming, take_away);
  add_direction(into.outgoing, other.outgoing, take_away);
  add_presence(into.fees, other.fees, take_away);
  for (std::size_t i = 0; i < into.commissions.size(); ++i) {
    add_presence(into.commissions[i], other.commissions[i], take_away);
  }
  shift(into.transactions, other.transactions, take_away);
  shift(into.balance_missing, other.balance_missing, take_away);
  shift(into.refused, other.refused, take_away);
}

void add_present(PresenceTotal& into, const std::optional<MinorUnits>& value) {
  // An absent value changes neither sum nor count, while a present zero still raises the count.
  if (!value) return;
  // Dereferenced unchecked, so from_digits must accept whatever digits() returns.
  into.sum += *SignedDecimal::from_digits(value->digits());
  ++into.present;
}

}  // namespace

SummaryMoney summary_money(std::string_view raw) {
  if (raw.empty()) return {};
  auto parsed = parse_money(raw);
  // The cap applies to the digits of the parsed minor amount, not to the raw text. A well-formed
  // number above it is treated like one that does not parse.
  if (!parsed || parsed->minor.digits().size() > kMaxSummaryDigits) return SummaryMoney{false, std::nullopt};
  return SummaryMoney{true, std::move(parsed->minor)};
}

SummaryTotals& SummaryTotals::operator+=(const SummaryTotals& other) {
  add_totals(*this, other, false);
  return *this;
}

SummaryTotals& SummaryTotals::operator-=(const SummaryTotals& other) {
  add_totals(*this, other, true);
  return *this;
}

// All or nothing: shares build up in a separate result, and every failure returns the untouched
// refused one, so no partial sums escape.
SummaryTotals summary_row_totals(const SummaryRawTexts& row) {
  SummaryTotals refused;
  refused.refused = 1;
  // Must come before the parsing: empty text yields no value, and the amount's value is
  // dereferenced below without a test.
  if (row.amount.empty()) return refused;
  const SummaryMoney amount = summary_money(row.amount);
  const SummaryMoney total = summary_money(row.total);
  const SummaryMoney fee = summary_money(row.fee);
  if (!amount.readable || !total.readable || !fee.readable) return refused;
  const Direction direction = direction_from_label(row.direction);
  if (direction == Direction::Unrecognized) return refused;
  SummaryTotals out;
  const auto digits = [](const SummaryMoney& money) {
    return money.value ? std::optional<std::string_view>(money.value->digits()) : std::optional<std::string_view>();
  };
  // The digit views borrow from total and fee, which outlive the call. Whatever a failed call left
  // in the result is dropped with it.
  if (!add_direction_amounts(direction == Direction::Credit ? out.incoming : out.outgoing, amount.value->digits(),
                             digits(total), digits(fee))) {
    return refused;
  }
  add_present(out.fees, fee.value);
  for (std::size_t i = 0; i < out.commissions.size(); ++i) {
    const SummaryMoney commission = summary_money(row.commissions[i]);
    // An unreadable commission refuses the whole row, including the amounts and earlier
    // commissions already added.
    if (!commission.readable) return refused;
    add_present(out.commissions[i], commission.value);
  }
  const SummaryMoney before = summary_money(row.balance_before);
  const SummaryMoney after = summary_money(row.balance_after);
  if (!before.readable || !after.readable) return refused;
  // Balances are not summed, only checked. A row lacking one or both adds 1, not 2, and still
  // counts as a transaction.
  if (!before.value || !after.value) out.balance_missing = 1;
  out.transactions = 1;
  return out;
}

}  // namespace tovren::domain
