// The dialog views: what each asks the shell's dialog port, how each answer
// (chosen, cancelled, not usable) comes back, and the refusal before the
// shell handle is set.
#include "app/file_dialog_adapters.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/shell_port.h"
#include "platform/shell/file_dialog_port.h"

namespace tovren::app {
namespace {

using platform::shell::DialogAnswer;
using platform::shell::DialogKind;
using platform::shell::DialogRequest;

// A dialog port that answers every dialog with one programmed answer and
// records the requests.
class FixedDialogs final : public platform::shell::FileDialogPort {
 public:
  DialogAnswer show(const DialogRequest& request) override {
    requests.push_back(request);
    return answer;
  }
  // Tests that look only at the recorded requests can keep this default, which needs no path.
  DialogAnswer answer = DialogAnswer::cancelled();
  std::vector<DialogRequest> requests;
};

// Only the dialog port does anything here. The window and event calls are stubs that ShellPort
// requires, and the dialogs member is public so that tests can program its answer and read its
// requests.
class DialogShell final : public ShellPort {
 public:
  bool request_window_close(std::string_view) override { return false; }
  bool window_exists(std::string_view) override { return true; }
  void emit_event(std::string_view, const json::Json&) override {}
  platform::shell::FileDialogPort& file_dialogs() override { return dialogs; }
  FixedDialogs dialogs;
};

class FileDialogsTest : public ::testing::Test {
 protected:
  // Runs after the members are built, so both views already hold the FileDialogs when its shell
  // arrives. EXPECT is used because ASSERT returns from the function, which a constructor does not
  // allow.
  FileDialogsTest() { EXPECT_TRUE(dialogs_->set_shell(shell_)); }

  std::shared_ptr<DialogShell> shell_ = std::make_shared<DialogShell>();
  // Must stay declared before save_ and open_, which are initialized from it in declaration order.
  std::shared_ptr<FileDialogs> dialogs_ = std::make_shared<FileDialogs>();
  ExportSaveDialog save_{dialogs_};
  ImportOpenDialogs open_{dialogs_};
};

TEST(FileDialogsNoShellTest, EveryDialogRefusesBeforeTheHandleIsSet) {
  auto dialogs = std::make_shared<FileDialogs>();
  EXPECT_FALSE(dialogs->has_shell());
  // The save view reports a failure as a bare code, while the import views below report a code, a
  // fixed message and an optional cause. The two also name the same missing shell differently.
  auto saved = ExportSaveDialog(dialogs).choose("export.xlsx");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "PERSISTENCE_UNAVAILABLE");

  ImportOpenDialogs open(dialogs);
  for (auto result : {open.choose_statement(), open.choose_contacts()}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "HOST_UNAVAILABLE");
    EXPECT_EQ(result.error().message, "The import operation could not be completed.");
    EXPECT_FALSE(result.error().cause.has_value());
  }
}

// A refused second call must leave the first shell in place: the dialog opened afterwards reaches
// shell_ and not the other one. Passing null is refused as well, so it cannot clear the handle.
TEST_F(FileDialogsTest, HandleIsSetOnlyOnce) {
  auto other = std::make_shared<DialogShell>();
  EXPECT_FALSE(dialogs_->set_shell(other));
  EXPECT_FALSE(dialogs_->set_shell(nullptr));
  (void)open_.choose_statement();
  EXPECT_EQ(shell_->dialogs.requests.size(), 1u);
  EXPECT_TRUE(other->dialogs.requests.empty());
}

TEST_F(FileDialogsTest, EachDialogAsksForItsOwnFilter) {
  (void)save_.choose("Statement 2026-01.xlsx");
  (void)open_.choose_statement();
  (void)open_.choose_contacts();
  // Requests are recorded in call order, so index 0 is the save dialog, 1 the statement dialog and
  // 2 the contacts dialog.
  const auto& asked = shell_->dialogs.requests;
  // ASSERT ends the test on a wrong count, so the indexes below stay within the vector.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].kind, DialogKind::SaveFile);
  EXPECT_EQ(asked[0].filter_name, "Excel workbook");
  EXPECT_EQ(asked[0].filter_name_arabic, "مصنف Excel");
  EXPECT_EQ(asked[0].extension, "xlsx");
  EXPECT_EQ(asked[0].suggested_name, "Statement 2026-01.xlsx");
  EXPECT_EQ(asked[1].kind, DialogKind::OpenFile);
  EXPECT_EQ(asked[1].filter_name, "Transactions");
  EXPECT_EQ(asked[1].filter_name_arabic, "ملف المعاملات");
  EXPECT_EQ(asked[1].extension, "xlsx");
  // Opening a file has no name to suggest, so the field stays empty.
  EXPECT_EQ(asked[1].suggested_name, "");
  EXPECT_EQ(asked[2].kind, DialogKind::OpenFile);
  EXPECT_EQ(asked[2].filter_name, "Contacts");
  EXPECT_EQ(asked[2].filter_name_arabic, "ملف جهات الاتصال");
  EXPECT_EQ(asked[2].extension, "vcf");
}

// Each programmed answer goes through all three dialogs. A chosen path and a cancel both succeed
// and differ only in whether a path is present. A choice with an empty path takes the same way as
// not_usable: EXPORT_FAILED from the save view, SOURCE_UNREADABLE from the import views.
TEST_F(FileDialogsTest, AnswersComeBackAsPathNothingOrTheNotUsableCode) {
  struct Case {
    DialogAnswer answer;
    bool error;
    // The path a successful call must give, with nullopt for a cancel; not read when error is
    // true.
    std::optional<std::filesystem::path> path;
  };
  const Case cases[] = {
      {DialogAnswer::chosen("/home/u/in.xlsx"), false, std::filesystem::path("/home/u/in.xlsx")},
      {DialogAnswer::cancelled(), false, std::nullopt},  // a cancel is not an error
      {DialogAnswer::not_usable(), true, std::nullopt},
      {DialogAnswer::chosen(""), true, std::nullopt},  // a choice without a path
  };
  for (const Case& c : cases) {
    // Set before the three calls, since the port gives the same answer until it is replaced.
    shell_->dialogs.answer = c.answer;
    auto saved = save_.choose("x.xlsx");
    auto statement = open_.choose_statement();
    auto contacts = open_.choose_contacts();
    if (c.error) {
      ASSERT_FALSE(saved.has_value());
      EXPECT_EQ(saved.error(), "EXPORT_FAILED");
      for (const auto& opened : {statement, contacts}) {
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().code, "SOURCE_UNREADABLE");
        EXPECT_EQ(opened.error().message, "The import operation could not be completed.");
      }
    } else {
      ASSERT_TRUE(saved.has_value() && statement.has_value() && contacts.has_value());
      // The success value is itself optional, so the cancel row compares an empty result with
      // nullopt.
      EXPECT_EQ(*saved, c.path);
      EXPECT_EQ(*statement, c.path);
      EXPECT_EQ(*contacts, c.path);
    }
  }
}

}  // namespace
}  // namespace tovren::app
