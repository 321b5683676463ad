// The asset lookup and the scripted dialog port.
#include <gtest/gtest.h>

#include <array>

#include "platform/shell/asset_table.h"
#include "platform/shell/scripted_file_dialogs.h"

namespace tovren::platform::shell {
namespace {

TEST(AssetTable, Lookup) {
  static const std::uint8_t page[] = {'<', 'p', '>'};
  static const std::uint8_t script[] = {'1'};
  const std::array<EmbeddedAsset, 2> table = {{
      {"/index.html", "text/html", page},
      {"/assets/app.js", "text/javascript", script},
  }};
  for (const char* path : {"index.html", "/index.html", "/", ""}) {
    auto asset = find_asset(table, path);
    ASSERT_TRUE(asset) << path;
    EXPECT_EQ(asset->path, "/index.html");
  }
  EXPECT_EQ(find_asset(table, "/assets/app.js")->media_type, "text/javascript");
  for (const char* path : {"/Index.html", "/assets/app.js?x", "assets/app.js", "/missing"}) {
    EXPECT_FALSE(find_asset(table, path)) << path;
  }
}

TEST(ScriptedDialogs, AnswersInOrderThenCancels) {
  ScriptedFileDialogs dialogs;
  dialogs.queue_answer(std::filesystem::path("/a.xlsx"));
  dialogs.queue_answer(std::nullopt);
  DialogRequest request{DialogKind::OpenFile, "Transactions", "xlsx", ""};
  auto first = dialogs.show(request);
  EXPECT_EQ(first.kind, DialogAnswer::Kind::Chosen);
  EXPECT_EQ(first.path, "/a.xlsx");
  EXPECT_EQ(dialogs.show(request).kind, DialogAnswer::Kind::Cancelled);
  EXPECT_EQ(dialogs.show(request).kind, DialogAnswer::Kind::Cancelled);  // nothing queued
  ASSERT_EQ(dialogs.requests().size(), 3U);
  EXPECT_EQ(dialogs.requests()[0].filter_name, "Transactions");

  // A folder answers a save dialog with its proposed name in that folder.
  dialogs.queue_answer(std::filesystem::path("/out/"));
  dialogs.queue_answer(std::filesystem::path("/out/"));
  const DialogRequest save{DialogKind::SaveFile, "Excel workbook", "xlsx", "report.xlsx"};
  EXPECT_EQ(dialogs.show(save).path, "/out/report.xlsx");
  EXPECT_EQ(dialogs.show(request).path, "/out/");
}

}  // namespace
}  // namespace tovren::platform::shell
