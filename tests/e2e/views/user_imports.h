// A user's imports through tovren-headless with its scripted file dialog:
// the file chosen, its preview waited for, every warning it asks for
// acknowledged, and the import confirmed (an account replacement agreed to).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>

#include "headless_driver.h"

namespace tovren::views_e2e {

// Chooses the file, waits for its preview and acknowledges every warning it
// asks for; answers the two handles.
inline nlohmann::ordered_json preview_file(e2e::Headless& program, const std::filesystem::path& file,
                                           std::string_view kind) {
  using J = nlohmann::ordered_json;
  program.queue_dialog(file);
  const J started = program.call("import_start", {{"kind", kind}});
  EXPECT_TRUE(started.contains("ok")) << started;
  const std::string attempt = started.contains("ok") ? started["ok"].value("attempt_handle", "") : "";
  J state;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    state = program.call("import_status", {{"attemptHandle", attempt}});
    if (!state.contains("ok") || state["ok"]["state"] == "preview" || state["ok"]["state"] == "failed") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(state["ok"]["state"], "preview") << state;
  const J handles{{"attemptHandle", attempt}, {"previewHandle", state["ok"].value("preview_handle", "")}};
  const J acks = program.call("import_ack_state", handles);
  EXPECT_TRUE(acks.contains("ok")) << acks;
  for (const J& code : acks["ok"]["required"]) {
    J ack = handles;
    ack["code"] = code;
    EXPECT_TRUE(program.call("import_acknowledge", ack).contains("ok"));
  }
  return handles;
}

// A statement imported and confirmed; answers whether it committed.
inline bool import_statement_file(e2e::Headless& program, const std::filesystem::path& file) {
  using J = nlohmann::ordered_json;
  J handles = preview_file(program, file, "transactions");
  const J confirmation = program.call("import_txn_confirmation", handles);
  EXPECT_TRUE(confirmation.contains("ok")) << confirmation;
  if (!confirmation.contains("ok")) return false;
  const J& check = confirmation["ok"]["account_check"];
  if (check["kind"] == "Replace") {
    handles["accountTransitionAck"] = {{"kind", "Replace"},
                                       {"head_activation_id", check["head_activation_id"]},
                                       {"incoming_raw_d", check["incoming_raw_d"]}};
  }
  const J committed = program.call("import_confirm", handles);
  EXPECT_TRUE(committed.contains("ok")) << committed;
  EXPECT_EQ(program.call("import_close_attempt", {{"attemptHandle", handles["attemptHandle"]}}), e2e::ok_null());
  return committed.contains("ok");
}

}  // namespace tovren::views_e2e
