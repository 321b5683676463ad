// Contact change requests: strict reading of the four records (object and
// positional forms), the value rules, the request digest with a byte-exact
// vector, request reuse, and the reply pieces' JSON forms.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "base/json.h"
#include "base/sha256.h"
#include "domain/contact_change_replies.h"
#include "domain/contact_change_request.h"
#include "domain/contact_request_rules.h"

namespace tovren::domain::contact_change {
namespace {

using json::Json;

// A well-formed request id has 64 characters. The cases below refuse 63, 65 and one that starts
// with a capital A.
const std::string kId(64, 'a');

// Text that is not valid JSON fails the test here, so a refusal code further down comes from the
// record readers and not from the parser. The null returned after such a failure only lets the
// test run on.
Json parse(std::string_view text) {
  auto parsed = json::parse_strict(text, {1 << 20});
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : Json();
}

// action and revision are pasted in as raw JSON, so the caller supplies the quotes. That lets a
// case send the revision as the number 7, which is refused because a revision must be a string.
std::string request_text(std::string_view action, std::string_view revision = "\"7\"",
                         std::string_view id = kId) {
  return "{\"request_id\":\"" + std::string(id) + "\",\"revision\":" + std::string(revision) +
         ",\"action\":" + std::string(action) + "}";
}

// Folds success and failure into one text, so a single table can hold accepted and refused
// requests side by side.
std::string code_of(const ReadResult<ChangeRequest>& r) { return r ? "ok" : std::string(r.error()); }

TEST(ContactChangeRequest, ReadsOrRefusesChangeRequests) {
  // 128 letters of two bytes each. The name limit counts characters, not bytes: these 256 bytes
  // pass, and one more letter gives CONTACT_NAME_INVALID.
  const std::string arabic128 = [] {
    std::string s;
    for (int i = 0; i < 128; ++i) s += "\xD8\xA8";  // ب
    return s;
  }();
  // Three codes are told apart. A QuickSave whose account is missing or null gives
  // ACCOUNT_SCOPE_REQUIRED, but an account of the wrong type is an invalid request. A blank name,
  // or one with a tab or a zero width joiner, has its own code. Phones are compared as exact text,
  // so "1" and "1 " are no duplicates. A revision is a plain decimal from 0 to 2^63 - 1 without
  // sign, blank or leading zero.
  struct Case {
    std::string text;
    std::string code;
  } cases[] = {
      {request_text(R"({"kind":"RemoveAll"})"), "ok"},
      {request_text(R"({"kind":"RemoveAll","contact_id":1})"), "INVALID_CONTACT_REQUEST"},
      {request_text(R"({"contact_id":12,"name":"Samir","kind":"Rename"})"), "ok"},
      {request_text(R"({"kind":"rename","contact_id":12,"name":"Samir"})"), "INVALID_CONTACT_REQUEST"},
      {request_text(R"({"kind":"Rename","contact_id":"12","name":"Samir"})"), "INVALID_CONTACT_REQUEST"},
      {request_text(R"({"kind":"Rename","contact_id":12.0,"name":"Samir"})"), "INVALID_CONTACT_REQUEST"},
      {request_text(R"({"kind":"Rename","contact_id":-5,"name":"Samir"})"), "INVALID_CONTACT_REQUEST"},
      {request_text(R"({"kind":"Rename","contact_id":9007199254740992,"name":"Samir"})"), "INVALID_CONTACT_REQUEST"},
      {request_text(R"({"kind":"Rename","contact_id":12})"), "INVALID_CONTACT_REQUEST"},
      {request_text(R"({"kind":"Rename","contact_id":12,"name":null})"), "INVALID_CONTACT_REQUEST"},
      {request_text(R"({"kind":"QuickSave","name":"A","transaction_number":"9"})"), "ACCOUNT_SCOPE_REQUIRED"},
      {request_text(R"({"kind":"QuickSave","name":"A","transaction_number":"9","account_id":null})"),
       "ACCOUNT_SCOPE_REQUIRED"},
      {request_text(R"({"kind":"QuickSave","name":"A","transaction_number":"9","account_id":"3"})"),
       "INVALID_CONTACT_REQUEST"},
      {request_text(R"({"kind":"QuickSave","name":"A","transaction_number":"","account_id":3})"),
       "INVALID_CONTACT_REQUEST"},
      {request_text(R"({"kind":"QuickSave","name":"A","transaction_number":"9","account_id":3})"), "ok"},
      {request_text(R"({"kind":"RemovePhone","contact_id":3,"phone_ref":{"kind":1,"id":4}})"), "ok"},
      {request_text(R"({"kind":"RemovePhone","contact_id":3,"phone_ref":{"kind":2,"id":4}})"),
       "INVALID_CONTACT_REQUEST"},
      {request_text(R"({"kind":"RemovePhone","contact_id":3,"phone_ref":{"kind":"App","id":4,"x":1}})"),
       "INVALID_CONTACT_REQUEST"},
      {request_text(R"({"kind":"RemovePhone","contact_id":3,"phone_ref":{"kind":"App","id":0}})"),
       "INVALID_CONTACT_REQUEST"},
      {request_text(R"({"kind":"CreateManual","name":"A","phones":"0599123456"})"), "INVALID_CONTACT_REQUEST"},
      {request_text(R"({"kind":"CreateManual","name":"A","phones":[599123456]})"), "INVALID_CONTACT_REQUEST"},
      {request_text(R"({"kind":"CreateManual","name":"A","phones":[]})"), "INVALID_CONTACT_REQUEST"},
      {request_text(R"({"kind":"CreateManual","name":"A","phones":["1","1"]})"), "INVALID_CONTACT_REQUEST"},
      {request_text(R"({"kind":"CreateManual","name":"A","phones":["1","1 "]})"), "ok"},
      {request_text(R"({"kind":"CreateManual","name":"  ","phones":["1"]})"), "CONTACT_NAME_INVALID"},
      {request_text(R"({"kind":"CreateManual","name":"A\u200Db","phones":["1"]})"), "CONTACT_NAME_INVALID"},
      {request_text(R"({"kind":"CreateManual","name":"A\tb","phones":["1"]})"), "CONTACT_NAME_INVALID"},
      {request_text("{\"kind\":\"Rename\",\"contact_id\":1,\"name\":\"" + arabic128 + "\"}"), "ok"},
      {request_text("{\"kind\":\"Rename\",\"contact_id\":1,\"name\":\"" + arabic128 + "\xD8\xA8\"}"),
       "CONTACT_NAME_INVALID"},
      {request_text("{\"kind\":\"Rename\",\"contact_id\":1,\"name\":\"" + std::string(512, 'x') + "\"}"),
       "CONTACT_NAME_INVALID"},
      {request_text(R"({"kind":"RemoveContacts","contact_ids":[4,4]})"), "INVALID_CONTACT_REQUEST"},
      {request_text(R"({"kind":"RemoveContacts","contact_ids":[]})"), "INVALID_CONTACT_REQUEST"},
      {request_text(R"({"kind":"RemoveAll"})", "\"0\""), "ok"},
      {request_text(R"({"kind":"RemoveAll"})", "\"00\""), "INVALID_CONTACT_REQUEST"},
      {request_text(R"({"kind":"RemoveAll"})", "\"+1\""), "INVALID_CONTACT_REQUEST"},
      {request_text(R"({"kind":"RemoveAll"})", "\"-1\""), "INVALID_CONTACT_REQUEST"},
      {request_text(R"({"kind":"RemoveAll"})", "\" 1\""), "INVALID_CONTACT_REQUEST"},
      {request_text(R"({"kind":"RemoveAll"})", "\"\""), "INVALID_CONTACT_REQUEST"},
      {request_text(R"({"kind":"RemoveAll"})", "\"9223372036854775807\""), "ok"},
      {request_text(R"({"kind":"RemoveAll"})", "\"9223372036854775808\""), "INVALID_CONTACT_REQUEST"},
      {request_text(R"({"kind":"RemoveAll"})", "7"), "INVALID_CONTACT_REQUEST"},
      {request_text(R"({"kind":"RemoveAll"})", "\"7\"", std::string(63, 'a')), "INVALID_CONTACT_REQUEST"},
      {request_text(R"({"kind":"RemoveAll"})", "\"7\"", std::string(65, 'a')), "INVALID_CONTACT_REQUEST"},
      {request_text(R"({"kind":"RemoveAll"})", "\"7\"", "A" + std::string(63, 'a')), "INVALID_CONTACT_REQUEST"},
      {"[\"" + kId + R"(","7",["Rename",12,"Samir"]])", "ok"},
      {"[\"" + kId + R"(","7",["Rename",12]])", "INVALID_CONTACT_REQUEST"},
      {"[\"" + kId + R"(","7",["RemoveAll"]])", "ok"},
      {"{\"request_id\":\"" + kId + R"(","revision":"7"})", "INVALID_CONTACT_REQUEST"},
      {"null", "INVALID_CONTACT_REQUEST"},
  };
  for (const Case& c : cases) EXPECT_EQ(code_of(read_change_request(parse(c.text))), c.code) << c.text;

  // The table shows only that a request is accepted; these reads check that each positional value
  // reaches the right field.
  auto rename = read_change_request(parse("[\"" + kId + R"(","7",["Rename",12,"Samir"]])"));
  ASSERT_TRUE(rename);
  // Comparing as Action checks the kind of action and its fields at once.
  EXPECT_EQ(rename->action, Action(Rename{12, "Samir"}));
  // The two forms can be mixed: an object action holds a positional phone_ref here, where 1 is the
  // App kind and 4 the id.
  auto app = read_change_request(parse(request_text(R"({"kind":"RemovePhone","contact_id":3,"phone_ref":[1,4]})")));
  ASSERT_TRUE(app);
  EXPECT_EQ(std::get<RemovePhone>(app->action).phone_ref, (PhoneRef{PhoneRef::Kind::App, 4}));
}

TEST(ContactChangeRequest, MeasuresTheCompactTextAtTheLimit) {
  // The boundary shows on a confirmation phrase (no length rule of its own).
  const std::string head = R"({"allow_shared_keys":true,"remove_all_phrase":")";
  // The 2 leaves room for the closing quote and brace, so the text is exactly kMaxRecordBytes
  // long. It has no blanks between its members, so its compact form has the same length.
  const std::string fits = head + std::string(kMaxRecordBytes - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(fits.size(), kMaxRecordBytes);
  EXPECT_TRUE(read_confirmation(parse(fits)));
  // One more x than above makes the record a single byte too long.
  const std::string over = head + std::string(kMaxRecordBytes - head.size() - 1, 'x') + "\"}";
  EXPECT_EQ(read_confirmation(parse(over)).error(), "INVALID_CONTACT_REQUEST");
  // The phone value alone fills the whole limit, so the members around it push the record over.
  const std::string padded = "{\"request_id\":\"" + kId + "\",\"revision\":\"7\",\"action\":{\"kind\":\"CreateManual\","
                             "\"name\":\"A\",\"phones\":[\"" + std::string(kMaxRecordBytes, '1') + "\"]}}";
  EXPECT_EQ(read_change_request(parse(padded)).error(), "INVALID_CONTACT_REQUEST");
}

TEST(ContactChangeRequest, ReadsConfirmationsPagesAndValidationRequests) {
  struct Case {
    std::string text;
    std::string code;
  };
  const auto confirmation_code = [](const std::string& t) {
    auto r = read_confirmation(parse(t));
    return r ? std::string("ok") : std::string(r.error());
  };
  // allow_shared_keys must be present and a real boolean, while the phrase may be null or left
  // out. The reader does not judge the phrase's wording: the size test above passes it a run of x.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"allow_shared_keys":false,"remove_all_phrase":null})", "ok"},
           {R"({"allow_shared_keys":false})", "ok"},
           {R"({"allow_shared_keys":"false","remove_all_phrase":null})", "INVALID_CONTACT_REQUEST"},
           {R"({"remove_all_phrase":"x"})", "INVALID_CONTACT_REQUEST"},
           {R"([true,"REMOVE ALL CONTACTS 3"])", "ok"},
       }) {
    EXPECT_EQ(confirmation_code(c.text), c.code) << c.text;
  }
  const auto page_code = [](const std::string& t) {
    auto r = read_page_request(parse(t));
    return r ? std::string("ok") : std::string(r.error());
  };
  // A limit of 200 passes, while 0 and 201 do not. An offset above zero needs the revision that
  // the page belongs to, or the answer is VIEW_STALE; the first page may leave it out. A malformed
  // revision such as "03" is INVALID_PAGE here, not the contact request code.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"offset":0,"limit":200})", "ok"},
           {R"({"offset":0,"limit":0})", "INVALID_PAGE"},
           {R"({"offset":0,"limit":201})", "INVALID_PAGE"},
           {R"({"offset":0,"limit":-1})", "INVALID_PAGE"},
           {R"({"offset":0,"limit":4294967296})", "INVALID_PAGE"},
           {R"({"offset":-1,"limit":5})", "INVALID_PAGE"},
           {R"({"offset":200,"limit":5})", "VIEW_STALE"},
           {R"({"offset":200,"limit":5,"revision":"3"})", "ok"},
           {R"({"offset":10000001,"limit":5,"revision":"3"})", "INVALID_PAGE"},
           {R"({"offset":0,"limit":5,"revision":null})", "ok"},
           {R"({"offset":0,"limit":5,"revision":"03"})", "INVALID_PAGE"},
           {R"({"offset":0,"limit":5.0})", "INVALID_PAGE"},
       }) {
    EXPECT_EQ(page_code(c.text), c.code) << c.text;
  }
  const auto request_code = [](const std::string& t) {
    auto r = read_validation_request(parse(t));
    return r ? std::string("ok") : std::string(r.error());
  };
  // Arabic-Indic digits of two bytes each show that raw_value is also limited by characters: 128
  // pass, and one more ASCII digit is refused.
  std::string arabic128;
  for (int i = 0; i < 128; ++i) arabic128 += "\xD9\xA0";  // ٠
  // contact_id may be null or missing in the object form. The array form must hold all three
  // values, so leaving out the last one is refused while a written null is accepted.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"revision":"1","raw_value":"0599123456","contact_id":null})", "ok"},
           {R"({"revision":"1","raw_value":"0599123456"})", "ok"},
           {R"({"revision":"1","raw_value":"","contact_id":null})", "INVALID_CONTACT_REQUEST"},
           {"{\"revision\":\"1\",\"raw_value\":\"" + arabic128 + "\"}", "ok"},
           {"{\"revision\":\"1\",\"raw_value\":\"" + arabic128 + "1\"}", "INVALID_CONTACT_REQUEST"},
           {R"({"revision":"1","raw_value":"1","contact_id":9007199254740991})", "ok"},
           {R"({"revision":"1","raw_value":"1","contact_id":9007199254740992})", "INVALID_CONTACT_REQUEST"},
           {R"({"revision":"1","raw_value":"1","contact_id":0})", "INVALID_CONTACT_REQUEST"},
           {R"({"revision":"01","raw_value":"1"})", "INVALID_CONTACT_REQUEST"},
           {R"({"revision":"1","raw_value":"1","other":1})", "INVALID_CONTACT_REQUEST"},
           {R"(["1","0599123456",null])", "ok"},
           {R"(["1","0599123456"])", "INVALID_CONTACT_REQUEST"},
       }) {
    EXPECT_EQ(request_code(c.text), c.code) << c.text;
  }
}

// A digest that could not be made is recorded as a failure before the default one is returned, so
// two failed requests cannot pass as equal.
Sha256Digest digest_of(const ChangeRequest& request) {
  auto digest = contact_request_digest(request);
  EXPECT_TRUE(digest.has_value());
  return digest ? *digest : Sha256Digest{};
}

// An App phone is written 1 in a request and hashed as the entry kind 0x02.
TEST(ContactRequestDigest, HashesTheDocumentedBytes) {
  // The request id does not appear in the bytes below, because the digest does not cover it.
  const ChangeRequest request{kId, "7", ReplacePhone{12, PhoneRef{PhoneRef::Kind::App, 4}, "0599"}};
  std::string bytes;
  // Pieces that contain zero bytes are built with an explicit length, since a plain C string would
  // end at the first one. The prefix 0x19 is 25, the length of the tag after it.
  bytes += std::string("\x00\x00\x00\x19", 4) + "tovren.contact.request.v1";
  // The revision text "7" is hashed as a number of eight bytes, highest byte first.
  bytes += std::string("\x00\x00\x00\x00\x00\x00\x00\x07", 8);  // revision
  bytes += '\x05';                                             // ReplacePhone
  // 0x01 says that a value follows. An absent one is a lone 0x00, as for the name below.
  bytes += '\x01' + std::string("\x00\x00\x00\x00\x00\x00\x00\x0c", 8);           // contact id
  bytes += std::string("\x01\x02", 2) + std::string("\x00\x00\x00\x00\x00\x00\x00\x04", 8);  // App phone 4
  bytes += '\x00';                                                               // no name
  // The list starts with its count, and each value with its length in eight bytes. Without the
  // lengths, phones "1", "23" and "12", "3" would give the same bytes.
  bytes += std::string("\x00\x00\x00\x00\x00\x00\x00\x01", 8);                   // one phone value
  bytes += std::string("\x00\x00\x00\x00\x00\x00\x00\x04", 8) + "0599";
  bytes += std::string("\x00\x00", 2);
  EXPECT_EQ(digest_of(request), sha256(bytes));

  // The same request read from JSON must give the same digest, so the 1 sent for an App phone has
  // to become the hashed 0x02 on the way.
  auto read = read_change_request(
      parse(request_text(R"({"kind":"ReplacePhone","contact_id":12,"phone_ref":{"kind":1,"id":4},"raw_value":"0599"})")));
  ASSERT_TRUE(read);
  EXPECT_EQ(digest_of(*read), sha256(bytes));
}

TEST(ContactRequestDigest, SeparatesWhatTheRequestMeans) {
  const ChangeRequest one{kId, "3", RemoveContacts{{4, 5}}};
  ChangeRequest other_id = one;
  other_id.request_id = std::string(64, 'b');
  // The id only names the request, so two ids with the same content share a digest.
  EXPECT_EQ(digest_of(one), digest_of(other_id));
  // The order of a list counts: the same two contacts reversed are another request. The same holds
  // for the phones of CreateManual below.
  EXPECT_NE(digest_of(one), digest_of(ChangeRequest{kId, "3", RemoveContacts{{5, 4}}}));
  // Both name only contact 4, but the kind of action is hashed too, so a list of one is not the
  // single removal.
  EXPECT_NE(digest_of(ChangeRequest{kId, "3", RemoveContacts{{4}}}), digest_of(ChangeRequest{kId, "3", RemoveContact{4}}));
  EXPECT_NE(digest_of(ChangeRequest{kId, "3", CreateManual{"A", {"1", "2"}}}),
            digest_of(ChangeRequest{kId, "3", CreateManual{"A", {"2", "1"}}}));
  EXPECT_NE(digest_of(ChangeRequest{kId, "3", RemovePhone{1, {PhoneRef::Kind::App, 2}}}),
            digest_of(ChangeRequest{kId, "3", RemovePhone{1, {PhoneRef::Kind::Imported, 2}}}));
  // The id is left out of the hash but still checked: an invalid request gets an error instead of
  // a digest, with the same codes that the reader gives.
  EXPECT_EQ(contact_request_digest(ChangeRequest{"A" + std::string(63, 'a'), "3", RemoveAll{}}).error(),
            "INVALID_CONTACT_REQUEST");
  EXPECT_EQ(contact_request_digest(ChangeRequest{kId, "3", Rename{1, " "}}).error(), "CONTACT_NAME_INVALID");
}

TEST(ContactRequestRules, ChecksListSizes) {
  // The ids must be distinct, because a repeated one would be refused whatever the size. 500 is
  // the largest list that passes.
  RemoveContacts five_hundred;
  for (std::int64_t i = 1; i <= 500; ++i) five_hundred.contact_ids.push_back(i);
  EXPECT_TRUE(validate_contact_action(five_hundred));
  five_hundred.contact_ids.push_back(501);
  EXPECT_FALSE(validate_contact_action(five_hundred));
  CreateManual many{"A", {}};
  // 21 different letters, a to u, so that only the count is wrong. With the last one removed the
  // 20 pass, which also shows that this check does not ask whether a value looks like a phone
  // number.
  for (int i = 0; i < 21; ++i) many.phones.push_back(std::string(1, static_cast<char>('a' + i)));
  EXPECT_EQ(validate_contact_action(many).error(), "INVALID_CONTACT_REQUEST");
  many.phones.pop_back();
  EXPECT_TRUE(validate_contact_action(many));
}

TEST(ContactChangeRequest, TellsARequestReusedForSomethingElse) {
  const ChangeRequest held{kId, "3", CreateManual{"A", {"1"}}};
  // Sending the identical request again is a repeat, not a reuse.
  EXPECT_FALSE(is_request_reuse(held, held));
  // The new request comes first and the held one second. Under the same id a changed revision is
  // already enough, even with the same action.
  EXPECT_TRUE(is_request_reuse(ChangeRequest{kId, "4", CreateManual{"A", {"1"}}}, held));
  EXPECT_TRUE(is_request_reuse(ChangeRequest{kId, "3", CreateManual{"A", {"1", "2"}}}, held));
  // With another id nothing is reused, however much the rest differs.
  EXPECT_FALSE(is_request_reuse(ChangeRequest{std::string(64, 'b'), "4", RemoveAll{}}, held));
}

TEST(ContactChangeReplies, WriteTheirForms) {
  EXPECT_EQ(json::dump(write_action_json(RemoveAll{})), R"({"kind":"RemoveAll"})");
  // The reply writes the phone kind by name, App, where the requests above send the number 1.
  EXPECT_EQ(json::dump(write_action_json(ReplacePhone{3, {PhoneRef::Kind::App, 4}, "05"})),
            R"({"kind":"ReplacePhone","contact_id":3,"phone_ref":{"kind":"App","id":4},"raw_value":"05"})");
  // The ids are written in the order given and are not sorted.
  EXPECT_EQ(json::dump(write_action_json(RemoveContacts{{2, 1}})), R"({"kind":"RemoveContacts","contact_ids":[2,1]})");

  // A failed outcome needs only the request id. The members it has no value for are written as
  // null and not left out.
  const ContactChangeOutcome failed = failed_contact_change_outcome(kId);
  EXPECT_EQ(write_outcome_json(failed),
            R"({"state":"Failed","code":"CONTACT_CHANGE_FAILED","request_id":")" + kId +
                R"(","batch_id":null,"revision":null,"contact_id":null,"impact":null,"transaction":null,)"
                R"("failure_kind":"Persistence"})");
  Json status = Json::object();
  // Each writer adds its member to the same object, so the order of the calls is the order in the
  // text. A missing outcome becomes null and an empty phone list becomes [].
  write_outcome_member(status, std::nullopt);
  write_transaction_member(status, OutcomeTransaction{"77", 2, "Matched", std::nullopt, "Samir"});
  write_phones_member(status, {});
  EXPECT_EQ(json::dump(status),
            R"({"outcome":null,"transaction":{"transaction_number":"77","account_id":2,"status":"Matched",)"
            R"("conflict_state":null,"attributed_contact":"Samir"},"phones":[]})");
  // Counts of zero are still written, so the eight members are there even for an empty impact.
  EXPECT_EQ(json::dump(write_impact_json({})),
            R"({"contacts_affected":0,"retained_phone_references":0,"transactions_affected":0,)"
            R"("transactions_becoming_unmatched":0,"transactions_becoming_needs_review":0,)"
            R"("decisions_becoming_needs_review":0,"approved_sales_becoming_effective":0,)"
            R"("approved_sales_remaining_suppressed":0})");
  // The holder count is separate from the listed holders: two share the key but only Laila is
  // listed, which the truncated flag marks. The revision is a number here and becomes a string in
  // the JSON.
  const PhoneValidation validation{0, "0599", "Valid", "Eligible", "0599123456", 2, {{4, "Laila"}}, true};
  EXPECT_EQ(json::dump(phone_validation_json(validation)),
            R"({"revision":"0","current":true,"raw_value":"0599","state":"Valid","reason":"Eligible",)"
            R"("key":"0599123456","shared_holder_count":2,"shared_holders":[{"contact_id":4,"display_name":"Laila"}],)"
            R"("shared_holders_truncated":true})");
}

}  // namespace
}  // namespace tovren::domain::contact_change
