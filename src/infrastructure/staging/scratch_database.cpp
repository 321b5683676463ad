// Creation of the scratch database: the steps run in a fixed order and the
// first failure ends the creation, closing what was opened and handing the
// attempt record back inside the error.
#include "infrastructure/staging/scratch_database.h"

#include <cctype>
#include <charconv>
#include <string>
#include <system_error>
#include <utility>

#include "base/sqlite_query.h"
#include "infrastructure/staging/scratch_database_schema.h"
#include "platform/file_status.h"

namespace tovren::staging {

// A Misuse with code 0 has no engine result behind it, so it is told apart by 8 in the first
// member. Every other error leaves that member 0 and carries SQLite's extended code in the second.
EngineFailure engine_failure(const sqlite::SqliteError& error) {
  if (error.kind == sqlite::SqliteErrorKind::Misuse && error.code == 0) return EngineFailure{8, 0};
  return EngineFailure{0, error.extended_code};
}

// SQLite reads a negative cache_size as KiB and a positive one as pages, so each sign has its own
// test against the same 64 MiB. With 4096-byte pages 16384 passes and 16385 does not. Dividing the
// limit instead of multiplying the two inputs keeps a huge cache_size from overflowing.
bool cache_size_within_limit(std::int64_t cache_size, std::int64_t page_size) {
  constexpr std::int64_t kLimit = 67108864;
  if (cache_size < 0) return cache_size >= -65536;
  return page_size > 0 && cache_size <= kLimit / page_size;
}

ScratchDb::ScratchDb(AttemptDir attempt, platform::ReadOnlyFile folder, std::filesystem::path path,
                     sqlite::Connection connection)
    : attempt_(std::make_unique<AttemptDir>(std::move(attempt))),
      folder_(std::move(folder)),
      path_(std::move(path)),
      connection_(std::move(connection)) {}

// `kib` must be positive: the minus sign that makes SQLite read the number as KiB is written in
// front of the digits, so 2048 becomes "cache_size = -2048". The changed flag is set only when the
// statement succeeded, and restore_usual_cache acts on that flag alone.
void ScratchDb::set_page_cache(std::int64_t kib) {
  if (!available()) return;
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, kib).ptr;
  if (connection_->exec("PRAGMA cache_size = -" + std::string(digits, end) + ";")) cache_changed_ = true;
}

void ScratchDb::widen_for_bulk_work() { set_page_cache(kScratchBulkCacheKib); }

void ScratchDb::narrow_for_commit() { set_page_cache(kScratchCommitCacheKib); }

// Opens a second connection to the same file, with the same key, that can only read. Settings made
// on the main connection do not carry over, so the ones a reader needs are set here again.
sqlite::SqliteResult<sqlite::Connection> ScratchDb::open_reader(std::int64_t cache_kib) const {
  // The size check has to come before the fixed-size span below is made over the key, since that
  // span does not check the length it is given. These refusals return a default-constructed error
  // without touching the file.
  if (!available() || !attempt_ || attempt_->scratch_key.size() != kScratchKeySize)
    return std::unexpected(sqlite::SqliteError{});
  sqlite::OpenOptions options;
  options.access = sqlite::OpenAccess::ReadOnly;
  options.no_mutex = true;
  options.no_follow = true;
  auto reader = sqlite::Connection::open(path_, options);
  if (!reader) return std::unexpected(reader.error());
  // The key has to be in place before any statement reads a page of the encrypted file.
  if (auto keyed = reader->apply_key(std::span<const std::uint8_t, kScratchKeySize>(attempt_->scratch_key.data(),
                                                                                      kScratchKeySize));
      !keyed)
    return std::unexpected(keyed.error());
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, cache_kib).ptr;
  // query_only refuses writes at statement level, on top of the read-only open, and temp_store
  // keeps sorts and temporary tables out of temporary files.
  if (auto set = reader->exec("PRAGMA query_only = ON; PRAGMA temp_store = MEMORY; PRAGMA cache_size = -" +
                              std::string(digits, end) + ";");
      !set)
    return std::unexpected(set.error());
  return reader;
}

void ScratchDb::restore_usual_cache() {
  // The exchange runs first and clears the flag whatever follows, so a second call does nothing
  // until the cache has been changed again.
  if (!std::exchange(cache_changed_, false) || !connection_ || !connection_->is_open()) return;
  (void)connection_->exec("PRAGMA cache_size = -65536;");
}

namespace {

// What a failed step reports before the attempt record is added to it by create_scratch_db.
// `label` is a view, so it must point to text that outlives the call; the labels used below are
// string literals.
struct Failure {
  CreateScratchStep step;
  std::optional<EngineFailure> engine;
  std::string_view label;
};

// Returns the bare unexpected value, which converts to the result type of each helper here,
// whatever its success type is.
std::unexpected<Failure> fail(CreateScratchStep step, std::optional<EngineFailure> engine = std::nullopt,
                              std::string_view label = {}) {
  return std::unexpected(Failure{step, engine, label});
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Opens the folder itself (never through a final link) and reads its
// identity: a link is step 15, anything else that fails or is not a
// directory step 13.
std::expected<std::pair<platform::ReadOnlyFile, platform::FileIdentity>, Failure> open_folder(
    const std::filesystem::path& folder) {
  auto handle = platform::ReadOnlyFile::open(folder);
  if (!handle) {
    if (handle.error().kind == platform::PlatformErrorKind::kIsLink) return fail(CreateScratchStep::FolderIdentity);
    return fail(CreateScratchStep::FolderOpen);
  }
  // Type and identity are read through the open handle rather than by path, so they describe the
  // object that was opened even if the name is pointed elsewhere in the meantime.
  auto status = handle->status();
  if (!status) return fail(CreateScratchStep::FolderOpen);
  if (status->type == platform::FileType::kSymlink) return fail(CreateScratchStep::FolderIdentity);
  if (status->type != platform::FileType::kDirectory) return fail(CreateScratchStep::FolderOpen);
  return std::pair{std::move(*handle), status->identity};
}

// "PRAGMA x;" read as an integer: a failed or missing read is nullopt.
std::optional<std::int64_t> read_int_pragma(sqlite::Connection& c, std::string_view sql) {
  auto value = sqlite::query_int64(c, sql);
  if (!value || !*value) return std::nullopt;
  return **value;
}

struct Setting {
  std::string_view set;
  std::string_view read;
  std::int64_t required;
  std::string_view label;
};

// foreign_keys cannot be changed inside a transaction, so these must run while none is open. With
// recursive_triggers on, rows removed by a REPLACE conflict fire their delete triggers too.
constexpr Setting kIntegerSettings[] = {
    {"PRAGMA foreign_keys = ON;", "PRAGMA foreign_keys;", 1, "foreign_keys=ON"},
    {"PRAGMA recursive_triggers = ON;", "PRAGMA recursive_triggers;", 1, "recursive_triggers=ON"},
    {"PRAGMA ignore_check_constraints = OFF;", "PRAGMA ignore_check_constraints;", 0,
     "ignore_check_constraints=OFF"},
};

std::expected<void, Failure> apply_settings(sqlite::Connection& c) {
  for (const Setting& s : kIntegerSettings) {
    if (!c.exec(s.set)) return fail(CreateScratchStep::Setting, std::nullopt, s.label);
    const auto value = read_int_pragma(c, s.read);
    if (!value || *value != s.required) return fail(CreateScratchStep::ReadBack, std::nullopt, s.label);
  }
  // journal_mode answers a row when set; the row is read and ignored.
  if (!sqlite::query_rows(c, "PRAGMA journal_mode = OFF;"))
    return fail(CreateScratchStep::Setting, std::nullopt, "journal_mode=OFF");
  {
    // When the mode cannot be changed, SQLite answers with the one still in force instead of an
    // error, so only this read proves it is off. Without a journal there is no working ROLLBACK,
    // and a write cut short can leave the file corrupt.
    auto mode = sqlite::query_text(c, "PRAGMA journal_mode;");
    if (!mode || !*mode || !equals_ascii_nocase(**mode, "off"))
      return fail(CreateScratchStep::ReadBack, std::nullopt, "journal_mode=OFF");
  }
  if (!c.exec("PRAGMA synchronous = OFF;")) return fail(CreateScratchStep::Setting, std::nullopt, "synchronous=OFF");
  // Comparing with an optional makes a failed read, which is nullopt, count as a mismatch as well.
  if (read_int_pragma(c, "PRAGMA synchronous;") != std::optional<std::int64_t>(0))
    return fail(CreateScratchStep::ReadBack, std::nullopt, "synchronous=OFF");
  if (!c.exec("PRAGMA cache_size = -65536;"))
    return fail(CreateScratchStep::Setting, std::nullopt, "cache_size=-65536");
  {
    const auto cache = read_int_pragma(c, "PRAGMA cache_size;");
    if (!cache) return fail(CreateScratchStep::ReadBack, std::nullopt, "cache_size<=64MiB");
    // The page size matters only for a positive answer, which counts pages. For a negative one the
    // 4096 is just a filler that cache_size_within_limit does not look at.
    const std::int64_t page = *cache < 0 ? 4096 : read_int_pragma(c, "PRAGMA page_size;").value_or(4096);
    if (!cache_size_within_limit(*cache, page))
      return fail(CreateScratchStep::ReadBack, std::nullopt, "cache_size<=64MiB");
  }
  if (!c.exec("PRAGMA temp_store = MEMORY;"))
    return fail(CreateScratchStep::Setting, std::nullopt, "temp_store=MEMORY");
  if (read_int_pragma(c, "PRAGMA temp_store;") != std::optional<std::int64_t>(2))
    return fail(CreateScratchStep::ReadBack, std::nullopt, "temp_store=MEMORY");
  return {};
}

// Moves from `attempt` only in its final statement, so each earlier return leaves the record whole
// for the caller to hand back. The folder handle and the connection are locals until then and
// close themselves on failure.
std::expected<ScratchDb, Failure> create(AttemptDir& attempt, const std::filesystem::path& staging_root) {
  // 1. The record belongs to this staging root.
  if (attempt.staging_root.compare(staging_root) != 0) return fail(CreateScratchStep::ForeignRoot);
  // 2. Pin the folder.
  auto pinned = open_folder(attempt.attempt_folder);
  if (!pinned) return std::unexpected(pinned.error());
  // 3. The path, with its parent folder.
  std::filesystem::path path = attempt.attempt_folder / kScratchFileName;
  {
    std::error_code ec;
    if (!std::filesystem::exists(path.parent_path(), ec)) {
      std::filesystem::create_directories(path.parent_path(), ec);
      if (ec) return fail(CreateScratchStep::ParentFolder);
    }
  }
  // 4. New or existing.
  bool is_new = true;
  // This has to be looked up before the open below, which may create the file. A missing or
  // zero-length file counts as new, as does one whose status cannot be read; a file with content
  // gets no schema and must pass the checks of step 12 as it is.
  if (auto status = platform::status_no_follow(path)) is_new = status->size == 0;
  // 5. Open.
  sqlite::OpenOptions options;
  options.access = sqlite::OpenAccess::ReadWriteCreate;
  options.no_mutex = true;
  options.no_follow = true;
  auto connection = sqlite::Connection::open(path, options);
  if (!connection) return fail(CreateScratchStep::Open, engine_failure(connection.error()));
  sqlite::Connection& c = *connection;
  // 6. Key (the key statement is built and wiped by the binding).
  if (attempt.scratch_key.size() != kScratchKeySize)
    return fail(CreateScratchStep::Setting, std::nullopt, "key");
  if (!c.apply_key(std::span<const std::uint8_t, kScratchKeySize>(attempt.scratch_key.data(), kScratchKeySize)))
    return fail(CreateScratchStep::Setting, std::nullopt, "key");
  // 7. An engine with the cipher.
  {
    auto version = sqlite::query_text(c, "PRAGMA cipher_version;");
    if (!version || !*version || trim(**version).empty())
      return fail(CreateScratchStep::ReadBack, std::nullopt, "cipher_version");
  }
  // 8. Encoding.
  if (is_new && !c.exec("PRAGMA encoding = 'UTF-8';"))
    return fail(CreateScratchStep::Setting, std::nullopt, "encoding=UTF-8");
  {
    // The encoding is fixed once a database has content, so it is set for a new file only and
    // before the schema. For an existing file this read needs the header, so a key that does not
    // fit shows up here as an engine error.
    auto encoding = sqlite::query_text(c, "PRAGMA encoding;");
    if (!encoding) return fail(CreateScratchStep::Encoding, engine_failure(encoding.error()));
    if (!*encoding || **encoding != "UTF-8") return fail(CreateScratchStep::Encoding, EngineFailure{2, 0});
  }
  // 9. Settings.
  if (auto settings = apply_settings(c); !settings) return std::unexpected(settings.error());
  // 10, 11. Schema and identity of a new file.
  if (is_new) {
    if (auto schema = c.exec(scratch_database_schema_sql()); !schema)
      return fail(CreateScratchStep::Schema, engine_failure(schema.error()));
    // The stamp is written only after the whole schema has succeeded.
    std::string identity = "PRAGMA application_id = ";
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, kScratchApplicationId).ptr;
    identity.append(digits, end);
    // This number must equal kScratchUserVersion; if only one of them is changed, every new file
    // fails at step 12.
    identity += "; PRAGMA user_version = 5;";
    if (auto stamped = c.exec(identity); !stamped)
      return fail(CreateScratchStep::Schema, engine_failure(stamped.error()));
  }
  // 12. The identity stamp.
  for (const auto& [sql, required, step] :
       {std::tuple{std::string_view("PRAGMA application_id;"), kScratchApplicationId, CreateScratchStep::ApplicationId},
        std::tuple{std::string_view("PRAGMA user_version;"), kScratchUserVersion, CreateScratchStep::UserVersion}}) {
    // New files go through this check as well. An engine error, a missing value and a wrong value
    // are reported separately, the last under the step of the number that differs.
    auto value = sqlite::query_int64(c, sql);
    if (!value) return fail(CreateScratchStep::IdentityRead, engine_failure(value.error()));
    if (!*value) return fail(CreateScratchStep::IdentityRead, EngineFailure{2, 0});
    if (**value != required) return fail(step);
  }
  // 13. The folder is still the one pinned.
  {
    // The first handle is still open, so its identity cannot pass to another folder, and a
    // difference means the path now leads elsewhere. Failing to open the folder again is also
    // reported as FolderIdentity here, not as FolderOpen.
    auto again = open_folder(attempt.attempt_folder);
    if (!again || again->second != pinned->second) return fail(CreateScratchStep::FolderIdentity);
  }
  // 14.
  return ScratchDb(std::move(attempt), std::move(pinned->first), std::move(path), std::move(*connection));
}

}  // namespace

// Takes the record by value and always gives it back: inside the ScratchDb on success, inside the
// error on failure.
std::expected<ScratchDb, CreateScratchError> create_scratch_db(AttemptDir attempt,
                                                               const std::filesystem::path& staging_root) {
  auto created = create(attempt, staging_root);
  if (created) return std::move(*created);
  CreateScratchError error;
  error.step = created.error().step;
  error.engine = created.error().engine;
  error.label = created.error().label;
  error.attempt = std::make_unique<AttemptDir>(std::move(attempt));
  return std::unexpected(std::move(error));
}

}  // namespace tovren::staging
