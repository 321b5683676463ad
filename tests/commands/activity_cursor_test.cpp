// The activity filter's JSON form with its normal form, and the cursor that
// carries a filter and a key: what is refused, and that a cursor works only
// with the filter it was made for.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/activity.h"
#include "commands/activity_cursor.h"

namespace tovren::commands {
namespace {

using domain::ActivityFilter;
using domain::ActivityKind;
using J = json::Json;

const std::string kStamp = "2024-03-01T12:30:00.250+02:00";

// A filter with scope alone. The members left out, kinds, period and subject, read to the values
// of a default ActivityFilter.
J all_scope() { return J{{"scope", {{"kind", "All"}}}}; }

// Folds a read into one string, "ok" or the error's code, so that one table can hold accepted and
// refused filters side by side.
std::string code_of(const J& filter) {
  auto read = read_activity_filter(filter);
  return read ? "ok" : read.error().code;
}

// Two lower-case digits per byte, high half first: '{' is 0x7b and becomes "7b". The tests use it
// to put hand-written text, including text the encoder would not write, into the form the decoder
// takes.
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // The cast comes before the shift because char may be signed: byte 0xc3 would otherwise be
    // negative and index outside the digits. As unsigned it gives 12 and 3, so "c3".
    out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(c) & 15]);
  }
  return out;
}

TEST(ActivityFilterForm, ReadsToItsNormalForm) {
  auto plain = read_activity_filter(all_scope());
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, ActivityFilter{});
  // The kinds come in the opposite order to the one expected below, so the reader must put them in
  // its own order. A period whose two ends are both null counts as no period at all, and a null
  // subject is accepted like a missing one.
  auto sorted = read_activity_filter(
      {{"scope", {{"kind", "Account"}, {"account_id", 5}}}, {"kinds", {"ExportSaved", "ImportCommitted"}},
       {"period", {{"from", nullptr}, {"to", nullptr}}}, {"subject", nullptr}});
  ASSERT_TRUE(sorted.has_value());
  EXPECT_EQ(sorted->kinds, (std::vector<ActivityKind>{ActivityKind::ImportCommitted, ActivityKind::ExportSaved}));
  EXPECT_EQ(sorted->period, std::nullopt);
  EXPECT_EQ(std::get<domain::ActivityScopeAccount>(sorted->scope).account_id, 5);
  // A Workspace scope tolerates an unknown member, whereas the table below shows the Account scope
  // refusing one. A period with one end is kept, and the missing end reads as nullopt.
  auto contact = read_activity_filter({{"scope", {{"kind", "Workspace"}, {"extra", 1}}},
                                       {"subject", {{"kind", "Contact"}, {"contact_id", 3}}},
                                       {"period", {{"to", kStamp}}}});
  ASSERT_TRUE(contact.has_value());
  EXPECT_EQ(contact->period->to, kStamp);
  EXPECT_EQ(contact->period->from, std::nullopt);
}

TEST(ActivityFilterForm, RefusesWhatTheFormDoesNotAllow) {
  // Shared by the subject cases: a Transaction subject is accepted here under the Account scope
  // with the same account_id, and refused under the All scope or under account 5 when it names
  // account 6.
  const J account5 = {{"kind", "Account"}, {"account_id", 5}};
  // Most rows change one thing in a filter that would otherwise read. Account ids run from 1 to
  // 9007199254740991 (2^53 - 1) and must be integers, so 5.0 is refused though its value is whole.
  // A stamp is checked for its shape, not against the calendar: month 13 passes, while a space for
  // the T, or a Z where the offset's sign belongs, does not.
  const std::vector<std::pair<J, std::string>> cases = {
      {J::object(), "INVALID_FILTER"},
      {J::array({J{{"kind", "All"}}}), "INVALID_FILTER"},
      {{{"scope", {{"kind", "All"}}}, {"extra", 1}}, "INVALID_FILTER"},
      {{{"scope", {{"kind", "Everything"}}}}, "INVALID_FILTER"},
      {{{"scope", {{"kind", "Account"}, {"account_id", 5}, {"extra", 1}}}}, "INVALID_FILTER"},
      {{{"scope", {{"kind", "Account"}, {"account_id", 0}}}}, "INVALID_FILTER"},
      {{{"scope", {{"kind", "Account"}, {"account_id", -1}}}}, "INVALID_FILTER"},
      {{{"scope", {{"kind", "Account"}, {"account_id", 9007199254740992LL}}}}, "INVALID_FILTER"},
      {{{"scope", {{"kind", "Account"}, {"account_id", 9007199254740991LL}}}}, "ok"},
      {{{"scope", {{"kind", "Account"}, {"account_id", 5.0}}}}, "INVALID_FILTER"},
      {{{"scope", {{"kind", "All"}}}, {"kinds", {"ImportCommitted", "ImportCommitted"}}}, "INVALID_FILTER"},
      {{{"scope", {{"kind", "All"}}}, {"kinds", "ImportCommitted"}}, "INVALID_FILTER"},
      {{{"scope", {{"kind", "All"}}}, {"kinds", nullptr}}, "INVALID_FILTER"},
      {{{"scope", {{"kind", "All"}}}, {"kinds", {1}}}, "INVALID_FILTER"},
      {{{"scope", {{"kind", "All"}}}, {"kinds", {"importCommitted"}}}, "INVALID_FILTER"},
      {{{"scope", {{"kind", "All"}}}, {"period", {{"from", kStamp.substr(0, 28)}}}}, "INVALID_FILTER"},
      {{{"scope", {{"kind", "All"}}}, {"period", {{"from", kStamp + "0"}}}}, "INVALID_FILTER"},
      {{{"scope", {{"kind", "All"}}}, {"period", {{"from", "2024-03-01T12:30:00.250Z00:00"}}}}, "INVALID_FILTER"},
      {{{"scope", {{"kind", "All"}}}, {"period", {{"from", "2024-03-01 12:30:00.250+02:00"}}}}, "INVALID_FILTER"},
      {{{"scope", {{"kind", "All"}}}, {"period", {{"from", "2024-13-01T12:30:00.250+02:00"}}}}, "ok"},
      {{{"scope", {{"kind", "All"}}}, {"period", {{"from", kStamp}, {"until", kStamp}}}}, "INVALID_FILTER"},
      {{{"scope", {{"kind", "All"}}}, {"subject", {{"kind", "Transaction"}, {"account_id", 5}, {"transaction_id", 1}}}},
       "INVALID_FILTER"},
      {{{"scope", account5}, {"subject", {{"kind", "Transaction"}, {"account_id", 6}, {"transaction_id", 1}}}},
       "INVALID_FILTER"},
      {{{"scope", account5}, {"subject", {{"kind", "Transaction"}, {"account_id", 5}, {"transaction_id", 1}}}}, "ok"},
      {{{"scope", account5}, {"subject", {{"kind", "Transaction"}, {"account_id", 5}, {"transaction_id", 0}}}},
       "INVALID_FILTER"},
      {{{"scope", account5}, {"subject", {{"kind", "Contact"}, {"contact_id", 2}, {"x", 1}}}}, "INVALID_FILTER"},
      {{{"scope", {{"kind", "Workspace"}}}, {"subject", {{"kind", "Contact"}, {"contact_id", 2}}}}, "ok"},
  };
  // The filter's text is printed on a mismatch, since the rows have no names and many expect the
  // same code.
  for (const auto& [filter, code] : cases) EXPECT_EQ(code_of(filter), code) << filter.dump();

  // The compact text's length: 4096 bytes pass, 4097 do not, whatever else.
  J sized = all_scope();
  // The length of the text around an empty pad. Each 'x' needs no escape and adds exactly one
  // byte, so a pad of 4096 - base characters lands on the limit. The pad can sit inside the scope
  // because the All scope tolerates an unknown member; length is then the one reason left to
  // refuse.
  const std::size_t base = json::dump(J{{"scope", {{"kind", "All"}, {"pad", ""}}}}).size();
  sized["scope"]["pad"] = std::string(4096 - base, 'x');
  // Checks the arithmetic itself; without it, an "ok" below could come from a text shorter than
  // the limit.
  EXPECT_EQ(json::dump(sized).size(), 4096u);
  EXPECT_EQ(code_of(sized), "ok");
  sized["scope"]["pad"] = std::string(4097 - base, 'x');
  EXPECT_EQ(code_of(sized), "INVALID_FILTER");
}

TEST(ActivityCursorCodec, ComesBackOnlyWithItsFilter) {
  auto first = read_activity_filter({{"scope", {{"kind", "Account"}, {"account_id", 5}}},
                                     {"kinds", {"ExportSaved", "ImportCommitted"}}});
  // The same filter as the first in other words: kinds swapped, and a period with nothing in it.
  // Both must reach one normal form, which is what a cursor is compared by.
  auto reordered = read_activity_filter({{"scope", {{"kind", "Account"}, {"account_id", 5}}},
                                         {"kinds", {"ImportCommitted", "ExportSaved"}},
                                         {"period", {{"from", nullptr}}}});
  ASSERT_TRUE(first && reordered);
  // The source id is given as an explicit 64-bit integer because the key also takes a text id, as
  // padded_row does. It is written out with the type "Integer".
  const domain::ActivityKey key{1709289000250, 4, std::int64_t{7}};
  auto cursor = encode_activity_cursor(*first, key);
  ASSERT_TRUE(cursor.has_value());
  // Equal text, not merely equal meaning: the cursor is built from the normal form, so how the
  // caller worded the filter leaves no trace in it.
  EXPECT_EQ(*cursor, *encode_activity_cursor(*reordered, key));
  auto back = decode_activity_cursor(*cursor, *reordered);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->last, key);
  EXPECT_TRUE(decode_activity_cursor(*cursor, *reordered).has_value());  // reusable
  // Upper-case digits read the same.
  std::string upper = *cursor;
  // toupper is defined for unsigned char values and EOF, hence the cast before the call.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(decode_activity_cursor(upper, *first).has_value());
  // Differs from the first filter in the account id alone, 6 for 5, so the refusal comes from the
  // comparison of filters and not from the cursor's form.
  auto other = read_activity_filter({{"scope", {{"kind", "Account"}, {"account_id", 6}}},
                                     {"kinds", {"ExportSaved", "ImportCommitted"}}});
  EXPECT_EQ(decode_activity_cursor(*cursor, *other).error().code, "ACTIVITY_CURSOR_INVALID");
  // The written text, member by member.
  std::string text;
  // Undoes the hex by hand, two digits at a time in base 16, so the text is checked without the
  // decoder: "7b" gives 123, which is '{'.
  for (std::size_t i = 0; i < cursor->size(); i += 2) text.push_back(static_cast<char>(std::stoi(cursor->substr(i, 2), nullptr, 16)));
  EXPECT_EQ(text,
            "{\"version\":1,\"filter\":{\"scope\":{\"kind\":\"Account\",\"account_id\":5},\"kinds\":[\"ImportCommitted\","
            "\"ExportSaved\"],\"period\":null,\"subject\":null},\"last\":{\"instant_ms\":1709289000250,\"rank\":4,"
            "\"source_id\":{\"type\":\"Integer\",\"value\":7}}}");
}

TEST(ActivityCursorCodec, RefusesEveryMalformedCursor) {
  const ActivityFilter all;
  // The normal form of the default filter, with every member present. The cursors below carry it
  // as text, so a change to the normal form has to be made here too.
  const std::string filter = "{\"scope\":{\"kind\":\"All\"},\"kinds\":[],\"period\":null,\"subject\":null}";
  // Splices raw JSON pieces together, which lets a case hold a wrong version, an extra member
  // through tail, or a last that the encoder would not produce.
  const auto cursor_text = [&](std::string version, std::string last, std::string tail = "") {
    return "{\"version\":" + version + ",\"filter\":" + filter + ",\"last\":" + last + tail + "}";
  };
  // The value goes in unquoted, so the caller decides its JSON type: 3 is a number, and a text id
  // must bring its own quotes.
  const auto key = [](std::string rank, std::string type, std::string value, std::string extra = "") {
    return "{\"instant_ms\":5,\"rank\":" + rank + ",\"source_id\":{\"type\":\"" + type + "\",\"value\":" + value +
           "}" + extra + "}";
  };
  const std::string good = cursor_text("1", key("1", "Integer", "3"));
  // The base cursor must be accepted first; otherwise the refusals below could all come from a
  // mistake in the helpers.
  ASSERT_TRUE(decode_activity_cursor(hex(good), all).has_value());
  // Whitespace around the JSON text is accepted, while the list below shows that any other
  // trailing character, such as "x", is not.
  ASSERT_TRUE(decode_activity_cursor(hex(" \n" + good + "\t"), all).has_value());
  // Rank decides the id's type: 9 takes Text and refuses Integer, and 1 does the reverse. A text
  // of 32 characters passes; 33 characters or none are refused below.
  ASSERT_TRUE(decode_activity_cursor(hex(cursor_text("1", key("9", "Text", "\"" + std::string(32, 'a') + "\""))), all)
                  .has_value());
  // The tolerance of the All scope for an unknown member holds inside a cursor as well. The same
  // member one level up, beside the scope, is refused below.
  const std::string scope_extra =
      "{\"version\":1,\"filter\":{\"scope\":{\"kind\":\"All\",\"x\":1},\"kinds\":[],\"period\":null,\"subject\":null},"
      "\"last\":" + key("1", "Integer", "3") + "}";
  EXPECT_TRUE(decode_activity_cursor(hex(scope_extra), all).has_value());

  // The first entries break the hex layer while keeping the rest plausible: an odd digit count,
  // two non-ASCII bytes that keep the length even, and "zz" in place of one byte. The later ones
  // are valid hex around wrong JSON. Note the period with two null ends: a filter from the caller
  // may say that, but a cursor must hold the normal form, where it is null.
  const std::vector<std::string> refused = {
      "",
      hex(good).substr(1),
      hex(good) + "\xc3\xa9",
      hex(good).substr(0, 4) + "zz" + hex(good).substr(6),
      std::string(32'770, '0'),
      hex(good + "x"),
      hex(cursor_text("2", key("1", "Integer", "3"))),
      hex(cursor_text("1", key("0", "Integer", "3"))),
      hex(cursor_text("1", key("12", "Integer", "3"))),
      hex(cursor_text("1", key("9", "Integer", "3"))),
      hex(cursor_text("1", key("1", "Text", "\"3\""))),
      hex(cursor_text("1", key("10", "Text", "\"" + std::string(33, 'a') + "\""))),
      hex(cursor_text("1", key("10", "Text", "\"\""))),
      hex(cursor_text("1", key("1", "Integer", "0"))),
      hex(cursor_text("1", key("1", "Integer", "3"), ",\"extra\":1")),
      hex(cursor_text("1", key("1", "Integer", "3", ",\"extra\":1"))),
      hex(cursor_text("1", "{\"instant_ms\":5,\"rank\":1,\"source_id\":{\"type\":\"Integer\",\"value\":3,\"x\":1}}")),
      hex("{\"version\":1,\"version\":1,\"filter\":" + filter + ",\"last\":" + key("1", "Integer", "3") + "}"),
      hex("{\"version\":1,\"filter\":{\"scope\":{\"kind\":\"All\"},\"kinds\":[],\"period\":{\"from\":null,\"to\":null},"
          "\"subject\":null},\"last\":" + key("1", "Integer", "3") + "}"),
      hex("{\"version\":1,\"filter\":{\"scope\":{\"kind\":\"All\"},\"kinds\":[],\"period\":null,\"subject\":null,"
          "\"x\":1},\"last\":" + key("1", "Integer", "3") + "}"),
      hex("{\"version\":1,\"filter\":" + filter + "}"),
  };
  for (const std::string& text : refused) {
    auto decoded = decode_activity_cursor(text, all);
    // Stops at the first accepted text, because reading error() below needs a failure. The message
    // is cut to 80 characters since one entry has 32,770.
    ASSERT_FALSE(decoded.has_value()) << text.substr(0, 80);
    EXPECT_EQ(decoded.error().code, "ACTIVITY_CURSOR_INVALID");
  }
}

// A feed row of an ignored number whose key carries `padding` bytes (the
// page writer does not look at what the row says).
committed::ActivityRow padded_row(std::int64_t instant, std::size_t padding) {
  committed::ActivityRow row;
  // Rank 10 goes with a text id, here the number itself. The position is what the cursor is made
  // from and is not part of the encoded record, so rows with different instants still have equal
  // lengths.
  row.position = {instant, 10, std::string("0544444444")};
  // Each 'x' adds one byte to the encoded record, which lets the budget test set a row's length to
  // the byte.
  row.record.key = "InstantSaleNumberIgnored:0544444444" + std::string(padding, 'x');
  row.record.kind = ActivityKind::InstantSaleNumberIgnored;
  row.record.occurred_at = kStamp;
  row.record.attribution = "Workspace";
  row.record.detail = {ActivityKind::InstantSaleNumberIgnored, J{{"kind", "InstantSaleNumberIgnored"}}};
  return row;
}

TEST(ActivityPageWriter, EndsAtTheLimitOrTheRowBudgetWithACursor) {
  const ActivityFilter all;
  // The encoded length of a row without padding, measured rather than written down, so the budget
  // figures below follow the record's form when it changes.
  const std::size_t row_length = json::dump(committed::encode_activity_record(padded_row(1, 0).record)).size();
  // A failed reply gives 9999, a count no case expects, so the comparison fails instead of reading
  // a value that is not there.
  const auto rows_of = [](const ViewReply& reply) { return reply ? (*reply)["rows"].size() : 9999; };
  // limit + 1 rows: limit placed and a cursor after the last; exactly limit
  // rows: all of them and no cursor.
  const std::vector<committed::ActivityRow> three = {padded_row(3, 0), padded_row(2, 0), padded_row(1, 0)};
  auto limited = write_activity_page(three, 2, all, std::nullopt);
  ASSERT_EQ(rows_of(limited), 2u);
  auto cursor = decode_activity_cursor((*limited)["next_cursor"].get<std::string>(), all);
  ASSERT_TRUE(cursor.has_value());
  // The cursor names the last row placed (instant 2), not the first one left out (instant 1).
  EXPECT_EQ(cursor->last.instant_ms, 2);
  auto whole = write_activity_page(three, 3, all, "2024-03-01T09:30:00Z");
  ASSERT_EQ(rows_of(whole), 3u);
  EXPECT_EQ((*whole)["next_cursor"], nullptr);
  EXPECT_EQ((*whole)["rename_export_recording_started_at"], "2024-03-01T09:30:00Z");
  // No rows is a successful empty page, not an error.
  EXPECT_EQ(rows_of(write_activity_page({}, 20, all, std::nullopt)), 0u);

  // Two rows that fill the budget exactly fit; one byte more ends the page
  // before the second row, with a cursor, though the limit is not reached.
  const std::size_t half = (kMaxViewRowsBytes - 2) / 2 - 1 - row_length;
  const std::size_t odd = (kMaxViewRowsBytes - 2) % 2;
  auto exact = write_activity_page({padded_row(2, half + odd), padded_row(1, half)}, 20, all, std::nullopt);
  ASSERT_EQ(rows_of(exact), 2u);
  EXPECT_EQ((*exact)["next_cursor"], nullptr);
  auto over = write_activity_page({padded_row(2, half + odd + 1), padded_row(1, half)}, 20, all, std::nullopt);
  ASSERT_EQ(rows_of(over), 1u);
  EXPECT_EQ(decode_activity_cursor((*over)["next_cursor"].get<std::string>(), all)->last.instant_ms, 2);
  // A first row that exceeds the budget by itself is an error; an empty page would have no last
  // row to make a cursor from.
  auto alone = write_activity_page({padded_row(1, kMaxViewRowsBytes)}, 20, all, std::nullopt);
  ASSERT_FALSE(alone.has_value());
  EXPECT_EQ(alone.error().code, "RESPONSE_TOO_LARGE");
}

}  // namespace
}  // namespace tovren::commands
