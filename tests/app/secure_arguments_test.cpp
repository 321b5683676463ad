// The secure group's argument allow-list, case by case.
#include "app/secure_arguments.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tovren::app {
namespace {

using J = nlohmann::ordered_json;

// Each row keeps its argument as JSON text, so one table can hold null, arrays, numbers and
// objects alike, and a failing row prints exactly what was passed.
struct ArgumentCase {
  const char* name;
  // Must be well-formed JSON: J::parse throws on malformed text, which would end the whole test
  // instead of failing one row. A JSON string needs its own quotes inside the C++ literal.
  const char* args;  // JSON text
  bool passes;
};

TEST(SecureArguments, AllowListTable) {
  // Most commands have a passing row beside near misses that differ in one point. For
  // security_unlock, {"password":"pw"} passes, while an extra key, a number as the value or the
  // key "Password" fails, so the key set, the value types and the letter case all count. An empty
  // password passes, because only the shape is judged and not the content.
  const ArgumentCase cases[] = {
      // Commands without keys: null or an empty object only.
      {"security_lock", "null", true},
      {"security_lock", "{}", true},
      {"security_lock", R"({"x":1})", false},
      {"security_status", "[]", false},
      {"backup_create", "\"\"", false},
      {"backup_choose", "0", false},
      {"workspace_delete_preview", "false", false},
      {"security_save_recovery_kit", "{}", true},
      {"security_confirm_recovery_kit", "null", true},
      // One text key.
      {"security_unlock", R"({"password":"pw"})", true},
      {"security_unlock", "null", false},
      {"security_unlock", "{}", false},
      {"security_unlock", R"({"password":"pw","extra":1})", false},
      {"security_unlock", R"({"password":5})", false},
      {"security_unlock", R"({"Password":"pw"})", false},
      {"security_create_workspace", R"({"password":""})", true},
      {"security_reissue_recovery_kit", R"({"password":null})", false},
      // Three keys with a boolean.
      {"security_change_password", R"({"rotateKey":true,"newPassword":"b","currentPassword":"a"})", true},
      {"security_change_password", R"({"currentPassword":"a","newPassword":"b","rotateKey":"true"})", false},
      {"security_change_password", R"({"currentPassword":"a","newPassword":"b"})", false},
      {"security_unlock_with_recovery_key", R"({"recoveryKey":"k","newPassword":"p"})", true},
      {"security_unlock_with_recovery_key", R"({"recoveryKey":"k"})", false},
      {"workspace_delete", R"({"password":"p","phrase":"DELETE"})", true},
      {"workspace_delete", R"({"password":"p","phrase":"DELETE","more":"x"})", false},
      {"workspace_delete_forgotten", R"({"phrase":"DELETE"})", true},
      {"workspace_delete_forgotten", R"({"phrase":1})", false},
      // backup_verify: kind must be a secret kind, byte-exact.
      {"backup_verify", R"({"handle":"h","kind":"recovery_key","secret":"s"})", true},
      {"backup_verify", R"({"handle":"h","kind":"password","secret":"s"})", true},
      {"backup_verify", R"({"handle":"h","kind":"Password","secret":"s"})", false},
      {"backup_verify", R"({"handle":"h","kind":"pin","secret":"s"})", false},
      {"backup_verify", R"({"handle":"h","kind":"password"})", false},
      {"backup_verify", R"({"handle":"h","kind":"password","secret":"s","newPassword":"n"})", false},
      // backup_restore_current: newPassword by kind.
      {"backup_restore_current", R"({"handle":"h","kind":"password","secret":"s"})", true},
      {"backup_restore_current", R"({"handle":"h","kind":"password","secret":"s","newPassword":null})", true},
      {"backup_restore_current", R"({"handle":"h","kind":"password","secret":"s","newPassword":"n"})", false},
      {"backup_restore_current", R"({"handle":"h","kind":"recovery_key","secret":"s","newPassword":"n"})", true},
      {"backup_restore_current", R"({"handle":"h","kind":"recovery_key","secret":"s"})", false},
      {"backup_restore_current", R"({"handle":"h","kind":"recovery_key","secret":"s","newPassword":null})", false},
      {"backup_restore_current", R"({"handle":"h","kind":"other","secret":"s"})", false},
      {"backup_restore_current", R"({"handle":"h","kind":"password","secret":"s","extra":null})", false},
      {"backup_restore_current", R"({"handle":1,"kind":"password","secret":"s"})", false},
      {"backup_restore_current", "null", false},
      // Names with a secure prefix outside the table.
      {"security_unknown", "null", false},
      {"backup_", "{}", false},
      {"workspace_delete_all", "null", false},
      {"Security_lock", "null", false},
  };
  for (const auto& c : cases) {
    // EXPECT rather than ASSERT lets the rows after a mismatch still run, and the streamed name
    // and arguments tell which row failed.
    EXPECT_EQ(check_secure_arguments(c.name, J::parse(c.args)), c.passes) << c.name << " " << c.args;
  }
}

TEST(SecureArguments, SecretKindAndPrefixes) {
  EXPECT_TRUE(is_secret_kind(J("password")));
  EXPECT_TRUE(is_secret_kind(J("recovery_key")));
  // The trailing space shows that the value is compared whole, without trimming.
  EXPECT_FALSE(is_secret_kind(J("recovery_key ")));
  EXPECT_FALSE(is_secret_kind(J(1)));
  // Values that are not strings answer false instead of throwing, so a caller may pass a key's
  // value without testing its type first.
  EXPECT_FALSE(is_secret_kind(J(nullptr)));

  // Only the prefix is judged here, not whether the command exists. A name can therefore belong to
  // the group and still be refused by check_secure_arguments, as workspace_delete_all is in the
  // table above.
  EXPECT_TRUE(is_secure_group_name("backup_x"));
  EXPECT_TRUE(is_secure_group_name("security_"));
  // The prefix workspace_delete has no underscore at its end, so a longer word still matches. For
  // backup_ the underscore is part of the prefix, which is why "backups" is refused below.
  EXPECT_TRUE(is_secure_group_name("workspace_deleted"));
  EXPECT_FALSE(is_secure_group_name("workspace_other"));
  EXPECT_FALSE(is_secure_group_name("backups"));
  EXPECT_FALSE(is_secure_group_name("import_start"));
}

}  // namespace
}  // namespace tovren::app
