// The staged card record, its reads, and the card, list and search jobs.
#include "application/import/preview/contact_cards.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "application/import/preview/contact_paging.h"

namespace tovren::import_preview {
namespace {

// Turns the staged cards of the scratch database into reply JSON for three jobs: one card, a list
// by classification and a name search. Each job checks its arguments first, then opens
// PreviewScratch and keeps it alive while it uses the connection, because the record's lock lasts
// only that long. List and search differ in their SQL and cursor but both end in split_listing and
// card_page. Records are built inside the job's workspace read, since a Duplicate card takes its
// linked name from there and the rest from the scratch database.
constexpr std::string_view kCardColumns =
    "SELECT card_ordinal, classification, linked_contact_id, display_name FROM contact_cards";

// Narrows a count for the reply: a count beyond 32 bits is reported as 4294967295 instead of
// wrapping to a small number, and an error passes through as it is.
PreviewResult<std::uint32_t> capped_u32(PreviewResult<std::uint64_t> count) {
  if (!count) return std::unexpected(std::move(count.error()));
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(*count, 0xFFFF'FFFFull));
}

// The rows past the first 100 are only the sign that more follow.
struct Listed {
  std::vector<StagedCardRow> rows;
  bool more = false;
};

Listed split_listing(std::vector<StagedCardRow> rows) {
  Listed out;
  // The statements ask for 101 rows: 101 set more and lose the last one, while exactly 100 leave
  // more false, so a full last page promises nothing further.
  out.more = rows.size() > kContactPageRows;
  if (out.more) rows.resize(kContactPageRows);
  out.rows = std::move(rows);
  return out;
}

// Builds the records of a page on the workspace snapshot, cuts the page,
// registers its cursor and checks the reply's size.
template <typename MakePayload>
PreviewResult<json::Json> card_page(ContactJob& job, sqlite::Connection& scratch, const Listed& listed,
                                    MakePayload make_payload) {
  json::Json reply;
  // The reply is filled through the capture because the callback can return only success or an
  // error.
  auto read = job.read_workspace([&](sqlite::Connection& workspace) -> PreviewResult<void> {
    std::vector<std::uint32_t> ordinals;
    ordinals.reserve(listed.rows.size());
    for (const StagedCardRow& row : listed.rows) ordinals.push_back(row.card_ordinal);
    // Read once for the whole page, not once per card, since this read walks its whole table.
    auto groups = read_identical_content_groups(scratch, ordinals);
    if (!groups) return std::unexpected(std::move(groups.error()));
    std::vector<json::Json> rows;
    rows.reserve(listed.rows.size());
    for (const StagedCardRow& row : listed.rows) {
      auto card = build_staged_card(row, *groups, scratch, workspace);
      if (!card) return std::unexpected(std::move(card.error()));
      rows.push_back(staged_card_json(*card));
    }
    auto cut = cut_page(rows, listed.more);
    if (!cut) return std::unexpected(std::move(cut.error()));
    // The cursor is built from the last row the cut keeps, which need not be the last one listed.
    // Rows not kept come again on the next page; a cursor on the last listed row would skip them.
    auto next = next_cursor(job.context, *cut, [&](std::size_t last) { return make_payload(listed.rows[last]); });
    if (!next) return std::unexpected(std::move(next.error()));
    rows.resize(cut->count);
    reply = page_json(std::move(rows), *next);
    // Measured last, because the cursor handle is part of the reply and counts toward its size.
    return enforce_response_size(reply, MAX_RESPONSE_BYTES);
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return reply;
}

}  // namespace

// New leaves through the break to the final return, so a value outside the enum would be named New
// as well. read_staged_cards refuses such codes before they become a classification.
std::string_view card_classification_name(CardClassification classification) {
  switch (classification) {
    case CardClassification::Duplicate: return "Duplicate";
    case CardClassification::Invalid: return "Invalid";
    case CardClassification::Empty: return "Empty";
    case CardClassification::New: break;
  }
  return "New";
}

std::optional<CardClassification> card_classification_from_name(std::string_view name) {
  // Compares with the names card_classification_name gives, so both directions share one spelling.
  // A new classification must be added to this list too, or its name is refused as unknown.
  for (const CardClassification c : {CardClassification::New, CardClassification::Duplicate,
                                     CardClassification::Invalid, CardClassification::Empty}) {
    if (card_classification_name(c) == name) return c;
  }
  return std::nullopt;
}

json::Json staged_card_json(const StagedCard& card) {
  json::Json out = json::Json::object();
  out["card_ordinal"] = card.card_ordinal;
  out["display_name"] = card.display_name;
  out["classification"] = std::string(card_classification_name(card.classification));
  // Written as null instead of being left out, so the object has the same keys for every
  // classification.
  out["linked_contact_id"] = card.linked_contact_id ? json::Json(*card.linked_contact_id) : json::Json(nullptr);
  out["linked_display_name"] = card.linked_display_name ? json::Json(*card.linked_display_name) : json::Json(nullptr);
  out["same_name_count"] = card.same_name_count;
  json::Json groups = json::Json::array();
  for (const IdenticalContentGroup& group : card.identical_groups) {
    json::Json g = json::Json::object();
    g["key"] = group.key;
    g["lowest_card_ordinal"] = group.lowest_card_ordinal;
    groups.push_back(std::move(g));
  }
  out["identical_groups"] = std::move(groups);
  out["property_count"] = card.property_count;
  out["phone_count"] = card.phone_count;
  return out;
}

// Reads strictly: the first row that breaks a rule ends the read with an error, and the rows
// before it are not returned.
PreviewResult<std::vector<StagedCardRow>> read_staged_cards(sqlite::Connection& scratch, std::string_view sql) {
  auto statement = prepare_contact_statement(scratch, sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  // The columns are found by their names.
  std::array<int, 4> at{-1, -1, -1, -1};
  static constexpr std::string_view kNames[] = {"card_ordinal", "classification", "linked_contact_id", "display_name"};
  for (int i = 0; i < statement->column_count(); ++i)
    for (std::size_t k = 0; k < 4; ++k)
      if (statement->column_name(i) == kNames[k]) at[k] = i;
  // A SELECT that lacks one of the four names leaves -1 in its slot, and is refused here before a
  // row is read with that index.
  if (std::find(at.begin(), at.end(), -1) != at.end()) return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
  std::vector<StagedCardRow> rows;
  auto read = for_each_row(*statement, [&](const sqlite::Statement& s) -> PreviewResult<void> {
    const auto unavailable = [] { return std::unexpected(preview_error("PREVIEW_UNAVAILABLE")); };
    auto ordinal = int_column(s, at[0]);
    auto classification = int_column(s, at[1]);
    // NULL must be told apart from a value int_column cannot give: the first is normal for a card
    // without a link, the second is refused below.
    const bool linked_null = s.column_type(at[2]) == sqlite::ColumnType::Null;
    auto linked = int_column(s, at[2]);
    if (!ordinal || !classification || (!linked_null && !linked) || s.column_type(at[3]) != sqlite::ColumnType::Text)
      return unavailable();
    // Keeps the later cast to CardClassification within the four codes the enum defines.
    if (*classification < 0 || *classification > 3) return unavailable();
    // The link belongs to Duplicate (1) alone: 1 with contact 42 passes, 1 with NULL or 0 is
    // refused, and 0, 2 or 3 with a contact is refused.
    if (*classification == 1 ? (!linked || *linked <= 0) : !linked_null) return unavailable();
    std::string name(s.column_text(at[3]));
    if (contains_nul(name)) return std::unexpected(preview_error("INVALID_FILTER"));
    // Tested before the cast, which would otherwise fold 4294967296 to ordinal 0.
    if (*ordinal < 0 || *ordinal > 0xFFFF'FFFFll) return unavailable();
    rows.push_back(StagedCardRow{static_cast<std::uint32_t>(*ordinal),
                                 static_cast<CardClassification>(*classification), linked, std::move(name)});
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return rows;
}

// Maps wanted cards to the groups they belong to. A card in no group has no entry, so a lookup
// must allow for a miss.
PreviewResult<IdenticalGroupMap> read_identical_content_groups(sqlite::Connection& scratch,
                                                               std::span<const std::uint32_t> cards) {
  IdenticalGroupMap out;
  if (cards.empty()) return out;
  // With no groups at all the empty map is the answer, and the ordered scan below is spared.
  auto groups = contact_count(scratch, "SELECT COUNT(*) FROM matching_shared_identical_content_keys;", false);
  if (!groups) return std::unexpected(std::move(groups.error()));
  if (*groups == 0) return out;
  // The statement has no card filter: it walks the table once and the wanted cards are picked out
  // in the callback. Its order also fixes the order of the groups within a card: by key, then
  // hash, then lowest ordinal.
  auto statement = prepare_contact_statement(
      scratch,
      "SELECT card_ordinal, key, lowest_card_ordinal FROM matching_shared_ic_cards ORDER BY key ASC, "
      "group_content_hash ASC, lowest_card_ordinal ASC, card_ordinal ASC;");
  if (!statement) return std::unexpected(std::move(statement.error()));
  std::vector<std::uint32_t> wanted(cards.begin(), cards.end());
  // binary_search needs sorted input, and the caller's order (by name in a search) is not that of
  // the ordinals.
  std::sort(wanted.begin(), wanted.end());
  auto read = for_each_row(*statement, [&](const sqlite::Statement& s) -> PreviewResult<void> {
    auto ordinal = u32_column(s, 0);
    if (!ordinal || !std::binary_search(wanted.begin(), wanted.end(), *ordinal)) return {};
    if (s.column_type(1) != sqlite::ColumnType::Text) return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
    std::string key(s.column_text(1));
    if (contains_nul(key)) return std::unexpected(preview_error("INVALID_FILTER"));
    auto lowest = u32_column(s, 2);
    if (!lowest) return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
    // The entry is made with the card's first group; a card that shares two keys ends with two
    // groups.
    out[*ordinal].push_back(IdenticalContentGroup{std::move(key), *lowest});
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

// Counts the other cards of this name. The query counts the card itself too, so one is taken off:
// three cards named Ann give 2 for each. Nameless cards give 0, since their common placeholder
// would otherwise make them look like namesakes.
PreviewResult<std::uint32_t> count_same_name_cards(sqlite::Connection& scratch, std::string_view name) {
  if (name.empty() || name == kNoNameDisplayName) return 0u;
  // The name is written into the statement text, and SQLite stops reading SQL at a NUL.
  if (contains_nul(name)) return std::unexpected(preview_error("INVALID_FILTER"));
  auto count = contact_count(scratch, "SELECT COUNT(*) FROM contact_cards WHERE display_name = " +
                                          sql_text_literal(name) + ";");
  if (!count) return std::unexpected(std::move(count.error()));
  // Without the zero case the unsigned subtraction would wrap, and the cap would then report
  // 4294967295 for a name no card has.
  return capped_u32(*count == 0 ? 0 : *count - 1);
}

PreviewResult<std::uint32_t> count_card_rows(sqlite::Connection& scratch, std::string_view table,
                                             std::uint32_t card_ordinal) {
  // The table name is pasted into the statement, so only these two fixed names get through.
  if (table != "card_properties" && table != "card_phone_entries")
    return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
  return capped_u32(contact_count(scratch, "SELECT COUNT(*) FROM " + std::string(table) +
                                               " WHERE card_ordinal = " + std::to_string(card_ordinal) + ";"));
}

PreviewResult<std::string> committed_contact_display_name(sqlite::Connection& workspace, std::int64_t contact_id) {
  // The id is bound, not written in, so one cached statement text serves every contact.
  auto statement = workspace.prepare_cached("SELECT display_name FROM contact_effective_state WHERE contact_id = ?1;");
  if (!statement || !statement->bind_int64(1, contact_id)) return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
  auto step = statement->step();
  if (!step || *step != sqlite::StepResult::Row || statement->column_type(0) != sqlite::ColumnType::Text)
    return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
  std::string name(statement->column_text(0));
  if (contains_nul(name)) return std::unexpected(preview_error("INVALID_FILTER"));
  return name;
}

// Joins the row, the ready group map, counts on the scratch database and, for a Duplicate only,
// the workspace. A linked_name given for another classification is ignored, so both linked fields
// stay empty there.
PreviewResult<StagedCard> build_staged_card(const StagedCardRow& row, const IdenticalGroupMap& groups,
                                            sqlite::Connection& scratch, sqlite::Connection& workspace,
                                            std::optional<std::string> linked_name) {
  StagedCard card;
  card.card_ordinal = row.card_ordinal;
  card.display_name = row.display_name;
  card.classification = row.classification;
  if (row.classification == CardClassification::Duplicate) {
    // read_staged_cards already demands the link, but this function takes a row from any caller,
    // and the dereference below needs a value.
    if (!row.linked_contact_id) return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
    card.linked_contact_id = row.linked_contact_id;
    if (!linked_name) {
      auto name = committed_contact_display_name(workspace, *row.linked_contact_id);
      if (!name) return std::unexpected(std::move(name.error()));
      linked_name = std::move(*name);
    }
    card.linked_display_name = std::move(linked_name);
  }
  auto same = count_same_name_cards(scratch, row.display_name);
  if (!same) return std::unexpected(std::move(same.error()));
  card.same_name_count = *same;
  if (auto it = groups.find(row.card_ordinal); it != groups.end()) card.identical_groups = it->second;
  auto properties = count_card_rows(scratch, "card_properties", row.card_ordinal);
  if (!properties) return std::unexpected(std::move(properties.error()));
  card.property_count = *properties;
  auto phones = count_card_rows(scratch, "card_phone_entries", row.card_ordinal);
  if (!phones) return std::unexpected(std::move(phones.error()));
  card.phone_count = *phones;
  return card;
}

PreviewResult<json::Json> run_card_job(ContactJob& job, std::uint32_t card_ordinal) {
  // 1.
  if (card_ordinal == 0) return std::unexpected(preview_error("INVALID_FILTER"));
  // 2.
  PreviewScratch scratch(job.context);
  auto connection = scratch.open();
  if (!connection) return std::unexpected(std::move(connection.error()));
  sqlite::Connection& db = **connection;
  // 3.
  auto rows = read_staged_cards(db, std::string(kCardColumns) + " WHERE card_ordinal = " +
                                        std::to_string(card_ordinal) + ";");
  if (!rows) return std::unexpected(std::move(rows.error()));
  // An ordinal that no card has gets the same refusal as ordinal 0.
  if (rows->empty()) return std::unexpected(preview_error("INVALID_FILTER"));
  const StagedCardRow row = rows->front();
  // 4. to 8.
  json::Json reply;
  auto read = job.read_workspace([&](sqlite::Connection& workspace) -> PreviewResult<void> {
    std::optional<std::string> linked_name;
    // Read first, so an unknown linked contact is refused before the group and count queries run.
    // Passing the name on saves build_staged_card a second workspace query.
    if (row.classification == CardClassification::Duplicate && row.linked_contact_id) {
      auto name = committed_contact_display_name(workspace, *row.linked_contact_id);
      if (!name) return std::unexpected(std::move(name.error()));
      linked_name = std::move(*name);
    }
    const std::uint32_t ordinals[] = {row.card_ordinal};
    auto groups = read_identical_content_groups(db, ordinals);
    if (!groups) return std::unexpected(std::move(groups.error()));
    auto card = build_staged_card(row, *groups, db, workspace, std::move(linked_name));
    if (!card) return std::unexpected(std::move(card.error()));
    reply = staged_card_json(*card);
    return enforce_response_size(reply, MAX_DETAIL_RESPONSE_BYTES);
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return reply;
}

// Lists by ordinal and resumes after the cursor's last one instead of using an offset. Duplicate
// after card 250 gives WHERE classification = 1 AND card_ordinal > 250; without a filter the
// ordinal test opens the WHERE itself.
PreviewResult<json::Json> run_cards_job(ContactJob& job, const std::optional<std::string>& classification,
                                        const std::optional<std::string>& cursor_handle) {
  // 4.
  std::optional<std::uint8_t> filter;
  if (classification) {
    auto code = card_classification_from_name(*classification);
    if (!code) return std::unexpected(preview_error("INVALID_FILTER"));
    filter = static_cast<std::uint8_t>(*code);
  }
  // 5.
  auto cursor = lookup_contact_cursor<CardListCursor>(job.context, cursor_handle);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  // The filter is part of the cursor: one made for Duplicate is refused on an unfiltered list, and
  // the reverse, because its ordinal marks a place in another sequence.
  if (*cursor && (*cursor)->classification != filter) return std::unexpected(preview_error("CURSOR_NOT_FOUND"));
  // 6.
  std::string sql(kCardColumns);
  if (filter) sql += " WHERE classification = " + std::to_string(*filter);
  if (*cursor)
    sql += std::string(filter ? " AND" : " WHERE") + " card_ordinal > " + std::to_string((*cursor)->last_card_ordinal);
  sql += " ORDER BY card_ordinal ASC LIMIT 101;";
  // 7.
  PreviewScratch scratch(job.context);
  auto connection = scratch.open();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto rows = read_staged_cards(**connection, sql);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // 8. to 12.
  return card_page(job, **connection, split_listing(std::move(*rows)), [&](const StagedCardRow& last) {
    // The filter travels with the ordinal so that the next call can be compared with it.
    return CursorPayload(CardListCursor{last.card_ordinal, filter});
  });
}

// Finds cards whose name contains the query. instr compares the text as it stands, case included,
// and gives % and _ no special meaning, as LIKE would. Both sort orders end on card_ordinal, so
// equal names still have one fixed order to resume in.
PreviewResult<json::Json> run_search_job(ContactJob& job, const std::string& query, const std::string& sort,
                                         const std::optional<std::string>& cursor_handle) {
  // 4.
  if (query.empty() || contains_nul(query)) return std::unexpected(preview_error("INVALID_FILTER"));
  CardSearchSort order;
  if (sort == "ordinal") order = CardSearchSort::Ordinal;
  else if (sort == "display_name") order = CardSearchSort::DisplayName;
  else return std::unexpected(preview_error("INVALID_FILTER"));
  // 5.
  auto cursor = lookup_contact_cursor<CardSearchCursor>(job.context, cursor_handle);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  if (*cursor && ((*cursor)->query != query || (*cursor)->sort != order))
    return std::unexpected(preview_error("CURSOR_NOT_FOUND"));
  // Only the name order writes the stored name into the SQL, so only there does a NUL matter.
  if (*cursor && order == CardSearchSort::DisplayName && contains_nul((*cursor)->last_display_name))
    return std::unexpected(preview_error("INVALID_FILTER"));
  // 6.
  std::string sql = std::string(kCardColumns) + " WHERE instr(display_name, " + sql_text_literal(query) + ") > 0";
  if (order == CardSearchSort::Ordinal) {
    if (*cursor) sql += " AND card_ordinal > " + std::to_string((*cursor)->last_card_ordinal);
    sql += " ORDER BY card_ordinal ASC LIMIT 101;";
  } else {
    if (*cursor) {
      const std::string name = sql_text_literal((*cursor)->last_display_name);
      // The outer brackets keep the OR inside the name filter, as AND binds tighter. After Ann,
      // card 7, the next page takes Ann, card 9 and Bea, card 2, but not Ann, card 3.
      sql += " AND (display_name > " + name + " OR (display_name = " + name + " AND card_ordinal > " +
             std::to_string((*cursor)->last_card_ordinal) + "))";
    }
    sql += " ORDER BY display_name ASC, card_ordinal ASC LIMIT 101;";
  }
  // 7.
  PreviewScratch scratch(job.context);
  auto connection = scratch.open();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto rows = read_staged_cards(**connection, sql);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // 8. to 12.
  return card_page(job, **connection, split_listing(std::move(*rows)), [&](const StagedCardRow& last) {
    return CursorPayload(CardSearchCursor{query, order, last.display_name, last.card_ordinal});
  });
}

}  // namespace tovren::import_preview
