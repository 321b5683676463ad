// The card loop of the contact reader. States: outside a card, inside a card.
// Every error ends the read at once; no card is skipped. On every path the
// charges of the line buffers and of the open card are returned, and a sink
// left with an open batch is marked failed.
#include "parser/vcf/card_reader.h"

#include <limits>

#include "parser/vcf/dup21_hash.h"
#include "parser/vcf/lines.h"
#include "parser/vcf/text.h"

namespace tovren::vcf {
namespace {

// Reads cards one at a time: loop() takes logical lines from the assembler, opens a card at its
// BEGIN line, lets add_line() collect properties and defects, and has close_card() check, classify
// and write the card at its END line. A malformed property only marks its card, whereas structure,
// version, limit, memory, sink and cancel failures end the read. Those failures travel back as
// values to finish_failure(), which returns the charges of a card still open, so the steps before
// it may return early. A batch still open in the sink is committed only after the whole input has
// been read.
constexpr std::int64_t kMaxPropertyId = std::numeric_limits<std::int64_t>::max();
constexpr std::uint32_t kProgressEvery = 500;

// An empty line counts as blank, since no character fails the test.
bool is_blank_line(std::string_view line) {
  for (char c : line)
    if (c != ' ' && c != '\t') return false;
  return true;
}

// A budgeted list that grows by doubling, at least four entries.
template <class T>
bool push_doubling(MemoryBudget& budget, std::vector<T>& list, std::uint64_t& charged, T&& value) {
  if (list.size() == list.capacity()) {
    // An empty list asks for 4 entries; a full list of 4 aims at 8 and so asks for 4 more.
    const std::uint64_t target = std::max<std::uint64_t>(4, 2 * static_cast<std::uint64_t>(list.capacity()));
    if (!budget_reserve(budget, list, charged, target - list.size())) return false;
  }
  // The value is moved only here, after the reservation succeeded. On refusal the caller's object
  // is untouched, and add_line() relies on that to release it.
  list.push_back(std::move(value));
  return true;
}

// Three kinds of charge belong to an open card: the one each property carries, and one for the
// storage of each list. The ordinal counts cards from 1.
struct OpenCard {
  std::uint32_t ordinal = 0;
  std::uint32_t begin_line = 0;
  std::vector<CardProperty> properties;
  std::uint64_t properties_charged = 0;
  std::vector<PropertyDefect> defects;
  std::uint64_t defects_charged = 0;

  VcfLocation location() const { return VcfLocation::at_card(ordinal, begin_line); }

  // Each property returns its own charge while the list still exists. Swapping with an empty
  // vector frees the capacity, which clear() would keep, before the list's charge is returned.
  void release(MemoryBudget& budget) {
    for (CardProperty& p : properties) p.release(budget);
    std::vector<CardProperty>().swap(properties);
    budget_release(budget, properties_charged);
    std::vector<PropertyDefect>().swap(defects);
    budget_release(budget, defects_charged);
  }
};

struct CardNames {
  std::string display;
  std::string search;
};

// The first FN wins unless its value is missing or blank; then the first N with components is
// tried. If neither yields text, the display name is "No name" and the search name is empty.
CardNames card_names(const OpenCard& card) {
  std::optional<std::string> source;
  const CardProperty* first_fn = nullptr;
  for (const CardProperty& p : card.properties)
    if (p.recognized_name.view() == "FN") {
      first_fn = &p;
      break;
    }
  if (first_fn && first_fn->decoded_value && !is_blank(first_fn->decoded_value->view()))
    source = std::string(first_fn->decoded_value->view());
  if (!source) {
    for (const CardProperty& p : card.properties) {
      if (p.recognized_name.view() != "N" || !p.n_components) continue;
      std::string joined;
      // The parts are joined in reading order, not in stored order. Given "Ann" and family "Lee"
      // with the rest blank make "Ann Lee", with no doubled spaces.
      for (std::size_t index : {kNPrefix, kNGiven, kNMiddle, kNFamily, kNSuffix}) {
        const std::string_view part = (*p.n_components)[index].view();
        if (is_blank(part)) continue;
        if (!joined.empty()) joined.push_back(' ');
        joined.append(part);
      }
      if (!joined.empty()) source = std::move(joined);
      // Later N properties are not tried, even when all parts of this one were blank.
      break;
    }
  }
  if (!source) return {"No name", ""};
  CardNames names{*source, collapse_whitespace(*source)};
  return names;
}

// Malformed takes precedence over the rest: one defect, one undecoded value or one N without
// components is enough. Otherwise a card with only VERSION is Empty, and one with VERSION and TEL
// is New.
CardClassification classify(const OpenCard& card) {
  if (!card.defects.empty()) return CardClassification::Malformed;
  for (const CardProperty& p : card.properties) {
    if (!p.decoded_value) return CardClassification::Malformed;
    if (p.recognized_name.view() == "N" && !p.n_components) return CardClassification::Malformed;
  }
  for (const CardProperty& p : card.properties)
    if (p.recognized_name.view() != "VERSION") return CardClassification::New;
  return CardClassification::Empty;
}

// An instance serves one read: the counters, the property ids and the cancel flag are set at
// construction and run() does not reset them.
class CardReader {
 public:
  CardReader(CardSink& sink, const PhoneEvaluator& phones, const ReadContactsHooks& hooks,
             const ReadContactsLimits& limits, MemoryBudget& budget)
      : sink_(sink), phones_(phones), hooks_(hooks), limits_(limits), budget_(budget),
        assembler_(limits.logical_line_bytes) {}

  ReadContactsOutcome run(VcfByteSource& source) {
    auto reader = PhysicalLineReader::create(source, budget_, limits_.input_bytes,
                                             limits_.physical_line_bytes);
    if (!reader) return finish_failure(parse_failure(reader.error()));
    auto outcome = loop(*reader);
    // Released before the outcome is examined, so success and failure both return the reader's
    // charge. No card is open on success, because loop() refuses to end inside one.
    reader->release(budget_);
    if (!outcome) return finish_failure(outcome.error());
    assembler_.release(budget_);
    return outcome;
  }

  const MemoryBudget& budget() const { return budget_; }

 private:
  ReadContactsOutcome finish_failure(ReadContactsFailure failure) {
    if (card_) card_->release(budget_);
    card_.reset();
    assembler_.release(budget_);
    // A sink without an open batch is left unmarked, as there is nothing pending to reject.
    if (sink_.transaction_open()) sink_.mark_failed();
    return std::unexpected(std::move(failure));
  }

  // The answer is latched: once the hook has reported a cancel, later calls return true even if
  // the hook no longer does.
  bool cancelled() {
    if (hooks_.is_cancelled && hooks_.is_cancelled()) cancel_seen_ = true;
    return cancel_seen_;
  }

  // The failure byte of a read stopped by the sink or the cancel check.
  ReadContactsFailure stopped() {
    // Cancellation is tested first, so a write that stops because of a cancel is reported as
    // cancelled rather than as a writer failure.
    if (cancelled()) return {kReadCancelled, std::nullopt};
    if (sink_.failed()) return {kReadWriterFailed, std::nullopt};
    return {kReadSinkStopped, std::nullopt};
  }

  ReadContactsOutcome loop(PhysicalLineReader& reader) {
    for (;;) {
      // The result has two layers: an error ends the read, and a success without a line means the
      // end of the input.
      auto next = assembler_.next_logical_line(reader, budget_);
      if (!next) return std::unexpected(parse_failure(next.error()));
      if (!*next) break;
      const std::string_view line = (*next)->text;
      const std::uint32_t start = (*next)->start_line;
      // Blank lines are skipped both between cards and inside them, before the test for text
      // outside a card.
      if (is_blank_line(line)) continue;
      if (!card_) {
        if (!equals_ascii_nocase(line, "BEGIN:VCARD"))
          return fail(FindingCode::MalformedFile, "text_outside_card", VcfLocation::at_line(start));
        // Tested before counting, so a limit of 2 accepts two cards and refuses the third at its
        // BEGIN line.
        if (card_count_ >= limits_.cards)
          return std::unexpected(parse_failure(VcfError::with_limit(
              limits_.cards, VcfLimitKind::Cards, VcfLocation::at_line(start))));
        ++card_count_;
        card_.emplace();
        card_->ordinal = card_count_;
        card_->begin_line = start;
        continue;
      }
      if (equals_ascii_nocase(line, "END:VCARD")) {
        if (auto closed = close_card(); !closed) return std::unexpected(closed.error());
        continue;
      }
      if (equals_ascii_nocase(line, "BEGIN:VCARD"))
        return fail(FindingCode::MalformedFile, "nested_card", VcfLocation::at_line(start));
      if (auto added = add_line(line, start); !added) return std::unexpected(added.error());
    }

    if (card_)
      return fail(FindingCode::MalformedFile, "unterminated_card", card_->location());
    // Budget accounting that went wrong during the read fails it here, before the last batch can
    // be committed.
    if (budget_.poisoned)
      return std::unexpected(parse_failure(VcfError::memory(budget_, VcfLocation::none())));
    if (sink_.failed()) return std::unexpected(ReadContactsFailure{kReadWriterFailed, std::nullopt});
    if (sink_.transaction_open() && !sink_.commit_open_batch())
      return std::unexpected(ReadContactsFailure{kReadFinalCommitFailed, std::nullopt});
    // This reports the final total: 1200 cards are reported at 500, 1000 and then 1200.
    if (hooks_.report_progress) hooks_.report_progress(cards_written_);
    return ReadContactsSummary{cards_written_, assembler_.folded_lines(),
                               assembler_.qp_soft_breaks(), assembler_.backslash_continuations()};
  }

  ReadContactsOutcome fail(FindingCode code, std::string_view reason, VcfLocation location) {
    return std::unexpected(parse_failure(VcfError::with_reason(code, reason, location)));
  }

  std::expected<void, ReadContactsFailure> add_line(std::string_view line, std::uint32_t start) {
    OpenCard& card = *card_;
    // Properties are numbered from 1 within the card. A malformed line does not use up a number:
    // after two properties and one malformed line, the next property is still 3.
    const std::uint32_t ordinal = static_cast<std::uint32_t>(card.properties.size() + 1);
    auto parsed = parse_property_line(line, start, ordinal, budget_);
    if (!parsed) return std::unexpected(parse_failure(parsed.error()));
    auto memory = [&] {
      return std::unexpected(parse_failure(VcfError::memory(budget_, card.location())));
    };
    if (auto* malformed = std::get_if<PropertyDefect>(&*parsed)) {
      if (!push_doubling(budget_, card.defects, card.defects_charged, PropertyDefect(*malformed)))
        return memory();
      return {};
    }
    ParsedProperty& property = std::get<ParsedProperty>(*parsed);
    if (card.properties.size() >= VcfLimits::kPropertiesPerCard) {
      // The property is not in the card yet, so finish_failure() would not reach its charge; it
      // has to be returned here.
      property.property.release(budget_);
      return std::unexpected(parse_failure(VcfError::with_limit(
          VcfLimits::kPropertiesPerCard, VcfLimitKind::PropertiesPerCard, card.location())));
    }
    if (!push_doubling(budget_, card.properties, card.properties_charged,
                       std::move(property.property))) {
      property.property.release(budget_);
      return memory();
    }
    // A property can be kept and still have defects. It stays in the card's list, and the recorded
    // defects make classify() return Malformed.
    for (PropertyDefect& defect : property.defects)
      if (!push_doubling(budget_, card.defects, card.defects_charged, PropertyDefect(defect)))
        return memory();
    return {};
  }

  // Writes the open card and resets `card_` on success only. On failure the card stays open so
  // that finish_failure() can return its charges, while the temporary phone and id lists are
  // released here.
  std::expected<void, ReadContactsFailure> close_card() {
    OpenCard& card = *card_;
    bool has_version = false;
    for (const CardProperty& p : card.properties) {
      if (p.recognized_name.view() != "VERSION") continue;
      has_version = true;
      // Each VERSION property must decode to 2.1. This runs before classification, so an
      // undecodable VERSION ends the read instead of marking the card Malformed.
      if (!p.decoded_value || p.decoded_value->view() != "2.1")
        return std::unexpected(parse_failure(VcfError::with_reason(
            FindingCode::UnsupportedFile, "unsupported_version", card.location())));
    }
    if (!has_version)
      return std::unexpected(parse_failure(VcfError::with_reason(
          FindingCode::UnsupportedFile, "missing_version", card.location())));

    const CardClassification classification = classify(card);

    std::vector<CardPhoneEntry> phones;
    std::uint64_t phones_charged = 0;
    std::size_t tel_count = 0;
    // The condition must match the filling loop below, so that the entries pushed there stay
    // within the reserved count.
    for (const CardProperty& p : card.properties)
      if (p.recognized_name.view() == "TEL" && p.decoded_value) ++tel_count;
    if (!budget_reserve(budget_, phones, phones_charged, tel_count))
      return std::unexpected(parse_failure(VcfError::memory(budget_, card.location())));
    std::uint32_t source_order = 0;
    for (const CardProperty& p : card.properties) {
      if (p.recognized_name.view() != "TEL" || !p.decoded_value) continue;
      // This numbers only the decoded TEL properties, from 1. For FN, TEL, NOTE, TEL the property
      // ordinals are 2 and 4, but the source orders are 1 and 2.
      if (source_order < std::numeric_limits<std::uint32_t>::max()) ++source_order;
      phones.push_back(CardPhoneEntry{p.ordinal, source_order, p.decoded_value->view(),
                                      p.parameters_raw.view(),
                                      phones_.evaluate(p.decoded_value->view())});
    }

    CardNames names;
    // Names are derived for New cards only; Malformed and Empty cards go to the sink with both
    // names empty.
    if (classification == CardClassification::New) names = card_names(card);

    auto drop_phones = [&] {
      std::vector<CardPhoneEntry>().swap(phones);
      budget_release(budget_, phones_charged);
    };
    // Last check before the write, so a cancel seen by now keeps this card from reaching the sink.
    if (cancelled()) {
      drop_phones();
      return std::unexpected(stopped());
    }

    StagedCard staged;
    staged.card_ordinal = card.ordinal;
    staged.physical_line_start = card.begin_line;
    staged.classification = classification;
    staged.display_name = names.display;
    staged.search_name = names.search;
    staged.dup21_hash = dup21_content_hash(card.properties);
    std::vector<std::int64_t> ids;
    std::uint64_t ids_charged = 0;
    if (!budget_reserve(budget_, ids, ids_charged, card.properties.size())) {
      drop_phones();
      return std::unexpected(parse_failure(VcfError::memory(budget_, card.location())));
    }
    for (std::size_t i = 0; i < card.properties.size(); ++i) {
      // Ids run on across cards: if the first card has three properties, it gets 1 to 3 and the
      // next card starts at 4.
      ids.push_back(next_property_id_);
      if (next_property_id_ < kMaxPropertyId) ++next_property_id_;
    }
    staged.properties = card.properties;
    staged.property_ids = ids;
    staged.phone_entries = phones;
    const bool written = sink_.write_card(staged);
    // The temporary lists are released before the result is examined, so a refused write returns
    // their charges too.
    std::vector<std::int64_t>().swap(ids);
    budget_release(budget_, ids_charged);
    drop_phones();
    if (!written) return std::unexpected(stopped());

    if (cards_written_ < std::numeric_limits<std::uint64_t>::max()) ++cards_written_;
    if (cards_written_ % kProgressEvery == 0 && hooks_.report_progress)
      hooks_.report_progress(cards_written_);
    // The card has been written and counted by now. A cancel seen here still fails the read, and
    // finish_failure() then releases the card and marks a sink with an open batch as failed.
    if (cancelled()) return std::unexpected(stopped());
    card_->release(budget_);
    card_.reset();
    return {};
  }

  CardSink& sink_;
  const PhoneEvaluator& phones_;
  const ReadContactsHooks& hooks_;
  ReadContactsLimits limits_;
  MemoryBudget& budget_;
  LogicalLineAssembler assembler_;
  // Holds a value from a BEGIN line until its card is written; its presence is the loop's
  // inside-a-card state.
  std::optional<OpenCard> card_;
  // Counts cards opened and supplies their ordinals, while `cards_written_` counts those the sink
  // accepted.
  std::uint32_t card_count_ = 0;
  std::uint64_t cards_written_ = 0;
  std::int64_t next_property_id_ = 1;
  bool cancel_seen_ = false;
};

}  // namespace

ReadContactsOutcome read_vcf_cards(VcfByteSource& source, CardSink& sink,
                                   const PhoneEvaluator& phones, const ReadContactsHooks& hooks,
                                   const ReadContactsLimits& limits) {
  // This budget lives only for the call. The other overload uses the caller's budget and its
  // limit, so the caller can inspect it afterwards.
  MemoryBudget budget(limits.memory_budget);
  return read_vcf_cards(source, sink, phones, hooks, limits, budget);
}

ReadContactsOutcome read_vcf_cards(VcfByteSource& source, CardSink& sink,
                                   const PhoneEvaluator& phones, const ReadContactsHooks& hooks,
                                   const ReadContactsLimits& limits, MemoryBudget& budget) {
  CardReader reader(sink, phones, hooks, limits, budget);
  return reader.run(source);
}

}  // namespace tovren::vcf
