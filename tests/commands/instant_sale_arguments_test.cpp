// The argument checks of the instant-sale commands, in their order: the
// review commands' four arguments, the history's page and revision, and the
// operational counts' account, filter and pin (arguments that pass every
// check reach the snapshot, which a session-less ticket refuses).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "application/committed/committed_reader.h"
#include "base/json.h"
#include "commands/instant_sale.h"
#include "domain/rule_set.h"

namespace tovren::commands {
namespace {

using json::Json;

Json parsed(std::string_view text) {
  auto value = json::parse_strict(text, json::ParseLimits{1 << 16});
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : Json();
}


TEST(InstantSaleArguments, ReviewArgumentsAreCheckedInOrder) {
  const struct {
    const char* account;
    const char* transaction;
    const char* revision;
    const char* request_id;
    const char* code;  // "" when accepted
  } cases[] = {
      {"5", "7", R"("12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", ""},
      {"5", "9007199254740991", R"("0")", R"("0123456789abcdef0123456789abcdef")", ""},
      {R"("5")", "7", R"("12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "ACCOUNT_SCOPE_REQUIRED"},
      {"null", "7", R"("12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "ACCOUNT_SCOPE_REQUIRED"},
      {"0", "7", R"("12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "ACCOUNT_SCOPE_REQUIRED"},
      {"-7", "7", R"("12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "ACCOUNT_SCOPE_REQUIRED"},
      {"7.5", "7", R"("12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "ACCOUNT_SCOPE_REQUIRED"},
      {"5.0", "7", R"("12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "ACCOUNT_SCOPE_REQUIRED"},
      {"1e3", "7", R"("12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "ACCOUNT_SCOPE_REQUIRED"},
      {"9007199254740992", "7", R"("12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "ACCOUNT_SCOPE_REQUIRED"},
      {"true", "null", "12", "null", "ACCOUNT_SCOPE_REQUIRED"},  // wrong everywhere
      {"5", "null", "null", "null", "INVALID_FILTER"},
      {"5", R"("7")", R"("12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "INVALID_FILTER"},
      {"5", "7.0", R"("12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "INVALID_FILTER"},
      {"5", "9007199254740992", R"("12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "INVALID_FILTER"},
      {"5", "0", R"("12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "INVALID_FILTER"},
      {"5", "-3", R"("12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "INVALID_FILTER"},
      {"5", "7", "12", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "INVALID_FILTER"},
      {"5", "7", R"("012")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "INVALID_FILTER"},
      {"5", "7", R"("+12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "INVALID_FILTER"},
      {"5", "7", R"("-1")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "INVALID_FILTER"},
      {"5", "7", R"("12 ")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "INVALID_FILTER"},
      {"5", "7", R"("")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "INVALID_FILTER"},
      {"5", "7", R"("9223372036854775808")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "INVALID_FILTER"},
      {"5", "7", R"("12")", R"("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")", "INVALID_FILTER"},
      {"5", "7", R"("12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "INVALID_FILTER"},
      {"5", "7", R"("12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "INVALID_FILTER"},
      {"5", "7", R"("12")", "null", "INVALID_FILTER"},
  };
  for (const auto& c : cases) {
    const std::string label = std::string(c.account) + " " + c.transaction + " " + c.revision + " " + c.request_id;
    const auto request = parse_review_arguments(parsed(c.account), parsed(c.transaction), parsed(c.revision),
                                                parsed(c.request_id), domain::ReviewAction::Revoke);
    if (*c.code == '\0') {
      ASSERT_TRUE(request) << label << ": " << request.error().code;
      EXPECT_EQ(request->action, domain::ReviewAction::Revoke);
      EXPECT_EQ(request->account_id, 5);
    } else {
      ASSERT_FALSE(request) << label;
      EXPECT_EQ(request.error(), domain::view_error(c.code)) << label;
    }
  }
}

TEST(InstantSaleArguments, HistoryArgumentsAreCheckedInOrder) {
  const struct {
    const char* account;
    const char* transaction;
    const char* page;
    const char* revision;  // nullptr: absent
    const char* code;
  } cases[] = {
      {"5", "7", R"({"offset":0,"limit":20})", nullptr, ""},
      {"5", "7", R"({"limit":100,"offset":0})", R"("0")", ""},
      {"5", "7", "[0,20]", "null", ""},
      {"5", "7", "[1000000000000000,1]", R"("4")", ""},
      {"0", "7", "[0,20]", nullptr, "ACCOUNT_SCOPE_REQUIRED"},
      {"-1", "7", "[0,20]", nullptr, "ACCOUNT_SCOPE_REQUIRED"},
      {"9007199254740992", "7", "[0,20]", nullptr, "ACCOUNT_SCOPE_REQUIRED"},
      {"5.0", "7", "[0,20]", nullptr, "ACCOUNT_SCOPE_REQUIRED"},
      {R"("5")", "7", "[0,20]", nullptr, "ACCOUNT_SCOPE_REQUIRED"},
      {"5", R"("5")", "[0,20]", nullptr, "INVALID_FILTER"},
      {"5", "null", "[0,20]", nullptr, "INVALID_FILTER"},
      {"5", "7", "null", nullptr, "INVALID_PAGE"},
      {"5", "7", R"({"offset":0,"limit":20,"revision":"4"})", nullptr, "INVALID_PAGE"},
      {"5", "7", R"({"offset":0})", nullptr, "INVALID_PAGE"},
      {"5", "7", R"({"offset":0.0,"limit":20})", nullptr, "INVALID_PAGE"},
      {"5", "7", "[0]", nullptr, "INVALID_PAGE"},
      {"5", "7", "[0,20,1]", nullptr, "INVALID_PAGE"},
      {"5", "7", "[0,4294967296]", nullptr, "INVALID_PAGE"},
      {"5", "7", "[0,101]", nullptr, "INVALID_PAGE"},
      {"5", "7", "[0,0]", nullptr, "INVALID_PAGE"},
      {"5", "7", "[-1,20]", nullptr, "INVALID_PAGE"},
      {"5", "7", "[0,20]", "4", "INVALID_PAGE"},
      {"5", "7", "[0,20]", R"("04")", "INVALID_PAGE"},
      {"5", "7", "[0,20]", R"("+4")", "INVALID_PAGE"},
      {"5", "7", "[0,20]", R"("-4")", "INVALID_PAGE"},
      {"5", "7", "[0,20]", R"("")", "INVALID_PAGE"},
      {"5", "0", "[0]", nullptr, "INVALID_PAGE"},      // the page before the transaction's range
      {"5", "0", "[0,0]", nullptr, "INVALID_FILTER"},  // the range before the limit
      {"5", "-7", "[0,20]", nullptr, "INVALID_FILTER"},
  };
  for (const auto& c : cases) {
    const std::string label = std::string(c.account) + " " + c.transaction + " " + c.page + " " +
                              (c.revision ? c.revision : "-");
    const std::optional<Json> revision = c.revision ? std::optional<Json>(parsed(c.revision)) : std::nullopt;
    const auto request = parse_history_arguments(parsed(c.account), parsed(c.transaction), parsed(c.page), revision);
    if (*c.code == '\0') {
      ASSERT_TRUE(request) << label << ": " << request.error().code;
      EXPECT_EQ(request->account_id, 5);
      EXPECT_EQ(request->transaction_id, 7);
    } else {
      ASSERT_FALSE(request) << label;
      EXPECT_EQ(request.error(), domain::view_error(c.code)) << label;
    }
  }
}

TEST(InstantSaleArguments, CountsArgumentsAreCheckedBeforeTheSnapshot) {
  const committed_services::CommittedReader reader(std::make_shared<app::WorkspaceAccessGate>(),
                                                   domain::shared_built_in_rule_set());
  const app::SessionTicket no_session{};
  const struct {
    const char* account;
    const char* filter;
    const char* pin;
    const char* code;  // the snapshot's refusal when every check passed
  } cases[] = {
      {"5", R"({"accounts":[5]})", "null", "WORKSPACE_LOCKED"},
      {"5", R"({"accounts":[5]})", "{}", "WORKSPACE_LOCKED"},
      {"5", R"({"accounts":[5]})", R"({"revision":null})", "WORKSPACE_LOCKED"},
      {"5", R"({"accounts":[5]})", "[null]", "WORKSPACE_LOCKED"},
      {"5", R"({"accounts":[5]})", R"(["12"])", "WORKSPACE_LOCKED"},
      {"5", R"({"accounts":[6]})", "null", "WORKSPACE_LOCKED"},  // the mismatch is found in the snapshot
      {"0", R"({"accounts":[5]})", "null", "ACCOUNT_SCOPE_REQUIRED"},
      {"-3", R"({"accounts":[5]})", "null", "ACCOUNT_SCOPE_REQUIRED"},
      {"9007199254740992", R"({"accounts":[5]})", "null", "ACCOUNT_SCOPE_REQUIRED"},
      {R"("5")", R"({"accounts":[5]})", "null", "ACCOUNT_SCOPE_REQUIRED"},
      {"5", R"({"accounts":[]})", "null", "ACCOUNT_SCOPE_REQUIRED"},
      {"5", R"({"accounts":[5,6]})", "null", "ACCOUNT_SCOPE_REQUIRED"},
      {"5", R"({"accounts":["5"]})", "null", "ACCOUNT_SCOPE_REQUIRED"},
      {"5", R"({"accounts":[5.0]})", "null", "ACCOUNT_SCOPE_REQUIRED"},
      {"5", "{}", "null", "ACCOUNT_SCOPE_REQUIRED"},
      {"5", "null", "null", "ACCOUNT_SCOPE_REQUIRED"},
      {"5", R"({"accounts":[5],"section":"Elsewhere"})", "null", "INVALID_FILTER"},
      {"5", R"({"accounts":[5]})", R"({"revision":12})", "INVALID_PAGE"},
      {"5", R"({"accounts":[5]})", R"({"rev":"12"})", "INVALID_PAGE"},
      {"5", R"({"accounts":[5]})", R"(["12","13"])", "INVALID_PAGE"},
      {"5", R"({"accounts":[5]})", "[]", "INVALID_PAGE"},
      {"5", R"({"accounts":[5]})", R"("12")", "INVALID_PAGE"},
      {"5", R"({"accounts":[5]})", R"({"revision":"012"})", "INVALID_PAGE"},
      {"5", R"({"accounts":[5]})", R"({"revision":"+12"})", "INVALID_PAGE"},
      {"5", R"({"accounts":[5]})", R"({"revision":"-1"})", "INVALID_PAGE"},
  };
  for (const auto& c : cases) {
    const std::string label = std::string(c.account) + " " + c.filter + " " + c.pin;
    const auto reply = run_operational_counts(reader, no_session, parsed(c.account), parsed(c.filter), parsed(c.pin));
    ASSERT_FALSE(reply) << label;
    EXPECT_EQ(reply.error().code, c.code) << label;
  }
  Json long_pin = Json::object();
  long_pin["revision"] = std::string(4096, '1');
  EXPECT_EQ(run_operational_counts(reader, no_session, Json(5), parsed(R"({"accounts":[5]})"), long_pin).error().code,
            "INVALID_PAGE");
}

}  // namespace
}  // namespace tovren::commands
