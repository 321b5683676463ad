// The staging root checks and the creation of attempt folders with their
// lock file, scratch key and marker, including failures on cue.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "base/hex.h"
#include "base/sha256.h"
#include "fault_fs.h"
#include "file_contents.h"
#include "infrastructure/staging/attempt_dir.h"
#include "infrastructure/staging/scratch_key.h"
#include "platform/file_lock.h"
#include "temp_dir.h"

namespace tovren::staging {
namespace {

namespace fs = std::filesystem;
using tovren::testing::FaultFileSystem;
using tovren::testing::FsOp;
using tovren::testing::TempDir;

// Exercises the staging root and attempt folders in real temporary directories, with a
// FaultFileSystem in place of the real one where a failure is wanted. Environment lookups go
// through a scripted reader, so a test picks the application-data folder without touching the
// process environment. The attempt tests first open a root there and then create attempts under a
// fixed id, so that folder, lock and marker have known names and bytes. Steps within a test build
// on each other: links, permissions and folders left by one are the starting point of the next.
platform::EnvironmentReader env(std::map<std::string, std::string> vars) {
  // The map is captured by value because the reader outlives the argument. An absent name gives
  // nullopt while one set to an empty string gives that string, a difference the root checks
  // depend on: unset is Io, empty is InvalidRoot.
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

AttemptId sequential_id() {
  AttemptId id{};
  // Bytes 00 to 0f, so the hexadecimal folder name can be written out in a test and a shifted or
  // reversed byte in the marker shows up.
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i);
  return id;
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) { return tovren::testing::whole_file_bytes(path); }

TEST(StagingRoot, EnvironmentAndLinks) {
  auto& real = platform::real_file_system();
  EXPECT_EQ(open_staging_root(real, env({})).error(), StagingDirError::Io);
  EXPECT_EQ(open_staging_root(real, env({{"LOCALAPPDATA", ""}})).error(), StagingDirError::InvalidRoot);
  EXPECT_EQ(open_staging_root(real, env({{"LOCALAPPDATA", "relative/dir"}})).error(),
            StagingDirError::InvalidRoot);
  EXPECT_EQ(staging_dir_error_text(StagingDirError::Io), "I/O error during staging directory operation");

  TempDir dir;
  const auto vars = env({{"LOCALAPPDATA", dir.path().string()}});
  auto root = open_staging_root(real, vars);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(*root, dir / "Tovren" / "staging");
  EXPECT_TRUE(fs::is_directory(*root));
  EXPECT_TRUE(open_staging_root(real, vars).has_value());  // a second opening reuses it

  // A staging folder that is a link to elsewhere is refused.
  TempDir other;
  // The directory has to go first, as the link takes over its name; fs::remove is enough because
  // the folder is empty.
  fs::remove(*root);
  fs::create_directory_symlink(other.path(), *root);
  EXPECT_EQ(open_staging_root(real, vars).error(), StagingDirError::ReparsePoint);
  // Removes the link itself, not the folder it names.
  fs::remove(*root);

  // A staging folder that others may only read (what a copy leaves) is made
  // owner-only again; one that its group or others may write to is not the
  // user's own.
  fs::create_directory(*root);
  for (const fs::perms readable : {fs::perms::group_read | fs::perms::group_exec,
                                   fs::perms::group_read | fs::perms::others_read | fs::perms::others_exec}) {
    // Modes 0750 and 0745: neither gives the group or others the write bit, so opening succeeds
    // and narrows the mode to 0700.
    fs::permissions(*root, fs::perms::owner_all | readable);
    EXPECT_EQ(open_staging_root(real, vars), *root);
    EXPECT_EQ(fs::status(*root).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  for (const fs::perms writable : {fs::perms::group_all, fs::perms::others_all}) {
    fs::permissions(*root, fs::perms::owner_all | writable);
    EXPECT_EQ(open_staging_root(real, vars).error(), StagingDirError::NotOwned);
    // A refused folder keeps the mode it had, 0770 or 0707, so the refusal has no side effect on
    // it.
    EXPECT_EQ(fs::status(*root).permissions() & fs::perms::all, fs::perms::owner_all | writable);
  }
  // Back to 0700, because the opening through the link further down reaches this same folder and
  // would otherwise be refused as NotOwned.
  fs::permissions(*root, fs::perms::owner_all);
  EXPECT_EQ(staging_dir_error_text(StagingDirError::NotOwned),
            "Staging root is not owned by the current user");

  // A link in place of the application-data folder leads to the folder it
  // names, whose canonical path the staging root is found by; one that leads
  // nowhere, or a file, is refused.
  fs::create_directory_symlink(dir.path(), other / "link");
  EXPECT_EQ(open_staging_root(real, env({{"LOCALAPPDATA", (other / "link").string()}})),
            fs::canonical(dir.path()) / "Tovren" / "staging");
  fs::create_directory_symlink(other / "nowhere", other / "dangling");
  EXPECT_EQ(open_staging_root(real, env({{"LOCALAPPDATA", (other / "dangling").string()}})).error(),
            StagingDirError::ReparsePoint);
  std::ofstream(other / "file") << "x";
  EXPECT_EQ(open_staging_root(real, env({{"LOCALAPPDATA", (other / "file").string()}})).error(),
            StagingDirError::Io);
}

TEST(AttemptDirTest, CreatesFolderLockKeyAndMarker) {
  TempDir dir;
  auto& real = platform::real_file_system();
  auto root = open_staging_root(real, env({{"LOCALAPPDATA", dir.path().string()}}));
  ASSERT_TRUE(root.has_value());
  WorkspaceBinding binding{};
  binding.fill(0xAB);
  auto attempt = create_attempt_dir(real, *root, sequential_id(), binding);
  ASSERT_TRUE(attempt.has_value());
  EXPECT_EQ(attempt->attempt_folder, *root / "attempt-000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(attempt->staging_root, *root);
  EXPECT_EQ(attempt->scratch_key.size(), 32u);
  EXPECT_EQ(attempt->flags, 0u);
  EXPECT_TRUE(fs::is_directory(attempt->attempt_folder));

  const auto marker = read_bytes(attempt->attempt_folder / "staging.marker");
  // Layout of the 72 bytes as checked here: 0 to 7 the magic, 8 and 9 the version, 16 to 47 the
  // binding, 48 to 55 zero, 56 to 71 the attempt id.
  ASSERT_EQ(marker.size(), 72u);
  EXPECT_EQ(std::string(marker.begin(), marker.begin() + 8), "TSTG_MK2");
  EXPECT_EQ(marker[8], 0x00);
  EXPECT_EQ(marker[9], 0x02);
  for (std::size_t i = 16; i < 48; ++i) EXPECT_EQ(marker[i], 0xAB);
  for (std::size_t i = 48; i < 56; ++i) EXPECT_EQ(marker[i], 0x00);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(marker[56 + i], i);
  auto decoded = decode_staging_marker(marker);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->attempt_id, sequential_id());
  EXPECT_EQ(decoded->binding, binding);

  // The attempt lock is held: another opener is refused.
  const fs::path lock_path = *root / "attempt-000102030405060708090a0b0c0d0e0f.lock";
  ASSERT_TRUE(fs::exists(lock_path));
  // The refusal comes within the same process, so the lock works between separate openings of the
  // file and not just between processes.
  EXPECT_EQ(platform::lock_file_once(lock_path).error().kind, platform::PlatformErrorKind::kBusy);

  // The same id again: the name is taken.
  EXPECT_EQ(create_attempt_dir(real, *root, sequential_id(), binding).error(),
            StagingDirError::AttemptDirExists);

  // Two attempts get different keys.
  AttemptId second = sequential_id();
  // Changing one byte is enough for a folder name of its own, which avoids AttemptDirExists.
  second[0] = 0xFF;
  auto other = create_attempt_dir(real, *root, second, binding);
  ASSERT_TRUE(other.has_value());
  // Both keys are 32 bytes long, which this form of std::equal needs, since it is not told where
  // the second range ends.
  EXPECT_FALSE(std::equal(other->scratch_key.span().begin(), other->scratch_key.span().end(),
                          attempt->scratch_key.span().begin()));
}

// With the session's staging key, an attempt's scratch key is the one a
// later session of the same workspace derives again for that attempt id,
// and for no other id or staging key.
TEST(AttemptDirTest, TheScratchKeyIsDerivedFromTheStagingKeyAndTheAttemptId) {
  TempDir dir;
  auto& real = platform::real_file_system();
  auto root = open_staging_root(real, env({{"LOCALAPPDATA", dir.path().string()}}));
  ASSERT_TRUE(root.has_value());
  std::array<std::uint8_t, 32> data_key{};
  data_key.fill(0x42);
  auto staging_key = derive_staging_key(data_key);
  ASSERT_TRUE(staging_key.has_value());
  EXPECT_FALSE(std::equal(data_key.begin(), data_key.end(), staging_key->span().begin()));
  // Copies the bytes out, since the buffer passed in may be a temporary that ends with the
  // expression, and vectors can be compared and printed by the EXPECT macros.
  const auto span_of = [](const SecretBuffer<32>& k) { return std::vector<std::uint8_t>(k.span().begin(), k.span().end()); };
  // Derives the key from its inputs apart from create_attempt_dir, so a match shows that nothing
  // but the staging key and the id went into it.
  const auto derived = [&](const StagingKey& from, const AttemptId& a) {
    return span_of(*derive_scratch_key(std::span<const std::uint8_t, 32>(from.data(), 32), a));
  };

  WorkspaceBinding binding{};
  auto attempt = create_attempt_dir(real, *root, sequential_id(), binding, {}, &*staging_key);
  ASSERT_TRUE(attempt.has_value());
  EXPECT_EQ(span_of(attempt->scratch_key), derived(*staging_key, sequential_id()));
  EXPECT_EQ(span_of(*derive_staging_key(data_key)), span_of(*staging_key));

  AttemptId second = sequential_id();
  // Flips a single bit, 0x0f to 0x0e in the last byte: even the smallest change of id must give
  // another key.
  second[15] ^= 0x01;
  EXPECT_NE(derived(*staging_key, second), derived(*staging_key, sequential_id()));
  std::array<std::uint8_t, 32> other_data_key = data_key;
  // Likewise 0x42 to 0x43 in the data key, which reaches the scratch key by way of the staging
  // key.
  other_data_key[0] ^= 0x01;
  EXPECT_NE(derived(*derive_staging_key(other_data_key), sequential_id()), derived(*staging_key, sequential_id()));
}

TEST(AttemptDirTest, FailuresLeaveNoLockFile) {
  TempDir dir;
  auto root = open_staging_root(platform::real_file_system(),
                                env({{"LOCALAPPDATA", dir.path().string()}}));
  ASSERT_TRUE(root.has_value());
  const fs::path folder = *root / attempt_folder_name(sequential_id());
  const fs::path lock_path = *root / (attempt_folder_name(sequential_id()) + ".lock");

  struct Case {
    FsOp op;
    int error_number;
    StagingDirError expected;
    bool folder_stays;
  } cases[] = {
      {FsOp::kCreateNewFile, EACCES, StagingDirError::AccessDenied, false},
      {FsOp::kSyncFile, EIO, StagingDirError::Io, false},
      {FsOp::kSyncDirectory, EIO, StagingDirError::Io, false},
      {FsOp::kCreateDirectory, EIO, StagingDirError::Io, false},
  };
  // Each pass uses the same id, so a folder left by one would make the next answer
  // AttemptDirExists instead of its expected error.
  for (const Case& k : cases) {
    FaultFileSystem faults;
    faults.fail_always(k.op, k.error_number);
    EXPECT_EQ(create_attempt_dir(faults, *root, sequential_id(), {}).error(), k.expected);
    EXPECT_EQ(fs::exists(folder), k.folder_stays);
    EXPECT_FALSE(fs::exists(lock_path));
  }
  // The attempt lock file cannot be taken: the empty folder stays.
  FaultFileSystem faults;
  faults.fail_nth(FsOp::kLockFile, 2, EWOULDBLOCK);  // the first is the clean-up lock
  EXPECT_EQ(create_attempt_dir(faults, *root, sequential_id(), {}).error(),
            StagingDirError::AttemptLockFailed);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
  FaultFileSystem other;
  other.fail_nth(FsOp::kLockFile, 1, EIO);
  // The folder kept by the case above has the same name and would spoil the last check, so it is
  // removed first.
  fs::remove(folder);
  EXPECT_EQ(create_attempt_dir(other, *root, sequential_id(), {}).error(), StagingDirError::Io);
  EXPECT_FALSE(fs::exists(folder));
}

TEST(CanonicalPathDigest, ResolvesLinksAndHashesUtf16) {
  TempDir dir;
  std::ofstream(dir / "workspace.db") << "x";
  fs::create_symlink(dir / "workspace.db", dir / "alias.db");
  auto direct = canonical_path_digest(dir / "workspace.db");
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(canonical_path_digest(dir / "alias.db"), direct);
  EXPECT_EQ(canonical_path_digest(dir / "." / "workspace.db"), direct);
  EXPECT_FALSE(canonical_path_digest(dir / "missing.db").has_value());

  // Builds the UTF-16 little-endian form by putting a zero byte after each character: 'a' becomes
  // 61 00. This holds for ASCII only, so the temporary path must contain no other characters.
  std::string units;
  for (char c : fs::canonical(dir / "workspace.db").string()) {
    units.push_back(c);
    units.push_back('\0');
  }
  EXPECT_EQ(*direct, sha256(units));
}

}  // namespace
}  // namespace tovren::staging
