// Verified backups of the open workspace: a written package reads back and
// checks with the key; destinations that are refused leave nothing behind;
// damaged packages (truncated, a flipped byte, made under another key) are
// refused; a chosen name without the extension gains it; the command entry
// records its event and maps its refusals; and safety backups are pruned to
// the newest four.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/session_controller.h"
#include "file_contents.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/database/migration_list.h"
#include "application/workspace/maintenance/backup_creation.h"
#include "application/workspace/maintenance/safety_backups.h"
#include "infrastructure/workspace_files/copy_inspection.h"
#include "maintenance_fixture.h"

namespace tovren::keys::maintenance::test {
namespace {

constexpr std::string_view kCreatedAt = "2026-12-15T22:00:00";

// The package reader gets its path and entry checks as functions. The highest schema version it
// accepts is the number of migrations, so the limit follows the migration list.
keys::BackupPathChecks checks() {
  keys::BackupPathChecks c;
  c.validate_components = database::validate_path_components;
  c.inspect = database::inspect_workspace_entry;
  c.max_schema_version = database::migration_sql_texts().size();
  return c;
}

std::vector<char> read_all(const fs::path& path) {
  const std::string text = tovren::testing::whole_file_text(path);
  return {text.begin(), text.end()};
}

// The old file is removed first, so the bytes go into a new one. Binary mode keeps them unchanged,
// and closing before the permissions are set makes sure they are written out. Owner-only access
// leaves the content as the thing a damaged-package case tests.
void write_all(const fs::path& path, const std::vector<char>& bytes) {
  fs::remove(path);
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

class BackupTest : public MaintenanceFixture {
 protected:
  // The base class must run first, because layout_ is read right after it. The destination folder
  // lies outside the workspace folder and is open to its owner alone.
  void SetUp() override {
    MaintenanceFixture::SetUp();
    out_ = layout_.app_data / "backups";
    fs::create_directory(out_);
    fs::permissions(out_, fs::perms::owner_all, fs::perm_options::replace);
  }

  std::expected<keys::PackageInfo, keys::BackupError> backup(const fs::path& destination) {
    durability::NoticeList notices;
    return create_backup(*cell_, destination, kCreatedAt, notices);
  }

  // Reads the package back and checks its database with `key`.
  std::expected<keys::BackupCheck, keys::BackupError> inspect(const fs::path& package,
                                                              std::span<const std::uint8_t> key) {
    // Reading back takes two stages. The first unpacks the package into a private folder under
    // out_ without needing a key; the second opens the unpacked database with `key` and compares
    // it with the facts the package states about itself. An error of either stage is passed on.
    auto inspected = keys::inspect_backup_package(platform::real_file_system(), package, out_, checks());
    if (!inspected) return std::unexpected(inspected.error());
    r5::ExpectedCopyFacts facts;
    // Only the path is copied here, so `inspected`, which owns the folder, has to live until the
    // database check has returned.
    facts.directory = inspected->temp_dir.path();
    facts.cipher_salt = inspected->keymeta.cipher_salt;
    facts.dek_generation = inspected->keymeta.dek_generation;
    facts.schema_version = static_cast<std::int32_t>(inspected->header.schema_version);
    facts.counts = inspected->header.counts;
    facts.content_digest = inspected->content_digest;
    facts.trailer_mac = inspected->trailer_mac;
    return r5::inspect_database_copy(facts, key);
  }

  // Looks at the direct entries of `folder` and not below them, which is where the private folders
  // of a backup are made.
  bool no_temp_folders(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().starts_with(".tovren-backup-")) return false;
    }
    return true;
  }

  fs::path out_;
};

TEST_F(BackupTest, WrittenPackageReadsBackAndChecksWithTheKey) {
  const fs::path destination = out_ / "nightly.TOVRENBAK";  // the extension in any case
  auto info = backup(destination);
  ASSERT_TRUE(info.has_value()) << static_cast<int>(info.error());
  EXPECT_EQ(info->package_path, destination);
  EXPECT_EQ(info->header.created_at, kCreatedAt);
  EXPECT_EQ(info->header.schema_version, 19u);
  EXPECT_EQ(info->size, fs::file_size(destination));
  EXPECT_TRUE(no_temp_folders(out_));
  // The counts found in the unpacked database must equal those the writer put in the header, so
  // the two were obtained separately.
  auto counts = inspect(destination, kKey);
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(*counts, info->header.counts);
  // The session is untouched and can go on.
  auto guard = cell_->lock();
  EXPECT_FALSE((**guard).retired);
}

TEST_F(BackupTest, RefusedDestinationsLeaveNothingBehind) {
  std::ofstream(out_ / "taken.tovrenbak") << "x";
  // A taken name has its own error. DestinationUnsupported is for names the file system cannot
  // take: 246 + 10 = 256 bytes is one over the limit of 255, one name holds a NUL, and one is not
  // valid UTF-8. The other rows, such as a relative path, a place inside the workspace or a
  // missing folder, give Internal.
  const struct {
    fs::path destination;
    keys::BackupError error;
  } refused[] = {
      {out_ / "nightly.tovrenbak.zip", keys::BackupError::Internal},
      {out_ / ".tovrenbak", keys::BackupError::Internal},
      {out_ / "nightly", keys::BackupError::Internal},
      {out_ / "taken.tovrenbak", keys::BackupError::DestinationExists},
      {"relative.tovrenbak", keys::BackupError::Internal},
      {layout_.ws / "inside.tovrenbak", keys::BackupError::Internal},
      {out_ / "missing" / "x.tovrenbak", keys::BackupError::Internal},
      {out_ / (std::string(246, 'n') + ".tovrenbak"), keys::BackupError::DestinationUnsupported},
      {out_ / std::string("a\0b.tovrenbak", 13), keys::BackupError::DestinationUnsupported},
      {out_ / "\xFF.tovrenbak", keys::BackupError::DestinationUnsupported},
  };
  for (const auto& c : refused) {
    auto info = backup(c.destination);
    ASSERT_FALSE(info.has_value()) << c.destination;
    EXPECT_EQ(info.error(), c.error) << c.destination;
  }
  // The file that was in the way must keep its content, so a refusal may not truncate it first.
  EXPECT_EQ(tovren::testing::whole_file_text(out_ / "taken.tovrenbak"), "x");
  EXPECT_TRUE(no_temp_folders(out_));
  EXPECT_TRUE(no_temp_folders(layout_.ws));
  EXPECT_FALSE(fs::exists(layout_.ws / "inside.tovrenbak"));
  auto guard = cell_->lock();
  EXPECT_FALSE((**guard).retired);
}

// A folder path of exactly `bytes` bytes, of names of at most 200 bytes.
std::string folder_of(std::size_t bytes) {
  // Names of 200 bytes are added while at least two bytes remain for the last slash and name, so
  // `bytes` must be 2 or more. For 4000 the loop runs 19 times, 19 * 201 = 3819 bytes, and the
  // last part is a slash and 180 letters.
  std::string folder;
  while (folder.size() + 1 + 200 + 2 <= bytes) folder += "/" + std::string(200, 'd');
  return folder + "/" + std::string(bytes - folder.size() - 1, 'e');
}

// The names and paths the file system cannot take, whatever is on disk, each
// answered with its own detail; the longest that fit pass. The deepest path
// of a package's making is the destination's folder, two private folders
// of 47 bytes and a database journal (117 bytes below the folder).
TEST(BackupDestination, NamesAndPathsTheFileSystemCannotTakeAreRefusedSayingWhy) {
  // 245 letters and the 10 bytes of the extension make 255, the longest name that fits.
  const std::string name255 = std::string(245, 'n') + ".tovrenbak";
  // The strings with a NUL carry their length, 21 and 20, since a plain literal would end at the
  // NUL. The folder rows sit on either side of the limit: 3978 + 117 = 4095 bytes fits and 3979 +
  // 117 = 4096 does not, although the destination itself is far shorter. The last row has a name
  // that fits, so the path is to blame.
  const struct {
    std::string destination;
    DestinationRefusal refusal;
    std::optional<std::string> detail;
  } cases[] = {
      {"/home/a/" + name255, DestinationRefusal::Usable, std::nullopt},
      {"/home/a/n" + name255, DestinationRefusal::NameTooLong, "name_too_long"},
      {std::string("/home/a/a\0b.tovrenbak", 21), DestinationRefusal::NameNotText, "name_not_text"},
      {std::string("/home/a\0/b.tovrenbak", 20), DestinationRefusal::NameNotText, "name_not_text"},
      {"/home/a/\xFF.tovrenbak", DestinationRefusal::NameNotText, "name_not_text"},
      {"/home/\xC3/a.tovrenbak", DestinationRefusal::NameNotText, "name_not_text"},
      {folder_of(4095 - 117) + "/x.tovrenbak", DestinationRefusal::Usable, std::nullopt},
      {folder_of(4096 - 117) + "/x.tovrenbak", DestinationRefusal::PathTooLong, "path_too_long"},
      {folder_of(4000) + "/" + name255, DestinationRefusal::PathTooLong, "path_too_long"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backup_destination_refusal(c.destination), c.refusal) << c.destination.size();
    // A usable destination has no error to build, so the mapping below is checked for refusals
    // alone.
    if (c.refusal == DestinationRefusal::Usable) continue;
    const app::SecurityCommandError error = unsupported_destination_error(c.refusal);
    EXPECT_EQ(error.kind, domain::SecurityErrorKind::BackupDestinationUnsupported);
    EXPECT_EQ(error.detail, c.detail);
  }
}

// The save dialog's choice gains the extension when the user typed a name
// without it; a name that has it (in any case) stays as typed.
TEST(BackupDestination, ANameWithoutTheExtensionGainsIt) {
  // The extension is appended, not swapped in: "nightly.zip" keeps its ".zip", while a bare dot at
  // the end is not doubled. A name that is nothing but ".tovrenbak" counts as a name without
  // extension and gains one, which matters because create_backup() refuses it as it stands.
  const struct {
    fs::path chosen;
    fs::path destination;
  } cases[] = {
      {"/home/a/nightly", "/home/a/nightly.tovrenbak"},
      {"/home/a/nightly.", "/home/a/nightly.tovrenbak"},
      {"/home/a/nightly.zip", "/home/a/nightly.zip.tovrenbak"},
      {"/home/a/nightly.tovrenbak.zip", "/home/a/nightly.tovrenbak.zip.tovrenbak"},
      {"/home/a/.tovrenbak", "/home/a/.tovrenbak.tovrenbak"},
      {"/home/a/نسخة الأحد", "/home/a/نسخة الأحد.tovrenbak"},
      {"/home/a/nightly.tovrenbak", "/home/a/nightly.tovrenbak"},
      {"/home/a/Nightly.TovrenBak", "/home/a/Nightly.TovrenBak"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_backup_extension(c.chosen), c.destination) << c.chosen;
}

TEST_F(BackupTest, DamagedPackagesAreRefusedAsInvalid) {
  const fs::path good = out_ / "good.tovrenbak";
  ASSERT_TRUE(backup(good).has_value());
  const std::vector<char> bytes = read_all(good);
  // Makes sure that the package is large enough for its middle byte to lie well behind the first
  // bytes.
  ASSERT_GT(bytes.size(), 4096u);

  struct Damage {
    const char* what;
    std::vector<char> bytes;
  };
  std::vector<Damage> cases;
  cases.push_back({"truncated by one byte", {bytes.begin(), bytes.end() - 1}});
  std::vector<char> longer = bytes;
  longer.push_back(0);
  cases.push_back({"one byte too many", longer});
  std::vector<char> flipped = bytes;
  // Flips a single bit and keeps the length, so the change has to be found from the content and
  // not from the size.
  flipped[bytes.size() / 2] = static_cast<char>(flipped[bytes.size() / 2] ^ 0x01);
  cases.push_back({"a flipped database byte", flipped});
  std::vector<char> magic = bytes;
  ASSERT_FALSE(magic.empty());
  magic[0] = 'X';
  cases.push_back({"another magic", magic});
  for (const Damage& d : cases) {
    const fs::path damaged = out_ / "damaged.tovrenbak";
    write_all(damaged, d.bytes);
    auto checked = inspect(damaged, kKey);
    ASSERT_FALSE(checked.has_value()) << d.what;
    EXPECT_EQ(checked.error(), keys::BackupError::Invalid) << d.what;
  }
  // A sound package of another workspace: its MAC does not verify under
  // this workspace's key.
  std::array<std::uint8_t, 32> other_key = kKey;
  // Flipping the bits of one byte is certain to give a different key. The package itself is intact
  // and the first stage of inspect() gets no key, so the refusal comes from the check of the
  // database.
  other_key[0] ^= 0xff;
  auto other = inspect(good, other_key);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error(), keys::BackupError::Invalid);
  // The private folders must also be gone after the failed inspections.
  EXPECT_TRUE(no_temp_folders(out_));
}

TEST_F(BackupTest, CommandEntryRecordsItsEventAndMapsRefusals) {
  auto controller = app::SessionController::create();
  // No session: the lease is refused, nothing is recorded.
  EXPECT_FALSE(controller->capture().has_value());
  // capture() gives no ticket without a session, so one is put together by hand, with no workspace
  // in it.
  app::SessionTicket stale{controller, nullptr, 99};
  auto refused = run_backup_create(stale, out_ / "a.tovrenbak", kCreatedAt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, domain::SecurityErrorKind::Busy);
  EXPECT_TRUE(controller->session_events().empty());

  // A session is installed by hand around the fixture's cell. The gate and install_open() get the
  // same epoch, and begin_open() has to come first, since installing completes an opening already
  // begun.
  const auto epoch = app::next_session_epoch();
  auto gate = app::AdmissionGate::create(*epoch);
  ASSERT_TRUE(controller->begin_open().has_value());
  ASSERT_TRUE(controller->install_open(std::make_shared<app::OpenWorkspace>(gate, cell_), layout_.db, *epoch));
  auto ticket = controller->capture();
  ASSERT_TRUE(ticket.has_value());
  // This call gives the plain backup error, while run_backup_create() turns it into a command
  // error with a kind and a detail. The file it writes is what the next call runs into.
  auto made = create_verified_backup(*ticket, out_ / "b.tovrenbak", kCreatedAt);
  ASSERT_TRUE(made.has_value()) << static_cast<int>(made.error());
  auto bad = run_backup_create(*ticket, out_ / "b.tovrenbak", kCreatedAt);  // exists now
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, domain::SecurityErrorKind::BackupDestinationExists);
  // A name too long for the file system says so, with nothing tried.
  auto long_name = run_backup_create(*ticket, out_ / (std::string(247, 'n') + ".tovrenbak"), kCreatedAt);
  ASSERT_FALSE(long_name.has_value());
  EXPECT_EQ(long_name.error().kind, domain::SecurityErrorKind::BackupDestinationUnsupported);
  EXPECT_EQ(long_name.error().detail, "name_too_long");
  const auto events = controller->session_events();
  // One event for each of the three calls made with the live session, including the name refused
  // before anything was tried. The call with the handmade ticket left none.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].codes.back(), kBackupCreateVerified);
  EXPECT_EQ(events[1].codes.back(), kBackupCreateRefused);
  EXPECT_EQ(events[2].codes.back(), kBackupCreateRefused);
}

TEST_F(BackupTest, SafetyBackupsArePrunedToTheNewestFour) {
  const fs::path folder = safety_backup_folder(layout_.ws);
  EXPECT_EQ(folder, layout_.product / kSafetyBackupFolder);
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  const std::vector<std::string> older = {
      "2026-01-01T10:00:00", "2026-01-02T10:00:00", "2026-01-03T10:00:00",
      "2026-01-04T10:00:00", "2026-01-05T10:00:00", "2026-01-06T10:00:00"};
  for (const std::string& time : older) {
    const fs::path p = folder / safety_backup_name(time);
    std::ofstream(p) << "old";
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  }
  // Look-alikes are never touched.
  const std::string longer = safety_backup_name("2026-01-01T09:00:00") + ".bak";
  const std::string letter = "tovren-before-restore-2026-0x-01_09-00-00.tovrenbak";
  std::ofstream(folder / longer) << "keep";
  std::ofstream(folder / letter) << "keep";

  const std::string name = safety_backup_name("2026-12-15T22:00:00");
  ASSERT_EQ(name, "tovren-before-restore-2026-12-15_22-00-00.tovrenbak");
  durability::NoticeList notices;
  ASSERT_TRUE(write_safety_backup(*cell_, folder / name, "2026-12-15T22:00:00", notices).has_value());
  // The backup just written is passed by name and does not use up one of the four places. Of the
  // six older ones, 3 to 6 January stay and 1 and 2 January go, which leaves five with the new
  // one.
  ASSERT_TRUE(prune_safety_backups(folder, name, notices).has_value());

  EXPECT_TRUE(fs::exists(folder / name));
  EXPECT_FALSE(fs::exists(folder / safety_backup_name(older[0])));
  EXPECT_FALSE(fs::exists(folder / safety_backup_name(older[1])));
  for (std::size_t i = 2; i < older.size(); ++i) EXPECT_TRUE(fs::exists(folder / safety_backup_name(older[i])));
  EXPECT_TRUE(fs::exists(folder / longer));
  EXPECT_TRUE(fs::exists(folder / letter));

  // A candidate that is a folder stops the pruning with its code.
  fs::create_directory(folder / safety_backup_name("2025-01-01T00:00:00"));
  auto stopped = prune_safety_backups(folder, name, notices);
  ASSERT_FALSE(stopped.has_value());
}

}  // namespace
}  // namespace tovren::keys::maintenance::test
