// The two member orders of the import error body.
#include "commands/import_error_body.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tovren::commands {
namespace {

// With no cause, step, reason or finding set, those keys are left out instead of being written as
// null. Both layouts then give the same text, because code comes before message in either order.
TEST(ImportErrorBody, CodeAndMessageOnly) {
  const auto error = domain::user_message_for_code("WORKSPACE_LOCKED");
  for (auto layout : {ImportErrorLayout::FailureValue, ImportErrorLayout::StatusReply}) {
    EXPECT_EQ(json::dump(import_error_json(error, layout)),
              R"({"code":"WORKSPACE_LOCKED","message":"The workspace is not available right now."})");
  }
}

TEST(ImportErrorBody, FullBodyInBothOrders) {
  auto error = domain::user_message_for_code("STALE_PREVIEW");
  error.cause = "c";
  error.step = "read_workspace_state";
  error.reason = "r";
  error.finding = domain::ImportErrorFinding{"Warning", "file", std::nullopt, std::nullopt, 3};
  // FailureValue puts the keys in alphabetical order, inside the finding too. A finding without
  // row and column still writes both as null, unlike the absent outer fields above.
  EXPECT_EQ(json::dump(import_error_json(error, ImportErrorLayout::FailureValue)),
            R"({"cause":"c","code":"STALE_PREVIEW","finding":{"column":null,"count":3,"location":"file",)"
            R"("row":null,"severity":"Warning"},"message":"The import operation could not be completed.",)"
            R"("reason":"r","step":"read_workspace_state"})");
  error.finding = domain::ImportErrorFinding{"RecordBlocking", "cell", 7, 2, 1};
  // StatusReply leads with code and message, and the finding runs severity, location, row, column,
  // count. Cause, step and reason still hold the values set above.
  EXPECT_EQ(json::dump(import_error_json(error, ImportErrorLayout::StatusReply)),
            R"({"code":"STALE_PREVIEW","message":"The import operation could not be completed.","cause":"c",)"
            R"("step":"read_workspace_state","reason":"r","finding":{"severity":"RecordBlocking",)"
            R"("location":"cell","row":7,"column":2,"count":1}})");
}

}  // namespace
}  // namespace tovren::commands
