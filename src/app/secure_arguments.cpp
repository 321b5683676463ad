// The secure group's allow-list table and its check.
#include "app/secure_arguments.h"

#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>

namespace tovren::app {
namespace {

// Decides which JSON type has_type demands. Neither value admits null, so a listed key that is
// present with a null value is refused like a wrong type.
enum class ValueType { Text, Boolean };

struct AllowedKey {
  std::string_view key;
  ValueType type;
};

enum class Shape {
  NoKeys,          // null or an empty object
  ExactKeys,       // an object with exactly the listed keys, each of its type
  BackupVerify,    // exact keys, and `kind` a secret kind
  BackupRestore,   // handle, kind, secret; newPassword by kind
};

// `keys` has room for three entries, and those past `key_count` are blank and must not be read.
// Nothing checks the count against the entries, so change both together. The BackupRestore check
// does not consult `keys` or `key_count`.
struct SecureCommand {
  std::string_view name;
  Shape shape;
  std::array<AllowedKey, 3> keys;
  std::size_t key_count;
};

// Keep the array size equal to the number of rows. A missing row would be zero-filled, giving an
// empty name with Shape::NoKeys, which would accept an empty command name.
constexpr std::array<SecureCommand, 16> kTable = {{
    {"security_lock", Shape::NoKeys, {}, 0},
    {"security_status", Shape::NoKeys, {}, 0},
    {"security_save_recovery_kit", Shape::NoKeys, {}, 0},
    {"security_confirm_recovery_kit", Shape::NoKeys, {}, 0},
    {"workspace_delete_preview", Shape::NoKeys, {}, 0},
    {"backup_create", Shape::NoKeys, {}, 0},
    {"backup_choose", Shape::NoKeys, {}, 0},
    {"security_unlock", Shape::ExactKeys, {{{"password", ValueType::Text}}}, 1},
    {"security_create_workspace", Shape::ExactKeys, {{{"password", ValueType::Text}}}, 1},
    {"security_reissue_recovery_kit", Shape::ExactKeys, {{{"password", ValueType::Text}}}, 1},
    {"security_change_password",
     Shape::ExactKeys,
     {{{"currentPassword", ValueType::Text}, {"newPassword", ValueType::Text}, {"rotateKey", ValueType::Boolean}}},
     3},
    {"security_unlock_with_recovery_key",
     Shape::ExactKeys,
     {{{"recoveryKey", ValueType::Text}, {"newPassword", ValueType::Text}}},
     2},
    {"workspace_delete", Shape::ExactKeys, {{{"password", ValueType::Text}, {"phrase", ValueType::Text}}}, 2},
    {"workspace_delete_forgotten", Shape::ExactKeys, {{{"phrase", ValueType::Text}}}, 1},
    {"backup_verify",
     Shape::BackupVerify,
     {{{"handle", ValueType::Text}, {"kind", ValueType::Text}, {"secret", ValueType::Text}}},
     3},
    {"backup_restore_current",
     Shape::BackupRestore,
     {{{"handle", ValueType::Text}, {"kind", ValueType::Text}, {"secret", ValueType::Text}}},
     3},
}};

bool has_type(const json::Json& value, ValueType type) noexcept {
  return type == ValueType::Text ? value.is_string() : value.is_boolean();
}

// The caller must have established that `object` is a JSON object: key() throws on other
// iterators, and in a noexcept function that ends the process. The result points into `object`,
// and is null when the key is absent.
const json::Json* member(const json::Json& object, std::string_view key) noexcept {
  // Byte-for-byte key comparison over the members (the object is small).
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (std::string_view(it.key()) == key) return &it.value();
  }
  return nullptr;
}

bool exact_keys(const SecureCommand& command, const json::Json& arguments) noexcept {
  // Equal size plus every listed key found leaves no room for an extra one. With three keys
  // expected, an object holding currentPassword, newPassword and "extra" passes the size test but
  // fails when rotateKey is looked up.
  if (!arguments.is_object() || arguments.size() != command.key_count) return false;
  for (std::size_t i = 0; i < command.key_count; ++i) {
    const json::Json* value = member(arguments, command.keys[i].key);
    if (value == nullptr || !has_type(*value, command.keys[i].type)) return false;
  }
  return true;
}

bool restore_arguments(const json::Json& arguments) noexcept {
  if (!arguments.is_object()) return false;
  // A plain size test cannot serve here, because newPassword is optional and three or four members
  // may be right. Unknown keys are therefore refused by name first.
  for (auto it = arguments.begin(); it != arguments.end(); ++it) {
    const std::string_view key = it.key();
    if (key != "handle" && key != "kind" && key != "secret" && key != "newPassword") return false;
  }
  const json::Json* handle = member(arguments, "handle");
  const json::Json* kind = member(arguments, "kind");
  const json::Json* secret = member(arguments, "secret");
  if (handle == nullptr || kind == nullptr || secret == nullptr) return false;
  if (!handle->is_string() || !kind->is_string() || !secret->is_string()) return false;
  const json::Json* new_password = member(arguments, "newPassword");
  // get_ref throws on a type mismatch, so the string test above must stay ahead of it in this
  // noexcept function.
  const auto& kind_text = kind->get_ref<const std::string&>();
  // "recovery_key" needs a text newPassword; "password" accepts it only absent or null. So kind
  // "password" with newPassword "x" is refused.
  if (kind_text == "recovery_key") return new_password != nullptr && new_password->is_string();
  if (kind_text == "password") return new_password == nullptr || new_password->is_null();
  return false;
}

}  // namespace

bool is_secure_group_name(std::string_view name) noexcept {
  // The last prefix has no trailing underscore, so it covers the bare "workspace_delete" as well
  // as its "_preview" and "_forgotten" forms.
  return name.starts_with("backup_") || name.starts_with("security_") || name.starts_with("workspace_delete");
}

bool is_secret_kind(const json::Json& value) noexcept {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text == "password" || text == "recovery_key";
}

bool check_secure_arguments(std::string_view name, const json::Json& arguments) noexcept {
  for (const auto& command : kTable) {
    if (command.name != name) continue;
    switch (command.shape) {
      case Shape::NoKeys:
        // An empty array is refused: only null or an empty object counts as no arguments.
        return arguments.is_null() || (arguments.is_object() && arguments.empty());
      case Shape::ExactKeys:
        return exact_keys(command, arguments);
      case Shape::BackupVerify:
        // exact_keys must run first: it proves that `kind` exists, which makes the dereference
        // valid.
        return exact_keys(command, arguments) && is_secret_kind(*member(arguments, "kind"));
      case Shape::BackupRestore:
        return restore_arguments(arguments);
    }
  }
  return false;
}

}  // namespace tovren::app
