// A real backup package for the restore tests: an encrypted workspace
// database with the full schema, key metadata sealed for a password and a
// recovery key, and the package written by the package writer.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "file_contents.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/database/migration_list.h"
#include "infrastructure/database/workspace_schema.h"
#include "infrastructure/keys/backup_package.h"
#include "infrastructure/keys/key_slots.h"
#include "infrastructure/keys/recovery_key.h"
#include "application/workspace/restore/opened_backup.h"
#include "infrastructure/workspace_files/copy_inspection.h"
#include "temp_dir.h"

namespace tovren::keys::test {

namespace fs = std::filesystem;

inline std::vector<std::uint8_t> read_all(const fs::path& path) { return tovren::testing::whole_file_bytes(path); }

inline void write_all(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  // Clears any earlier file so the bytes go into a new one. A missing file is no error for
  // fs::remove, so a first write needs no special case.
  fs::remove(path);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Gives a view without copying, so the text must outlive the span.
inline std::span<const std::uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One workspace's secrets and its package.
struct WorkspaceImage {
  std::array<std::uint8_t, 32> data_key{};
  std::string password;
  std::string recovery_key;  // 30 characters
  durability::KeyMeta keymeta;
  fs::path database;  // the source copy
  fs::path package;
  // Counted from the finished database and copied into the package header; tests compare them with
  // what the opened package reports.
  BackupCheck counts;
};

// Builds workspaces and packages under one temporary root.
class RestoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resolves symbolic links in the temporary path once, so every path built from root_ starts
    // from the real location.
    root_ = fs::canonical(dir_.path());
    fs::create_directories(root_ / "scratch");
    fs::create_directories(root_ / "packages");
    context_ = default_backup_read_context();
    // Sends scratch folders below the test's own root, where scratch_empty() can see what a call
    // leaves behind.
    context_.scratch_parent = root_ / "scratch";
  }

  // A workspace with the schema and its counter rows at `seq`, sealed for
  // `password` and a fresh recovery key, and its package. The same seed gives
  // the same workspace (id and data key); another `seq` a later state of it.
  WorkspaceImage make_workspace(std::uint8_t seed, std::string password, std::int64_t seq = 4) {
    WorkspaceImage image;
    // Seed 1 gives the bytes 31 to 62. Larger seeds wrap at 256: seed 22 starts at 682, which is
    // stored as 170.
    for (std::size_t i = 0; i < 32; ++i) image.data_key[i] = static_cast<std::uint8_t>(seed * 31 + i);
    image.password = std::move(password);
    // Seed 22 gives "22" at the default seq and "22-9" at seq 9, so two states of one workspace do
    // not share a folder or a package file.
    const std::string name = std::to_string(seed) + (seq == 4 ? "" : "-" + std::to_string(seq));
    const fs::path folder = root_ / ("source-" + name);
    fs::create_directories(folder);
    image.database = folder / "workspace.db";
    {
      // The block closes this writing connection before the file is read for its salt, counted and
      // packaged.
      auto created = sqlite::Connection::open(image.database, {sqlite::OpenAccess::ReadWriteCreate});
      EXPECT_TRUE(created.has_value());
      EXPECT_TRUE(created->apply_key(image.data_key).has_value());
      EXPECT_TRUE(database::create_workspace_schema(*created).has_value());
      EXPECT_TRUE(created
                      ->exec("INSERT INTO tovren_compat VALUES(1, 1);"
                             "INSERT INTO tovren_txn VALUES(1, " +
                             std::to_string(seq) + ", x'00112233445566778899aabbccddeeff');")
                      .has_value());
    }
    auto salt = r5::read_cipher_salt(folder, image.database);
    EXPECT_TRUE(salt.has_value());
    // Drawn anew on every call, so two images with the same seed share the id and the data key but
    // not the recovery key.
    auto recovery = generate_recovery_key();
    EXPECT_TRUE(recovery.has_value());
    image.recovery_key = std::string(recovery->text());
    // The request holds views of the key and password inside image, so both must be set before
    // this and stay unchanged until the slots are sealed.
    SlotSealRequest request{.workspace_id = {},
                            .cipher_salt = *salt,
                            .data_key = std::span<const std::uint8_t, kKeySize>(image.data_key),
                            .password = text_bytes(image.password),
                            .recovery_digest = recovery->digest(),
                            .keymeta_generation = 1,
                            .dek_generation = 1,
                            .argon2 = {durability::kMinMemoryKib, 2, 1}};
    // Seed 1 gives the id bytes 1 to 16. The id has to be filled in before sealing, as the key
    // metadata is made from this request.
    for (std::size_t i = 0; i < 16; ++i) request.workspace_id[i] = static_cast<std::uint8_t>(seed + i);
    auto meta = seal_key_slots(request);
    EXPECT_TRUE(meta.has_value());
    image.keymeta = *meta;
    {
      auto c = r5::open_database_copy_readonly(image.database, image.data_key);
      EXPECT_TRUE(c.has_value());
      auto counts = r5::count_core_rows(*c);
      EXPECT_TRUE(counts.has_value());
      image.counts = *counts;
    }
    image.package = root_ / "packages" / ("ws-" + name + ".tovrenbak");
    // Comes last because the header takes its row counts from image.counts.
    write_package(image, image.keymeta, image.database, image.data_key, image.package);
    return image;
  }

  // Writes a package from parts that may belong to different workspaces.
  void write_package(const WorkspaceImage& image, const durability::KeyMeta& meta, const fs::path& database,
                     const std::array<std::uint8_t, 32>& mac_key, const fs::path& target) {
    BackupHeader header;
    // The id comes from the key metadata, not from the image, so in a spliced package the header
    // still agrees with the metadata and the mismatch lies in the database or the MAC key.
    header.workspace_id = meta.workspace_id;
    header.created_at = "2026-12-15T20:47:19";
    header.app_version = std::string(kBackupAppVersion);
    header.schema_version = database::migration_sql_texts().size();
    header.counts = image.counts;
    fs::remove(target);
    auto written = write_package_file(*context_.fs, target, header, meta, database, mac_key);
    // ASSERT_TRUE leaves only this helper, not the calling test, and needs a void function. The
    // helpers that return a value use EXPECT_TRUE instead.
    ASSERT_TRUE(written.has_value()) << static_cast<int>(written.error());
  }

  // Registers the package as a user's choice would and returns the handle the opening calls
  // expect.
  std::string choose(const fs::path& package) {
    auto handle = ChosenBackups::draw_handle();
    EXPECT_TRUE(handle.has_value());
    EXPECT_TRUE(chosen_.insert(*handle, package));
    return *handle;
  }

  // Even an empty folder left behind makes this false.
  bool scratch_empty() const { return fs::is_empty(root_ / "scratch"); }

  // Declared first and so destroyed last, after the members that hold paths below it.
  tovren::testing::TempDir dir_;
  fs::path root_;
  BackupReadContext context_;
  ChosenBackups chosen_;
  FailureBackoff backoff_;
  // A clock moved by hand: tests add to it to pass a delay without sleeping.
  MonotonicInstant now_ = MonotonicInstant{} + std::chrono::hours(1);
};

}  // namespace tovren::keys::test
