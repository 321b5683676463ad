// A real keyed workspace for the key-maintenance tests, laid out as in the
// product folder: <app data>/Tovren/workspace (database at the current
// schema, key metadata with a password slot and a recovery slot) and
// <app data>/Tovren/anchors/<id hex> (its anchor). The session record is the
// one the open path builds. Argon2 runs at the cheapest accepted cost.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/hex.h"
#include "base/secret.h"
#include "base/sqlite_connection.h"
#include "infrastructure/database/connection.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/database/migration_runner.h"
#include "infrastructure/database/schema_inventory.h"
#include "infrastructure/durability/anchor_file.h"
#include "infrastructure/durability/keymeta.h"
#include "infrastructure/durability/keymeta_file.h"
#include "infrastructure/keys/key_slots.h"
#include "infrastructure/keys/recovery_key.h"
#include "infrastructure/workspace_files/open_workspace.h"
#include "infrastructure/workspace_files/workspace_digest.h"
#include "platform/file_system.h"
#include "temp_dir.h"

namespace tovren::keys::maintenance::test {

namespace fs = std::filesystem;

inline constexpr std::array<std::uint8_t, 32> kKey = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                                      12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                                      23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
inline constexpr std::string_view kOldPassword = "old password";
inline constexpr std::string_view kNewPassword = "new password";
inline constexpr Argon2Settings kCheapArgon2{19456, 2, 1};

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::array<std::uint8_t, 16> workspace_id() {
  std::array<std::uint8_t, 16> id{};
  id.fill(0x5a);
  return id;
}
inline std::array<std::uint8_t, 16> first_salt() {
  std::array<std::uint8_t, 16> salt{};
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(0xa0 + i);
  return salt;
}

struct Layout {
  fs::path app_data;  // the local application-data folder
  fs::path product;   // app_data / "Tovren"
  fs::path ws;        // product / "workspace"
  fs::path db;        // ws / "workspace.db"
  fs::path anchors;   // product / "anchors" / <id hex>
};

inline Layout make_layout(const fs::path& app_data) {
  Layout l;
  l.app_data = app_data;
  l.product = app_data / "Tovren";
  l.ws = l.product / "workspace";
  l.db = l.ws / "workspace.db";
  l.anchors = l.product / "anchors" / hex_lower(workspace_id());
  fs::create_directories(l.ws);
  fs::create_directories(l.anchors);
  for (const fs::path& p : {l.product, l.ws, l.product / "anchors", l.anchors}) {
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace);
  }
  return l;
}

// The files of a new workspace at schema 0 (bootstrap tables and rows), its
// key metadata sealed for `password` and the recovery digest, and its anchor;
// the open with new_workspace then builds the schema.
inline void create_workspace(const Layout& l, std::string_view password,
                             std::span<const std::uint8_t, 32> recovery_digest) {
  {
    auto c = sqlite::Connection::open(l.db, {sqlite::OpenAccess::ReadWriteCreate});
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(c->apply_key(kKey, first_salt()).has_value());
    ASSERT_TRUE(c->exec("PRAGMA encoding='UTF-8'; PRAGMA foreign_keys=ON; PRAGMA recursive_triggers=ON; "
                        "PRAGMA journal_mode=DELETE; PRAGMA synchronous=EXTRA;")
                    .has_value());
    ASSERT_TRUE(c->exec(database::kBootstrapTablesSql).has_value());
    ASSERT_TRUE(database::create_schema_version_table(*c).has_value());
    ASSERT_TRUE(c->exec("INSERT INTO tovren_compat VALUES(1, 1);"
                        "INSERT INTO tovren_txn VALUES(1, 0, x'00112233445566778899aabbccddeeff');")
                    .has_value());
  }
  SlotSealRequest request{workspace_id(), first_salt(), kKey, bytes_of(password), recovery_digest, 1, 1,
                          kCheapArgon2};
  auto meta = seal_key_slots(request);
  ASSERT_TRUE(meta.has_value());
  const durability::KeymetaImage image = durability::write_keymeta_image(*meta);
  {
    std::ofstream out(l.ws / "workspace.keymeta", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  fs::permissions(l.ws / "workspace.keymeta", fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
  durability::AnchorState state;
  {
    auto c = database::open_keyed_database_file(l.db, kKey, database::KeyedAccess::kReadWrite);
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(c->exec("BEGIN;").has_value());
    auto key = r5::derive_row_digest_key(kKey);
    ASSERT_TRUE(key.has_value());
    auto digest = r5::compute_full_workspace_digest(*c, key->span());
    auto row = database::read_r5_txn_row(*c);
    ASSERT_TRUE(digest.has_value() && row.has_value());
    state.committed = durability::AnchorMark{row->seq, row->nonce, digest->digest, digest->item_count};
    (void)c->exec("COMMIT;");
  }
  state.keymeta_generation = 1;
  state.keymeta_digest = durability::keymeta_digest(image);
  durability::AnchorKey key{kKey, workspace_id(), first_salt()};
  durability::NoticeList notices;
  ASSERT_TRUE(durability::write_anchor(platform::real_file_system(), key, l.anchors, state, notices,
                                       database::inspect_workspace_entry)
                  .has_value());
}

// Opens the workspace as a session would (migrating a new one).
inline std::unique_ptr<durability::WorkspaceConnectionCell> open_session(const Layout& l,
                                                                         std::span<const std::uint8_t, 32> key,
                                                                         bool new_workspace,
                                                                         std::string* code = nullptr) {
  auto opened = r5::open_workspace(r5::WorkspaceOpenRequest{l.ws, l.anchors, key, new_workspace});
  if (!opened) {
    if (code != nullptr) *code = std::string(durability::r5_error_code(opened.error().code));
    return nullptr;
  }
  return std::move(opened->connection);
}

// The migrated workspace every test starts from, built once per process
// (the migrations dominate the cost) and copied into each test's folder.
struct WorkspaceTemplate {
  tovren::testing::TempDir dir;
  Layout layout;
  std::string recovery_text;
};

// Removed when the program ends.
inline const WorkspaceTemplate& workspace_template() {
  static const std::unique_ptr<WorkspaceTemplate> built = [] {
    auto t = std::make_unique<WorkspaceTemplate>();
    t->layout = make_layout(fs::canonical(t->dir.path()));
    auto recovery = generate_recovery_key();
    if (!recovery) return t;
    t->recovery_text = std::string(recovery->text());
    create_workspace(t->layout, kOldPassword, recovery->digest());
    (void)open_session(t->layout, kKey, true);
    return t;
  }();
  return *built;
}

inline void copy_tree(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  for (const auto& entry : fs::recursive_directory_iterator(to)) {
    fs::permissions(entry.path(),
                    entry.is_directory() ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
  }
}

// A workspace at the current schema under kOldPassword and the template's
// recovery key; the session is open on it.
class MaintenanceFixture : public ::testing::Test {
 protected:
  MaintenanceFixture() : layout_(make_layout(fs::canonical(dir_.path()))) {}

  void SetUp() override {
    const WorkspaceTemplate& t = workspace_template();
    ASSERT_FALSE(t.recovery_text.empty());
    copy_tree(t.layout.ws, layout_.ws);
    copy_tree(t.layout.anchors, layout_.anchors);
    recovery_ = parse_recovery_key(t.recovery_text);
    ASSERT_TRUE(recovery_.has_value());
    std::string code;
    cell_ = open_session(layout_, kKey, false, &code);
    ASSERT_NE(cell_, nullptr) << code;
  }

  durability::KeyMeta live_keymeta() const {
    auto meta = durability::read_keymeta(layout_.ws, database::inspect_workspace_entry);
    EXPECT_TRUE(meta.has_value());
    return meta.value_or(durability::KeyMeta{});
  }

  tovren::testing::TempDir dir_;
  Layout layout_;
  std::optional<RecoveryKey> recovery_;
  std::shared_ptr<durability::WorkspaceConnectionCell> cell_;
};

}  // namespace tovren::keys::maintenance::test
