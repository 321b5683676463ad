// Card phones and properties, key holders, shared keys, and the conflict and
// transition summaries of a sealed contact preview.
#include "application/import/preview/contact_keys.h"

#include <array>
#include <nlohmann/json.hpp>

#include "application/import/preview/contact_cards.h"
#include "application/import/preview/contact_paging.h"

namespace tovren::import_preview {
namespace {

using Json = json::Json;

// Builds the JSON pages about contact keys: a card's phones and properties, a key's holders,
// shared keys, active keys with additional holders, and transition counts per account. Jobs check
// arguments and cursor, then query through PreviewScratch, whose lock must last until the final
// scratch query. Except in run_cf20_job, which filters as it reads, a 101st row only shows that
// more follow. Pages are then cut, given a cursor and measured, by card_rows_job for the two card
// pages and through finish_rows for the others. Queries resume after the cursor's sort values, so
// cursor fields and ORDER BY must change together.
std::unexpected<domain::ImportError> fail(std::string_view code) { return std::unexpected(preview_error(code)); }

// An absent text becomes JSON null and an empty text stays an empty string, so a reader can tell
// them apart.
Json optional_text_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// One row of a card's phone or property page, with the texts searched for a
// NUL character.
struct CardRow {
  // Kept beside the JSON because the next cursor is made from it after the JSON has been moved
  // out.
  std::uint32_t property_ordinal = 0;
  Json json;
  // Only noted here; card_rows_job refuses the page once all its rows are read.
  bool has_nul = false;
};

// Reads by position, so the column list in run_card_phones_job must keep this order.
PreviewResult<CardRow> read_phone_row(const sqlite::Statement& s) {
  auto ordinal = u32_column(s, 0);
  auto order = u32_column(s, 1);
  auto raw = text_column(s, 2);
  auto parameters = text_column(s, 3);
  auto state = int_column(s, 4);
  auto reason = int_column(s, 5);
  // Two layers: the outer one is empty when the column could not be read, the inner one when it is
  // NULL. A NULL key is a normal value and passes the check below.
  auto key = nullable_text_column(s, 6);
  if (!ordinal || !order || !raw || !parameters || !state || !reason || !key) return fail("PREVIEW_UNAVAILABLE");
  const std::string_view state_name = phone_state_name(*state);
  const std::string_view reason_name = phone_reason_name(*reason);
  // An empty name means a code outside the known table; the row is refused instead of being shown
  // with a blank state.
  if (state_name.empty() || reason_name.empty()) return fail("PREVIEW_UNAVAILABLE");
  CardRow row;
  row.property_ordinal = *ordinal;
  // Must come before the moves below, which leave the texts unspecified.
  row.has_nul = contains_nul(*raw) || contains_nul(*parameters) || (*key && contains_nul(**key));
  row.json = Json::object();
  row.json["property_ordinal"] = *ordinal;
  row.json["source_order"] = *order;
  row.json["raw_value"] = std::move(*raw);
  row.json["parameters_raw"] = std::move(*parameters);
  row.json["state"] = std::string(state_name);
  row.json["reason"] = std::string(reason_name);
  row.json["normalized_key"] = optional_text_json(*key);
  return row;
}

// Reads by position, so the column list in run_card_properties_job must keep this order, with the
// five name parts last, at 6 to 10.
PreviewResult<CardRow> read_property_row(const sqlite::Statement& s) {
  auto ordinal = u32_column(s, 0);
  auto line = text_column(s, 1);
  auto name = text_column(s, 2);
  auto parameters = text_column(s, 3);
  auto decoded = nullable_text_column(s, 4);
  auto recognized = text_column(s, 5);
  // The outer optional says whether the column could be read, the inner one whether it holds text.
  // The parts are collected first and tested together with the other columns.
  std::array<std::optional<std::optional<std::string>>, 5> parts;
  for (int i = 0; i < 5; ++i) parts[static_cast<std::size_t>(i)] = nullable_text_column(s, 6 + i);
  if (!ordinal || !line || !name || !parameters || !decoded || !recognized) return fail("PREVIEW_UNAVAILABLE");
  for (const auto& part : parts)
    if (!part) return fail("PREVIEW_UNAVAILABLE");
  CardRow row;
  row.property_ordinal = *ordinal;
  // Searched before the texts are moved into the JSON.
  row.has_nul = contains_nul(*line) || contains_nul(*name) || contains_nul(*parameters) || contains_nul(*recognized);
  row.json = Json::object();
  row.json["property_ordinal"] = *ordinal;
  row.json["name_raw"] = std::move(*name);
  row.json["parameters_raw"] = std::move(*parameters);
  row.json["decoded_value"] = optional_text_json(*decoded);
  row.json["recognized_name"] = std::move(*recognized);
  row.json["logical_line_raw"] = std::move(*line);
  static constexpr const char* kParts[] = {"n_family", "n_given", "n_middle", "n_prefix", "n_suffix"};
  // kParts follows the column order of the SELECT, so index 0 is n_family from column 6 and index
  // 4 is n_suffix from column 10.
  for (std::size_t i = 0; i < 5; ++i) row.json[kParts[i]] = optional_text_json(*parts[i]);
  return row;
}

template <typename Cursor>
PreviewResult<Json> card_rows_job(ContactJob& job, std::uint32_t card_ordinal,
                                  const std::optional<std::string>& cursor_handle, std::string_view columns,
                                  std::string_view table, PreviewResult<CardRow> (*read_row)(const sqlite::Statement&)) {
  // 2.
  if (card_ordinal == 0) return fail("INVALID_FILTER");
  // 3.
  auto cursor = lookup_contact_cursor<Cursor>(job.context, cursor_handle);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  // A cursor belongs to one card: a property ordinal reached on card 3 marks no place in the rows
  // of card 5.
  if (*cursor && (*cursor)->card_ordinal != card_ordinal) return fail("CURSOR_NOT_FOUND");
  // 4.
  const std::string ordinal = std::to_string(card_ordinal);
  std::string sql = "SELECT " + std::string(columns) + " FROM " + std::string(table) + " WHERE card_ordinal = " + ordinal;
  // Resumes after the last ordinal shown. For card 3 after property 120 the condition is
  // card_ordinal = 3 AND property_ordinal > 120.
  if (*cursor) sql += " AND property_ordinal > " + std::to_string((*cursor)->last_property_ordinal);
  sql += " ORDER BY property_ordinal ASC LIMIT 101;";
  // 5.
  PreviewScratch scratch(job.context);
  auto connection = scratch.open();
  if (!connection) return std::unexpected(std::move(connection.error()));
  sqlite::Connection& db = **connection;
  // The page's plan is checked before the card is looked up, so a refused plan is reported even
  // when the card does not exist.
  if (auto plan = guard_contact_statement(db, sql); !plan) return std::unexpected(std::move(plan.error()));
  // 6.
  auto exists = contact_count(db, "SELECT COUNT(*) FROM contact_cards WHERE card_ordinal = " + ordinal + ";", false);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (*exists == 0) return fail("INVALID_FILTER");
  // 7. and 8.
  auto statement = prepare_contact_statement(db, sql, false);
  if (!statement) return std::unexpected(std::move(statement.error()));
  std::vector<CardRow> rows;
  auto read = for_each_row(*statement, [&](const sqlite::Statement& s) -> PreviewResult<void> {
    auto row = read_row(s);
    if (!row) return std::unexpected(std::move(row.error()));
    rows.push_back(std::move(*row));
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  // Runs over all fetched rows before the trim, so a NUL in the 101st row refuses this page too.
  for (const CardRow& row : rows)
    if (row.has_nul) return fail("PREVIEW_UNAVAILABLE");
  // 9. and 10.
  const bool fetched_more = rows.size() > kContactPageRows;
  if (fetched_more) rows.resize(kContactPageRows);
  std::vector<Json> built;
  built.reserve(rows.size());
  // Only the JSON is moved out; rows keeps its ordinals, and its indices still match those of
  // built for the cursor below.
  for (CardRow& row : rows) built.push_back(std::move(row.json));
  auto cut = cut_page(built, fetched_more);
  if (!cut) return std::unexpected(std::move(cut.error()));
  auto next = next_cursor(job.context, *cut, [&](std::size_t last) {
    // Both card cursors are made from the same two values, the card and the last property ordinal,
    // which is what lets one template serve both pages.
    return CursorPayload(Cursor{card_ordinal, rows[last].property_ordinal});
  });
  if (!next) return std::unexpected(std::move(next.error()));
  // 11.
  built.resize(cut->count);
  Json reply = Json::object();
  reply["card_ordinal"] = card_ordinal;
  // page_json makes the rows and the handle; they are moved into an object that also carries the
  // card ordinal.
  Json page = page_json(std::move(built), *next);
  reply["rows"] = std::move(page["rows"]);
  reply["next_cursor_handle"] = std::move(page["next_cursor_handle"]);
  if (auto size = enforce_response_size(reply, MAX_RESPONSE_BYTES); !size) return std::unexpected(std::move(size.error()));
  return reply;
}

// An unknown state gives an empty name, which the caller turns into a refusal.
std::string_view resolution_state_name(std::int64_t state) {
  switch (state) {
    case 0: return "Active";
    case 1: return "NeedsReview";
    case 2: return "Superseded";
    case 3: return "Revoked";
    default: return {};
  }
}

// A page's rows with their JSON, cut and given their cursor.
template <typename Row, typename MakePayload>
PreviewResult<std::pair<std::vector<Json>, std::optional<std::string>>> finish_rows(
    ContactJob& job, std::vector<Row>& rows, bool fetched_more, MakePayload make_payload) {
  std::vector<Json> built;
  built.reserve(rows.size());
  // Copied, not moved, because the rows are only read here and make_payload still needs them
  // afterwards.
  for (const Row& row : rows) built.push_back(row.json);
  auto cut = cut_page(built, fetched_more);
  if (!cut) return std::unexpected(std::move(cut.error()));
  // The payload comes from the last row that stays on the page, so rows dropped by the cut open
  // the next page.
  auto next = next_cursor(job.context, *cut, [&](std::size_t last) { return make_payload(rows[last]); });
  if (!next) return std::unexpected(std::move(next.error()));
  built.resize(cut->count);
  return std::pair{std::move(built), std::move(*next)};
}

// A holder of a key. Kind 0 is a committed contact and id its contact id; kind 1 is a staged card
// and id its card ordinal.
struct HolderRow {
  std::uint8_t kind = 0;
  std::int64_t id = 0;
  Json json;
};

// One shared key of any section. The hash and the lowest ordinal are filled only for
// identical_content, where a key alone does not name a group; elsewhere the hash stays empty and
// lowest stays 0.
struct SharedEntry {
  std::string key;
  std::optional<std::array<std::uint8_t, 32>> hash;
  std::uint32_t lowest = 0;
  Json json;
};

// Serves two jobs: run_cf20_job fills key, run_mat20_job fills account_id, and each makes its
// cursor from its own field.
struct KeyRow {
  std::string key;
  std::int64_t account_id = 0;
  Json json;
};

}  // namespace

// The code is tested as a signed number before it is used as an index, so -1 and 4 both give an
// empty name instead of reading outside the array.
std::string_view phone_state_name(std::int64_t code) {
  static constexpr std::string_view kNames[] = {"Valid", "Invalid", "UnsupportedFormat", "Ambiguous"};
  return code >= 0 && code < 4 ? kNames[code] : std::string_view();
}

// The position in the array is the stored code: 0 is Eligible and 12 is
// TrunkPrefixAfterCountryCode. A name put in the middle would rename the codes after it, and the
// bound 13 must grow with the list.
std::string_view phone_reason_name(std::int64_t code) {
  static constexpr std::string_view kNames[] = {"Eligible",
                                                "Empty",
                                                "ControlCharacter",
                                                "NoDigits",
                                                "ContainsLetters",
                                                "MalformedPlus",
                                                "ServiceOrDialCode",
                                                "UnsupportedCharacters",
                                                "TooFewDigits",
                                                "ForeignNumber",
                                                "UnrecognizedForm",
                                                "MissingInternationalPrefix",
                                                "TrunkPrefixAfterCountryCode"};
  return code >= 0 && code < 13 ? kNames[code] : std::string_view();
}

// The state and reason codes are turned into names by read_phone_row, and the cursor type keeps
// these handles apart from those of the property page.
PreviewResult<Json> run_card_phones_job(ContactJob& job, std::uint32_t card_ordinal,
                                        const std::optional<std::string>& cursor_handle) {
  return card_rows_job<CardPhonesCursor>(
      job, card_ordinal, cursor_handle,
      "property_ordinal, source_order, raw_value, parameters_raw, state, reason, normalized_key", "card_phone_entries",
      &read_phone_row);
}

PreviewResult<Json> run_card_properties_job(ContactJob& job, std::uint32_t card_ordinal,
                                            const std::optional<std::string>& cursor_handle) {
  return card_rows_job<CardPropertiesCursor>(
      job, card_ordinal, cursor_handle,
      "property_ordinal, logical_line_raw, name_raw, parameters_raw, decoded_value, recognized_name, n_family, "
      "n_given, n_middle, n_prefix, n_suffix",
      "card_properties", &read_property_row);
}

// Pages through the holders of one key, committed contacts before staged cards. The counts and the
// resolution state describe the whole key and are read again for each page, while the rows cover
// one page.
PreviewResult<Json> run_key_holders_job(ContactJob& job, const std::string& key,
                                        const std::optional<std::string>& cursor_handle) {
  // 4.
  if (key.empty() || contains_nul(key)) return fail("INVALID_FILTER");
  // 5.
  auto cursor = lookup_contact_cursor<KeyHoldersCursor>(job.context, cursor_handle);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  // The place in a cursor is only valid among the holders of the key it was made for.
  if (*cursor && (*cursor)->key != key) return fail("CURSOR_NOT_FOUND");
  // 6.
  const std::string literal = sql_text_literal(key);
  std::string page_sql =
      "SELECT holder_kind, holder_id, display_name FROM matching_per_key_holders WHERE key = " + literal;
  if (*cursor) {
    const std::string kind = std::to_string((*cursor)->holder_kind);
    // Resumes after the pair of kind and id. After kind 0, id 42 the page goes on with contact 43
    // or later and then all staged cards; an id test alone would lose staged card 5. The brackets
    // keep the OR within this key.
    page_sql += " AND (holder_kind > " + kind + " OR (holder_kind = " + kind + " AND holder_id > " +
                std::to_string((*cursor)->holder_id) + "))";
  }
  page_sql += " ORDER BY holder_kind ASC, holder_id ASC LIMIT 101;";
  // 7.
  PreviewScratch scratch(job.context);
  auto connection = scratch.open();
  if (!connection) return std::unexpected(std::move(connection.error()));
  sqlite::Connection& db = **connection;
  // The page's plan is checked before the smaller queries, so a refused plan ends the job early.
  if (auto plan = guard_contact_statement(db, page_sql); !plan) return std::unexpected(std::move(plan.error()));
  // 8.
  std::optional<std::string_view> resolution;
  {
    // The block ends the statement before the next queries run.
    auto statement = prepare_contact_statement(db, "SELECT state FROM matching_per_key WHERE key = " + literal + ";");
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto step = statement->step();
    if (!step) return fail("PREVIEW_UNAVAILABLE");
    // A key without a row, or with a NULL state, is no error: resolution stays empty and the reply
    // leaves the field out.
    if (*step == sqlite::StepResult::Row && statement->column_type(0) != sqlite::ColumnType::Null) {
      auto state = int_column(*statement, 0);
      if (!state || resolution_state_name(*state).empty()) return fail("PREVIEW_UNAVAILABLE");
      resolution = resolution_state_name(*state);
    }
  }
  // 9.
  auto holder_count = contact_count(db, "SELECT COUNT(*) FROM matching_per_key_holders WHERE key = " + literal + ";");
  if (!holder_count) return std::unexpected(std::move(holder_count.error()));
  auto additional_count =
      contact_count(db, "SELECT COUNT(*) FROM matching_per_key_additional_holders WHERE key = " + literal + ";");
  if (!additional_count) return std::unexpected(std::move(additional_count.error()));
  // 10.
  std::vector<HolderRow> holders;
  {
    auto statement = prepare_contact_statement(db, page_sql, false);
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto read = for_each_row(*statement, [&](const sqlite::Statement& s) -> PreviewResult<void> {
      auto kind = int_column(s, 0);
      auto id = int_column(s, 1);
      if (!kind || !id) return fail("PREVIEW_UNAVAILABLE");
      // Refused here because the later code treats everything but 0 as a staged card.
      if (*kind != 0 && *kind != 1) return fail("PREVIEW_UNAVAILABLE");
      holders.push_back(HolderRow{static_cast<std::uint8_t>(*kind), *id, Json()});
      return {};
    });
    if (!read) return std::unexpected(std::move(read.error()));
  }
  const bool fetched_more = holders.size() > kContactPageRows;
  // Trimmed before the names are looked up, so the 101st holder costs no queries and cannot fail
  // the page.
  if (fetched_more) holders.resize(kContactPageRows);
  // 11. to 15.
  Json reply;
  auto read = job.read_workspace([&](sqlite::Connection& workspace) -> PreviewResult<void> {
    for (HolderRow& holder : holders) {
      // Asks whether this very holder is among the key's additional ones; the result only sets
      // is_additional and does not remove the holder from the page.
      auto member = contact_count(db, "SELECT COUNT(*) FROM matching_per_key_additional_holders WHERE key = " +
                                          literal + " AND holder_kind = " + std::to_string(holder.kind) +
                                          " AND holder_id = " + std::to_string(holder.id) + ";");
      if (!member) return std::unexpected(std::move(member.error()));
      std::string name;
      // A committed contact's name is read from the workspace snapshot, so the page shows the name
      // it has there.
      if (holder.kind == 0) {
        auto committed = committed_contact_display_name(workspace, holder.id);
        if (!committed) return std::unexpected(std::move(committed.error()));
        name = std::move(*committed);
      } else {
        // A staged holder's id is a card ordinal, so it must lie between 1 and 4294967295.
        if (holder.id < 1 || holder.id > 0xFFFF'FFFFll) return fail("PREVIEW_UNAVAILABLE");
        auto statement = prepare_contact_statement(
            db, "SELECT display_name FROM contact_cards WHERE card_ordinal = " + std::to_string(holder.id) + ";");
        if (!statement) return std::unexpected(std::move(statement.error()));
        auto step = statement->step();
        // A holder that names a card without a row in contact_cards refuses the whole page; no row
        // is left out silently.
        if (!step || *step != sqlite::StepResult::Row || statement->column_type(0) != sqlite::ColumnType::Text)
          return fail("PREVIEW_UNAVAILABLE");
        name = std::string(statement->column_text(0));
        if (contains_nul(name)) return fail("INVALID_FILTER");
      }
      holder.json = Json::object();
      holder.json["kind"] = holder.kind == 0 ? "committed_contact" : "staged_card";
      holder.json["id"] = holder.id;
      holder.json["display_name"] = std::move(name);
      holder.json["is_additional"] = *member != 0;
    }
    // Kind and id together are the sort position, so both go into the cursor, along with the key
    // for the next call's check.
    auto page = finish_rows(job, holders, fetched_more, [&](const HolderRow& last) {
      return CursorPayload(KeyHoldersCursor{key, last.kind, last.id});
    });
    if (!page) return std::unexpected(std::move(page.error()));
    reply = Json::object();
    reply["key"] = key;
    if (resolution) reply["resolution_state"] = std::string(*resolution);
    reply["holder_count"] = *holder_count;
    reply["additional_count"] = *additional_count;
    Json body = page_json(std::move(page->first), page->second);
    reply["rows"] = std::move(body["rows"]);
    reply["next_cursor_handle"] = std::move(body["next_cursor_handle"]);
    return enforce_response_size(reply, MAX_RESPONSE_BYTES);
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return reply;
}

// Lists the keys of one section, each with its number of staged cards and committed contacts. The
// section picks the table, the sort position and the way of counting; the page and its cursor are
// handled alike for all three.
PreviewResult<Json> run_shared_keys_job(ContactJob& job, const std::string& section,
                                        const std::optional<std::string>& cursor_handle) {
  // 2.
  std::uint8_t code = 0;
  if (section == "in_file") code = 0;
  else if (section == "staged_vs_committed") code = 1;
  else if (section == "identical_content") code = 2;
  else return fail("INVALID_FILTER");
  // 3.
  auto cursor = lookup_contact_cursor<SharedKeysCursor>(job.context, cursor_handle);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  if (*cursor) {
    // The sections share one cursor type, so the stored section keeps a handle from in_file out of
    // staged_vs_committed.
    if ((*cursor)->section != code) return fail("CURSOR_NOT_FOUND");
    if (contains_nul((*cursor)->key)) return fail("INVALID_FILTER");
    // identical_content sorts by hash after key, so a cursor without a hash cannot say where to
    // resume.
    if (code == 2 && !(*cursor)->has_group_hash) return fail("CURSOR_NOT_FOUND");
  }
  // 4.
  std::string sql;
  const std::string anchor = *cursor ? sql_text_literal((*cursor)->key) : std::string();
  if (code == 0) {
    // A key can stand in several rows of this table; DISTINCT gives it one line, and the count
    // below finds how many rows it has.
    sql = "SELECT DISTINCT key FROM matching_shared_in_file_keys";
    if (*cursor) sql += " WHERE key > " + anchor;
    sql += " ORDER BY key ASC LIMIT 101;";
  } else if (code == 1) {
    sql = "SELECT key FROM matching_shared_staged_vs_committed_keys";
    if (*cursor) sql += " WHERE key > " + anchor;
    sql += " ORDER BY key ASC LIMIT 101;";
  } else {
    sql = "SELECT key, group_content_hash, lowest_card_ordinal FROM matching_shared_identical_content_keys";
    if (*cursor) {
      const std::string hash = sql_blob_literal((*cursor)->group_hash);
      // Three-part resume: a later key, or the same key with a later hash, or both the same with a
      // later lowest ordinal. After key K, hash H, card 4, the row K, H, 9 follows while K, H, 2
      // does not. Testing the key alone would drop the other groups of K.
      sql += " WHERE key > " + anchor + " OR (key = " + anchor + " AND (group_content_hash > " + hash +
             " OR (group_content_hash = " + hash + " AND lowest_card_ordinal > " +
             std::to_string((*cursor)->lowest_card_ordinal) + ")))";
    }
    sql += " ORDER BY key ASC, group_content_hash ASC, lowest_card_ordinal ASC LIMIT 101;";
  }
  // 5.
  PreviewScratch scratch(job.context);
  auto connection = scratch.open();
  if (!connection) return std::unexpected(std::move(connection.error()));
  sqlite::Connection& db = **connection;
  std::vector<SharedEntry> entries;
  {
    auto statement = prepare_contact_statement(db, sql);
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto read = for_each_row(*statement, [&](const sqlite::Statement& s) -> PreviewResult<void> {
      if (s.column_type(0) != sqlite::ColumnType::Text) return fail("PREVIEW_UNAVAILABLE");
      SharedEntry entry;
      entry.key = std::string(s.column_text(0));
      if (code == 2) {
        // The size is tested before the copy below, which takes exactly 32 bytes into a fixed
        // array.
        if (s.column_type(1) != sqlite::ColumnType::Blob || s.column_blob(1).size() != 32)
          return fail("PREVIEW_UNAVAILABLE");
        auto lowest = u32_column(s, 2);
        if (!lowest) return fail("PREVIEW_UNAVAILABLE");
        std::array<std::uint8_t, 32> hash{};
        std::copy_n(s.column_blob(1).begin(), 32, hash.begin());
        entry.hash = hash;
        entry.lowest = *lowest;
      }
      entries.push_back(std::move(entry));
      return {};
    });
    if (!read) return std::unexpected(std::move(read.error()));
  }
  // 6.
  for (const SharedEntry& entry : entries)
    if (contains_nul(entry.key)) return fail("INVALID_FILTER");
  // 7.
  const bool fetched_more = entries.size() > kContactPageRows;
  if (fetched_more) entries.resize(kContactPageRows);
  for (SharedEntry& entry : entries) {
    const std::string key = sql_text_literal(entry.key);
    std::uint64_t staged = 0, committed = 0;
    if (code == 0) {
      // Each row for the key counts as a staged card. The committed count stays 0, since this
      // section looks only within the file.
      auto n = contact_count(db, "SELECT COUNT(*) FROM matching_shared_in_file_keys WHERE key = " + key + ";");
      if (!n) return std::unexpected(std::move(n.error()));
      staged = *n;
    } else if (code == 1) {
      // Cards and contacts of this section lie in two tables, so each side has its own count.
      auto n = contact_count(db, "SELECT COUNT(*) FROM matching_shared_svc_cards WHERE key = " + key + ";");
      if (!n) return std::unexpected(std::move(n.error()));
      auto m = contact_count(db, "SELECT COUNT(*) FROM matching_shared_svc_contacts WHERE key = " + key + ";");
      if (!m) return std::unexpected(std::move(m.error()));
      staged = *n;
      committed = *m;
    } else {
      const std::string lowest = std::to_string(entry.lowest);
      auto statement = prepare_contact_statement(
          db, "SELECT group_content_hash FROM matching_shared_identical_content_keys WHERE key = " + key +
                  " AND lowest_card_ordinal = " + lowest + ";");
      if (!statement) return std::unexpected(std::move(statement.error()));
      auto step = statement->step();
      if (!step || *step != sqlite::StepResult::Row || statement->column_type(0) != sqlite::ColumnType::Blob ||
          statement->column_blob(0).size() != 32)
        return fail("PREVIEW_UNAVAILABLE");
      const std::string hash = sql_blob_literal(statement->column_blob(0));
      const std::string where =
          " WHERE key = " + key + " AND group_content_hash = " + hash + " AND lowest_card_ordinal = " + lowest + ";";
      // Both counts use the same three-part condition, so other groups that share the key are not
      // added in.
      auto n = contact_count(db, "SELECT COUNT(*) FROM matching_shared_ic_cards" + where);
      if (!n) return std::unexpected(std::move(n.error()));
      auto m = contact_count(db, "SELECT COUNT(*) FROM matching_shared_ic_contacts" + where);
      if (!m) return std::unexpected(std::move(m.error()));
      staged = *n;
      committed = *m;
    }
    entry.json = Json::object();
    entry.json["key"] = entry.key;
    entry.json["staged_card_count"] = staged;
    entry.json["committed_contact_count"] = committed;
    // Only here can one key appear on several lines, and the lowest card ordinal helps to tell
    // them apart.
    if (code == 2) entry.json["lowest_card_ordinal"] = entry.lowest;
  }
  // 8. and 9.
  auto page = finish_rows(job, entries, fetched_more, [&](const SharedEntry& last) {
    // Carries the full sort position for identical_content. For the other sections the hash flag
    // is false and the ordinal 0, and their queries resume by key alone.
    SharedKeysCursor payload;
    payload.key = last.key;
    payload.lowest_card_ordinal = last.lowest;
    payload.has_group_hash = last.hash.has_value();
    if (last.hash) payload.group_hash = *last.hash;
    payload.section = code;
    return CursorPayload(std::move(payload));
  });
  if (!page) return std::unexpected(std::move(page.error()));
  // 10.
  Json reply = Json::object();
  reply["section"] = section;
  Json body = page_json(std::move(page->first), page->second);
  reply["rows"] = std::move(body["rows"]);
  reply["next_cursor_handle"] = std::move(body["next_cursor_handle"]);
  if (auto size = enforce_response_size(reply, MAX_RESPONSE_BYTES); !size) return std::unexpected(std::move(size.error()));
  return reply;
}

// Lists the keys whose state is Active and that have at least one additional holder. The holder
// test needs its own query per key, so keys are read in batches of 101 and filtered until the page
// is full or the table ends.
PreviewResult<Json> run_cf20_job(ContactJob& job, const std::optional<std::string>& cursor_handle) {
  // 2.
  auto cursor = lookup_contact_cursor<Cf20Cursor>(job.context, cursor_handle);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  // Starts as the cursor's key and then moves with the loop, so the first batch and the later ones
  // share the same query.
  std::optional<std::string> anchor;
  if (*cursor) {
    if (contains_nul((*cursor)->key)) return fail("INVALID_FILTER");
    anchor = (*cursor)->key;
  }
  // 3.
  PreviewScratch scratch(job.context);
  auto connection = scratch.open();
  if (!connection) return std::unexpected(std::move(connection.error()));
  sqlite::Connection& db = **connection;
  // 4.
  std::vector<KeyRow> rows;
  bool more = false;
  // A batch may yield few rows or none, so the page can take several. If only 30 of the first 101
  // keys qualify, the loop reads the next 101 and goes on collecting.
  for (;;) {
    std::string sql = "SELECT key, state FROM matching_per_key";
    if (anchor) sql += " WHERE key > " + sql_text_literal(*anchor);
    sql += " ORDER BY key ASC LIMIT 101;";
    auto statement = prepare_contact_statement(db, sql);
    if (!statement) return std::unexpected(std::move(statement.error()));
    std::vector<std::pair<std::string, std::optional<std::int64_t>>> batch;
    auto read = for_each_row(*statement, [&](const sqlite::Statement& s) -> PreviewResult<void> {
      if (s.column_type(0) != sqlite::ColumnType::Text) return fail("PREVIEW_UNAVAILABLE");
      std::string key(s.column_text(0));
      if (contains_nul(key)) return fail("INVALID_FILTER");
      std::optional<std::int64_t> state;
      // A NULL state is kept as an empty value and passed over below; a value that is neither NULL
      // nor an integer is refused.
      if (s.column_type(1) != sqlite::ColumnType::Null) {
        state = int_column(s, 1);
        if (!state) return fail("PREVIEW_UNAVAILABLE");
      }
      batch.emplace_back(std::move(key), state);
      return {};
    });
    if (!read) return std::unexpected(std::move(read.error()));
    bool full = false;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      // Moves on for passed-over keys too. If only matches moved it, a batch without a match would
      // be read again without end.
      anchor = batch[i].first;
      // 0 is the state named Active, the only one listed here. This test comes first because it
      // needs no query.
      if (!batch[i].second || *batch[i].second != 0) continue;
      const std::string key = sql_text_literal(batch[i].first);
      auto holders = contact_count(db, "SELECT COUNT(*) FROM matching_per_key_holders WHERE key = " + key + ";");
      if (!holders) return std::unexpected(std::move(holders.error()));
      auto additional =
          contact_count(db, "SELECT COUNT(*) FROM matching_per_key_additional_holders WHERE key = " + key + ";");
      if (!additional) return std::unexpected(std::move(additional.error()));
      if (*additional == 0) continue;
      KeyRow row;
      row.key = batch[i].first;
      row.json = Json::object();
      row.json["key"] = row.key;
      row.json["resolution_state"] = "Active";
      row.json["holder_count"] = *holders;
      row.json["additional_count"] = *additional;
      rows.push_back(std::move(row));
      if (rows.size() == kContactPageRows) {
        // Says that unread keys may remain, not that one of them qualifies, so a following page
        // can be empty. A hundredth match at index 40 of 101 gives true, at index 100 of 101 also
        // true as the batch was full, and at index 59 of 60 false as the table has ended.
        more = i + 1 < batch.size() || batch.size() == 101;
        full = true;
        break;
      }
    }
    // A batch below its limit of 101 means that no key is left after it.
    if (full || batch.size() < 101) break;
  }
  // 5. and 6.
  auto page = finish_rows(job, rows, more, [](const KeyRow& last) { return CursorPayload(Cf20Cursor{last.key}); });
  if (!page) return std::unexpected(std::move(page.error()));
  // 7.
  Json reply = page_json(std::move(page->first), page->second);
  if (auto size = enforce_response_size(reply, MAX_RESPONSE_BYTES); !size) return std::unexpected(std::move(size.error()));
  return reply;
}

// Pages through the transition counts by account. The scratch rows are read first and put into
// plain arrays; the workspace then gives each account its label.
PreviewResult<Json> run_mat20_job(ContactJob& job, const std::optional<std::string>& cursor_handle) {
  // 4.
  auto cursor = lookup_contact_cursor<Mat20Cursor>(job.context, cursor_handle);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  // The order of the columns is the order of the array: index 0 is the account and 1 to 5 are the
  // counts, as the JSON below takes them.
  std::string sql =
      "SELECT account_id, c_unmatched_to_matched, c_unmatched_to_conflict, c_matched_to_conflict, "
      "c_matched_to_resolved, c_resolved_additional FROM matching_mat20_accounts";
  if (*cursor) sql += " WHERE account_id > " + std::to_string((*cursor)->account_id);
  sql += " ORDER BY account_id ASC LIMIT 101;";
  // 5.
  PreviewScratch scratch(job.context);
  auto connection = scratch.open();
  if (!connection) return std::unexpected(std::move(connection.error()));
  // 6.
  std::vector<std::array<std::int64_t, 6>> read_rows;
  {
    auto statement = prepare_contact_statement(**connection, sql);
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto read = for_each_row(*statement, [&](const sqlite::Statement& s) -> PreviewResult<void> {
      std::array<std::int64_t, 6> values{};
      for (int i = 0; i < 6; ++i) {
        auto v = int_column(s, i);
        // A NULL or otherwise unreadable count refuses the page instead of being taken as 0.
        if (!v) return fail("PREVIEW_UNAVAILABLE");
        values[static_cast<std::size_t>(i)] = *v;
      }
      read_rows.push_back(values);
      return {};
    });
    if (!read) return std::unexpected(std::move(read.error()));
  }
  const bool fetched_more = read_rows.size() > kContactPageRows;
  if (fetched_more) read_rows.resize(kContactPageRows);
  // 7.
  Json reply;
  auto read = job.read_workspace([&](sqlite::Connection& workspace) -> PreviewResult<void> {
    std::vector<KeyRow> rows;
    for (const auto& values : read_rows) {
      // An account id must be positive and a count may be 0 but not negative. This runs after the
      // trim, so the 101st row is not judged until its own page.
      if (values[0] <= 0) return fail("PREVIEW_UNAVAILABLE");
      for (std::size_t i = 1; i < 6; ++i)
        if (values[i] < 0) return fail("PREVIEW_UNAVAILABLE");
      auto statement = workspace.prepare_cached("SELECT raw_d FROM account WHERE account_id = ?1;");
      if (!statement || statement->parameter_count() != 1 || !statement->bind_int64(1, values[0]))
        return fail("PREVIEW_UNAVAILABLE");
      auto step = statement->step();
      // An account without a row in the workspace, or without a text label, refuses the page,
      // since the label is the only thing in a reply row that identifies the account.
      if (!step || *step != sqlite::StepResult::Row || statement->column_type(0) != sqlite::ColumnType::Text)
        return fail("PREVIEW_UNAVAILABLE");
      std::string label(statement->column_text(0));
      if (label.empty()) return fail("PREVIEW_UNAVAILABLE");
      if (contains_nul(label)) return fail("INVALID_FILTER");
      KeyRow row;
      // Kept for the cursor only; the reply shows the label and not the id.
      row.account_id = values[0];
      row.json = Json::object();
      row.json["account_label"] = std::move(label);
      row.json["unmatched_to_matched"] = values[1];
      row.json["unmatched_to_conflict"] = values[2];
      row.json["matched_to_conflict"] = values[3];
      row.json["matched_to_resolved"] = values[4];
      row.json["resolved_additional"] = values[5];
      rows.push_back(std::move(row));
    }
    // Runs inside the workspace read because the rows live only in this callback; the finished
    // reply leaves through the capture.
    auto page = finish_rows(job, rows, fetched_more,
                            [](const KeyRow& last) { return CursorPayload(Mat20Cursor{last.account_id}); });
    if (!page) return std::unexpected(std::move(page.error()));
    reply = page_json(std::move(page->first), page->second);
    return enforce_response_size(reply, MAX_RESPONSE_BYTES);
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return reply;
}

}  // namespace tovren::import_preview
