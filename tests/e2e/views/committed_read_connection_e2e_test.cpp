// The committed reads keep their snapshot's connection from one read to the
// next; through tovren-headless every read still shows the workspace as it
// is at that moment: after an import, after a read refused (a stale
// revision), for reads sent all at once, behind a lock sent right after
// reads, after a lock and unlock, after a password change that rotates the
// data key, and after a backup restored over the open workspace.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "headless_driver.h"
#include "imported_workspace.h"
#include "user_imports.h"

namespace tovren::views_e2e {
namespace committed_read_connection_e2e {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;

class CommittedReadConnectionEndToEnd : public CreatedWorkspaceEndToEnd {
 protected:
  void import_contacts(const std::string& name, const std::vector<tovren::testing::ContactCard>& cards) {
    const fs::path file = write_file(name, tovren::testing::contact_file_text(cards));
    ASSERT_TRUE(import_contacts_file(*program_, file));
  }

  static J page_args(std::optional<std::string> revision = std::nullopt) {
    J p{{"offset", 0}, {"limit", 50}};
    if (revision) p["revision"] = *revision;
    return {{"filter", J::object()}, {"page", p}};
  }
  J page() { return call("committed_contacts_page", page_args()); }

  // The names of a page reply, in order.
  static std::vector<std::string> names(const J& reply) {
    std::vector<std::string> out;
    EXPECT_TRUE(reply.contains("ok")) << reply;
    if (reply.contains("ok")) {
      for (const J& row : reply["ok"]["rows"]) out.push_back(row["display_name"]);
    }
    return out;
  }
};

using Names = std::vector<std::string>;

TEST_F(CommittedReadConnectionEndToEnd, EveryReadShowsTheWorkspaceAsItIsNow) {
  import_contacts("first.vcf", {{"Amal", {"0521111111"}}, {"Basel", {"0522222222"}}});
  const J two = page();
  EXPECT_EQ(names(two), (Names{"Amal", "Basel"}));

  // A backup of this state, restored at the end.
  const fs::path package = dir_ / "two contacts.tovrenbak";
  program_->queue_dialog(package);
  const J created = call("backup_create");
  ASSERT_TRUE(created.contains("ok")) << created;

  // The read after a write shows it.
  import_contacts("second.vcf", {{"Carmen", {"0523333333"}}});
  const J three = page();
  EXPECT_EQ(names(three), (Names{"Amal", "Basel", "Carmen"}));
  EXPECT_NE(three["ok"]["revision"], two["ok"]["revision"]);

  // A refused read leaves the next one whole; reads sent all at once each
  // answer what one read alone answers.
  EXPECT_EQ(call("committed_contacts_page", page_args(two["ok"]["revision"].get<std::string>()))["error"]["code"],
            "VIEW_STALE");
  EXPECT_EQ(page(), three);
  std::vector<int> sent;
  for (int i = 0; i < 8; ++i) {
    sent.push_back(program_->send("committed_contacts_page", page_args()));
    sent.push_back(program_->send("committed_contacts_page",
                                  {{"filter", {{"query", "Carmen"}}}, {"page", {{"offset", 0}, {"limit", 50}}}}));
  }
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const J reply = program_->wait(sent[i]);
    if (i % 2 == 0) {
      EXPECT_EQ(reply, three) << i;
    } else {
      EXPECT_EQ(names(reply), (Names{"Carmen"})) << i;
    }
  }

  // A lock sent right behind reads waits for them or refuses them as
  // before: each read answers the whole page or the session's code.
  // Locked, nothing is read; unlocked, the same workspace is.
  sent.clear();
  for (int i = 0; i < 6; ++i) sent.push_back(program_->send("committed_contacts_page", page_args()));
  const int lock = program_->send("security_lock");
  for (const int id : sent) {
    const J reply = program_->wait(id);
    if (reply.contains("ok")) {
      EXPECT_EQ(reply, three);
    } else {
      EXPECT_TRUE(reply["error"]["code"] == "WORKSPACE_LOCKED" || reply["error"]["code"] == "APP_CLOSING" ||
                  reply["error"]["code"] == "WORKSPACE_BUSY")
          << reply;
    }
  }
  ASSERT_EQ(program_->wait(lock), e2e::ok_null());
  EXPECT_EQ(page()["error"]["code"], "WORKSPACE_LOCKED");
  ASSERT_EQ(call("security_unlock", {{"password", kCreatedPassword}}), e2e::ok_null());
  EXPECT_EQ(names(page()), (Names{"Amal", "Basel", "Carmen"}));

  // A new data key: the database is rewritten under it and put in place.
  const J rotated = call("security_change_password", {{"currentPassword", kCreatedPassword},
                                                       {"newPassword", "another long password"},
                                                       {"rotateKey", true}});
  ASSERT_TRUE(rotated.contains("ok")) << rotated;
  EXPECT_EQ(names(page()), (Names{"Amal", "Basel", "Carmen"}));
  import_contacts("third.vcf", {{"Dalia", {"0524444444"}}});
  EXPECT_EQ(names(page()), (Names{"Amal", "Basel", "Carmen", "Dalia"}));

  // The backup restored over the open workspace: the next read shows it.
  program_->queue_dialog(package);
  const J chosen = call("backup_choose");
  ASSERT_TRUE(chosen.contains("ok")) << chosen;
  const J restored =
      call("backup_restore_current",
           {{"handle", chosen["ok"]["handle"]}, {"kind", "password"}, {"secret", kCreatedPassword}});
  ASSERT_TRUE(restored.contains("ok")) << restored;
  EXPECT_EQ(names(page()), (Names{"Amal", "Basel"}));
  import_contacts("fourth.vcf", {{"Ehab", {"0525555555"}}});
  EXPECT_EQ(names(page()), (Names{"Amal", "Basel", "Ehab"}));
}

}  // namespace
}  // namespace committed_read_connection_e2e
}  // namespace tovren::views_e2e
