// The backup package: write and read back, every truncation and every flipped
// byte of a small package refused, another workspace's key metadata refused,
// header strictness, and the trailer MAC bound to the data key.
#include "infrastructure/keys/backup_package.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "base/sha256.h"
#include "file_contents.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/database/migration_list.h"
#include "temp_dir.h"

namespace tovren::keys {
namespace {

using durability::KeyMeta;

// Only the workspace id depends on the seed. Seeds 1 and 9 give ids of 1 to 16 and 9 to 24 in
// records that are otherwise equal, so a refusal between them can be put down to the id.
KeyMeta sample_keymeta(std::uint8_t id_seed) {
  KeyMeta meta;
  for (std::size_t i = 0; i < 16; ++i) {
    meta.workspace_id[i] = static_cast<std::uint8_t>(id_seed + i);
    meta.cipher_salt[i] = static_cast<std::uint8_t>(0x40 + i);
  }
  meta.keymeta_generation = 3;
  meta.dek_generation = 1;
  meta.password_slot.kind = durability::kSlotKindPassword;
  meta.password_slot.algorithm = durability::kSlotAlgorithmArgon2id;
  meta.password_slot.memory_kib = durability::kMinMemoryKib;
  meta.password_slot.iterations = 2;
  meta.password_slot.parallelism = 1;
  meta.recovery_slot.kind = durability::kSlotKindRecovery;
  meta.recovery_slot.algorithm = durability::kSlotAlgorithmRecoveryHkdf;
  return meta;
}

// The id is taken from the key metadata because writer and reader both require the two to match.
// HeaderIsReadStrictly searches the encoded text for the version, schema and import count set
// here, so changing one means changing its search strings.
BackupHeader sample_header(const KeyMeta& meta) {
  BackupHeader header;
  header.workspace_id = meta.workspace_id;
  header.created_at = "2026-12-15 20-47-19";
  header.app_version = std::string(kBackupAppVersion);
  header.schema_version = 11;
  header.db_bytes = kBackupPageSize;  // what the writer takes from the copy
  // Transactions, contacts and imports, in that order; three different numbers make an exchange
  // visible.
  header.counts = {3, 2, 1};
  return header;
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  return tovren::testing::whole_file_bytes(path);
}

// Removing first means that the bytes go into a new file and not into an existing one; a path that
// does not exist is no error for remove. The folder must already be there.
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::remove(path);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class BackupPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary folder may itself be reached through a symbolic link, and a package path with
    // a link in it is refused. Without resolving it first, valid packages could fail on such a
    // system.
    root_ = std::filesystem::canonical(dir_.path());
    checks_.validate_components = database::validate_path_components;
    checks_.inspect = database::inspect_workspace_entry;
    // The newest accepted schema follows the number of migrations, so adding one moves the edge
    // that the schema 19 and schema 20 cases pin down.
    checks_.max_schema_version = database::migration_sql_texts().size();
    std::filesystem::create_directory(root_ / "out");
    std::filesystem::create_directory(root_ / "extract");
    copy_ = root_ / "copy.db";
    std::vector<std::uint8_t> image(kBackupPageSize);
    // One page of bytes 1, 8, 15 and so on. Neighbours differ and the pattern repeats after 256
    // bytes, so a shifted or partly filled extraction does not compare equal.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 1);
    write_file(copy_, image);
    for (std::size_t i = 0; i < key_.size(); ++i) key_[i] = static_cast<std::uint8_t>(0xA0 + i);
  }

  // A successful result owns its extraction under "extract", which lasts as long as the result
  // does; a caller that wants to read the database file must keep the result alive.
  std::expected<InspectedPackage, BackupError> inspect(const std::filesystem::path& package) {
    return inspect_backup_package(fs_, package, root_ / "extract", checks_);
  }

  bool extract_dir_empty() const { return std::filesystem::is_empty(root_ / "extract"); }

  testing::TempDir dir_;
  std::filesystem::path root_;
  std::filesystem::path copy_;
  platform::FileSystem& fs_ = platform::real_file_system();
  BackupPathChecks checks_;
  std::array<std::uint8_t, 32> key_{};
};

TEST_F(BackupPackageTest, RoundTripIsVerifiedAndExtractsTheCopy) {
  const KeyMeta meta = sample_keymeta(1);
  auto info = write_verified_package(fs_, root_ / "out", sample_header(meta), meta, copy_, key_, checks_);
  ASSERT_TRUE(info.has_value()) << static_cast<int>(info.error());
  // The length is taken from the header that came back, since the writer fills in db_bytes itself
  // and the text's length depends on its digits.
  const std::size_t header_length = encode_backup_header(info->header).size();
  // 4415 is the sum of the parts of fixed size: 14 bytes of framing, 241 of key metadata, one page
  // of 4096, a 32-byte digest and a 32-byte MAC. A change to any of them has to be carried over to
  // the offsets used further down.
  EXPECT_EQ(info->size, 4415 + header_length);
  EXPECT_EQ(info->size, std::filesystem::file_size(info->package_path));
  EXPECT_EQ(info->header.db_bytes, kBackupPageSize);
  // The read-back's extraction went away with it: only the package remains.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ / "out"), {}), 1);

  auto inspected = inspect(info->package_path);
  ASSERT_TRUE(inspected.has_value());
  EXPECT_EQ(inspected->header, info->header);
  EXPECT_TRUE(durability::keymeta_equal(inspected->keymeta, meta));
  EXPECT_EQ(inspected->header_length, header_length);
  EXPECT_EQ(read_file(inspected->database_path()), read_file(copy_));
  EXPECT_TRUE(verify_backup_trailer(key_, inspected->content_digest, inspected->trailer_mac).has_value());
  // One changed bit in the data key must be enough to fail the trailer check, while content and
  // MAC stay the same.
  std::array<std::uint8_t, 32> other_key = key_;
  other_key[0] ^= 1;
  EXPECT_EQ(verify_backup_trailer(other_key, inspected->content_digest, inspected->trailer_mac).error(),
            BackupError::Invalid);
  // The path is copied out first, because the next line destroys the package: assigning an error
  // ends the held value, and its temp_dir removes the folder with it.
  const std::filesystem::path extraction = inspected->temp_dir.path();
  inspected = std::unexpected(BackupError::Internal);
  EXPECT_FALSE(std::filesystem::exists(extraction));
}

TEST_F(BackupPackageTest, EveryTruncationAndExtensionIsInvalid) {
  const KeyMeta meta = sample_keymeta(1);
  auto info = write_verified_package(fs_, root_ / "out", sample_header(meta), meta, copy_, key_, checks_);
  ASSERT_TRUE(info.has_value());
  const std::vector<std::uint8_t> good = read_file(info->package_path);
  const std::filesystem::path bad = root_ / "bad.tovrenbak";
  // Runs from the empty file up to one byte short of the whole, so a cut inside each part and on
  // each border between parts is covered.
  for (std::size_t length = 0; length < good.size(); ++length) {
    write_file(bad, std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length)));
    auto result = inspect(bad);
    ASSERT_FALSE(result.has_value()) << length;
    EXPECT_EQ(result.error(), BackupError::Invalid) << length;
  }
  // A single zero after the MAC must be refused as well: the parts have to add up to the file's
  // exact size, with no trailing bytes ignored.
  std::vector<std::uint8_t> longer = good;
  longer.push_back(0);
  write_file(bad, longer);
  EXPECT_EQ(inspect(bad).error(), BackupError::Invalid);
  EXPECT_TRUE(extract_dir_empty());
}

TEST_F(BackupPackageTest, EveryFlippedByteIsInvalid) {
  const KeyMeta meta = sample_keymeta(1);
  auto info = write_verified_package(fs_, root_ / "out", sample_header(meta), meta, copy_, key_, checks_);
  ASSERT_TRUE(info.has_value());
  const std::vector<std::uint8_t> good = read_file(info->package_path);
  const std::filesystem::path bad = root_ / "bad.tovrenbak";
  // Counted from the end, the file holds the MAC in its last 32 bytes, the content digest in the
  // 32 before it, and the database image ahead of those.
  const std::size_t mac_offset = good.size() - 32;
  const std::size_t db_start = good.size() - 64 - kBackupPageSize;
  // Every byte outside the database image; inside it (where each case costs an
  // extraction and an fsync) every 61st byte and both ends.
  for (std::size_t i = 0; i < good.size(); ++i) {
    // Tested inside the page are offsets 0, 61, 122 and so on to 4087, and then 4095: the first
    // comparison lets the first byte through, the second the last one. That makes 69 of 4096
    // offsets.
    if (i > db_start && i + 1 < db_start + kBackupPageSize && (i - db_start) % 61 != 0) continue;
    std::vector<std::uint8_t> flipped = good;
    flipped[i] ^= 0x01;
    write_file(bad, flipped);
    auto result = inspect(bad);
    if (i >= mac_offset) {
      // The reader has no key: a changed MAC passes it and fails the keyed check.
      ASSERT_TRUE(result.has_value()) << i;
      EXPECT_EQ(verify_backup_trailer(key_, result->content_digest, result->trailer_mac).error(),
                BackupError::Invalid);
      continue;
    }
    ASSERT_FALSE(result.has_value()) << i;
    EXPECT_EQ(result.error(), BackupError::Invalid) << i;
  }
  // The flips in the MAC did extract a database, but each result ended with its loop pass and took
  // its folder along. Anything left here would come from a refused package or a failed cleanup.
  EXPECT_TRUE(extract_dir_empty());
}

TEST_F(BackupPackageTest, AnotherWorkspacesKeyMetadataIsInvalidEvenWithARightDigest) {
  const KeyMeta meta = sample_keymeta(1);
  auto info = write_verified_package(fs_, root_ / "out", sample_header(meta), meta, copy_, key_, checks_);
  ASSERT_TRUE(info.has_value());
  std::vector<std::uint8_t> bytes = read_file(info->package_path);
  const std::size_t header_length = encode_backup_header(info->header).size();
  // Seed 9 gives an image that is well formed in itself; it just names a workspace other than the
  // one in the header.
  const durability::KeymetaImage foreign = durability::write_keymeta_image(sample_keymeta(9));
  // The key metadata follows the 14 bytes of framing and the header. Both images have the same
  // size, so nothing after it moves.
  std::copy(foreign.begin(), foreign.end(), bytes.begin() + static_cast<std::ptrdiff_t>(14 + header_length));
  // Recompute the digest so only the binding is wrong.
  const std::size_t digest_offset = bytes.size() - 64;
  // The digest covers everything before itself. The MAC is left as it was and no longer fits, but
  // the reader has no key to notice that, so the mismatch of the ids is what it refuses.
  const Sha256Digest digest = sha256(std::span<const std::uint8_t>(bytes.data(), digest_offset));
  std::copy(digest.begin(), digest.end(), bytes.begin() + static_cast<std::ptrdiff_t>(digest_offset));
  const std::filesystem::path bad = root_ / "foreign.tovrenbak";
  write_file(bad, bytes);
  EXPECT_EQ(inspect(bad).error(), BackupError::Invalid);

  // The writer refuses a header of another workspace before writing anything.
  auto refused = write_package_file(fs_, root_ / "out" / "x.tovrenbak", sample_header(sample_keymeta(9)), meta,
                                    copy_, key_);
  // The same mismatch has two codes: Internal when the writer is handed it, as a mistake of the
  // calling code, and Invalid when it is found in a file.
  EXPECT_EQ(refused.error(), BackupError::Internal);
  EXPECT_FALSE(std::filesystem::exists(root_ / "out" / "x.tovrenbak"));
}

TEST_F(BackupPackageTest, HeaderIsReadStrictly) {
  const KeyMeta meta = sample_keymeta(1);
  const std::string good = encode_backup_header(sample_header(meta));
  ASSERT_TRUE(parse_backup_header(good).has_value());
  EXPECT_EQ(good.substr(0, 16), "{\"workspace_id\":");
  EXPECT_EQ(BackupCheck::serialize({1, 2, 3}), "{\"transactions\":1,\"contacts\":2,\"imports\":3}");
  // Replaces the first match in a copy of the valid header, so each text has one fault. The
  // searched text must occur: otherwise find returns npos and replace throws.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // The first two add an unknown key, outside and then inside the counts. The others drop a key,
  // use a negative and a fractional number, put 256 into an id byte, leave the id one number
  // short, repeat a key, and give an array instead of an object.
  const std::string bad_headers[] = {
      with("}}", "},\"extra\":1}"),
      with("\"imports\":1", "\"imports\":1,\"more\":2"),
      with(",\"app_version\":\"1.0.0\"", ""),
      with("\"schema_version\":11", "\"schema_version\":-1"),
      with("\"schema_version\":11", "\"schema_version\":11.0"),
      with("[1,", "[256,"),
      with("[1,", "["),
      with("\"app_version\":\"1.0.0\"", "\"app_version\":\"1.0.0\",\"app_version\":\"1.0.0\""),
      "[]",
  };
  for (const std::string& text : bad_headers) {
    EXPECT_FALSE(parse_backup_header(text).has_value()) << text;
  }
}

TEST_F(BackupPackageTest, HeaderValueRulesAreEnforcedByTheReader) {
  const KeyMeta meta = sample_keymeta(1);
  struct Case {
    const char* name;
    void (*edit)(BackupHeader&);
    bool accepted;
  };
  const Case cases[] = {
      {"schema 6", [](BackupHeader& h) { h.schema_version = 6; }, false},
      {"schema 20", [](BackupHeader& h) { h.schema_version = 20; }, false},
      {"schema 19", [](BackupHeader& h) { h.schema_version = 19; }, true},
      {"schema 18", [](BackupHeader& h) { h.schema_version = 18; }, true},
      {"schema 17", [](BackupHeader& h) { h.schema_version = 17; }, true},
      {"schema 16", [](BackupHeader& h) { h.schema_version = 16; }, true},
      {"schema 15", [](BackupHeader& h) { h.schema_version = 15; }, true},
      {"schema 14", [](BackupHeader& h) { h.schema_version = 14; }, true},
      {"schema 13", [](BackupHeader& h) { h.schema_version = 13; }, true},
      {"schema 12", [](BackupHeader& h) { h.schema_version = 12; }, true},
      {"schema 7", [](BackupHeader& h) { h.schema_version = 7; }, true},
      {"created_at 18", [](BackupHeader& h) { h.created_at.pop_back(); }, false},
      {"empty app_version", [](BackupHeader& h) { h.app_version.clear(); }, false},
      {"header of 4096 bytes", [](BackupHeader& h) {
         // The version is cut to one letter, the header measured, and the rest filled up; each 'x'
         // adds one byte to the JSON, so the total is exactly 4096. This holds because db_bytes
         // already has the value the writer will put in.
         h.app_version = "v";
         h.app_version.append(4096 - encode_backup_header(h).size(), 'x');
       }, true},
      {"header of 4097 bytes", [](BackupHeader& h) {
         h.app_version = "v";
         h.app_version.append(4097 - encode_backup_header(h).size(), 'x');
       }, false},
  };
  for (const Case& c : cases) {
    BackupHeader header = sample_header(meta);
    c.edit(header);
    // The folder is made anew for each case, so a package left by the previous one cannot be
    // mistaken for the result of this one.
    std::filesystem::remove_all(root_ / "out");
    std::filesystem::create_directory(root_ / "out");
    const std::filesystem::path package = root_ / "out" / "p.tovrenbak";
    auto written = write_package_file(fs_, package, header, meta, copy_, key_);
    if (encode_backup_header(header).size() > kBackupMaxHeaderSize) {
      // The writer refuses an oversize header; nothing is left behind.
      EXPECT_EQ(written.error(), BackupError::Internal) << c.name;
      EXPECT_FALSE(std::filesystem::exists(package));
      continue;
    }
    // The writer checks the header's size but not these values: schema 6 or an empty version is
    // written without complaint. The refusals below are therefore the reader's own.
    ASSERT_TRUE(written.has_value()) << c.name;
    auto result = inspect(package);
    EXPECT_EQ(result.has_value(), c.accepted) << c.name;
    if (!c.accepted && !result) {
      EXPECT_EQ(result.error(), BackupError::Invalid) << c.name;
    }
  }
}

TEST_F(BackupPackageTest, PathsAndCopiesThatCannotBeUsed) {
  EXPECT_EQ(inspect("relative.tovrenbak").error(), BackupError::Invalid);
  EXPECT_EQ(inspect(root_ / "missing.tovrenbak").error(), BackupError::Invalid);
  std::filesystem::create_directory_symlink(root_ / "out", root_ / "link");
  write_file(root_ / "out" / "p", {1, 2, 3});
  EXPECT_EQ(inspect(root_ / "link" / "p").error(), BackupError::Invalid);
  // A copy that is not a whole number of pages is not packaged.
  write_file(root_ / "odd.db", std::vector<std::uint8_t>(4095));
  const KeyMeta meta = sample_keymeta(1);
  // 4095 bytes is one short of a page. The fault lies in the copy and not in the call, and the
  // writer answers Invalid here, unlike the Internal it gives for a header that does not fit.
  EXPECT_EQ(write_package_file(fs_, root_ / "out" / "q", sample_header(meta), meta, root_ / "odd.db", key_).error(),
            BackupError::Invalid);
}

}  // namespace
}  // namespace tovren::keys
