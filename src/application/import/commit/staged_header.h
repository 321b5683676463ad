// The staged header of an import attempt as the commit reads it, the rule
// that says whether it may be committed, and the re-verification of the seal:
// the snapshot digests recomputed from the scratch database and compared with
// the seal row and with the record the attempt kept when it was sealed.
//
// Contract: all three only read, on the thread that owns the scratch
// connection (the attempt's host thread), while nothing writes the sealed
// database.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/sha256.h"
#include "base/sqlite_connection.h"
#include "infrastructure/staging/scratch_database.h"
#include "infrastructure/staging/seal.h"

namespace tovren::import_commit {

// The single row of the scratch table `header`. Integers are signed 64-bit.
struct StagedHeader {
  std::int64_t source_kind = 0;  // 0 statement workbook, 1 contact file
  std::string file_name;
  std::int64_t byte_size = 0;
  Sha256Digest sha256{};
  std::int64_t source_identity = 0;  // 0 new file, 1 known file
  std::optional<std::int64_t> earliest_import_id;
  std::int64_t prior_import_count = 0;
  std::string running_rule_version;
  std::string workspace_active_rule_version;
  Sha256Digest running_fingerprint{};
  Sha256Digest workspace_fingerprint{};
  Sha256Digest classified_fingerprint{};
  std::int64_t sealed_revision = 0;
  std::optional<std::string> title;
  std::array<std::optional<std::string>, 37> raw_headers;  // columns A to AK
  std::optional<std::string> xlsx_application;
  std::optional<std::string> xlsx_created_raw;
  std::optional<std::string> xlsx_modified_raw;
  std::int64_t hidden_data_rows = 0;
  std::int64_t hidden_columns = 0;
  std::int64_t trailing_empty_header_cells = 0;
  std::int64_t txn_new = 0;
  std::int64_t txn_duplicate = 0;
  std::int64_t txn_infile = 0;
  std::int64_t txn_collision = 0;
  std::int64_t txn_invalid = 0;
  std::int64_t empty_rows = 0;
  std::int64_t records_read = 0;
  bool commit_eligible = false;
  std::int64_t card_new = 0;
  std::int64_t card_duplicate = 0;
  std::int64_t card_invalid = 0;
  std::int64_t card_empty = 0;
  std::int64_t folded_lines = 0;
  std::int64_t qp_soft_breaks = 0;
  std::int64_t backslash_continuations = 0;
};

struct HeaderUnreadable {};

// The 72 columns in one statement; a missing row, a NULL where a value is
// required, another storage type or a digest that is not 32 bytes fails.
std::expected<StagedHeader, HeaderUnreadable> read_scratch_header(sqlite::Connection& scratch);

enum class HeaderVerdict : std::uint8_t { Ok, NotEligible, Inconsistent };

// Not eligible first; then inconsistent when the source kind is neither 0
// nor 1, the source identity above 1, or the counters do not add up for the
// kind (no collisions, no invalid rows or cards, the classes summing to
// records_read).
HeaderVerdict check_header_consistency(const StagedHeader& header);

// Which step of the re-verification failed (1 to 15 in order); the commit
// reports every one as a snapshot-integrity failure.
enum class SealCheck : std::uint8_t {
  StoreUnusable = 1,
  UserVersion = 2,
  SealRow = 3,
  TokenLength = 4,
  CoreLength = 5,
  FinalLength = 6,
  Identity = 7,
  Recompute = 8,
  CoreVersusRow = 9,
  CoreVersusRecord = 10,
  TokenVersusRecord = 12,
  FinalVersusRow = 13,
  FinalVersusRecord = 14,
  Preimage = 15,
};

// Verified when the sealed file still yields the digests of its seal row
// and of `record`, under the token of both.
std::expected<void, SealCheck> verify_seal(staging::ScratchDb& store, const staging::SealRecord& record);

// The final snapshot digest's preimage as one byte string: the label framed
// by its u32 length, the core digest and the token (u64 length 32 each) and
// the three bound texts, each framed by its u64 length. Appends to `out`.
void encode_final_snapshot_preimage(std::vector<std::uint8_t>& out, const Sha256Digest& core,
                                    const Sha256Digest& token, std::string_view first, std::string_view second,
                                    std::string_view third);

}  // namespace tovren::import_commit
