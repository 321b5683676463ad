// The chosen-package registry and opening a chosen package: the order of the
// checks, which refusals arm the back-off, damaged, re-keyed and spliced
// packages, and that no scratch folder outlives a call.
#include "application/workspace/restore/opened_backup.h"

#include <gtest/gtest.h>

#include "application/workspace/restore/backup_failure.h"
#include "restore_fixture.h"

namespace tovren::keys::test {
namespace {

using domain::SecurityErrorKind;

// Fills the registry to 64 entries and then adds one more: the extra insert succeeds, drops the 64
// before it and keeps only itself, so the size goes from 64 to 1.
TEST(ChosenBackups, HandlesAreExactAndTheSixtyFifthEmptiesTheRegistry) {
  ChosenBackups chosen;
  std::vector<std::string> handles;
  for (int i = 0; i < 64; ++i) {
    auto handle = ChosenBackups::draw_handle();
    ASSERT_TRUE(handle.has_value());
    ASSERT_EQ(handle->size(), 32u);
    ASSERT_EQ(handle->find_first_not_of("0123456789abcdef"), std::string::npos);
    ASSERT_TRUE(chosen.insert(*handle, "/p/" + std::to_string(i)));
    handles.push_back(*handle);
  }
  EXPECT_EQ(chosen.size(), 64u);
  EXPECT_EQ(chosen.find(handles[5]), std::filesystem::path("/p/5"));
  std::string upper = handles[5];
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A handle drawn with digits only has no letters to raise, so its upper-case form would be the
  // same string and would rightly be found. The check runs only when the two differ.
  if (upper != handles[5]) {
    EXPECT_FALSE(chosen.find(upper).has_value());
  }

  // A repeated handle is refused while there is room.
  ChosenBackups small;
  ASSERT_TRUE(small.insert("aa", "/x"));
  EXPECT_FALSE(small.insert("aa", "/y"));
  // The refused insert must not have replaced the stored path: "aa" still leads to "/x", not "/y".
  EXPECT_EQ(small.find("aa"), std::filesystem::path("/x"));

  // "ff" cannot repeat one of the 32-character handles, so this is a true sixty-fifth entry and
  // meets the size limit, not the duplicate rule.
  ASSERT_TRUE(chosen.insert("ff", "/new"));
  EXPECT_EQ(chosen.size(), 1u);
  EXPECT_FALSE(chosen.find(handles[0]).has_value());
  EXPECT_EQ(chosen.find("ff"), std::filesystem::path("/new"));
}

// The error kind depends on the use in one row only: Invalid blames a package the user chose, but
// counts as Internal for a package the program created itself. Every other row gives both uses the
// same kind.
TEST(BackupFailureKind, OneTableForChosenAndCreatedPackages) {
  struct Case {
    BackupError error;
    SecurityErrorKind chosen;
    SecurityErrorKind created;
  };
  const Case cases[] = {
      {BackupError::WorkspaceLocked, SecurityErrorKind::Busy, SecurityErrorKind::Busy},
      {BackupError::SessionStaleEpoch, SecurityErrorKind::Busy, SecurityErrorKind::Busy},
      {BackupError::SessionBusy, SecurityErrorKind::Busy, SecurityErrorKind::Busy},
      {BackupError::SessionClosing, SecurityErrorKind::Busy, SecurityErrorKind::Busy},
      {BackupError::WriteUnacknowledged, SecurityErrorKind::Internal, SecurityErrorKind::Internal},
      {BackupError::SessionStorageFailed, SecurityErrorKind::Internal, SecurityErrorKind::Internal},
      {BackupError::Invalid, SecurityErrorKind::BackupInvalid, SecurityErrorKind::Internal},
      {BackupError::Internal, SecurityErrorKind::Internal, SecurityErrorKind::Internal},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(backup_failure_kind(c.error, BackupUse::kChosen), c.chosen) << static_cast<int>(c.error);
    EXPECT_EQ(backup_failure_kind(c.error, BackupUse::kCreated), c.created) << static_cast<int>(c.error);
  }
}

class OpenChosenBackupTest : public RestoreFixture {
 protected:
  std::expected<OpenedBackup, app::SecurityCommandError> open(const std::string& handle, std::string_view kind,
                                                              std::string_view secret) {
    // The back-off, the registry and the clock belong to the fixture, so calls within one test see
    // each other's effects, and time stands still unless the test moves now_.
    return open_chosen_backup(backoff_, chosen_, handle, kind, text_bytes(secret), context_, now_);
  }
};

TEST_F(OpenChosenBackupTest, PasswordAndRecoveryKeyInAnyTypedFormOpenThePackage) {
  const WorkspaceImage ws = make_workspace(1, "old password");
  const std::string handle = choose(ws.package);
  {
    auto opened = open(handle, kSecretKindPassword, ws.password);
    ASSERT_TRUE(opened.has_value()) << static_cast<int>(opened.error().kind);
    EXPECT_EQ(opened->kind, WorkspaceSecret::Kind::kPassword);
    // The comparison runs over the 32 bytes of the workspace's own key, so the opened key must
    // hold at least that many.
    EXPECT_TRUE(std::equal(ws.data_key.begin(), ws.data_key.end(), opened->data_key.data()));
    auto counts = check_opened_backup(*opened);
    ASSERT_TRUE(counts.has_value());
    EXPECT_EQ(*counts, ws.counts);
    // The opened package still holds its scratch folder here. Leaving the block destroys it, and
    // the check after the block depends on that.
    EXPECT_FALSE(scratch_empty());
  }
  EXPECT_TRUE(scratch_empty());

  // Lower case, groups of five joined by hyphens and spaces, a line break.
  std::string typed;
  // For the 30-character key this puts "-" before characters 5, 15 and 25 and " - " before 10 and
  // 20, with the line break following the hyphen at 15.
  for (std::size_t i = 0; i < ws.recovery_key.size(); ++i) {
    if (i > 0 && i % 5 == 0) typed += (i % 10 == 0) ? " - " : "-";
    if (i == 15) typed += "\n";
    typed += static_cast<char>(std::tolower(static_cast<unsigned char>(ws.recovery_key[i])));
  }
  auto by_key = open(handle, kSecretKindRecoveryKey, typed);
  ASSERT_TRUE(by_key.has_value()) << static_cast<int>(by_key.error().kind);
  EXPECT_EQ(by_key->kind, WorkspaceSecret::Kind::kRecoveryKey);
  ASSERT_TRUE(by_key->recovery_key.has_value());
  // The text comes back in the form the generator gave, so case, hyphens, spaces and the line
  // break have all been undone.
  EXPECT_EQ(by_key->recovery_key->text(), ws.recovery_key);
}

// The steps share one back-off and one clock, so their order matters: each expected count and
// delay builds on the step before it.
TEST_F(OpenChosenBackupTest, WrongSecretsArmTheBackoffAndOnlyThoseDo) {
  const WorkspaceImage ws = make_workspace(2, "right password");
  const std::string handle = choose(ws.package);

  // Kinds are compared exactly; a bad kind costs no attempt.
  for (std::string_view kind : {"Password", "recovery-key", ""}) {
    // The password is the right one, so only the kind can cause the refusal.
    auto refused = open(handle, kind, ws.password);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, SecurityErrorKind::Internal) << kind;
  }
  EXPECT_FALSE(backoff_.next_attempt_at.has_value());
  // An unknown handle, or one differing in case, costs nothing either.
  EXPECT_EQ(open("0123", kSecretKindPassword, ws.password).error().kind, SecurityErrorKind::BackupInvalid);
  EXPECT_FALSE(backoff_.next_attempt_at.has_value());

  auto wrong = open(handle, kSecretKindPassword, "wrong password");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind, SecurityErrorKind::WrongSecret);
  // The refusal that starts the delay does not report it. Only the throttled calls that follow
  // carry a waiting time.
  EXPECT_FALSE(wrong.error().retry_after_ms.has_value());
  EXPECT_EQ(backoff_.failed_attempts, 1u);
  EXPECT_TRUE(scratch_empty());

  // While the delay runs even an unknown handle is throttled.
  for (const std::string& h : {handle, std::string("unknown")}) {
    // Even the right password is refused here, so the delay is checked before both the handle and
    // the secret. These calls are not counted as failures: the next wrong secret brings the count
    // to 2, not 4.
    auto throttled = open(h, kSecretKindPassword, ws.password);
    ASSERT_FALSE(throttled.has_value());
    EXPECT_EQ(throttled.error().kind, SecurityErrorKind::Throttled);
    ASSERT_TRUE(throttled.error().retry_after_ms.has_value());
    EXPECT_LE(*throttled.error().retry_after_ms, 250u);
  }

  // By now the first delay must have run out, or the next call would answer Throttled instead of
  // WrongSecret.
  now_ += std::chrono::milliseconds(250);
  // Text that cannot be parsed as a recovery key is treated like a wrong one and counts as a
  // failed attempt.
  auto unparsable = open(handle, kSecretKindRecoveryKey, "not a recovery key");
  ASSERT_FALSE(unparsable.has_value());
  EXPECT_EQ(unparsable.error().kind, SecurityErrorKind::WrongSecret);
  EXPECT_EQ(backoff_.failed_attempts, 2u);

  now_ += std::chrono::milliseconds(500);
  // A success clears both the deadline and the count. The opened package is a temporary that dies
  // with this statement, which is why the scratch folder is empty again below.
  ASSERT_TRUE(open(handle, kSecretKindPassword, ws.password).has_value());
  EXPECT_FALSE(backoff_.next_attempt_at.has_value());
  EXPECT_EQ(backoff_.failed_attempts, 0u);
  EXPECT_TRUE(scratch_empty());
}

// Every case carries the key metadata of workspace a and is opened with a's password, so the
// secret is right and only the package can be at fault. As no refusal arms the back-off, the loop
// never has to move the clock.
TEST_F(OpenChosenBackupTest, DamagedReKeyedAndSplicedPackagesAreInvalidWithoutArmingTheBackoff) {
  const WorkspaceImage a = make_workspace(3, "password a");
  const WorkspaceImage b = make_workspace(4, "password b");
  const std::vector<std::uint8_t> good = read_all(a.package);

  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"truncated by one byte",
       [&](const fs::path& p) { write_all(p, std::vector<std::uint8_t>(good.begin(), good.end() - 1)); }},
      {"truncated to half",
       [&](const fs::path& p) {
         write_all(p, std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(good.size() / 2)));
       }},
      {"one byte of the database altered",
       [&](const fs::path& p) {
         auto bytes = good;
         // Counts back 164 bytes from the end: in a package of 10,000 bytes, index 9,836 changes.
         // Flipping one bit always alters the byte and leaves the length as it was.
         bytes[bytes.size() - 64 - 100] ^= 0x01;
         write_all(p, bytes);
       }},
      {"one byte of the trailer MAC altered",
       [&](const fs::path& p) {
         auto bytes = good;
         bytes.back() ^= 0x80;
         write_all(p, bytes);
       }},
      {"trailer sealed under another key",
       [&](const fs::path& p) { write_package(a, a.keymeta, a.database, b.data_key, p); }},
      {"key metadata of one workspace, database of another",
       [&](const fs::path& p) { write_package(a, a.keymeta, b.database, a.data_key, p); }},
  };
  for (const Case& c : cases) {
    const fs::path bad = root_ / "packages" / "bad.tovrenbak";
    c.make(bad);
    // Each case reuses the same path, which both writers clear first, but gets a handle of its
    // own, since a repeated handle would be refused.
    const std::string handle = choose(bad);
    auto opened = open(handle, kSecretKindPassword, a.password);
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(opened.error().kind, SecurityErrorKind::BackupInvalid) << c.name;
    EXPECT_FALSE(backoff_.next_attempt_at.has_value()) << c.name;
    EXPECT_TRUE(scratch_empty()) << c.name;
  }

  // Another workspace's intact package opens with that workspace's secret,
  // not with this one's.
  const std::string other = choose(b.package);
  EXPECT_EQ(open(other, kSecretKindPassword, a.password).error().kind, SecurityErrorKind::WrongSecret);
  // The wrong password above armed the back-off, so without this step the right one would be
  // throttled. The handle itself stays usable after a failed attempt.
  now_ += std::chrono::seconds(1);
  EXPECT_TRUE(open(other, kSecretKindPassword, b.password).has_value());
}

}  // namespace
}  // namespace tovren::keys::test
