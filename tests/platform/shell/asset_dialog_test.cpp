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
  DialogRequest request{.kind = DialogKind::OpenFile,
                        .filter_name = "Transactions",
                        .filter_name_arabic = "ملف المعاملات",
                        .extension = "xlsx",
                        .suggested_name = ""};
  auto first = dialogs.show(request);
  EXPECT_EQ(first.kind, DialogAnswer::Kind::Chosen);
  EXPECT_EQ(first.path, "/a.xlsx");
  EXPECT_EQ(dialogs.show(request).kind, DialogAnswer::Kind::Cancelled);
  EXPECT_EQ(dialogs.show(request).kind, DialogAnswer::Kind::Cancelled);  // nothing queued
  ASSERT_EQ(dialogs.requests().size(), 3U);
  EXPECT_EQ(dialogs.requests()[0].filter_name, "Transactions");

  // Keeping the proposed name in a folder answers a save dialog with that
  // name in it (an open dialog with the folder itself); a folder given as
  // the path is answered as it is, for the command to refuse.
  dialogs.queue_suggested_name_in("/out");
  dialogs.queue_suggested_name_in("/out");
  dialogs.queue_answer(std::filesystem::path("/"));
  const DialogRequest save{.kind = DialogKind::SaveFile,
                           .filter_name = "Excel workbook",
                           .filter_name_arabic = "مصنف Excel",
                           .extension = "xlsx",
                           .suggested_name = "report.xlsx"};
  EXPECT_EQ(dialogs.show(save).path, "/out/report.xlsx");
  EXPECT_EQ(dialogs.show(request).path, "/out");
  EXPECT_EQ(dialogs.show(save).path, "/");
}

// The lines the desktop program started for the tests reads from its input.
TEST(ScriptedDialogs, AnswerLines) {
  ScriptedFileDialogs dialogs;
  EXPECT_TRUE(dialogs.queue_answer_line(R"({"dialog":"/home/u/kit.txt"})"));
  EXPECT_TRUE(dialogs.queue_answer_line("{\"dialog\":null}\r"));
  EXPECT_TRUE(dialogs.queue_answer_line(""));  // nothing queued
  EXPECT_TRUE(dialogs.queue_answer_line(R"({"dialog":{"folder":"/home/u"}})"));
  for (const char* line : {R"({"dialog":"kit.txt"})", R"({"dialog":3})", R"({"dialog":"/a","x":1})",
                           R"({"cmd":"x"})", "[]", "not json", R"({"dialog":"/a","dialog":"/b"})",
                           R"({"dialog":{"folder":"u"}})", R"({"dialog":{"folder":"/u","x":1}})", R"({"dialog":{}})"}) {
    EXPECT_FALSE(dialogs.queue_answer_line(line)) << line;
  }
  const DialogRequest request{.kind = DialogKind::SaveFile,
                              .filter_name = "Recovery kit",
                              .filter_name_arabic = "حقيبة الاسترداد",
                              .extension = "txt",
                              .suggested_name = ""};
  auto first = dialogs.show(request);
  EXPECT_EQ(first.kind, DialogAnswer::Kind::Chosen);
  EXPECT_EQ(first.path, "/home/u/kit.txt");
  EXPECT_EQ(dialogs.show(request).kind, DialogAnswer::Kind::Cancelled);  // the null line
  EXPECT_EQ(dialogs.show(request).path, "/home/u");                      // no suggested name
  EXPECT_EQ(dialogs.show(request).kind, DialogAnswer::Kind::Cancelled);  // nothing queued
}

}  // namespace
}  // namespace tovren::platform::shell
