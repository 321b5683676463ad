// The backup package codec, writer and reader (see backup_package.h). The
// byte layout lives only here; the reader checks every structural rule before
// it trusts a length, and both sides stream the database image through one
// SHA-256 state.
#include "infrastructure/keys/backup_package.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/ct.h"
#include "base/hex.h"
#include "base/hkdf.h"
#include "base/json.h"
#include "base/secret.h"
#include "platform/files.h"
#include "platform/random.h"

namespace tovren::keys {
namespace {

using durability::KeyMeta;

// Borrows the text's storage, so the span is valid only as long as that text is.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::optional<BackupCheck> parse_counts(const json::Json& value) {
  // The member count is tested first because the loop refuses unknown keys but does not notice
  // absent ones: an object with just "transactions" and "contacts" would otherwise pass with
  // `imports` left at 0.
  if (!value.is_object() || value.size() != 3) return std::nullopt;
  BackupCheck counts;
  for (const auto& [key, member] : value.items()) {
    auto number = json::as_unsigned(member);
    if (!number) return std::nullopt;
    if (key == "transactions") {
      counts.transactions = *number;
    } else if (key == "contacts") {
      counts.contacts = *number;
    } else if (key == "imports") {
      counts.imports = *number;
    } else {
      return std::nullopt;
    }
  }
  // Three members, no repeats (the parser refuses them), all known: all present.
  return counts;
}

// BackupCheck::serialize dumps this object alone and encode_backup_header nests it. parse_counts
// accepts exactly these three keys, so a key added here has to be added there and to its member
// count.
json::Json counts_json(const BackupCheck& counts) {
  json::Json object = json::Json::object();
  object["transactions"] = counts.transactions;
  object["contacts"] = counts.contacts;
  object["imports"] = counts.imports;
  return object;
}

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// Highest byte first: a header length of 300 goes out as 00 00 01 2C. inspect_backup_package puts
// the four bytes together again by the same shifts.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Reads exactly out.size() bytes at `offset`; false on an error or a short read.
bool read_exact(const platform::ReadOnlyFile& file, std::uint64_t offset, std::span<std::uint8_t> out) {
  auto got = file.read_at(offset, out);
  return got && *got == out.size();
}

// A chunk buffer for database bytes, wiped before it is freed (the image is
// encrypted, but the buffer is reused for every chunk and costs nothing to wipe).
struct ChunkBuffer {
  std::unique_ptr<std::uint8_t[]> bytes = std::make_unique<std::uint8_t[]>(kBackupChunkSize);
  // Wipes the whole allocation, not just the last span handed out, since a short final chunk
  // leaves older bytes behind it.
  ~ChunkBuffer() { secure_wipe(std::span<std::uint8_t>(bytes.get(), kBackupChunkSize)); }
  // `n` is not checked here and must not exceed kBackupChunkSize; stream_bytes keeps to that with
  // its minimum.
  std::span<std::uint8_t> span(std::size_t n) { return {bytes.get(), n}; }
};

// Copies exactly `count` bytes from `source` at `offset` to `target`, feeding
// them to `hash`. Invalid on a short or failed read, Internal on a failed write.
std::expected<void, BackupError> stream_bytes(const platform::ReadOnlyFile& source, std::uint64_t offset,
                                              std::uint64_t count, platform::WritableFile& target,
                                              Sha256& hash) {
  ChunkBuffer chunk;
  std::uint64_t done = 0;
  while (done < count) {
    // The minimum is taken in 64 bits and narrowed afterwards, so a large `count` is not cut down
    // first. For 69632 bytes (17 pages) the loop runs twice, with 65536 and then 4096.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBackupChunkSize, count - done));
    // When a package is being written, a database copy that shrank after its size was taken ends
    // here.
    if (!read_exact(source, offset + done, chunk.span(n))) return std::unexpected(BackupError::Invalid);
    // The hash and the target get the same buffer from one read, so the digest describes the bytes
    // written even if the source changes meanwhile. After a failure the hash covers only part of
    // the data and must be dropped, as both callers do.
    hash.update(chunk.span(n));
    if (!platform::write_all(target, chunk.span(n))) return std::unexpected(BackupError::Internal);
    done += n;
  }
  return {};
}

// Builds everything that precedes the database image as one buffer, which write_package_file both
// hashes and writes. With a 300-byte header it holds 14 + 300 + 241 = 555 bytes.
std::vector<std::uint8_t> package_prefix(std::string_view header_bytes, const KeyMeta& keymeta) {
  std::vector<std::uint8_t> prefix;
  prefix.reserve(kBackupPrefixSize + header_bytes.size() + durability::kKeymetaImageSize);
  prefix.insert(prefix.end(), kBackupMagic.begin(), kBackupMagic.end());
  put_u16(prefix, kBackupFormatVersion);
  // The narrowing loses nothing because write_package_file refuses a header above
  // kBackupMaxHeaderSize before it calls this.
  put_u32(prefix, static_cast<std::uint32_t>(header_bytes.size()));
  prefix.insert(prefix.end(), header_bytes.begin(), header_bytes.end());
  const durability::KeymetaImage image = durability::write_keymeta_image(keymeta);
  prefix.insert(prefix.end(), image.begin(), image.end());
  return prefix;
}

}  // namespace

std::string BackupCheck::serialize(const BackupCheck& counts) { return json::dump(counts_json(counts)); }

std::string encode_backup_header(const BackupHeader& header) {
  json::Json object = json::Json::object();
  json::Json id = json::Json::array();
  // The id is stored as an array of numbers, one for each byte (0xFF becomes 255), which is the
  // form parse_backup_header reads back.
  for (std::uint8_t byte : header.workspace_id) id.push_back(byte);
  object["workspace_id"] = std::move(id);
  object["created_at"] = header.created_at;
  object["app_version"] = header.app_version;
  object["schema_version"] = header.schema_version;
  object["db_bytes"] = header.db_bytes;
  object["counts"] = counts_json(header.counts);
  return json::dump(object);
}

std::expected<BackupHeader, BackupError> parse_backup_header(std::string_view bytes) {
  auto parsed = json::parse_strict(bytes, {.max_bytes = kBackupMaxHeaderSize});
  // Six members, no repeats and no unknown key together mean that every field gets set below, by
  // the same counting as in parse_counts.
  if (!parsed || !parsed->is_object() || parsed->size() != 6) return std::unexpected(BackupError::Invalid);
  BackupHeader header;
  for (const auto& [key, member] : parsed->items()) {
    if (key == "workspace_id") {
      if (!member.is_array() || member.size() != header.workspace_id.size()) {
        return std::unexpected(BackupError::Invalid);
      }
      for (std::size_t i = 0; i < header.workspace_id.size(); ++i) {
        auto byte = json::as_unsigned(member[i]);
        // The range is tested before the cast, which would otherwise turn 256 into 0 and accept a
        // wrong id.
        if (!byte || *byte > 255) return std::unexpected(BackupError::Invalid);
        header.workspace_id[i] = static_cast<std::uint8_t>(*byte);
      }
    } else if (key == "created_at" || key == "app_version") {
      auto text = json::as_string(member);
      if (!text) return std::unexpected(BackupError::Invalid);
      (key == "created_at" ? header.created_at : header.app_version) = std::string(*text);
    } else if (key == "schema_version" || key == "db_bytes") {
      auto number = json::as_unsigned(member);
      if (!number) return std::unexpected(BackupError::Invalid);
      (key == "schema_version" ? header.schema_version : header.db_bytes) = *number;
    } else if (key == "counts") {
      auto counts = parse_counts(member);
      if (!counts) return std::unexpected(BackupError::Invalid);
      header.counts = *counts;
    } else {
      return std::unexpected(BackupError::Invalid);
    }
  }
  return header;
}

std::expected<HmacSha256Tag, BackupError> backup_trailer_mac(std::span<const std::uint8_t, 32> data_key,
                                                             const Sha256Digest& content_digest) {
  SecretBuffer<32> trailer_key;
  trailer_key.resize(32);
  // The label gives the MAC a key of its own, so the data key is never used directly as an HMAC
  // key. Writer and verifier both come through this function; a different label or salt would make
  // the MACs of existing packages fail.
  if (!hkdf_sha256(data_key, {}, as_bytes(kBackupTrailerLabel), trailer_key.span())) {
    return std::unexpected(BackupError::Internal);
  }
  return hmac_sha256(trailer_key.span(), content_digest);
}

// Takes the digest as given, so the answer says something about a file only if the digest was
// computed from that file's bytes, as inspect_backup_package does. The MAC then vouches for the
// header, key metadata and database image together.
std::expected<void, BackupError> verify_backup_trailer(std::span<const std::uint8_t, 32> data_key,
                                                       const Sha256Digest& content_digest,
                                                       const HmacSha256Tag& mac) {
  auto expected_mac = backup_trailer_mac(data_key, content_digest);
  if (!expected_mac) return std::unexpected(expected_mac.error());
  if (!constant_time_equal(*expected_mac, mac)) return std::unexpected(BackupError::Invalid);
  return {};
}

BackupTempDir::BackupTempDir(BackupTempDir&& other) noexcept
    : fs_(std::exchange(other.fs_, nullptr)), path_(std::move(other.path_)) {
  // A moved-from path is valid but unspecified, so it is cleared to leave the source plainly
  // empty. Its null `fs_` already keeps its destructor from removing the folder.
  other.path_.clear();
}

BackupTempDir& BackupTempDir::operator=(BackupTempDir&& other) noexcept {
  // Without this test a self-move would delete the very folder the guard is meant to hold.
  if (this != &other) {
    // The folder held so far goes first; once `fs_` and `path_` are overwritten nothing would
    // remember to remove it.
    remove();
    fs_ = std::exchange(other.fs_, nullptr);
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

BackupTempDir::~BackupTempDir() { remove(); }

void BackupTempDir::remove() noexcept {
  // A default-constructed or moved-from guard, or one released by keep(), has a null `fs_` and
  // removes nothing.
  if (fs_ != nullptr && !path_.empty()) {
    (void)fs_->remove_tree(path_);
  }
  // Clearing both fields makes a second call do nothing, so the destructor can follow an explicit
  // remove().
  fs_ = nullptr;
  path_.clear();
}

std::expected<BackupTempDir, BackupError> create_backup_temp_dir(platform::FileSystem& fs,
                                                                 const std::filesystem::path& parent,
                                                                 const BackupPathChecks& checks) {
  // An empty std::function would throw when called, so a missing check is answered as an error
  // instead.
  if (!checks.validate_components || !checks.validate_components(parent)) {
    return std::unexpected(BackupError::Internal);
  }
  // The 16 random bytes become the 32 hexadecimal digits of the name, so several backups can work
  // in the same parent without agreeing on names.
  auto id = platform::random_bytes<16>();
  if (!id) return std::unexpected(BackupError::Internal);
  std::filesystem::path path = parent / (std::string(kBackupTempDirPrefix) + hex_lower(*id));
  // The guard is built only after this succeeds, so a failed creation never leads to removing a
  // folder that this call did not make.
  if (!fs.create_directory(path)) return std::unexpected(BackupError::Internal);
  return BackupTempDir(fs, std::move(path));
}

// Everything that can be judged from the path, the file size, the header and the key metadata is
// checked before anything is created, so a package refused by then has caused no writes. After
// that the `temp_dir` guard owns the extraction until it moves into the result.
std::expected<InspectedPackage, BackupError> inspect_backup_package(platform::FileSystem& fs,
                                                                    const std::filesystem::path& package,
                                                                    const std::filesystem::path& parent,
                                                                    const BackupPathChecks& checks) {
  constexpr auto invalid = BackupError::Invalid;
  // 1. Path shape: absolute, no "." or "..", safe names; then the entry check.
  if (!package.is_absolute() || !package.has_filename() || !checks.validate_components ||
      !checks.inspect) {
    return std::unexpected(invalid);
  }
  // relative_path() leaves out the root, so only real components are looked at. A path such as
  // /a/../b is refused at its second component, not resolved.
  for (const auto& component : package.relative_path()) {
    if (component.empty() || component == "." || component == "..") return std::unexpected(invalid);
  }
  if (!checks.validate_components(package.parent_path())) {
    return std::unexpected(invalid);
  }
  // An error from the entry check and a false answer are refused alike.
  auto present = checks.inspect(package.parent_path(), package, false, false);
  if (!present || !*present) return std::unexpected(invalid);

  // 2. Open; a regular file; its size.
  auto file = platform::ReadOnlyFile::open(package);
  if (!file) return std::unexpected(invalid);
  // Type and size come from the opened file, not from its path, so they describe the file read
  // below even if the path is replaced in the meantime.
  auto status = file->status();
  if (!status || status->type != platform::FileType::kRegular) return std::unexpected(invalid);
  const std::uint64_t file_size = status->size;

  // 3. Prefix.
  std::array<std::uint8_t, kBackupPrefixSize> prefix{};
  if (!read_exact(*file, 0, prefix)) return std::unexpected(invalid);
  if (!std::equal(kBackupMagic.begin(), kBackupMagic.end(), prefix.begin())) return std::unexpected(invalid);
  const std::uint16_t version = static_cast<std::uint16_t>((prefix[8] << 8) | prefix[9]);
  // Each byte is widened before its shift; as a plain int, a byte of 0x80 or more shifted by 24
  // would reach the sign bit.
  const std::uint32_t header_length = (std::uint32_t{prefix[10]} << 24) | (std::uint32_t{prefix[11]} << 16) |
                                      (std::uint32_t{prefix[12]} << 8) | std::uint32_t{prefix[13]};
  // The length is bounded before it sizes the header buffer, so a damaged field cannot ask for
  // gigabytes.
  if (version != kBackupFormatVersion || header_length < 1 || header_length > kBackupMaxHeaderSize) {
    return std::unexpected(invalid);
  }

  // 4. Header.
  std::vector<std::uint8_t> header_bytes(header_length);
  if (!read_exact(*file, kBackupPrefixSize, header_bytes)) return std::unexpected(invalid);
  auto header = parse_backup_header(
      std::string_view(reinterpret_cast<const char*>(header_bytes.data()), header_bytes.size()));
  if (!header) return std::unexpected(invalid);

  // 5. Header values and the exact size.
  if (header->created_at.size() != 19 || header->app_version.empty() ||
      header->schema_version < kBackupMinSchemaVersion || header->schema_version > checks.max_schema_version ||
      header->db_bytes < kBackupPageSize || header->db_bytes % kBackupPageSize != 0) {
    return std::unexpected(invalid);
  }
  const std::uint64_t fixed = kBackupFixedOverhead + header_length;
  // The first test keeps the sum from wrapping around; only then is it compared. With a 300-byte
  // header and two pages, 319 + 300 + 8192 = 8811 must be the file size. The offsets below rely on
  // this equality.
  if (header->db_bytes > UINT64_MAX - fixed || fixed + header->db_bytes != file_size) {
    return std::unexpected(invalid);
  }

  // 6. Key metadata, bound to the header's workspace.
  const std::uint64_t keymeta_offset = kBackupPrefixSize + header_length;
  durability::KeymetaImage image{};
  if (!read_exact(*file, keymeta_offset, image)) return std::unexpected(invalid);
  auto keymeta = durability::parse_keymeta(image);
  // Without this comparison a header could name one workspace while the keys beside it belong to
  // another.
  if (!keymeta || keymeta->workspace_id != header->workspace_id) return std::unexpected(invalid);

  // 7. The extraction folder and file.
  auto temp_dir = create_backup_temp_dir(fs, parent, checks);
  // From here on each early return drops the guard, and with it the folder and a partly extracted
  // database.
  if (!temp_dir) return std::unexpected(temp_dir.error());
  const std::filesystem::path extracted = temp_dir->path() / kBackupDatabaseName;
  // Declared after `temp_dir`, the target is destroyed before it, so the file object is gone by
  // the time the folder is removed.
  auto target = fs.create_new_file(extracted);
  if (!target) return std::unexpected(BackupError::Internal);

  // 8. Digest of everything before it, streaming the image out.
  Sha256 hash;
  // The three parts are hashed in file order and as read. The header's raw bytes are used, not a
  // new encoding of the parsed header, which could differ in spacing or key order and give another
  // digest.
  hash.update(prefix);
  hash.update(header_bytes);
  hash.update(image);
  const std::uint64_t db_offset = keymeta_offset + durability::kKeymetaImageSize;
  // The image reaches the disk before its digest is known, so the extracted file proves nothing
  // until the comparison below has passed.
  auto streamed = stream_bytes(*file, db_offset, header->db_bytes, **target, hash);
  if (!streamed) return std::unexpected(streamed.error());
  // A write error may surface only at the flush or the close, so both must succeed before the
  // extraction counts as complete.
  if (!(*target)->sync() || !(*target)->close()) return std::unexpected(BackupError::Internal);
  const Sha256Digest computed = hash.finish();

  // 9. Digest, MAC, and the end of the file.
  const std::uint64_t trailer_offset = db_offset + header->db_bytes;
  std::array<std::uint8_t, 64> trailer{};
  // In the example of 8811 bytes the image starts at 555 and the trailer at 8747, and its 64 bytes
  // end exactly at the file size.
  if (!read_exact(*file, trailer_offset, trailer)) return std::unexpected(invalid);
  if (!constant_time_equal(std::span<const std::uint8_t>(trailer.data(), 32), computed)) {
    return std::unexpected(invalid);
  }
  std::array<std::uint8_t, 1> beyond{};
  // The size was taken right after opening; this read finds a file that has grown since. At the
  // true end it returns zero bytes.
  auto more = file->read_at(trailer_offset + trailer.size(), beyond);
  if (!more || *more != 0) return std::unexpected(invalid);

  InspectedPackage result;
  result.header = std::move(*header);
  result.keymeta = *keymeta;
  result.content_digest = computed;
  // The second half of the trailer is passed on as it stands, because checking it takes the data
  // key, which this function does not have.
  std::copy(trailer.begin() + 32, trailer.end(), result.trailer_mac.begin());
  result.header_length = header_length;
  // Moving the guard empties the local one, so returning does not delete the folder. From now on
  // it lives as long as the result.
  result.temp_dir = std::move(*temp_dir);
  return result;
}

std::expected<WrittenPackage, BackupError> write_package_file(platform::FileSystem& fs,
                                                              const std::filesystem::path& package,
                                                              BackupHeader header, const KeyMeta& keymeta,
                                                              const std::filesystem::path& copy,
                                                              std::span<const std::uint8_t, 32> data_key) {
  if (keymeta.workspace_id != header.workspace_id) return std::unexpected(BackupError::Internal);
  auto source = platform::ReadOnlyFile::open(copy);
  if (!source) return std::unexpected(BackupError::Internal);
  auto source_status = source->status();
  if (!source_status || source_status->type != platform::FileType::kRegular) {
    return std::unexpected(BackupError::Internal);
  }
  // Whatever size the caller put in the header is replaced by the measured one. This has to come
  // before the encoding, since the number is part of the header text and can change its length.
  header.db_bytes = source_status->size;
  // Two pages (8192 bytes) pass; 10000 bytes leave a remainder of 1808 and are refused. The reader
  // applies the same rule.
  if (header.db_bytes < kBackupPageSize || header.db_bytes % kBackupPageSize != 0) {
    return std::unexpected(BackupError::Invalid);
  }
  const std::string header_text = encode_backup_header(header);
  // The bounds match the reader's, 1 to kBackupMaxHeaderSize, so no package is written that
  // inspect_backup_package would refuse for its header length.
  if (header_text.empty() || header_text.size() > kBackupMaxHeaderSize) {
    return std::unexpected(BackupError::Internal);
  }
  const std::vector<std::uint8_t> prefix = package_prefix(header_text, keymeta);

  auto target = fs.create_new_file(package);
  // Returns directly and not through `fail`, which removes `package`: if creation failed because a
  // file was already there, that file must stay.
  if (!target) return std::unexpected(BackupError::Internal);
  // From here on a failure removes the partial package.
  auto fail = [&](BackupError error) -> std::unexpected<BackupError> {
    (void)(*target)->close();
    (void)fs.remove_file(package);
    return std::unexpected(error);
  };

  Sha256 hash;
  hash.update(prefix);
  if (!platform::write_all(**target, prefix)) return fail(BackupError::Internal);
  // Goes on with the hash that already holds the prefix, so the digest runs from the first magic
  // byte to the last database byte.
  auto streamed = stream_bytes(*source, 0, header.db_bytes, **target, hash);
  if (!streamed) return fail(streamed.error());
  const Sha256Digest digest = hash.finish();
  auto mac = backup_trailer_mac(data_key, digest);
  if (!mac) return fail(mac.error());
  // The digest goes first and the MAC after it, the order in which the reader splits the trailer.
  // Neither is fed to the hash, which is finished by now.
  if (!platform::write_all(**target, digest) || !platform::write_all(**target, *mac)) {
    return fail(BackupError::Internal);
  }
  // The flush comes while the file is still open, and success is reported only after the close has
  // worked too.
  if (!(*target)->sync()) return fail(BackupError::Internal);
  if (!(*target)->close()) return fail(BackupError::Internal);

  WrittenPackage written;
  // For a 300-byte header and two pages this is 555 + 8192 + 32 + 32 = 8811, the sum the reader
  // demands of the file size.
  written.size = prefix.size() + header.db_bytes + digest.size() + mac->size();
  written.header = std::move(header);
  written.content_digest = digest;
  return written;
}

std::expected<PackageInfo, BackupError> write_verified_package(platform::FileSystem& fs,
                                                               const std::filesystem::path& temp_dir,
                                                               const BackupHeader& header,
                                                               const KeyMeta& keymeta,
                                                               const std::filesystem::path& copy,
                                                               std::span<const std::uint8_t, 32> data_key,
                                                               const BackupPathChecks& checks) {
  const std::filesystem::path package = temp_dir / kBackupPackageName;
  auto written = write_package_file(fs, package, header, keymeta, copy, data_key);
  // write_package_file has already removed its own partial file, so there is nothing to clean up
  // here. `fail` below is for a package that was completely written.
  if (!written) return std::unexpected(written.error());

  auto fail = [&](BackupError error) -> std::unexpected<BackupError> {
    (void)fs.remove_file(package);
    return std::unexpected(error);
  };
  // Reads the package again through its path, so what is compared is the content of the file and
  // not the values still in memory.
  auto inspected = inspect_backup_package(fs, package, temp_dir, checks);
  if (!inspected) return fail(inspected.error());
  // The comparison uses `written->header` because the writer filled in `db_bytes`; the caller's
  // `header` may hold another size and would then never match.
  if (inspected->header != written->header || !durability::keymeta_equal(inspected->keymeta, keymeta) ||
      inspected->content_digest != written->content_digest) {
    return fail(BackupError::Invalid);
  }
  // The digest does not cover the MAC, so damage to those last 32 bytes passes the inspection and
  // shows up only here.
  auto trailer = verify_backup_trailer(data_key, inspected->content_digest, inspected->trailer_mac);
  if (!trailer) return fail(trailer.error());
  // The read-back's extraction folder goes with `inspected`.

  PackageInfo info;
  // The package lies inside `temp_dir` and disappears if the caller removes that folder.
  info.package_path = package;
  info.header = std::move(written->header);
  info.size = written->size;
  return info;
}

}  // namespace tovren::keys
