// The workspace path checks: path shape, the lifecycle lock, the probe of the
// workspace files, folder creation, the new-password rule and the scratch
// folder removal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "commands/security_paths.h"
#include "infrastructure/durability/durable_file.h"
#include "infrastructure/durability/keymeta.h"
#include "fault_fs.h"
#include "temp_dir.h"

namespace tovren::commands {
namespace {

namespace fs = std::filesystem;
using domain::SecurityErrorKind;

// A location <tmp>/data/Tovren/workspace/workspace.db.
struct Location {
  // The default initialisers run in declaration order, so dir stays first and each path follows
  // the one it extends. They are path values only: no folder of the location exists until
  // make_product or make_workspace runs.
  testing::TempDir dir;
  fs::path product = dir / "data" / "Tovren";
  fs::path workspace = product / "workspace";
  fs::path database = workspace / "workspace.db";

  void make_product() { fs::create_directories(product); }
  // This also makes the product and data folders above it, so a test needs only one of the two
  // calls.
  void make_workspace() { fs::create_directories(workspace); }
};

// Replaces a file that is already there. The folder must exist, because the stream makes none and
// a failed open is not reported here. Binary mode and the explicit length keep a zero byte inside
// the text, which the SQLite header in the probe test needs.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A key-metadata file the strict reader accepts (the slots seal nothing
// real; the probe only reads the file).
void write_keymeta(const fs::path& folder) {
  // Only the fields set here differ from the defaults. The password slot takes the lowest costs
  // the durability constants allow, while the recovery slot needs just its kind and algorithm.
  durability::KeyMeta meta;
  meta.workspace_id.fill(7);
  meta.password_slot.kind = durability::kSlotKindPassword;
  meta.password_slot.algorithm = durability::kSlotAlgorithmArgon2id;
  meta.password_slot.memory_kib = durability::kMinMemoryKib;
  meta.password_slot.iterations = durability::kMinIterations;
  meta.password_slot.parallelism = durability::kMinParallelism;
  meta.recovery_slot.kind = durability::kSlotKindRecovery;
  meta.recovery_slot.algorithm = durability::kSlotAlgorithmRecoveryHkdf;
  const auto image = durability::write_keymeta_image(meta);
  write_file(folder / "workspace.keymeta",
             std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
}

TEST(WorkspacePathChecks, FileNameMustBeExactlyWorkspaceDb) {
  Location at;
  // The folder exists, so the refusals below come from the file name and not from a missing
  // folder.
  at.make_workspace();
  // One capital letter is the whole difference: the name is compared with case.
  const fs::path wrong_case = at.workspace / "Workspace.db";
  auto checked = check_workspace_path(wrong_case, PathCheckPorts{});
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().kind, SecurityErrorKind::WorkspaceUnsupported);
  auto probed = probe_workspace_files(wrong_case);
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error().kind, SecurityErrorKind::WorkspaceUnsupported);
  durability::NoticeList notices;
  auto created = create_workspace_dirs(wrong_case, notices);
  ASSERT_FALSE(created);
  // Folder creation answers with an R5Error instead of a security error, so the same wrong name
  // shows here as a path that is not contained.
  EXPECT_EQ(created.error(), R5Error::WorkspacePathNotContained);
}

TEST(WorkspacePathChecks, MissingProductFolderIsSuccessWithoutLockOrChange) {
  Location at;
  PathCheckPorts ports;
  ports.app_data_root = at.dir / "data";
  EXPECT_TRUE(check_workspace_path(at.database, ports));
  auto lock = verify_workspace_dir_chain(at.database);
  ASSERT_TRUE(lock);
  // Two layers: the outer result says the chain is acceptable, the inner optional says whether a
  // lock is held. Without a product folder there is nowhere to put the lock file, so the inner one
  // is empty.
  EXPECT_FALSE(lock->has_value());
  EXPECT_FALSE(fs::exists(at.dir / "data"));
}

TEST(WorkspacePathChecks, LifecycleLockExcludesASecondHolderAndLeavesNoFile) {
  Location at;
  at.make_product();
  PathCheckPorts ports;
  ports.app_data_root = at.dir / "data";
  // Counts the calls of the sweep, to show that it runs only once the lock is held.
  int sweeps = 0;
  ports.sweep = [&](const fs::path&, const fs::path&) -> std::expected<void, R5Error> {
    ++sweeps;
    return {};
  };
  fs::path lock_path;
  {
    auto first = verify_workspace_dir_chain(at.database);
    ASSERT_TRUE(first && first->has_value());
    lock_path = (*first)->path();
    EXPECT_TRUE(fs::exists(lock_path));
    EXPECT_EQ(lock_path.parent_path(), at.product);
    // The second attempt comes from the same process and thread, so the lock must also exclude a
    // holder within one program.
    auto second = verify_workspace_dir_chain(at.database);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), R5Error::WorkspaceInUse);
    // The path check takes the lifecycle lock itself. While first holds it, the check answers Busy
    // and stops before the sweep, so the count stays at 0.
    auto checked = check_workspace_path(at.database, ports);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind, SecurityErrorKind::Busy);
    EXPECT_EQ(sweeps, 0);
  }
  // Leaving the block destroyed first, which both released the lock and removed its file.
  EXPECT_FALSE(fs::exists(lock_path));
  EXPECT_TRUE(check_workspace_path(at.database, ports));
  EXPECT_EQ(sweeps, 1);
  // The successful check gave up its own lock before it returned, so no file is left this time
  // either.
  EXPECT_FALSE(fs::exists(lock_path));

  // The lock can be taken now, so a failing sweep is the only cause of the next refusal: its error
  // is passed on as Internal and not swallowed.
  ports.sweep = [](const fs::path&, const fs::path&) -> std::expected<void, R5Error> {
    return std::unexpected(R5Error::R5DurableIoFailed);
  };
  auto failed = check_workspace_path(at.database, ports);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, SecurityErrorKind::Internal);
  // Without an app data root the check refuses instead of going on unchecked.
  ports.app_data_root.reset();
  auto no_root = check_workspace_path(at.database, ports);
  ASSERT_FALSE(no_root);
  EXPECT_EQ(no_root.error().kind, SecurityErrorKind::Internal);

  // A lock file that cannot be made (a name too long, a disk error) is not
  // another holder: it is not answered BUSY.
  ports.app_data_root = at.dir / "data";
  // The failing sweep from above must go: it would also give Internal, and the loop would then
  // prove nothing about the lock.
  ports.sweep = {};
  for (const int error_number : {ENAMETOOLONG, EIO}) {
    // A fresh file system for each error number. ports.fs only points at it, so ports must not be
    // used after the loop body ends.
    testing::FaultFileSystem faulty;
    faulty.fail_always(testing::FsOp::kLockFile, error_number);
    ports.fs = &faulty;
    auto unmade = check_workspace_path(at.database, ports);
    ASSERT_FALSE(unmade) << error_number;
    EXPECT_EQ(unmade.error().kind, SecurityErrorKind::Internal) << error_number;
  }
  EXPECT_EQ(workspace_security_error(R5Error::WorkspaceInUse).kind, SecurityErrorKind::Busy);
}

TEST(WorkspacePathChecks, LockNameIsTheSameBeforeAndAfterTheFolderExists) {
  Location at;
  at.make_product();
  fs::path before;
  {
    // The block releases the first lock before the second is asked for; otherwise the second call
    // would answer WorkspaceInUse.
    auto lock = verify_workspace_dir_chain(at.database);
    ASSERT_TRUE(lock && lock->has_value());
    before = (*lock)->path();
  }
  at.make_workspace();
  auto lock = verify_workspace_dir_chain(at.database);
  ASSERT_TRUE(lock && lock->has_value());
  // The lock name must not depend on whether the workspace folder exists. Otherwise a process that
  // creates the workspace and one that opens it later could hold different locks for the same
  // place.
  EXPECT_EQ((*lock)->path(), before);
  const std::string name = before.filename().string();
  // Between the prefix and the suffix stand exactly 64 characters, whatever the length of the
  // workspace path.
  EXPECT_EQ(name.size(), kLifecycleLockPrefix.size() + 64 + kLifecycleLockSuffix.size());
  EXPECT_TRUE(name.starts_with(kLifecycleLockPrefix));
}

// A link, a folder or a named pipe where the lifecycle lock is made (never
// one the program made: it removes its lock file with the lock) is named, not
// told as a lock that failed, and nothing waits on the pipe.
TEST(WorkspacePathChecks, ALinkOrANameOfTheWrongKindWhereTheLifecycleLockIsMadeIsNamed) {
  // Each case puts one kind of obstacle at the lock's path and gives the detail the error must
  // carry. The link points at a name that is never created, so it has to be recognised as a link
  // without reaching a target.
  const struct {
    const char* what;
    void (*make)(const fs::path& lock);
    const char* detail;
  } cases[] = {
      {"a link", [](const fs::path& lock) { fs::create_symlink(lock.parent_path() / "elsewhere", lock); }, "link"},
      {"a folder", [](const fs::path& lock) { fs::create_directory(lock); }, "wrong_kind"},
      {"a named pipe", [](const fs::path& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, "wrong_kind"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Location at;
    at.make_workspace();
    // Gives the path without making the lock file. The link case depends on that, since
    // create_symlink throws when the name is taken.
    auto lock_path = lifecycle_lock_path(at.database);
    ASSERT_TRUE(lock_path && *lock_path);
    c.make(**lock_path);
    PathCheckPorts ports;
    ports.app_data_root = at.dir / "data";
    auto checked = check_workspace_path(at.database, ports);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind, SecurityErrorKind::AnchorRootUnprotected);
    EXPECT_EQ(checked.error().detail, c.detail);
    // The folder field holds the path of the obstacle itself, not of the folder around it.
    EXPECT_EQ(checked.error().folder, (*lock_path)->string());
    // Securing the folders meets the same obstacle and must name the same path.
    auto secured = secure_program_folders(at.database);
    ASSERT_FALSE(secured);
    EXPECT_EQ(secured.error().folder, (*lock_path)->string());
  }
}

TEST(WorkspacePathChecks, LinkInTheChainFailsEveryCheck) {
  Location at;
  // The real tree is complete, so every name resolves through the link and a refusal cannot be
  // mistaken for a missing folder.
  fs::create_directories(at.dir / "real" / "Tovren" / "workspace");
  fs::create_directories(at.dir / "data");
  fs::create_directory_symlink(at.dir / "real" / "Tovren", at.product);
  auto lock = verify_workspace_dir_chain(at.database);
  ASSERT_FALSE(lock);
  // The same link gets two answers: the chain check calls the path not contained, the probe calls
  // the workspace unreadable.
  EXPECT_EQ(lock.error(), R5Error::WorkspacePathNotContained);
  auto probed = probe_workspace_files(at.database);
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error().kind, SecurityErrorKind::WorkspaceUnreadable);
}

TEST(WorkspacePathChecks, ProbeDecidesByTheFilesPresent) {
  {
    // The steps of this block build on each other in one location: no folder, empty folder, key
    // metadata alone, then a database beside it. False means no workspace is there, true that one
    // is.
    Location at;
    at.make_product();
    auto probed = probe_workspace_files(at.database);  // no workspace folder yet
    ASSERT_TRUE(probed);
    EXPECT_FALSE(*probed);
    at.make_workspace();
    probed = probe_workspace_files(at.database);
    ASSERT_TRUE(probed);
    EXPECT_FALSE(*probed);
    write_keymeta(at.workspace);
    probed = probe_workspace_files(at.database);
    ASSERT_TRUE(probed);
    EXPECT_TRUE(*probed);
    // The 15 letters, the zero byte and 4080 fillers make 4096 bytes that begin with the header of
    // an unencrypted SQLite file. That header alone makes the workspace unsupported, although the
    // key metadata is valid.
    write_file(at.database, std::string("SQLite format 3") + '\0' + std::string(4080, 'x'));
    probed = probe_workspace_files(at.database);
    ASSERT_FALSE(probed);
    EXPECT_EQ(probed.error().kind, SecurityErrorKind::WorkspaceUnsupported);
    // The size is again 4096 bytes, only the header is gone, so the probe must decide by the first
    // bytes and not by the length.
    write_file(at.database, std::string(4096, 'e'));
    probed = probe_workspace_files(at.database);
    ASSERT_TRUE(probed);
    EXPECT_TRUE(*probed);
  }
  {
    Location at;
    at.make_workspace();
    // The bytes that passed above now lie without key metadata: a database nobody could unlock is
    // an error, not an absent workspace.
    write_file(at.database, std::string(4096, 'e'));
    auto probed = probe_workspace_files(at.database);
    ASSERT_FALSE(probed);
    EXPECT_EQ(probed.error().kind, SecurityErrorKind::WorkspaceUnreadable);
    // Key metadata that does not parse gives the same answer as none at all beside a database.
    write_file(at.workspace / "workspace.keymeta", "garbage");
    probed = probe_workspace_files(at.database);
    ASSERT_FALSE(probed);
    EXPECT_EQ(probed.error().kind, SecurityErrorKind::WorkspaceUnreadable);
  }
}

TEST(WorkspacePathChecks, CreatesMissingFoldersOutermostFirst) {
  Location at;
  fs::create_directories(at.dir / "data");
  durability::NoticeList notices;
  ASSERT_TRUE(create_workspace_dirs(at.database, notices));
  EXPECT_TRUE(fs::is_directory(at.workspace));
  // Only folders are made; the database file is left to a later step.
  EXPECT_FALSE(fs::exists(at.database));
  EXPECT_TRUE(create_workspace_dirs(at.database, notices));  // existing folders are accepted
  // The path still ends in the right folder and file name, so it is the \"..\" inside it that is
  // refused.
  const fs::path dotted = at.dir / "data" / "Tovren" / ".." / "workspace" / "workspace.db";
  auto refused = create_workspace_dirs(dotted, notices);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), R5Error::WorkspacePathNotContained);
}

TEST(WorkspacePathChecks, NewPasswordCountsScalarValues) {
  // The limit lies between five and six characters. Five Arabic letters take ten bytes, so
  // counting bytes would wrongly accept them. The invalid case is six bytes long, so it fails for
  // its encoding and not for its length. Six equal letters pass: variety is not asked for.
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"abcde", false},
      {"aaaaaa", true},
      {"\xD8\xA7\xD8\xA8\xD8\xAA\xD8\xAB\xD8\xAC", false},          // five Arabic letters, ten bytes
      {"\xD8\xA7\xD8\xA8\xD8\xAA\xD8\xAB\xD8\xAC\xD8\xAD", true},   // six, twelve bytes
      {std::string("abcde\xFF", 6), false},                          // not UTF-8
      {"", false},
  };
  for (const Case& c : cases) {
    auto checked = check_new_password(c.text);
    EXPECT_EQ(checked.has_value(), c.accepted) << c.text;
    if (!checked) {
      // Too short, empty and badly encoded all give the same kind.
      EXPECT_EQ(checked.error().kind, SecurityErrorKind::PasswordPolicy);
    }
  }
}

TEST(WorkspacePathChecks, ScratchRemovalTouchesOnlyKnownFilesAndNeverFollowsLinks) {
  testing::TempDir dir;
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  write_file(outside / "workspace.db", "keep");
  {
    // The removal runs when scratch goes out of scope, so each case sits in its own block and is
    // checked after it.
    ScratchWorkspaceDir scratch(dir / "scratch-a");
    fs::create_directories(scratch.path);
    write_file(scratch.path / "workspace.db", "x");
    write_file(scratch.path / "workspace.keymeta", "x");
  }
  // Once the known files are gone, the folder itself is removed too.
  EXPECT_FALSE(fs::exists(dir / "scratch-a"));
  {
    ScratchWorkspaceDir scratch(dir / "scratch-b");
    // An unknown file and a subfolder keep the folder alive, but workspace.db is still deleted
    // from it.
    fs::create_directories(scratch.path / "sub");
    write_file(scratch.path / "workspace.db", "x");
    write_file(scratch.path / "other.txt", "x");
  }
  EXPECT_TRUE(fs::exists(dir / "scratch-b" / "other.txt"));
  EXPECT_FALSE(fs::exists(dir / "scratch-b" / "workspace.db"));
  {
    ScratchWorkspaceDir scratch(dir / "scratch-c");
    fs::create_directories(scratch.path);
    // Both links carry workspace names and lead outside. Following either one would cost the file
    // that must be kept.
    fs::create_directory_symlink(outside, scratch.path / "workspace.restore");
    fs::create_symlink(outside / "workspace.db", scratch.path / "workspace.db");
  }
  EXPECT_TRUE(fs::exists(outside / "workspace.db"));
  EXPECT_TRUE(fs::is_symlink(dir / "scratch-c" / "workspace.restore"));
  {
    ScratchWorkspaceDir scratch(dir / "scratch-d");
    fs::create_directories(scratch.path);
    write_file(scratch.path / "workspace.db", "x");
    // Setting kept turns the removal off, so even a known file stays.
    scratch.kept = true;
  }
  EXPECT_TRUE(fs::exists(dir / "scratch-d" / "workspace.db"));
}

// The deepest path below the product folder is the durable temporary of a
// recovered write's record in a restored workspace's anchor folder (185
// bytes): a product folder that leaves it 4,095 bytes fits, one byte more
// is refused as too deep, whatever lies on disk (nothing here exists).
TEST(WorkspacePathChecks, AWorkspaceFitsWhileItsDeepestPathStaysBelowTheKernelsBound) {
  // Builds a path whose product folder is exactly product_bytes long. A long rest is cut into
  // steps of 199 bytes, a slash and 198 letters, which keeps each name within what a file system
  // accepts. For 3000, fifteen steps give 2985 and a last one of a slash and 14 letters fills it.
  // Since a cut needs more than 200 left, at least two letters remain for the last name, so it is
  // never empty.
  const auto database_under = [](std::size_t product_bytes) {
    std::string product;
    while (product.size() < product_bytes) {
      const std::size_t left = product_bytes - product.size() - 1;
      product += "/" + std::string(left > 200 ? 198 : left, 'p');
    }
    return fs::path(product) / "workspace" / "workspace.db";
  };
  const fs::path shallow = database_under(40);
  const std::vector<fs::path> deepest = deepest_workspace_paths(shallow);
  ASSERT_FALSE(deepest.empty());
  EXPECT_EQ(deepest.front().native().size(), 40 + 185);
  EXPECT_EQ(deepest.front().parent_path().parent_path().parent_path().filename(), "anchors");
  EXPECT_TRUE(durability::is_durable_temporary_name(deepest.front().filename().native()));
  // The first path is the longest, so comparing that one with the bound covers the rest.
  for (const fs::path& path : deepest) EXPECT_LE(path.native().size(), deepest.front().native().size()) << path;

  const struct {
    // The edge in numbers: 3910 + 185 = 4095 fits, 3911 + 185 = 4096 does not. Linux counts the
    // closing zero byte in its limit of 4096.
    std::size_t product_bytes;
    bool fits;
  } cases[] = {{40, true}, {3000, true}, {4095 - 185, true}, {4096 - 185, false}, {4000, false}};
  for (const auto& c : cases) {
    const fs::path database = database_under(c.product_bytes);
    // Guards the helper: a product folder one byte off would move the edge and make the cases
    // meaningless.
    ASSERT_EQ(database.parent_path().parent_path().native().size(), c.product_bytes);
    const auto fits = check_workspace_path_fits(database);
    EXPECT_EQ(fits.has_value(), c.fits) << c.product_bytes;
    if (!fits) {
      EXPECT_EQ(fits.error().kind, SecurityErrorKind::WorkspacePathUnsupported);
      EXPECT_EQ(fits.error().detail, "path_too_long");
    }
  }
}

TEST(WorkspacePathChecks, DurabilityAndSessionCodesBecomeCommandCodes) {
  EXPECT_EQ(workspace_security_error(R5Error::SecretRejected).kind, SecurityErrorKind::WrongSecret);
  EXPECT_EQ(workspace_security_error(R5Error::WorkspaceInUse).kind, SecurityErrorKind::Busy);
  EXPECT_EQ(workspace_security_error(R5Error::KeyDbPlaintext).kind, SecurityErrorKind::WorkspaceUnsupported);
  EXPECT_EQ(workspace_security_error(R5Error::AnchorMissing).kind, SecurityErrorKind::WorkspaceUnreadable);
  EXPECT_EQ(workspace_security_error(R5Error::R5WriteFailed).kind, SecurityErrorKind::Internal);
  // A rejected secret carries no waiting time from this mapping; the field stays empty.
  EXPECT_FALSE(workspace_security_error(R5Error::SecretRejected).retry_after_ms);
  using domain::LeaseRefusal;
  // Failures to store or confirm become Internal, while a locked or closing session becomes Busy.
  EXPECT_EQ(session_security_error(LeaseRefusal::WriteUnacknowledged).kind, SecurityErrorKind::Internal);
  EXPECT_EQ(session_security_error(LeaseRefusal::SessionStorageFailed).kind, SecurityErrorKind::Internal);
  EXPECT_EQ(session_security_error(LeaseRefusal::WorkspaceLocked).kind, SecurityErrorKind::Busy);
  EXPECT_EQ(session_security_error(LeaseRefusal::SessionClosing).kind, SecurityErrorKind::Busy);
}

}  // namespace
}  // namespace tovren::commands
