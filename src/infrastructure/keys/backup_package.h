// The backup package: one file that carries a workspace's key metadata and a
// byte-exact encrypted copy of its database. This file holds the format's one
// codec (header JSON, counts, layout, trailer MAC), the streaming writer and
// the reader that extracts the database into a private temporary folder.
//
// Layout (integers big-endian; L header length, D database length):
//   0        8   magic "TOVRBAK1"
//   8        2   format version 1
//   10       4   L, 1 to 4096
//   14       L   header, compact UTF-8 JSON
//   14+L     241 key-metadata image
//   255+L    D   database image (D >= 4096, a multiple of 4096)
//   255+L+D  32  content digest: SHA-256 of every byte before it
//   287+L+D  32  trailer MAC: HMAC-SHA-256 of the digest under
//                HKDF-SHA-256(data key, no salt, trailer label)
// The file is exactly 319 + L + D bytes. The reader needs no key: it checks
// the structure and the digest and hands the MAC back unchecked; only the
// holder of the data key can check it (verify_backup_trailer).
//
// Neither side holds the database image in memory: it is streamed in chunks
// of at most 64 KiB through the digest. Nothing is left behind on failure.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/hmac.h"
#include "base/sha256.h"
#include "infrastructure/durability/entry_inspection.h"
#include "infrastructure/durability/keymeta.h"
#include "infrastructure/durability/r5_error.h"
#include "platform/file_system.h"

namespace tovren::keys {

// The failure kind of backup operations. 0 to 5 are the workspace lease's
// refusals; Invalid is a package or copy that is not what it claims (shown as
// BACKUP_INVALID); Internal is any other failure of files, database or
// serialisation.
enum class BackupError : std::uint8_t {
  WorkspaceLocked = 0,
  SessionStaleEpoch = 1,
  SessionBusy = 2,
  SessionClosing = 3,
  WriteUnacknowledged = 4,
  SessionStorageFailed = 5,
  Invalid = 6,
  Internal = 7,
  DestinationExists = 8,  // something is at the destination; a backup never replaces it
  // The destination's name or path is one the file system cannot take (too
  // long, or not text); nothing was tried.
  DestinationUnsupported = 9,
};

inline constexpr std::string_view kBackupMagic = "TOVRBAK1";
inline constexpr std::uint16_t kBackupFormatVersion = 1;
inline constexpr std::size_t kBackupPrefixSize = 14;
inline constexpr std::size_t kBackupMaxHeaderSize = 4096;
inline constexpr std::uint64_t kBackupPageSize = 4096;
inline constexpr std::size_t kBackupChunkSize = 64 * 1024;
// Bytes of a package besides its header and database image.
inline constexpr std::uint64_t kBackupFixedOverhead = 319;
inline constexpr std::uint64_t kBackupMinSchemaVersion = 7;
inline constexpr std::string_view kBackupAppVersion = "1.0.0";
inline constexpr std::string_view kBackupPackageName = "package.tovrenbak";
// The private folder a package is made in: this prefix and 32 hexadecimal
// digits, beside the destination.
inline constexpr std::string_view kBackupTempDirPrefix = ".tovren-backup-";
inline constexpr std::string_view kBackupDatabaseName = "workspace.db";
// The 27-byte HKDF info of the trailer key. Fixed while packages exist.
inline constexpr std::string_view kBackupTrailerLabel = "tovren.backup.trailer.v1/mk";
static_assert(kBackupTrailerLabel.size() == 27);

// Core row counts of a database copy.
struct BackupCheck {
  std::uint64_t transactions = 0;  // rows of business_transaction
  std::uint64_t contacts = 0;      // rows of contact
  std::uint64_t imports = 0;       // rows of committed_import
  friend bool operator==(const BackupCheck&, const BackupCheck&) = default;
  // {"transactions":N,"contacts":N,"imports":N}, compact.
  static std::string serialize(const BackupCheck& counts);
};

struct BackupHeader {
  std::array<std::uint8_t, 16> workspace_id{};
  std::string created_at;    // 19 characters
  std::string app_version;   // not empty
  std::uint64_t schema_version = 0;
  std::uint64_t db_bytes = 0;
  BackupCheck counts;
  friend bool operator==(const BackupHeader&, const BackupHeader&) = default;
};

// Compact JSON, keys in the order workspace_id, created_at, app_version,
// schema_version, db_bytes, counts.
std::string encode_backup_header(const BackupHeader& header);

// The strict reader of the header object: every key present, none repeated,
// no other key, exact JSON types (workspace_id 16 integers 0..255, unsigned
// integers for the numbers). Invalid otherwise. Value rules beyond types
// (lengths, ranges, sizes) are checked by inspect_backup_package.
std::expected<BackupHeader, BackupError> parse_backup_header(std::string_view bytes);

// The trailer MAC of a content digest under the data key (the derived
// trailer key is wiped after use). Internal when the derivation fails.
std::expected<HmacSha256Tag, BackupError> backup_trailer_mac(std::span<const std::uint8_t, 32> data_key,
                                                             const Sha256Digest& content_digest);

// Whether `mac` is the trailer MAC of `content_digest` under the data key
// (constant-time comparison). Internal when the derivation fails, Invalid
// when the MAC differs.
std::expected<void, BackupError> verify_backup_trailer(std::span<const std::uint8_t, 32> data_key,
                                                       const Sha256Digest& content_digest,
                                                       const HmacSha256Tag& mac);

// The path checks of the workspace file set and the number of embedded
// migrations, handed in by the caller (the database layer owns both).
struct BackupPathChecks {
  // Rooted path whose every component is an acceptable name.
  std::function<std::expected<void, durability::R5Error>(const std::filesystem::path&)> validate_components;
  durability::EntryInspector inspect;
  // Highest schema version a package may carry (the embedded migrations).
  std::uint64_t max_schema_version = 0;
};

// A private temporary folder removed, with everything in it, when the guard
// is dropped (unless released). Move-only; `fs` must outlive the guard.
class BackupTempDir {
 public:
  BackupTempDir() = default;
  BackupTempDir(platform::FileSystem& fs, std::filesystem::path path) : fs_(&fs), path_(std::move(path)) {}
  BackupTempDir(BackupTempDir&& other) noexcept;
  BackupTempDir& operator=(BackupTempDir&& other) noexcept;
  BackupTempDir(const BackupTempDir&) = delete;
  BackupTempDir& operator=(const BackupTempDir&) = delete;
  ~BackupTempDir();
  const std::filesystem::path& path() const { return path_; }
  // Removes the folder now (a failed removal is not reported).
  void remove() noexcept;
  // Leaves the folder on disk: the guard forgets it; path() stays readable.
  void keep() noexcept { fs_ = nullptr; }

 private:
  platform::FileSystem* fs_ = nullptr;
  std::filesystem::path path_;
};

// Creates a new private folder ".tovren-backup-<32 hex>" (mode 0700) in
// `parent`, which must pass validate_components. Internal on any failure.
std::expected<BackupTempDir, BackupError> create_backup_temp_dir(platform::FileSystem& fs,
                                                                 const std::filesystem::path& parent,
                                                                 const BackupPathChecks& checks);

// What inspect_backup_package found. Dropping it removes the temporary folder
// with the extracted database.
struct InspectedPackage {
  BackupHeader header;
  durability::KeyMeta keymeta;
  Sha256Digest content_digest{};
  HmacSha256Tag trailer_mac{};  // unchecked
  std::uint32_t header_length = 0;
  BackupTempDir temp_dir;
  std::filesystem::path database_path() const { return temp_dir.path() / kBackupDatabaseName; }
};

// Reads and checks the package at `package` (absolute, every component a safe
// name, passing the entry check) and extracts its database image into a new
// private folder in `parent`. Every structural defect (size, magic, version,
// header, key metadata, workspace id, digest, trailing bytes, short read) is
// Invalid; a failure to create or flush the extraction is Internal. Nothing
// is left behind on failure.
std::expected<InspectedPackage, BackupError> inspect_backup_package(platform::FileSystem& fs,
                                                                    const std::filesystem::path& package,
                                                                    const std::filesystem::path& parent,
                                                                    const BackupPathChecks& checks);

// Writes a new package file `package` (which must not exist) from a header,
// the key-metadata image and the database copy `copy`. `header.db_bytes` is
// taken from the copy's size (at least one 4096-byte page, a multiple of it:
// else Invalid). The package is flushed to disk before success. A header
// longer than 4096 bytes, or a key metadata whose workspace id differs from
// the header's, is Internal before anything is created; a copy shorter than
// it was is Invalid; other failures Internal. On failure the partial package
// is removed. Answers the header as written and the package size.
struct WrittenPackage {
  BackupHeader header;
  Sha256Digest content_digest{};
  std::uint64_t size = 0;
};
std::expected<WrittenPackage, BackupError> write_package_file(platform::FileSystem& fs,
                                                              const std::filesystem::path& package,
                                                              BackupHeader header,
                                                              const durability::KeyMeta& keymeta,
                                                              const std::filesystem::path& copy,
                                                              std::span<const std::uint8_t, 32> data_key);

// write_package_file of "package.tovrenbak" in `temp_dir`, then the package
// is read back with inspect_backup_package (extracting into `temp_dir`) and
// must give the same header, key metadata and content digest as were written
// and a trailer MAC valid under the data key. Only then is it reported
// written. A failed read-back removes the package.
// Database-level checks of the extracted copy (integrity, counts) are the
// caller's.
struct PackageInfo {
  std::filesystem::path package_path;
  BackupHeader header;
  std::uint64_t size = 0;
};
std::expected<PackageInfo, BackupError> write_verified_package(platform::FileSystem& fs,
                                                               const std::filesystem::path& temp_dir,
                                                               const BackupHeader& header,
                                                               const durability::KeyMeta& keymeta,
                                                               const std::filesystem::path& copy,
                                                               std::span<const std::uint8_t, 32> data_key,
                                                               const BackupPathChecks& checks);

}  // namespace tovren::keys
