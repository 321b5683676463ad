// The scratch database of one import attempt: "scratch.db" in the attempt
// folder, encrypted under the attempt's random key, with the connection
// settings the staging code relies on forced and read back, the schema
// applied to a new file and the file stamped with its identity.
//
// Contract:
// - A ScratchDb belongs to the attempt's import host thread; its connection
//   is opened without the engine's mutex and used by one thread at a time.
// - It owns the attempt folder record (and so the key, wiped when dropped)
//   and an open handle on the attempt folder; the folder's identity is
//   checked again before creation succeeds, so a folder swapped while the
//   database was being opened is refused. (Linux does not refuse to remove a
//   folder another process holds open; the attempt's lock file and the
//   clean-up lock are what keep other removers away.)
// - The aborted flag is final: once set, every staging operation refuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "base/sqlite_connection.h"
#include "base/sqlite_error.h"
#include "infrastructure/staging/attempt_dir.h"
#include "platform/files.h"

namespace tovren::staging {

inline constexpr std::string_view kScratchFileName = "scratch.db";
// The identity number: the ASCII letters "TSTG" as a big-endian 32-bit value.
inline constexpr std::int64_t kScratchApplicationId = 0x54535447;
inline constexpr std::int64_t kScratchUserVersion = 5;
inline constexpr std::size_t kScratchBatchSize = 1000;
// The widened page cache of the load, the analysis and the seal, in KiB:
// with it a 1,048,576-row preview peaks at about 430 MiB, within the 512 MiB
// memory budget (the cache is released to the commit, see below).
inline constexpr std::int64_t kScratchBulkCacheKib = 163840;
// The page cache of the scratch connection while its rows are committed, in KiB.
inline constexpr std::int64_t kScratchCommitCacheKib = 16384;

// The class of an engine failure (0 an engine error result with its extended
// code; 1 a value that does not convert; 2 no row where one is required; 3 an
// integer out of range; 4 a column index out of range; 5 another type than
// requested; 6 a path the engine cannot take; 7 rows where none are allowed;
// 8 anything else).
struct EngineFailure {
  std::uint8_t error_class = 8;
  int extended_code = 0;
};
EngineFailure engine_failure(const sqlite::SqliteError& error);

class ScratchDb {
 public:
  ScratchDb(AttemptDir attempt, platform::ReadOnlyFile folder, std::filesystem::path path,
            sqlite::Connection connection);
  ScratchDb(ScratchDb&&) noexcept = default;
  ScratchDb& operator=(ScratchDb&&) noexcept = default;
  ScratchDb(const ScratchDb&) = delete;
  ScratchDb& operator=(const ScratchDb&) = delete;

  // The open connection, or null once closed.
  sqlite::Connection* connection() { return connection_ && connection_->is_open() ? &*connection_ : nullptr; }
  bool aborted() const { return aborted_; }
  void set_aborted() { aborted_ = true; }
  // Neither aborted nor closed.
  bool available() const { return !aborted_ && connection_ && connection_->is_open(); }
  // The attempt folder record; null when it has been taken away.
  const AttemptDir* attempt() const { return attempt_.get(); }
  const std::filesystem::path& path() const { return path_; }
  std::size_t batch_size() const { return kScratchBatchSize; }
  // Closes the connection (statements held elsewhere become unusable).
  void close_connection() {
    if (connection_) connection_->close();
  }
  // The page cache while a statement file is loaded, analysed and sealed:
  // each of these steps walks or rewrites every staged row, and a large
  // file's database outgrows the usual 64 MiB many times over, so its pages
  // would be written out, read back and decrypted again by every step. The
  // cache takes pages only as they are used, so a small file costs nothing
  // more. A cache size changes no stored byte and no answer, and nothing
  // outside this process sees it; a refused change leaves the usual bound.
  void widen_for_bulk_work();
  // The page cache while a statement's rows are committed: the commit
  // reads the staged rows in their order, a few passes over the file that
  // no cache size shortens, and the memory this frees goes to the
  // workspace's cache, whose index pages are the ones read again. Same
  // guarantees as above.
  void narrow_for_commit();
  // Back to the usual 64 MiB; the pages above the bound are released.
  void restore_usual_cache();
  // One more connection on the file that only reads, for work that reads
  // the staged rows beside this connection on a thread of its own: opened
  // without the engine's mutex under the attempt's key, query_only, with a
  // page cache of `cache_kib` KiB (a walk in order reads each page once).
  // It sees what this connection has committed; while it reads, this
  // connection must write nothing (its commit would wait for the read).
  // Fails on an unavailable database.
  sqlite::SqliteResult<sqlite::Connection> open_reader(std::int64_t cache_kib) const;

 private:
  std::unique_ptr<AttemptDir> attempt_;
  std::optional<platform::ReadOnlyFile> folder_;
  std::filesystem::path path_;
  std::optional<sqlite::Connection> connection_;
  bool aborted_ = false;
  bool cache_changed_ = false;

  // Sets the page cache to `kib` KiB on an available database.
  void set_page_cache(std::int64_t kib);
};

enum class CreateScratchStep : std::uint8_t {
  Open = 0,
  Encoding = 1,
  Setting = 2,
  ReadBack = 3,
  ApplicationId = 4,
  UserVersion = 5,
  Schema = 6,
  IdentityRead = 7,
  ParentFolder = 9,
  FolderOpen = 13,
  ForeignRoot = 14,
  FolderIdentity = 15,
};

struct CreateScratchError {
  CreateScratchStep step = CreateScratchStep::Open;
  std::optional<EngineFailure> engine;  // steps 0, 1, 6, 7
  std::string_view label;               // the setting of steps 2 and 3
  // The attempt folder record, handed back to the caller.
  std::unique_ptr<AttemptDir> attempt;
};

// The page-cache cap: a negative cache size is in KiB and must be at least
// -65536; a non-negative one is in pages of `page_size` bytes and must not
// exceed 64 MiB in all.
bool cache_size_within_limit(std::int64_t cache_size, std::int64_t page_size);

// Creates or re-opens the attempt's scratch database. On failure nothing of
// the connection stays open and the scratch file stays as far as it was
// written, for the staging clean-up.
std::expected<ScratchDb, CreateScratchError> create_scratch_db(AttemptDir attempt,
                                                               const std::filesystem::path& staging_root);

}  // namespace tovren::staging
