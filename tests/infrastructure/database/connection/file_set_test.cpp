// The workspace file-set checks: safe names, link-free paths, entries inside
// their base, the super-journal refusal and the companion and folder checks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <string>

#include "infrastructure/database/file_set.h"
#include "temp_dir.h"

namespace tovren::database {
namespace {

namespace fs = std::filesystem;

void write_set_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string journal_magic() {
  return std::string("\xD9\xD5\x05\xF9\x20\xA1\x63\xD7", 8);
}

TEST(SafeFileName, Table) {
  struct Case {
    std::string name;
    bool safe;
  };
  const Case cases[] = {
      {"workspace.db", true}, {"COM0", true},      {".hidden", true},  {"com10", true},
      {" lead", true},        {"a<b>|?*", true},   {"LPT0.txt", true}, {"\x01x", true},
      {"con.txt", false},     {"LPT3", false},     {"aux", false},     {"Nul.tar.gz", false},
      {"com9", false},        {"name.", false},    {"name ", false},   {"", false},
      {"a/b", false},         {"a\\b", false},     {"a:b", false},     {std::string("a\0b", 3), false},
      {"\xff\xfe", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_safe_file_name(c.name), c.safe) << c.name;
}

class FileSetTest : public ::testing::Test {
 protected:
  // The temporary folder itself may sit below a link (for example /tmp on
  // some systems), so the tests work inside its canonical form.
  FileSetTest() : root_(fs::canonical(dir_.path())), ws_(root_ / "workspace") {
    fs::create_directory(ws_);
  }
  tovren::testing::TempDir dir_;
  fs::path root_;
  fs::path ws_;
};

TEST_F(FileSetTest, PathComponents) {
  EXPECT_TRUE(validate_path_components(ws_).has_value());
  EXPECT_TRUE(validate_path_components(ws_.string() + "/").has_value());
  EXPECT_EQ(validate_path_components("relative/path").error(), R5Error::WorkspacePathNotContained);
  EXPECT_EQ(validate_path_components(ws_ / ".." / "workspace").error(),
            R5Error::WorkspacePathNotContained);
  EXPECT_EQ(validate_path_components(ws_ / ".").error(), R5Error::WorkspacePathNotContained);
  EXPECT_EQ(validate_path_components(ws_ / "missing").error(), R5Error::WorkspacePathNotContained);
  write_set_file(ws_ / "file", "x");
  EXPECT_EQ(validate_path_components(ws_ / "file").error(), R5Error::WorkspacePathNotContained);

  // A link anywhere on the path fails, even to a normal folder.
  fs::create_directory_symlink(ws_, root_ / "via-link");
  EXPECT_EQ(validate_path_components(root_ / "via-link").error(), R5Error::WorkspacePathNotContained);
  fs::create_directory(ws_ / "inner");
  EXPECT_EQ(validate_path_components(root_ / "via-link" / "inner").error(),
            R5Error::WorkspacePathNotContained);
}

TEST_F(FileSetTest, InspectEntry) {
  const fs::path db = ws_ / "workspace.db";
  // Absent: allowed or not.
  EXPECT_EQ(inspect_workspace_entry(ws_, db, false, true).value(), false);
  EXPECT_EQ(inspect_workspace_entry(ws_, db, false, false).error(), R5Error::WorkspacePathNotContained);
  EXPECT_EQ(inspect_workspace_entry(ws_, ws_ / "a" / "b", false, true).value(), false);

  write_set_file(db, "data");
  EXPECT_EQ(inspect_workspace_entry(ws_, db, false, false).value(), true);
  // A file where a folder is expected, and the reverse.
  EXPECT_EQ(inspect_workspace_entry(ws_, db, true, false).error(), R5Error::WorkspacePathNotContained);
  fs::create_directory(ws_ / "sub");
  EXPECT_EQ(inspect_workspace_entry(ws_, ws_ / "sub", true, false).value(), true);
  EXPECT_EQ(inspect_workspace_entry(ws_, ws_ / "sub", false, false).error(),
            R5Error::WorkspacePathNotContained);

  // Names outside the base, the base itself, dot components, unsafe names.
  EXPECT_EQ(inspect_workspace_entry(ws_, root_ / "other", false, true).error(),
            R5Error::WorkspacePathNotContained);
  EXPECT_EQ(inspect_workspace_entry(ws_, ws_, true, true).error(), R5Error::WorkspacePathNotContained);
  EXPECT_EQ(inspect_workspace_entry(ws_, ws_ / ".." / "workspace" / "workspace.db", false, true).error(),
            R5Error::WorkspacePathNotContained);
  EXPECT_EQ(inspect_workspace_entry(ws_, ws_ / "con.txt", false, true).error(),
            R5Error::WorkspacePathNotContained);
  EXPECT_EQ(inspect_workspace_entry(ws_ / "rel", fs::path("rel/x"), false, true).error(),
            R5Error::WorkspacePathNotContained);

  // A second hard link, a symbolic link (even to a sound file), a link on the way.
  fs::create_hard_link(db, ws_ / "second");
  EXPECT_EQ(inspect_workspace_entry(ws_, db, false, false).error(), R5Error::WorkspacePathNotContained);
  fs::remove(ws_ / "second");
  write_set_file(root_ / "target", "x");
  fs::create_symlink(root_ / "target", ws_ / "link");
  EXPECT_EQ(inspect_workspace_entry(ws_, ws_ / "link", false, true).error(),
            R5Error::WorkspacePathNotContained);
  fs::create_directory_symlink(ws_ / "sub", ws_ / "sublink");
  write_set_file(ws_ / "sub" / "f", "x");
  EXPECT_EQ(inspect_workspace_entry(ws_, ws_ / "sublink" / "f", false, true).error(),
            R5Error::WorkspacePathNotContained);
  // A base reached through a link fails as the base check answers.
  fs::create_directory_symlink(ws_, root_ / "wslink");
  EXPECT_EQ(inspect_workspace_entry(root_ / "wslink", root_ / "wslink" / "workspace.db", false, true).error(),
            R5Error::WorkspacePathNotContained);
}

TEST_F(FileSetTest, SuperJournal) {
  const fs::path journal = ws_ / "workspace.db-journal";
  EXPECT_TRUE(reject_super_journal(ws_, journal).has_value());  // absent
  write_set_file(journal, "1234567");
  EXPECT_TRUE(reject_super_journal(ws_, journal).has_value());  // 7 bytes
  write_set_file(journal, std::string(100, 'j') + journal_magic());
  EXPECT_EQ(reject_super_journal(ws_, journal).error(), R5Error::RecoverySuperjournalRejected);
  write_set_file(journal, journal_magic() + std::string(4, 'j'));
  EXPECT_TRUE(reject_super_journal(ws_, journal).has_value());  // magic not at the end
}

TEST_F(FileSetTest, FileSetStrictAndNot) {
  const fs::path db = ws_ / "workspace.db";
  EXPECT_TRUE(check_workspace_file_set(ws_, db, true).has_value());  // nothing there
  write_set_file(db, "db");
  write_set_file(ws_ / "workspace.db-journal", "journal");
  write_set_file(ws_ / "notes.txt", "unrelated");
  write_set_file(ws_ / "workspace.db-other", "not a companion");
  EXPECT_TRUE(check_workspace_file_set(ws_, db, true).has_value());

  write_set_file(ws_ / "workspace.db-wal", "wal");
  EXPECT_TRUE(check_workspace_file_set(ws_, db, false).has_value());
  EXPECT_EQ(check_workspace_file_set(ws_, db, true).error(), R5Error::WorkspaceUnsupportedSidecar);
  fs::remove(ws_ / "workspace.db-wal");

  write_set_file(ws_ / "workspace.db-mjABC", "super");
  EXPECT_EQ(check_workspace_file_set(ws_, db, true).error(), R5Error::WorkspaceUnsupportedSidecar);
  fs::remove(ws_ / "workspace.db-mjABC");

  // The journal in upper case is a companion; strict refuses it (other path).
  fs::remove(ws_ / "workspace.db-journal");
  write_set_file(ws_ / "WORKSPACE.DB-JOURNAL", "journal");
  EXPECT_TRUE(check_workspace_file_set(ws_, db, false).has_value());
  EXPECT_EQ(check_workspace_file_set(ws_, db, true).error(), R5Error::WorkspaceUnsupportedSidecar);
  fs::remove(ws_ / "WORKSPACE.DB-JOURNAL");

  // A companion that is a link fails even in the non-strict check.
  write_set_file(root_ / "elsewhere", "x");
  fs::create_symlink(root_ / "elsewhere", ws_ / "workspace.db-shm");
  EXPECT_EQ(check_workspace_file_set(ws_, db, false).error(), R5Error::WorkspacePathNotContained);
  fs::remove(ws_ / "workspace.db-shm");

  // The journal naming a super-journal.
  write_set_file(ws_ / "workspace.db-journal", std::string(20, 'j') + journal_magic());
  EXPECT_EQ(check_workspace_file_set(ws_, db, false).error(), R5Error::RecoverySuperjournalRejected);
  fs::remove(ws_ / "workspace.db-journal");

  // The database as a folder.
  fs::remove(db);
  fs::create_directory(db);
  EXPECT_EQ(check_workspace_file_set(ws_, db, false).error(), R5Error::WorkspacePathNotContained);
}

TEST_F(FileSetTest, Sidecars) {
  EXPECT_TRUE(check_workspace_sidecars(ws_).has_value());  // empty folder, database absent
  write_set_file(ws_ / "workspace.db", "db");
  write_set_file(ws_ / "workspace.keymeta", "meta");
  write_set_file(ws_ / "notes.txt", "ignored");
  write_set_file(ws_ / "workspace.db.tovren-instance.lock", "");
  fs::create_directory(ws_ / "some-folder");  // unknown, not examined
  EXPECT_TRUE(check_workspace_sidecars(ws_).has_value());

  // Retired key metadata must be an ordinary file.
  fs::create_directory(ws_ / "workspace.keymeta.superseded-r1");
  EXPECT_EQ(check_workspace_sidecars(ws_).error(), R5Error::WorkspacePathNotContained);
  fs::remove(ws_ / "workspace.keymeta.superseded-r1");
  write_set_file(ws_ / "workspace.keymeta.superseded-r1", "old");
  EXPECT_TRUE(check_workspace_sidecars(ws_).has_value());

  // An unsafe name anywhere in the folder.
  write_set_file(ws_ / "aux", "x");
  EXPECT_EQ(check_workspace_sidecars(ws_).error(), R5Error::WorkspacePathNotContained);
  fs::remove(ws_ / "aux");

  // A fixed member that is a link.
  fs::remove(ws_ / "workspace.keymeta");
  write_set_file(root_ / "meta", "meta");
  fs::create_symlink(root_ / "meta", ws_ / "workspace.keymeta");
  EXPECT_EQ(check_workspace_sidecars(ws_).error(), R5Error::WorkspacePathNotContained);
  fs::remove(ws_ / "workspace.keymeta");

  // A recovery folder is walked whole; a link deep inside fails.
  const fs::path recover = ws_ / ".r5-recover-0011";
  fs::create_directories(recover / "a" / "b");
  write_set_file(recover / "a" / "b" / "copy.db", "x");
  EXPECT_TRUE(check_workspace_sidecars(ws_).has_value());
  fs::create_symlink(root_ / "meta", recover / "a" / "b" / "link");
  EXPECT_EQ(check_workspace_sidecars(ws_).error(), R5Error::WorkspacePathNotContained);
  fs::remove(recover / "a" / "b" / "link");
  fs::create_hard_link(recover / "a" / "b" / "copy.db", recover / "a" / "second");
  EXPECT_EQ(check_workspace_sidecars(ws_).error(), R5Error::WorkspacePathNotContained);
  fs::remove(recover / "a" / "second");
  EXPECT_TRUE(check_workspace_sidecars(ws_).has_value());

  // A recovery entry that is a file, not a folder.
  write_set_file(ws_ / ".tovren-open-snapshot-1", "x");
  EXPECT_EQ(check_workspace_sidecars(ws_).error(), R5Error::WorkspacePathNotContained);
}

}  // namespace
}  // namespace tovren::database
