// The card and restoration checks of a contact import: every staged card's
// occurrence, contact and properties; every Duplicate card against the card
// the earliest import of the same file committed; and the stored restoration
// choice with the restored contacts and phones against the sealed selection.
// A statement import has no staged cards and no selection: all three pass.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "application/import/commit/self_check_support.h"
#include "application/import/commit/self_check_steps.h"

namespace tovren::import_commit {

using namespace self_check;

namespace {

// These three bytes are what the checks return when written data differs from sealed data. They
// are kept apart from kQuery and kBad, which report that a value could not be read or used.
constexpr Byte kCards = 4;
constexpr Byte kDuplicates = 5;
constexpr Byte kRestoredPhones = 6;

// The ten text columns of a property after its ordinal, in column order:
// logical_line_raw, name_raw, parameters_raw, decoded_value, recognized_name
// and the five name parts.
struct Property {
  // Matching between staged and committed rows goes by this ordinal, not by position in the
  // result.
  std::int64_t property_ordinal = 0;
  // Index 3 is decoded_value, 4 is recognized_name and 5 to 9 are the name parts. The two decoders
  // below depend on this order, which must stay the column order of the three property queries.
  std::array<std::optional<std::string>, 10> texts;
};

// The staged properties of every card, by card then property ordinal.
constexpr std::string_view kAllStagedPropertiesSql =
    "SELECT card_ordinal, property_ordinal, logical_line_raw, name_raw, parameters_raw, decoded_value, "
    "recognized_name, n_family, n_given, n_middle, n_prefix, n_suffix FROM card_properties ORDER BY card_ordinal "
    "ASC, property_ordinal ASC;";

// The properties of `card_ordinal` from `walk` (kAllStagedPropertiesSql).
Checked<std::vector<Property>> read_staged_card_properties(CardWalk& walk, std::int64_t card_ordinal) {
  // The vector stays empty when the card has no staged property, which is a normal result and not
  // a failure.
  std::vector<Property> properties;
  for (;;) {
    auto here = walk.at(card_ordinal);
    if (!here) return fail(kQuery);
    // The walk has no row left for this card. A row of a later card stays untaken for the call
    // that asks for that card, so callers must ask in ascending card ordinal.
    if (!*here) return properties;
    Query& q = walk.rows();
    Property p;
    p.property_ordinal = q.integer(1);
    for (int i = 0; i < 10; ++i) {
      // Column 0 is the card ordinal and column 1 the property ordinal, so text i sits in column 2
      // + i: decoded_value is i = 3, column 5, and n_family is i = 5, column 7. Only decoded_value
      // and the name parts may be NULL in the staged rows.
      p.texts[static_cast<std::size_t>(i)] = (i == 3 || i >= 5) ? q.optional_text(2 + i) : q.text(2 + i);
    }
    // Decoding is tested once, after the columns of the row have been read, and before the row is
    // taken or kept.
    if (!q.decoded()) return fail(kQuery);
    walk.take();
    properties.push_back(std::move(p));
  }
}

// Used for the two cards of a duplicate pair. Both results must come in the same ordinal order,
// because check_duplicate_cards compares them row by row.
constexpr std::string_view kCommittedPropertiesSql =
    "SELECT property_ordinal, logical_line_raw, name_raw, parameters_raw, decoded_value, recognized_name, n_family, "
    "n_given, n_middle, n_prefix, n_suffix FROM card_property WHERE card_id=?1 ORDER BY property_ordinal ASC;";

// The committed properties of every card of the import, by card ordinal then
// property ordinal: the rows of each occurrence's card_id.
constexpr std::string_view kImportPropertiesSql =
    "SELECT o.card_ordinal, p.property_ordinal, p.logical_line_raw, p.name_raw, p.parameters_raw, p.decoded_value, "
    "p.recognized_name, p.n_family, p.n_given, p.n_middle, p.n_prefix, p.n_suffix FROM card_occurrence o JOIN "
    "card_property p ON p.card_id=o.card_id WHERE o.import_id=?1 ORDER BY o.card_ordinal ASC, p.property_ordinal "
    "ASC;";

// The committed property row of `q` whose property ordinal is column
// `first` (kCommittedPropertiesSql: 0, kImportPropertiesSql: 1).
Checked<Property> decode_committed_property(Query& q, int first = 0) {
  // With first = 0 the texts are columns 1 to 10, with first = 1 they are columns 2 to 11. Unlike
  // the staged decoder, this one reads decoded_value as required text, so only the five name parts
  // can end up absent.
  Property p;
  p.property_ordinal = q.integer(first);
  for (int i = 0; i < 10; ++i) {
    p.texts[static_cast<std::size_t>(i)] =
        i >= 5 ? q.optional_text(first + 1 + i) : std::optional<std::string>(q.text(first + 1 + i));
  }
  if (!q.decoded()) return fail(kQuery);
  return p;
}

// One card_occurrence row: how the import classified the card, which contact it names, if any, and
// where the card starts in the file.
struct Occurrence {
  std::int64_t card_id = 0;
  std::string classification;
  std::optional<std::int64_t> contact_id;
  std::int64_t physical_line_start = 0;
};

// Reads a single occurrence by import and card ordinal. A missing row is reported as kQuery, the
// same as a failed statement, so callers get either an occurrence or an error and need no separate
// not-found case.
Checked<Occurrence> read_occurrence(sqlite::Connection& workspace, std::int64_t import_id, std::int64_t card_ordinal) {
  Query q(workspace,
          "SELECT card_id, classification, contact_id, physical_line_start FROM card_occurrence WHERE import_id=?1 "
          "AND card_ordinal=?2;");
  q.bind(import_id).bind(card_ordinal);
  auto row = q.next();
  if (!row || !*row) return fail(kQuery);
  Occurrence o{q.integer(0), q.text(1), q.optional_integer(2), q.integer(3)};
  if (!q.decoded()) return fail(kQuery);
  return o;
}

// The import's occurrences by card ordinal, each with the contact its
// contact_id names (NULL columns when none).
constexpr std::string_view kImportOccurrencesSql =
    "SELECT o.card_ordinal, o.card_id, o.classification, o.contact_id, o.physical_line_start, c.contact_id, "
    "c.display_name, c.search_name, c.content_warning_hash FROM card_occurrence o LEFT JOIN contact c ON "
    "c.contact_id=o.contact_id WHERE o.import_id=?1 ORDER BY o.card_ordinal ASC;";

// The committed properties of the card under `committed` (kImportPropertiesSql)
// against the staged ones: true when they are the same.
Checked<bool> properties_match(CardWalk& staged_rows, CardWalk& committed, std::int64_t card_ordinal) {
  // The staged side is loaded whole, then the committed rows are streamed against it. An early
  // false leaves committed rows of this card untaken, so the caller must not use the two walks for
  // further cards after a mismatch.
  auto staged = read_staged_card_properties(staged_rows, card_ordinal);
  if (!staged) return fail(kQuery);
  // Counts committed rows so that staged properties with no committed counterpart are noticed at
  // the end.
  std::size_t rows = 0;
  for (;;) {
    auto next = committed.at(card_ordinal);
    if (!next) return fail(kQuery);
    if (!*next) break;
    auto property = decode_committed_property(committed.rows(), 1);
    if (!property) return fail(property.error());
    committed.take();
    ++rows;
    const Property* match = nullptr;
    for (const Property& s : *staged) {
      if (s.property_ordinal == property->property_ordinal) {
        match = &s;
        break;
      }
    }
    // A committed property with an ordinal that was not staged is a difference.
    if (!match) return false;
    // The staged decoded value must be present; the name parts compare with
    // absent equal to absent.
    if (!match->texts[3] || match->texts != property->texts) return false;
  }
  // The loop only proves that committed rows have a staged match. With staged ordinals 0, 1, 2 and
  // committed ordinals 0, 1, both rows match, but 2 is not 3 and the result is false.
  return rows == staged->size();
}

// The sealed decision from the scratch database. Its policy is a number, whereas the committed row
// stores a word.
struct Selection {
  std::int64_t policy = 0;
  std::int64_t candidate_count = 0;
  std::vector<std::uint8_t> candidate_digest;
};
// The committed counterpart of Selection. batch_id names the batch of change events that restored
// the contacts, and is expected only for RestoreAll.
struct Choice {
  std::string policy;
  std::int64_t candidate_count = 0;
  std::vector<std::uint8_t> candidate_digest;
  std::optional<std::int64_t> batch_id;
};

}  // namespace

// A difference is remembered in a flag and not returned at once. The remaining staged cards are
// still decoded, so a staged card that fails to decode later in the list gives its own error byte
// instead of 4.
std::uint8_t check_card_occurrences(const SelfCheckContext& context) {
  // The staged cards, their staged properties, the import's occurrences with
  // their contacts and the committed properties are each read once, in card
  // ordinal order, side by side.
  Query cards(context.scratch, kStagedCardsSql);
  // These walks only move forward and are shared by the whole loop, which works because the cards
  // and the three walks run in the same ordinal order.
  CardWalk staged_properties(context.scratch, kAllStagedPropertiesSql);
  CardWalk occurrences(context.workspace, kImportOccurrencesSql);
  occurrences.rows().bind(context.import_id);
  CardWalk committed_properties(context.workspace, kImportPropertiesSql);
  committed_properties.rows().bind(context.import_id);
  bool differs = false;
  for (;;) {
    auto next = cards.next();
    if (!next) return kQuery;
    if (!*next) break;
    auto card = decode_staged_card(cards);
    if (!card) return card.error();
    // Once a difference is known the walks are no longer advanced or read; only the staged cards
    // are still decoded.
    if (differs) continue;
    // Turns the staged number into the stored word. A number without a word is a bad stored value,
    // not a difference.
    const auto expected = card_classification(card->classification);
    if (!expected) return kBad;
    // The card's occurrence: exactly one, as (import_id, card_ordinal) is unique.
    auto found = occurrences.at(card->card_ordinal);
    // A card without an occurrence row gives a query failure, not byte 4.
    if (!found || !*found) return kQuery;
    Query& o = occurrences.rows();
    const Occurrence occurrence{o.integer(1), o.text(2), o.optional_integer(3), o.integer(4)};
    if (!o.decoded()) return kQuery;
    // The contact columns 5 to 8 are read from this same row further down, so the code relies on
    // the row staying current after take() until the next at().
    occurrences.take();
    if (occurrence.classification != *expected || occurrence.physical_line_start != card->physical_line_start) {
      differs = true;
      continue;
    }
    // Classification 3 must name no contact, and classification 1, Duplicate, must name one. The
    // content of a duplicate's contact is not compared here; check_duplicate_cards ties it to the
    // earliest import. The other classifications must name a contact whose names and hash equal
    // the staged card's.
    if (card->classification == 3) {
      if (occurrence.contact_id) {
        differs = true;
        continue;
      }
    } else if (card->classification == 1) {
      if (!occurrence.contact_id) {
        differs = true;
        continue;
      }
    } else {
      // For these classifications a missing contact id is treated as a bad stored value, while for
      // a Duplicate it counts as a difference.
      if (!occurrence.contact_id) return kBad;
      // The contact the occurrence names; none is a failed read.
      if (o.is_null(5)) return kQuery;
      const std::string display = o.text(6);
      const std::string search = o.text(7);
      const auto hash = o.blob(8);
      if (!o.decoded()) return kQuery;
      // The length is tested as well, so a stored blob of any size other than 32 bytes is a
      // difference.
      if (display != card->display_name || search != card->search_name || hash.size() != 32 ||
          hash != card->dup21_hash) {
        differs = true;
        continue;
      }
    }
    // Reached for each classification, including cards without a contact, since properties belong
    // to the card and not to the contact.
    auto equal = properties_match(staged_properties, committed_properties, card->card_ordinal);
    if (!equal) return equal.error();
    if (!*equal) differs = true;
  }
  return differs ? kCards : kPass;
}

// Takes a short path when no duplicate is expected. Otherwise it pairs each staged Duplicate with
// the card of the same ordinal in the earliest import, then compares the totals of both imports.
std::uint8_t check_duplicate_cards(const SelfCheckContext& context) {
  auto staged_duplicates = single_integer(context.scratch, "SELECT count(*) FROM contact_cards WHERE classification=1;");
  if (!staged_duplicates) return kBad;
  constexpr std::string_view kCountSql =
      "SELECT count(*) FROM card_occurrence WHERE import_id=?1 AND classification=?2;";
  // Both the staged count and the header must say zero for the short path, and the import must
  // then hold no Duplicate occurrence either. If only one of them is zero, the full comparison
  // runs.
  if (*staged_duplicates == 0 && context.header.card_duplicate == 0) {
    auto committed = single_integer(context.workspace, kCountSql, context.import_id, "Duplicate");
    if (!committed) return committed.error();
    return *committed == 0 ? kPass : kDuplicates;
  }
  // Past this point duplicates are expected, and they are accepted only with source identity 1 and
  // a known earliest import to compare with.
  if (context.header.source_identity != 1) return kDuplicates;
  if (!context.header.earliest_import_id) return kBad;
  const std::int64_t earliest = *context.header.earliest_import_id;

  bool differs = false;
  Query cards(context.scratch, kStagedCardsSql);
  for (;;) {
    auto next = cards.next();
    if (!next) return kQuery;
    if (!*next) break;
    auto card = decode_staged_card(cards);
    if (!card) return card.error();
    if (differs || card->classification != 1) continue;
    // The same ordinal is used in both imports, because the earliest import read the same file:
    // card 7 here is checked against card 7 there.
    auto mine = read_occurrence(context.workspace, context.import_id, card->card_ordinal);
    if (!mine) return mine.error();
    auto first = read_occurrence(context.workspace, earliest, card->card_ordinal);
    if (!first) return first.error();
    // The pair must be Duplicate here and New there, start on the same physical line as the staged
    // card, and share one contact id that also equals the staged link. The presence tests come
    // before the dereferences and must stay there.
    if (mine->classification != "Duplicate" || first->classification != "New" || !mine->contact_id ||
        !first->contact_id || *mine->contact_id != *first->contact_id || !card->linked_contact_id ||
        *card->linked_contact_id != *mine->contact_id || mine->physical_line_start != card->physical_line_start ||
        first->physical_line_start != card->physical_line_start) {
      differs = true;
      continue;
    }
    // Sharing a contact is not enough: the contact must have been introduced by the earliest
    // import itself.
    auto introduced = single_integer(context.workspace, "SELECT introduced_import_id FROM contact WHERE contact_id=?1;",
                                     *mine->contact_id);
    if (!introduced) return introduced.error();
    if (*introduced != earliest) {
      differs = true;
      continue;
    }
    Query a(context.workspace, kCommittedPropertiesSql);
    a.bind(mine->card_id);
    Query b(context.workspace, kCommittedPropertiesSql);
    b.bind(first->card_id);
    // Steps both property lists together, so they must agree in length, ordinals and texts.
    for (;;) {
      auto next_a = a.next();
      auto next_b = b.next();
      if (!next_a || !next_b) return kQuery;
      // One list ended before the other. With three rows against two, the third step finds a row
      // on one side only.
      if (*next_a != *next_b) {
        differs = true;
        // Leaves only the property loop. The card loop goes on and, with differs set, just decodes
        // the remaining staged cards.
        break;
      }
      if (!*next_a) break;
      auto pa = decode_committed_property(a);
      auto pb = decode_committed_property(b);
      if (!pa || !pb) return kQuery;
      if (pa->property_ordinal != pb->property_ordinal || pa->texts != pb->texts) {
        differs = true;
        break;
      }
    }
  }
  // The pairs above cover only cards staged as Duplicate. The totals catch the rest: 120 New cards
  // in the earliest import against 119 Duplicates here give byte 5 even if all 119 pairs agree.
  auto earliest_new = single_integer(context.workspace, kCountSql, earliest, "New");
  if (!earliest_new) return earliest_new.error();
  auto mine_duplicate = single_integer(context.workspace, kCountSql, context.import_id, "Duplicate");
  if (!mine_duplicate) return mine_duplicate.error();
  // Both counts are read before differs is looked at, so a failure in either count is returned in
  // preference to byte 5.
  return (!differs && *earliest_new == *mine_duplicate) ? kPass : kDuplicates;
}

// Compares the choice row first, then, for RestoreAll, each sealed candidate with its restore
// event and phones. Failed reads of the scratch database return kBad and failed reads of the
// workspace return kQuery. Differences in the choice or the events return kDuplicates, and
// differences in phones return kRestoredPhones.
std::uint8_t check_restoration_choice(const SelfCheckContext& context) {
  std::optional<Selection> selection;
  {
    Query q(context.scratch, "SELECT policy,candidate_count,candidate_digest FROM restoration_selection WHERE singleton=1");
    auto row = q.next();
    if (!row) return kBad;
    if (*row) {
      selection = Selection{q.integer(0), q.integer(1), q.blob(2)};
      if (!q.decoded()) return kBad;
    }
  }
  std::optional<Choice> choice;
  {
    Query q(context.workspace,
            "SELECT policy,candidate_count,candidate_digest,batch_id FROM contact_reimport_choice WHERE import_id=?1");
    q.bind(context.import_id);
    auto row = q.next();
    if (!row) return kQuery;
    if (*row) {
      choice = Choice{q.text(0), q.integer(1), q.blob(2), q.optional_integer(3)};
      if (!q.decoded()) return kQuery;
    }
  }
  // No selection and no choice is the ordinary case of an import without restoration; having only
  // one of them is a difference.
  if (!selection && !choice) return kPass;
  if (!selection || !choice) return kDuplicates;
  // Policy 1 stands for RestoreAll; any other number is compared as KeepRemoved.
  const bool restore_all = selection->policy == 1;
  // The batch id must be present for RestoreAll and absent for KeepRemoved, so a KeepRemoved
  // choice that carries a batch is a difference.
  if (choice->candidate_count != selection->candidate_count ||
      choice->candidate_digest != selection->candidate_digest ||
      choice->policy != (restore_all ? "RestoreAll" : "KeepRemoved") || choice->batch_id.has_value() != restore_all) {
    return kDuplicates;
  }
  // KeepRemoved ends here, as there is no batch of restored contacts to compare.
  if (!choice->batch_id) return kPass;
  const std::int64_t batch = *choice->batch_id;
  // The batch must hold exactly as many events as there were candidates. The loop below looks up
  // events by candidate, so an event for some other contact would show up only in this count.
  auto events = single_integer(context.workspace, "SELECT count(*) FROM contact_change_event WHERE batch_id=?1", batch);
  if (!events) return events.error();
  if (*events != selection->candidate_count) return kDuplicates;

  Query candidates(context.scratch, "SELECT contact_id,head_event_id FROM restoration_candidates ORDER BY contact_id");
  for (;;) {
    auto next = candidates.next();
    if (!next) return kBad;
    if (!*next) break;
    const std::int64_t contact = candidates.integer(0);
    const std::int64_t head = candidates.integer(1);
    if (!candidates.decoded()) return kBad;

    std::int64_t restore_event = 0;
    {
      // The row exists only if the restore event is the contact's current head, directly follows
      // the sealed head event, turns removed from 1 to 0 and keeps both names. IS is used for the
      // names so that NULL equals NULL.
      Query q(context.workspace,
              "SELECT e.event_id FROM contact_change_event e JOIN contact_change_head h ON h.event_id=e.event_id AND "
              "h.contact_id=e.contact_id JOIN contact_change_event old ON old.event_id=e.previous_event_id WHERE "
              "e.batch_id=?1 AND e.contact_id=?2 AND e.previous_event_id=?3 AND e.kind='RestoreContact' AND "
              "e.removed=0 AND old.removed=1 AND e.display_name IS old.display_name AND e.search_name IS "
              "old.search_name");
      q.bind(batch).bind(contact).bind(head);
      auto row = q.next();
      if (!row) return kQuery;
      // No such event means this candidate was not restored as sealed.
      if (!*row) return kDuplicates;
      restore_event = q.integer(0);
      if (!q.decoded()) return kQuery;
    }

    // Counted for the comparison with both events' phone totals after the loop.
    std::int64_t sealed_phones = 0;
    Query phones(context.scratch,
                 "SELECT entry_kind,entry_id,ordinal,raw_value,state,reason,normalized_key,revision FROM "
                 "restoration_phones WHERE contact_id=?1 ORDER BY ordinal");
    phones.bind(contact);
    for (;;) {
      auto phone_row = phones.next();
      if (!phone_row) return kBad;
      if (!*phone_row) break;
      const std::string entry_kind = phones.text(0);
      const std::int64_t entry_id = phones.integer(1);
      const std::int64_t ordinal = phones.integer(2);
      const std::string raw_value = phones.text(3);
      const std::string state = phones.text(4);
      const std::string reason = phones.text(5);
      const std::optional<std::string> key = phones.optional_text(6);
      const std::int64_t revision = phones.integer(7);
      if (!phones.decoded()) return kBad;
      ++sealed_phones;

      // Looks the phone up by kind and id, so a changed ordinal is found as a difference in the
      // row and not as a missing phone.
      Query effective(context.workspace,
                      "SELECT ordinal,raw_value,state,reason,normalized_key,revision,matching_fingerprint FROM "
                      "contact_effective_phone WHERE contact_id=?1 AND entry_kind=?2 AND entry_id=?3");
      effective.bind(contact).bind(entry_kind).bind(entry_id);
      auto found = effective.next();
      if (!found) return kQuery;
      if (!*found) return kRestoredPhones;
      const std::int64_t e_ordinal = effective.integer(0);
      const std::string e_raw = effective.text(1);
      const std::string e_state = effective.text(2);
      const std::string e_reason = effective.text(3);
      const std::optional<std::string> e_key = effective.optional_text(4);
      const std::int64_t e_revision = effective.integer(5);
      const std::optional<std::vector<std::uint8_t>> e_fingerprint = effective.optional_blob(6);
      if (!effective.decoded()) return kQuery;
      // An absent normalized key equals only another absent key. The fingerprint has no sealed
      // counterpart in restoration_phones; it must be present and equal the one of this commit's
      // context.
      if (e_ordinal != ordinal || e_raw != raw_value || e_state != state || e_reason != reason ||
          e_revision != revision || e_key != key || !e_fingerprint ||
          !equals_digest(*e_fingerprint, context.matching_fingerprint)) {
        return kRestoredPhones;
      }
      // Pairs the phone's row in the restore event with its row in the old head: same ids, same
      // ordinal. entry_kind decides which id column entry_id is matched against, and IS lets the
      // id column that is NULL on both sides compare equal.
      auto same_place = single_integer(
          context.workspace,
          "SELECT count(*) FROM contact_event_phone a JOIN contact_event_phone b ON a.imported_phone_id IS "
          "b.imported_phone_id AND a.app_phone_id IS b.app_phone_id AND a.ordinal=b.ordinal WHERE a.event_id=?1 AND "
          "b.event_id=?2 AND ((?3='Imported' AND a.imported_phone_id=?4) OR (?3='App' AND a.app_phone_id=?4))",
          restore_event, head, entry_kind, entry_id);
      if (!same_place) return same_place.error();
      // Zero means the phone is missing from one event or has moved; more than one means the
      // pairing is ambiguous.
      if (*same_place != 1) return kRestoredPhones;
    }
    // The phone loop starts from the sealed phones and cannot see extra ones. With 2 sealed
    // phones, 2 in the old head and 3 in the restore event, each sealed phone matches, and only
    // this count gives byte 6.
    Query counts(context.workspace,
                 "SELECT (SELECT count(*) FROM contact_event_phone WHERE event_id=?1),(SELECT count(*) FROM "
                 "contact_event_phone WHERE event_id=?2)");
    counts.bind(head).bind(restore_event);
    auto row = counts.next();
    if (!row || !*row) return kQuery;
    const std::int64_t in_head = counts.integer(0);
    const std::int64_t in_restore = counts.integer(1);
    if (!counts.decoded()) return kQuery;
    if (in_head != sealed_phones || in_restore != sealed_phones) return kRestoredPhones;
  }
  return kPass;
}

}  // namespace tovren::import_commit
